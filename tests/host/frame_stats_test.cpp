/*
 * Feeds invented vblank start and end times to the frame recorder and checks the statistics, the
 * printed text and the trace file that come out. A frame's interval runs from the previous frame's
 * start, so the first frame yields a vblank cost but no interval. The environment variables choose
 * what is recorded, and each test that needs one sets it before constructing its FrameStats. The
 * fixture clears both before and after each test, so the settings do not leak.
 */
#include "host/frame_stats.h"
#include "support/env.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

namespace vexil::host {
namespace {

// Times are in nanoseconds; this is one millisecond.
constexpr int64_t kMs = 1000000;

class FrameStatsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ::testkit::unset_env("VEXIL_TRACE_FRAME_HIST");
    ::testkit::unset_env("VEXIL_TRACE_FRAMES");
  }
  void TearDown() override { SetUp(); }
};

// Counts occurrences, not lines: two matches on one line count as two. Callers pick a needle that
// appears once on each line of interest.
int count_lines(const std::string& text, const std::string& needle) {
  int n = 0;
  for (size_t at = text.find(needle); at != std::string::npos; at = text.find(needle, at + 1)) ++n;
  return n;
}

TEST_F(FrameStatsTest, PercentilePicksTheRoundedIndex) {
  // The input is unsorted on purpose. The index is the fraction times (count - 1), rounded: 0.50 *
  // 9 = 4.5 goes to index 5, the value 6; 0.90 * 9 = 8.1 goes to index 8, the value 9.
  std::vector<double> ten = {10, 3, 7, 1, 9, 2, 8, 4, 6, 5};
  EXPECT_EQ(percentile(ten, 0.50), 6);
  EXPECT_EQ(percentile(ten, 0.90), 9);
  EXPECT_EQ(percentile(ten, 0.99), 10);
  EXPECT_EQ(percentile({4.5}, 0.50), 4.5);
  EXPECT_EQ(percentile({4.5}, 0.99), 4.5);
  EXPECT_EQ(percentile({}, 0.5), 0);
}

TEST_F(FrameStatsTest, WithoutSwitchesNothingIsRecorded) {
  FrameStats s;
  s.record_frame(1, 0, 5 * kMs);
  s.record_frame(2, 17 * kMs, 18 * kMs);
  EXPECT_TRUE(s.intervals.empty());
  EXPECT_TRUE(s.vblank_costs.empty());
  testing::internal::CaptureStdout();
  s.report_window(2);
  s.report();
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
}

TEST_F(FrameStatsTest, FirstFrameCountsOnlyItsVblankAndBoundariesAreExclusive) {
#ifdef _WIN32
  GTEST_SKIP() << "the switch is set to the empty value, which Windows cannot hold";
#endif
  ::testkit::set_env("VEXIL_TRACE_FRAME_HIST", "");
  FrameStats s;
  s.record_frame(1, 0, 4 * kMs);  // slow vblank, no interval yet
  EXPECT_TRUE(s.intervals.empty());
  ASSERT_EQ(s.slow_vblanks.size(), 1u);
  EXPECT_EQ(s.window_count, 0u);
  // Exactly 3 ms of vblank is not slow; exactly the budget is not over it.
  int64_t budget_ns = 16666667;  // rounds to 16.666667 ms, above the budget
  s.record_frame(2, 16 * kMs, 19 * kMs);
  EXPECT_EQ(s.slow_vblanks.size(), 1u);
  EXPECT_TRUE(s.over_budget.empty());
  s.record_frame(3, 16 * kMs + budget_ns, 16 * kMs + budget_ns + kMs);
  EXPECT_EQ(s.over_budget.size(), 1u);
  EXPECT_EQ(s.vblank_costs.size(), 3u);
  EXPECT_EQ(s.intervals.size(), 2u);
  // The window starts at frame 2 because that is the first frame with an interval.
  EXPECT_EQ(s.window_first, 2u);
}

TEST_F(FrameStatsTest, WindowLinePrintsAtItsSixHundredthInterval) {
  ::testkit::set_env("VEXIL_TRACE_FRAME_HIST", "1");
  FrameStats s;
  testing::internal::CaptureStdout();
  // Makes 601 frames numbered 100 to 700, hence 600 intervals of 10 ms. Frame 100 has no interval,
  // so the printed range starts at 101.
  for (u64 f = 0; f <= 600; ++f) s.record_frame(f + 100, int64_t(f) * 10 * kMs, int64_t(f) * 10 * kMs + kMs);
  std::string out = testing::internal::GetCapturedStdout();
  EXPECT_NE(out.find("frames 101-700: 10.00 ms mean, max 10.00, vblank 1.00 mean / 1.00 max, cpu "), std::string::npos)
      << out;
  EXPECT_NE(out.find("0.0% over budget\n"), std::string::npos) << out;
  EXPECT_EQ(s.window_count, 0u);
  // A run ending on the boundary prints no partial line.
  testing::internal::CaptureStdout();
  s.report_window(700);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
}

TEST_F(FrameStatsTest, FinalReportListsTheWorstTwelve) {
  ::testkit::set_env("VEXIL_TRACE_FRAME_HIST", "1");
  FrameStats s;
  int64_t t = 0;
  // Its vblank takes 1 ms, which keeps this frame out of the 20 slow vblanks expected below.
  s.record_frame(0, t, t + kMs);
  for (u64 f = 1; f <= 20; ++f) {
    t += (20 + int64_t(f)) * kMs;  // 21..40 ms, all over budget
    s.record_frame(f, t, t + 5 * kMs);
  }
  testing::internal::CaptureStdout();
  s.report();
  std::string out = testing::internal::GetCapturedStdout();
  // The sorted intervals are 21 to 40, so index i holds 21 + i. The median index is 0.50 * 19 =
  // 9.5, rounded to 10, giving 31; p90 is 17.1, rounded to 17, giving 38.
  EXPECT_NE(out.find("frames: 30.50 ms mean, p50 31.00, p90 38.00, p99 40.00, max 40.00 (20 measured)\n"),
            std::string::npos)
      << out;
  // The limits are exclusive: 26 to 40 gives 15 frames over 25 ms, and 34 to 40 gives 7 over 33
  // ms.
  EXPECT_NE(out.find("frames: over 16.67 ms 20 (100.00%), over 20 ms 20, over 25 ms 15, over 33 ms 7\n"),
            std::string::npos)
      << out;
  EXPECT_NE(out.find("frames: 20 missed the budget, worst:\nframes:   guest 20: 40.00 ms whole, 5.00 ms in the vblank\n"),
            std::string::npos)
      << out;
  EXPECT_EQ(count_lines(out, "ms whole"), 12);
  EXPECT_NE(out.find("frames: 20 vblanks over 3 ms, worst:\n"), std::string::npos) << out;
  // The twelve missed-budget lines end in the same words, so they are subtracted to leave the
  // twelve lines of the slow vblank list.
  EXPECT_EQ(count_lines(out, "ms in the vblank\n") - 12, 12);
  EXPECT_NE(out.find("% of one core at 60 Hz\n"), std::string::npos);
}

TEST_F(FrameStatsTest, TraceFileAloneWritesEveryFrameAfterTheFirst) {
  std::filesystem::path path = std::filesystem::path(testing::TempDir()) / "frames-trace.txt";
  ::testkit::set_env("VEXIL_TRACE_FRAMES", path.string().c_str());
  {
    // The inner scope destroys the recorder before the file is read back, so buffered lines have
    // been written by then.
    FrameStats s;
    s.record_frame(7, 0, 2 * kMs);
    s.record_frame(8, 16 * kMs, 17 * kMs + kMs / 2);
    EXPECT_TRUE(s.intervals.empty());  // the histogram is off
  }
  std::stringstream text;
  {
    std::ifstream in(path);  // closed before the removal, which Windows refuses while open
    text << in.rdbuf();
  }
  EXPECT_EQ(text.str(), "# frame interval_ms vblank_ms\n8 16.0000 1.5000\n");
  std::filesystem::remove(path);
}

}  // namespace
}  // namespace vexil::host
