// The atomic writers sync the temporary file before it replaces the old one:
// without that, a crash just after a save (a memory card, the bindings, a
// report) can leave an empty or truncated file under the old name. The
// file-system calls are observed by defining them in this executable: the
// writers, linked in statically, call these in place of the C library's,
// which these then call.
#include <dlfcn.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <climits>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "platform/files.h"

namespace {

namespace fs = std::filesystem;

struct Event {
  enum Kind { kSync, kRename } kind;
  fs::path path;  // the synced file, or the renamed (linked) source
  fs::path to;
  long long size = -1;  // the synced file's size when it was synced
};
// Recording while set; the test's own calls are made with it clear.
std::vector<Event>* g_events = nullptr;

fs::path canonical_or_same(const fs::path& p) {
  std::error_code ec;
  fs::path c = fs::weakly_canonical(p, ec);
  return ec ? p : c;
}

void record_sync(int fd) {
  if (!g_events) return;
  char link[64];
  std::snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
  char target[PATH_MAX];
  const ssize_t n = ::readlink(link, target, sizeof target - 1);
  struct stat st;
  if (n <= 0 || ::fstat(fd, &st) != 0) return;
  target[n] = '\0';
  g_events->push_back({Event::kSync, canonical_or_same(target), {}, st.st_size});
}

void record_rename(const char* from, const char* to) {
  if (g_events) g_events->push_back({Event::kRename, canonical_or_same(from), canonical_or_same(to)});
}

template <class Fn>
Fn next(const char* name) {
  return reinterpret_cast<Fn>(::dlsym(RTLD_NEXT, name));
}

}  // namespace

extern "C" {

int fsync(int fd) {
  static const auto real = next<int (*)(int)>("fsync");
  record_sync(fd);
  return real(fd);
}

int fdatasync(int fd) {
  static const auto real = next<int (*)(int)>("fdatasync");
  record_sync(fd);
  return real(fd);
}

int rename(const char* from, const char* to) noexcept {
  static const auto real = next<int (*)(const char*, const char*)>("rename");
  record_rename(from, to);
  return real(from, to);
}

int renameat2(int from_dir, const char* from, int to_dir, const char* to, unsigned flags) noexcept {
  static const auto real = next<int (*)(int, const char*, int, const char*, unsigned)>("renameat2");
  record_rename(from, to);
  return real(from_dir, from, to_dir, to, flags);
}

int link(const char* from, const char* to) noexcept {
  static const auto real = next<int (*)(const char*, const char*)>("link");
  record_rename(from, to);
  return real(from, to);
}

}  // extern "C"

namespace {

TEST(AtomicWrite, TheTemporaryIsSyncedWholeBeforeItReplacesTheTarget) {
  const fs::path dir = fs::temp_directory_path() / ("vexil-sync-" + std::to_string(::getpid()));
  fs::remove_all(dir);
  fs::create_directories(dir);
  const std::string data(100000, 'n');
  const struct {
    const char* what;
    std::function<bool(const fs::path&)> write;
  } writers[] = {
      {"replace_file_atomic (memory card, bindings)",
       [&](const fs::path& p) {
         return vexil::replace_file_atomic(p, data.data(), data.size()).empty();
       }},
      {"create_file_atomic (a new memory card)",
       [&](const fs::path& p) {
         return vexil::create_file_atomic(p, data.data(), data.size()).empty();
       }},
      {"write_file_atomic (reports, dumps)",
       [&](const fs::path& p) { return vexil::write_file_atomic(p, data.data(), data.size()); }},
  };
  int n = 0;
  for (const auto& w : writers) {
    SCOPED_TRACE(w.what);
    const fs::path target = dir / ("file" + std::to_string(n++));
    if (std::string(w.what).rfind("create", 0) != 0) std::ofstream(target) << "old";
    std::vector<Event> events;
    g_events = &events;
    const bool ok = w.write(target);
    g_events = nullptr;
    ASSERT_TRUE(ok);
    ASSERT_EQ(fs::file_size(target), data.size());

    const fs::path want = canonical_or_same(target);
    size_t replaced = events.size();
    for (size_t i = 0; i < events.size(); ++i)
      if (events[i].kind == Event::kRename && events[i].to == want) replaced = i;
    ASSERT_LT(replaced, events.size()) << "no rename onto the target was seen";
    const fs::path temp = events[replaced].path;
    bool synced_whole = false;
    for (size_t i = 0; i < replaced; ++i) {
      if (events[i].kind == Event::kSync && events[i].path == temp)
        synced_whole = events[i].size == static_cast<long long>(data.size());
    }
    EXPECT_TRUE(synced_whole) << "the temporary " << temp << " was not synced whole before it "
                              << "replaced the target";
  }
  fs::remove_all(dir);
}

}  // namespace
