// A window that is never opened, fed by SDL's virtual joysticks, a keyboard
// state the test sets, and a clock the test steps: the input side of the
// Window works without a display.
#pragma once
#include <gtest/gtest.h>

#include <array>
#include <vector>

#include "host/sdl.h"
#include "host/window.h"

namespace vexil::host::testing_support {

// A stand-in XInput: four user slots, each connected or not.
struct FakeXInput {
  static inline std::array<bool, 4> connected{};
  static inline std::array<XInputState, 4> state{};
  static inline std::vector<std::pair<u32, XInputVibration>> sets;
  static inline int get_calls = 0;
  static u32 get(u32 user, XInputState* out) {
    ++get_calls;
    if (user >= 4 || !connected[user]) return 1167;  // not connected
    *out = state[user];
    return 0;
  }
  static u32 set(u32 user, XInputVibration* v) {
    sets.emplace_back(user, *v);
    return user < 4 && connected[user] ? 0 : 1167;
  }
  static void reset() {
    connected = {};
    state = {};
    sets.clear();
    get_calls = 0;
  }
};

class InputFixture : public ::testing::Test {
 protected:
  static inline u64 now_ns = 0;
  static u64 clock() { return now_ns; }

  void SetUp() override {
    ASSERT_TRUE(sdl3::SDL_InitSubSystem(sdl3::kInitGamepad)) << sdl3::SDL_GetError();
    FakeXInput::reset();
    set_xinput_functions(nullptr, nullptr);
    now_ns = 1000000000ull;
    window.clock_ns = &clock;
  }
  void TearDown() override {
    window.close();
    for (sdl3::SDL_JoystickID id : pads) sdl3::SDL_DetachVirtualJoystick(id);
    clear_keys();
    // A null event only asks whether one is pending: each is taken off.
    sdl3::SDL_Event drained;
    while (sdl3::SDL_PollEvent(&drained)) {
    }
    sdl3::SDL_QuitSubSystem(sdl3::kInitGamepad);
  }

  // A virtual gamepad with SDL's standard layout (buttons and axes numbered
  // as SDL numbers gamepad buttons and axes).
  sdl3::SDL_JoystickID attach_pad(const char* name = "Test Pad",
                                  Uint16 type = sdl3::kJoystickTypeGamepad) {
    sdl3::SDL_VirtualJoystickDesc d;
    sdl3::init_virtual_joystick_desc(d);
    d.type = type;
    d.naxes = 6;
    d.nbuttons = 15;
    d.nhats = 1;
    d.name = name;
    configure_pad(d);
    const sdl3::SDL_JoystickID id = sdl3::SDL_AttachVirtualJoystick(&d);
    EXPECT_NE(id, 0u) << sdl3::SDL_GetError();
    pads.push_back(id);
    return id;
  }
  virtual void configure_pad(sdl3::SDL_VirtualJoystickDesc&) {}

  void set_axis(sdl3::SDL_JoystickID id, int axis, Sint16 v) {
    sdl3::SDL_Joystick* j = sdl3::SDL_GetJoystickFromID(id);
    ASSERT_NE(j, nullptr);
    sdl3::SDL_SetJoystickVirtualAxis(j, axis, v);
  }
  void set_button(sdl3::SDL_JoystickID id, int button, bool down) {
    sdl3::SDL_Joystick* j = sdl3::SDL_GetJoystickFromID(id);
    ASSERT_NE(j, nullptr);
    sdl3::SDL_SetJoystickVirtualButton(j, button, down);
  }

  // SDL keeps the keyboard state in its own array and only its video
  // back-end writes it; with no display the test writes it instead.
  static void set_key(int scancode, bool down) {
    int n = 0;
    auto* keys = const_cast<Uint8*>(
        reinterpret_cast<const Uint8*>(sdl3::SDL_GetKeyboardState(&n)));
    ASSERT_LT(scancode, n);
    keys[scancode] = down ? 1 : 0;
  }
  static void clear_keys() {
    int n = 0;
    auto* keys = const_cast<Uint8*>(
        reinterpret_cast<const Uint8*>(sdl3::SDL_GetKeyboardState(&n)));
    for (int i = 0; i < n; ++i) keys[i] = 0;
  }

  bool poll(double ms = 1000.0 / 60) {
    now_ns += u64(ms * 1e6);
    return window.poll_input();
  }

  Window window;
  std::vector<sdl3::SDL_JoystickID> pads;
};

}  // namespace vexil::host::testing_support
