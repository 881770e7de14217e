// Execution of one decoded, non-branch SH-4 instruction on the context, for
// the interpreter's run loop (ordinary instructions and delay slots).
#pragma once
#include "sh4/context.h"
#include "sh4/decoder.h"
#include "sh4/memory.h"

namespace vexil::sh4 {

// Executes d, the instruction at pc (a delay slot passes its own address).
// Sets skip_poll after an SR load. Branches, LDTLB, LDC to SGR and
// undecodable words end in unimplemented_instruction. Leaves the context's pc
// to the caller, except TRAPA, which sets it to pc before the trap.
void interp_exec(Context& c, Memory& m, const DecodedInstruction& d, u32 pc, bool& skip_poll);
// The floating-point kinds (interp_exec passes them on).
void interp_exec_fpu(Context& c, Memory& m, const DecodedInstruction& d, u32 pc);

}  // namespace vexil::sh4
