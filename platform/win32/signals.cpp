// Windows faults and sampling for the diagnostics: the sampler suspends the
// target thread and reads its context; fatal faults arrive at the
// unhandled-exception filter, which runs on the faulting thread.
#include <windows.h>
// After windows.h.
#include <io.h>
#include <mmsystem.h>

#include <atomic>
#include <csignal>

#include "platform/platform.h"
#include "platform/signals.h"

namespace vexil::platform {

namespace {

// Stack kept back for the filter after a stack overflow, as large as the
// POSIX alternate stack: the report's formatting and a stack capture.
constexpr ULONG kStackGuarantee = 256u << 10;

// ---------------------------------------------------------------------------
// Sampler

HANDLE g_sample_target = nullptr;

// ---------------------------------------------------------------------------
// Fatal faults

std::atomic<FaultHandler> g_fault_handler{nullptr};
std::atomic<AbortHandler> g_abort_handler{nullptr};

const char* exception_name(DWORD code) {
  switch (code) {
    case 0x80000003u: return "breakpoint";
    case 0xC0000005u: return "access violation";
    case 0xC000001Du: return "illegal instruction";
    case 0xC0000094u: return "integer divide by zero";
    case 0xC0000096u: return "privileged instruction";
    case 0xC00000FDu: return "stack overflow";
    case 0xC0000374u: return "heap corruption";
    case 0xC0000409u: return "stack buffer overrun";
    case 0xE06D7363u: return "unhandled C++ exception";
    default: return "exception";
  }
}

LONG WINAPI on_unhandled_exception(EXCEPTION_POINTERS* pointers) {
  FaultInfo info;
  info.exception_code = true;
  info.name = "exception";
  if (pointers && pointers->ExceptionRecord) {
    const EXCEPTION_RECORD& r = *pointers->ExceptionRecord;
    info.signal = static_cast<int>(r.ExceptionCode);
    info.name = exception_name(r.ExceptionCode);
    info.pc = reinterpret_cast<uintptr_t>(r.ExceptionAddress);
    if (r.ExceptionCode == EXCEPTION_ACCESS_VIOLATION && r.NumberParameters >= 2) {
      info.has_access = true;
      const ULONG_PTR kind = r.ExceptionInformation[0];
      info.access_kind = kind == 0 ? "read" : kind == 1 ? "write" : kind == 8 ? "execute" : "other";
      info.access_address = static_cast<uintptr_t>(r.ExceptionInformation[1]);
    }
  }
  if (pointers && pointers->ContextRecord) {
    const CONTEXT& c = *pointers->ContextRecord;
    info.has_registers = true;
    if (!info.pc) info.pc = static_cast<uintptr_t>(c.Rip);
    info.sp = static_cast<uintptr_t>(c.Rsp);
    info.fp = static_cast<uintptr_t>(c.Rbp);
  }
  if (FaultHandler h = g_fault_handler.load()) h(info);
  // The system ends the process with the exception's code.
  return EXCEPTION_EXECUTE_HANDLER;
}

void on_abort_signal(int) {
  // The C runtime's signal carries no context of the interrupted code.
  if (AbortHandler h = g_abort_handler.load()) h(0);
}

}  // namespace

bool sampler_attach() {
  if (g_sample_target) return false;
  // GetCurrentThread is a pseudo handle meaning "the caller": the sampling
  // thread needs a real one.
  HANDLE real = nullptr;
  if (!DuplicateHandle(GetCurrentProcess(), GetCurrentThread(), GetCurrentProcess(), &real, 0,
                       FALSE, DUPLICATE_SAME_ACCESS))
    return false;
  g_sample_target = real;
  // A 1 ms system timer, so the sampling thread wakes at its interval.
  timeBeginPeriod(1);
  return true;
}

void sampler_detach() {
  if (!g_sample_target) return;
  timeEndPeriod(1);
  CloseHandle(g_sample_target);
  g_sample_target = nullptr;
}

// The target stands still only between the suspend and the resume, and the
// sampler only reads its context there: it allocates, prints and locks
// nothing. GetThreadContext waits for the suspension to take effect, so the
// timeout has no use here.
uintptr_t sampler_sample(int) {
  HANDLE target = g_sample_target;
  if (!target) return 0;
  if (SuspendThread(target) == static_cast<DWORD>(-1)) return 0;
  CONTEXT context{};
  context.ContextFlags = CONTEXT_CONTROL;
  const BOOL ok = GetThreadContext(target, &context);
  ResumeThread(target);
  return ok ? static_cast<uintptr_t>(context.Rip) : 0;
}

bool install_fault_handler(FaultHandler handler) {
  prepare_stack_capture();
  ULONG guarantee = kStackGuarantee;
  const bool ok = SetThreadStackGuarantee(&guarantee) != 0;
  g_fault_handler.store(handler);
  SetUnhandledExceptionFilter(on_unhandled_exception);
  return ok;
}

bool install_abort_handler(AbortHandler handler) {
  g_abort_handler.store(handler);
  return std::signal(SIGABRT, on_abort_signal) != SIG_ERR;
}

// Windows runs the filter on the faulting thread's own stack; what this
// thread needs is the same reserve after an overflow.
ThreadAltStack::ThreadAltStack() {
  ULONG guarantee = kStackGuarantee;
  SetThreadStackGuarantee(&guarantee);
}

ThreadAltStack::~ThreadAltStack() = default;

void prepare_stack_capture() {
  void* frames[4];
  capture_stack(frames, 4);
}

void pause_in_handler(int ms) { Sleep(static_cast<DWORD>(ms)); }

void write_stderr(const char* text, size_t size) {
  while (size > 0) {
    const unsigned chunk = size > 0x10000000 ? 0x10000000u : static_cast<unsigned>(size);
    const int n = _write(2, text, chunk);
    if (n <= 0) return;
    text += n;
    size -= static_cast<size_t>(n);
  }
}

}  // namespace vexil::platform
