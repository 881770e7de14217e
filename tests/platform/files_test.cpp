// Per-user folders, UTF-8 paths, 64-bit file reads and the atomic writer.
#include "platform/files.h"
#include "support/env.h"
#include "support/process.h"

#include <gtest/gtest.h>

#ifndef _WIN32
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <csignal>
#include <cstdlib>
#include <fstream>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

namespace {

using namespace vexil;
namespace fs = std::filesystem;

// Sets or clears environment variables for one scope.
class EnvGuard {
 public:
  void set(const char* name, const char* value) {
    const char* old = std::getenv(name);
    saved_.push_back({name, old ? std::optional<std::string>(old) : std::nullopt});
    if (value)
      ::testkit::set_env(name, value);
    else
      ::testkit::unset_env(name);
  }
  ~EnvGuard() {
    for (auto it = saved_.rbegin(); it != saved_.rend(); ++it) {
      if (it->second)
        ::testkit::set_env(it->first.c_str(), it->second->c_str());
      else
        ::testkit::unset_env(it->first.c_str());
    }
  }

 private:
  std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
};

// The variable that names the per-user application-data folder.
#ifdef _WIN32
constexpr const char* kUserDataVar = "APPDATA";
#else
constexpr const char* kUserDataVar = "XDG_DATA_HOME";
#endif

class Files : public testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::temp_directory_path() /
           (std::string("vexil-files-") + testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(dir_);
    fs::create_directories(dir_);
  }
  void TearDown() override { fs::remove_all(dir_); }
  fs::path dir_;
};

std::string slurp(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

#ifdef _WIN32
TEST_F(Files, UserDataDir) {
  const std::string appdata = (dir_ / "appdata").string();
  struct Row {
    const char* appdata;
    std::string want;
  };
  const Row rows[] = {
      {appdata.c_str(), (dir_ / "appdata" / "vexil-recomp").string()},
      {nullptr, ""},
      {"", ""},
  };
  for (const Row& r : rows) {
    EnvGuard env;
    env.set("APPDATA", r.appdata);
    EXPECT_EQ(user_data_dir().string(), r.want) << (r.appdata ? r.appdata : "(unset)");
    EXPECT_FALSE(fs::exists(r.want.empty() ? dir_ / "none" : fs::path(r.want)));  // nothing created
  }
}
#else
TEST_F(Files, UserDataDir) {
  const std::string d = dir_.string();
  struct Row {
    const char* xdg;
    const char* home;
    std::string want;
  };
  // The rows' strings must outlive the loop.
  const std::string xdg = d + "/xdg", home = d + "/home", rel = "relative/data";
  const Row fixed[] = {
      {xdg.c_str(), home.c_str(), d + "/xdg/vexil-recomp"},
      {"", home.c_str(), d + "/home/.local/share/vexil-recomp"},
      {nullptr, home.c_str(), d + "/home/.local/share/vexil-recomp"},
      {rel.c_str(), home.c_str(), "relative/data/vexil-recomp"},
      {nullptr, nullptr, ""},
      {"", "", ""},
  };
  for (const Row& r : fixed) {
    EnvGuard env;
    env.set("XDG_DATA_HOME", r.xdg);
    env.set("HOME", r.home);
    EXPECT_EQ(user_data_dir().string(), r.want) << (r.xdg ? r.xdg : "(unset)");
    EXPECT_FALSE(fs::exists(r.want.empty() ? dir_ / "none" : fs::path(r.want)));  // nothing created
  }
}

#endif  // _WIN32

TEST_F(Files, DefaultCardPath) {
  EnvGuard env;
  env.set(kUserDataVar, dir_.string().c_str());
  const fs::path card = dir_ / "vexil-recomp" / "saves" / "T-1_a" / "vmu_a1.bin";
  EXPECT_EQ(default_card_path("T-1_a"), card);
  EXPECT_TRUE(fs::is_directory(card.parent_path()));
  EXPECT_FALSE(fs::exists(card));
  EXPECT_EQ(default_card_path("T-1_a"), card);  // the folder already exists

  for (const char* bad : {"", "..", "a/b", "/abs", "a b", "caf\xc3\xa9"}) {
    EXPECT_TRUE(default_card_path(bad).empty()) << bad;
  }
  EXPECT_FALSE(fs::exists(dir_ / "vexil-recomp" / "saves" / ".."  / "b"));

  // A file where the saves folder belongs.
  env.set(kUserDataVar, (dir_ / "other").string().c_str());
  fs::create_directories(dir_ / "other" / "vexil-recomp");
  std::ofstream(dir_ / "other" / "vexil-recomp" / "saves") << "x";
  EXPECT_TRUE(default_card_path("T-1_a").empty());
  // A file where the title's folder belongs.
  env.set(kUserDataVar, dir_.string().c_str());
  std::ofstream(dir_ / "vexil-recomp" / "saves" / "taken") << "x";
  EXPECT_TRUE(default_card_path("taken").empty());

  env.set(kUserDataVar, nullptr);
  env.set("HOME", nullptr);
  EXPECT_TRUE(default_card_path("T-1_a").empty());
}

TEST_F(Files, Utf8NamesRoundTrip) {
  const std::string name = path_to_utf8(dir_) + "/\xc3\xbc\xe2\x82\xac.bin";  // ü€.bin
  std::FILE* f = fopen_utf8(name, "wb");
  ASSERT_TRUE(f);
  ASSERT_EQ(std::fwrite("hello", 1, 5, f), 5u);
  std::fclose(f);
  const fs::path p = path_from_utf8(name);
  EXPECT_EQ(path_to_utf8(p), name);
  File in;
  ASSERT_TRUE(in.open(p));
  u64 size = 0;
  ASSERT_TRUE(in.size(size));
  EXPECT_EQ(size, 5u);
  char buf[3] = {};
  ASSERT_TRUE(in.read_at(2, buf, 3));
  EXPECT_EQ(std::string(buf, 3), "llo");
  EXPECT_FALSE(in.read_at(3, buf, 3));  // short read
  EXPECT_FALSE(File().open(dir_ / "missing"));
}

// "x" creates a new file and never opens an existing one, which would be
// truncated (the session logs of two runs in the same second).
TEST_F(Files, ExclusiveCreateNeverTruncates) {
  const std::string name = path_to_utf8(dir_ / "log.txt");
  std::FILE* f = fopen_utf8(name, "wx");
  ASSERT_TRUE(f);
  std::fputs("first\n", f);
  std::fclose(f);
  errno = 0;
  EXPECT_EQ(fopen_utf8(name, "wx"), nullptr);
  EXPECT_EQ(errno, EEXIST);
  EXPECT_EQ(fopen_utf8(name, "wbx"), nullptr);
  EXPECT_EQ(testkit::read_text(dir_ / "log.txt"), "first\n");
  EXPECT_EQ(fopen_utf8(path_to_utf8(dir_ / "no" / "log.txt"), "wx"), nullptr);
}

TEST_F(Files, ReadsBeyondFourGigabytes) {
  // A sparse file: the data sits past 32-bit offsets.
  const fs::path p = dir_ / "sparse.bin";
  {
    std::FILE* f = fopen_utf8(p.string(), "wb");
    ASSERT_TRUE(f);
#ifdef _WIN32
    ASSERT_EQ(_fseeki64(f, 0x100000010ll, SEEK_SET), 0);
#else
    ASSERT_EQ(fseeko(f, static_cast<off_t>(0x100000010ull), SEEK_SET), 0);
#endif
    ASSERT_EQ(std::fwrite("abcd", 1, 4, f), 4u);
    ASSERT_EQ(std::fclose(f), 0);
  }
  File in;
  ASSERT_TRUE(in.open(p));
  u64 size = 0;
  ASSERT_TRUE(in.size(size));
  EXPECT_EQ(size, 0x100000014ull);
  char buf[4];
  ASSERT_TRUE(in.read_at(0x100000010ull, buf, 4));
  EXPECT_EQ(std::string(buf, 4), "abcd");
}

TEST_F(Files, AtomicWriteReplacesTheFileWhole) {
  const fs::path p = dir_ / "card.bin";
  std::ofstream(p) << "old contents";
  ASSERT_TRUE(write_file_atomic(p, "new", 3));
  EXPECT_EQ(slurp(p), "new");
  // No temporary file is left behind.
  int entries = 0;
  for (auto& e : fs::directory_iterator(dir_)) (void)e, ++entries;
  EXPECT_EQ(entries, 1);

  // Formatted output through the stream, committed once.
  AtomicFileWriter w(dir_ / "report.txt");
  ASSERT_TRUE(w.open());
  std::fprintf(w.file(), "frames: %d\n", 60);
  ASSERT_TRUE(w.write(std::string("end\n")));
  EXPECT_FALSE(fs::exists(dir_ / "report.txt"));  // nothing visible before the commit
  ASSERT_TRUE(w.commit());
  EXPECT_EQ(slurp(dir_ / "report.txt"), "frames: 60\nend\n");
}

#ifndef _WIN32  // named pipes in the file system are POSIX's
// A device or a pipe given as the output (say --report /dev/stdout) is written
// in place; renaming a temporary over it would replace the node, which root
// is allowed to do.
TEST_F(Files, AtomicWriteToAPipeWritesThroughIt) {
  const fs::path p = dir_ / "pipe";
  ASSERT_EQ(::mkfifo(p.c_str(), 0600), 0);
  // Keep a reader open so the writer's open does not block.
  const int reader = ::open(p.c_str(), O_RDONLY | O_NONBLOCK);
  ASSERT_GE(reader, 0);
  ASSERT_TRUE(write_file_atomic(p, "through", 7));
  char buf[16] = {};
  EXPECT_EQ(::read(reader, buf, sizeof buf), 7);
  ::close(reader);
  EXPECT_EQ(std::string(buf), "through");
  EXPECT_TRUE(fs::is_fifo(p));
  int entries = 0;
  for (auto& e : fs::directory_iterator(dir_)) (void)e, ++entries;
  EXPECT_EQ(entries, 1);
}
#endif

TEST_F(Files, AtomicWriteFailureKeepsTheOldFileAndSaysSo) {
  const fs::path p = dir_ / "card.bin";
  std::ofstream(p) << "old";
  {
    // An abandoned writer leaves the target alone and removes its temporary.
    AtomicFileWriter w(p);
    ASSERT_TRUE(w.open());
    ASSERT_TRUE(w.write("partial", 7));
  }
  EXPECT_EQ(slurp(p), "old");
  int entries = 0;
  for (auto& e : fs::directory_iterator(dir_)) (void)e, ++entries;
  EXPECT_EQ(entries, 1);

  // A folder that does not exist.
  testing::internal::CaptureStderr();
  EXPECT_FALSE(write_file_atomic(dir_ / "no" / "such.bin", "x", 1));
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "cannot write " + (dir_ / "no" / "such.bin").string() + "\n");

#ifndef _WIN32  // a file-size limit (setrlimit) is POSIX's
  // The file system refuses the bytes (a file-size limit stands in for a
  // full disc): the old file stays, the message comes once.
  {
    struct rlimit old_limit;
    ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &old_limit), 0);
    auto old_handler = std::signal(SIGXFSZ, SIG_IGN);
    struct rlimit small = old_limit;
    small.rlim_cur = 4096;
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
    const std::string big(100000, 'z');
    testing::internal::CaptureStderr();
    const bool ok = write_file_atomic(p, big.data(), big.size());
    const std::string said = testing::internal::GetCapturedStderr();
    ::setrlimit(RLIMIT_FSIZE, &old_limit);
    std::signal(SIGXFSZ, old_handler);
    EXPECT_FALSE(ok);
    EXPECT_EQ(said, "cannot write " + p.string() + "\n");
    EXPECT_EQ(slurp(p), "old");
  }
#endif

  // The target is a folder: the rename fails, the message names it once.
  fs::create_directories(dir_ / "folder");
  std::ofstream(dir_ / "folder" / "inside") << "x";
  testing::internal::CaptureStderr();
  EXPECT_FALSE(write_file_atomic(dir_ / "folder", "x", 1));
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "cannot write " + (dir_ / "folder").string() + "\n");
  EXPECT_TRUE(fs::is_directory(dir_ / "folder"));
  entries = 0;
  for (auto& e : fs::directory_iterator(dir_)) (void)e, ++entries;
  EXPECT_EQ(entries, 2);  // card.bin and the folder: no temporary left

  // Calls out of order fail without writing anything.
  AtomicFileWriter w(dir_ / "x.bin");
  testing::internal::CaptureStderr();
  EXPECT_FALSE(w.write("a", 1));
  EXPECT_FALSE(w.commit());
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "cannot write " + (dir_ / "x.bin").string() + "\n");
  EXPECT_FALSE(fs::exists(dir_ / "x.bin"));
}

}  // namespace

#ifndef _WIN32  // named pipes in the file system are POSIX's
namespace {

// Opens a FIFO's writing end after a while, so that a reader that wrongly
// waits in open is released and the test fails instead of hanging.
class FifoRescue {
 public:
  explicit FifoRescue(const fs::path& fifo) : fifo_(fifo) {
    thread_ = std::thread([this] {
      std::unique_lock<std::mutex> lock(mutex_);
      if (done_cv_.wait_for(lock, std::chrono::seconds(5), [this] { return done_; })) return;
      rescued_ = true;
      const int fd = ::open(fifo_.c_str(), O_WRONLY);
      if (fd >= 0) ::close(fd);
    });
  }
  // Whether the reader had to be released.
  bool finish() {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      done_ = true;
    }
    done_cv_.notify_all();
    thread_.join();
    return rescued_;
  }

 private:
  fs::path fifo_;
  std::mutex mutex_;
  std::condition_variable done_cv_;
  bool done_ = false;
  bool rescued_ = false;
  std::thread thread_;
};

}  // namespace

// Only regular files are opened for reading: a FIFO, a device or a folder is
// refused at once, and text is read whole only below the cap.
TEST_F(Files, ReadersOpenOnlyRegularFiles) {
  const fs::path fifo = dir_ / "fifo";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  const fs::path folder = dir_ / "folder";
  fs::create_directories(folder);
  const fs::path text = dir_ / "text.txt";
  std::ofstream(text, std::ios::binary) << "a\r\nb";
  const fs::path link = dir_ / "link";
  fs::create_symlink(text, link);
  const fs::path at_cap = dir_ / "at_cap";
  std::ofstream(at_cap, std::ios::binary) << std::string(kMaxTextFileBytes, 'x');
  const fs::path over_cap = dir_ / "over_cap";
  std::ofstream(over_cap, std::ios::binary) << std::string(kMaxTextFileBytes + 1, 'x');

  const struct {
    const char* what;
    fs::path path;
    ReadTextStatus status;
    size_t size;
  } cases[] = {
      {"a FIFO", fifo, ReadTextStatus::cannot_open, 0},
      {"a folder", folder, ReadTextStatus::cannot_open, 0},
      {"a device", "/dev/zero", ReadTextStatus::cannot_open, 0},
      {"missing", dir_ / "missing", ReadTextStatus::cannot_open, 0},
      {"a regular file, bytes as they are", text, ReadTextStatus::ok, 4},
      {"a link to one", link, ReadTextStatus::ok, 4},
      {"exactly the cap", at_cap, ReadTextStatus::ok, kMaxTextFileBytes},
      {"one byte more", over_cap, ReadTextStatus::too_large, kMaxTextFileBytes},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    FifoRescue rescue(fifo);
    std::string got = "stale";
    EXPECT_EQ(read_text_file(c.path, kMaxTextFileBytes, got), c.status);
    std::FILE* f = open_regular_file(c.path, "rb");
    EXPECT_EQ(f != nullptr, c.status != ReadTextStatus::cannot_open);
    if (f) std::fclose(f);
    File file;
    EXPECT_EQ(file.open(c.path), c.status != ReadTextStatus::cannot_open);
    EXPECT_FALSE(rescue.finish()) << "the open waited for a writer";
    if (c.status == ReadTextStatus::ok) {
      EXPECT_EQ(got.size(), c.size);
    }
    if (c.status == ReadTextStatus::cannot_open) {
      EXPECT_EQ(got, "");
    }
  }
}
#endif  // _WIN32
