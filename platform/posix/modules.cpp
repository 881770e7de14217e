// POSIX process and module information.
#include "platform/modules.h"

#include <link.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <sys/utsname.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "platform/platform.h"

namespace vexil::platform {

namespace {

// Gathers facts about the running process from the system for the diagnostics. For the module
// list, dl_iterate_phdr calls add_module for one loaded object after another, while a ModuleWalk
// in loaded_modules carries the result vector and the first-object flag between calls. The
// remaining functions are independent of that walk, and redirect_std_streams alone changes process
// state.
std::string file_name_of(const std::string& path) {
  size_t slash = path.find_last_of('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

struct ModuleWalk {
  std::vector<LoadedModule>* out;
  std::string exe_path;
  bool first = true;
};

int add_module(struct dl_phdr_info* info, size_t, void* data) {
  auto* walk = static_cast<ModuleWalk*>(data);
  const bool is_exe = walk->first;
  // Cleared before the early return below, so that a first object with nothing mapped does not
  // pass the executable's role to the next one.
  walk->first = false;
  uintptr_t lo = UINTPTR_MAX, hi = 0;
  for (ElfW(Half) i = 0; i < info->dlpi_phnum; ++i) {
    const ElfW(Phdr)& ph = info->dlpi_phdr[i];
    if (ph.p_type != PT_LOAD) continue;
    // Program headers hold addresses before the load bias is added: a bias of 0x10000 and a
    // p_vaddr of 0x2000 give 0x12000.
    uintptr_t s = static_cast<uintptr_t>(info->dlpi_addr + ph.p_vaddr);
    uintptr_t e = s + static_cast<uintptr_t>(ph.p_memsz);
    if (s < lo) lo = s;
    if (e > hi) hi = e;
  }
  if (hi <= lo) return 0;  // nothing mapped
  LoadedModule m;
  m.base = static_cast<uintptr_t>(info->dlpi_addr);
  m.start = lo;
  m.end = hi;
  const char* name = info->dlpi_name;
  if (name && *name) {
    m.path = name;
  } else if (is_exe) {
    m.path = walk->exe_path;
  } else {
    // The vDSO and similar objects carry no file name.
    m.path.clear();
  }
  m.name = m.path.empty() ? std::string(is_exe ? "(executable)" : "(anonymous)") : file_name_of(m.path);
  walk->out->push_back(std::move(m));
  return 0;
}

const char* architecture_word(const char* machine) {
  if (!std::strcmp(machine, "x86_64")) return "x64";
  if (!std::strcmp(machine, "aarch64") || !std::strcmp(machine, "arm64")) return "arm64";
  // Must follow the arm64 test, because this prefix matches "arm64" too; "armv7l" gives "arm".
  if (!std::strncmp(machine, "arm", 3)) return "arm";
  // The second character is not looked at, so "i386" and "i686" both match.
  if (machine[0] == 'i' && !std::strcmp(machine + 2, "86")) return "x86";
  return "unknown";
}

}  // namespace

std::vector<LoadedModule> loaded_modules() {
  std::vector<LoadedModule> out;
  ModuleWalk walk{&out, executable_path().string()};
  dl_iterate_phdr(add_module, &walk);
  return out;
}

std::string host_description() {
  std::string system = "Linux";
  const char* arch = "unknown";
  struct utsname u;
  if (uname(&u) == 0) {
    system = std::string(u.sysname) + " " + u.release;
    arch = architecture_word(u.machine);
  }
  long cpus = sysconf(_SC_NPROCESSORS_ONLN);
  // sysconf returns -1 on failure, which would otherwise be printed as the count.
  if (cpus < 1) cpus = 1;
  return system + " (" + arch + "), " + std::to_string(cpus) + " logical CPUs";
}

unsigned long current_thread_id() { return static_cast<unsigned long>(syscall(SYS_gettid)); }

double process_cpu_seconds() {
  rusage usage{};
  if (getrusage(RUSAGE_SELF, &usage) != 0) return 0.0;
  auto seconds = [](const timeval& t) { return double(t.tv_sec) + double(t.tv_usec) / 1e6; };
  return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

bool redirect_std_streams(std::FILE* f) {
  if (!f) return false;
  int fd = fileno(f);
  if (fd < 0) return false;
  auto dup_onto = [fd](int target) {
    for (;;) {
      if (dup2(fd, target) >= 0) return true;
      if (errno != EINTR) return false;
    }
  };
  // Standard output goes first: if standard error then fails, the result is false but standard
  // output stays redirected.
  return dup_onto(STDOUT_FILENO) && dup_onto(STDERR_FILENO);
}

}  // namespace vexil::platform
