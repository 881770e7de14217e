// Interpreted instruction semantics. Guest floating point is computed with
// the host's IEEE arithmetic in the mode the last FPSCR write selected; this
// file is built with -ffp-contract=off like all guest FP code.
#include "sh4/interp_exec.inl"

namespace vexil::sh4 {

void interp_exec(Context& c, Memory& m, const DecodedInstruction& d, u32 pc, bool& skip_poll) {
  // A branch that reaches interp_exec is the run loop's business.
  if (interp_detail::exec(c, m, d, pc, skip_poll) != 0) unimplemented_instruction(&c, d.opcode, pc);
}

void interp_exec_fpu(Context& c, Memory& m, const DecodedInstruction& d, u32 pc) {
  if (d.kind < kFldi0 || d.kind > kFsca) unimplemented_instruction(&c, d.opcode, pc);
  bool unused = false;
  if (interp_detail::exec(c, m, d, pc, unused) != 0) unimplemented_instruction(&c, d.opcode, pc);
}

}  // namespace vexil::sh4
