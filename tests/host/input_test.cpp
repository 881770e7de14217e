// Host input through the bindings into the controls and the controller
// condition: virtual SDL gamepads, a test-set keyboard, synthetic events and
// a stand-in XInput pad.
#include <gtest/gtest.h>

#include <cmath>

#include "host/bindings.h"
#include "host/bindings_file.h"

#include <filesystem>
#include <fstream>
#include "input_fixture.h"

namespace vexil::host {
namespace {

// SDL3 names the key's code in capitals.
#if VEXIL_SDL3
constexpr auto kKeyZ = SDLK_Z;
#else
constexpr auto kKeyZ = SDLK_z;
#endif

using testing_support::FakeXInput;
using testing_support::InputFixture;

constexpr int kScQ = 20, kScZ = 29, kScEscape = 41, kScF1 = 58, kScLeft = 80;
constexpr int kAxisLeftX = 0, kAxisLeftTrigger = 4;
constexpr int kButtonBack = 4, kButtonSouth = 0;

class Input : public InputFixture {
 protected:
  void SetUp() override {
    InputFixture::SetUp();
    window.apply_bindings(default_bindings());
  }
  sdl3::SDL_JoystickID open_pad() {
    const sdl3::SDL_JoystickID id = attach_pad();
    window.refresh_devices();
    EXPECT_EQ(window.gamepads.size(), 1u);
    // SDL spreads a trigger over the whole joystick axis: its low end is at rest.
    set_axis(id, kAxisLeftTrigger, -32768);
    set_axis(id, kAxisLeftTrigger + 1, -32768);
    return id;
  }
  // A trigger position 0..1 as the joystick axis SDL reads it from.
  void set_trigger(sdl3::SDL_JoystickID id, int axis, double v) {
    set_axis(id, axis, Sint16(std::lround(v * 65535.0 - 32768.0)));
  }
  void push_key(int scancode, SDL_Keycode key) {
    sdl3::SDL_Event e;
    e.type = sdl3::kEventKeyDown;
    e.key.scancode = SDL_Scancode(scancode);
    e.key.key = key;
    ASSERT_TRUE(sdl3::SDL_PushEvent(&e));
  }
  void push_axis(sdl3::SDL_JoystickID id, int axis, Sint16 v) {
    sdl3::SDL_Event e;
    e.type = sdl3::kEventGamepadAxisMotion;
    e.gaxis.which = id;
    e.gaxis.axis = Uint8(axis);
    e.gaxis.value = v;
    ASSERT_TRUE(sdl3::SDL_PushEvent(&e));
  }
};

TEST_F(Input, StickDeadZone) {
  const sdl3::SDL_JoystickID id = open_pad();
  const struct {
    Sint16 value;
    int control;
    float expected;
  } cases[] = {
      {16384, kControlStickRight, (16384 / 32767.0f - 0.2f) / 0.8f},
      {6553, kControlStickRight, 0.0f},
      {32767, kControlStickRight, 1.0f},
      {-32768, kControlStickLeft, 1.0f},  // just above 1, limited
      {-16384, kControlStickRight, 0.0f},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.value);
    set_axis(id, kAxisLeftX, c.value);
    poll();
    EXPECT_NEAR(window.control_value(c.control), c.expected, 1e-6);
    EXPECT_EQ(window.control_held(c.control), c.expected > 0);
  }
}

TEST_F(Input, TriggerAxisThresholds) {
  const sdl3::SDL_JoystickID id = open_pad();
  // The pad-page trigger binding uses the plain dead zone.
  set_trigger(id, kAxisLeftTrigger, 0.3);
  poll();
  EXPECT_NEAR(window.control_value(kControlLTrigger), (0.3f - 0.2f) / 0.8f, 1e-4);
  // The modern layer's extra on the trigger starts at half travel.
  window.set_controls_mode(1);
  const struct {
    s32 dead_zone;
    double v;
    float a;
  } cases[] = {{20, 0.3, 0.0f}, {20, 0.5, 0.0f}, {20, 0.75, 0.5f}, {60, 0.55, 0.0f},
               {60, 0.8, 0.5f}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.v);
    Bindings b = default_bindings();
    b.dead_zone = c.dead_zone;
    window.apply_bindings(b);
    set_trigger(id, kAxisLeftTrigger, c.v);
    poll();
    EXPECT_NEAR(window.control_value(kControlA), c.a, 1e-4);
  }
  // In modern mode the left stick across drives the triggers.
  set_trigger(id, kAxisLeftTrigger, 0);
  set_axis(id, kAxisLeftX, -32767);
  poll();
  EXPECT_FLOAT_EQ(window.control_value(kControlLTrigger), 1.0f);
  EXPECT_FLOAT_EQ(window.control_value(kControlStickLeft), 0.0f);
}

TEST_F(Input, TriggerRampFromAKey) {
  set_key(kScQ, true);
  poll();  // the first poll has no time step
  EXPECT_FLOAT_EQ(window.control_value(kControlLTrigger), 0.0f);
  EXPECT_FALSE(window.control_held(kControlLTrigger));
  float last = 0;
  for (int i = 1; i <= 9; ++i) {
    poll(1000.0 / 60);
    const float v = window.control_value(kControlLTrigger);
    EXPECT_NEAR(v, std::min(1.0, i * (1.0 / 60) / 0.15), 1e-4) << i;
    EXPECT_EQ(window.controls_pressed[kControlLTrigger], i == 1);
    EXPECT_GT(v, last);
    last = v;
  }
  EXPECT_FLOAT_EQ(last, 1.0f);
  set_key(kScQ, false);
  poll();
  EXPECT_FLOAT_EQ(window.control_value(kControlLTrigger), 0.0f);
  // Ramp off: full at once.
  Bindings b = default_bindings();
  b.trigger_ramp = false;
  window.apply_bindings(b);
  set_key(kScQ, true);
  poll();
  EXPECT_FLOAT_EQ(window.control_value(kControlLTrigger), 1.0f);
}

TEST_F(Input, DigitalAndAnalogCombine) {
  const sdl3::SDL_JoystickID id = open_pad();
  set_key(kScLeft, true);  // bound to both d-pad left and stick left
  set_axis(id, kAxisLeftX, -16384);
  poll();
  EXPECT_FLOAT_EQ(window.control_value(kControlStickLeft), 1.0f);
  EXPECT_TRUE(window.control_held(kControlDpadLeft));
  set_key(kScLeft, false);
  poll();
  EXPECT_NEAR(window.control_value(kControlStickLeft), (16384 / 32767.0f - 0.2f) / 0.8f, 1e-6);
  EXPECT_FALSE(window.control_held(kControlDpadLeft));
}

TEST_F(Input, UnknownNamesResolveToNothing) {
  Bindings b = default_bindings();
  b.keyboard[kControlA] = {BindingKind::Key, "NoSuchKey", 1};
  b.keyboard[kControlB] = {BindingKind::Button, "a", 1};  // a button on the keyboard page
  b.gamepad[kControlX] = {BindingKind::Key, "Z", 1};      // a key on the pad page
  b.gamepad[kControlY] = {BindingKind::Axis, "sideways", 1};
  window.apply_bindings(b);
  for (int c : {int(kControlA), int(kControlB)})
    EXPECT_EQ(window.keyboard_resolved[size_t(c)].kind, BindingKind::None);
  for (int c : {int(kControlX), int(kControlY)})
    EXPECT_EQ(window.gamepad_resolved[size_t(c)].kind, BindingKind::None);
  EXPECT_EQ(window.bindings, b);  // the model keeps them
  EXPECT_STREQ(sdl3::SDL_GetError(), "");
  set_key(kScZ, true);
  poll();
  EXPECT_FALSE(window.control_held(kControlA));
  EXPECT_FALSE(window.control_held(kControlX));
}

TEST_F(Input, EscapeQuitEventsAndCapture) {
  push_key(kScEscape, SDLK_ESCAPE);
  window.escape_quits = false;
  EXPECT_TRUE(poll());
  window.start_capture();
  push_key(kScEscape, SDLK_ESCAPE);
  window.escape_quits = true;
  EXPECT_TRUE(poll());  // a capture takes Escape as its cancel
  Binding b;
  bool cancelled = false;
  ASSERT_TRUE(window.take_captured(b, cancelled));
  EXPECT_TRUE(cancelled);
  EXPECT_FALSE(window.take_captured(b, cancelled));  // handed over once
  push_key(kScEscape, SDLK_ESCAPE);
  EXPECT_FALSE(poll());
  EXPECT_FALSE(poll());  // stays closed
}

TEST_F(Input, QuitEventsClose) {
  for (Uint32 type : {sdl3::kEventQuit, sdl3::kEventWindowCloseRequested}) {
    Window w;
    w.clock_ns = &clock;
    sdl3::SDL_Event e;
    e.type = type;
    ASSERT_TRUE(sdl3::SDL_PushEvent(&e));
    EXPECT_FALSE(w.poll_input());
  }
}

TEST_F(Input, CaptureTakesTheFirstNamedInput) {
  const sdl3::SDL_JoystickID id = open_pad();
  Binding b;
  bool cancelled = true;
  // An axis at exactly 20000 is not enough; 20001 is, with its direction.
  window.start_capture();
  push_axis(id, kAxisLeftX, -20000);
  poll();
  EXPECT_FALSE(window.take_captured(b, cancelled));
  EXPECT_TRUE(window.capturing);
  push_axis(id, kAxisLeftX, -20001);
  push_key(kScZ, kKeyZ);  // same poll: only the first is taken
  poll();
  ASSERT_TRUE(window.take_captured(b, cancelled));
  EXPECT_FALSE(cancelled);
  EXPECT_EQ(b, (Binding{BindingKind::Axis, "leftx", -1}));

  window.start_capture();
  sdl3::SDL_Event e;
  e.type = sdl3::kEventGamepadButtonDown;
  e.gbutton.which = id;
  e.gbutton.button = Uint8(kButtonBack);
  ASSERT_TRUE(sdl3::SDL_PushEvent(&e));
  poll();
  ASSERT_TRUE(window.take_captured(b, cancelled));
  EXPECT_EQ(b, (Binding{BindingKind::Button, "back", 1}));

  window.start_capture();
  push_key(kScZ, kKeyZ);
  poll();
  ASSERT_TRUE(window.take_captured(b, cancelled));
  EXPECT_EQ(b, (Binding{BindingKind::Key, "Z", 1}));
  EXPECT_FALSE(cancelled);

  window.start_capture();
  push_key(300, 0);  // a scancode SDL has no name for
  poll();
  ASSERT_TRUE(window.take_captured(b, cancelled));
  EXPECT_TRUE(cancelled);

  // While capturing, keys and pads drive no control.
  window.start_capture();
  set_key(kScZ, true);
  poll();
  EXPECT_FALSE(window.control_held(kControlA));
  window.stop_capture();
  poll();
  EXPECT_TRUE(window.control_held(kControlA));
}

TEST_F(Input, UiKeysFromKeyboardAndPad) {
  const sdl3::SDL_JoystickID id = open_pad();
  set_key(kScF1, true);
  poll();
  EXPECT_TRUE(window.ui_key_held(14));
  EXPECT_TRUE(window.ui_key_pressed(14));
  poll();
  EXPECT_TRUE(window.ui_key_held(14));
  EXPECT_FALSE(window.ui_key_pressed(14));
  set_key(kScF1, false);
  set_button(id, kButtonSouth, true);  // UI key 4 (activate) and control a
  poll();
  EXPECT_FALSE(window.ui_key_held(14));
  EXPECT_TRUE(window.ui_key_pressed(4));
  EXPECT_TRUE(window.control_held(kControlA));
  EXPECT_FALSE(window.ui_key_held(16));  // out of range reads as released
}

TEST_F(Input, KeyTappedBetweenTwoPollsIsOnePress) {
  // The key went down and up again before the poll: the keyboard state shows
  // it released, only its event tells. F1 is a UI key, Z drives control a.
  for (int repeat = 0; repeat < 2; ++repeat) {
    SCOPED_TRACE(repeat);
    push_key(kScF1, SDLK_F1);
    push_key(kScZ, kKeyZ);
    poll();
    EXPECT_TRUE(window.ui_key_pressed(14));
    EXPECT_TRUE(window.control_held(kControlA));
    EXPECT_TRUE(window.controls_pressed[kControlA]);
    poll();
    EXPECT_FALSE(window.ui_key_held(14));
    EXPECT_FALSE(window.ui_key_pressed(14));
    EXPECT_FALSE(window.control_held(kControlA));
  }
  // A held key is one press, however many repeats its events bring.
  set_key(kScZ, true);
  push_key(kScZ, kKeyZ);
  poll();
  EXPECT_TRUE(window.controls_pressed[kControlA]);
  push_key(kScZ, kKeyZ);
  poll();
  EXPECT_TRUE(window.control_held(kControlA));
  EXPECT_FALSE(window.controls_pressed[kControlA]);
}

TEST_F(Input, DeviceEventResetsControls) {
  const sdl3::SDL_JoystickID id = open_pad();
  set_button(id, kButtonSouth, true);
  poll();
  poll();
  EXPECT_FALSE(window.controls_pressed[kControlA]);
  sdl3::SDL_Event e;
  e.type = sdl3::kEventGamepadAdded;
  ASSERT_TRUE(sdl3::SDL_PushEvent(&e));
  poll();
  EXPECT_TRUE(window.control_held(kControlA));
  EXPECT_TRUE(window.controls_pressed[kControlA]);  // a new edge after the reset
}

TEST_F(Input, DevicesAndJoysticksThatAreNotGamepads) {
  testing::internal::CaptureStdout();
  window.refresh_devices();
  EXPECT_EQ(window.device_names, std::vector<std::string>{"KEYBOARD"});
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
  // A joystick of unknown type: the refresh offers it the generic mapping;
  // whatever SDL then makes of it is reported or opened.
  const sdl3::SDL_JoystickID id = attach_pad("Odd Stick", 0);
  const sdl3::SDL_JoystickID pad = attach_pad("Good Pad");
  testing::internal::CaptureStdout();
  window.refresh_devices();
  const std::string out = testing::internal::GetCapturedStdout();
  if (sdl3::SDL_IsGamepad(id)) {
    EXPECT_EQ(window.gamepads.size(), 2u);
    EXPECT_EQ(out, "");
  } else {
    EXPECT_EQ(out, "input: joystick \"Odd Stick\" vid 0x0000 pid 0x0000 is not a gamepad to SDL\n");
    EXPECT_EQ(window.device_names, (std::vector<std::string>{"KEYBOARD", "Good Pad"}));
    EXPECT_EQ(window.announced_ids, std::vector<sdl3::SDL_JoystickID>{pad});
  }
  // An unchanged list with a pad open does nothing more.
  testing::internal::CaptureStdout();
  window.refresh_devices();
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
}

TEST_F(Input, XInputPadWhenNoSdlGamepad) {
  set_xinput_functions(&FakeXInput::get, &FakeXInput::set);
  FakeXInput::connected[2] = true;
  testing::internal::CaptureStdout();
  window.refresh_devices();
  testing::internal::GetCapturedStdout();
  EXPECT_EQ(window.xinput_slot, 2);
  EXPECT_EQ(window.device_names, (std::vector<std::string>{"KEYBOARD", "XINPUT"}));

  XInputGamepad& p = FakeXInput::state[2].gamepad;
  p.thumb_lx = -32767;
  p.left_trigger = 200;
  p.buttons = 0x1000 | 0x0010;  // A, Start
  poll();
  EXPECT_FLOAT_EQ(window.control_value(kControlStickLeft), 1.0f);
  EXPECT_NEAR(window.control_value(kControlLTrigger), 200 / 255.0f, 1e-6);
  EXPECT_FALSE(window.control_held(kControlX));
  maple::ControllerCondition c;
  controller_condition_from(window, c);
  EXPECT_EQ(c.buttons, 0xFFF3);
  EXPECT_EQ(c.joy_x, 0);
  EXPECT_EQ(c.ltrigger, 200);

  window.set_controls_mode(1);
  p.buttons = 0;
  p.right_trigger = 140;  // past half: X
  p.thumb_ly = 32767;
  poll();
  EXPECT_FLOAT_EQ(window.control_value(kControlLTrigger), 1.0f);  // from the stick
  EXPECT_FLOAT_EQ(window.control_value(kControlStickLeft), 0.0f);
  EXPECT_TRUE(window.control_held(kControlA));  // left trigger 200 > half
  EXPECT_TRUE(window.control_held(kControlX));
  EXPECT_FLOAT_EQ(window.control_value(kControlStickUp), 1.0f);

  // With an SDL gamepad open XInput is not read.
  open_pad();
  poll();
  EXPECT_FALSE(window.control_held(kControlA));
}

TEST_F(Input, LoadingBindingsAppliesTheFileAndTheControlsMode) {
  const std::string path =
      (std::filesystem::temp_directory_path() / "vexil-input-load-bindings.txt").string();
  {
    std::ofstream f(path, std::ios::binary);
    f << "deadzone = 50\n[keyboard]\na = key:Space\n";
  }
  testing::internal::CaptureStdout();
  load_bindings(window, path, true);
  EXPECT_EQ(testing::internal::GetCapturedStdout(),
            "bindings: " + path +
                "\ncontrols: modern (left stick strafe, right stick turn, LT block, RT attack)\n");
  std::filesystem::remove(path);
  EXPECT_EQ(window.bindings.dead_zone, 50);
  EXPECT_EQ(window.controls_mode, 1u);
  EXPECT_EQ(window.keyboard_resolved[kControlA].kind, BindingKind::Key);
  EXPECT_EQ(window.keyboard_resolved[kControlA].code, 44);  // Space
  // The modern layer is resolved over the pad page, the model keeps the file's.
  EXPECT_EQ(window.gamepad_resolved[kControlLTrigger].kind, BindingKind::Axis);
  EXPECT_EQ(window.gamepad_resolved[kControlLTrigger].code, kAxisLeftX);
  EXPECT_EQ(window.gamepad_resolved[kControlLTrigger].direction, -1);
  EXPECT_EQ(window.bindings.gamepad[kControlLTrigger].name, "lefttrigger");
  EXPECT_EQ(window.extras_resolved.size(), 2u);
  // Back to classic: resolved again, extras gone.
  load_bindings(window, "", false);
  EXPECT_EQ(window.controls_mode, 0u);
  EXPECT_EQ(window.gamepad_resolved[kControlLTrigger].code, kAxisLeftTrigger);
  EXPECT_TRUE(window.extras_resolved.empty());
}

TEST(ControllerCondition, FromControls) {
  const struct {
    std::vector<std::pair<int, float>> on;
    u16 buttons;
    u8 rt, lt, x, y;
  } cases[] = {
      {{}, 0xFFFF, 0, 0, 128, 128},
      {{{kControlA, 1}, {kControlStart, 1}}, 0xFFF3, 0, 0, 128, 128},
      {{{kControlC, 1}, {kControlB, 1}, {kControlX, 1}, {kControlY, 1}, {kControlZ, 1}},
       0xF8FC, 0, 0, 128, 128},
      {{{kControlDpadUp, 1}, {kControlDpadDown, 1}, {kControlDpadLeft, 1}, {kControlDpadRight, 1}},
       0xFF0F, 0, 0, 128, 128},
      {{{kControlStickRight, 1}}, 0xFFFF, 0, 0, 255, 128},
      {{{kControlStickLeft, 1}, {kControlStickRight, 1}}, 0xFFFF, 0, 0, 128, 128},
      {{{kControlStickUp, 1}}, 0xFFFF, 0, 0, 128, 0},
      {{{kControlStickDown, 0.5f}}, 0xFFFF, 0, 0, 128, 191},
      {{{kControlRTrigger, 1}, {kControlLTrigger, 0.5f}}, 0xFFFF, 255, 128, 128, 128},
  };
  for (const auto& c : cases) {
    Window w;
    for (auto [control, v] : c.on) {
      w.controls_held[size_t(control)] = v > 0;
      w.controls_value[size_t(control)] = v;
    }
    maple::ControllerCondition cond;
    cond.joy2_x = 7;
    controller_condition_from(w, cond);
    EXPECT_EQ(cond.buttons, c.buttons);
    EXPECT_EQ(cond.rtrigger, c.rt);
    EXPECT_EQ(cond.ltrigger, c.lt);
    EXPECT_EQ(cond.joy_x, c.x);
    EXPECT_EQ(cond.joy_y, c.y);
    EXPECT_EQ(cond.joy2_x, 7);  // the second stick is left alone
  }
}

}  // namespace
}  // namespace vexil::host
