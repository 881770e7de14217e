// The scripted test pad: what each step of its 360-step cycle sets. It is
// process-wide and never detached, so it has a program of its own.
#include <gtest/gtest.h>

#include "input_fixture.h"

namespace vexil::host {
namespace {

using testing_support::InputFixture;

class VirtualPad : public InputFixture {};

TEST_F(VirtualPad, CycleOfPressesAxesAndHat) {
  attach_virtual_pad();
  ASSERT_NE(virtual_pad_id(), 0u);
  testing::internal::CaptureStdout();
  window.refresh_devices();
  testing::internal::GetCapturedStdout();
  ASSERT_EQ(window.gamepads.size(), 1u);
  sdl3::SDL_Joystick* j = sdl3::SDL_GetJoystickFromID(virtual_pad_id());
  ASSERT_NE(j, nullptr);
  struct Expect {
    bool b7, b0;
    Sint16 a0, a1;
    Uint8 hat;
  };
  const auto expect_at = [](u32 f) {
    const auto in = [f](u32 a, u32 b) { return f >= a && f < b; };
    return Expect{in(0, 20) || in(200, 220), in(60, 90),
                  Sint16(in(100, 160) ? -32767 : in(160, 200) ? 32767 : 0),
                  Sint16(in(220, 280) ? -32767 : in(280, 340) ? 32767 : 0),
                  Uint8(in(100, 130) ? 8 : in(130, 160) ? 2 : in(160, 190) ? 1 : in(190, 220) ? 4 : 0)};
  };
  // Spot checks against fixed values, then the whole cycle against the table.
  const struct {
    u32 step;
    bool b7, b0;
    Sint16 a0;
    Uint8 hat;
  } spots[] = {{1, true, false, 0, 0},     {19, true, false, 0, 0},   {20, false, false, 0, 0},
               {60, false, true, 0, 0},    {89, false, true, 0, 0},   {90, false, false, 0, 0},
               {100, false, false, -32767, 8}, {130, false, false, -32767, 2},
               {160, false, false, 32767, 1},  {200, true, false, 0, 4}, {360, true, false, 0, 0}};
  size_t spot = 0;
  for (u32 step = 1; step <= 361; ++step) {
    virtual_pad_tick();
    ASSERT_EQ(virtual_pad_frames(), step);
    sdl3::SDL_PumpEvents();
    const Expect e = expect_at(step % 360);
    SCOPED_TRACE(step);
    EXPECT_EQ(sdl3::SDL_GetJoystickButton(j, 7), e.b7);
    EXPECT_EQ(sdl3::SDL_GetJoystickButton(j, 0), e.b0);
    EXPECT_EQ(sdl3::SDL_GetJoystickAxis(j, 0), e.a0);
    EXPECT_EQ(sdl3::SDL_GetJoystickAxis(j, 1), e.a1);
    EXPECT_EQ(sdl3::SDL_GetJoystickHat(j, 0), e.hat);
    const u32 f = step % 360;
    for (u32 b = 11; b <= 14; ++b)  // each held for 30 steps from 100 + 30 (b - 11)
      EXPECT_EQ(sdl3::SDL_GetJoystickButton(j, int(b)), f >= 100 + 30 * (b - 11) && f < 130 + 30 * (b - 11)) << b;
    if (spot < std::size(spots) && spots[spot].step == step) {
      EXPECT_EQ(e.b7, spots[spot].b7);
      EXPECT_EQ(e.b0, spots[spot].b0);
      EXPECT_EQ(e.a0, spots[spot].a0);
      EXPECT_EQ(e.hat, spots[spot].hat);
      ++spot;
    }
  }
  EXPECT_EQ(spot, std::size(spots));
}

TEST_F(VirtualPad, DrivesTheControlsThroughThePoll) {
  attach_virtual_pad();
  testing::internal::CaptureStdout();
  window.refresh_devices();
  testing::internal::GetCapturedStdout();
  window.apply_bindings(default_bindings());
  // Run the poll through one whole cycle: each scripted press reaches its
  // control, for as many polls as the script holds it.
  struct Held {
    int control;
    const char* name;
    int want, polls;
  } held[] = {{kControlA, "a", 30, 0},          {kControlStart, "start", 40, 0},
              {kControlDpadLeft, "left", 30, 0}, {kControlDpadRight, "right", 30, 0},
              {kControlDpadUp, "up", 30, 0},     {kControlDpadDown, "down", 30, 0}};
  bool left = false, right = false;
  for (int i = 0; i < 360; ++i) {
    poll();
    for (Held& h : held) h.polls += window.control_held(h.control) ? 1 : 0;
    left |= window.control_value(kControlStickLeft) == 1.0f;
    right |= window.control_value(kControlStickRight) == 1.0f;
  }
  for (const Held& h : held) EXPECT_EQ(h.polls, h.want) << h.name;
  EXPECT_TRUE(left);
  EXPECT_TRUE(right);
}

}  // namespace
}  // namespace vexil::host
