/*
 * Turns SDL events, keyboard state, SDL gamepads and XInput into the values the emulated
 * controller reports. apply_bindings resolves binding names to numeric codes and refresh_devices
 * opens the pads; poll_input reads both and leaves held, pressed and value arrays, which
 * controller_condition_from packs. XInput is read when SDL has no pad open, through entry points
 * looked up once per process. A binding capture spans polls: start_capture arms it, poll_input
 * fills it in and take_captured collects it.
 */
#include <algorithm>
#include <cstdio>
#include <mutex>

#include "host/input.h"
#include "host/window.h"
#include "platform/library.h"
#include "platform/platform.h"

namespace vexil::host {

namespace {

// Each UI key: a scancode and a gamepad button (-1 for none).
struct UiKey {
  int scancode;
  int button;
};
constexpr UiKey kUiKeys[kUiKeyCount] = {
    {82, 11}, {81, 12}, {80, 13}, {79, 14}, {29, 0},  {27, 1},  {4, -1},  {22, -1},
    {40, 6},  {20, -1}, {26, -1}, {69, -1}, {68, -1}, {67, -1}, {58, 4},  {41, 1},
};

struct XInputButton {
  u16 bit;
  int control;
};
constexpr XInputButton kXInputButtons[] = {
    {0x0001, kControlDpadUp}, {0x0002, kControlDpadDown}, {0x0004, kControlDpadLeft},
    {0x0008, kControlDpadRight}, {0x0010, kControlStart}, {0x1000, kControlA},
    {0x2000, kControlB},      {0x4000, kControlX},        {0x8000, kControlY},
    {0x0100, kControlC},      {0x0200, kControlZ},
};

// Starts with a comma because add_generic_mapping puts the joystick's GUID in front, giving SDL's
// "GUID,name,bindings" form.
constexpr const char* kGenericMapping =
    ",generic pad,a:b0,b:b1,x:b2,y:b3,back:b6,start:b7,leftshoulder:b4,rightshoulder:b5,"
    "dpup:h0.1,dpright:h0.2,dpdown:h0.4,dpleft:h0.8,leftx:a0,lefty:a1,rightx:a2,righty:a3,"
    "lefttrigger:a4,righttrigger:a5";

struct XInputTable {
  // Each lookup has its own flag: the entry-point lookups call load_xinput from inside their
  // call_once, and re-entering one shared flag would deadlock.
  std::once_flag library_once;
  std::once_flag get_once;
  std::once_flag set_once;
  void* library = nullptr;
  XInputGetStateFn get = nullptr;
  XInputSetStateFn set = nullptr;
  bool overridden = false;
};
XInputTable& xinput() {
  static XInputTable t;
  return t;
}

// The first user index 0..3 whose pad answers, or -1.
s32 probe_xinput(XInputGetStateFn get) {
  if (!get) return -1;
  for (u32 i = 0; i < 4; ++i) {
    XInputState st{};
    if (get(i, &st) == 0) return s32(i);
  }
  return -1;
}

float past_dead_zone(float v, float d) {
  // The negated test also turns a NaN into 0. Beyond the dead zone the remaining travel is
  // stretched back to 0..1: with d = 0.2, v = 0.6 gives 0.4 / 0.8 = 0.5. The min handles a stick
  // at -32768, whose negated value is slightly above 1.
  if (!(v > d)) return 0.0f;
  return std::min(1.0f, (v - d) / (1.0f - d));
}

}  // namespace

// --- XInput.

void* load_xinput() {
  XInputTable& t = xinput();
  // The first name that loads wins. A failure is remembered too: later calls return null without
  // trying again.
  std::call_once(t.library_once, [&t] {
    for (const char* name : {"xinput1_4.dll", "xinput1_3.dll", "xinput9_1_0.dll"}) {
      t.library = platform::load_library(name);
      if (t.library) break;
    }
  });
  return t.library;
}

XInputGetStateFn xinput_get_state() {
  XInputTable& t = xinput();
  if (t.overridden) return t.get;
  std::call_once(t.get_once, [&t] {
    if (void* lib = load_xinput())
      t.get = reinterpret_cast<XInputGetStateFn>(platform::library_symbol(lib, "XInputGetState"));
  });
  return t.get;
}

XInputSetStateFn xinput_set_state() {
  XInputTable& t = xinput();
  if (t.overridden) return t.set;
  std::call_once(t.set_once, [&t] {
    if (void* lib = load_xinput())
      t.set = reinterpret_cast<XInputSetStateFn>(platform::library_symbol(lib, "XInputSetState"));
  });
  return t.set;
}

void set_xinput_functions(XInputGetStateFn get, XInputSetStateFn set) {
  XInputTable& t = xinput();
  // Both getters test this before their call_once, so replaced functions work without the library.
  // A null get makes probe_xinput and poll_input treat XInput as absent.
  t.overridden = true;
  t.get = get;
  t.set = set;
}

// --- Generic mappings.

void add_generic_mapping(u32 joystick_id) {
  char guid[64] = {};
  sdl3::SDL_GUIDToString(sdl3::SDL_GetJoystickGUIDForID(sdl3::SDL_JoystickID(joystick_id)), guid,
                         int(sizeof guid));
  if (guid[0] == 0) return;
  const std::string mapping = std::string(guid) + kGenericMapping;
  // A refused mapping is dropped, and the error cleared so that it does not surface in a later
  // SDL_GetError.
  if (sdl3::SDL_AddGamepadMapping(mapping.c_str()) < 0) sdl3::SDL_ClearError();
}

void add_generic_pad_mappings() {
  int npads = 0, njoy = 0;
  sdl3::SDL_JoystickID* pads = sdl3::SDL_GetGamepads(&npads);
  sdl3::SDL_JoystickID* joys = sdl3::SDL_GetJoysticks(&njoy);
  if (!pads) npads = 0;
  for (int i = 0; joys && i < njoy; ++i) {
    // Known gamepads are skipped, since the generic mapping would replace their own.
    if (std::find(pads, pads + npads, joys[i]) != pads + npads) continue;
    add_generic_mapping(u32(joys[i]));
  }
  sdl3::SDL_free(pads);
  sdl3::SDL_free(joys);
}

// --- Bindings.

void Window::apply_bindings(const Bindings& b) {
  // Stored as given, so that set_controls_mode can derive the tables again for another mode. Names
  // become codes here, which spares poll_input the string lookups.
  bindings = b;
  const EffectiveBindings e = apply_modern_layer(bindings, int(controls_mode));
  for (int i = 0; i < kControlCount; ++i) {
    ResolvedBinding& k = keyboard_resolved[size_t(i)];
    // Reset first, so a name SDL does not know leaves the control unbound instead of on its former
    // code.
    k = {};
    const Binding& kb = e.keyboard[size_t(i)];
    if (kb.kind == BindingKind::Key) {
      const int sc = int(sdl3::SDL_GetScancodeFromName(kb.name.c_str()));
      // 0 is SDL's unknown scancode. For buttons and axes 0 is a valid code, and failure is -1.
      if (sc != 0) k = {BindingKind::Key, sc, 1};
    }
    ResolvedBinding& g = gamepad_resolved[size_t(i)];
    g = {};
    const Binding& gb = e.gamepad[size_t(i)];
    if (gb.kind == BindingKind::Button) {
      const int button = sdl3::SDL_GetGamepadButtonFromString(gb.name.c_str());
      if (button != -1) g = {BindingKind::Button, button, 1};
    } else if (gb.kind == BindingKind::Axis) {
      const int axis = sdl3::SDL_GetGamepadAxisFromString(gb.name.c_str());
      if (axis != -1) g = {BindingKind::Axis, axis, gb.direction};
    }
  }
  extras_resolved.clear();
  for (const ExtraBinding& x : e.extras) {
    if (x.control < 0 || x.control >= kControlCount) continue;
    if (x.binding.kind == BindingKind::Button) {
      const int button = sdl3::SDL_GetGamepadButtonFromString(x.binding.name.c_str());
      if (button != -1) extras_resolved.push_back({u32(x.control), BindingKind::Button, button, 1});
    } else if (x.binding.kind == BindingKind::Axis) {
      const int axis = sdl3::SDL_GetGamepadAxisFromString(x.binding.name.c_str());
      if (axis != -1)
        extras_resolved.push_back({u32(x.control), BindingKind::Axis, axis, x.binding.direction});
    }
  }
  sdl3::SDL_ClearError();
}

void Window::set_controls_mode(u32 mode) {
  if (mode == controls_mode) return;
  controls_mode = mode;
  apply_bindings(bindings);
}

// --- Capture.

void Window::start_capture() {
  capturing = true;
  capture_ready = false;
  capture_cancelled = false;
  // Emptied so that a cancelled capture hands out a default Binding, not the previous result.
  captured = Binding{};
}

void Window::stop_capture() {
  capturing = false;
  capture_ready = false;
}

bool Window::take_captured(Binding& binding_out, bool& cancelled_out) {
  // Each result is handed out once; with none ready, both outputs stay as they were.
  if (!capture_ready) return false;
  capture_ready = false;
  binding_out = captured;
  cancelled_out = capture_cancelled;
  return true;
}

// --- Devices.

void Window::refresh_devices() {
  int n = 0;
  std::vector<sdl3::SDL_JoystickID> ids;
  if (sdl3::SDL_JoystickID* list = sdl3::SDL_GetGamepads(&n)) {
    ids.assign(list, list + n);
    sdl3::SDL_free(list);
  }
  // Several events can announce one device, so an unchanged list keeps the open handles. With no
  // pad open the pass runs anyway, which gives XInput another probe.
  if (ids == announced_ids && !gamepads.empty()) return;
  if (platform::getenv_utf8("VEXIL_BRISQUEL_TRACE"))
    std::printf("input: refreshing devices (%zu open, %zu announced)\n", gamepads.size(),
                ids.size());
  // Must come before the second SDL_GetGamepads, so that joysticks mapped here can appear in that
  // list and be opened.
  add_generic_pad_mappings();
  sdl3::SDL_PumpEvents();
  // Pads are detached from haptics while their handles are still open; closing first would
  // invalidate the pointers passed here.
  for (sdl3::SDL_Gamepad* g : gamepads) haptics.detach(g);
  for (sdl3::SDL_Gamepad* g : gamepads) sdl3::SDL_CloseGamepad(g);
  gamepads.clear();
  xinput_slot = -1;
  // Entry 0 is the keyboard, followed by one name per open pad in gamepads order; a pad that fails
  // to open is left out of both lists.
  device_names.assign(1, "KEYBOARD");
  if (sdl3::SDL_JoystickID* list = sdl3::SDL_GetGamepads(&n)) {
    for (int i = 0; i < n; ++i) {
      sdl3::SDL_Gamepad* g = sdl3::SDL_OpenGamepad(list[i]);
      if (!g) continue;
      gamepads.push_back(g);
      haptics.attach(g);
      const char* name = sdl3::SDL_GetGamepadName(g);
      device_names.emplace_back(name && *name ? name : "GAMEPAD");
    }
    sdl3::SDL_free(list);
  }
  // XInput is a fallback, so a pad SDL has opened is not read a second time through it.
  if (gamepads.empty()) {
    const s32 slot = probe_xinput(xinput_get_state());
    if (slot >= 0) {
      xinput_slot = slot;
      device_names.emplace_back("XINPUT");
    }
  }
  // This list predates the generic mappings. Pads that appear through them make the next
  // comparison differ, so the next device event runs the pass again.
  announced_ids = ids;
  if (sdl3::SDL_JoystickID* joys = sdl3::SDL_GetJoysticks(&n)) {
    for (int i = 0; i < n; ++i) {
      if (sdl3::SDL_IsGamepad(joys[i])) continue;
      const char* name = sdl3::SDL_GetJoystickNameForID(joys[i]);
      std::printf("input: joystick \"%s\" vid 0x%04x pid 0x%04x is not a gamepad to SDL\n",
                  name && *name ? name : "?", unsigned(sdl3::SDL_GetJoystickVendorForID(joys[i])),
                  unsigned(sdl3::SDL_GetJoystickProductForID(joys[i])));
    }
    sdl3::SDL_free(joys);
  }
}

// --- Polling.

bool Window::poll_input() {
  virtual_pad_tick();

  bool taken = false;
  // SDL's key state shows just the moment of the poll. Remembering key-down events lets a key
  // tapped and released between two polls count as down for this one.
  keys_went_down.clear();
  sdl3::SDL_Event ev;
  while (sdl3::SDL_PollEvent(&ev)) {
    const Uint32 type = ev.type;
    if (type == sdl3::kEventQuit || type == sdl3::kEventWindowCloseRequested) {
      keep_open = false;
    } else if (type == sdl3::kEventKeyDown) {
      if (keys_went_down.size() < 64) keys_went_down.push_back(int(ev.key.scancode));
      if (capturing && !taken) {
        capturing = false;
        capture_ready = true;
        taken = true;
        // Escape cancels the capture and, being handled in this branch, does not also close the
        // window.
        if (ev.key.key == SDLK_ESCAPE) {
          capture_cancelled = true;
        } else {
          const char* name = sdl3::SDL_GetScancodeName(ev.key.scancode);
          // A binding is stored by name, so a key without one counts as a cancel. An unnamed axis
          // or button is ignored and the capture keeps waiting.
          if (!name || !*name)
            capture_cancelled = true;
          else
            captured = {BindingKind::Key, name, 1};
        }
      } else if (ev.key.key == SDLK_ESCAPE && escape_quits) {
        keep_open = false;
      }
    } else if (type == sdl3::kEventJoystickAdded || type == sdl3::kEventJoystickRemoved ||
               type == sdl3::kEventGamepadAdded || type == sdl3::kEventGamepadRemoved) {
      refresh_devices();
      // Forgetting the old state makes a control that is still down count as newly pressed in this
      // poll and restarts the trigger ramps from 0. ui_held is kept, so a held UI key does not
      // fire again.
      controls_held = {};
      controls_pressed = {};
      controls_value = {};
      ramp_level = {};
    } else if (type == sdl3::kEventGamepadAxisMotion) {
      // About 61% of full travel, so slight stick drift is not taken as the choice. The sign
      // becomes the direction.
      if (capturing && !taken && (ev.gaxis.value > 20000 || ev.gaxis.value < -20000)) {
        const char* name = sdl3::SDL_GetGamepadStringForAxis(ev.gaxis.axis);
        if (name && *name) {
          capturing = false;
          capture_ready = true;
          taken = true;
          captured = {BindingKind::Axis, name, ev.gaxis.value < 0 ? -1 : 1};
        }
      }
    } else if (type == sdl3::kEventGamepadButtonDown) {
      if (capturing && !taken) {
        const char* name = sdl3::SDL_GetGamepadStringForButton(ev.gbutton.button);
        if (name && *name) {
          capturing = false;
          capture_ready = true;
          taken = true;
          captured = {BindingKind::Button, name, 1};
        }
      }
    }
  }

  int numkeys = 0;
  const auto* keys = sdl3::SDL_GetKeyboardState(&numkeys);
  const auto key_down = [&](int sc) {
    return (keys && sc >= 0 && sc < numkeys && keys[sc]) ||
           std::find(keys_went_down.begin(), keys_went_down.end(), sc) != keys_went_down.end();
  };
  const auto button_down = [&](int button) {
    for (sdl3::SDL_Gamepad* g : gamepads)
      if (sdl3::SDL_GetGamepadButton(g, button)) return true;
    return false;
  };
  for (int i = 0; i < kUiKeyCount; ++i) {
    const bool held = key_down(kUiKeys[i].scancode) ||
                      (kUiKeys[i].button >= 0 && button_down(kUiKeys[i].button));
    // Compared before ui_held is updated, so a press shows for one poll. UI keys are read during a
    // capture too.
    ui_pressed[size_t(i)] = held && !ui_held[size_t(i)];
    ui_held[size_t(i)] = held;
  }

  const u64 now = clock_ns();
  double dt = last_poll_ns == 0 ? 0.0 : double(now - last_poll_ns) * 1e-9;
  last_poll_ns = now;
  dt = std::clamp(dt, 0.0, 0.25);

  const float d = float(bindings.dead_zone) / 100.0f;

  std::array<bool, kControlCount> xi_held{};
  std::array<float, kControlCount> xi_value{};
  if (gamepads.empty()) {
    if (XInputGetStateFn get = xinput_get_state()) {
      for (u32 i = 0; i < 4; ++i) {
        XInputState st{};
        // Non-zero means no pad at that index. The first one that answers is used and ends the
        // loop.
        if (get(i, &st) != 0) continue;
        xinput_slot = s32(i);
        const XInputGamepad& p = st.gamepad;
        for (const XInputButton& b : kXInputButtons)
          if (p.buttons & b.bit) xi_held[size_t(b.control)] = true;
        const float lx = float(p.thumb_lx) / 32767.0f;
        const float ly = float(p.thumb_ly) / 32767.0f;
        const float rx = float(p.thumb_rx) / 32767.0f;
        const float lt = float(p.left_trigger) / 255.0f;
        const float rt = float(p.right_trigger) / 255.0f;
        if (controls_mode == 0) {
          // Classic: a stick at -32768 reaches a hair above 1; the condition bytes clamp it.
          if (-lx > d) xi_value[kControlStickLeft] = (-lx - d) / (1 - d);
          if (lx > d) xi_value[kControlStickRight] = (lx - d) / (1 - d);
          if (-ly > d) xi_value[kControlStickDown] = (-ly - d) / (1 - d);
          if (ly > d) xi_value[kControlStickUp] = (ly - d) / (1 - d);
          xi_value[kControlLTrigger] = lt;
          xi_value[kControlRTrigger] = rt;
        } else {
          // Here the left stick's X drives the triggers and the right stick's X drives stick left
          // and right, while the left stick's Y keeps its role. The physical triggers act as A and
          // X once past t: 0.5 for a dead zone of 0.2, 0.6 for one of 0.6.
          xi_value[kControlLTrigger] = past_dead_zone(-lx, d);
          xi_value[kControlRTrigger] = past_dead_zone(lx, d);
          xi_value[kControlStickLeft] = past_dead_zone(-rx, d);
          xi_value[kControlStickRight] = past_dead_zone(rx, d);
          xi_value[kControlStickUp] = past_dead_zone(ly, d);
          xi_value[kControlStickDown] = past_dead_zone(-ly, d);
          const float t = std::max(0.5f, d);
          if (lt > t) xi_held[kControlA] = true;
          if (rt > t) xi_held[kControlX] = true;
        }
        break;
      }
    }
  }

  const float half = std::max(0.5f, d);
  for (int i = 0; i < kControlCount; ++i) {
    bool digital = false;
    float analog = 0.0f;
    // While a capture waits, bound keys and SDL pads are not read, so the input being chosen does
    // not also act on a control.
    if (!capturing) {
      const ResolvedBinding& k = keyboard_resolved[size_t(i)];
      if (k.kind == BindingKind::Key && key_down(k.code)) digital = true;
      const ResolvedBinding& g = gamepad_resolved[size_t(i)];
      for (sdl3::SDL_Gamepad* pad : gamepads) {
        if (g.kind == BindingKind::Button) {
          if (sdl3::SDL_GetGamepadButton(pad, g.code)) digital = true;
        } else if (g.kind == BindingKind::Axis) {
          float v = float(sdl3::SDL_GetGamepadAxis(pad, g.code)) / 32767.0f;
          if (g.direction < 0) v = -v;
          analog = std::max(analog, past_dead_zone(v, d));
        }
      }
      for (const ResolvedExtra& x : extras_resolved) {
        if (x.control != u32(i)) continue;
        if (x.kind == BindingKind::Button) {
          if (button_down(x.code)) digital = true;
        } else if (x.kind == BindingKind::Axis) {
          const bool trigger = x.code == sdl3::kAxisLeftTrigger || x.code == sdl3::kAxisRightTrigger;
          // Any result above 0 counts as held, so an extra on a trigger needs more than a half
          // pull: with d = 0.2, a trigger at 0.4 gives 0 and one at 0.75 gives 0.5.
          const float w = trigger ? half : d;
          for (sdl3::SDL_Gamepad* pad : gamepads) {
            float v = float(sdl3::SDL_GetGamepadAxis(pad, x.code)) / 32767.0f;
            if (x.direction < 0) v = -v;
            analog = std::max(analog, past_dead_zone(v, w));
          }
        }
      }
    }
    float t = std::max(analog, xi_value[size_t(i)]);
    if (xi_held[size_t(i)]) digital = true;
    const bool is_trigger = i == kControlLTrigger || i == kControlRTrigger;
    if (is_trigger && bindings.trigger_ramp) {
      float& r = ramp_level[size_t(i)];
      // A digital press fills the trigger over 0.15 s: polls 0.03 s apart add 0.2 each, reaching
      // full after five. Release drops it to 0 at once, and a stronger analog value still wins.
      r = digital ? std::min(1.0f, r + float(dt / 0.15)) : 0.0f;
      t = std::max(t, r);
    } else {
      ramp_level[size_t(i)] = 0.0f;
      if (digital) t = 1.0f;
    }
    // Must precede the update of controls_held, or no press would be seen.
    controls_pressed[size_t(i)] = t > 0 && !controls_held[size_t(i)];
    controls_held[size_t(i)] = t > 0;
    controls_value[size_t(i)] = t;
  }

  if (haptics.settings().any_on()) {
    haptics.set_block(controls_value[kControlLTrigger]);
    haptics.tick();
  }
  return keep_open;
}

// --- Controller condition.

void controller_condition_from(const Window& w, maple::ControllerCondition& c) {
  static constexpr struct {
    int control;
    u16 bit;
  } kBits[] = {
      {kControlC, 0x0001},        {kControlB, 0x0002},        {kControlA, 0x0004},
      {kControlStart, 0x0008},    {kControlDpadUp, 0x0010},   {kControlDpadDown, 0x0020},
      {kControlDpadLeft, 0x0040}, {kControlDpadRight, 0x0080}, {kControlZ, 0x0100},
      {kControlY, 0x0200},        {kControlX, 0x0400},
  };
  u16 pressed = 0;
  for (const auto& b : kBits)
    if (w.control_held(b.control)) pressed |= b.bit;
  // The condition word is active low: a pressed button clears its bit. A and Start give 0x000C,
  // stored as 0xFFF3; bits without a control stay 1.
  c.buttons = u16(~pressed);
  c.rtrigger = maple::trigger_to_byte(w.control_value(kControlRTrigger));
  c.ltrigger = maple::trigger_to_byte(w.control_value(kControlLTrigger));
  // Two opposite one-sided controls fold into one axis byte, with left or up passed first;
  // swapping the arguments would swap the directions.
  c.joy_x = maple::axis_to_byte(w.control_value(kControlStickLeft),
                                w.control_value(kControlStickRight));
  c.joy_y = maple::axis_to_byte(w.control_value(kControlStickUp),
                                w.control_value(kControlStickDown));
}

}  // namespace vexil::host
