// Interpreted instruction semantics. Guest floating point is computed with
// the host's IEEE arithmetic in the mode the last FPSCR write selected; this
// file is built with -ffp-contract=off like all guest FP code.
#include "sh4/interp_exec.inl"

namespace vexil::sh4 {

namespace {
// A branch that reaches interp_exec is the run loop's business.
struct RejectBranch {
  Context& c;
  const DecodedInstruction& d;
  u32 pc;
  int operator()() const { unimplemented_instruction(&c, d.opcode, pc); }
};
}  // namespace

void interp_exec(Context& c, Memory& m, const DecodedInstruction& d, u32 pc, bool& skip_poll) {
  interp_detail::exec(c, m, d, pc, skip_poll, RejectBranch{c, d, pc});
}

void interp_exec_fpu(Context& c, Memory& m, const DecodedInstruction& d, u32 pc) {
  if (d.kind < kFldi0 || d.kind > kFsca) unimplemented_instruction(&c, d.opcode, pc);
  bool unused = false;
  interp_detail::exec(c, m, d, pc, unused, RejectBranch{c, d, pc});
}

}  // namespace vexil::sh4
