// ARM7 multiplies: MUL and MLA (table handlers and the run loop's inlined
// path) and the long forms UMULL, UMLAL, SMULL and SMLAL (table only).
#pragma once
#include "aica/arm7_ops.h"

namespace vexil::aica::arm7_ops {
namespace {

// Multiplies. key bits 7-4: U(ignored for 32-bit), signed, accumulate, S.

// 2 while m fits in 8 bits, 3 in 16, 4 in 24, else 5: one per byte the
// multiplier needs beyond the first. Computed from the top set bit, as the
// operand varies from one sample to the next and a chain of compares would
// mispredict.
[[gnu::always_inline]] inline s32 multiply_cycles(u32 m) {
  return 2 + s32((31 - std::countl_zero(m | 1u)) >> 3);
}

// The run loop charges the multiplier's cost straight in its clock's units:
// (top bit index >> 3) << 24 is (index & 0x18) << 21, and the constant 2
// joins the base cost's add.
[[gnu::always_inline]] inline void charge_multiply(s32& budget, u32 m) { budget += multiply_cycles(m); }
[[gnu::always_inline]] inline void charge_multiply(LoopClock& budget, u32 m) {
  static_assert(LoopClock::shift == 24);
  budget.word += s64(u64(u32(31 - std::countl_zero(m | 1u)) & 0x18u) << 21);
  budget += 2;
}

template <bool accumulate, bool S, class Flags, class Budget, class O>
[[gnu::always_inline]] inline void mul32_at(Arm7& s, Flags& f, const O& o, Budget& budget) {
  const u32 rm = s.r[o.field0()];
  const u32 rs = s.r[o.field8()];
  const u32 rn = s.r[o.field12()];
  u32 result = rm * rs;
  if constexpr (accumulate) result += rn;
  charge_multiply(budget, rs & 0x80000000u ? ~rs : rs);
  if constexpr (accumulate) budget += 1;
  s.r[o.field16()] = result;
  if constexpr (S) f.set_nz(result);
}

template <bool accumulate, bool S>
void mul32(Arm7& s, u32 insn) {
  FieldFlags f{s};
  mul32_at<accumulate, S>(s, f, Word{insn}, s.budget);
}

template <bool is_signed, bool accumulate, bool S>
void mul64(Arm7& s, u32 insn) {
  const u32 rm = s.r[insn & 15];
  const u32 rs = s.r[(insn >> 8) & 15];
  const u32 lo_index = (insn >> 12) & 15;
  const u32 hi_index = (insn >> 16) & 15;
  const u64 acc = (u64(s.r[hi_index]) << 32) | s.r[lo_index];
  u64 result;
  if constexpr (is_signed) result = u64(s64(s32(rm)) * s64(s32(rs)));
  else result = u64(rm) * u64(rs);
  if constexpr (accumulate) result += acc;
  u32 m = rs;
  if constexpr (is_signed) {
    if (m & 0x80000000u) m = ~m;
  }
  s.budget += multiply_cycles(m) + (accumulate ? 1 : 0);
  s.r[lo_index] = u32(result);
  s.r[hi_index] = u32(result >> 32);
  if constexpr (S) {
    s.n = u8(result >> 63);
    s.z = result == 0;
  }
}

}  // namespace
}  // namespace vexil::aica::arm7_ops
