// Host input pieces that stand apart from the Window object: resolved
// bindings, the generic gamepad mapping for joysticks SDL cannot map, the
// XInput function table, and the scripted test pad.
#pragma once
#include <cstdint>

#include "host/bindings.h"
#include "sh4/types.h"

namespace vexil::host {

struct ResolvedBinding {
  BindingKind kind = BindingKind::None;
  s32 code = 0;       // scancode, gamepad button or gamepad axis; 0 for None
  s32 direction = 1;  // +1 or -1 (axes only; 1 otherwise)
};

struct ResolvedExtra {
  u32 control = 0;
  BindingKind kind = BindingKind::None;
  s32 code = 0;
  s32 direction = 1;
};

// XInput's records, laid out as the library takes them.
struct XInputGamepad {
  std::uint16_t buttons;
  std::uint8_t left_trigger;
  std::uint8_t right_trigger;
  std::int16_t thumb_lx;
  std::int16_t thumb_ly;
  std::int16_t thumb_rx;
  std::int16_t thumb_ry;
};
struct XInputState {
  std::uint32_t packet;
  XInputGamepad gamepad;
};
struct XInputVibration {
  std::uint16_t left_motor;
  std::uint16_t right_motor;
};

#if defined(_WIN32) && !defined(_WIN64)
#define VEXIL_XINPUT_CALL __stdcall
#else
#define VEXIL_XINPUT_CALL
#endif
using XInputGetStateFn = std::uint32_t(VEXIL_XINPUT_CALL*)(std::uint32_t user, XInputState* state);
using XInputSetStateFn = std::uint32_t(VEXIL_XINPUT_CALL*)(std::uint32_t user,
                                                           XInputVibration* vibration);

// The XInput library, looked for once per process (xinput1_4, xinput1_3,
// xinput9_1_0); null when none loads.
void* load_xinput();
// The two entry points, each looked up once on first need; null without them.
XInputGetStateFn xinput_get_state();
XInputSetStateFn xinput_set_state();
// Replaces the process's XInput entry points (tests stand in for a pad).
void set_xinput_functions(XInputGetStateFn get, XInputSetStateFn set);

// Adds a generic mapping for every joystick that SDL does not see as a gamepad.
void add_generic_pad_mappings();
// The generic mapping for one joystick, in place of any SDL has for it.
void add_generic_mapping(u32 joystick_id);

// The scripted test pad: attached when VEXIL_VIRTUAL_PAD is set, stepped at
// every poll through a fixed 360-step cycle.
void attach_virtual_pad();
void virtual_pad_tick();
// The pad's instance id (0 when none) and its step counter.
u32 virtual_pad_id();
u32 virtual_pad_frames();

}  // namespace vexil::host
