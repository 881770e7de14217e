// ARM7 core: lifecycle, run loop, fetch/decode, branches, exceptions, modes and
// banks, status word, interrupt input and the bus, plus every instruction
// family. One translation unit, so the handlers inline the bus helpers and the
// run loop inlines the fetch, the dispatch and the common handlers.
#include "aica/arm7.h"

#include <array>
#include <bit>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <utility>

namespace vexil::aica::arm7_ops {

using Handler = void (*)(Arm7&, u32);

// ---------------------------------------------------------------------------
// Bus. Every address is folded into sound RAM or the register block before
// host memory is touched.

[[gnu::always_inline]] inline u32 load32le(const u8* p) {
  u32 w;
  std::memcpy(&w, p, 4);
  return w;
}

inline u32 fetch32(const Arm7& s, u32 a) { return load32le(s.ram + (a & 0x1FFFFCu)); }

// Register accesses leave the handlers' hot paths, so a RAM access needs no
// saved registers around a call.
[[gnu::noinline, gnu::cold]] u32 bus_read(Arm7& s, u32 a, u32 size) {
  return s.bus->read(a & 0x7FFFu, size);
}
[[gnu::noinline, gnu::cold]] void bus_write(Arm7& s, u32 a, u32 value, u32 size) {
  s.bus->write(a & 0x7FFFu, value, size);
}

inline u32 read8(Arm7& s, u32 a) {
  a &= 0xFFFFFFu;
  if (a & 0x800000u) [[unlikely]] return bus_read(s, a, 1);
  return s.ram[a & 0x1FFFFFu];
}

inline u32 read16(Arm7& s, u32 a) {
  a &= 0xFFFFFFu;
  if (a & 0x800000u) [[unlikely]] return bus_read(s, a, 2);
  const u8* p = s.ram + (a & 0x1FFFFEu);
  return u32(p[0]) | (u32(p[1]) << 8);
}

inline u32 read32(Arm7& s, u32 a) {
  a &= 0xFFFFFFu;
  if (a & 0x800000u) [[unlikely]] return bus_read(s, a, 4);
  return std::rotr(load32le(s.ram + (a & 0x1FFFFCu)), int((a & 3u) * 8));
}

inline void write8(Arm7& s, u32 a, u32 value) {
  a &= 0xFFFFFFu;
  if (a & 0x800000u) [[unlikely]] {
    bus_write(s, a, value & 0xFFu, 1);
    return;
  }
  s.ram[a & 0x1FFFFFu] = u8(value);
}

inline void write32(Arm7& s, u32 a, u32 value) {
  a &= 0xFFFFFFu;
  if (a & 0x800000u) [[unlikely]] {
    bus_write(s, a, value, 4);
    return;
  }
  std::memcpy(s.ram + (a & 0x1FFFFCu), &value, 4);
}

// `pc` and `budget` parameters are the live values: the core's own fields for
// the table handlers, the run loop's locals on its inlined paths.
[[gnu::always_inline]] inline void branch_step(Arm7& s, u32& pc) {
  s.r[15] &= ~3u;
  pc = s.r[15];
  s.r[15] = pc + 4;
}

inline void branch_step(Arm7& s) { branch_step(s, s.pc); }

// The run loop's pc: it holds pc + 8 (the next fetch's r15), and this view
// lets the shared paths set and read pc on it without a conversion each way.
struct LoopPc {
  u32& pc8;
  void operator=(u32 pc) { pc8 = pc + 8; }
  operator u32() const { return pc8 - 8; }
};

[[gnu::always_inline]] inline void branch_step(Arm7& s, LoopPc pc) {
  s.r[15] &= ~3u;
  pc = s.r[15];
  s.r[15] = pc + 4;
}

// ---------------------------------------------------------------------------
// Instruction fields. The handlers read them through one of two views: Word
// extracts them from the instruction word (the table handlers), Entry reads
// them from the run loop's decoded copy. Fields are named by their lowest bit.

struct Word {
  u32 insn;
  u32 field0() const { return insn & 15; }
  u32 field8() const { return (insn >> 8) & 15; }
  u32 field12() const { return (insn >> 12) & 15; }
  u32 field16() const { return (insn >> 16) & 15; }
  u32 amount() const { return (insn >> 7) & 31; }
  u32 rot() const { return (insn >> 7) & 0x1Eu; }
  u32 imm() const { return std::rotr(insn & 0xFFu, int(rot())); }
  u32 offset12() const { return insn & 0xFFFu; }
  u32 list() const { return insn & 0xFFFFu; }
  u32 branch_offset() const { return u32(s32(insn << 8) >> 6); }
  static constexpr bool amount_may_be_zero = true;
};

struct Entry {
  const Arm7Decoded& d;
  u32 field0() const { return d.field0; }
  u32 field8() const { return d.field8; }
  u32 field12() const { return d.field12; }
  u32 field16() const { return d.field16; }
  u32 amount() const { return d.amount; }
  u32 rot() const { return d.rot; }
  u32 imm() const { return d.imm; }
  u32 offset12() const { return d.imm; }
  u32 list() const { return d.imm; }
  u32 count() const { return d.count; }
  u32 branch_offset() const { return d.imm; }
  // Shifts by #0 have operand forms of their own in the entries.
  static constexpr bool amount_may_be_zero = false;
};

// ---------------------------------------------------------------------------
// Condition flags. The table handlers work on the core's own n, z, c, v
// bytes (FieldFlags); the run loop keeps the flags in locals (LoopFlags) so
// the inlined paths set them in registers, and stores them back before
// anything that reads the fields (a table handler, leaving the loop).

struct FieldFlags {
  Arm7& s;
  u32 c() const { return s.c; }
  void set_nz(u32 result) {
    s.n = u8(result >> 31);
    s.z = result == 0;
  }
  void set_c(u32 carry) { s.c = u8(carry); }
  void set_v(u32 overflow) { s.v = u8(overflow); }
};

// N and Z are held as one 64-bit word: N is bit 63, Z is "bits 31-0 are
// zero", so a flag-setting result is stored with a single sign extension,
// and any pair of N and Z (both set included) can be loaded from the fields.
// V stays in the core's field: it is read only by a few conditions, and
// storing it there costs what setting a register does, while the loop has no
// register to spare.
struct LoopFlags {
  Arm7& s;
  u64 nz = 0;
  u32 carry = 0;
  void load() {
    nz = (u64(s.n) << 63) | u64(s.z ^ 1u);
    carry = s.c;
  }
  void store() const {
    s.n = u8(nz >> 63);
    s.z = u32(nz) == 0;
    s.c = u8(carry);
  }
  u32 c() const { return carry; }
  void set_nz(u32 result) { nz = u64(s64(s32(result))); }
  void set_c(u32 c) { carry = c; }
  void set_v(u32 v) { s.v = u8(v); }
  bool n_set() const { return s64(nz) < 0; }
  bool z_set() const { return u32(nz) == 0; }
  bool v_set() const { return s.v != 0; }
};

// The run loop's cycle balance and instruction count in one word: the balance
// in bits 63-24 and the instructions stepped since the last write-back in bits
// 23-0. One add then both charges an instruction's base cost and counts it,
// and the sign of the word is the sign of the balance, so the same add sets
// the flags for the end-of-allowance test. The count cannot reach bit 24: the
// word holds at most `max_slice` cycles to pay (the rest of a larger balance
// waits in `held`), and every instruction pays at least 6.
struct LoopClock {
  static constexpr int shift = 24;
  static constexpr s64 unit = s64(1) << shift;
  static constexpr u64 count_mask = u64(unit) - 1;
  static constexpr s32 max_slice = 1 << 20;
  s64 word = 0;
  s32 held = 0;  // 0, or the part of the balance below -max_slice
  void operator+=(s32 cycles) { word += s64(cycles) * unit; }
  // The base cost of 6 and the count of one instruction.
  void tick() { word += 6 * unit + 1; }
  bool paid() const { return word >= 0; }
  void load(const Arm7& s) {
    s32 b = s.budget;
    held = 0;
    if (b < -max_slice) [[unlikely]] {
      held = b + max_slice;
      b = -max_slice;
    }
    word = s64(b) * unit;
  }
  void store(Arm7& s) {
    s.budget = s32(word >> shift) + held;
    s.instructions += u64(word) & count_mask;
    word &= ~s64(count_mask);
  }
};

// ---------------------------------------------------------------------------
// Data processing. form: 0-3 shift by immediate (LSL, LSR, ASR, ROR),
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

void mrs_cpsr(Arm7& s, u32 insn) {
  s.pack_cpsr();
  s.r[(insn >> 12) & 15] = s.cpsr;
}

void mrs_spsr(Arm7& s, u32 insn) { s.r[(insn >> 12) & 15] = s.spsr; }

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

// ---------------------------------------------------------------------------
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

// ---------------------------------------------------------------------------
// Single transfers. shift: -1 immediate offset, 0-3 register offset shifted
// by LSL, LSR, ASR, ROR.

template <int shift, class O>
[[gnu::always_inline]] inline u32 transfer_offset(const Arm7& s, u32 carry, const O& o) {
  if constexpr (shift < 0) {
    return o.offset12();
  } else {
    const u32 x = s.r[o.field0()];
    const u32 a = o.amount();
    if constexpr (shift == 0) return x << a;
    else if constexpr (shift == 1) return a ? x >> a : 0;
    else if constexpr (shift == 2) return u32(s32(x) >> (a ? a : 31));
    else return a ? std::rotr(x, int(a)) : ((carry << 31) | (x >> 1));
  }
}

// Out of line so that the rotate's shift count does not tie up a register on
// the aligned path.
[[gnu::noinline, gnu::cold]] u32 load_rotated(const u8* ram, u32 address) {
  return std::rotr(load32le(ram + (address & 0x1FFFFCu)), int((address & 3u) * 8));
}

template <bool B, bool Ram>
[[gnu::always_inline]] inline void store(Arm7& s, u8* ram, u32 address, u32 value) {
  if constexpr (Ram) {
    if constexpr (B) ram[address & 0x1FFFFFu] = u8(value);
    else std::memcpy(ram + (address & 0x1FFFFCu), &value, 4);
  } else {
    if constexpr (B) write8(s, address, value);
    else write32(s, address, value);
  }
}

// Ram: the address is known to fall in sound RAM, so the access is made
// there directly (the general path also covers the AICA registers). `ram` is
// s.ram, passed in so that the run loop can keep it in a register (a byte
// store could otherwise alias the field and force a reload).
template <bool P, bool U, bool B, bool W, bool L, int shift, bool Ram, class O, class Pc,
          class Budget>
[[gnu::always_inline]] inline void single_transfer_at(Arm7& s, u8* ram, u32 carry, const O& o,
                                                      Pc&& pc, Budget& budget) {
  const u32 offset = transfer_offset<shift>(s, carry, o);
  const u32 rn = o.field16();
  const u32 rd = o.field12();
  const u32 base = s.r[rn];
  const u32 moved = U ? base + offset : base - offset;
  const u32 address = P ? moved : base;
  if constexpr (L) {
    // On the RAM path nothing can see the balance before the instruction
    // ends, so the load's cost is charged after the branch test, where it
    // joins the base cost in one add.
    if constexpr (!Ram) budget += 4;
    u32 value;
    if constexpr (Ram) {
      if constexpr (B) {
        value = ram[address & 0x1FFFFFu];
      } else {
        // An unaligned word load rotates the aligned word; aligned is the
        // common case and skips the rotate.
        if (address & 3u) [[unlikely]] value = load_rotated(ram, address);
        else value = load32le(ram + (address & 0x1FFFFCu));
      }
    } else {
      value = B ? (read8(s, address) & 0xFFu) : read32(s, address);
    }
    // Base first, so that a loaded base (Rd = Rn) keeps the loaded word
    // without a compare.
    if constexpr (!P || W) s.r[rn] = moved;
    s.r[rd] = value;
    // The post-indexed immediate form with W set (the T form) never branches.
    constexpr bool may_branch = !B && !(!P && W && shift < 0);
    if constexpr (may_branch) {
      if (rd == 15) {
        budget += 2;
        branch_step(s, pc);
      }
    }
    if constexpr (Ram) budget += 4;
  } else {
    budget += 3;
    if constexpr (P) {
      if constexpr (W) s.r[rn] = moved;
      const u32 value = s.r[rd];
      store<B, Ram>(s, ram, address, value);
    } else {
      const u32 value = s.r[rd];
      store<B, Ram>(s, ram, address, value);
      s.r[rn] = moved;
    }
  }
}

template <bool P, bool U, bool B, bool W, bool L, int shift>
[[gnu::noinline]] void single_transfer_bus(Arm7& s, u32 insn) {
  single_transfer_at<P, U, B, W, L, shift, false>(s, s.ram, s.c, Word{insn}, s.pc, s.budget);
}

template <bool P, bool U, bool B, bool W, bool L, int shift>
void single_transfer(Arm7& s, u32 insn) {
  const Word o{insn};
  const u32 base = s.r[o.field16()];
  const u32 offset = transfer_offset<shift>(s, s.c, o);
  const u32 address = P ? (U ? base + offset : base - offset) : base;
  if (address & 0x800000u) [[unlikely]] return single_transfer_bus<P, U, B, W, L, shift>(s, insn);
  single_transfer_at<P, U, B, W, L, shift, true>(s, s.ram, s.c, o, s.pc, s.budget);
}

// Signed loads (LDRSB, LDRSH). imm: bit 22.
template <bool P, bool U, bool imm, bool W, bool half>
void signed_load(Arm7& s, u32 insn) {
  const u32 offset = imm ? (((insn >> 4) & 0xF0u) | (insn & 0xFu)) : s.r[insn & 15];
  const u32 rn = (insn >> 16) & 15;
  const u32 rd = (insn >> 12) & 15;
  const u32 base = s.r[rn];
  const u32 moved = U ? base + offset : base - offset;
  const u32 address = P ? moved : base;
  s.budget += 4;
  const u32 value = half ? u32(s32(s16(u16(read16(s, address)))))
                         : u32(s32(s8(u8(read8(s, address)))));
  s.r[rd] = value;
  if ((!P || W) && rd != rn) s.r[rn] = moved;
}

template <bool byte>
void swap(Arm7& s, u32 insn) {
  const u32 address = s.r[(insn >> 16) & 15];
  u32 temp;
  if constexpr (byte) {
    temp = read8(s, address) & 0xFFu;
    write8(s, address, s.r[insn & 15]);
  } else {
    temp = read32(s, address);
    write32(s, address, s.r[insn & 15]);
  }
  s.r[(insn >> 12) & 15] = temp;
}

// ---------------------------------------------------------------------------
// Block transfers.

constexpr struct BitCounts {
  u8 count[256];
  constexpr BitCounts() : count() {
    for (int i = 0; i < 256; ++i) count[i] = u8(std::popcount(unsigned(i)));
  }
} bit_counts;

inline u32 block_count(u32 list) { return u32(bit_counts.count[list & 0xFF]) + bit_counts.count[list >> 8]; }

// The lowest word address of a block of `count` words at `base`, by P and U.
template <bool P, bool U>
[[gnu::always_inline]] inline u32 block_start(u32 base, u32 count) {
  if constexpr (!P && !U) return (base - 4 * count + 4) & ~3u;
  else if constexpr (!P && U) return base & ~3u;
  else if constexpr (P && !U) return (base - 4 * count) & ~3u;
  else return (base + 4) & ~3u;
}

// Where register i of the user bank lives for the S forms without r15.
inline u32& user_register(Arm7& s, u32 i) {
  if (i >= 8 && i <= 12 && s.mode == 0x11) return s.fiq_r8_r12[i - 8];
  if (i == 13 && s.mode != 0x10 && s.mode != 0x1F) return s.usr_r13;
  if (i == 14 && s.mode != 0x10 && s.mode != 0x1F) return s.usr_r14;
  return s.r[i];
}

template <bool P, bool U, bool S, bool W, bool L>
void block_transfer(Arm7& s, u32 insn) {
  const u32 list = insn & 0xFFFFu;
  const u32 count = block_count(list);
  const u32 rn = (insn >> 16) & 15;
  const u32 base = s.r[rn];
  u32 address = block_start<P, U>(base, count);
  const u32 new_base = U ? base + 4 * count : base - 4 * count;
  s.budget += 2;

  if constexpr (!L) {
    bool first = true;
    for (u32 i = 0; i < 15; ++i) {
      if (!(list & (1u << i))) continue;
      const u32 value = S ? user_register(s, i) : s.r[i];
      write32(s, address, value);
      address += 4;
      s.budget += 2;
      if (W && first) s.r[rn] = new_base;
      first = false;
    }
    if (list & 0x8000u) {
      write32(s, address, s.r[15] + 4);
      s.budget += 2;
      if (W && first) s.r[rn] = new_base;
    }
  } else {
    const bool user_bank = S && !(list & 0x8000u);
    for (u32 i = 0; i < 15; ++i) {
      if (!(list & (1u << i))) continue;
      const u32 value = read32(s, address);
      address += 4;
      s.budget += 2;
      if (user_bank) user_register(s, i) = value;
      else s.r[i] = value;
    }
    if (list & 0x8000u) {
      const u32 value = read32(s, address);
      s.budget += 3;
      if constexpr (S) {
        s.r[15] = value;
      } else {
        // Without S the loaded word is taken whole, bits 1-0 included.
        s.pc = value;
        s.r[15] = value + 4;
      }
    }
    if (W && !(list & (1u << rn))) s.r[rn] = new_base;
    if constexpr (S) {
      if (list & 0x8000u) {
        s.switch_mode(s.spsr & 0x1Fu, false);
        branch_step(s);
      }
    }
  }
}

// ---------------------------------------------------------------------------
// Branches, SWI, undefined.

template <bool link, class Budget>
[[gnu::always_inline]] inline void branch_at(Arm7& s, u32 insn, u32& pc, Budget& budget) {
  budget += 3;
  const u32 offset = u32(s32(insn << 8) >> 6);
  if constexpr (link) s.r[14] = s.r[15] - 4;
  s.r[15] += offset;
  pc = s.r[15];
  s.r[15] += 4;
}

template <bool link>
void branch(Arm7& s, u32 insn) {
  branch_at<link>(s, insn, s.pc, s.budget);
}

// branch_at for the run loop, which holds the next fetch address + 8 (the
// branch's own address + 12): the target and the link follow from it without
// reading r15. The loop sets r15 itself (the target + 4, as branch_at leaves
// it) when it stops or an instruction reads it.
template <bool link, class Budget, class O>
[[gnu::always_inline]] inline void loop_branch(u32* r, const O& o, u32& pc8, Budget& budget) {
  budget += 3;
  if constexpr (link) r[14] = pc8 - 8;
  pc8 += o.branch_offset() + 4;
}

void software_interrupt(Arm7& s, u32) {
  s.budget += 3;
  s.swi();
}

void undefined_instruction(Arm7& s, u32) { s.undefined(); }

// ---------------------------------------------------------------------------
// The 4096-entry dispatch table, keyed by instruction bits 27-20 and 7-4.

template <u32 key>
constexpr Handler handler_for() {
  constexpr u32 hi = key >> 4;   // bits 27-20
  constexpr u32 lo = key & 15;   // bits 7-4
  if constexpr (key < 0x200) {
    constexpr u32 op = (key >> 5) & 15;
    constexpr bool S = (key >> 4) & 1;
    if constexpr (lo == 9) {
      if constexpr (key <= 0x039) return &mul32<(key & 0x20) != 0, S>;
      else if constexpr (key >= 0x089 && key <= 0x0F9)
        return &mul64<(key & 0x40) != 0, (key & 0x20) != 0, S>;
      else if constexpr (key == 0x109) return &swap<false>;
      else if constexpr (key == 0x149) return &swap<true>;
      else return &undefined_instruction;
    } else if constexpr (lo == 0xB) {
      return &undefined_instruction;  // LDRH/STRH are not executed
    } else if constexpr (lo == 0xD || lo == 0xF) {
      if constexpr (!S) return &undefined_instruction;
      else
        return &signed_load<(key & 0x100) != 0, (key & 0x80) != 0, (key & 0x40) != 0,
                            (key & 0x20) != 0, lo == 0xF>;
    } else if constexpr (op >= 8 && op <= 11 && !S) {
      if constexpr (key == 0x100) return &mrs_cpsr;
      else if constexpr (key == 0x140) return &mrs_spsr;
      else if constexpr (key == 0x120) return &msr_cpsr<false>;
      else if constexpr (key == 0x160) return &msr_spsr<false>;
      else return &undefined_instruction;
    } else {
      constexpr u32 form = (lo & 1) ? 4 + ((lo >> 1) & 3) : ((lo >> 1) & 3);
      return &data_processing<op, S, form>;
    }
  } else if constexpr (key < 0x400) {
    constexpr u32 op = (key >> 5) & 15;
    constexpr bool S = (key >> 4) & 1;
    if constexpr (op >= 8 && op <= 11 && !S) {
      if constexpr (op == 9) return &msr_cpsr<true>;
      else if constexpr (op == 11) return &msr_spsr<true>;
      else return &undefined_instruction;
    } else {
      return &data_processing<op, S, 8>;
    }
  } else if constexpr (key < 0x800) {
    constexpr bool reg = (key & 0x200) != 0;
    if constexpr (reg && (lo & 1)) {
      return &undefined_instruction;
    } else {
      constexpr int shift = reg ? int((lo >> 1) & 3) : -1;
      return &single_transfer<(hi & 0x10) != 0, (hi & 0x08) != 0, (hi & 0x04) != 0,
                              (hi & 0x02) != 0, (hi & 0x01) != 0, shift>;
    }
  } else if constexpr (key < 0xA00) {
    return &block_transfer<(hi & 0x10) != 0, (hi & 0x08) != 0, (hi & 0x04) != 0,
                           (hi & 0x02) != 0, (hi & 0x01) != 0>;
  } else if constexpr (key < 0xB00) {
    return &branch<false>;
  } else if constexpr (key < 0xC00) {
    return &branch<true>;
  } else if constexpr (key < 0xF00) {
    return &undefined_instruction;  // coprocessor space
  } else {
    return &software_interrupt;
  }
}

// Keys that share a handler are folded before instantiation.
constexpr u32 canonical_key(u32 key) {
  const u32 lo = key & 15;
  if (key < 0x200) {
    if (lo == 9 || lo == 0xB || lo == 0xD || lo == 0xF) return key;
    if ((key & 0x190) == 0x100) return key;  // MRS/MSR and their neighbours
    return (lo & 1) ? key : (key & ~8u);    // LSL#/LSR#/ASR#/ROR#: bit 7 free
  }
  if (key < 0x400) return key & ~15u;
  if (key < 0x600) return key & ~15u;
  if (key < 0x800) return (lo & 1) ? 0xC00 : (key & ~8u);
  if (key < 0xA00) return key & ~15u;
  if (key < 0xB00) return 0xA00;
  if (key < 0xC00) return 0xB00;
  if (key < 0xF00) return 0xC00;
  return 0xF00;
}

template <std::size_t... K>
constexpr auto make_table(std::index_sequence<K...>) {
  return std::array<Handler, sizeof...(K)>{handler_for<canonical_key(K)>()...};
}

constexpr std::array<Handler, 4096> table = make_table(std::make_index_sequence<4096>());

constexpr bool condition_passes(u32 cond, u32 flags) {
  const bool n = flags & 8, z = flags & 4, c = flags & 2, v = flags & 1;
  switch (cond) {
    case 0: return z;
    case 1: return !z;
    case 2: return c;
    case 3: return !c;
    case 4: return n;
    case 5: return !n;
    case 6: return v;
    case 7: return !v;
    case 8: return c && !z;
    case 9: return !c || z;
    case 10: return n == v;
    case 11: return n != v;
    case 12: return !z && n == v;
    case 13: return z || n != v;
    case 14: return true;
    default: return false;
  }
}

// Bit f of entry cond: the condition passes with flags f = NZCV.
constexpr auto conditions = [] {
  std::array<u16, 16> t{};
  for (u32 cond = 0; cond < 16; ++cond)
    for (u32 f = 0; f < 16; ++f)
      if (condition_passes(cond, f)) t[cond] |= u16(1u << f);
  return t;
}();

inline u32 dispatch_key(u32 insn) { return ((insn >> 16) & 0xFF0u) | ((insn >> 4) & 0xFu); }

inline void step(Arm7& s) {
  const u32 insn = fetch32(s, s.pc);
  s.pc += 4;
  s.budget += 6;
  const u32 cond = insn >> 28;
  if (cond != 14) [[unlikely]] {
    const u32 flags = (u32(s.n) << 3) | (u32(s.z) << 2) | (u32(s.c) << 1) | s.v;
    if (!((conditions[cond] >> flags) & 1)) return;
  }
  table[dispatch_key(insn)](s, insn);
}

// ---------------------------------------------------------------------------
// The run loop's inlined paths. They cover what needs neither the AICA
// registers nor a change of mode or status word: data processing with any
// operand form and a destination other than r15, MUL and MLA, single
// transfers within sound RAM, block transfers without S within sound RAM, B
// and BL. `decode` picks one for each word; a path that meets a case it does
// not cover returns false, before it has changed anything, and the word goes
// through the table.

template <bool P, bool U, bool B, bool W, bool L, int shift>
[[gnu::always_inline]] inline bool transfer_fast(Arm7& s, const LoopFlags& f, u8* ram,
                                                 const Entry& o, u32& pc8, LoopClock& budget) {
  const u32 base = s.r[o.field16()];
  const u32 offset = transfer_offset<shift>(s, f.c(), o);
  const u32 address = P ? (U ? base + offset : base - offset) : base;
  if (address & 0x800000u) return false;
  single_transfer_at<P, U, B, W, L, shift, true>(s, ram, f.c(), o, LoopPc{pc8}, budget);
  return true;
}

// `decode` gives these neither a write to r15 (which branches and may
// restore the status word) nor the S-less compares (MRS, MSR and the
// undefined keys beside them).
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

// A register-offset (shift 0-3: LSL, LSR, ASR, ROR) or immediate-offset
// (shift -1) single transfer whose bits 24-20 are h.
template <u32 h, int shift>
[[gnu::always_inline]] inline bool exec_xfer(Arm7& s, const LoopFlags& f, u8* ram,
                                             const Entry& o, u32& pc8, LoopClock& budget) {
  return transfer_fast<(h & 0x10) != 0, (h & 0x08) != 0, (h & 0x04) != 0, (h & 0x02) != 0,
                       (h & 0x01) != 0, shift>(s, f, ram, o, pc8, budget);
}

// LDM and STM without the S bit whose words lie in one run of sound RAM (the
// pushes and pops of a sound driver's calls). The first and the last word
// decide: the list spans at most 64 bytes, so a run that reached the
// registers at bit 23, or wrapped at 24 bits, would have one of them there;
// and a run that would wrap at the end of the RAM takes the table. Order and
// costs are those of block_transfer.
template <bool P, bool U, bool W, bool L>
[[gnu::always_inline]] inline bool block_fast(Arm7& s, u8* ram, const Entry& o, u32& pc8,
                                              LoopClock& budget) {
  LoopPc pc{pc8};
  const u32 list = o.list();
  const u32 count = o.count();
  const u32 rn = o.field16();
  const u32 base = s.r[rn];
  const u32 address = block_start<P, U>(base, count);
  const u32 last = address + 4 * count - 4;
  if (((address | last) & 0x800000u) || (address & 0x1FFFFCu) > (last & 0x1FFFFCu)) return false;
  u8* p = ram + (address & 0x1FFFFCu);
  if constexpr (!L) {
    budget += s32(2 + 2 * count);  // r15 costs 2 like the others
    u32 rest = list & 0x7FFFu;
    if (rest) {
      std::memcpy(p, &s.r[std::countr_zero(rest)], 4);
      if constexpr (W) s.r[rn] = U ? base + 4 * count : base - 4 * count;
      for (rest &= rest - 1; rest; rest &= rest - 1) {
        p += 4;
        std::memcpy(p, &s.r[std::countr_zero(rest)], 4);
      }
      p += 4;
    }
    if (list & 0x8000u) {
      const u32 value = s.r[15] + 4;  // the instruction's address + 12
      std::memcpy(p, &value, 4);
      if (W && !(list & 0x7FFFu)) s.r[rn] = U ? base + 4 * count : base - 4 * count;
    }
  } else {
    budget += s32(2 + 2 * count + (list >> 15));  // r15 costs 3
    // decode leaves out the empty list; the loop is still bounded by it.
    for (u32 rest = list; rest; rest &= rest - 1) {
      std::memcpy(&s.r[std::countr_zero(rest)], p, 4);
      p += 4;
    }
    // Without S the loaded word is taken whole, bits 1-0 included.
    if (o.list() & 0x8000u) {
      pc = s.r[15];
      s.r[15] = pc + 4;
    }
    // The fields are read again, and the base from the register, which keeps
    // the loop above free of spills. An unlisted base is not loaded, so it
    // still holds the old base.
    if constexpr (W) {
      const u32 b = o.field16();
      if (!((o.list() >> b) & 1)) s.r[b] = U ? s.r[b] + 4 * count : s.r[b] - 4 * count;
    }
  }
  return true;
}

// The run loop's bodies, numbered as `decode` returns them (the order of the
// loop's label table): a condition test or an r15 store (the body proper is
// then `next`), B and BL with their condition tested in place, then one body
// per family, operand form and fixed bit.
namespace body {
constexpr u32 slow = 0;         // the table handler
constexpr u32 never = 1;        // condition 15
constexpr u32 cond = 2;         // + condition 0-13
constexpr u32 b = 16;           // + condition 0-14
constexpr u32 bl = 31;          // + condition 0-14
constexpr u32 mul = 46;         // + accumulate * 2 + S
constexpr u32 xfer_imm = 50;    // + bits 24-20
constexpr u32 xfer_reg = 82;    // + bits 24-20 * 4 + shift type
constexpr u32 block = 210;      // + P U W L (S clear)
constexpr u32 dp = 226;         // + (opcode * 2 + S) * 13 + operand form
constexpr u32 with_r15 = 642;   // sets r15, then `next`
constexpr u32 count = 643;
}  // namespace body

struct Bodies {
  u32 body, next;
};

// Fills `d` from `word` and picks its bodies. A pure function of the word,
// which is what lets an entry serve every address and mode that fetches it.
// The loop does not store r15 each step: a body that reads r15 is reached
// through a condition test or `with_r15`, which store it first, and what
// would write r15 without branching goes through the table.
[[gnu::noinline]] Bodies decode(u32 word, Arm7Decoded& d) {
  const Word w{word};
  d.word = word;
  d.imm = 0;
  d.field0 = u8(w.field0());
  d.field8 = u8(w.field8());
  d.field12 = u8(w.field12());
  d.field16 = u8(w.field16());
  d.amount = u8(w.amount());
  d.rot = u8(w.rot());
  d.count = 0;
  const u32 cond = word >> 28;
  if (cond == 15) return {body::never, body::never};
  const u32 hi = (word >> 20) & 0xFFu;
  const u32 lo = (word >> 4) & 15;
  if (hi >= 0xA0 && hi < 0xC0) {
    d.imm = w.branch_offset();
    return {((hi & 0x10) ? body::bl : body::b) + cond, body::slow};
  }
  u32 k = body::slow;
  bool reads_r15 = false;
  const bool r15_at0 = w.field0() == 15, r15_at8 = w.field8() == 15;
  const bool r15_at12 = w.field12() == 15, r15_at16 = w.field16() == 15;
  if (hi < 0x40) {
    const u32 op = (hi >> 1) & 15;
    const u32 S = hi & 1;
    if (hi < 0x20 && (lo & 9) == 9) {
      // Bits 7 and 4 set: MUL and MLA here, the long multiplies, swaps and
      // halfword transfers through the table.
      if (lo == 9 && hi < 0x04 && !r15_at16) k = body::mul + (hi & 3);
      reads_r15 = r15_at0 || r15_at8 || r15_at12;
    } else if (!(op >= 8 && op <= 11 && !S) && !r15_at12) {
      u32 form;
      if (hi >= 0x20) {
        form = 8;
        d.imm = w.imm();
      } else if (lo & 1) {
        form = 4 + ((lo >> 1) & 3);
      } else {
        form = (lo >> 1) & 3;
        if (w.amount() == 0) form += 9;
      }
      k = body::dp + (op * 2 + S) * 13 + form;
      // The register-shift forms add 4 to r15 whatever they read.
      reads_r15 = r15_at16 || (form != 8 && r15_at0) || (form >= 4 && form < 8);
    }
  } else if (hi < 0x80) {
    const bool reg = hi >= 0x60;
    const bool P = hi & 0x10, B = hi & 0x04, W = hi & 0x02, L = hi & 0x01;
    // Write-back into r15, and the loads into r15 that do not branch.
    const bool writes_r15 = (r15_at16 && (!P || W)) || (L && r15_at12 && (B || (!reg && !P && W)));
    if (!writes_r15) {
      if (!reg) {
        d.imm = w.offset12();
        k = body::xfer_imm + (hi & 31);
      } else if (!(lo & 1)) {
        k = body::xfer_reg + (hi & 31) * 4 + ((lo >> 1) & 3);
      }
    }
    reads_r15 = r15_at16 || (reg && r15_at0) || (!L && r15_at12);
  } else if (hi < 0xA0) {
    // Not the S forms, not an empty list, and no write-back into r15.
    const bool W = hi & 2, L = hi & 1;
    if (!(hi & 0x04) && w.list() != 0 && !(W && r15_at16)) {
      d.imm = w.list();
      d.count = u8(block_count(w.list()));
      k = body::block + (((hi >> 1) & 0x0C) | (hi & 3));
    }
    reads_r15 = r15_at16 || (!L && (w.list() & 0x8000u));
  }
  if (cond != 14) return {body::cond + cond, k};
  if (reads_r15 && k != body::slow) return {body::with_r15, k};
  return {k, k};
}
// A condition known at compile time, on the run loop's flags.
template <u32 cond>
[[gnu::always_inline]] inline bool condition_is(const LoopFlags& f) {
  const bool n = f.n_set(), z = f.z_set(), c = f.c() != 0, v = f.v_set();
  if constexpr (cond == 0) return z;
  else if constexpr (cond == 1) return !z;
  else if constexpr (cond == 2) return c;
  else if constexpr (cond == 3) return !c;
  else if constexpr (cond == 4) return n;
  else if constexpr (cond == 5) return !n;
  else if constexpr (cond == 6) return v;
  else if constexpr (cond == 7) return !v;
  else if constexpr (cond == 8) return c && !z;
  else if constexpr (cond == 9) return !c || z;
  else if constexpr (cond == 10) return n == v;
  else if constexpr (cond == 11) return n != v;
  else if constexpr (cond == 12) return !z && n == v;
  else if constexpr (cond == 13) return z || n != v;
  else if constexpr (cond == 14) return true;
  else return false;
}

}  // namespace vexil::aica::arm7_ops

namespace vexil::aica {

static_assert(std::endian::native == std::endian::little,
              "sound RAM is accessed as little-endian host words");

namespace {

// The register file, banks, flags and interrupt inputs as the core powers up
// and as a release from reset leaves them before the reset-time values.
void clear_state(Arm7& a) {
  std::memset(a.r, 0, sizeof a.r);
  a.cpsr = a.spsr = 0;
  a.irq_r13 = a.irq_r14 = a.irq_spsr = 0;
  a.usr_r13 = a.usr_r14 = 0;
  a.svc_r13 = a.svc_r14 = a.svc_spsr = 0;
  a.abt_r13 = a.abt_r14 = a.abt_spsr = 0;
  a.und_r13 = a.und_r14 = a.und_spsr = 0;
  std::memset(a.fiq_r8_r12, 0, sizeof a.fiq_r8_r12);
  a.fiq_r13 = a.fiq_r14 = a.fiq_spsr = 0;
  a.pc = 0;
  a.fiq_request = 0;
  a.n = a.z = a.c = a.v = 0;
  a.irq_enabled = true;
  a.fiq_enabled = false;
  a.running = false;
  a.mode = 0x13;
  a.budget = 0;
  a.fiq_line = a.fiq_latched = false;
  a.pending_level = a.latched_level = a.reg_2d04 = 0;
  a.decoded_ready = false;
}

}  // namespace

void Arm7::init(ArmBus* b) {
  instructions = fiqs = swis = undefined_count = 0;
  for (u64& f : fiqs_by_level) f = 0;
  clear_state(*this);
  bus = b;
  ram = b ? b->sound_ram() : nullptr;
  if (!decoded) decoded = std::make_unique<Arm7Decoded[]>(decoded_entries);
}

void Arm7::reset() {
  clear_state(*this);
  r[13] = 0x03007F00;
  irq_r13 = 0x03007FA0;
  svc_r13 = 0x03007FE0;
  cpsr = 0x53;
  r[15] = 4;
  // Refreshed on every release so a device that maps its RAM late is seen.
  if (bus) ram = bus->sound_ram();
}

void Arm7::set_enabled(bool enable) {
  if (!running && enable) reset();
  running = enable;
}

// ---------------------------------------------------------------------------
// Status word, modes and banks.

void Arm7::pack_cpsr() {
  u32 f = fiq_enabled ? (cpsr & 0x40u) : 0x40u;
  cpsr = (u32(n) << 31) | (u32(z) << 30) | (u32(c) << 29) | (u32(v) << 28) |
         (irq_enabled ? 0u : 0x80u) | f | (mode & 0x1Fu);
}

void Arm7::unpack_cpsr() {
  n = (cpsr >> 31) & 1;
  z = (cpsr >> 30) & 1;
  c = (cpsr >> 29) & 1;
  v = (cpsr >> 28) & 1;
  irq_enabled = (cpsr & 0x80u) == 0;
  fiq_enabled = (cpsr & 0x40u) == 0;
  fiq_request = (fiq_latched && fiq_enabled) ? 1 : 0;
}

namespace {
inline void exchange_fiq(Arm7& s) {
  for (int i = 0; i < 5; ++i) {
    u32 t = s.r[8 + i];
    s.r[8 + i] = s.fiq_r8_r12[i];
    s.fiq_r8_r12[i] = t;
  }
}
}  // namespace

void Arm7::switch_mode(u32 new_mode, bool save_cpsr) {
  pack_cpsr();
  switch (mode) {
    case 0x10:
    case 0x1F:
      usr_r13 = r[13];
      usr_r14 = r[14];
      spsr = cpsr;
      break;
    case 0x11:
      exchange_fiq(*this);
      fiq_r13 = r[13];
      fiq_r14 = r[14];
      fiq_spsr = spsr;
      break;
    case 0x12:
      irq_r13 = r[13], irq_r14 = r[14], irq_spsr = spsr;
      break;
    case 0x13:
      svc_r13 = r[13], svc_r14 = r[14], svc_spsr = spsr;
      break;
    case 0x17:
      abt_r13 = r[13], abt_r14 = r[14], abt_spsr = spsr;
      break;
    case 0x1B:
      und_r13 = r[13], und_r14 = r[14], und_spsr = spsr;
      break;
    default:
      break;
  }
  const u32 w = cpsr;
  const u32 saved = spsr;
  auto load = [&](u32 r13, u32 r14, u32 banked_spsr) {
    r[13] = r13;
    r[14] = r14;
    cpsr = saved;
    spsr = save_cpsr ? w : banked_spsr;
  };
  switch (new_mode) {
    case 0x10:
    case 0x1F:
      r[13] = usr_r13;
      r[14] = usr_r14;
      cpsr = saved;
      break;
    case 0x11:
      exchange_fiq(*this);
      r[13] = fiq_r13;
      r[14] = fiq_r14;
      spsr = save_cpsr ? w : fiq_spsr;
      break;
    case 0x12: load(irq_r13, irq_r14, irq_spsr); break;
    case 0x13: load(svc_r13, svc_r14, svc_spsr); break;
    case 0x17: load(abt_r13, abt_r14, abt_spsr); break;
    case 0x1B: load(und_r13, und_r14, und_spsr); break;
    default:
      running = false;
      break;
  }
  mode = new_mode;
  unpack_cpsr();
  pack_cpsr();
}

// ---------------------------------------------------------------------------
// Exceptions and the interrupt input.

void Arm7::swi() {
  ++swis;
  const u32 ret = pc;
  switch_mode(0x13, true);
  r[14] = ret;
  irq_enabled = false;
  pc = 8;
}

void Arm7::undefined() {
  ++undefined_count;
  const u32 ret = pc;
  switch_mode(0x1B, true);
  r[14] = ret;
  irq_enabled = false;
  pc = 4;
}

void Arm7::set_interrupt(bool asserted, u32 level) {
  fiq_line = asserted;
  if (asserted) pending_level = level;
  if (!fiq_latched && asserted) {
    latched_level = pending_level;
    fiq_latched = true;
    fiq_request = fiq_enabled ? 1 : 0;
  }
}

void Arm7::acknowledge_interrupt() {
  fiq_latched = false;
  if (fiq_line) {
    latched_level = pending_level;
    fiq_latched = true;
    fiq_request = fiq_enabled ? 1 : 0;
  } else {
    fiq_request = 0;
  }
}

// ---------------------------------------------------------------------------
// Bus. Out-of-line copies of the inline forms the handlers use.

u32 Arm7::arm_read8(u32 address) { return arm7_ops::read8(*this, address); }
u32 Arm7::arm_read16(u32 address) { return arm7_ops::read16(*this, address); }
u32 Arm7::arm_read32(u32 address) { return arm7_ops::read32(*this, address); }
u32 Arm7::arm_fetch32(u32 address) { return arm7_ops::fetch32(*this, address); }
void Arm7::arm_write8(u32 address, u32 value) { arm7_ops::write8(*this, address, value); }
void Arm7::arm_write32(u32 address, u32 value) { arm7_ops::write32(*this, address, value); }

// ---------------------------------------------------------------------------
// Fetch, condition, dispatch.

void Arm7::step() { arm7_ops::step(*this); }

namespace {

struct Watch {
  u32 address = 0xFFFFFFFFu;
  s32 count = 0;
};

Watch read_watch() {
  Watch w;
  const char* text = std::getenv("VEXIL_ARM7_WATCH");
  if (!text) return w;
  w.address = static_cast<u32>(std::strtoul(text, nullptr, 0));
  const char* comma = std::strchr(text, ',');
  w.count = comma ? static_cast<s32>(std::strtol(comma + 1, nullptr, 10)) : 8;
  return w;
}

[[gnu::noinline]] void enter_fiq(Arm7& s) {
  ++s.fiqs;
  ++s.fiqs_by_level[s.latched_level & 7];
  const u32 ret = s.pc + 4;
  s.switch_mode(0x11, true);
  s.irq_enabled = false;
  s.fiq_enabled = false;
  s.pc = 0x1C;
  s.fiq_request = 0;
  s.r[14] = ret;
}

// The entry of a fetch address (a multiple of 4): from the byte offset by one
// mask and one scaled add, as an entry is 8 times the size of an instruction.
static_assert(sizeof(Arm7Decoded) == 32);
[[gnu::always_inline]] inline Arm7Decoded* entry_at(Arm7Decoded* cache, u32 at) {
  const std::size_t offset = at & ((Arm7::decoded_entries - 1) << 2);
  return reinterpret_cast<Arm7Decoded*>(reinterpret_cast<char*>(cache) + offset * 8);
}

#define VEXIL_ARM7_EACH_14(X) \
  X(0) X(1) X(2) X(3) X(4) X(5) X(6) X(7) X(8) X(9) X(10) X(11) X(12) X(13)
#define VEXIL_ARM7_EACH_15(X) VEXIL_ARM7_EACH_14(X) X(14)
#define VEXIL_ARM7_EACH_16(X) VEXIL_ARM7_EACH_15(X) X(15)
#define VEXIL_ARM7_EACH_SHIFT(X, h) X(h, 0) X(h, 1) X(h, 2) X(h, 3)
// M(X, k) for k = 0-15 and 0-31.
#define VEXIL_ARM7_EACH_16_OF(M, X)                                                         \
  M(X, 0) M(X, 1) M(X, 2) M(X, 3) M(X, 4) M(X, 5) M(X, 6) M(X, 7) M(X, 8) M(X, 9) M(X, 10) \
  M(X, 11) M(X, 12) M(X, 13) M(X, 14) M(X, 15)
#define VEXIL_ARM7_EACH_32_OF(M, X)                                                        \
  VEXIL_ARM7_EACH_16_OF(M, X) M(X, 16) M(X, 17) M(X, 18) M(X, 19) M(X, 20) M(X, 21) M(X, 22) \
  M(X, 23) M(X, 24) M(X, 25) M(X, 26) M(X, 27) M(X, 28) M(X, 29) M(X, 30) M(X, 31)
#define VEXIL_ARM7_APPLY(X, k) X(k)
#define VEXIL_ARM7_EACH_32(X) VEXIL_ARM7_EACH_32_OF(VEXIL_ARM7_APPLY, X)
#define VEXIL_ARM7_EACH_XFER_REG(X) VEXIL_ARM7_EACH_32_OF(VEXIL_ARM7_EACH_SHIFT, X)
#define VEXIL_ARM7_EACH_FORM(X, op, S) \
  X(op, S, 0) X(op, S, 1) X(op, S, 2) X(op, S, 3) X(op, S, 4) X(op, S, 5) X(op, S, 6) \
  X(op, S, 7) X(op, S, 8) X(op, S, 9) X(op, S, 10) X(op, S, 11) X(op, S, 12)
#define VEXIL_ARM7_EACH_DP_S(X, op) VEXIL_ARM7_EACH_FORM(X, op, 0) VEXIL_ARM7_EACH_FORM(X, op, 1)
#define VEXIL_ARM7_EACH_DP(X) VEXIL_ARM7_EACH_16_OF(VEXIL_ARM7_EACH_DP_S, X)

// Labels, in the order of arm7_ops::body.
#define VEXIL_ARM7_COND_LABEL(c) &&cond_##c,
#define VEXIL_ARM7_B_LABEL(c) &&b_##c,
#define VEXIL_ARM7_BL_LABEL(c) &&bl_##c,
#define VEXIL_ARM7_MUL_LABEL(k) &&mul_##k,
#define VEXIL_ARM7_XI_LABEL(h) &&xi_##h,
#define VEXIL_ARM7_XR_LABEL(h, sh) &&xr_##h##_##sh,
#define VEXIL_ARM7_BLOCK_LABEL(k) &&block_##k,
#define VEXIL_ARM7_DP_LABEL(op, S, form) &&dp_##op##_##S##_##form,

// Bodies. Each ends with its own charge and dispatch (VEXIL_ARM7_NEXT), or
// falls back to the table (`slow`) with the word untouched.
#define VEXIL_ARM7_COND_BODY(c)                                         \
  cond_##c : s.r[15] = pc8 - 4;                                          \
  if (arm7_ops::condition_is<c>(f)) goto* e->next;                       \
  VEXIL_ARM7_NEXT;
// A taken and a not-taken branch each end with their own charge and
// dispatch, so that the branch's cost and the base cost are one add.
#define VEXIL_ARM7_BRANCH_BODY(name, link, c)                                    \
  name##_##c : if (arm7_ops::condition_is<c>(f)) {                               \
    arm7_ops::loop_branch<link>(s.r, arm7_ops::Entry{*e}, pc8, budget);           \
    VEXIL_ARM7_NEXT;                                                             \
  }                                                                              \
  VEXIL_ARM7_NEXT;
#define VEXIL_ARM7_B_BODY(c) VEXIL_ARM7_BRANCH_BODY(b, false, c)
#define VEXIL_ARM7_BL_BODY(c) VEXIL_ARM7_BRANCH_BODY(bl, true, c)
#define VEXIL_ARM7_MUL_BODY(k)                                                           \
  mul_##k : arm7_ops::mul32_at<((k) & 2) != 0, ((k) & 1) != 0>(s, f, arm7_ops::Entry{*e}, \
                                                               budget);                  \
  VEXIL_ARM7_NEXT;
#define VEXIL_ARM7_XI_BODY(h)                                                             \
  xi_##h : {                                                                              \
    bool done;                                                                            \
    done = arm7_ops::exec_xfer<(h), -1>(s, f, ram, arm7_ops::Entry{*e}, pc8, budget);     \
    if (done) VEXIL_ARM7_NEXT;                                                            \
  }                                                                                       \
  goto slow;
#define VEXIL_ARM7_XR_BODY(h, sh)                                                         \
  xr_##h##_##sh : {                                                                       \
    bool done;                                                                            \
    done = arm7_ops::exec_xfer<(h), (sh)>(s, f, ram, arm7_ops::Entry{*e}, pc8, budget);   \
    if (done) VEXIL_ARM7_NEXT;                                                            \
  }                                                                                       \
  goto slow;
#define VEXIL_ARM7_BLOCK_BODY(k)                                                          \
  block_##k : {                                                                           \
    bool done;                                                                            \
    done = arm7_ops::block_fast<((k) & 8) != 0, ((k) & 4) != 0, ((k) & 2) != 0,           \
                                ((k) & 1) != 0>(s, ram, arm7_ops::Entry{*e}, pc8, budget); \
    if (done) VEXIL_ARM7_NEXT;                                                            \
  }                                                                                       \
  goto slow;
// The register-shift forms leave r15 at their address + 12, as the table
// handlers do, so they end without the r15 store of `out`.
#define VEXIL_ARM7_DP_BODY(op, S, form)                                                   \
  dp_##op##_##S##_##form : if (arm7_ops::dp_fast<(op), (S) != 0, (form)>(                  \
                                   s, f, arm7_ops::Entry{*e}, budget)) {                   \
    if ((form) >= 4 && (form) < 8) VEXIL_ARM7_NEXT_AS(out_r15_set);                        \
    VEXIL_ARM7_NEXT;                                                                     \
  }                                                                                        \
  goto slow;

// Fetch and dispatch, copied to the end of every path (so that each has its
// own indirect jump). The word is still fetched from RAM and compared with
// the entry's tag, so a rewritten word is decoded again, however it was
// written. The base cost is charged at the end of the instruction
// (VEXIL_ARM7_NEXT), where its add also serves the end-of-allowance test.
#define VEXIL_ARM7_STEP                                           \
  do {                                                            \
    const u32 at = (pc8 - 8) & 0x1FFFFCu;                         \
    insn = arm7_ops::load32le(ram + at);                          \
    e = entry_at(cache, at);                                      \
    pc8 += 4;                                                     \
    if (e->word != insn) [[unlikely]] goto fill;                  \
    goto* e->body;                                                \
  } while (false)
// The loop keeps pc + 8 (what the next instruction reads as r15) rather than
// pc, which saves an add per step; the paths that may set pc do so through
// LoopPc.
#define VEXIL_ARM7_NEXT_AS(exit)   \
  do {                             \
    budget.tick();                 \
    if (budget.paid()) goto exit;  \
    VEXIL_ARM7_STEP;               \
  } while (false)
#define VEXIL_ARM7_NEXT VEXIL_ARM7_NEXT_AS(out)

// The steps of Arm7::run without the watch test. pc, budget, the instruction
// count, the RAM pointer and the condition flags live in locals; they are
// written back before a table handler (which may reach the AICA registers,
// change mode or reset the core) and re-read after it, and `running` and
// `fiq_request` are re-read after every table handler. The inlined paths
// change neither. At `top` the flags are in the core's fields. r15 is
// stored only where it is read (see `decode`), before a table handler, and
// when the loop stops, so that it ends as Arm7::step would leave it.
// Each fetch goes through the decoded entry of its address to the body the
// word needs (label addresses are a GNU extension that both supported
// compilers provide). Not inlined: the label addresses held in the entries
// must be those of this one copy.
[[gnu::noinline]] void run_loop(Arm7& s) {
  static const void* const bodies[] = {
      &&slow, &&next,
      VEXIL_ARM7_EACH_14(VEXIL_ARM7_COND_LABEL)
      VEXIL_ARM7_EACH_15(VEXIL_ARM7_B_LABEL)
      VEXIL_ARM7_EACH_15(VEXIL_ARM7_BL_LABEL)
      &&mul_0, &&mul_1, &&mul_2, &&mul_3,
      VEXIL_ARM7_EACH_32(VEXIL_ARM7_XI_LABEL)
      VEXIL_ARM7_EACH_XFER_REG(VEXIL_ARM7_XR_LABEL)
      VEXIL_ARM7_EACH_16(VEXIL_ARM7_BLOCK_LABEL)
      VEXIL_ARM7_EACH_DP(VEXIL_ARM7_DP_LABEL)
      &&with_r15,
  };
  static_assert(sizeof bodies / sizeof bodies[0] == arm7_ops::body::count);
  static_assert(std::has_single_bit(Arm7::decoded_entries));
  Arm7Decoded* const cache = s.decoded.get();
  if (!s.decoded_ready) [[unlikely]] {
    // Empty: every entry decodes the first word fetched through it.
    for (u32 i = 0; i < Arm7::decoded_entries; ++i) cache[i] = Arm7Decoded{&&fill, &&fill};
    s.decoded_ready = true;
  }
  u32 pc8 = s.pc + 8;
  arm7_ops::LoopClock budget;
  budget.load(s);
  u8* ram = s.ram;
  arm7_ops::LoopFlags f{s};
  u32 insn;
  Arm7Decoded* e;
top:
  if (!s.running) goto written_back;
  if (s.fiq_request) [[unlikely]] {
    s.pc = pc8 - 8;
    enter_fiq(s);
    pc8 = s.pc + 8;
  }
  f.load();
  VEXIL_ARM7_STEP;

fill : {
  const arm7_ops::Bodies k = arm7_ops::decode(insn, *e);
  e->body = bodies[k.body];
  e->next = bodies[k.next];
  goto* e->body;
}

  VEXIL_ARM7_EACH_14(VEXIL_ARM7_COND_BODY)
  VEXIL_ARM7_EACH_15(VEXIL_ARM7_B_BODY)
  VEXIL_ARM7_EACH_15(VEXIL_ARM7_BL_BODY)
  VEXIL_ARM7_MUL_BODY(0) VEXIL_ARM7_MUL_BODY(1) VEXIL_ARM7_MUL_BODY(2) VEXIL_ARM7_MUL_BODY(3)
  VEXIL_ARM7_EACH_32(VEXIL_ARM7_XI_BODY)
  VEXIL_ARM7_EACH_XFER_REG(VEXIL_ARM7_XR_BODY)
  VEXIL_ARM7_EACH_16(VEXIL_ARM7_BLOCK_BODY)
  VEXIL_ARM7_EACH_DP(VEXIL_ARM7_DP_BODY)
with_r15:
  s.r[15] = pc8 - 4;
  goto* e->next;
next:
  VEXIL_ARM7_NEXT;
slow:
  budget.tick();  // what Arm7::step charges before its handlers
  s.r[15] = pc8 - 4;
  f.store();
  s.pc = pc8 - 8;
  budget.store(s);
  arm7_ops::table[arm7_ops::dispatch_key(insn)](s, insn);
  pc8 = s.pc + 8;
  budget.load(s);
  ram = s.ram;
  if (s.budget < 0) goto top;
  return;
out:
  s.r[15] = pc8 - 4;  // the last instruction's address + 8, or a branch target + 4
out_r15_set:
  f.store();
  s.pc = pc8 - 8;
  budget.store(s);
  // Only a slice of a larger balance can end here with the balance unpaid.
  if (s.budget < 0) [[unlikely]] {
    budget.load(s);
    goto top;
  }
  return;
written_back:
  s.pc = pc8 - 8;
  budget.store(s);
}

#undef VEXIL_ARM7_NEXT
#undef VEXIL_ARM7_NEXT_AS
#undef VEXIL_ARM7_STEP
#undef VEXIL_ARM7_DP_BODY
#undef VEXIL_ARM7_BLOCK_BODY
#undef VEXIL_ARM7_XR_BODY
#undef VEXIL_ARM7_XI_BODY
#undef VEXIL_ARM7_MUL_BODY
#undef VEXIL_ARM7_BL_BODY
#undef VEXIL_ARM7_B_BODY
#undef VEXIL_ARM7_BRANCH_BODY
#undef VEXIL_ARM7_COND_BODY
#undef VEXIL_ARM7_DP_LABEL
#undef VEXIL_ARM7_BLOCK_LABEL
#undef VEXIL_ARM7_XR_LABEL
#undef VEXIL_ARM7_XI_LABEL
#undef VEXIL_ARM7_MUL_LABEL
#undef VEXIL_ARM7_BL_LABEL
#undef VEXIL_ARM7_B_LABEL
#undef VEXIL_ARM7_COND_LABEL
#undef VEXIL_ARM7_EACH_DP
#undef VEXIL_ARM7_EACH_DP_S
#undef VEXIL_ARM7_EACH_FORM
#undef VEXIL_ARM7_EACH_XFER_REG
#undef VEXIL_ARM7_EACH_32_OF
#undef VEXIL_ARM7_EACH_16_OF
#undef VEXIL_ARM7_APPLY
#undef VEXIL_ARM7_EACH_SHIFT
#undef VEXIL_ARM7_EACH_32
#undef VEXIL_ARM7_EACH_16
#undef VEXIL_ARM7_EACH_15
#undef VEXIL_ARM7_EACH_14

[[gnu::cold]] void dump(const Arm7& s) {
  char line[256];
  int len = std::snprintf(line, sizeof line, "arm7 @%08x:", s.pc);
  for (int i = 0; i < 15; ++i)
    len += std::snprintf(line + len, sizeof line - len, " r%d=%08x", i, s.r[i]);
  std::snprintf(line + len, sizeof line - len, " mode=%02x\n", s.mode);
  std::fputs(line, stderr);
}

}  // namespace

namespace {

// Read once per process (thread-safe static initialisation); the count only
// falls, so once it is spent the fast loop takes over for good.
Watch& watch() {
  static Watch w = read_watch();
  return w;
}

// Arm7::run while the watch still has dumps to give: one instruction at a
// time through the table, dumping at the watched address. False when the
// allowance is paid.
[[gnu::noinline, gnu::cold]] bool run_watched(Arm7& s) {
  Watch& w = watch();
  while (s.running) {
    if (s.fiq_request) enter_fiq(s);
    if (s.pc == w.address && w.count > 0) {
      --w.count;
      dump(s);
    }
    ++s.instructions;
    s.r[15] = s.pc + 8;
    arm7_ops::step(s);
    if (s.budget >= 0) return false;
    if (w.count <= 0) break;
  }
  return true;
}

}  // namespace

// Kept small: it runs once per output sample, with a few dozen instructions
// of the guest's behind it.
void Arm7::run(s32 cycles) {
  if (!running) return;
  budget -= cycles;
  if (budget >= 0) return;
  if (watch().count > 0) [[unlikely]] {
    if (!run_watched(*this)) return;
  }
  run_loop(*this);
}

}  // namespace vexil::aica

