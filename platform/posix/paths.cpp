// POSIX implementation of the platform layer.
#include <dlfcn.h>
#include <execinfo.h>
#include <link.h>
#include <unistd.h>
#ifdef __GLIBC__
#include <malloc.h>
#endif

#include <cerrno>
#include <cstdlib>

#include "platform/platform.h"

namespace vexil {

std::filesystem::path path_from_utf8(const std::string& utf8) {
  return std::filesystem::path(utf8);
}

std::string path_to_utf8(const std::filesystem::path& path) { return path.string(); }

std::FILE* fopen_utf8(const std::string& utf8_path, const char* mode) {
  for (;;) {
    std::FILE* f = std::fopen(utf8_path.c_str(), mode);
    if (f || errno != EINTR) return f;
  }
}

}  // namespace vexil

namespace vexil::platform {

void keep_freed_heap() {
#ifdef __GLIBC__
  // Fixed thresholds (glibc stops adapting them once one is set): blocks up
  // to 16 MB come from the heap, and up to 256 MB free at its top stay there.
  mallopt(M_MMAP_THRESHOLD, 16 << 20);
  mallopt(M_TRIM_THRESHOLD, 256 << 20);
#endif
}

std::optional<std::string> getenv_utf8(const char* name) {
  const char* v = std::getenv(name);
  if (!v) return std::nullopt;
  return std::string(v);
}

std::filesystem::path user_data_base() {
  if (auto xdg = getenv_utf8("XDG_DATA_HOME"); xdg && !xdg->empty())
    return std::filesystem::path(*xdg);
  if (auto home = getenv_utf8("HOME"); home && !home->empty())
    return std::filesystem::path(*home) / ".local" / "share";
  return {};
}

int capture_stack(void** frames, int max) {
  if (max <= 0) return 0;
  return ::backtrace(frames, max);
}

namespace {
int first_object(struct dl_phdr_info* info, size_t, void* data) {
  *static_cast<uintptr_t*>(data) = static_cast<uintptr_t>(info->dlpi_addr);
  return 1;  // the first object is the executable
}
}  // namespace

uintptr_t image_base() {
  static const uintptr_t base = [] {
    uintptr_t b = 0;
    dl_iterate_phdr(first_object, &b);
    return b;
  }();
  return base;
}

std::filesystem::path executable_path() {
  std::error_code ec;
  auto p = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (ec) return {};
  return p;
}

}  // namespace vexil::platform
