// Rumble fan-out from the jump pack to the host pads, and the scripted test
// pad that exercises input without a physical one.
#include <cmath>
#include <cstdio>

#include "host/input.h"
#include "host/window.h"
#include "platform/platform.h"

namespace vexil::host {

namespace {

// Turns one rumble request into motor commands for the connected pads, and plays a fixed input
// script on a virtual joystick. A request goes first to the haptics object for the pads it drives,
// then as plain SDL rumble to the remaining gamepads, and to XInput only if none of them took it.
// The virtual pad is separate: attaching it stores its joystick id in one shared state object, and
// each later tick uses that id to set buttons, axes and hat from a frame counter.
struct VirtualPad {
  sdl3::SDL_JoystickID id = 0;
  u32 frames = 0;
};
VirtualPad& virtual_pad() {
  static VirtualPad p;
  return p;
}

bool rumble_trace() { return platform::getenv_utf8("VEXIL_RUMBLE_TRACE").has_value(); }

}  // namespace

void Window::configure_haptics(const HapticsSettings& settings) {
  haptics.configure(settings);
  for (sdl3::SDL_Gamepad* g : gamepads) haptics.attach(g);
}

void Window::rumble(float intensity, u32 duration_ms, u8 frequency, bool continuous) {
  // Limits the power to 0..1; a NaN fails the first comparison and becomes 0. For example, 0.5
  // gives level 32768 after rounding.
  const float x = intensity > 0 ? (intensity < 1 ? intensity : 1.0f) : 0.0f;
  const u16 level = u16(std::lround(double(x) * 65535.0));
  // Zero power also forces a zero duration here, while the haptics effect below keeps the caller's
  // duration.
  const u32 sdl_ms = x > 0 ? duration_ms : 0;
  const bool trace = rumble_trace();
  if (trace)
    std::printf("rumble: power %.2f, %u ms, %zu SDL pad(s)\n", double(x), unsigned(sdl_ms),
                gamepads.size());

  bool taken = false;
  if (haptics.settings().any_on()) {
    maple::JumpPack::Effect e;
    e.intensity = x;
    e.duration_ms = s32(duration_ms);
    e.frequency = frequency;
    e.continuous = continuous;
    haptics.play_effect(e);
    for (sdl3::SDL_Gamepad* g : gamepads)
      if (haptics.drives(g)) taken = true;
  }
  for (sdl3::SDL_Gamepad* g : gamepads) {
    // Pads the haptics drive are skipped so that plain rumble does not compete with the effect on
    // the same pad.
    if (haptics.drives(g)) continue;
    if (sdl3::SDL_RumbleGamepad(g, level, level, sdl_ms)) taken = true;
  }
  if (taken) return;

  const XInputSetStateFn set = xinput_set_state();
  if (!set) return;
  // The first of the four slots to answer 0 is kept for later calls; while none answers, the index
  // stays negative and each call searches again.
  if (xinput_slot < 0) {
    if (XInputGetStateFn get = xinput_get_state()) {
      for (u32 i = 0; i < 4; ++i) {
        XInputState st{};
        if (get(i, &st) == 0) {
          xinput_slot = s32(i);
          break;
        }
      }
    }
  }
  if (xinput_slot < 0) return;
  if (trace)
    std::printf("rumble: XInput slot %d, power %.2f, %u ms\n", int(xinput_slot), double(x),
                unsigned(sdl_ms));
  XInputVibration v{level, level};
  set(u32(xinput_slot), &v);
}

// --- The scripted test pad.

void attach_virtual_pad() {
  sdl3::SDL_VirtualJoystickDesc desc;
  sdl3::init_virtual_joystick_desc(desc);
  desc.type = sdl3::kJoystickTypeGamepad;
  desc.vendor_id = 0x1234;
  desc.product_id = 0x5678;
  desc.naxes = 6;
  desc.nbuttons = 15;  // the script presses buttons 0 to 14
  desc.nhats = 1;
  desc.name = "Virtual Pad";
  VirtualPad& p = virtual_pad();
  p.id = sdl3::SDL_AttachVirtualJoystick(&desc);
  if (p.id == 0) {
    sdl3::SDL_ClearError();
    return;
  }
  // SDL maps a virtual gamepad's buttons in its own button order, with no
  // hat: start and the d-pad would never arrive. The script is written for
  // the generic layout (start on button 7, the d-pad on the hat).
  add_generic_mapping(u32(p.id));
}

void virtual_pad_tick() {
  VirtualPad& p = virtual_pad();
  if (p.id == 0) return;
  // SDL finds only opened joysticks by id, so the script does not advance until the pad has been
  // opened.
  sdl3::SDL_Joystick* j = sdl3::SDL_GetJoystickFromID(p.id);
  if (!j) return;
  ++p.frames;
  const u32 f = p.frames % 360;
  // Half-open window: in(60, 90) holds for frames 60 to 89 of the 360-frame cycle.
  const auto in = [f](u32 a, u32 b) { return f >= a && f < b; };
  sdl3::SDL_SetJoystickVirtualButton(j, 7, in(0, 20) || in(200, 220));
  sdl3::SDL_SetJoystickVirtualButton(j, 0, in(60, 90));
  sdl3::SDL_SetJoystickVirtualAxis(j, 0, in(100, 160) ? -32767 : in(160, 200) ? 32767 : 0);
  sdl3::SDL_SetJoystickVirtualAxis(j, 1, in(220, 280) ? -32767 : in(280, 340) ? 32767 : 0);
  sdl3::SDL_SetJoystickVirtualButton(j, 11, in(100, 130));
  sdl3::SDL_SetJoystickVirtualButton(j, 12, in(130, 160));
  sdl3::SDL_SetJoystickVirtualButton(j, 13, in(160, 190));
  sdl3::SDL_SetJoystickVirtualButton(j, 14, in(190, 220));
  // SDL hat bits are 1 up, 2 right, 4 down, 8 left; frame 145 gives 2, in the same window as
  // button 12.
  const Uint8 hat = in(100, 130) ? 8 : in(130, 160) ? 2 : in(160, 190) ? 1 : in(190, 220) ? 4 : 0;
  sdl3::SDL_SetJoystickVirtualHat(j, 0, hat);
}

u32 virtual_pad_id() { return u32(virtual_pad().id); }
u32 virtual_pad_frames() { return virtual_pad().frames; }

}  // namespace vexil::host
