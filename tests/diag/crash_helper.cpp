// Opens a session log in LOGDIR, then ends in the way MODE asks for, so that
// the tests can check the log and the crash report it leaves.
//   diag_crash_helper LOGDIR MODE [provider] [guest] [context]
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <stdexcept>
#include <string>

#include "app/crash_report.h"
#include "app/session_log.h"
#include "sh4/system.h"

namespace {
// The pointer itself is volatile, so it is loaded at run time and the compiler cannot assume that
// it is null and drop the write.
volatile int* volatile g_null = nullptr;
volatile int g_zero = 0;
volatile int g_depth_limit = 0;
}  // namespace

// The tests look these functions up by name in the stack, so each needs a frame of its own and an
// unmangled name. With the sanitizers off, the fault itself happens instead of a sanitizer report.
#define DIAG_CRASH_FN extern "C" __attribute__((noinline, no_sanitize("address", "undefined")))

DIAG_CRASH_FN void diag_null_write() { *g_null = 1; }

DIAG_CRASH_FN int diag_divide(int a) { return a / g_zero; }

// Using pad after the inner call keeps this from being a tail call that could become a loop, and
// the buffer uses up stack in every frame. The mask keeps each index within 0 to 511.
DIAG_CRASH_FN int diag_recurse(int depth) {
  volatile char pad[512];
  pad[depth & 511] = static_cast<char>(depth);
  if (g_depth_limit && depth > g_depth_limit) return 0;
  return diag_recurse(depth + 1) + pad[(depth * 7) & 511];
}

DIAG_CRASH_FN void diag_abort() { std::abort(); }

DIAG_CRASH_FN void diag_throw() { throw std::runtime_error("boom"); }

DIAG_CRASH_FN void diag_throw_other() { throw 42; }

DIAG_CRASH_FN void diag_terminate() { std::terminate(); }

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: diag_crash_helper LOGDIR MODE [provider] [guest] [context]\n");
    return 64;
  }
  const std::string mode = argv[2];
  bool provider = false, guest = false, context = false;
  for (int i = 3; i < argc; ++i) {
    provider |= !std::strcmp(argv[i], "provider");
    guest |= !std::strcmp(argv[i], "guest");
    context |= !std::strcmp(argv[i], "context");
  }

  // Handled before the log is opened, because this mode must leave no log.
  if (mode == "fault-trace") {
    vexil::crash::install_fault_trace();
    diag_null_write();
    return 0;
  }

  std::string command;
  for (int i = 0; i < argc; ++i) command += (i ? " " : "") + std::string(argv[i]);
  std::string error;
  if (!vexil::SessionLog::open(argv[1], command, &error)) {
    std::fprintf(stderr, "crash log: %s; logging is off\n", error.c_str());
    return 65;
  }
  if (provider) vexil::SessionLog::set_crash_context_provider(vexil::crash_context_line);
  if (context) vexil::SessionLog::set_crash_context("game: testtitle\nconfig: games/testtitle/game.toml");
  static vexil::System* system = nullptr;
  if (guest) {
    // Never deleted, so the state is still there when the crash is reported.
    system = new vexil::System;
    system->spg.frame_count = 7;
    system->context.pc = 0x0C0100A0;
    system->context.pr = 0x0C010010;
    system->context.r[15] = 0x0CFFFF00;
    system->context.sr = 0x700000F0;
    // The T bit is held apart from sr and merged for the report: 0x700000F0 with t = 1 is printed
    // as 0x700000f1.
    system->context.t = 1;
    vexil::running_system = system;
  }
  vexil::SessionLog::refresh_module_snapshot();
  std::printf("helper: running %s\n", mode.c_str());

  if (mode == "abort") diag_abort();
  if (mode == "terminate") diag_terminate();
  if (mode == "throw") diag_throw();
  if (mode == "throw-other") diag_throw_other();
  if (mode == "null-write") diag_null_write();
  if (mode == "divide") return diag_divide(1);
  if (mode == "stack-overflow") return diag_recurse(0);
  if (mode == "end-clean") {
    vexil::SessionLog::end(0, false);
    return 0;
  }
  if (mode == "end-failed") {
    vexil::SessionLog::end(2, true);
    return 2;
  }
  // Leaves main without calling SessionLog::end, unlike the two modes above.
  if (mode == "at-exit") return 0;
  std::fprintf(stderr, "unknown mode %s\n", mode.c_str());
  return 64;
}
