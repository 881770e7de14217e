// The SH-4 interpreter: runs guest code that has no translation, one decoded
// instruction at a time, on the shared context, handing control to
// translated code where the caller allows it.
#pragma once
#include "sh4/context.h"
#include "sh4/dispatch.h"
#include "sh4/memory.h"

namespace vexil::sh4 {

struct InterpreterLimits {
  // Calls and register jumps (and the continuation of an RTE outside a
  // handler) enter translated code when the target has a function.
  bool enter_translated = false;
  // [native_lo, native_hi): always run by the translated or native function.
  u32 native_lo = 0;
  u32 native_hi = 0;
  // A NonLocalReturn out of translated code the interpreter called ends that
  // call and the interpreter continues at its target; else it passes.
  bool catch_nonlocal = false;
  // Stop after this many interpreted instructions (delay slots included);
  // 0: no limit.
  u64 max_steps = 0;
};

struct InterpreterStats {
  u64 runs = 0;
  u64 steps = 0;
  u64 translated_calls = 0;
};

enum class InterpreterResult { Returned = 0, Rte = 1, StepLimit = 2 };

// Runs from the context's pc until control reaches return_to, an RTE ends a
// nested exception handler, or the step limit. The context's pc is then the
// address where guest execution continues.
InterpreterResult interpret(Context& c, Memory& m, u32 return_to, const InterpreterLimits& limits,
                            InterpreterStats* stats);

// Calls a translated entry function. false: it returned normally. true: it
// threw NonLocalReturn, catch_nonlocal was set, and the context's pc is the
// target. Otherwise the exception passes.
bool call_translated(Context& c, Memory& m, EntryFn fn, bool catch_nonlocal);

// "balance: paired %llu, unbalanced %llu" when VEXIL_TRACE_BALANCE is set.
void print_balance(u64 paired, u64 unbalanced);

// An opaque process-wide pointer for the driver's replay comparison.
void* replay_context();
void set_replay_context(void* pointer);

// Re-reads the interpreter's switches (VEXIL_DEVINTERP_TRACE,
// VEXIL_TRACE_CALL_AT, VEXIL_TRACE_BALANCE, VEXIL_DEBUG_PC, VEXIL_DEBUG_FROM),
// which are otherwise read once. For tests.
void reload_interpreter_switches();

}  // namespace vexil::sh4
