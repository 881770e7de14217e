// Signals for the diagnostics: sampling another thread's instruction pointer
// (the profiler) and the fatal-fault and abort hooks of the crash report.
// Everything a handler calls is async-signal-safe; callers prepare whatever
// needs allocation before they install a handler.
#pragma once
#include <cstddef>
#include <cstdint>

namespace vexil::platform {

// --- Sampling one thread from another ---------------------------------------
// sampler_attach makes the calling thread the one that sampler_sample reads;
// false when the sampling hook cannot be installed. Only one thread can be
// attached at a time. The target's blocking calls may see EINTR while it is
// attached (calls are restarted where the system allows).
bool sampler_attach();
// Removes the hook; call after the sampling thread has stopped.
void sampler_detach();
// Interrupts the attached thread for an instant and returns the instruction
// pointer it was interrupted at; 0 when it did not answer within timeout_ms.
uintptr_t sampler_sample(int timeout_ms);

// --- Fatal faults -------------------------------------------------------------
// What the platform knows about a fatal fault, in the common terms of the
// crash report.
struct FaultInfo {
  int signal = 0;          // the host's signal number, or its exception code
  bool exception_code = false;  // signal holds a 32-bit exception code (Windows)
  int code = 0;            // its sub-code (si_code)
  const char* name = "";   // "access violation", "stack overflow", ...
  uintptr_t pc = 0;        // where the fault happened
  bool has_registers = false;
  uintptr_t sp = 0;
  uintptr_t fp = 0;
  bool has_access = false;          // an invalid memory access
  const char* access_kind = "";     // "read", "write", "execute" or "other"
  uintptr_t access_address = 0;
};
using FaultHandler = void (*)(const FaultInfo& info);

// Routes fatal faults to handler: SIGSEGV, SIGBUS, SIGILL, SIGFPE and SIGTRAP
// on POSIX, run on an alternate stack of the calling thread; on Windows every
// exception nobody handles, with stack kept back on the calling thread. Either
// way a stack overflow can still be reported. When the handler returns the
// process ends as the fault would have ended it. A later call replaces the
// handler.
bool install_fault_handler(FaultHandler handler);

// Called with the instruction pointer the abort interrupted (0 when unknown);
// it is expected not to return. When it does, the abort goes on by default.
using AbortHandler = void (*)(uintptr_t interrupted_pc);
bool install_abort_handler(AbortHandler handler);

// An alternate signal stack (on Windows, a stack reserve) for a thread other
// than the one that installed the fault handler, for as long as the object
// lives on that thread.
class ThreadAltStack {
 public:
  ThreadAltStack();
  ~ThreadAltStack();
  ThreadAltStack(const ThreadAltStack&) = delete;
  ThreadAltStack& operator=(const ThreadAltStack&) = delete;

 private:
  char* stack_ = nullptr;
};

// Makes the first stack capture now, so that a capture inside a handler
// loads nothing.
void prepare_stack_capture();

// Sleeps for about ms milliseconds with async-signal-safe calls.
void pause_in_handler(int ms);

// Writes all of text to standard error with async-signal-safe calls.
void write_stderr(const char* text, size_t size);

}  // namespace vexil::platform
