// The run, its stop reasons, freezing the stopped machine and the end-of-run
// output, on a machine with hand-written entry functions.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "app/command_line.h"
#include "app/driver_events.h"
#include "app/input.h"
#include "app/run_loop.h"
#include "app/session_log.h"
#include "config/game_config.h"
#include "mem/register_blocks.h"
#include "pvr/core.h"
#include "sh4/dispatch.h"
#include "sh4/fpmode.h"
#include "sh4/runtime.h"
#include "sh4/stop_run.h"
#include "sh4/system.h"
#include "support/process.h"

namespace vexil::app {
namespace {

namespace fs = std::filesystem;

System* g_sys = nullptr;

// Returning normally is what ends this run, and run_title reports it as "returned from the entry
// function".
void returns_at_once(sh4::Context* c, Memory*) { c->cycles += 100; }
// StopRun carries the stop reason as text. It is an orderly end of the run, so the exit code stays
// 0 where an ordinary exception gives 1.
void stops_on_frame_limit(sh4::Context*, Memory*) { throw StopRun{"frame limit"}; }
void faults(sh4::Context*, Memory*) {
  throw std::runtime_error("unimplemented instruction 0xfffd at 0x8c010200");
}
// An int does not derive from std::exception, so there is no message to print and the fault line
// has to fall back on "unknown exception".
void throws_foreign(sh4::Context*, Memory*) { throw 42; }
// One block that runs far past several scan-line deadlines without a poll,
// then touches an address nothing is mapped at.
void crosses_lines_then_unmapped(sh4::Context* c, Memory* m) {
  // Ten sixtieths of a second at the clock the fixture sets: 2000000000 / 60 = 33333333 cycles.
  // The number repeats the fixture's 200000000, so change the two together.
  c->cycles += 10 * 200000000ull / 60;
  m->read32(0x01000000);
}

// A test picks a behaviour by passing one of these start addresses to run_title. The end addresses
// are 0, so an entry covers no range and is found by its exact start.
const sh4::FunctionEntry kEntries[] = {
    {0x8C010000, returns_at_once, nullptr, 0, 0, nullptr},
    {0x8C010100, stops_on_frame_limit, nullptr, 0, 0, nullptr},
    {0x8C010200, faults, nullptr, 0, 0, nullptr},
    {0x8C010300, throws_foreign, nullptr, 0, 0, nullptr},
    {0x8C010400, crosses_lines_then_unmapped, nullptr, 0, 0, nullptr},
};

// Binary mode keeps the bytes as they are on disk, which the size and offset checks need. A file
// that cannot be opened reads as an empty string.
std::string read_file(const fs::path& p) {
  std::ifstream f(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(f), {});
}

// Each test gets its own machine, settings and scratch directory. A test changes the members
// first, runs the machine if it needs to, then calls finish(), which builds the end-of-run input
// from those members and hands back what was printed.
class RunLoopTest : public ::testing::Test {
 protected:
  // saved_clock_ is the first member, so it takes the old clock before the body overwrites the
  // global. Dispatch state is process-wide too, and is emptied before the entries are registered
  // so that nothing from an earlier test remains in the table.
  RunLoopTest() : saved_clock_(sh4_clock_hz) {
    sh4_clock_hz = 200000000;
    sh4::reset_dispatch_state();
    sh4::register_translated_functions(kEntries, std::size(kEntries));
    sys_ = std::make_unique<System>();
    sys_->install();
    g_sys = sys_.get();
    core_ = std::make_unique<pvr::Core>(sys_->scheduler, sys_->holly_intc, sys_->spg, sys_->memory);
    // The memory map gets a raw pointer while core_ keeps ownership, so the guest must not touch
    // these registers once core_ has been reset.
    sys_->memory.map_region(pvr::Core::kRegBase, pvr::Core::kRegEnd, core_.get());
    events_ = std::make_unique<DriverEvents>(*sys_, DriverSwitches{});
    // The test's name is part of the path, so different tests running at the same time do not
    // share files.
    dir_ = fs::temp_directory_path() /
           (std::string("vexil-run-loop-") +
            testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::create_directories(dir_);
  }
  // Teardown goes against the order of construction: events_ and core_ were built on references
  // into the System, so they go before it. running_system is cleared first because run_title
  // leaves it pointing at sys_. The error_code overload keeps a failed removal from throwing out
  // of the destructor.
  ~RunLoopTest() override {
    running_system = nullptr;
    events_.reset();
    core_.reset();
    sys_.reset();
    g_sys = nullptr;
    sh4::reset_dispatch_state();
    sh4_clock_hz = saved_clock_;
    std::error_code ec;
    fs::remove_all(dir_, ec);
  }

  // Most fields are pointers to fixture members, so the result is valid only while the fixture
  // lives. window_output is left for finish() to fill in.
  EndOfRun parts() {
    EndOfRun p;
    p.settings = &settings_;
    p.program = "testtitle_boot";
    p.system = sys_.get();
    p.config = &config_;
    p.boot_program = image_;
    p.low_ram_copy = low_ram_;
    p.core = core_.get();
    p.serial = &serial_;
    p.events = events_.get();
    p.input = &input_;
    return p;
  }
  std::string path(const char* name) const { return (dir_ / name).string(); }

  // Runs the end-of-run output and returns its standard output.
  std::string finish(const RunResult& r, int* code, std::string* err = nullptr) {
    EndOfRun p = parts();
    p.window_output = window_output_;
    // The machine is frozen before end_of_run because the dump reads guest memory. On a live
    // machine such a read could run overdue events or throw through the unmapped-access hook.
    freeze_machine(*sys_, core_.get(), nullptr, nullptr);
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    *code = end_of_run(p, r);
    // The capture is ended even when the caller does not want the text, since GoogleTest allows
    // one standard error capture at a time and a test may call finish() twice.
    std::string e = testing::internal::GetCapturedStderr();
    if (err) *err = e;
    return testing::internal::GetCapturedStdout();
  }

  u64 saved_clock_;
  sh4::ScopedDefaultFpEnv fp_;
  std::unique_ptr<System> sys_;
  std::unique_ptr<pvr::Core> core_;
  std::unique_ptr<DriverEvents> events_;
  mem::SerialCapture serial_;
  InputState input_;
  Settings settings_;
  GameConfig config_;
  // Byte i is i * 7 + 1 modulo 256: 1, 8, 15 and so on. As 7 is odd, the 256 bytes are all
  // different, so no part of the image looks like a fill or like another part.
  std::vector<u8> image_ = [] {
    std::vector<u8> v(0x100);
    for (size_t i = 0; i < v.size(); ++i) v[i] = u8(i * 7 + 1);
    return v;
  }();
  std::vector<u8> low_ram_ = std::vector<u8>(0x8000, 0);
  // Empty unless a test sets it, so end_of_run must also cope with having no window output to
  // call.
  std::function<void()> window_output_;
  fs::path dir_;
};

TEST_F(RunLoopTest, StopReasonsAndExitCodes) {
  struct Case {
    u32 entry;
    const char* reason;
    int code;
    const char* fault_line;  // on standard error, or null
  };
  const Case cases[] = {
      {0x8C010000, "returned from the entry function", 0, nullptr},
      {0x8C010100, "frame limit", 0, nullptr},
      {0x8C010200, "fault", 1, "fault: unimplemented instruction 0xfffd at 0x8c010200 (hooks at fault: "},
      {0x8C010300, "fault", 1, "fault: unknown exception (hooks at fault: "},
  };
  // The four runs share one machine, so a run must also start properly after an earlier one ended
  // in a fault.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.reason);
    testing::internal::CaptureStderr();
    const RunResult r = run_title(*sys_, c.entry, false, nullptr);
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_STREQ(r.stop_reason, c.reason);
    EXPECT_EQ(r.exit_code, c.code);
    EXPECT_GE(r.host_seconds, 0.0);
    // run_title leaves the global set when it returns. It is cleared later, on the way through
    // finish().
    EXPECT_EQ(running_system, sys_.get());
    // rfind with position 0 tests for a prefix. The expected text breaks off after "hooks at
    // fault: ", so the value that follows is left open.
    if (c.fault_line)
      EXPECT_EQ(err.rfind(c.fault_line, 0), 0u) << err;
    else
      EXPECT_EQ(err, "");
  }
}

TEST_F(RunLoopTest, FaultIsFollowedByTheWholeReport) {
  testing::internal::CaptureStderr();
  const RunResult r = run_title(*sys_, 0x8C010200, false, nullptr);
  // The fault line is checked elsewhere. This call is here to end the capture, so that finish()
  // can start its own.
  testing::internal::GetCapturedStderr();
  int code = 0;
  const std::string out = finish(r, &code);
  EXPECT_EQ(code, 1);
  EXPECT_NE(out.find("stop: fault\nguest: "), std::string::npos);
  EXPECT_NE(out.find("\nunmapped memory accesses: 0\n"), std::string::npos);
  EXPECT_EQ(running_system, nullptr);
}

// A stop inside a block that overran several scan lines leaves the scheduler
// behind. The window's objects are gone after its summary, so nothing may
// run the due events (and with them the vertical-blank hook) afterwards.
TEST_F(RunLoopTest, StoppedMachineRunsNoMoreEvents) {
  // Throwing from the hook ends the run in the middle of the guest's read, before control gets
  // back to anything that would catch the scheduler up.
  sys_->memory.unmapped_hook = [](u32, u32, bool) {
    throw StopRun{"first unmapped memory access"};
  };
  // The counter stands for an object owned by the window. The hook holds a bare pointer to it, so
  // a vertical blank after window.reset() would write to freed memory.
  auto window = std::make_unique<u64>(0);
  u64* frames_seen = window.get();
  sys_->spg.vblank_hook = [frames_seen] { ++*frames_seen; };
  window_output_ = [&window] { window.reset(); };  // as the window's destruction
  settings_.dump = "0x01000000:8";  // unmapped: would stop again

  const RunResult r = run_title(*sys_, 0x8C010400, false, nullptr);
  EXPECT_STREQ(r.stop_reason, "first unmapped memory access");
  // The scheduler's time at the stop, which must be the same after the output. The assertion below
  // makes sure that an event was really overdue, as the test would prove nothing otherwise.
  const u64 behind = sys_->scheduler.now;
  ASSERT_LT(sys_->scheduler.next_deadline(), sys_->context.cycles);  // events were due

  // Starting from -1 makes an exit code that was never written show up as a failure.
  int code = -1;
  const std::string out = finish(r, &code);
  EXPECT_EQ(code, 0);
  EXPECT_EQ(sys_->scheduler.now, behind);
  EXPECT_EQ(sys_->spg.frame_count, 0u);
  EXPECT_FALSE(window);
  // Eight bytes are two words, and unmapped words read as zero.
  EXPECT_NE(out.find("01000000: 00000000 00000000\n"), std::string::npos);
  // The two dump reads; the stopping access threw before it was recorded.
  EXPECT_EQ(sys_->memory.fault_table.total, 2u);
}

TEST_F(RunLoopTest, DumpsHaveTheirSizes) {
  settings_.dump_vram = path("vram.bin");
  settings_.dump_aram = path("aram.bin");
  settings_.dump_flash = path("flash.bin");
  // The first and last of 2048 registers. At four bytes each they fill the 8192-byte file, so
  // checking both ends shows that the whole block was written. The bytes are little-endian:
  // 0x17FD11DB becomes DB 11 FD 17.
  core_->registers[0] = 0x17FD11DB;
  core_->registers[2047] = 0x01020304;
  sys_->memory.flash()[5] = 0x5A;
  int code = -1;
  const std::string out = finish(RunResult{}, &code);
  EXPECT_EQ(code, 0);
  EXPECT_EQ(fs::file_size(dir_ / "vram.bin"), 8388608u);
  EXPECT_EQ(fs::file_size(dir_ / "aram.bin"), 2097152u);
  const std::string regs = read_file(dir_ / "vram.bin.regs");
  ASSERT_EQ(regs.size(), 8192u);
  EXPECT_EQ(regs.substr(0, 4), std::string("\xDB\x11\xFD\x17", 4));
  EXPECT_EQ(regs.substr(8188), std::string("\x04\x03\x02\x01", 4));
  const std::string flash = read_file(dir_ / "flash.bin");
  ASSERT_EQ(flash.size(), 131072u);
  EXPECT_EQ(flash[5], 0x5A);
  EXPECT_NE(out.find("wrote " + settings_.dump_vram + ": 8388608 bytes of video memory\n"),
            std::string::npos);
}

TEST_F(RunLoopTest, DumpRangeLines) {
  // Setting the lowest byte of each little-endian word makes the words read 1 to 8.
  for (u32 i = 0; i < 8; ++i) sys_->memory.main_ram()[i * 4] = u8(i + 1);
  // The length is decimal and counts bytes: 20 bytes are five words, four on the first line and
  // one on the second. Words 6 to 8 are in memory but must not be printed.
  settings_.dump = "0x8c000000:20";
  int code = -1;
  const std::string out = finish(RunResult{}, &code);
  EXPECT_NE(out.find("\n8c000000: 00000001 00000002 00000003 00000004\n8c000010: 00000005\n"),
            std::string::npos)
      << out;
  u32 a = 0, l = 0;
  EXPECT_TRUE(parse_dump_range("0x8c000000:20", a, l));
  EXPECT_EQ(a, 0x8C000000u);
  EXPECT_EQ(l, 20u);
  // In order: no colon, no address, no length, nothing at all, and an address that is not a
  // number.
  for (const char* bad : {"0x8c000000", ":20", "0x8c000000:", "", "x:1"})
    EXPECT_FALSE(parse_dump_range(bad, a, l)) << bad;
}

TEST_F(RunLoopTest, WavFileAndItsLine) {
  // Twenty samples are ten stereo frames, or 40 bytes of data. With the 44-byte header the file
  // has 84 bytes, and 10 / 44100 s is printed as 0.0.
  events_->wav.assign(20, 0);
  for (int i = 0; i < 20; ++i) events_->wav[i] = s16(i * 1000 - 10000);
  settings_.wav = path("out.wav");
  int code = -1;
  const std::string out = finish(RunResult{}, &code);
  const std::string wav = read_file(settings_.wav);
  ASSERT_EQ(wav.size(), 84u);
  EXPECT_EQ(wav.substr(0, 4), "RIFF");
  EXPECT_EQ(wav.substr(8, 8), "WAVEfmt ");
  EXPECT_EQ(wav.substr(36, 4), "data");
  // Offset 40 holds the data chunk's size, low byte first, and 40 fits in that byte.
  EXPECT_EQ(u8(wav[40]), 40);
  EXPECT_NE(out.find("wrote " + settings_.wav + ": 10 frames (0.0 s)\n"), std::string::npos);
#ifndef _WIN32  // Python is a program of the Linux build machine
  // Python's reader agrees on the format and the frame count.
  const std::string cmd = "python3 -c \"import wave,sys; w=wave.open(sys.argv[1]); "
                          "sys.exit(0 if (w.getnchannels(),w.getsampwidth(),w.getframerate(),"
                          "w.getnframes())==(2,2,44100,10) else 1)\" " + settings_.wav;
  EXPECT_EQ(std::system(cmd.c_str()), 0);
#endif
}

// A file that cannot be written says so on standard error, never "wrote",
// and the exit code stays.
TEST_F(RunLoopTest, UnwritableOutputs) {
  // Two kinds of failure are mixed here. On Linux /dev/full opens normally but refuses the data,
  // which for short buffered output may not show until the flush or close. The paths under
  // "missing" fail at opening, because that directory does not exist.
  settings_.wav = "/dev/full";
  settings_.dump_vram = path("missing/vram.bin");
  settings_.dump_aram = path("missing/aram.bin");
  settings_.report = path("missing/report.txt");
  settings_.suggest_config = path("missing/suggest.toml");
  settings_.sample_file = "/dev/full";
  events_->samples.push_back({1, 2, 3, 4, 5, 6});
  events_->wav.assign(4, 1);
  int code = -1;
  std::string err;
  const std::string out = finish(RunResult{}, &code, &err);
  EXPECT_EQ(code, 0);
  EXPECT_EQ(out.find("wrote "), std::string::npos) << out;
  for (const std::string& p : {std::string("/dev/full"), settings_.dump_aram, settings_.report,
                               settings_.suggest_config, settings_.dump_vram,
                               settings_.dump_vram + ".regs"}) {
    EXPECT_NE(err.find("cannot write " + p + "\n"), std::string::npos) << p << "\n" << err;
  }
  // The output code must not create the directory to get its file written.
  EXPECT_FALSE(fs::exists(dir_ / "missing"));
}

TEST_F(RunLoopTest, ReportFileEqualsThePrintedReport) {
  settings_.report = path("report.txt");
  serial_.text = "hello";
  int code = -1;
  const std::string out = finish(RunResult{}, &code);
  const std::string report = testkit::read_text(settings_.report);
  ASSERT_EQ(report.rfind("stop: returned from the entry function\n", 0), 0u);
  // Searching for the file's whole text in standard output proves that the two copies are the
  // same, byte for byte.
  const size_t at = out.find(report);
  ASSERT_NE(at, std::string::npos);
  // The report follows the histogram; the serial text follows the report.
  EXPECT_EQ(out.rfind("ARM7 pc histogram (per sample tick):\n", at), 0u);
  // The text has no newline of its own, so one is added after it. The count of 5 does not include
  // it.
  EXPECT_EQ(out.substr(at + report.size()), "serial output (5 bytes):\nhello\n");
}

// The order of everything after the stop, with every optional part present.
TEST_F(RunLoopTest, EndOfRunOrder) {
  settings_.write_hash = path("hash.txt");
  // This file is opened before the end of the run, unlike the other outputs, because its lines are
  // written while the machine runs. The end of the run adds the closing line that is checked
  // below.
  ASSERT_TRUE(events_->write_hash.open(settings_.write_hash, "w"));
  events_->write_hash.print("# frame cycles hash writes\n");
  settings_.wav = path("out.wav");
  settings_.suggest_config = path("suggest.toml");
  settings_.dump = "0x8c000000:4";
  serial_.text = "log";
  // Each sample's pc equals its index, so a printed line tells which sample it is. With 30 samples
  // the first list starts at 0 and the last 24 start at 30 - 24 = 6.
  for (u64 i = 0; i < 30; ++i) events_->samples.push_back({i, u32(i), 0, 0, 0, 0});
  bool window_ran = false;
  window_output_ = [&] {
    window_ran = true;
    std::printf("window: (stand-in)\n");
  };
  int code = -1;
  const std::string out = finish(RunResult{}, &code);
  // "wrote " stands here three times: for the write hash, the sound file and the suggested
  // configuration, in that order.
  const char* order[] = {"wrote " , "window: (stand-in)", "ARM7 pc histogram", "wrote ",
                         "stop: ", "unmapped memory accesses: ", "wrote ", "8c000000: ",
                         "serial output (3 bytes):", "samples (first 40):", "samples (last 24):"};
  size_t at = 0;
  for (const char* prefix : order) {
    size_t pos = std::string::npos;
    // A match counts only at the start of a line, so the same words inside a line are passed over.
    for (size_t p = out.find(prefix, at); p != std::string::npos; p = out.find(prefix, p + 1))
      if (p == 0 || out[p - 1] == '\n') {
        pos = p;
        break;
      }
    ASSERT_NE(pos, std::string::npos) << prefix << "\n" << out;
    // Going one character past the match keeps a repeated prefix from matching the same line
    // again. Other lines may stand between two expected ones.
    at = pos + 1;
  }
  EXPECT_TRUE(window_ran);
  EXPECT_NE(out.find("wrote " + settings_.write_hash + ": 0 writes hashed\n"), std::string::npos);
  EXPECT_EQ(testkit::read_text(settings_.write_hash), "# frame cycles hash writes\n0 0 0000000000000000 0\n");
  EXPECT_NE(out.find("wrote " + settings_.suggest_config + ": nothing to add\n"), std::string::npos);
  EXPECT_EQ(testkit::read_text(settings_.suggest_config),
            "# Suggested by testtitle_boot from a run that stopped: returned from the entry "
            "function.\n# Nothing to add: every call target this run reached was already "
            "translated.\n");
  // 30 samples: the two lists overlap.
  EXPECT_NE(out.find("samples (first 40):\n             0 pc 00000000"), std::string::npos);
  EXPECT_NE(out.find("samples (last 24):\n             6 pc 00000006"), std::string::npos);
}

TEST_F(RunLoopTest, SamplesFileAndCallTargets) {
  settings_.sample_file = path("samples.txt");
  // The first field is printed in decimal, the other five as eight hexadecimal digits.
  events_->samples.push_back({12, 0x8C010000, 0x8CFFFF00, 7, 0x40000000, 0x8C010010});
  config_.link_address = 0x8C010000;
  // RAM offset 0x10000 is guest address 0x8C010000, the link address, so the image lies where it
  // was linked to run.
  std::memcpy(sys_->memory.main_ram() + 0x10000, image_.data(), image_.size());
  // The target is 0x80 bytes into the 0x100-byte image, leaving 128 bytes after it. The suggestion
  // lists it with the top three address bits cleared, as 0x0C010080.
  sys_->untranslated_targets.record(0x8C010080, 4, false);
  int code = -1;
  const std::string out = finish(RunResult{}, &code);
  EXPECT_EQ(testkit::read_text(settings_.sample_file), "12 8c010000 8cffff00 00000007 40000000 8c010010\n");
  // Samples that go to a file are not listed on standard output as well.
  EXPECT_EQ(out.find("samples (first"), std::string::npos);
  EXPECT_NE(out.find("call targets discovery never reached (--suggest-config FILE writes this as "
                     "TOML):\n# Call targets"),
            std::string::npos);
  EXPECT_NE(out.find("extra = [0x0C010080]  # called 1 time\n"), std::string::npos);
  EXPECT_NE(out.find("  0x8c010080: in the image, 128 bytes of it"), std::string::npos) << out;
}

TEST_F(RunLoopTest, StopOnTaWithoutDataEndsWithOne) {
  settings_.stop_on_ta = true;
  int code = -1;
  // The RunResult itself reports no failure. The 1 comes from asking to stop on TA data when none
  // was seen.
  finish(RunResult{}, &code);
  EXPECT_EQ(code, 1);
  events_->ta_seen = true;
  // This second pass freezes a machine that is already frozen, which must do no harm.
  finish(RunResult{"first TA FIFO data", 0, 0}, &code);
  EXPECT_EQ(code, 0);
}

}  // namespace
}  // namespace vexil::app
