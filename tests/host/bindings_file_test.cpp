// The bindings file: its exact text, reading it back, every bad-line
// message, the default location with the copy from the older folder, and
// saving (a whole file or the old one, never a part).
#include "host/bindings_file.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <thread>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>

#include "host/sdl.h"
#include "support/env.h"

namespace vexil::host {
namespace {

namespace fs = std::filesystem;

// Binary mode keeps line ends as they are on disk, which the exact text comparisons rely on. A
// file that cannot be opened reads as an empty string.
std::string read_all(const fs::path& p) {
  std::ifstream f(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(f), {});
}

// Replaces existing contents, and the stream closes on return, so the code under test sees the
// complete file.
void write_all(const fs::path& p, const std::string& text) {
  std::ofstream f(p, std::ios::binary);
  f << text;
}

// A scratch folder named after the running test, so it must be built while a test is active. Two
// instances in one test would get the same path, and the second would empty the first.
class TempDir {
 public:
  TempDir() {
    path_ = fs::temp_directory_path() /
            ("vexil-bindings-" + std::to_string(::testing::UnitTest::GetInstance()->random_seed()) +
             "-" + ::testing::UnitTest::GetInstance()->current_test_info()->name());
    // Clears whatever an interrupted earlier run left under the same name.
    fs::remove_all(path_);
    fs::create_directories(path_);
  }
  ~TempDir() {
    // The overload taking an error code reports failure without throwing, which matters in a
    // destructor.
    std::error_code ec;
    fs::remove_all(path_, ec);
  }
  const fs::path& path() const { return path_; }

 private:
  fs::path path_;
};

TEST(BindingsFile, DefaultTextIsExact) {
  // An unbound control is still written, as a name with an empty value. The reader takes that as
  // an unbinding, whereas a control absent from the file keeps its default.
  const std::string text = default_bindings().to_text();
  const std::string expected =
      "# vexil-recomp input bindings. Rewritten whenever they change in the UI.\n"
      "# Physical inputs are SDL's own names, so this file survives an SDL upgrade.\n"
      "version = 1\n"
      "deadzone = 20\n"
      "trigger_ramp = 1\n"
      "\n"
      "[keyboard]\n"
      "a = key:Z\nb = key:X\nx = key:A\ny = key:S\nc = \nz = \nstart = key:Return\n"
      "dpad_up = key:Up\ndpad_down = key:Down\ndpad_left = key:Left\ndpad_right = key:Right\n"
      "ltrigger = key:Q\nrtrigger = key:W\nstick_up = key:Up\nstick_down = key:Down\n"
      "stick_left = key:Left\nstick_right = key:Right\n"
      "\n"
      "[gamepad]\n"
      "a = button:a\nb = button:b\nx = button:x\ny = button:y\nc = button:leftshoulder\n"
      "z = button:rightshoulder\nstart = button:start\ndpad_up = button:dpup\n"
      "dpad_down = button:dpdown\ndpad_left = button:dpleft\ndpad_right = button:dpright\n"
      "ltrigger = axis:lefttrigger+\nrtrigger = axis:righttrigger+\nstick_up = axis:lefty-\n"
      "stick_down = axis:lefty+\nstick_left = axis:leftx-\nstick_right = axis:leftx+\n";
  EXPECT_EQ(text, expected);
}

TEST(BindingsFile, RoundTripKeepsEverything) {
  Bindings b = default_bindings();
  b.dead_zone = 35;
  b.trigger_ramp = false;
  b.keyboard[kControlA] = Binding{};                                // unbound
  // The line is divided at its first "=", so the one in the key name stays in the value.
  b.keyboard[kControlC] = {BindingKind::Key, "Keypad =", 1};        // "=" inside the value
  b.keyboard[kControlZ] = {BindingKind::Button, "x", 1};            // wrong page, kept
  b.gamepad[kControlStart] = {BindingKind::Key, "Space", 1};        // wrong page, kept
  b.gamepad[kControlStickUp] = {BindingKind::Axis, "righty", 1};    // direction flipped
  b.gamepad[kControlStickLeft] = {BindingKind::Axis, "rightx", -1};
  std::string errors;
  EXPECT_EQ(parse_bindings(b.to_text(), &errors), b);
  EXPECT_EQ(errors, "");
  // Carriage-return line ends read the same.
  std::string crlf;
  // Turns each line feed into a carriage return and line feed. A carriage return left on the value
  // would become part of the input's name and break the comparison.
  for (char c : b.to_text()) {
    if (c == '\n') crlf += '\r';
    crlf += c;
  }
  EXPECT_EQ(parse_bindings(crlf, &errors), b);
  EXPECT_EQ(errors, "");
}

TEST(BindingsFile, BadLinesGiveNumberedMessagesAndKeepTheRest) {
  const std::string text =
      "# one\n"                      // 1
      "\n"                           // 2
      "  # two\n"                    // 3
      "# three\n"                    // 4
      "colour = red\n"               // 5  bad setting
      "a = key:Z\n"                  // 6  bad setting: no section yet
      "[Keyboard]\n"                 // 7  bad section
      "b = key:X\n"                  // 8  bad setting: unknown section means file settings
      "deadzone = 40\n"              // 9  accepted as a file setting
      "[  keyboard ]\n"              // 10 accepted
      "deadzone = 50\n"              // 11 bad control
      "just words\n"                 // 12 not a setting
      "a = axis:leftx\n"             // 13 no sign
      "a = axis:-\n"                 // 14 only a sign
      "a = key:\n"                   // 15 no name
      "a = KEY:Z\n"                  // 16 prefix in capitals
      "a = pedal:left\n"             // 17 unknown prefix
      "a = nothing\n"                // 18 no colon
      "x = \n"                       // 19 unbinds
      "c = key:=\n"                  // 20 the key named "="
      "[gamepad]\n"                  // 21
      "stick_up = axis:righty+\n"    // 22
      "[mouse]\n"                    // 23 bad section
      "deadzone = abc\n"             // 24 bad dead zone
      "deadzone = 99999999999\n"     // 25 beyond 32 bits
      "trigger_ramp = 0";            // 26, no final line feed
  std::string errors;
  const Bindings b = parse_bindings(text, &errors);
  EXPECT_EQ(errors,
            "line 5: unknown setting colour\n"
            "line 6: unknown setting a\n"
            "line 7: unknown section [Keyboard]\n"
            "line 8: unknown setting b\n"
            "line 11: unknown control deadzone\n"
            "line 12: not a setting\n"
            "line 13: cannot read binding axis:leftx\n"
            "line 14: cannot read binding axis:-\n"
            "line 15: cannot read binding key:\n"
            "line 16: cannot read binding KEY:Z\n"
            "line 17: cannot read binding pedal:left\n"
            "line 18: cannot read binding nothing\n"
            "line 23: unknown section [mouse]\n"
            "line 24: deadzone is not a number: abc\n"
            "line 25: deadzone is not a number: 99999999999\n");
  Bindings expected = default_bindings();
  expected.dead_zone = 40;  // the bad values later keep the earlier good one
  expected.trigger_ramp = false;
  expected.keyboard[kControlX] = Binding{};
  expected.keyboard[kControlC] = {BindingKind::Key, "=", 1};
  expected.gamepad[kControlStickUp] = {BindingKind::Axis, "righty", 1};
  EXPECT_EQ(b, expected);  // a keeps its default through every bad value
  // Without an error text the messages are dropped and reading is the same.
  EXPECT_EQ(parse_bindings(text), expected);
}

// The dead zone takes the leading number and is held to 0 to 90: 95 becomes 90, -5 becomes 0,
// "20abc" gives 20, and "0x40" gives 0 because reading stops at the x. The ramp is turned off by
// exactly "0"; "00", "off" and an empty value leave it on. None of these lines produces a message.
TEST(BindingsFile, FileSettingValues) {
  const struct {
    const char* line;
    s32 dead_zone;
    bool ramp;
  } cases[] = {
      {"deadzone = 95", 90, true},   {"deadzone = -5", 0, true},
      {"deadzone = 20abc", 20, true}, {"deadzone = +30", 30, true},
      {"deadzone = 0x40", 0, true},  {"trigger_ramp = 0", 20, false},
      {"trigger_ramp = 00", 20, true}, {"trigger_ramp = off", 20, true},
      {"trigger_ramp =", 20, true},  {"trigger_ramp = x", 20, true},
      {"version = 7", 20, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.line);
    std::string errors;
    // The ramp is switched on explicitly first, so a false result can only come from the case's
    // own line.
    const Bindings b = parse_bindings(std::string("trigger_ramp = 1\n") + c.line + "\n", &errors);
    EXPECT_EQ(errors, "");
    EXPECT_EQ(b.dead_zone, c.dead_zone);
    EXPECT_EQ(b.trigger_ramp, c.ramp);
  }
}

TEST(BindingsFile, ParseBindingForms) {
  Binding b;
  // The last character of an axis is its direction and the rest is its name, which may contain
  // spaces. Keys and buttons carry no sign and get direction 1.
  ASSERT_TRUE(parse_binding("axis:left x-", b));
  EXPECT_EQ(b, (Binding{BindingKind::Axis, "left x", -1}));
  ASSERT_TRUE(parse_binding("button:a:b", b));  // only the first colon divides
  EXPECT_EQ(b, (Binding{BindingKind::Button, "a:b", 1}));
  // These fail for want of a colon, a name, an axis sign or a known prefix. Prefixes are
  // case-sensitive, so "Button:a" is refused.
  for (const char* bad : {"", "key", "key:", "axis:+", "axis:x", "Button:a", "mouse:1"})
    EXPECT_FALSE(parse_binding(bad, b)) << bad;
}

// SDL's preference folder follows XDG_DATA_HOME on this system.
class PrefFolder : public ::testing::Test {
 protected:
  void SetUp() override {
#ifdef _WIN32
    // The skip returns from here at once, so the saved state below is never filled in.
    GTEST_SKIP() << "SDL asks the Windows shell for the per-user folder; no variable moves it "
                    "away from the user's own";
#endif
    const char* old = std::getenv("XDG_DATA_HOME");
    // An unset variable and an empty one are kept apart, so that the teardown can restore either.
    // The text is copied because the pointer from getenv may not survive the next change to the
    // environment.
    had_ = old != nullptr;
    if (old) old_ = old;
    ::testkit::set_env("XDG_DATA_HOME", dir_.path().string().c_str());
  }
  void TearDown() override {
    // The teardown runs even after a skipped setup. Without this return, had_ would still be false
    // and the user's own variable would be removed.
    if (IsSkipped()) return;
    if (had_)
      ::testkit::set_env("XDG_DATA_HOME", old_.c_str());
    else
      ::testkit::unset_env("XDG_DATA_HOME");
  }
  // Being a member, the folder exists before the setup runs and is deleted after the teardown, so
  // the variable never points at a deleted folder.
  TempDir dir_;
  bool had_ = false;
  std::string old_;
};

TEST_F(PrefFolder, DefaultPathCopiesTheOlderFileOnce) {
  // The older file sits one folder deeper, in a folder of the same name inside the one used now.
  const fs::path older = dir_.path() / "vexil-recomp" / "vexil-recomp" / "bindings.txt";
  fs::create_directories(older.parent_path());
  write_all(older, "deadzone = 55\n");
  // Asking for the path is what triggers the copy; there is no separate migration call.
  const std::string path = default_bindings_path();
  EXPECT_EQ(fs::path(path), dir_.path() / "vexil-recomp" / "bindings.txt");
  EXPECT_EQ(read_all(path), "deadzone = 55\n");
  EXPECT_TRUE(fs::exists(older));
  // Once the new file exists the older one is no longer looked at.
  write_all(path, "deadzone = 10\n");
  // The older file now differs from the first copy, so a second migration would show up as 66
  // instead of 10.
  write_all(older, "deadzone = 66\n");
  EXPECT_EQ(default_bindings_path(), path);
  EXPECT_EQ(read_all(path), "deadzone = 10\n");
  // Nothing but the one file in the folder: no temporary left behind.
  size_t entries = 0;
  // The older folder lies inside the one being listed, so it is left out of the count. The
  // iterator does not descend into it.
  for (const auto& e : fs::directory_iterator(dir_.path() / "vexil-recomp")) entries += e.path() != older.parent_path();
  EXPECT_EQ(entries, 1u);
}

TEST_F(PrefFolder, FailedMigrationIsReportedAndThePathStillReturned) {
  const fs::path older = dir_.path() / "vexil-recomp" / "vexil-recomp" / "bindings.txt";
  // A folder in place of the file makes the copy fail whatever rights the user running the test
  // has.
  fs::create_directories(older);  // a folder where the file should be
  testing::internal::CaptureStderr();
  const std::string path = default_bindings_path();
  const std::string err = testing::internal::GetCapturedStderr();
  EXPECT_EQ(fs::path(path), dir_.path() / "vexil-recomp" / "bindings.txt");
  // Searching backwards from position 0 makes this a prefix check, leaving the system's reason at
  // the end of the message open.
  EXPECT_EQ(err.rfind("bindings: could not migrate " + older.string() + ": ", 0), 0u) << err;
  EXPECT_FALSE(fs::exists(path));
}

TEST_F(PrefFolder, NoOlderFileNoCopy) {
  // With nothing to migrate, the path is still returned, but no file is created there.
  const std::string path = default_bindings_path();
  EXPECT_FALSE(path.empty());
  EXPECT_FALSE(fs::exists(path));
}

TEST(BindingsFile, ReadingReportsProblemsAndNeverWrites) {
  TempDir dir;
  const fs::path p = dir.path() / "bindings.txt";
  const std::string text = "# mine\nnonsense\ndeadzone = 33\n";
  write_all(p, text);
  // The time stamp catches a rewrite with identical bytes, which comparing the contents alone
  // would miss.
  const auto before = fs::last_write_time(p);
  testing::internal::CaptureStderr();
  testing::internal::CaptureStdout();
  const Bindings b = read_bindings_file(p.string());
  const std::string out = testing::internal::GetCapturedStdout();
  const std::string err = testing::internal::GetCapturedStderr();
  EXPECT_EQ(b.dead_zone, 33);
  // Problems go to the error stream under the file's path, while standard output names the file
  // that was read. The good line after the bad one still takes effect.
  EXPECT_EQ(err, p.string() + ":\nline 2: not a setting\n");
  EXPECT_EQ(out, "bindings: " + p.string() + "\n");
  EXPECT_EQ(read_all(p), text);
  EXPECT_EQ(fs::last_write_time(p), before);

  // A missing file, and no path at all, give the defaults silently.
  testing::internal::CaptureStdout();
  testing::internal::CaptureStderr();
  // Both calls run under one capture, so output from either would fail the checks below.
  EXPECT_EQ(read_bindings_file((dir.path() / "missing.txt").string()), default_bindings());
  EXPECT_EQ(read_bindings_file(""), default_bindings());
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
}

#ifndef _WIN32  // named pipes in the file system are POSIX's
// A FIFO or a folder at the bindings path gives the defaults silently, and a
// FIFO never holds the window's start in open (a writer released after 5 s
// turns a wait into a failure instead of a hang).
TEST(BindingsFile, AFifoOrAFolderGivesTheDefaultsWithoutWaiting) {
  TempDir dir;
  const fs::path fifo = dir.path() / "fifo.txt";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  const fs::path folder = dir.path() / "folder.txt";
  fs::create_directories(folder);
  for (const fs::path& p : {fifo, folder}) {
    SCOPED_TRACE(p.string());
    std::atomic<bool> done{false}, released{false};
    // Waits up to 50 times 100 ms for the read to finish, then opens the FIFO's write end, which
    // lets a blocked reader's open return. It uses the locals by reference, so it has to be joined
    // before they go out of scope.
    std::thread rescue([&] {
      for (int i = 0; i < 50 && !done; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(100));
      if (done) return;
      // Opening a FIFO for writing without blocking fails when no reader has it open. A valid
      // descriptor therefore proves that the reader was still there after the wait.
      const int fd = ::open(fifo.c_str(), O_WRONLY | O_NONBLOCK);
      released = fd >= 0;
      if (fd >= 0) ::close(fd);
    });
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    const Bindings b = read_bindings_file(p.string());
    // Set before the join, so the thread leaves at its next check instead of using up the full 5
    // seconds.
    done = true;
    rescue.join();
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    EXPECT_EQ(b, default_bindings());
    EXPECT_FALSE(released) << "the open waited for a writer";
  }
}
#endif  // _WIN32

TEST(BindingsFile, OversizedFileIsRefusedWithAMessage) {
  TempDir dir;
  const fs::path p = dir.path() / "bindings.txt";
  // The first line is valid and the rest is one long comment, so a reader that took only part of
  // the file would return 70. Getting the defaults shows that the file is refused as a whole. Its
  // size is 14 + 1,048,576 + 10 bytes, just over the limit.
  write_all(p, "deadzone = 70\n" + std::string((1u << 20) + 10, '#'));
  testing::internal::CaptureStderr();
  testing::internal::CaptureStdout();
  EXPECT_EQ(read_bindings_file(p.string()), default_bindings());
  // The text is not checked, but the capture has to be ended.
  testing::internal::GetCapturedStdout();
  EXPECT_NE(testing::internal::GetCapturedStderr().find("larger than 1 MiB"), std::string::npos);
}

TEST(BindingsFile, SaveReplacesTheWholeFile) {
  TempDir dir;
  const fs::path p = dir.path() / "bindings.txt";
  // An existing file is needed here so that the save has something to replace.
  write_all(p, "old contents\n");
  Bindings b = default_bindings();
  b.dead_zone = 45;
  testing::internal::CaptureStdout();
  EXPECT_TRUE(save_bindings_file(p.string(), b));
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "bindings saved to " + p.string() + "\n");
  EXPECT_EQ(read_all(p), b.to_text());
  size_t entries = 0;
  for (const auto& e : fs::directory_iterator(dir.path())) entries += e.is_regular_file();
  EXPECT_EQ(entries, 1u);  // the temporary was renamed, not left beside it
}

TEST(BindingsFile, SaveFailuresSayWhyAndClaimNothing) {
  TempDir dir;
  write_all(dir.path() / "plain", "x");
  // The parent of this path is a regular file, so nothing can be created beneath it.
  const std::string bad = (dir.path() / "plain" / "bindings.txt").string();
  testing::internal::CaptureStderr();
  testing::internal::CaptureStdout();
  EXPECT_FALSE(save_bindings_file(bad, default_bindings()));
  // A failed save must not print the "saved" line.
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
  EXPECT_NE(testing::internal::GetCapturedStderr().find("cannot write the bindings to " + bad + "\n"),
            std::string::npos);
  // The file that stood in the way keeps its contents.
  EXPECT_EQ(read_all(dir.path() / "plain"), "x");

  testing::internal::CaptureStdout();
  // An empty path also returns false, but it is reported on standard output as a notice and not as
  // a write error.
  EXPECT_FALSE(save_bindings_file("", default_bindings()));
  EXPECT_EQ(testing::internal::GetCapturedStdout(),
            "bindings changed for this run only: no file to save them in\n");
}

}  // namespace
}  // namespace vexil::host
