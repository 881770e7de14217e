// Rumble fan-out: the motor level and duration that reach SDL pads, and the
// XInput fallback when no pad takes the effect.
#include <gtest/gtest.h>

#include <cstdlib>

#include "input_fixture.h"
#include "support/env.h"

namespace vexil::host {
namespace {

using testing_support::FakeXInput;
using testing_support::InputFixture;

struct RumbleLog {
  static inline std::vector<std::pair<Uint16, Uint16>> calls;
};
#if VEXIL_SDL3
bool SDLCALL record_rumble(void*, Uint16 low, Uint16 high) {
  RumbleLog::calls.emplace_back(low, high);
  return true;
}
#else
int SDLCALL record_rumble(void*, Uint16 low, Uint16 high) {
  RumbleLog::calls.emplace_back(low, high);
  return 0;
}
#endif

class Rumble : public InputFixture {
 protected:
  void SetUp() override {
    InputFixture::SetUp();
    RumbleLog::calls.clear();
    ::testkit::set_env("VEXIL_RUMBLE_TRACE", "1");
  }
  void TearDown() override {
    ::testkit::unset_env("VEXIL_RUMBLE_TRACE");
    InputFixture::TearDown();
  }
  void configure_pad(sdl3::SDL_VirtualJoystickDesc& d) override {
    if (with_motors) d.Rumble = &record_rumble;
  }
  std::string rumble(float intensity, u32 ms) {
    testing::internal::CaptureStdout();
    window.rumble(intensity, ms, 30, false);
    return testing::internal::GetCapturedStdout();
  }
  bool with_motors = true;
};

TEST_F(Rumble, LevelsAndDurationsReachTheSdlPad) {
  attach_pad();
  testing::internal::CaptureStdout();
  window.refresh_devices();
  testing::internal::GetCapturedStdout();
  ASSERT_EQ(window.gamepads.size(), 1u);
  set_xinput_functions(&FakeXInput::get, &FakeXInput::set);
  FakeXInput::connected[0] = true;
  const struct {
    float intensity;
    u32 ms;
    Uint16 level;
    const char* trace;
  } cases[] = {
      // Consecutive levels differ: SDL passes an unchanged level on to the
      // pad only as a refresh, not as a new call.
      {1.5f, 250, 65535, "rumble: power 1.00, 250 ms, 1 SDL pad(s)\n"},
      {0.0f, 500, 0, "rumble: power 0.00, 0 ms, 1 SDL pad(s)\n"},
      {0.5f, 100, 32768, "rumble: power 0.50, 100 ms, 1 SDL pad(s)\n"},
      {-0.2f, 300, 0, "rumble: power 0.00, 0 ms, 1 SDL pad(s)\n"},
      {0.25f, 40, 16384, "rumble: power 0.25, 40 ms, 1 SDL pad(s)\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.intensity);
    RumbleLog::calls.clear();
    EXPECT_EQ(rumble(c.intensity, c.ms), c.trace);
    ASSERT_EQ(RumbleLog::calls.size(), 1u);
    EXPECT_EQ(RumbleLog::calls[0], std::make_pair(c.level, c.level));
  }
  EXPECT_TRUE(FakeXInput::sets.empty());  // the SDL pad took every effect
}

TEST_F(Rumble, FallsBackToXInputWhenNoPadTakesIt) {
  with_motors = false;  // SDL rumble fails on this pad
  attach_pad();
  testing::internal::CaptureStdout();
  window.refresh_devices();
  testing::internal::GetCapturedStdout();
  ASSERT_EQ(window.gamepads.size(), 1u);

  // Without XInput the effect is dropped after the first trace line.
  EXPECT_EQ(rumble(0.5f, 100), "rumble: power 0.50, 100 ms, 1 SDL pad(s)\n");

  set_xinput_functions(&FakeXInput::get, &FakeXInput::set);
  EXPECT_EQ(rumble(0.5f, 100), "rumble: power 0.50, 100 ms, 1 SDL pad(s)\n");  // no pad connected
  EXPECT_TRUE(FakeXInput::sets.empty());
  EXPECT_EQ(window.xinput_slot, -1);

  FakeXInput::connected[1] = true;
  EXPECT_EQ(rumble(1.0f, 80),
            "rumble: power 1.00, 80 ms, 1 SDL pad(s)\n"
            "rumble: XInput slot 1, power 1.00, 80 ms\n");
  ASSERT_EQ(FakeXInput::sets.size(), 1u);
  EXPECT_EQ(FakeXInput::sets[0].first, 1u);
  EXPECT_EQ(FakeXInput::sets[0].second.left_motor, 65535);
  EXPECT_EQ(FakeXInput::sets[0].second.right_motor, 65535);

  // The slot found stays; no further probing.
  const int probes = FakeXInput::get_calls;
  rumble(0.25f, 500);
  EXPECT_EQ(FakeXInput::get_calls, probes);
  ASSERT_EQ(FakeXInput::sets.size(), 2u);
  EXPECT_EQ(FakeXInput::sets[1].second.left_motor, 16384);

  // Closing stops the XInput motors.
  window.close();
  ASSERT_EQ(FakeXInput::sets.size(), 3u);
  EXPECT_EQ(FakeXInput::sets[2].first, 1u);
  EXPECT_EQ(FakeXInput::sets[2].second.left_motor, 0);
}

TEST_F(Rumble, HapticsSettingsAreKept) {
  HapticsSettings s;
  s.rumble = true;
  s.strength = 500;
  s.resistance_zone = -3;
  window.configure_haptics(s);
  EXPECT_TRUE(window.haptics.settings().rumble);
  EXPECT_EQ(window.haptics.settings().strength, 100);
  EXPECT_EQ(window.haptics.settings().resistance_zone, 0);
  // No haptics library sits beside the test program.
  EXPECT_EQ(window.haptics.status(), "haptics: brisquel.dll not found beside the game");
}

}  // namespace
}  // namespace vexil::host
