// Crash reports, checked on the logs the crash helper leaves when it dies.
// The innermost frames are resolved with addr2line against the helper.
#include <gtest/gtest.h>
#include <signal.h>

#include <regex>

#include "app/crash_report.h"
#include "diag_test_util.h"

namespace {

using namespace diag_test;

const std::string kHelper = DIAG_HELPER;

// What one helper run left behind. The log path and text are filled only when exactly one log was
// found, so a test has to check that log is not empty before it trusts text.
struct HelperRun {
  ProcessResult result;
  fs::path log;
  std::string text;
};

// The log folder goes in front of args, which starts with the mode, to match the helper's command
// line. This function does not create the folder, so a test can tell from its absence that the
// helper opened no log.
HelperRun run_helper(const TempDir& dir, const std::vector<std::string>& args) {
  HelperRun r;
  fs::path logs = dir.path / "logs";
  std::vector<std::string> all{logs.string()};
  all.insert(all.end(), args.begin(), args.end());
  r.result = run_process(kHelper, all, dir.path);
  auto found = logs_in(logs);
  if (found.size() == 1) {
    r.log = found[0];
    r.text = read_file(r.log);
  }
  return r;
}

// "MODULE+0xOFFSET" of every host stack line, in order.
std::vector<std::pair<std::string, std::string>> stack_frames(const std::string& log) {
  std::vector<std::pair<std::string, std::string>> frames;
  // Matches a line such as "  00  diag_crash_helper+0x1a2b". A frame printed as a bare address has
  // no plus sign and is left out.
  std::regex line(R"(\n  \d\d  ([^+\n]+)\+0x([0-9a-f]+))");
  for (std::sregex_iterator it(log.begin(), log.end(), line), end; it != end; ++it)
    frames.emplace_back((*it)[1].str(), (*it)[2].str());
  return frames;
}

// The function names addr2line gives for offsets into the helper.
std::vector<std::string> resolve(const std::vector<unsigned long long>& offsets) {
  // With -f the tool prints two lines for each offset, the function and then the source position.
  // The loop below reads them in pairs and keeps the first, so the names come back in the order of
  // the offsets.
  std::string cmd = std::string(DIAG_ADDR2LINE) + " -f -C -e '" + kHelper + "'";
  for (unsigned long long o : offsets) {
    char buf[32];
    std::snprintf(buf, sizeof buf, " 0x%llx", o);
    cmd += buf;
  }
  std::string out = run_tool(cmd);
  std::vector<std::string> names;
  std::istringstream in(out);
  std::string fn, where;
  while (std::getline(in, fn) && std::getline(in, where)) names.push_back(fn);
  return names;
}

// One way for the helper to die. Aborts and uncaught exceptions end with an exit code, faults with
// a signal, and a nonzero exit_code selects which of the two is checked.
struct CrashCase {
  const char* mode;
  int exit_code;  // 0: ends by the signal below
  int signal;
  const char* reason;
  std::vector<const char*> lines;  // further text that must be in the report
  const char* function;            // the crashing function
  bool innermost;                  // it is frame 00 (a fault), else among the frames
};

// gtest finds this through argument-dependent lookup, so it has to stay in the namespace of
// CrashCase. Without it a failing parameter would be shown as raw bytes.
void PrintTo(const CrashCase& c, std::ostream* os) { *os << c.mode; }

class CrashReport : public testing::TestWithParam<CrashCase> {};

// The checks go from the outside in: how the process ended, what the console saw, the sections of
// the report, and last the frames resolved to function names.
TEST_P(CrashReport, LeavesACompleteReportWhoseFramesResolve) {
  if (std::string(DIAG_ADDR2LINE).empty()) GTEST_SKIP() << "addr2line is not installed";
  const CrashCase& c = GetParam();
  TempDir dir("crash");
  HelperRun run = run_helper(dir, {c.mode});
  if (c.exit_code)
    EXPECT_TRUE(run.result.exited(c.exit_code)) << "status " << run.result.status;
  else
    EXPECT_TRUE(run.result.signalled(c.signal)) << "status " << run.result.status;
  ASSERT_FALSE(run.log.empty()) << run.result.out << run.result.err;
  const std::string& log = run.text;

  // The console saw only the line naming the log; everything later is in it.
  EXPECT_EQ(run.result.out, "crash log: writing to " + run.log.string() + "\n");
  EXPECT_EQ(log.rfind("Moltrane-Recomp session log\n", 0), 0u);
  EXPECT_NE(log.find(std::string("helper: running ") + c.mode + "\n"), std::string::npos);

  // The report's sections, in order, ending the file.
  const size_t start = log.find("\n=== crash ");
  ASSERT_NE(start, std::string::npos) << log;
  const std::string report = log.substr(start);
  EXPECT_TRUE(std::regex_search(report, std::regex(R"(^\n=== crash \d{4}-\d\d-\d\d \d\d:\d\d:\d\d ===\n)")))
      << report;
  // Each search starts where the previous part ended, so the loop tests order as well as presence.
  // After the last part this position must equal the report's size, which proves that nothing was
  // logged after the report.
  size_t at = 0;
  for (const std::string& part :
       {std::string("\n") + c.reason + "\n", std::string("exe sha1: "), std::string("thread: "),
        std::string("host stack (module+offset, innermost first):\n  00  "),
        std::string("\nguest: (no guest state)\n"),
        std::string("the build's symbols\nname them (addr2line -e MODULE OFFSET)."),
        std::string("=== end of crash report: ") + run.log.string() + " ===\n"}) {
    size_t found = report.find(part, at);
    ASSERT_NE(found, std::string::npos) << "missing or out of order: " << part << "\n" << report;
    at = found + part.size();
  }
  EXPECT_EQ(at, report.size()) << "the report is not the end of the log";
  // A crash must not also be recorded as an ordinary end of the session.
  EXPECT_EQ(report.find("session ended"), std::string::npos);
  for (const char* line : c.lines) EXPECT_NE(report.find(line), std::string::npos) << line << "\n" << report;

  auto frames = stack_frames(report);
  ASSERT_FALSE(frames.empty());
  EXPECT_LE(frames.size(), 32u);
  std::vector<unsigned long long> offsets;
  for (size_t i = 0; i < frames.size(); ++i) {
    // resolve reads the symbols of the helper only, so offsets into other modules would give
    // meaningless names.
    if (frames[i].first != "diag_crash_helper") continue;
    unsigned long long o = std::stoull(frames[i].second, nullptr, 16);
    // Outer frames are return addresses: step back into the call.
    offsets.push_back(i == 0 && c.innermost ? o : o - 1);
  }
  if (c.innermost) {
    // Frames of other modules were skipped above, so offsets[0] belongs to frame 00 only if that
    // frame lies in the helper. This has to hold before the offset is resolved.
    ASSERT_EQ(frames[0].first, "diag_crash_helper");
    auto names = resolve({offsets[0]});
    ASSERT_FALSE(names.empty());
    EXPECT_EQ(names[0], c.function);
    // The exception line names the same place.
    EXPECT_NE(report.find(") at diag_crash_helper+0x" + frames[0].second + "\n"), std::string::npos);
  } else {
    // After an abort or an uncaught exception the innermost frames need not be the helper's own,
    // so the function may stand at any depth.
    auto names = resolve(offsets);
    EXPECT_NE(std::find(names.begin(), names.end(), c.function), names.end())
        << "no frame in " << c.function << "\n" << report;
  }
}

// The text after "runtime" comes from the exception: std::runtime_error brings "boom", the thrown
// int 42 has no message and is called non-standard, and a plain std::terminate has nothing to add.
INSTANTIATE_TEST_SUITE_P(
    Deaths, CrashReport,
    testing::Values(
        CrashCase{"abort", 3, 0,
                  "abort: the C runtime aborted the process (a failed check or a failed assertion)",
                  {}, "diag_abort", false},
        CrashCase{"terminate", 3, 0, "terminate: an uncaught C++ exception reached the runtime",
                  {}, "diag_terminate", false},
        CrashCase{"throw", 3, 0, "terminate: an uncaught C++ exception reached the runtime: boom",
                  {}, "diag_throw", false},
        CrashCase{"throw-other", 3, 0,
                  "terminate: an uncaught non-standard exception reached the runtime", {},
                  "diag_throw_other", false},
        CrashCase{"null-write", 0, SIGSEGV,
                  "unhandled exception: the process would have been terminated",
                  {"exception: signal 11, code 1 (access violation) at diag_crash_helper+0x",
                   "\naccess: write of 0x0\n", "\nregisters: rip 0x"},
                  "diag_null_write", true},
        CrashCase{"stack-overflow", 0, SIGSEGV,
                  "unhandled exception: the process would have been terminated",
                  {" (stack overflow) at diag_crash_helper+0x"}, "diag_recurse", true},
        CrashCase{"divide", 0, SIGFPE,
                  "unhandled exception: the process would have been terminated",
                  {"exception: signal 8, code 1 (integer divide by zero) at "}, "diag_divide",
                  true}),
    [](const testing::TestParamInfo<CrashCase>& info) {
      // gtest allows only letters, digits and underscores in a parameter name, so null-write
      // becomes null_write.
      std::string n = info.param.mode;
      for (char& ch : n)
        if (ch == '-') ch = '_';
      return n;
    });

// There are three outcomes for the guest line: no provider was set, a provider was set but no
// system was running, or the registers of a running system. The context block is independent of
// them, as the abort row shows.
TEST(CrashReportGuest, GuestLineAndContextComeFromWhatTheRunGave) {
  struct Case {
    std::vector<std::string> args;
    const char* guest;
    bool context;
  } cases[] = {
      {{"null-write", "provider"}, "\nguest: (the guest had not started)\n", false},
      {{"null-write", "provider", "guest", "context"},
       "\nguest: frame 7, pc 0x0c0100a0, pr 0x0c010010, r15 0x0cffff00, sr 0x700000f1\n", true},
      {{"abort", "context"}, "\nguest: (no guest state)\n", true},
  };
  for (const Case& c : cases) {
    TempDir dir("guest");
    HelperRun run = run_helper(dir, c.args);
    ASSERT_FALSE(run.log.empty());
    EXPECT_NE(run.text.find(c.guest), std::string::npos) << run.text;
    const char* context = "\ncontext:\ngame: testtitle\nconfig: games/testtitle/game.toml\n\n";
    // Comparing the two booleans covers both directions: the block must be present in the rows
    // that pass "context" and absent in the other.
    EXPECT_EQ(run.text.find(context) != std::string::npos, c.context) << run.text;
  }
}

// In this mode the helper opens no session log, so the trace is read from standard error, and the
// log folder must not even exist afterwards.
TEST(FaultTrace, PrintsTheFaultAndStackAsExecutableOffsetsWithoutALog) {
  if (std::string(DIAG_ADDR2LINE).empty()) GTEST_SKIP() << "addr2line is not installed";
  TempDir dir("trace");
  HelperRun run = run_helper(dir, {"fault-trace"});
  EXPECT_TRUE(run.result.signalled(SIGSEGV)) << run.result.status;
  EXPECT_TRUE(logs_in(dir.path / "logs").empty());
  EXPECT_FALSE(fs::exists(dir.path / "logs"));
  // 0x0000000b is 11, the number of SIGSEGV on Linux.
  EXPECT_EQ(run.result.err.rfind("host fault 0x0000000b at 0x", 0), 0u) << run.result.err;
  std::vector<unsigned long long> rvas;
  std::regex line(R"(\n  rva ([0-9a-f]+))");
  for (std::sregex_iterator it(run.result.err.begin(), run.result.err.end(), line), end; it != end; ++it)
    rvas.push_back(std::stoull((*it)[1].str(), nullptr, 16));
  ASSERT_FALSE(rvas.empty());
  auto names = resolve(rvas);
  // The offsets are used as printed, without stepping back into the call, so the test asks only
  // that the faulting function is somewhere among the names.
  EXPECT_NE(std::find(names.begin(), names.end(), "diag_null_write"), names.end()) << run.result.err;
}

TEST(CrashText, FormatsWithoutTheCLibraryAndCutsAtTheEnd) {
  char buf[64];
  vexil::CrashText t(buf, sizeof buf);
  // A width pads on the left: dec(7, 3, '0') gives 007 and hex(0xbeef, 8) gives 0000beef, while
  // hex(0) without a width still prints one digit. The long number is 2^64 - 1, the largest 64-bit
  // value.
  t.str("a").dec(7, 3, '0').str(" ").dec(18446744073709551615ull).str(" ").hex(0xbeef, 8).str(" ").hex(0);
  EXPECT_STREQ(buf, "a007 18446744073709551615 0000beef 0");
  // Six bytes hold five characters and the terminating zero, so abcdefgh is cut to abcde and the
  // hex number after it adds nothing.
  char small[6];
  vexil::CrashText s(small, sizeof small);
  s.str("abcdefgh").hex(0xff);
  EXPECT_STREQ(small, "abcde");
  EXPECT_EQ(s.size(), 5u);
}

TEST(ModuleOffset, NamesTheModuleOrGivesTheBareAddress) {
  vexil::crash::clear_modules();
  // The snapshot fills the module list that was just cleared, so it has to come before the
  // addresses are formatted.
  vexil::crash::snapshot_modules();
  EXPECT_GT(vexil::crash::module_count(), 1u);
  // No module covers address 0x10, so the text has neither a name nor a plus sign.
  EXPECT_EQ(vexil::crash::format_module_offset(0x10), "0x10");
  // A function of this test program: the name of the program and the
  // offset nm gives for the symbol.
  const std::string text = vexil::crash::format_module_offset(
      reinterpret_cast<uintptr_t>(&vexil::crash::snapshot_modules));
  EXPECT_EQ(text.rfind("test_diag+0x", 0), 0u) << text;
  if (!std::string(DIAG_NM).empty()) {
    // The path uses this process's id because /proc/self would mean nm itself. The leading blank
    // and the $ in the pattern keep longer names that contain this one out of the result.
    std::string nm = run_tool(std::string(DIAG_NM) + " -C /proc/" + std::to_string(getpid()) +
                              "/exe | grep ' vexil::crash::snapshot_modules()$'");
    ASSERT_FALSE(nm.empty());
    // The prefix test_diag+0x is 9 + 1 + 2 = 12 characters long. In the nm line the conversion
    // stops at the blank after the address.
    EXPECT_EQ(std::stoull(text.substr(12), nullptr, 16), std::stoull(nm, nullptr, 16));
  }
}

}  // namespace
