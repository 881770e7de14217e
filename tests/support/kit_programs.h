// The test kit's translated mini-programs. Their guest source is
// kit_programs.s, assembled at build time and linked at 0x0C100000; the
// bytes (kit_code) and every label (kit_code_sym::<label>) come from the
// generated header "kit_code.h". kit_programs.cpp is their translation in
// the exact form of translated functions (held PR, block dispatch with the
// default case, batched cycles, poll points, direct and computed calls,
// non-local returns), so the same guest code can run translated and
// interpreted and both results compared.
//
// Functions (29-bit starts; [start, end) ranges; blocks in parentheses):
//   sum_to  (sum_to, sum_loop, sum_done)  r0 = 1 + ... + r4; r4 ends 0.
//           Loop back-edge is a poll point (pc = sum_loop). Cycles: 6 when
//           r4 = 0, else 4n + 4 (kit_cycles_sum_to).
//   udiv    (udiv)  r0 = r4 / r5 unsigned by DIV0U and 32 x (ROTCL, DIV1),
//           r1 = the partial remainder DIV1 leaves, r4 = quotient; 69 cycles.
//   caller  (caller, caller_ret1, caller_ret2)  r0 = sum_to(r4) + udiv(r5, r6):
//           BSR sum_to is a direct host call; JSR @r1 with r1 = 0x8C100010
//           (a P1 literal) goes through call_indirect and is followed by a
//           poll point (pc = caller_ret2). Saves PR and r8 on the r15 stack.
//   jumper  (jumper)  PR = r4, RTS: entered normally it leaves by a non-local
//           return to r4.
//   landing (landing)  r0 = 0x55, PR = r5, RTS (non-local unless r5 is the
//           PR held at entry).
//   fpu_mix (fpu_mix)  FPSCR = r4 (through sh4_write_fpscr); FIPR FV0,FV4;
//           r0 = FTRC FR7; FTRV XMTRX,FV8; r1 = FTRC FR8; FRCHG twice.
//           Needs FPSCR.PR = 0 in r4. The caller restores the host FP mode.
#pragma once
#include <cstddef>
#include <span>

#include "kit_code.h"
#include "support/test_kit.h"

namespace vexil::testkit {

namespace kit {
using namespace ::vexil::sh4asm::kit_code_sym;
}  // namespace kit

// One row per function above, in address order, ready to register.
std::span<const sh4::FunctionEntry> kit_functions();
// Registers kit_functions() unless every one of them is already found by
// lookup_translated (so it is safe after reset_dispatch_state()).
void register_kit_functions();
// Copies the assembled bytes to their link address.
void load_kit_code(FlatMemory& memory);
// Cycles sum_to(n) adds.
u64 kit_cycles_sum_to(u32 n);

}  // namespace vexil::testkit
