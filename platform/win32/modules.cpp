// Windows process and module information.
#include <windows.h>
// tlhelp32.h needs windows.h first.
#include <io.h>
#include <tlhelp32.h>

#include <cstdio>
#include <cwchar>

#include "platform/modules.h"
#include "platform/platform.h"

namespace vexil::platform {

// A module's offsets are taken from its load address (base = start), which
// is the relative virtual address that the PE file's symbol tools resolve.
std::vector<LoadedModule> loaded_modules() {
  std::vector<LoadedModule> out;
  HANDLE snap = CreateToolhelp32Snapshot(TH32CS_SNAPMODULE, 0);
  if (snap == INVALID_HANDLE_VALUE) return out;
  MODULEENTRY32W entry{};
  entry.dwSize = sizeof entry;
  // The snapshot lists the executable first.
  for (BOOL more = Module32FirstW(snap, &entry); more; more = Module32NextW(snap, &entry)) {
    LoadedModule m;
    m.base = reinterpret_cast<uintptr_t>(entry.modBaseAddr);
    m.start = m.base;
    m.end = m.base + entry.modBaseSize;
    m.name = path_to_utf8(std::filesystem::path(entry.szModule));
    m.path = path_to_utf8(std::filesystem::path(entry.szExePath));
    out.push_back(std::move(m));
  }
  CloseHandle(snap);
  return out;
}

std::string host_description() {
  std::string system = "Windows";
  // RtlGetVersion tells the real version, where GetVersionEx is shimmed.
  using RtlGetVersionFn = LONG(WINAPI*)(OSVERSIONINFOW*);
  if (HMODULE ntdll = GetModuleHandleW(L"ntdll.dll")) {
    auto get = reinterpret_cast<RtlGetVersionFn>(
        reinterpret_cast<void*>(GetProcAddress(ntdll, "RtlGetVersion")));
    OSVERSIONINFOW v{};
    v.dwOSVersionInfoSize = sizeof v;
    if (get && get(&v) == 0) {
      char text[64];
      std::snprintf(text, sizeof text, "Windows %lu.%lu.%lu", v.dwMajorVersion, v.dwMinorVersion,
                    v.dwBuildNumber);
      system = text;
    }
  }
  SYSTEM_INFO si{};
  GetNativeSystemInfo(&si);
  const char* arch = "unknown";
  switch (si.wProcessorArchitecture) {
    case 0: arch = "x86"; break;
    case 5: arch = "arm"; break;
    case 9: arch = "x64"; break;
    case 12: arch = "arm64"; break;
    default: break;
  }
  return system + " (" + arch + "), " + std::to_string(si.dwNumberOfProcessors) +
         " logical CPUs";
}

unsigned long current_thread_id() { return GetCurrentThreadId(); }

double process_cpu_seconds() {
  FILETIME created, exited, kernel, user;
  if (!GetProcessTimes(GetCurrentProcess(), &created, &exited, &kernel, &user)) return 0.0;
  // FILETIME counts 100-nanosecond units.
  auto seconds = [](const FILETIME& t) {
    return double((u64{t.dwHighDateTime} << 32) | t.dwLowDateTime) / 1e7;
  };
  return seconds(user) + seconds(kernel);
}

bool redirect_std_streams(std::FILE* f) {
  if (!f) return false;
  const int fd = _fileno(f);
  if (fd < 0) return false;
  return _dup2(fd, 1) == 0 && _dup2(fd, 2) == 0;
}

}  // namespace vexil::platform
