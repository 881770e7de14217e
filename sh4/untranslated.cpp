// Guest code the translator did not reach: vexil::System runs it in the
// interpreter until control comes back to where the host can continue, and
// counts every such address for the report and the suggested configuration.
#include <cstdio>

#include "sh4/interpreter.h"
#include "sh4/system.h"

namespace vexil {

namespace {

const char* result_name(sh4::InterpreterResult r) {
  switch (r) {
    case sh4::InterpreterResult::Returned: return "Returned(early)";
    case sh4::InterpreterResult::Rte: return "Rte";
    case sh4::InterpreterResult::StepLimit: return "StepLimit";
  }
  return "?";
}

}  // namespace

void System::record_untranslated(u32 target, u32 from_pc) {
  untranslated_targets.record(target, 4, false);
  if (untranslated_calls.size() < kMaxUntranslatedCalls) {
    untranslated_calls.push_back({target, from_pc});
  }
}

void System::call_untranslated(sh4::Context* c, Memory* m, u32 target) {
  record_untranslated(target, c->pc);
  // An exception entry dispatches its handler with pc = the handler address;
  // an untranslated handler then runs up to its RTE. Any other call, even one
  // made by a translated handler, returns to PR: interpreting past the
  // callee's RTS would run the rest of that handler a second time.
  const bool handler_entry = in_native_handler && target == c->pc;
  in_native_handler = false;
  const u32 return_to = handler_entry ? 0 : c->pr;
  c->pc = target;

  sh4::InterpreterLimits limits;
  limits.enter_translated = !(switches().handler_no_native && nesting > 0);
  limits.native_lo = kBiosVectorsLo;
  limits.native_hi = kBiosVectorsHi;
  limits.catch_nonlocal = false;
  limits.max_steps = 0;
  const bool trace = switches().trace_handler;
  if (trace) {
    std::fprintf(stderr, "untranslated: target 0x%08x return_to(pr) 0x%08x r15 0x%08x\n", target,
                 return_to, c->r[15]);
  }
  sh4::InterpreterStats stats;
  const sh4::InterpreterResult result = sh4::interpret(*c, *m, return_to, limits, &stats);
  if (trace) {
    std::fprintf(stderr, "untranslated: target 0x%08x ended %s pc 0x%08x r15 0x%08x\n", target,
                 result_name(result), c->pc, c->r[15]);
  }
}

void System::resume_untranslated(sh4::Context* c, Memory* m, u32 pc) {
  record_untranslated(pc, c->pc);
  c->pc = pc;
  sh4::InterpreterLimits limits;
  limits.enter_translated = true;
  limits.native_lo = 0;
  limits.native_hi = 0;
  limits.catch_nonlocal = false;
  limits.max_steps = 0;
  sh4::InterpreterStats stats;
  // 0xFFFFFFFF is never a pc: this ends only at the RTE of a running
  // handler, or by an exception (a non-local return, a stop, a fault).
  sh4::interpret(*c, *m, 0xFFFFFFFFu, limits, &stats);
}

}  // namespace vexil
