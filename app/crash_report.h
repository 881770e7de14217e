// The crash report: what the session log appends when the process dies (an
// abort, std::terminate, a fatal host fault), and the plain fault trace of
// VEXIL_FAULT_TRACE. Everything the report needs that takes allocation (build
// information, the executable's digest, the module table, the log path, the
// context text) is prepared beforehand into fixed buffers; the report itself
// is formatted with CrashText and written with async-signal-safe calls only.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>

#include "platform/signals.h"
#include "sh4/types.h"

namespace vexil {

// Text built into a caller's fixed buffer without allocation or locale, so
// that it can be used inside a signal handler. Output past the end is cut.
class CrashText {
 public:
  CrashText(char* buffer, size_t size) : buf_(buffer), cap_(size) { terminate(); }
  CrashText& str(const char* s);
  CrashText& dec(u64 v, int width = 0, char fill = ' ');
  // Lower-case hexadecimal with at least min_digits digits, no prefix.
  CrashText& hex(u64 v, int min_digits = 1);
  const char* c_str() const { return buf_; }
  size_t size() const { return len_; }
  void clear() {
    len_ = 0;
    terminate();
  }

 private:
  void put(char c);
  void terminate() {
    if (cap_) buf_[len_ < cap_ ? len_ : cap_ - 1] = '\0';
  }

  char* buf_;
  size_t cap_;
  size_t len_ = 0;
};

namespace crash {

inline constexpr size_t kMaxModules = 256;
inline constexpr size_t kModuleNameBytes = 64;  // with the terminating zero
inline constexpr int kCapturedFrames = 48;
inline constexpr int kReportedFrames = 32;
inline constexpr size_t kGuestStateBytes = 512;

using GuestStateProvider = void (*)(char* buffer, size_t size);

// The prepared parts of a report (main thread, before any crash).
void set_build_info(const std::string& text);
void set_exe_sha1(const std::string& hex);
void set_log_path(const std::string& utf8);
void set_context(const std::string& text);
void set_guest_state_provider(GuestStateProvider provider);
// Appends the loaded modules to the table, up to kMaxModules in all; names
// longer than kModuleNameBytes - 1 bytes are cut.
void snapshot_modules();
void clear_modules();
size_t module_count();
// Takes the local time zone offset now, so that a report can print local
// time without the C library's time-zone code.
void prepare_local_time();

// "name+0xOFFSET" for the first module holding the address, else "0xADDRESS".
void format_module_offset(uintptr_t address, CrashText& out);
std::string format_module_offset(uintptr_t address);

// Writes one crash report on standard error. fault is null for an abort or a
// terminate. The host stack starts at stack_start_pc when the capture holds
// it (the interrupted instruction of a signal), else past the report's own
// frame. Only one report is written per process.
void write_crash_report(const char* reason, const platform::FaultInfo* fault,
                        uintptr_t stack_start_pc);

// Installs set_terminate, the abort handler and the fatal-fault handler of
// the session log; the abort and terminate handlers end the process with
// exit code 3 after the report.
void install_crash_handlers();

// The fault trace of VEXIL_FAULT_TRACE: a fatal fault prints "host fault"
// and the stack as offsets from the executable on standard error. A later
// install_crash_handlers replaces it.
void install_fault_trace();

}  // namespace crash
}  // namespace vexil
