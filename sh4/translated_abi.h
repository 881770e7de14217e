// The one header translated guest code includes: everything a translated
// function may call, and the helpers of its form.
//
// A translated function over [start, end) is
//  - a ResumeFn body: it holds the context's PR at entry in a local, then
//    dispatches on resume_pc with exact 32-bit compares: 0 and start run
//    from the top, each block address (29-bit: start, internal branch
//    targets, return points after a call's delay slot) continues there, and
//    anything else is `resume_in_other_function(c, m, resume_pc); return;`;
//  - an EntryFn behaving as the ResumeFn with resume_pc 0;
//  - a FunctionEntry row {start, entry, nullptr, 0, end, resume}.
// Registers live in the Context, guest memory is reached only through the
// Memory slots read8/16/32, write8/16/32 and sq_flush. Guest time is added
// in batches before every call, return check, tail call and taken branch.
// Nothing here is noexcept: NonLocalReturn and stop requests unwind through
// translated frames, which hold no handlers and no objects with destructors.
#pragma once
#include <cmath>

#include "sh4/context.h"
#include "sh4/dispatch.h"
#include "sh4/fpmode.h"
#include "sh4/memory.h"
#include "sh4/routines.h"
#include "sh4/runtime.h"

namespace vexil::sh4 {

// A poll point: when the deadline is reached, pc = where execution continues
// after it, then poll.
inline void poll_point(Context* c, Memory* m, u32 continue_pc) {
  if (c->cycles >= c->next_poll) {
    c->pc = continue_pc;
    poll_interrupts(c, m);
  }
}

// The return check of an RTS (after its slot and cycle add), pr_now being
// the PR the RTS read: returns when the host function is to return,
// otherwise leaves by a non-local return to pr_now. resumed: the body was
// entered with resume_pc != 0; held_pr: the PR held at entry.
inline void rts_return_check(Context* c, Memory* m, bool resumed, u32 held_pr,
                             u32 pr_now) {
  if (resumed || pr_now == held_pr) return;
  nonlocal_return(c, m, pr_now);
}

// RTE after its delay slot and cycle add, pc = the RTE's address: returns
// when the host function is to return; otherwise leaves by a non-local return.
inline void rte_point(Context* c, Memory* m) {
  if (!sh4_rte(c, m)) nonlocal_return(c, m, c->pc);
}

}  // namespace vexil::sh4
