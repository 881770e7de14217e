// ARM7 data processing (every opcode and operand form) and the status-register
// transfers MRS and MSR: the table handlers and the run loop's inlined path.
#pragma once
#include "aica/arm7_ops.h"

namespace vexil::aica::arm7_ops {
namespace {

// Operand forms: 0-3 shift by immediate (LSL, LSR, ASR, ROR),
// 4-7 shift by register, 8 rotated immediate; and for the decoded entries,
// which tell the shifts by #0 apart, 9-12 LSL #0 (the register unshifted),
// LSR #32, ASR #32 and RRX.

template <u32 form, class Flags>
[[gnu::always_inline]] inline u32 shift_by_zero(const Flags& f, u32 x, u32& carry) {
  if constexpr (form == 0) {
    return x;
  } else if constexpr (form == 1) {  // LSR #0 means #32
    carry = x >> 31;
    return 0;
  } else if constexpr (form == 2) {  // ASR #0 means #32
    carry = x >> 31;
    return u32(s32(x) >> 31);
  } else {  // ROR #0 is RRX
    const u32 out = (f.c() << 31) | (x >> 1);
    carry = x & 1;
    return out;
  }
}

template <u32 form, class Flags, class Budget, class O>
[[gnu::always_inline]] inline u32 operand2(Arm7& s, const Flags& f, const O& o, u32& carry,
                                           Budget& budget) {
  if constexpr (form == 8) {
    const u32 value = o.imm();
    if (o.rot()) carry = value >> 31;
    return value;
  } else if constexpr (form >= 9) {
    return shift_by_zero<form - 9>(f, s.r[o.field0()], carry);
  } else if constexpr (form < 4) {
    const u32 x = s.r[o.field0()];
    const u32 a = o.amount();
    if constexpr (O::amount_may_be_zero) {
      if (a == 0) return shift_by_zero<form>(f, x, carry);
    }
    if constexpr (form == 0) {  // LSL
      carry = (x >> (32 - a)) & 1;
      return x << a;
    } else if constexpr (form == 1) {  // LSR
      carry = (x >> (a - 1)) & 1;
      return x >> a;
    } else if constexpr (form == 2) {  // ASR
      carry = (x >> (a - 1)) & 1;
      return u32(s32(x) >> a);
    } else {  // ROR
      carry = (x >> (a - 1)) & 1;
      return std::rotr(x, int(a));
    }
  } else {
    budget += 1;
    const u32 sh = s.r[o.field8()] & 0xFFu;
    s.r[15] += 4;  // Rm and Rn read one word further on in these forms
    const u32 x = s.r[o.field0()];
    if (sh == 0) return x;
    if constexpr (form == 4) {  // LSL
      if (sh < 32) {
        carry = (x >> (32 - sh)) & 1;
        return x << sh;
      }
      carry = sh == 32 ? (x & 1) : 0;
      return 0;
    } else if constexpr (form == 5) {  // LSR
      if (sh < 32) {
        carry = (x >> (sh - 1)) & 1;
        return x >> sh;
      }
      carry = sh == 32 ? (x >> 31) : 0;
      return 0;
    } else if constexpr (form == 6) {  // ASR
      if (sh < 32) {
        carry = (x >> (sh - 1)) & 1;
        return u32(s32(x) >> sh);
      }
      carry = x >> 31;
      return u32(s32(x) >> 31);
    } else {  // ROR
      const u32 t = sh & 31;
      if (t == 0) {
        carry = x >> 31;
        return x;
      }
      carry = (x >> (t - 1)) & 1;
      return std::rotr(x, int(t));
    }
  }
}

template <class Budget>
inline void restore_status(Arm7& s, Budget& budget) {
  budget += 1;
  s.switch_mode(s.spsr & 0x1Fu, false);
}

// may_branch false: the caller has ruled out Rd = r15 (the run loop, whose
// flags are not in the fields that restoring the status word reads).
template <u32 op, bool S, u32 form, bool may_branch = true, class Flags, class Budget, class O>
[[gnu::always_inline]] inline void data_processing_at(Arm7& s, Flags& f, const O& o, u32& pc,
                                                      Budget& budget) {
  u32 carry = f.c();
  const u32 b = operand2<form>(s, f, o, carry, budget);
  const u32 a = s.r[o.field16()];
  const u32 cin = f.c();
  u32 result;
  // kind: 0 logical, 1 addition (x + y), 2 subtraction (x - y)
  int kind = 0;
  u32 x = 0, y = 0;
  if constexpr (op == 0 || op == 8) result = a & b;
  else if constexpr (op == 1 || op == 9) result = a ^ b;
  else if constexpr (op == 2 || op == 10) kind = 2, x = a, y = b, result = a - b;
  else if constexpr (op == 3) kind = 2, x = b, y = a, result = b - a;
  else if constexpr (op == 4 || op == 11) kind = 1, x = a, y = b, result = a + b;
  else if constexpr (op == 5) kind = 1, x = a, y = b, result = a + b + cin;
  else if constexpr (op == 6) kind = 2, x = a, y = b, result = a - b - (1 - cin);
  else if constexpr (op == 7) kind = 2, x = b, y = a, result = b - a - (1 - cin);
  else if constexpr (op == 12) result = a | b;
  else if constexpr (op == 13) result = b;
  else if constexpr (op == 14) result = a & ~b;
  else result = ~b;

  // Without a carry in, the host's own carry and overflow give C and V.
  constexpr bool carry_in = op == 5 || op == 6 || op == 7;
  auto set_flags = [&] {
    f.set_nz(result);
    if (kind == 0) {
      f.set_c(carry);
    } else if (kind == 1) {
      if constexpr (carry_in) {
        f.set_c(((x & y) | ((x | y) & ~result)) >> 31);
        f.set_v((~(x ^ y) & (x ^ result)) >> 31);
      } else {
        s32 ignored;
        f.set_c(result < x);
        f.set_v(__builtin_add_overflow(s32(x), s32(y), &ignored));
      }
    } else {
      if constexpr (carry_in) {
        f.set_c(((x & ~y) | ((x | ~y) & ~result)) >> 31);
        f.set_v(((x ^ y) & (x ^ result)) >> 31);
      } else {
        s32 ignored;
        f.set_c(x >= y);
        f.set_v(__builtin_sub_overflow(s32(x), s32(y), &ignored));
      }
    }
  };

  const u32 rd = o.field12();
  if constexpr (op >= 8 && op <= 11) {
    set_flags();
    if (may_branch && rd == 15) {
      restore_status(s, budget);
      branch_step(s, pc);
    }
  } else {
    if (!may_branch || rd != 15) {
      s.r[rd] = result;
      if constexpr (S) set_flags();
    } else {
      s.r[15] = result;
      if constexpr (S) restore_status(s, budget);
      branch_step(s, pc);
    }
  }
}

template <u32 op, bool S, u32 form>
void data_processing(Arm7& s, u32 insn) {
  FieldFlags f{s};
  data_processing_at<op, S, form>(s, f, Word{insn}, s.pc, s.budget);
}

inline void mrs_cpsr(Arm7& s, u32 insn) {
  s.pack_cpsr();
  s.r[(insn >> 12) & 15] = s.cpsr;
}

inline void mrs_spsr(Arm7& s, u32 insn) { s.r[(insn >> 12) & 15] = s.spsr; }

inline u32 field_mask(u32 insn, bool privileged) {
  u32 m = 0;
  if (privileged) {
    if (insn & (1u << 16)) m |= 0x000000FFu;
    if (insn & (1u << 17)) m |= 0x0000FF00u;
    if (insn & (1u << 18)) m |= 0x00FF0000u;
  }
  if (insn & (1u << 19)) m |= 0xFF000000u;
  return m;
}

template <bool imm>
inline u32 msr_operand(const Arm7& s, u32 insn) {
  if constexpr (imm) return std::rotr(insn & 0xFFu, int((insn >> 7) & 0x1Eu));
  else return s.r[insn & 15];
}

template <bool imm>
void msr_cpsr(Arm7& s, u32 insn) {
  const u32 value = msr_operand<imm>(s, insn);
  s.pack_cpsr();
  const u32 m = field_mask(insn, s.mode > 0x10);
  u32 w = (s.cpsr & ~m) | (value & m);
  w |= 0x10u;
  s.switch_mode(w & 0x1Fu, false);
  s.cpsr = w;
  s.unpack_cpsr();
}

template <bool imm>
void msr_spsr(Arm7& s, u32 insn) {
  if (s.mode <= 0x10 || s.mode >= 0x1F) return;
  const u32 value = msr_operand<imm>(s, insn);
  const u32 m = field_mask(insn, true);
  s.spsr = (s.spsr & ~m) | (value & m);
}

// The run loop's path. `decode` gives it neither a write to r15 (which
// branches and may restore the status word) nor the S-less compares (MRS, MSR
// and the undefined keys beside them).
template <u32 op, bool S, u32 form>
[[gnu::always_inline]] inline bool dp_fast(Arm7& s, LoopFlags& f, const Entry& o,
                                           LoopClock& budget) {
  if constexpr (op >= 8 && op <= 11 && !S) {
    return false;
  } else {
    u32 unused_pc = 0;  // never written: Rd is not r15
    data_processing_at<op, S, form, false>(s, f, o, unused_pc, budget);
    return true;
  }
}

}  // namespace
}  // namespace vexil::aica::arm7_ops
