// Resumption, non-local returns, run_guest and the runtime's RTE, TRAPA and
// undecodable-instruction routines.
#include "sh4/runtime.h"

#include <cstdio>
#include <cstdlib>
#include <stdexcept>

#include "platform/platform.h"
#include "sh4/dispatch_detail.h"
#include "sh4/routines.h"
#include "sh4/trace.h"

namespace vexil::sh4 {

void nonlocal_return(Context* c, Memory* m, u32 target) {
  if (trace_switches().nonlocal) {
    std::fprintf(stderr, "nonlocal: rts from pc 0x%08x to 0x%08x (r15 0x%08x pr 0x%08x)\n",
                 c->pc, target, c->r[15], c->pr);
    write_host_stack("nonlocal-stack:", 32);
  }
  // Overwritten only after the trace above, which prints the pc the return came from.
  c->pc = target;
  throw NonLocalReturn{target};
}

// Translated functions are matched by 29-bit address, so 0x8C010000 and 0x0C010000 reach the same
// entry. An interpreted address, or a pc inside a function without a resume routine, falls through
// to resume_in_other_function, which gets the unmasked pc.
void resume(Context* c, Memory* m, u32 pc) {
  const u32 a = pc & kAddr29;
  if (trace_switches().nonlocal) {
    const FunctionEntry* e = find_containing_function(pc, m);
    const char* how = e == nullptr ? "untranslated" : (e->start == a ? "entry" : "inside");
    std::fprintf(stderr, "resume: 0x%08x -> %s 0x%08x (pr 0x%08x r15 0x%08x)\n", pc, how,
                 e != nullptr ? e->start : 0u, c->pr, c->r[15]);
  }
  // Blocks are numbered by their 29-bit addresses.
  c->pc = a;
  if (!is_interpreted_address(a)) {
    if (const FunctionEntry* e = find_containing_function(pc, m)) {
      if (e->start == a) {
        e->entry(c, m);
        return;
      }
      if (e->resume != nullptr) {
        enter_with_frame(c, m, a, e);
        return;
      }
    }
  }
  resume_in_other_function(c, m, pc);
}

void resume_in_other_function(Context* c, Memory* m, u32 pc) {
  const u32 a = pc & kAddr29;
  // Copied: entering another body below may move the frame records.
  const detail::MiddleCall* innermost_call = detail::middle_call_for(a);
  const bool by_call = innermost_call != nullptr;
  const detail::MiddleCall call = by_call ? *innermost_call : detail::MiddleCall{0, 0};
  if (active_frame_depth() != 0) {
    const auto& t = function_table();
    // The walk goes down from the entry just below i. Skipped entries count towards
    // kContainingWalk too, which bounds the search.
    std::size_t i = detail::upper_index(a);
    for (std::size_t walked = 0; i > 0 && walked < detail::kContainingWalk; ++walked) {
      const FunctionEntry& e = t[--i];
      // The end is exclusive, and an entry without a resume routine cannot be entered in its
      // middle.
      if (e.end == 0 || e.resume == nullptr || a < e.start || a >= e.end) continue;
      // Never re-enter a body that is already running: it did not know pc.
      if (is_active_frame(&e)) continue;
      if (!detail::signature_matches(e, m, e.start)) continue;
      detail::enter_with_frame(c, m, a, &e, by_call ? &call : nullptr);
      return;
    }
  }
  if (by_call) {
    // No body knows the target of a computed call: it is untranslated code,
    // run as call_indirect runs one, so that it ends at the callee's return
    // and not somewhere in its caller.
    c->pc = call.from_pc;
    if (Hooks* h = current_hooks()) {
      h->call_untranslated(c, m, call.target);
      return;
    }
    throw std::runtime_error("untranslated call target " + hex_string(call.target) +
                             " from pc " + hex_string(call.from_pc));
  }
  if (Hooks* h = current_hooks()) {
    h->resume_untranslated(c, m, pc);
    return;
  }
  throw std::runtime_error("cannot resume translated code at " + hex_string(pc));
}

// held_pr marks the end of the run. Say it is 0x8C001000 and step throws with target 0x8C002000:
// the loop resumes there. If that code returns normally with PR 0x8C003000, the loop goes on at
// 0x8C003000, and it ends once PR or a thrown target equals 0x8C001000.
void run_guest(Context* c, Memory* m, GuestStepFn step, void* state) {
  const u32 held_pr = c->pr;
  bool pending = false;
  u32 target = 0;
  for (;;) {
    try {
      // The first step runs once: it either returns, ending the run, or throws, which sets pending
      // or leaves this function.
      if (!pending) {
        step(state, c, m);
        return;
      }
      resume(c, m, target);
      if (c->pr == held_pr) return;
      if (trace_switches().nonlocal) {
        std::fprintf(stderr,
                     "run_guest: resumed code returned (pc 0x%08x), continuing at pr 0x%08x\n",
                     c->pc, c->pr);
      }
      // A plain host return carries no target, so PR says where the guest goes next.
      target = c->pr;
    } catch (const NonLocalReturn& e) {
      // Catching inside the loop unwinds the host stack before the next resume, so repeated
      // non-local returns do not deepen it.
      if (e.target == held_pr) return;
      pending = true;
      target = e.target;
    }
  }
}

void run_guest_at(Context* c, Memory* m, u32 entry) {
  // The lambda is passed by address and outlives its use, since run_guest finishes before this
  // statement ends.
  run_guest(c, m, [c, m, entry] { call_indirect(c, m, entry); });
}

bool sh4_rte(Context* c, Memory* m) {
  if (Hooks* h = current_hooks()) {
    // Sampled before h->rte, which may change the exception state it reports.
    const bool nested = h->in_exception();
    // Written before h->rte so that the line shows the registers as the handler left them.
    if (std::FILE* f = rte_trace_file()) {
      std::fprintf(f, "%08x %08x %08x %08x %08x %08x", c->pc, c->spc, c->ssr, sh4_read_sr(c),
                   c->pr, c->r[15]);
      for (u32 r : c->r) std::fprintf(f, " %08x", r);
      std::fputc('\n', f);
    }
    h->rte(c, m);
    return nested;
  }
  // sh4_write_sr writes the one SR trace line of this RTE.
  sh4_write_sr(c, c->ssr);
  // The write above may also swap R0-R7 and force an interrupt poll; false then sends the caller
  // to this pc.
  c->pc = c->spc;
  return false;
}

void sh4_trapa(Context* c, Memory* m, u32 imm) {
  if (Hooks* h = current_hooks()) {
    h->trapa(c, m, imm);
    return;
  }
  throw std::runtime_error("TRAPA #" + std::to_string(imm) + " at " + hex_string(c->pc) +
                           " (no exception model in the bare harness)");
}

void unimplemented_instruction(Context* c, u32 opcode, u32 pc) {
  if (platform::getenv_utf8("VEXIL_FAULT_TRACE")) write_host_stack("fault-stack:", 48);
  c->pc = pc;
  // The text takes 46 characters for a 16-bit opcode and at most 50 for a 32-bit one, so it fits
  // with its terminator.
  char text[64];
  std::snprintf(text, sizeof text, "unimplemented instruction 0x%04x at 0x%08x", opcode, pc);
  throw std::runtime_error(text);
}

void trace_return(Context* c, Memory* m, u32 target) {
  std::FILE* f = return_trace_file();
  if (f == nullptr) return;
  std::fprintf(f, "%08x", target);
  for (u32 r : c->r) std::fprintf(f, " %08x", r);
  // SR is read through sh4_read_sr because T is kept apart in c->t.
  std::fprintf(f, " %08x %08x\n", c->pr, sh4_read_sr(c));
}

}  // namespace vexil::sh4
