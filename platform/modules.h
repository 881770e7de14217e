// Process and module information for the diagnostics: the loaded modules
// (for module + offset text), the host description, the thread id and the
// redirection of the standard streams into a log file.
#pragma once
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "sh4/types.h"

namespace vexil::platform {

// One loaded module. Addresses in [start, end) belong to it; offsets are
// taken from base, so that "name+offset" is what the platform's symbol tools
// resolve (on Linux base is the load bias and offset the ELF virtual address,
// which `addr2line -e MODULE OFFSET` takes as it stands).
struct LoadedModule {
  uintptr_t base = 0;
  uintptr_t start = 0;
  uintptr_t end = 0;
  std::string name;  // file name only
  std::string path;  // full path as the loader knows it; may be empty
};

// The modules loaded into this process, the executable first.
std::vector<LoadedModule> loaded_modules();

// "SYSTEM RELEASE (ARCH), N logical CPUs", for instance
// "Linux 6.1.0-18-amd64 (x64), 8 logical CPUs".
std::string host_description();

// The calling thread's id as the system names it (async-signal-safe).
unsigned long current_thread_id();

// User plus kernel CPU time of the whole process in seconds; 0 when the
// system cannot tell.
double process_cpu_seconds();

// Makes standard output and standard error refer to the file; false when the
// file has no descriptor or a duplication fails.
bool redirect_std_streams(std::FILE* f);

}  // namespace vexil::platform
