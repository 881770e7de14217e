// The driver's events and hooks on a real machine core: the console clock,
// the watchdog's limits, write hash and unmapped report, the sampler, the
// unmapped-access stop, the write watch and log, the core's hooks and their
// chaining, and the sound sink.
#include "app/driver_events.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>

#include "aica/aica.h"
#include "aica/rtc.h"
#include "host/audio_output.h"
#include "pvr/core.h"
#include "sh4/fpmode.h"
#include "sh4/stop_run.h"
#include "sh4/system.h"
#include "support/process.h"

namespace {

namespace fs = std::filesystem;
using namespace vexil;
using namespace vexil::app;

// Runs DriverEvents on a real System whose registers and counters the tests set by hand. A fixture
// test builds the machine, installs the part it checks, then moves guest time through the
// scheduler or calls memory and hooks directly, and compares the recorded state or the captured
// output. A run that must end throws StopRun, which run_to() turns into its reason text. The
// switches are passed in when DriverEvents is made, so they have to be set before build(). The
// closing tests use PcHistogram alone, without a machine.
std::string slurp(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// sh4_clock_hz is a global shared by the whole test program. The fixture sets it to 200 MHz for
// each test and puts the earlier value back, so a test that picks 400 MHz does not change the ones
// after it.
class DriverEventsTest : public ::testing::Test {
 protected:
  DriverEventsTest() : saved_clock_(sh4_clock_hz) { sh4_clock_hz = 200000000; }
  ~DriverEventsTest() override {
    sh4_clock_hz = saved_clock_;
    // The files the events hold open go first: Windows removes no open file.
    events_.reset();
    // The machine goes after the events that were built on it.
    sys_.reset();
    // dir_ is empty unless the test called dir(), so tests without files touch no directory.
    if (!dir_.empty()) fs::remove_all(dir_);
  }
  // A test may call this again for a fresh machine. Limits, frame counts and registers set before
  // the call are gone then, and the install functions have to be called again. sh4_clock_hz is
  // left as the test set it.
  void build(DriverSwitches sw = {}) {
    sys_ = std::make_unique<System>();
    sys_->install();
    events_ = std::make_unique<DriverEvents>(*sys_, sw);
  }
  fs::path dir() {
    // The directory is made at the first call and the same path is returned afterwards. The test's
    // name is part of it, which keeps the tests of one run apart.
    if (dir_.empty()) {
      dir_ = fs::temp_directory_path() /
             ("vexil_events_" + std::to_string(::testing::UnitTest::GetInstance()->random_seed()) +
              "_" + ::testing::UnitTest::GetInstance()->current_test_info()->name());
      fs::create_directories(dir_);
    }
    return dir_;
  }
  // Runs the scheduler to time and returns the stop reason, or null.
  const char* run_to(u64 time) {
    // time is an absolute cycle, not a length: run_to(199999999) followed by run_to(200000000)
    // advances one cycle the second time. Exceptions other than StopRun pass through and fail the
    // test.
    try {
      sys_->scheduler.run_until(time);
    } catch (const StopRun& s) {
      // The exception object is gone once this returns, so reason must point at text that outlives
      // it, such as a string literal.
      return s.reason;
    }
    return nullptr;
  }

  // The machine's reset sets the guest's floating-point mode; the test
  // hands the default back when it ends (after the machine is gone).
  sh4::ScopedDefaultFpEnv fp_;
  u64 saved_clock_;
  fs::path dir_;
  std::unique_ptr<System> sys_;
  std::unique_ptr<DriverEvents> events_;
};

TEST_F(DriverEventsTest, ClockSecondsFromTheSeedTickEvery200MillionCycles) {
  sh4_clock_hz = 400000000;  // the clock's second does not follow the CPU clock
  build();
  // The tick writes into this object, so it has to live as long as the scheduler is still being
  // run.
  aica::Rtc rtc;
  events_->install_rtc(rtc, 100);
  EXPECT_EQ(rtc.seconds, 100u + 631152000u);
  EXPECT_EQ(rtc.write_enable, 0u);
  // One cycle short of a second, so a tick that came early would show here.
  run_to(199999999);
  EXPECT_EQ(rtc.seconds, 100u + 631152000u);
  run_to(200000000);
  EXPECT_EQ(rtc.seconds, 100u + 631152001u);
  // 600,000,000 / 200,000,000 = 3 ticks since the start. A clock that followed the 400 MHz CPU
  // would have made one.
  run_to(600000000);
  EXPECT_EQ(rtc.seconds, 100u + 631152003u);

  // Any seed is reduced to 32 bits after the offset; 0 takes the host time.
  aica::Rtc wide, now;
  // 2^32 + 5 loses its top bit and leaves 5, the same as a seed of 5.
  events_->install_rtc(wide, 0x1'0000'0000ull + 5);
  EXPECT_EQ(wide.seconds, 5u + 631152000u);
  // Taken before the install, so that the clock's value can be equal or later but not earlier.
  const u32 before = u32(u64(std::time(nullptr)) + 631152000u);
  events_->install_rtc(now, 0);
  EXPECT_GE(now.seconds - before, 0u);
  // The difference is unsigned: a value before the first reading would wrap to a huge number and
  // fail this bound too. The five seconds leave room for a slow machine.
  EXPECT_LE(now.seconds - before, 5u);
}

TEST_F(DriverEventsTest, FrameLimitAndTimeLimit) {
  build();
  // After the two file names and the flag come the first logged write, the number of writes, the
  // frame limit, the time limit in seconds and the sampling interval in cycles. A 0 turns off the
  // frame limit, the time limit or the sampler.
  ASSERT_TRUE(events_->install_watchdog("", "", false, 0, 0, 1, 0, 0));
  // The watchdog ticks once per scan line, so a limit is noticed up to one line after it is
  // reached.
  EXPECT_EQ(events_->watchdog_period, sys_->spg.line_period);
  EXPECT_EQ(run_to(100 * events_->watchdog_period), nullptr);
  // The frame count is set by hand. The hundred ticks before it ran with frame 0 and must not
  // stop.
  sys_->spg.frame_count = 1;
  const u64 at = sys_->scheduler.now;
  // Two periods ahead of the present, so at least one tick falls inside the run wherever it
  // started.
  EXPECT_STREQ(run_to(at + 2 * events_->watchdog_period), "frame limit");
  // The stopping event is not re-armed.
  EXPECT_EQ(sys_->scheduler.events[events_->watchdog_event].deadline, sched::kDisarmed);

  // Both limits reached: the frame limit wins.
  build();
  ASSERT_TRUE(events_->install_watchdog("", "", false, 0, 0, 1, 1, 0));
  sys_->spg.frame_count = 5;
  // One second is 200,000,000 cycles, so at 300,000,000 the time limit is past, and frame 5 is
  // past the frame limit of 1. The next tick sees both.
  sys_->scheduler.now = 300000000;
  EXPECT_STREQ(run_to(300000000 + events_->watchdog_period), "frame limit");
}

TEST_F(DriverEventsTest, TimeLimitCountsFixedSecondsAndSaturates) {
  sh4_clock_hz = 400000000;
  build();
  ASSERT_TRUE(events_->install_watchdog("", "", false, 0, 0, 0, 10, 0));
  // 10 * 200,000,000 cycles, although the CPU clock is 400 MHz here.
  EXPECT_EQ(events_->time_limit_cycles, 2000000000u);
  // Jumps to ten lines before the limit instead of ticking through two billion cycles. The
  // watchdog is then armed again from the new time.
  sys_->scheduler.now = 2000000000 - 10 * events_->watchdog_period;
  sys_->scheduler.schedule(events_->watchdog_event, events_->watchdog_period);
  EXPECT_STREQ(run_to(2000000000 + 2 * events_->watchdog_period), "time limit");
  EXPECT_GE(sys_->scheduler.now, 2000000000u);
  // The limit is tested on a tick, so the stop comes at or after it but by less than one period.
  EXPECT_LT(sys_->scheduler.now, 2000000000u + events_->watchdog_period);

  EXPECT_EQ(time_limit_cycles(92233720368ull), 92233720368ull * 200000000ull);
  // 92233720368 seconds give 18446744073600000000 cycles, just under 2^64. One second more would
  // wrap to 90448384 cycles, less than half a second, so the result is held at the largest value.
  EXPECT_EQ(time_limit_cycles(92233720369ull), ~u64{0});  // would wrap to a tiny limit
  EXPECT_EQ(time_limit_cycles(~u64{0}), ~u64{0});
}

TEST_F(DriverEventsTest, SamplerRecordsTheContextEveryNCycles) {
  build();
  ASSERT_TRUE(events_->install_watchdog("", "", false, 0, 0, 0, 0, 1000));
  sys_->context.pc = 0x0C010000;
  sys_->context.r[15] = 0x0CFFFFF0;
  sys_->context.r[10] = 42;
  // The context keeps the T bit apart from sr, so a sample has to join them: 0x40000000 | 1 =
  // 0x40000001.
  sys_->context.sr = 0x40000000;
  sys_->context.t = 1;
  sys_->context.pr = 0x0C020000;
  // Samples fall at 1000, 2000, 3000, 4000 and 5000; the one due at 6000 lies past the end of the
  // run.
  run_to(5500);
  ASSERT_EQ(events_->samples.size(), 5u);
  for (size_t i = 0; i < 5; ++i) EXPECT_EQ(events_->samples[i].cycles, 1000 * (i + 1));
  const CpuSample& s = events_->samples[0];
  EXPECT_EQ(s.pc, 0x0C010000u);
  EXPECT_EQ(s.r15, 0x0CFFFFF0u);
  EXPECT_EQ(s.r10, 42u);
  EXPECT_EQ(s.sr, 0x40000001u);  // T merged
  EXPECT_EQ(s.pr, 0x0C020000u);
}

TEST_F(DriverEventsTest, SamplerStopsAtItsBoundWithOneLine) {
  build();
  ASSERT_TRUE(events_->install_watchdog("", "", false, 0, 0, 0, 0, 10));
  // The default bound is 2^24 = 16,777,216 samples. The test lowers it, so that it can be reached
  // with a few ticks.
  EXPECT_EQ(events_->max_samples, size_t{1} << 24);
  events_->max_samples = 3;
  // Two of the three places are taken beforehand, so the first tick fills the last one. The run
  // goes on to cycle 100, time enough for a repeated message to show up in the comparison below.
  events_->samples.resize(2);
  testing::internal::CaptureStderr();
  run_to(100);
  const std::string err = testing::internal::GetCapturedStderr();
  EXPECT_EQ(events_->samples.size(), 3u);
  EXPECT_TRUE(events_->samples_capped);
  EXPECT_EQ(err, "sampler: 3 samples collected; the rest of the run is not sampled\n");
  EXPECT_EQ(sys_->scheduler.events[events_->sampler_event].deadline, sched::kDisarmed);
}

TEST_F(DriverEventsTest, UnmappedAccessStopsAtOnceWithItsReport) {
  DriverSwitches sw;
  sw.stop_on_unmapped = true;
  build(sw);
  ASSERT_TRUE(events_->install_watchdog("", "", false, 0, 0, 0, 0, 0));
  sys_->spg.frame_count = 7;
  sys_->context.pc = 0x0C010040;
  sys_->context.pr = 0;
  // The report prints the registers, so they are cleared to make its text known, and r3 gets a
  // value that shows each register is printed under its own name.
  for (u32& r : sys_->context.r) r = 0;
  sys_->context.r[3] = 0xABCD;
  testing::internal::CaptureStderr();
  const char* reason = nullptr;
  try {
    // The stop comes out of the write itself, not out of a later watchdog tick, so pc and the
    // frame still belong to the access.
    sys_->memory.write16(0x14000000, 1);
  } catch (const StopRun& s) {
    reason = s.reason;
  }
  const std::string err = testing::internal::GetCapturedStderr();
  EXPECT_STREQ(reason, "first unmapped memory access");
  EXPECT_EQ(err.rfind("unmapped write16 of 0x14000000 at frame 7: pc 0x0c010040 pr 0x00000000 "
                      "r15 0x00000000\n",
                      0),
            0u)
      << err;
  EXPECT_NE(err.find("\n  r0  00000000  r1  00000000  r2  00000000  r3  0000abcd\n"),
            std::string::npos);
  EXPECT_NE(err.find("  guest call chain: not available on this platform\n"), std::string::npos);
  // The watchdog's report never follows.
  testing::internal::CaptureStderr();
  // A second unmapped access must not throw again: nothing here would catch it, and the test would
  // fail.
  sys_->memory.read32(0x14000010);  // recorded; the hook returns at once now
  run_to(3 * events_->watchdog_period);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
}

TEST_F(DriverEventsTest, WithoutTheStopTheWatchdogReportsTheFirstUnmappedAccessOnce) {
  build();
  ASSERT_TRUE(events_->install_watchdog("", "", false, 0, 0, 0, 0, 0));
  // Accesses are grouped by kind, size and address. The two reads become one line with x2, and the
  // byte write gets its own; the digit after read or write is the size in bytes.
  sys_->memory.read32(0x14000000);
  sys_->memory.read32(0x14000000);
  sys_->memory.write8(0x14000004, 1);
  testing::internal::CaptureStderr();
  EXPECT_EQ(run_to(5 * events_->watchdog_period), nullptr);
  const std::string err = testing::internal::GetCapturedStderr();
  EXPECT_EQ(err.rfind("first unmapped access by frame 0 (0.000 guest s): pc ", 0), 0u) << err;
  EXPECT_NE(err.find("  read4 0x14000000 x2\n  write1 0x14000004 x1\n"), std::string::npos) << err;
  // The first report starts at position 0. A search from position 10 skips it and would find a
  // second one, though five ticks have passed.
  EXPECT_EQ(err.find("first unmapped", 10), std::string::npos);
}

TEST_F(DriverEventsTest, WriteWatch) {
  DriverSwitches sw;
  sw.watch = true;
  // The range is half open: from 0x0C001000 up to, but not including, 0x0C001004, which is one
  // 32-bit word.
  sw.watch_begin = 0x0C001000;
  sw.watch_end = 0x0C001004;
  build(sw);
  events_->install_watch();
  sys_->spg.frame_count = 3;
  testing::internal::CaptureStderr();
  // 0x8C001000 and 0x0C001000 are the same memory: the top three address bits choose the SH-4
  // region and are not part of the location. The watch must match although the two are written
  // differently.
  sys_->memory.write32(0x8C001000, 5);
  sys_->memory.write32(0x8C001008, 6);  // outside
  const std::string err = testing::internal::GetCapturedStderr();
  EXPECT_NE(err.find("watch: write32 "), std::string::npos) << err;
  EXPECT_NE(err.find(" = 0x00000005 at pc "), std::string::npos) << err;
  EXPECT_NE(err.find(" frame 3\n"), std::string::npos);
  EXPECT_EQ(err.find("0x00000006"), std::string::npos);

  DriverSwitches none;
  none.watch = true;
  none.watch_begin = none.watch_end = 0x0C001000;  // LEN 0 watches nothing
  build(none);
  events_->install_watch();
  // With begin equal to end no observer is put on the memory at all.
  EXPECT_FALSE(sys_->memory.observing());
}

TEST_F(DriverEventsTest, WriteHashAndWriteLogFiles) {
  build();
  const fs::path hash = dir() / "hash.txt", log = dir() / "log.txt";
  ASSERT_TRUE(events_->install_watchdog(hash.string(), log.string(), false, 1, 2, 0, 0, 0));
  EXPECT_TRUE(sys_->memory.write_hash_enabled);
  EXPECT_EQ(sys_->memory.write_log_from, 1u);
  // The end is exclusive: first 1 and count 2 give 1 to 3, which are the second and third writes,
  // since they are numbered from 0.
  EXPECT_EQ(sys_->memory.write_log_to, 3u);
  sys_->context.pc = 0x0C010000;
  sys_->context.pr = 0;
  // Write i stores 0x11 * (i + 1) at offset 4 * i, so writes 1 and 2 are 0x22 at 8c000104 and 0x33
  // at 8c000108, the two lines expected in the log.
  for (u32 i = 0; i < 4; ++i) sys_->memory.write32(0x8C000100 + 4 * i, 0x11 * (i + 1));
  run_to(events_->watchdog_period);  // the first tick writes frame 0
  run_to(3 * events_->watchdog_period);  // no new frame: no line
  // The files are closed before they are read, so that buffered text reaches the disk, and close()
  // also says whether it all got there.
  ASSERT_TRUE(events_->write_hash.close());
  ASSERT_TRUE(events_->write_log.close());

  const std::string h = testkit::read_text(hash);
  char expected[128];
  // The hash is taken from the machine now. It still matches the line written at the first tick
  // because nothing was stored after it.
  std::snprintf(expected, sizeof expected, "# frame cycles hash writes\n0 %llu %016llx 4\n",
                static_cast<unsigned long long>(events_->watchdog_period),
                static_cast<unsigned long long>(sys_->memory.write_hash));
  EXPECT_EQ(h, expected);
  const std::string l = testkit::read_text(log);
  EXPECT_EQ(l,
            "1 8c000104 4 0000000000000022 pc 0c010000 pr 00000000\n"
            "2 8c000108 4 0000000000000033 pc 0c010000 pr 00000000\n");

  // A range with no N logs 1,000,000 writes, and the end never wraps.
  build();
  // 1,000,000 added to 2^64 - 6 would wrap to 999,994, below the start, and no write would be
  // logged. The end stays at the largest value instead.
  ASSERT_TRUE(events_->install_watchdog("", (dir() / "l2").string(), false, ~u64{0} - 5, 0, 0, 0, 0));
  EXPECT_EQ(sys_->memory.write_log_to, ~u64{0});
  build();
  ASSERT_TRUE(events_->install_watchdog("", (dir() / "l3").string(), false, 10, 0, 0, 0, 0));
  EXPECT_EQ(sys_->memory.write_log_to, 1000010u);
}

TEST_F(DriverEventsTest, UnwritableFilesFailTheStartUp) {
  build();
  // The directory "missing" is not created, so opening a file inside it fails.
  const std::string bad = (dir() / "missing" / "hash.txt").string();
  testing::internal::CaptureStderr();
  EXPECT_FALSE(events_->install_watchdog(bad, "", false, 0, 0, 0, 0, 0));
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "cannot write " + bad + "\n");
  build();
  testing::internal::CaptureStderr();
  EXPECT_FALSE(events_->install_watchdog("", bad, false, 0, 0, 0, 0, 0));
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "cannot write " + bad + "\n");
}

TEST_F(DriverEventsTest, AFullDiskIsReportedAndTheFileCountsAsFailed) {
  // On Linux /dev/full opens normally and refuses each write as if the disk were full, so the
  // install succeeds and the failure shows up later.
  if (!fs::exists("/dev/full")) GTEST_SKIP() << "no /dev/full";
  build();
  ASSERT_TRUE(events_->install_watchdog("/dev/full", "", false, 0, 0, 0, 0, 0));
  testing::internal::CaptureStderr();
  run_to(events_->watchdog_period);
  // The text is buffered, so the error may surface at the tick or at this close. The capture spans
  // both and expects one message in total.
  EXPECT_FALSE(events_->write_hash.close());
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "cannot write /dev/full\n");
}

TEST_F(DriverEventsTest, CoreHooksStopOnFirstDataAndChainTheRenderTrace) {
  DriverSwitches sw;
  sw.trace_render = true;
  sw.render_first = 2;
  build(sw);
  pvr::Core core(sys_->scheduler, sys_->holly_intc, sys_->spg, sys_->memory);
  int previous_calls = 0;
  struct Marker {};
  // Throws so that the order can be seen: a trace line captured along with the exception must have
  // been written before this hook was called.
  core.start_render_hook = [&](const std::vector<u32>& words) {
    ++previous_calls;
    EXPECT_EQ(words.size(), 24u);
    throw Marker{};
  };
  // Has to follow the assignment above, because the render trace keeps the hook that is present at
  // this moment and calls it after its own line.
  events_->install_core_hooks(core, true);

  EXPECT_FALSE(events_->ta_seen);
  try {
    core.first_ta_data_hook();
    ADD_FAILURE() << "no stop";
  } catch (const StopRun& s) {
    EXPECT_STREQ(s.reason, "first TA FIFO data");
  }
  // The mark is set before the stop is thrown, so it can still be read after the run has ended.
  EXPECT_TRUE(events_->ta_seen);
  EXPECT_FALSE(core.ta_block_hook);  // no TA block trace without its switch

  // Blocks are eight words, so 24 words print as chunks 3. No TA block has been counted, and base
  // comes out as 2^64 - 3, the unsigned form of 0 - 3.
  const std::vector<u32> words(24);
  sys_->spg.frame_count = 1;  // below FIRST: no line, the previous hook still runs
  testing::internal::CaptureStdout();
  EXPECT_THROW(core.start_render_hook(words), Marker);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
  sys_->spg.frame_count = 2;
  sys_->context.pc = 0x0C010000;
  sys_->context.pr = 0;
  testing::internal::CaptureStdout();
  EXPECT_THROW(core.start_render_hook(words), Marker);
  // The line is out before the previous hook runs (it threw).
  EXPECT_EQ(testing::internal::GetCapturedStdout(),
            "render-pc frame 2 pc 0c010000 pr 00000000 r15 " +
                [&] {
                  char b[16];
                  // The test leaves r15 as the machine's start-up set it, so the expected text
                  // takes the value from the context.
                  std::snprintf(b, sizeof b, "%08x", sys_->context.r[15]);
                  return std::string(b);
                }() +
                " chunks 3 base 18446744073709551613\n");
  // The earlier hook ran for both frames, the one with a trace line and the one without.
  EXPECT_EQ(previous_calls, 2);
}

TEST_F(DriverEventsTest, TextureTraceCountsTheStripsThatUseTheTexture) {
  DriverSwitches sw;
  sw.trace_texture = true;
  sw.trace_texture_word = 0x12345678;
  build(sw);
  pvr::Core core(sys_->scheduler, sys_->holly_intc, sys_->spg, sys_->memory);
  bool earlier_ran = false;
  core.start_render_hook = [&](const std::vector<u32>&) { earlier_ran = true; };
  events_->install_core_hooks(core, false);

  // Opaque textured strips of three packed-colour vertices: two use the
  // traced texture, one another.
  std::vector<u32> words;
  // Appends 32 words: a header of eight, whose fourth word is the texture word the trace compares,
  // and three vertices of eight.
  auto strip = [&](u32 tcw) {
    const u32 header[8] = {0x80000008u, 0, 0, tcw, 0, 0, 0, 0};
    words.insert(words.end(), header, header + 8);
    for (int i = 0; i < 3; ++i) {
      // 0x3F800000 is 1.0f, and multiplied by 0 it gives the bits of 0.0f, so the corners are
      // (0,0), (1,0) and (0,1). The third vertex has bit 28 set, which ends the strip.
      const u32 vertex[8] = {i == 2 ? 0xF0000000u : 0xE0000000u, 0x3F800000u * (i & 1), 0x3F800000u * (i >> 1),
                             0x3F800000u, 0, 0, 0xFFFFFFFFu, 0};
      words.insert(words.end(), vertex, vertex + 8);
    }
  };
  strip(0x12345678);
  strip(0x0BADF00D);
  strip(0x12345678);
  words.insert(words.end(), 8, 0u);  // end of list
  sys_->spg.frame_count = 7;
  testing::internal::CaptureStdout();
  core.start_render_hook(words);
  // Strips are counted, not vertices, which would give 6, and the strip with the other texture is
  // left out.
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "tex frame 7: 2\n");
  EXPECT_FALSE(earlier_ran);  // installed by assignment
}

TEST_F(DriverEventsTest, TaBlockTraceAndStackRecords) {
  DriverSwitches sw;
  sw.trace_ta_pc = true;
  // First and last are both inside the window, so it is the single frame 1. The stack records have
  // their own conditions, a pc and a frame.
  sw.ta_pc_first = 1;
  sw.ta_pc_last = 1;
  sw.ta_stack = true;
  sw.ta_stack_pc = 0x0C010000;
  sw.ta_stack_frame = 1;
  sw.ta_stack_file = (dir() / "stack.bin").string();
  build(sw);
  pvr::Core core(sys_->scheduler, sys_->holly_intc, sys_->spg, sys_->memory);
  events_->install_core_hooks(core, false);
  ASSERT_TRUE(core.ta_block_hook);
  sys_->context.pc = 0x0C010000;
  sys_->context.pr = 0;
  sys_->context.r[15] = 0x8C100000;
  // 512 words are the 2048 bytes of stack that one record holds. Each word has its own value, so a
  // shifted copy would show.
  for (u32 i = 0; i < 512; ++i) sys_->memory.write32(0x8C100000 + 4 * i, 0x1000 + i);
  testing::internal::CaptureStderr();
  core.ta_block_hook();  // frame 0: outside the trace window
  sys_->spg.frame_count = 1;
  core.ta_block_hook();
  core.ta_block_hook();
  sys_->spg.frame_count = 2;
  core.ta_block_hook();
  const std::string err = testing::internal::GetCapturedStderr();
  // The lines start at index 1, not 0, because the block of frame 0 was counted although it was
  // not printed.
  EXPECT_EQ(err,
            "tachunk 1 1 0c010000 00000000 8c100000\n"
            "tachunk 1 2 0c010000 00000000 8c100000\n");
  EXPECT_EQ(events_->ta_block_index, 4u);
  const std::string stack = testkit::read_text(sw.ta_stack_file);
  // A record is a 4-byte index and 2048 bytes of stack, 2052 in all. Two were written, one for
  // each block of frame 1.
  ASSERT_EQ(stack.size(), 2u * 2052);
  u32 index, word;
  std::memcpy(&index, stack.data() + 2052, 4);
  EXPECT_EQ(index, 2u);
  // Skips the first record, the second one's index and 511 words, which lands on the last stack
  // word.
  std::memcpy(&word, stack.data() + 2052 + 4 + 4 * 511, 4);
  EXPECT_EQ(word, 0x1000u + 511);
}

TEST_F(DriverEventsTest, SoundSinkFillsHistogramAndTheCappedWavBuffer) {
  build();
  aica::Aica aica(sys_->scheduler, sys_->holly_intc, sys_->memory);
  host::AudioOut audio;  // closed: push ignores the frames
  events_->install_sound_sink(aica, audio, true);
  // The histogram counts the pc at the moment of each sample, so pc is set before the calls that
  // should fall on it.
  aica.arm7.pc = 0x100;
  aica.sample_sink(1, -1);
  aica.sample_sink(2, -2);
  aica.arm7.pc = 0x200;
  aica.sample_sink(3, -3);
  EXPECT_EQ(audio.played, 0u);
  // Each call adds two values, the channels one after the other, so the third call fills places 4
  // and 5.
  ASSERT_EQ(events_->wav.size(), 6u);
  EXPECT_EQ(events_->wav[4], 3);
  EXPECT_EQ(events_->wav[5], -3);
  const auto hist = events_->arm7_histogram.sorted();
  ASSERT_EQ(hist.size(), 2u);
  EXPECT_EQ(hist[0], (std::pair<u32, u64>{0x100, 2}));
  EXPECT_EQ(hist[1], (std::pair<u32, u64>{0x200, 1}));

  // Leaves room for exactly one more frame. The frame 7, 8 fits and 9, 10 is dropped whole, so the
  // buffer cannot end in half a frame.
  events_->wav.resize(kMaxWavValues - 2);
  aica.sample_sink(7, 8);
  aica.sample_sink(9, 10);
  EXPECT_EQ(events_->wav.size(), kMaxWavValues);
  EXPECT_EQ(events_->wav.back(), 8);
}

TEST(PcHistogram, OrdersByCountThenPcAndDropsPastItsCapacity) {
  PcHistogram h;
  h.add(5);
  h.add(9);
  h.add(9);
  h.add(7);
  const auto s = h.sorted();
  ASSERT_EQ(s.size(), 3u);
  EXPECT_EQ(s[0].first, 9u);
  EXPECT_EQ(s[1].first, 7u);  // equal counts: higher pc first
  EXPECT_EQ(s[2].first, 5u);
  PcHistogram full;
  // Each pc is new and is added once, so one entry stands for one sample.
  for (u32 pc = 0; pc < PcHistogram::kSlots; ++pc) full.add(pc * 4);
  EXPECT_GT(full.dropped, 0u);
  // Entries kept and samples dropped add up to the number of calls, so no sample disappears
  // uncounted.
  EXPECT_EQ(full.sorted().size() + full.dropped, PcHistogram::kSlots);
}

TEST(PcHistogram, ItsTextSaysHowManySamplesWereDropped) {
  PcHistogram h;
  h.add(0x10);
  h.add(0x20);
  h.add(0x20);
  EXPECT_EQ(h.text(12), " 00000020:2 00000010:1");
  // The argument is the largest number of entries to print, taken from the most frequent down.
  EXPECT_EQ(h.text(1), " 00000020:2");
  PcHistogram full;
  for (u32 pc = 0; pc < PcHistogram::kSlots; ++pc) full.add(pc * 4);
  // A quarter is dropped, so the table stops taking new pcs when it is three quarters full.
  ASSERT_EQ(full.dropped, PcHistogram::kSlots / 4);
  const std::string t = full.text(0);
  // With 0 no entry is printed, yet the note about dropped samples still is. It is absent from the
  // texts above, where nothing was dropped.
  EXPECT_EQ(t, " (16384 samples dropped: more pcs than the histogram holds)");
}

}  // namespace
