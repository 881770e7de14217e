/*
 * Checks the video line counter by running its scheduler event one line at a time and watching the
 * line, the field, the frame count and the interrupts raised. Register writes and the clocks
 * determine how long a line lasts, how many lines make a frame and where interrupts fall. Tests
 * clear raised bits after each step when they need to tell which line caused them.
 */
#include "pvr/spg.h"

#include <gtest/gtest.h>

#include <utility>
#include <vector>

#include "holly/intc.h"
#include "sched/scheduler.h"
#include "sh4/onchip/intc.h"
#include "support/clock_guard.h"

namespace vexil::pvr {
namespace {

using holly::HollyInterrupt::hblank;
using holly::HollyInterrupt::vblank_in;
using holly::HollyInterrupt::vblank_out;

using testkit::ClockGuard;

// Members are constructed in declaration order: the clock must be set before spg works out its
// line period, and holly needs sh4 just as spg needs scheduler and holly.
struct Rig {
  explicit Rig(u64 hz = 200000000) : clock(hz), spg(scheduler, holly) {}
  // Runs the next event alone and returns the time it ran at.
  u64 step() {
    const u64 d = scheduler.next_deadline();
    scheduler.run_until(d);
    return d;
  }
  ClockGuard clock;
  sched::Scheduler scheduler;
  sh4::Intc sh4;
  holly::Intc holly{&sh4};
  Spg spg;
};

struct LineEvent {
  u32 line;
  u32 raised;  // ISTNRM bits raised by this line
  bool operator==(const LineEvent&) const = default;
};

TEST(Spg, OneDefaultFrameAt200MHz) {
  Rig r;
  std::vector<std::pair<u32, bool>> hooks;  // line, vblank-out already raised
  r.spg.vblank_hook = [&] { hooks.emplace_back(r.spg.line, r.holly.is_raised(vblank_out)); };
  // The low field of the default load value 0x01060359 is 857, so a line has 858 pixels. At 13.5
  // MHz that is 858 * 200 / 13.5 = 12711.1 clocks, rounded down.
  EXPECT_EQ(r.spg.line_period, 12711u);
  std::vector<LineEvent> raised;
  u64 last = 0;
  for (u32 i = 0; i < 263; ++i) {
    const u64 t = r.step();
    EXPECT_EQ(t - last, 12711u);
    last = t;
    if (r.holly.istnrm != 0) raised.push_back({r.spg.line, r.holly.istnrm});
    // Cleared by hand so that the next step shows only its own interrupts.
    r.holly.istnrm = 0;
    if (r.spg.line == 262) {
      EXPECT_EQ(r.spg.read(Spg::kStatusAddr, 4), 0x2906u);
    }
    if (r.spg.line == 100) {
      EXPECT_EQ(r.spg.read(Spg::kStatusAddr, 4), 100u);
    }
    EXPECT_EQ(r.spg.frame_count, r.spg.line == 0 ? 1u : 0u) << r.spg.line;
  }
  // The default H-blank line 797 never occurs.
  const std::vector<LineEvent> want = {{21, 1u << vblank_out}, {260, 1u << vblank_in}};
  EXPECT_EQ(raised, want);
  ASSERT_EQ(hooks.size(), 1u);
  EXPECT_EQ(hooks[0], std::make_pair(21u, true));
  EXPECT_EQ(r.spg.line, 0u);
  EXPECT_FALSE(r.spg.field);
  EXPECT_EQ(r.scheduler.events[r.spg.event].name, "spg-line");
}

TEST(Spg, LinePeriodFollowsClockPixelClockAndInterlace) {
  {
    Rig r(400000000);
    EXPECT_EQ(r.spg.line_period, 25422u);
  }
  Rig r;
  r.spg.set_pixel_clock(true);
  EXPECT_EQ(r.spg.line_period, 6355u);
  // Changing the pixel clock also moves the pending event; otherwise the current line would still
  // end at 12711.
  EXPECT_EQ(r.scheduler.next_deadline(), 6355u);
  r.spg.set_pixel_clock(false);
  r.spg.write(Spg::kControlAddr, 0x10, 4);
  EXPECT_EQ(r.spg.line_period, 6355u);
  r.spg.reset();
  EXPECT_TRUE(r.spg.fast_pixel_clock == false);
  r.spg.set_pixel_clock(true);
  r.spg.reset();  // keeps the pixel clock
  EXPECT_EQ(r.spg.line_period, 6355u);
  // The pixel field counts from 0, so 0 means one pixel: 200 / 27 = 7.4, giving 7.
  r.spg.write(Spg::kLoadAddr, 0, 4);  // one pixel per line
  EXPECT_EQ(r.spg.line_period, 7u);
  sh4_clock_hz = 1000;
  r.spg.update_line_period();
  // At 1000 Hz the division gives 0, and a period of 0 would schedule lines without time ever
  // advancing.
  EXPECT_EQ(r.spg.line_period, 1u);  // never 0
}

TEST(Spg, InterlaceTogglesTheFieldEveryFrame) {
  Rig r;
  r.spg.write(Spg::kControlAddr, 0x10, 4);
  std::vector<bool> fields;
  for (u32 i = 0; i < 3 * 263; ++i) {
    r.step();
    if (r.spg.line == 0) fields.push_back(r.spg.field);
    if (r.spg.line == 5) {
      EXPECT_EQ(r.spg.read(Spg::kStatusAddr, 4) & 0x400u, r.spg.field ? 0x400u : 0);
    }
  }
  EXPECT_EQ(fields, (std::vector<bool>{true, false, true}));
}

TEST(Spg, HblankModesAndFrameLength) {
  struct Case {
    u32 hblank_int;
    u32 load;
    u32 lines;
    u32 hblanks_per_frame;
  };
  // The upper half of the H-blank value is the line to match and 0x3000 selects the mode. Mode 2
  // fires on each line and mode 0 on the matching line only: 0x64 = 100 exists, 797 lies beyond
  // 525 lines, and 0x1F4 = 500 occurs once the frame has 525 lines.
  for (const Case& k : {Case{0x00002000, 0x01060359, 263, 263}, Case{0x00640000, 0x01060359, 263, 1},
                        Case{0x00641000, 0x01060359, 263, 0}, Case{0x00643000, 0x01060359, 263, 0},
                        Case{0x031D0000, 0x020C0359, 525, 0}, Case{0x01F40000, 0x020C0359, 525, 1}}) {
    SCOPED_TRACE(testing::Message() << std::hex << k.hblank_int << " " << k.load);
    Rig r;
    r.spg.write(Spg::kHblankIntAddr, k.hblank_int, 4);
    r.spg.write(Spg::kLoadAddr, k.load, 4);
    EXPECT_EQ(r.spg.read(Spg::kLoadAddr, 4), k.load);
    u32 hblanks = 0, frames_at = 0;
    for (u32 i = 1; i <= 2 * k.lines; ++i) {
      r.step();
      if (r.holly.is_raised(hblank)) ++hblanks;
      r.holly.clear(hblank);
      if (r.spg.frame_count == 1 && frames_at == 0) frames_at = i;
    }
    EXPECT_EQ(frames_at, k.lines);
    EXPECT_EQ(r.spg.frame_count, 2u);
    EXPECT_EQ(hblanks, 2 * k.hblanks_per_frame);
  }
}

TEST(Spg, RegistersDefaultsAndReset) {
  Rig r;
  const std::pair<u32, u32> defaults[] = {
      {Spg::kHblankIntAddr, 0x031D0000}, {Spg::kVblankIntAddr, 0x00150104},
      {Spg::kControlAddr, 0},            {Spg::kHblankAddr, 0x007E0345},
      {Spg::kLoadAddr, 0x01060359},      {Spg::kVblankAddr, 0x00150104},
      {Spg::kWidthAddr, 0x07F1933F},     {Spg::kStatusAddr, 0}};
  for (auto [a, v] : defaults) EXPECT_EQ(r.spg.read(a, 4), v) << std::hex << a;
  for (auto [a, v] : defaults) r.spg.write(a, 0x12345678, 4);
  for (u32 i = 0; i < 30; ++i) r.step();
  r.spg.write(Spg::kStatusAddr, 0, 4);  // read-only
  EXPECT_EQ(r.spg.read(Spg::kWidthAddr, 4), 0x12345678u);
  EXPECT_EQ(r.spg.read(0x005F80E4, 4), 0u);
  const u64 now = r.scheduler.now;
  r.spg.reset();
  for (auto [a, v] : defaults) EXPECT_EQ(r.spg.read(a, 4), v) << std::hex << a;
  EXPECT_EQ(r.spg.frame_count, 0u);
  // Reset starts a full default line from the current time, dropping the deadline that the
  // overwritten registers had set.
  EXPECT_EQ(r.scheduler.next_deadline(), now + 12711);
}

TEST(Spg, AThrowingHookLeavesTheLineRunning) {
  Rig r;
  r.spg.vblank_hook = [] { throw std::runtime_error("stop"); };
  EXPECT_THROW(r.scheduler.run_until(22 * 12711), std::runtime_error);
  EXPECT_EQ(r.spg.line, 21u);
  // The line has advanced and the next event is booked before the hook runs, so an exception from
  // the hook cannot stop the counter.
  EXPECT_EQ(r.scheduler.next_deadline(), 22u * 12711);
}

}  // namespace
}  // namespace vexil::pvr
