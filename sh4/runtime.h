// Resumption, non-local returns and the runtime's RTE, TRAPA and
// undecodable-instruction routines.
#pragma once
#include <type_traits>
#include <utility>

#include "sh4/dispatch.h"

namespace vexil::sh4 {

// Sets pc = target and throws NonLocalReturn{target}.
[[noreturn]] void nonlocal_return(Context* c, Memory* m, u32 target);

// Continues the guest at pc by the best means: the containing function's
// entry at its start, its ResumeFn inside it, else resume_in_other_function.
void resume(Context* c, Memory* m, u32 pc);

// The default case of every ResumeFn: finds another function covering pc
// that is not already active, else hands pc to the hooks, else throws
// "cannot resume translated code at ...".
void resume_in_other_function(Context* c, Memory* m, u32 pc);

// Runs first_step, then resumes at every non-local target until the guest
// returns to the PR held at entry. Only NonLocalReturn is caught.
using GuestStepFn = void (*)(void* state, Context* c, Memory* m);
void run_guest(Context* c, Memory* m, GuestStepFn step, void* state);
template <class F>
  requires std::is_invocable_v<F&>
void run_guest(Context* c, Memory* m, F&& first_step) {
  using Fn = std::remove_reference_t<F>;
  run_guest(c, m, [](void* s, Context*, Memory*) { (*static_cast<Fn*>(s))(); },
            static_cast<void*>(&first_step));
}
// run_guest with call_indirect(c, m, entry) as the first step.
void run_guest_at(Context* c, Memory* m, u32 entry);

// RTE after its delay slot. true: a nested exception handler has finished
// and the host function returns; false: continue at pc by a non-local return.
bool sh4_rte(Context* c, Memory* m);
// TRAPA #imm; returns when the trap handler has returned.
void sh4_trapa(Context* c, Memory* m, u32 imm);
// A word nobody decodes: sets pc and throws
// "unimplemented instruction 0x%04x at 0x%08x".
[[noreturn]] void unimplemented_instruction(Context* c, u32 opcode, u32 pc);
// One line of the VEXIL_TRACE_RETURNS trace.
void trace_return(Context* c, Memory* m, u32 target);

// The calling thread's active-frame stack (functions entered in the middle
// by enter_with_frame and still running).
u32 active_frame_depth();
bool is_active_frame(const FunctionEntry* entry);

// Forgets every registered function, the cache and the interpreted ranges.
// For tests only: the running system never removes an entry.
void reset_dispatch_state();

}  // namespace vexil::sh4
