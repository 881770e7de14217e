// The session log: its file names, pruning, header, end lines and helpers.
#include <gtest/gtest.h>

#include <regex>

#include "app/session_log.h"
#include "config/sha1.h"
#include "diag_test_util.h"
#include "sh4/fpmode.h"
#include "sh4/system.h"

namespace {

using namespace diag_test;
using vexil::SessionLog;

// Checks the session log at two levels. The first tests call the log's functions directly, mostly
// on temporary folders: file naming, pruning, build information, hashing, time text and the crash
// context line. The later ones start the helper program, whose path is held here, as a separate
// process through run_session, because the header and end line of a log belong to a whole process
// from opening to exit. The helper takes the log folder and a mode, and the tests then read back
// its exit status and the logs it left.
const std::string kHelper = DIAG_HELPER;

// The same time text is passed each time, so the suffix alone must tell the logs apart: none
// first, then -2 and -3. With -4 to -99 filled in by hand, all 99 names are taken and the call
// returns null with an error naming the last one.
TEST(SessionLogName, TakenNamesMoveToTheNextNumberAndAreNeverTruncated) {
  TempDir dir("names");
  std::vector<fs::path> made;
  for (int i = 0; i < 3; ++i) {
    fs::path p;
    std::string error;
    std::FILE* f = vexil::create_log_file(dir.path, "20240102-030405", &p, &error);
    ASSERT_NE(f, nullptr) << error;
    std::fprintf(f, "log %d\n", i);
    std::fclose(f);
    made.push_back(p);
  }
  EXPECT_EQ(made[0].filename(), "moltrane-20240102-030405.log");
  EXPECT_EQ(made[1].filename(), "moltrane-20240102-030405-2.log");
  EXPECT_EQ(made[2].filename(), "moltrane-20240102-030405-3.log");
  EXPECT_EQ(read_file(made[0]), "log 0\n");

  // Every name taken: creation fails and nothing is overwritten.
  for (int n = 4; n <= 99; ++n)
    std::ofstream(dir.path / ("moltrane-20240102-030405-" + std::to_string(n) + ".log")) << "old";
  std::string error;
  fs::path p;
  EXPECT_EQ(vexil::create_log_file(dir.path, "20240102-030405", &p, &error), nullptr);
  EXPECT_EQ(error, "cannot create " + (dir.path / "moltrane-20240102-030405-99.log").string());
  EXPECT_EQ(read_file(dir.path / "moltrane-20240102-030405-99.log"), "old");
}

// Age is taken from the modification time, not the name. Log 10 is named 20240100-000001, second
// by name but among the newest by time, and it must stay while 20240102-000000, the third oldest,
// goes. Twelve files with nine to keep means logs 0, 1 and 2 are removed.
TEST(SessionLogPrune, RemovesOnlyTheOldestLogs) {
  TempDir dir("prune");
  const auto now = fs::file_time_type::clock::now();
  for (int i = 0; i < 12; ++i) {
    fs::path p = dir.path / ("moltrane-2024010" + std::to_string(i % 10) + "-00000" +
                             std::to_string(i / 10) + ".log");
    // The temporary stream closes at the end of this statement, so its write cannot change the
    // time set next.
    std::ofstream(p) << i;
    fs::last_write_time(p, now - std::chrono::hours(100 - i));  // i = 0 is the oldest
  }
  std::ofstream(dir.path / "moltrane-20230101-000000.txt") << "keep";
  std::ofstream(dir.path / "other.log") << "keep";
  // Matches the log pattern by name but is a folder, so it must neither be removed nor take up one
  // of the nine places.
  fs::create_directory(dir.path / "moltrane-20200101-000000.log");
  vexil::prune_old_logs(dir.path, 9);
  auto logs = logs_in(dir.path);
  EXPECT_EQ(logs.size(), 10u);  // nine files and the folder named like one
  for (int i = 0; i < 3; ++i)
    EXPECT_FALSE(fs::exists(dir.path / ("moltrane-2024010" + std::to_string(i) + "-000000.log")));
  EXPECT_TRUE(fs::exists(dir.path / "moltrane-20240103-000000.log"));
  EXPECT_TRUE(fs::exists(dir.path / "moltrane-20230101-000000.txt"));
  EXPECT_TRUE(fs::exists(dir.path / "other.log"));
  EXPECT_TRUE(fs::is_directory(dir.path / "moltrane-20200101-000000.log"));
  vexil::prune_old_logs(dir.path / "missing", 9);  // nothing to list: nothing happens
}

// The result is ordered version, commit, built, whatever the order in the file. Blanks and
// carriage returns around a value are dropped, a later line replaces an earlier one of the same
// kind, and a kind without a value is left out. The program itself is not created here; its folder
// is enough to find BUILD-INFO.txt.
TEST(SessionLogBuildInfo, QuotesTheThreeKindsOfLine) {
  struct Case {
    const char* file;
    const char* expected;
  } cases[] = {
      {"  commit:  abc  \n", "commit abc"},
      {"version: 1.2\r\ncommit: abc\r\nbuilt: 2024-01-02\r\n", "version 1.2, commit abc, built 2024-01-02"},
      {"built: x\nversion: 1\nversion: 2\nnoise: y\n", "version 2, built x"},
      {"\tversion:\t\nother\n", ""},
      {"", ""},
  };
  for (const Case& c : cases) {
    TempDir dir("build");
    std::ofstream(dir.path / "BUILD-INFO.txt", std::ios::binary) << c.file;
    EXPECT_EQ(vexil::read_build_info(dir.path / "program"), c.expected) << c.file;
  }
  TempDir none("nobuild");
  EXPECT_EQ(vexil::read_build_info(none.path / "program"), "");
}

TEST(SessionLogSha1, StreamsTheExecutableUpToItsLimit) {
  const fs::path self = fs::read_symlink("/proc/self/exe");
  const std::string digest = vexil::exe_sha1(self);
  ASSERT_EQ(digest.size(), 40u);
  if (!std::string(DIAG_SHA1SUM).empty()) {
    EXPECT_EQ(digest, run_tool(std::string(DIAG_SHA1SUM) + " '" + self.string() + "'").substr(0, 40));
  }

  TempDir dir("sha");
  std::ofstream(dir.path / "empty");
  // An empty file yields no digest, the same answer as a missing one, rather than the SHA-1 of
  // zero bytes.
  EXPECT_EQ(vexil::exe_sha1(dir.path / "empty"), "");
  EXPECT_EQ(vexil::exe_sha1(dir.path / "missing"), "");
  std::ofstream(dir.path / "small") << "abc";
  EXPECT_EQ(vexil::exe_sha1(dir.path / "small"), "a9993e364706816aba3e25717850c26c9cd0d89d");
  // One byte over the limit (sparse, so nothing is written).
  { std::ofstream(dir.path / "huge"); }
  fs::resize_file(dir.path / "huge", SessionLog::kMaxHashedExecutable + 1);
  EXPECT_EQ(vexil::exe_sha1(dir.path / "huge"), "");
}

TEST(SessionLogTime, FormatsForFileNamesAndForText) {
  EXPECT_TRUE(std::regex_match(vexil::local_time_text(true), std::regex(R"(\d{8}-\d{6})")));
  EXPECT_TRUE(std::regex_match(vexil::local_time_text(false),
                               std::regex(R"(\d{4}-\d\d-\d\d \d\d:\d\d:\d\d)")));
}

TEST(SessionLogOpen, AFolderThatCannotBeCreatedLeavesLoggingOff) {
  TempDir dir("open");
  // A regular file where a parent folder is needed makes creation fail for any user, even one whom
  // permissions would not stop.
  std::ofstream(dir.path / "file") << "x";
  std::string error;
  EXPECT_FALSE(SessionLog::open(dir.path / "file" / "logs", "cmd", &error));
  EXPECT_EQ(error, "cannot create " + (dir.path / "file" / "logs").string());
  EXPECT_FALSE(SessionLog::is_open());
  SessionLog::end(0, false);  // no log: nothing happens
}

TEST(CrashContextLine, DescribesTheRunningGuest) {
  char buf[vexil::crash::kGuestStateBytes];
  vexil::running_system = nullptr;
  vexil::crash_context_line(buf, sizeof buf);
  EXPECT_STREQ(buf, "(the guest had not started)");
  std::unique_ptr<vexil::System> system;
  {
    vexil::sh4::ScopedDefaultFpEnv fp;  // the reset sets the guest's mode
    system = std::make_unique<vexil::System>();
  }
  system->spg.frame_count = 12345678901ull;
  system->context.pc = 0x8C0000A0;
  system->context.pr = 0x1;
  system->context.r[15] = 0x8CFFFFF0;
  system->context.sr = 0x600000F0;
  // The T bit is held apart from sr and has to be merged into bit 0: 0x600000F0 with t = 1 prints
  // as 0x600000f1.
  system->context.t = 1;
  vexil::running_system = system.get();
  vexil::crash_context_line(buf, sizeof buf);
  // Cleared before system is destroyed, so the global does not point at a dead object.
  vexil::running_system = nullptr;
  EXPECT_STREQ(buf, "frame 12345678901, pc 0x8c0000a0, pr 0x00000001, r15 0x8cfffff0, sr 0x600000f1");
}

// --- whole sessions, in the helper --------------------------------------------

struct Session {
  ProcessResult result;
  std::vector<fs::path> logs;
};

// Runs the helper to its end, then lists and sorts the logs, since a directory is read in no fixed
// order. The captured output goes to dir, apart from the log folder.
Session run_session(const fs::path& program, const fs::path& logs, const TempDir& dir,
                    const char* mode) {
  Session s;
  s.result = run_process(program.string(), {logs.string(), mode}, dir.path);
  s.logs = logs_in(logs);
  std::sort(s.logs.begin(), s.logs.end());
  return s;
}

TEST(SessionLogRun, HeaderNamesTheBuildTheExecutableAndTheCommand) {
  // A renamed copy with build information beside it.
  TempDir dir("header");
  fs::create_directory(dir.path / "bin");
  const fs::path exe = dir.path / "bin" / "renamed_boot";
  fs::copy_file(kHelper, exe);
  std::ofstream(dir.path / "bin" / "BUILD-INFO.txt") << "version: 1.2\n  commit:  abc  \nbuilt: today\n";
  const fs::path logs = dir.path / "logs";
  Session s = run_session(exe, logs, dir, "end-clean");
  ASSERT_TRUE(s.result.exited(0)) << s.result.status << s.result.err;
  ASSERT_EQ(s.logs.size(), 1u);
  const std::string log = read_file(s.logs[0]);
  std::string sha = vexil::exe_sha1(exe);
  if (!std::string(DIAG_SHA1SUM).empty())
    sha = run_tool(std::string(DIAG_SHA1SUM) + " '" + exe.string() + "'").substr(0, 40);
  const std::string expected_start =
      "Moltrane-Recomp session log\nstarted:  ";
  EXPECT_EQ(log.rfind(expected_start, 0), 0u) << log;
  // regex_match must cover the whole file, so an extra or missing line anywhere fails. Parts that
  // vary by machine or moment are patterns, while the paths, digest and command are taken from
  // this run.
  std::regex header(
      "^Moltrane-Recomp session log\n"
      "started:  \\d{4}-\\d\\d-\\d\\d \\d\\d:\\d\\d:\\d\\d\n"
      "exe:      " + exe.string() + "\n"
      "build:    version 1\\.2, commit abc, built today\n"
      "exe sha1: " + sha + "\n"
      "cwd:      [^\n]+\n"
      "host:     Linux [^\n]+ \\((x64|arm64|x86|arm|unknown)\\), \\d+ logical CPUs\n"
      "log:      " + s.logs[0].string() + "\n"
      "command:  " + exe.string() + " " + logs.string() + " end-clean\n"
      "\n"
      "helper: running end-clean\n"
      "\nsession ended: clean exit \\(exit 0, \\d+\\.\\d s\\)\n$");
  EXPECT_TRUE(std::regex_match(log, header)) << log;
  EXPECT_TRUE(std::regex_match(s.logs[0].filename().string(),
                               std::regex(R"(moltrane-\d{8}-\d{6}\.log)")));
}

TEST(SessionLogRun, EndLinesSayHowTheSessionEnded) {
  struct Case {
    const char* mode;
    int code;
    const char* tail;
  } cases[] = {
      {"end-clean", 0, "\nsession ended: clean exit \\(exit 0, \\d+\\.\\d s\\)\n$"},
      {"end-failed", 2, "\nsession ended: the run did not finish cleanly \\(exit 2, \\d+\\.\\d s\\)\n$"},
      {"at-exit", 0, "helper: running at-exit\n\n\\[session ended at exit\\]\n$"},
  };
  for (const Case& c : cases) {
    TempDir dir("end");
    Session s = run_session(kHelper, dir.path / "logs", dir, c.mode);
    EXPECT_TRUE(s.result.exited(c.code)) << c.mode << " " << s.result.status;
    ASSERT_EQ(s.logs.size(), 1u);
    const std::string log = read_file(s.logs[0]);
    // Searched rather than matched whole, because the header before the tail differs from run to
    // run.
    EXPECT_TRUE(std::regex_search(log, std::regex(c.tail))) << log;
  }
}

// Ten old logs and the new one make eleven, so just the oldest, 20000100, has to go; the new log
// counts towards the ten.
TEST(SessionLogRun, OpeningKeepsTenLogsInTheFolder) {
  TempDir dir("keep");
  const fs::path logs = dir.path / "logs";
  fs::create_directories(logs);
  const auto now = fs::file_time_type::clock::now();
  for (int i = 0; i < 10; ++i) {
    fs::path p = logs / ("moltrane-2000010" + std::to_string(i) + "-000000.log");
    std::ofstream(p) << i;
    fs::last_write_time(p, now - std::chrono::hours(50 - i));
  }
  std::ofstream(logs / "moltrane-notes.txt") << "keep";
  Session s = run_session(kHelper, logs, dir, "end-clean");
  ASSERT_TRUE(s.result.exited(0));
  EXPECT_EQ(s.logs.size(), 10u);
  EXPECT_FALSE(fs::exists(logs / "moltrane-20000100-000000.log"));
  EXPECT_TRUE(fs::exists(logs / "moltrane-20000101-000000.log"));
  EXPECT_TRUE(fs::exists(logs / "moltrane-notes.txt"));
}

TEST(SessionLogRun, RunsInTheSameSecondGetNumberedLogs) {
  TempDir dir("same");
  const fs::path logs = dir.path / "logs";
  // Three runs; the ones that share a second with an earlier one are numbered.
  for (int i = 0; i < 3; ++i) ASSERT_TRUE(run_session(kHelper, logs, dir, "end-clean").result.exited(0));
  auto found = logs_in(logs);
  // Three files for three runs show that no run reused another's log. Which are numbered depends
  // on the clock: starts at seconds 5, 5 and 6 give a plain name, a -2 and a plain name.
  ASSERT_EQ(found.size(), 3u);
  std::regex name(R"(moltrane-\d{8}-\d{6}(-[23])?\.log)");
  for (const fs::path& p : found) {
    EXPECT_TRUE(std::regex_match(p.filename().string(), name)) << p;
    EXPECT_NE(read_file(p).find("session ended: clean exit"), std::string::npos) << p;
  }
}

}  // namespace
