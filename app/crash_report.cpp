// The crash report and the fault trace.
#include "app/crash_report.h"

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <exception>

#include "platform/modules.h"
#include "platform/platform.h"
#include "platform/signals.h"

namespace vexil {

// ---------------------------------------------------------------------------
// CrashText

void CrashText::put(char c) {
  // One byte stays reserved for the terminator, so a buffer of 8 keeps at most 7 characters.
  // Whatever does not fit is dropped silently and the chained calls go on.
  if (cap_ && len_ + 1 < cap_) buf_[len_++] = c;
}

// A null pointer adds nothing, so callers may pass optional text unchecked.
CrashText& CrashText::str(const char* s) {
  if (s)
    while (*s) put(*s++);
  terminate();
  return *this;
}

// Digits come out lowest first and are then emitted in reverse. The loop runs at least once, so 0
// prints as "0". The width only pads and never cuts: dec(7, 2, '0') gives "07", while 1970 at
// width 2 stays "1970". The largest u64 has 20 digits, which fits the array.
CrashText& CrashText::dec(u64 v, int width, char fill) {
  char digits[24];
  int n = 0;
  do {
    digits[n++] = static_cast<char>('0' + v % 10);
    v /= 10;
  } while (v);
  for (int i = n; i < width; ++i) put(fill);
  while (n) put(digits[--n]);
  terminate();
  return *this;
}

// Works like dec in base 16, with zeros as the only padding: hex(0x1f, 8) gives "0000001f".
CrashText& CrashText::hex(u64 v, int min_digits) {
  char digits[20];
  int n = 0;
  do {
    digits[n++] = "0123456789abcdef"[v & 15];
    v >>= 4;
  } while (v);
  for (int i = n; i < min_digits; ++i) put('0');
  while (n) put(digits[--n]);
  terminate();
  return *this;
}

namespace crash {

namespace {

#ifdef _WIN32
constexpr const char kAddressHelp[] =
    "\nAddresses are relative to the module named beside them; the build's link map\n"
    "(moltrane_boot.map) or PDB names them. The lines above this block are the run's own\n"
    "console output. Attach this file, with the launcher version, to a bug report.\n";
#else
constexpr const char kAddressHelp[] =
    "\nAddresses are relative to the module named beside them; the build's symbols\n"
    "name them (addr2line -e MODULE OFFSET). The lines above this block are the run's own\n"
    "console output. Attach this file, with the launcher version, to a bug report.\n";
#endif

// One mapped module. The range from start up to but not including end decides whether an address
// belongs to it, while base is what gets subtracted to print the offset. The name is held inline
// so that a lookup during a crash allocates nothing.
struct ModuleEntry {
  uintptr_t base;
  uintptr_t start;
  uintptr_t end;
  char name[kModuleNameBytes];
};

// Everything the report reads, prepared outside the crash.
ModuleEntry g_modules[kMaxModules];
// Number of valid entries in g_modules. It is stored only after the entries are filled, so a
// reader never counts a half-written one.
std::atomic<size_t> g_module_count{0};
char g_build_info[1024];
char g_exe_sha1[48];
char g_log_path[4096 + 64];
char g_context[16384];
std::atomic<GuestStateProvider> g_provider{nullptr};
std::atomic<long> g_utc_offset{0};  // local time - UTC, seconds

// Only one report: the thread that takes the flag writes it. Another thread
// that crashes meanwhile waits for the process to end instead of ending it
// with the report half written; a crash inside the report returns at once.
std::atomic<bool> g_reporting{false};
// Thread id of the report's writer. It lets a second entry tell a crash inside the report from a
// crash on another thread.
std::atomic<unsigned long> g_reporter{0};

// Buffers the report is formatted into.
char g_line[8192];
// Kept apart from g_line because the guest text is appended to g_line afterwards, and source and
// destination must not overlap.
char g_guest[kGuestStateBytes];
void* g_frames[kCapturedFrames];

// Truncating copy that always terminates. The capacity must be at least 1, since cap - 1 would
// wrap around at 0.
void copy_text(char* dst, size_t cap, const std::string& src) {
  // src[n] is the first byte left out; while it is a continuation byte, the cut moves back. With a
  // capacity of 4 and the bytes 'a', 'b', C3, A9, n goes from 3 to 2 and only "ab" is kept.
  size_t n = src.size() < cap - 1 ? src.size() : cap - 1;
  // Never leave half a UTF-8 sequence at the cut.
  if (n < src.size())
    while (n > 0 && (static_cast<unsigned char>(src[n]) & 0xC0) == 0x80) --n;
  std::memcpy(dst, src.data(), n);
  dst[n] = '\0';
}

void emit(const CrashText& t) { platform::write_stderr(t.c_str(), t.size()); }
void emit(const char* s) { platform::write_stderr(s, std::strlen(s)); }

// Days since 1970-01-01 to a civil date (proleptic Gregorian).
void civil_from_days(s64 z, s64& y, unsigned& m, unsigned& d) {
  // Moves day 0 to 1 March of year 0, so that a leap day falls at the end of the counted year. Day
  // 0 of 1970 becomes 719468, which is era 4, year 369 of the era, day 306, and so 1 January 1970.
  z += 719468;
  // Division truncates toward zero, so negative values are shifted first to round down.
  const s64 era = (z >= 0 ? z : z - 146096) / 146097;
  const unsigned doe = static_cast<unsigned>(z - era * 146097);
  const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const unsigned mp = (5 * doy + 2) / 153;
  d = doy - (153 * mp + 2) / 5 + 1;
  // mp counts months from March as 0, so 10 and 11 are January and February. Those two belong to
  // the next civil year, hence the added 1 in the year below.
  m = mp < 10 ? mp + 3 : mp - 9;
  y = static_cast<s64>(yoe) + era * 400 + (m <= 2);
}

// Uses the offset saved by prepare_local_time, because localtime is not safe to call from a signal
// handler.
void local_time_stamp(CrashText& out) {
  const s64 t = static_cast<s64>(std::time(nullptr)) + g_utc_offset.load();
  s64 days = t / 86400, secs = t % 86400;
  // A time before 1970 leaves a negative remainder. For t = -1 this turns day 0, second -1 into
  // day -1, second 86399.
  if (secs < 0) {
    secs += 86400;
    days -= 1;
  }
  s64 y;
  unsigned mo, d;
  civil_from_days(days, y, mo, d);
  out.dec(static_cast<u64>(y), 4, '0').str("-").dec(mo, 2, '0').str("-").dec(d, 2, '0');
  out.str(" ").dec(static_cast<u64>(secs / 3600), 2, '0').str(":");
  out.dec(static_cast<u64>(secs / 60 % 60), 2, '0').str(":").dec(static_cast<u64>(secs % 60), 2, '0');
}

void wait_for_the_reporter() {
  // The reporting thread ends the process; give it time to finish.
  platform::pause_in_handler(5000);
}

// --- handlers ---------------------------------------------------------------

char g_terminate_message[320] = "terminate: an uncaught C++ exception reached the runtime";

[[noreturn]] void on_terminate() {
  // There is no current exception when terminate was called directly; the preset message then
  // stands.
  if (std::exception_ptr e = std::current_exception()) {
    try {
      std::rethrow_exception(e);
    } catch (const std::exception& ex) {
      const char* what = ex.what();
      std::snprintf(g_terminate_message, sizeof g_terminate_message,
                    "terminate: an uncaught C++ exception reached the runtime: %s",
                    what ? what : "(no message)");
    } catch (...) {
      // Recorded by name only; the process ends below.
      std::snprintf(g_terminate_message, sizeof g_terminate_message,
                    "terminate: an uncaught non-standard exception reached the runtime");
    }
  }
  write_crash_report(g_terminate_message, nullptr, 0);
  std::fflush(nullptr);
  // Ends the process without running destructors or atexit handlers. It does not flush stdio
  // either, hence the explicit flush before it.
  std::_Exit(3);
}

void on_abort(uintptr_t interrupted_pc) {
  write_crash_report(
      "abort: the C runtime aborted the process (a failed check or a failed assertion)", nullptr,
      interrupted_pc);
  // No stream flush here: an abort can come from inside stdio with its lock
  // held. The log and both standard streams are unbuffered.
  std::_Exit(3);
}

// Unlike the terminate and abort handlers, this one returns after the report and leaves what
// follows to its caller.
void on_fatal_fault(const platform::FaultInfo& info) {
  write_crash_report("unhandled exception: the process would have been terminated", &info, info.pc);
}

// Prints a short trace and returns. It does not touch g_reporting, so it can run for many faults
// and does not use up the one crash report. Offsets are all taken from the main image base,
// without the module table.
void on_traced_fault(const platform::FaultInfo& info) {
  CrashText t(g_line, sizeof g_line);
  t.str("host fault 0x").hex(static_cast<u32>(info.signal), 8).str(" at 0x").hex(info.pc).str("\n");
  emit(t);
  const int n = platform::capture_stack(g_frames, kCapturedFrames);
  const uintptr_t base = platform::image_base();
  for (int i = 0; i < n; ++i) {
    t.clear();
    t.str("  rva ").hex(reinterpret_cast<uintptr_t>(g_frames[i]) - base).str("\n");
    emit(t);
  }
}

}  // namespace

void set_build_info(const std::string& text) { copy_text(g_build_info, sizeof g_build_info, text); }
void set_exe_sha1(const std::string& hex) { copy_text(g_exe_sha1, sizeof g_exe_sha1, hex); }
void set_log_path(const std::string& utf8) { copy_text(g_log_path, sizeof g_log_path, utf8); }
void set_context(const std::string& text) { copy_text(g_context, sizeof g_context, text); }
void set_guest_state_provider(GuestStateProvider provider) { g_provider.store(provider); }

void clear_modules() { g_module_count.store(0); }
size_t module_count() { return g_module_count.load(); }

// Appends after the entries already present, so call clear_modules first for a fresh list. Modules
// beyond kMaxModules are left out, and their addresses print as plain numbers.
void snapshot_modules() {
  size_t n = g_module_count.load();
  for (const platform::LoadedModule& m : platform::loaded_modules()) {
    if (n >= kMaxModules) break;
    ModuleEntry& e = g_modules[n];
    e.base = m.base;
    e.start = m.start;
    e.end = m.end;
    copy_text(e.name, sizeof e.name, m.name);
    ++n;
  }
  g_module_count.store(n);
}

void prepare_local_time() {
  const std::time_t now = std::time(nullptr);
  const std::tm* lt = std::localtime(&now);  // main thread, before any crash
  // On failure the offset keeps its value, initially 0, and the report then shows UTC.
  if (!lt) return;
  // Copied because localtime returns a pointer to shared storage that a later call may overwrite.
  const std::tm local = *lt;
  // Local time read as if it were UTC, minus the real instant.
  s64 y = local.tm_year + 1900;
  const unsigned m = static_cast<unsigned>(local.tm_mon + 1);
  const unsigned d = static_cast<unsigned>(local.tm_mday);
  // The inverse of civil_from_days, again with years starting in March: 1 January counts as day
  // 306 of the previous year.
  y -= m <= 2;
  const s64 era = (y >= 0 ? y : y - 399) / 400;
  const unsigned yoe = static_cast<unsigned>(y - era * 400);
  const unsigned doy = (153 * (m > 2 ? m - 3 : m + 9) + 2) / 5 + d - 1;
  const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  const s64 days = era * 146097 + static_cast<s64>(doe) - 719468;
  const s64 as_utc = days * 86400 + local.tm_hour * 3600 + local.tm_min * 60 + local.tm_sec;
  // At two hours ahead of UTC this stores 7200. The value is fixed here, so a later clock change
  // for daylight saving is not followed.
  g_utc_offset.store(static_cast<long>(as_utc - static_cast<s64>(now)));
}

// The first module whose range holds the address wins. With base 0x10000, address 0x10420 prints
// as the module's name followed by "+0x420".
void format_module_offset(uintptr_t address, CrashText& out) {
  const size_t n = g_module_count.load();
  for (size_t i = 0; i < n; ++i) {
    const ModuleEntry& m = g_modules[i];
    if (address >= m.start && address < m.end) {
      out.str(m.name).str("+0x").hex(address - m.base);
      return;
    }
  }
  out.str("0x").hex(address);
}

// For use outside a crash, since the returned string may allocate. The extra 32 bytes cover "+0x"
// and up to 16 digits.
std::string format_module_offset(uintptr_t address) {
  char buf[kModuleNameBytes + 32];
  CrashText t(buf, sizeof buf);
  format_module_offset(address, t);
  return t.c_str();
}

// Emits each part as soon as it is formatted, so the parts already written survive if a later step
// crashes. All text goes through static buffers, which the g_reporting flag reserves for one
// thread.
void write_crash_report(const char* reason, const platform::FaultInfo* fault,
                        uintptr_t stack_start_pc) {
  const unsigned long me = platform::current_thread_id();
  if (g_reporting.exchange(true)) {
    if (g_reporter.load() != me) wait_for_the_reporter();
    return;
  }
  g_reporter.store(me);

  CrashText t(g_line, sizeof g_line);
  t.str("\n=== crash ");
  local_time_stamp(t);
  t.str(" ===\n").str(reason ? reason : "fatal condition").str("\n");
  if (g_build_info[0]) t.str("build: ").str(g_build_info).str("\n");
  if (g_exe_sha1[0]) t.str("exe sha1: ").str(g_exe_sha1).str("\n");
  t.str("thread: ").dec(me).str("\n");
  emit(t);

  if (fault) {
    t.clear();
    if (fault->exception_code) {
      // Narrowed to 32 bits before widening, or a code with its top bit set would be sign-extended
      // and print as 16 digits.
      t.str("exception: 0x").hex(static_cast<u32>(fault->signal), 8);
    } else {
      t.str("exception: signal ").dec(static_cast<u64>(fault->signal));
      t.str(", code ").dec(static_cast<u64>(static_cast<u32>(fault->code)));
    }
    t.str(" (").str(fault->name).str(") at ");
    format_module_offset(fault->pc, t);
    t.str("\n");
    if (fault->has_access) {
      t.str("access: ").str(fault->access_kind).str(" of ");
      format_module_offset(fault->access_address, t);
      t.str("\n");
    }
    if (fault->has_registers) {
      t.str("registers: rip 0x").hex(fault->pc).str(" rsp 0x").hex(fault->sp);
      t.str(" rbp 0x").hex(fault->fp).str("\n");
    }
    emit(t);
  }

  emit("host stack (module+offset, innermost first):\n");
  const int captured = platform::capture_stack(g_frames, kCapturedFrames);
  // Skip the report's own frames: start at the interrupted instruction when
  // the capture went through the signal frame, else past this function.
  int first = captured > 1 ? 1 : captured;
  // If no captured frame equals this address, the start chosen above remains.
  if (stack_start_pc) {
    for (int i = 0; i < captured; ++i) {
      if (reinterpret_cast<uintptr_t>(g_frames[i]) == stack_start_pc) {
        first = i;
        break;
      }
    }
  }
  for (int i = first, k = 0; i < captured && k < kReportedFrames; ++i, ++k) {
    t.clear();
    t.str("  ").dec(static_cast<u64>(k), 2, '0').str("  ");
    format_module_offset(reinterpret_cast<uintptr_t>(g_frames[i]), t);
    t.str("\n");
    emit(t);
  }

  t.clear();
  t.str("guest: ");
  if (GuestStateProvider p = g_provider.load()) {
    // Ending the buffer at both its first and last byte keeps it a valid string whether the
    // provider writes nothing or fills it completely.
    g_guest[0] = '\0';
    p(g_guest, sizeof g_guest);
    g_guest[sizeof g_guest - 1] = '\0';
    t.str(g_guest);
  } else {
    t.str("(no guest state)");
  }
  t.str("\n");
  emit(t);
  if (g_context[0]) {
    emit("context:\n");
    // Written straight from its own buffer, because the context may be longer than g_line can
    // hold.
    emit(g_context);
    emit("\n");
  }
  emit(kAddressHelp);
  t.clear();
  t.str("=== end of crash report: ").str(g_log_path).str(" ===\n");
  emit(t);
  // The flag stays set: the process ends after the report.
}

// The time offset, stack capture and module table are prepared before the fault handler goes in,
// so a fault report finds them ready.
void install_crash_handlers() {
  prepare_local_time();
  platform::prepare_stack_capture();
  std::set_terminate(on_terminate);
  platform::install_abort_handler(on_abort);
  snapshot_modules();
  platform::install_fault_handler(on_fatal_fault);
}

void install_fault_trace() { platform::install_fault_handler(on_traced_fault); }

}  // namespace crash
}  // namespace vexil
