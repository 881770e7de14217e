// POSIX signals for the diagnostics.
#include "platform/signals.h"

#include <pthread.h>
#include <semaphore.h>
#include <signal.h>
#include <ucontext.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <ctime>

#include "platform/platform.h"

namespace vexil::platform {

namespace {

// Large enough for the report's formatting and a stack capture, also in a
// sanitizer build, whose frames are bigger.
constexpr size_t kAltStackSize = size_t{256} << 10;

uintptr_t context_pc(const void* uc) {
  const auto* u = static_cast<const ucontext_t*>(uc);
#if defined(__x86_64__)
  return static_cast<uintptr_t>(u->uc_mcontext.gregs[REG_RIP]);
#elif defined(__aarch64__)
  return static_cast<uintptr_t>(u->uc_mcontext.pc);
#else
  (void)u;
  return 0;
#endif
}

// ---------------------------------------------------------------------------
// Sampler

constexpr int kSampleSignal = SIGPROF;

pthread_t g_sample_target;
sem_t g_sample_answered;
std::atomic<uintptr_t> g_sample_pc{0};
std::atomic<bool> g_sampler_attached{false};
struct sigaction g_sample_previous;

void on_sample_signal(int, siginfo_t*, void* uc) {
  const int saved = errno;
  g_sample_pc.store(context_pc(uc), std::memory_order_relaxed);
  sem_post(&g_sample_answered);
  errno = saved;
}

// ---------------------------------------------------------------------------
// Fatal faults

std::atomic<FaultHandler> g_fault_handler{nullptr};
std::atomic<AbortHandler> g_abort_handler{nullptr};
alignas(16) char g_main_alt_stack[kAltStackSize];
bool g_main_alt_stack_installed = false;

bool install_alt_stack(char* base, size_t size) {
  stack_t ss{};
  ss.ss_sp = base;
  ss.ss_size = size;
  ss.ss_flags = 0;
  return sigaltstack(&ss, nullptr) == 0;
}

const char* fault_name(int sig, const siginfo_t* si, uintptr_t sp) {
  switch (sig) {
    case SIGSEGV: {
      // A fault near the stack pointer is the guard page below the stack.
      const uintptr_t a = reinterpret_cast<uintptr_t>(si->si_addr);
      constexpr uintptr_t kWindow = 64 << 10;
      if (si->si_code > 0 && sp != 0 && a + kWindow >= sp && a <= sp + kWindow)
        return "stack overflow";
      return "access violation";
    }
    case SIGILL: return si->si_code == ILL_PRVOPC ? "privileged instruction" : "illegal instruction";
    case SIGFPE: return si->si_code == FPE_INTDIV ? "integer divide by zero" : "exception";
    case SIGTRAP: return "breakpoint";
    default: return "exception";
  }
}

// End by the signal itself: with the default action restored, the signal
// raised here is delivered as soon as the handler returns (for a fault, the
// faulting instruction would raise it again anyway).
void end_by_default_action(int sig) {
  struct sigaction dfl{};
  dfl.sa_handler = SIG_DFL;
  sigemptyset(&dfl.sa_mask);
  sigaction(sig, &dfl, nullptr);
  raise(sig);
}

void on_fault_signal(int sig, siginfo_t* si, void* uc) {
  const int saved = errno;
  FaultInfo info;
  info.signal = sig;
  info.code = si ? si->si_code : 0;
  if (uc) {
    info.pc = context_pc(uc);
#if defined(__x86_64__)
    const auto* u = static_cast<const ucontext_t*>(uc);
    info.has_registers = true;
    info.sp = static_cast<uintptr_t>(u->uc_mcontext.gregs[REG_RSP]);
    info.fp = static_cast<uintptr_t>(u->uc_mcontext.gregs[REG_RBP]);
#endif
  }
  info.name = si ? fault_name(sig, si, info.sp) : "exception";
  // Only a fault the processor raised carries an address (not one sent with
  // kill or raise, whose si_code is not positive).
  if (si && si->si_code > 0 && sig == SIGSEGV) {
    info.has_access = true;
    info.access_address = reinterpret_cast<uintptr_t>(si->si_addr);
    info.access_kind = "other";
#if defined(__x86_64__)
    if (uc) {
      const auto* u = static_cast<const ucontext_t*>(uc);
      const auto err = static_cast<unsigned long long>(u->uc_mcontext.gregs[REG_ERR]);
      info.access_kind = (err & 0x10) ? "execute" : (err & 0x2) ? "write" : "read";
    }
#endif
  }
  if (FaultHandler h = g_fault_handler.load()) h(info);
  end_by_default_action(sig);
  errno = saved;
}

void on_abort_signal(int sig, siginfo_t*, void* uc) {
  const int saved = errno;
  if (AbortHandler h = g_abort_handler.load()) h(uc ? context_pc(uc) : 0);
  end_by_default_action(sig);
  errno = saved;
}

}  // namespace

bool sampler_attach() {
  if (g_sampler_attached.load()) return false;
  if (sem_init(&g_sample_answered, 0, 0) != 0) return false;
  g_sample_target = pthread_self();
  struct sigaction sa{};
  sa.sa_sigaction = on_sample_signal;
  sa.sa_flags = SA_SIGINFO | SA_RESTART;
  sigemptyset(&sa.sa_mask);
  if (sigaction(kSampleSignal, &sa, &g_sample_previous) != 0) {
    sem_destroy(&g_sample_answered);
    return false;
  }
  // The target must not have the signal blocked, or every sample times out.
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, kSampleSignal);
  pthread_sigmask(SIG_UNBLOCK, &set, nullptr);
  g_sampler_attached.store(true);
  return true;
}

void sampler_detach() {
  if (!g_sampler_attached.load()) return;
  // A sample that timed out may still be pending on the target; under the
  // default action it would end the process, so ignore it instead.
  struct sigaction restore = g_sample_previous;
  if (!(restore.sa_flags & SA_SIGINFO) && restore.sa_handler == SIG_DFL) {
    restore = {};
    restore.sa_handler = SIG_IGN;
    sigemptyset(&restore.sa_mask);
  }
  sigaction(kSampleSignal, &restore, nullptr);
  sem_destroy(&g_sample_answered);
  g_sampler_attached.store(false);
}

uintptr_t sampler_sample(int timeout_ms) {
  if (!g_sampler_attached.load()) return 0;
  // Drop answers left over from a request that timed out.
  while (sem_trywait(&g_sample_answered) == 0) {
  }
  g_sample_pc.store(0, std::memory_order_relaxed);
  if (pthread_kill(g_sample_target, kSampleSignal) != 0) return 0;
  timespec deadline;
  clock_gettime(CLOCK_MONOTONIC, &deadline);
  deadline.tv_sec += timeout_ms / 1000;
  deadline.tv_nsec += static_cast<long>(timeout_ms % 1000) * 1000000L;
  if (deadline.tv_nsec >= 1000000000L) {
    deadline.tv_sec += 1;
    deadline.tv_nsec -= 1000000000L;
  }
  for (;;) {
    if (sem_clockwait(&g_sample_answered, CLOCK_MONOTONIC, &deadline) == 0)
      return g_sample_pc.load(std::memory_order_relaxed);
    if (errno != EINTR) return 0;
  }
}

bool install_fault_handler(FaultHandler handler) {
  prepare_stack_capture();
  if (!g_main_alt_stack_installed)
    g_main_alt_stack_installed = install_alt_stack(g_main_alt_stack, sizeof g_main_alt_stack);
  g_fault_handler.store(handler);
  struct sigaction sa{};
  sa.sa_sigaction = on_fault_signal;
  sa.sa_flags = SA_SIGINFO | SA_ONSTACK;
  sigemptyset(&sa.sa_mask);
  bool ok = g_main_alt_stack_installed;
  for (int sig : {SIGSEGV, SIGBUS, SIGILL, SIGFPE, SIGTRAP})
    if (sigaction(sig, &sa, nullptr) != 0) ok = false;
  return ok;
}

bool install_abort_handler(AbortHandler handler) {
  g_abort_handler.store(handler);
  struct sigaction sa{};
  sa.sa_sigaction = on_abort_signal;
  sa.sa_flags = SA_SIGINFO | SA_ONSTACK;
  sigemptyset(&sa.sa_mask);
  return sigaction(SIGABRT, &sa, nullptr) == 0;
}

ThreadAltStack::ThreadAltStack() {
  stack_ = new char[kAltStackSize];
  if (!install_alt_stack(stack_, kAltStackSize)) {
    delete[] stack_;
    stack_ = nullptr;
  }
}

ThreadAltStack::~ThreadAltStack() {
  if (!stack_) return;
  stack_t ss{};
  ss.ss_flags = SS_DISABLE;
  sigaltstack(&ss, nullptr);
  delete[] stack_;
}

void prepare_stack_capture() {
  void* frames[4];
  capture_stack(frames, 4);
}

void pause_in_handler(int ms) {
  timespec ts{ms / 1000, static_cast<long>(ms % 1000) * 1000000L};
  while (nanosleep(&ts, &ts) != 0 && errno == EINTR) {
  }
}

void write_stderr(const char* text, size_t size) {
  while (size > 0) {
    ssize_t n = write(STDERR_FILENO, text, size);
    if (n < 0) {
      if (errno == EINTR) continue;
      return;
    }
    if (n == 0) return;
    text += n;
    size -= static_cast<size_t>(n);
  }
}

}  // namespace vexil::platform
