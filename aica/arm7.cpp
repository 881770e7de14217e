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
// 4-7 shift by register, 8 rotated immediate.

template <u32 form, class Flags, class Budget>
[[gnu::always_inline]] inline u32 operand2(Arm7& s, const Flags& f, u32 insn, u32& carry,
                                           Budget& budget) {
  if constexpr (form == 8) {
    const u32 rot = (insn >> 7) & 0x1Eu;
    const u32 value = std::rotr(insn & 0xFFu, int(rot));
    if (rot) carry = value >> 31;
    return value;
  } else if constexpr (form < 4) {
    const u32 x = s.r[insn & 15];
    const u32 a = (insn >> 7) & 31;
    if constexpr (form == 0) {  // LSL
      if (a == 0) return x;
      carry = (x >> (32 - a)) & 1;
      return x << a;
    } else if constexpr (form == 1) {  // LSR; #0 means #32
      if (a == 0) {
        carry = x >> 31;
        return 0;
      }
      carry = (x >> (a - 1)) & 1;
      return x >> a;
    } else if constexpr (form == 2) {  // ASR; #0 means #32
      if (a == 0) {
        carry = x >> 31;
        return u32(s32(x) >> 31);
      }
      carry = (x >> (a - 1)) & 1;
      return u32(s32(x) >> a);
    } else {  // ROR; #0 is RRX
      if (a == 0) {
        const u32 out = (f.c() << 31) | (x >> 1);
        carry = x & 1;
        return out;
      }
      carry = (x >> (a - 1)) & 1;
      return std::rotr(x, int(a));
    }
  } else {
    budget += 1;
    const u32 sh = s.r[(insn >> 8) & 15] & 0xFFu;
    s.r[15] += 4;  // Rm and Rn read one word further on in these forms
    const u32 x = s.r[insn & 15];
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
template <u32 op, bool S, u32 form, bool may_branch = true, class Flags, class Budget>
[[gnu::always_inline]] inline void data_processing_at(Arm7& s, Flags& f, u32 insn, u32& pc,
                                                      Budget& budget) {
  u32 carry = f.c();
  const u32 b = operand2<form>(s, f, insn, carry, budget);
  const u32 a = s.r[(insn >> 16) & 15];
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

  const u32 rd = (insn >> 12) & 15;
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
  data_processing_at<op, S, form>(s, f, insn, s.pc, s.budget);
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

template <bool accumulate, bool S, class Flags, class Budget>
[[gnu::always_inline]] inline void mul32_at(Arm7& s, Flags& f, u32 insn, Budget& budget) {
  const u32 rm = s.r[insn & 15];
  const u32 rs = s.r[(insn >> 8) & 15];
  const u32 rn = s.r[(insn >> 12) & 15];
  u32 result = rm * rs;
  if constexpr (accumulate) result += rn;
  charge_multiply(budget, rs & 0x80000000u ? ~rs : rs);
  if constexpr (accumulate) budget += 1;
  s.r[(insn >> 16) & 15] = result;
  if constexpr (S) f.set_nz(result);
}

template <bool accumulate, bool S>
void mul32(Arm7& s, u32 insn) {
  FieldFlags f{s};
  mul32_at<accumulate, S>(s, f, insn, s.budget);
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

template <int shift>
[[gnu::always_inline]] inline u32 transfer_offset(const Arm7& s, u32 carry, u32 insn) {
  if constexpr (shift < 0) {
    return insn & 0xFFFu;
  } else {
    const u32 x = s.r[insn & 15];
    const u32 a = (insn >> 7) & 31;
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
template <bool P, bool U, bool B, bool W, bool L, int shift, bool Ram, class Pc, class Budget>
[[gnu::always_inline]] inline void single_transfer_at(Arm7& s, u8* ram, u32 carry, u32 insn,
                                                      Pc&& pc, Budget& budget) {
  const u32 offset = transfer_offset<shift>(s, carry, insn);
  const u32 rn = (insn >> 16) & 15;
  const u32 rd = (insn >> 12) & 15;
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
  single_transfer_at<P, U, B, W, L, shift, false>(s, s.ram, s.c, insn, s.pc, s.budget);
}

template <bool P, bool U, bool B, bool W, bool L, int shift>
void single_transfer(Arm7& s, u32 insn) {
  const u32 base = s.r[(insn >> 16) & 15];
  const u32 offset = transfer_offset<shift>(s, s.c, insn);
  const u32 address = P ? (U ? base + offset : base - offset) : base;
  if (address & 0x800000u) [[unlikely]] return single_transfer_bus<P, U, B, W, L, shift>(s, insn);
  single_transfer_at<P, U, B, W, L, shift, true>(s, s.ram, s.c, insn, s.pc, s.budget);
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
// reading r15 back, and r15 is left as branch_at leaves it (the target + 4).
template <bool link, class Budget>
[[gnu::always_inline]] inline void loop_branch(u32* r, u32 insn, u32& pc8, Budget& budget) {
  budget += 3;
  if constexpr (link) r[14] = pc8 - 8;
  pc8 += u32(s32(insn << 8) >> 6) + 4;
  r[15] = pc8 - 4;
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
// The run loop's inlined paths, chosen by instruction bits 27-20 (and 7-4
// where those pick the operand form). They cover what needs neither the AICA
// registers nor a change of mode or status word: data processing with any
// operand form and a destination other than r15, MUL and MLA, single
// transfers within sound RAM, block transfers without S within sound RAM, B
// and BL. Everything else returns false, before it has changed anything, and
// goes through the table.

template <bool P, bool U, bool B, bool W, bool L, int shift>
[[gnu::always_inline]] inline bool transfer_fast(Arm7& s, const LoopFlags& f, u8* ram, u32 insn,
                                                 u32& pc8, LoopClock& budget) {
  const u32 base = s.r[(insn >> 16) & 15];
  const u32 offset = transfer_offset<shift>(s, f.c(), insn);
  const u32 address = P ? (U ? base + offset : base - offset) : base;
  if (address & 0x800000u) return false;
  single_transfer_at<P, U, B, W, L, shift, true>(s, ram, f.c(), insn, LoopPc{pc8}, budget);
  return true;
}

// Not MRS, MSR or the undefined keys beside them (the S-less compares), and
// not a write to r15 (which branches and may restore the status word).
template <u32 op, bool S, u32 form>
[[gnu::always_inline]] inline bool dp_fast(Arm7& s, LoopFlags& f, u32 insn, LoopClock& budget) {
  if constexpr (op >= 8 && op <= 11 && !S) {
    return false;
  } else {
    if (((insn >> 12) & 15) == 15) return false;
    u32 unused_pc = 0;  // never written: Rd is not r15
    data_processing_at<op, S, form, false>(s, f, insn, unused_pc, budget);
    return true;
  }
}

// Data processing at bits 27-20 = hi (below 0x20) whose bits 7-4 are lo: lo
// even is a shift by an immediate, 1-7 odd a shift by register, 9 a multiply
// (MUL and MLA only; the long multiplies and swaps take the table).
template <u32 hi, u32 lo>
[[gnu::always_inline]] inline bool exec_dp(Arm7& s, LoopFlags& f, u32 insn, LoopClock& budget) {
  constexpr u32 op = (hi >> 1) & 15;
  constexpr bool S = (hi & 1) != 0;
  if constexpr (lo == 9) {
    if constexpr (hi < 0x04) {
      mul32_at<(hi & 2) != 0, S>(s, f, insn, budget);
      return true;
    } else {
      return false;
    }
  } else if constexpr (lo & 1) {
    return dp_fast<op, S, 4 + ((lo >> 1) & 3)>(s, f, insn, budget);
  } else {
    return dp_fast<op, S, (lo >> 1) & 3>(s, f, insn, budget);
  }
}

// A register-offset single transfer at bits 27-20 = 0x60 + h, shifted by
// LSL, LSR, ASR or ROR (shift 0-3).
template <u32 h, int shift>
[[gnu::always_inline]] inline bool exec_xfer(Arm7& s, const LoopFlags& f, u8* ram, u32 insn,
                                             u32& pc8, LoopClock& budget) {
  constexpr u32 hi = 0x60 + h;
  return transfer_fast<(hi & 0x10) != 0, (hi & 0x08) != 0, (hi & 0x04) != 0, (hi & 0x02) != 0,
                       (hi & 0x01) != 0, shift>(s, f, ram, insn, pc8, budget);
}

// LDM and STM without the S bit whose words lie in one run of sound RAM (the
// pushes and pops of a sound driver's calls). The first and the last word
// decide: the list spans at most 64 bytes, so a run that reached the
// registers at bit 23, or wrapped at 24 bits, would have one of them there;
// and a run that would wrap at the end of the RAM takes the table. Order and
// costs are those of block_transfer.
template <bool P, bool U, bool W, bool L>
[[gnu::always_inline]] inline bool block_fast(Arm7& s, u8* ram, u32 insn, u32& pc8,
                                              LoopClock& budget) {
  LoopPc pc{pc8};
  const u32 list = insn & 0xFFFFu;
  const u32 count = block_count(list);
  const u32 rn = (insn >> 16) & 15;
  const u32 base = s.r[rn];
  const u32 address = block_start<P, U>(base, count);
  const u32 last = address + 4 * count - 4;
  if (list == 0 || ((address | last) & 0x800000u) || (address & 0x1FFFFCu) > (last & 0x1FFFFCu))
    return false;
  // A write-back into r15 would change the r15 word that STM stores after it.
  if (!L && W && rn == 15) return false;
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
    u32 rest = list;
    do {
      std::memcpy(&s.r[std::countr_zero(rest)], p, 4);
      p += 4;
      rest &= rest - 1;
    } while (rest);
    // Without S the loaded word is taken whole, bits 1-0 included.
    if (insn & 0x8000u) {
      pc = s.r[15];
      s.r[15] = pc + 4;
    }
    // The fields are taken from insn again, and the base from the register,
    // which keeps the loop above free of spills. An unlisted base is not
    // loaded, so it still holds the old base.
    if constexpr (W) {
      const u32 b = (insn >> 16) & 15;
      if (!((insn >> b) & 1)) s.r[b] = U ? s.r[b] + 4 * count : s.r[b] - 4 * count;
    }
  }
  return true;
}

// The rest by bits 27-20 alone (0x00-0x1F and 0x60-0x7F go through exec_dp
// and exec_xfer, B and BL through loop_branch).
template <u32 hi>
[[gnu::always_inline]] inline bool exec_fast(Arm7& s, LoopFlags& f, u8* ram, u32 insn, u32& pc8,
                                             LoopClock& budget) {
  if constexpr (hi >= 0x20 && hi < 0x40) {
    return dp_fast<(hi >> 1) & 15, (hi & 1) != 0, 8>(s, f, insn, budget);
  } else if constexpr (hi >= 0x40 && hi < 0x60) {
    return transfer_fast<(hi & 0x10) != 0, (hi & 0x08) != 0, (hi & 0x04) != 0, (hi & 0x02) != 0,
                         (hi & 0x01) != 0, -1>(s, f, ram, insn, pc8, budget);
  } else if constexpr (hi >= 0x80 && hi < 0xA0 && !(hi & 0x04)) {
    return block_fast<(hi & 0x10) != 0, (hi & 0x08) != 0, (hi & 0x02) != 0, (hi & 0x01) != 0>(
        s, ram, insn, pc8, budget);
  } else {
    return false;
  }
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
}

}  // namespace

void Arm7::init(ArmBus* b) {
  instructions = fiqs = swis = undefined_count = 0;
  for (u64& f : fiqs_by_level) f = 0;
  clear_state(*this);
  bus = b;
  ram = b ? b->sound_ram() : nullptr;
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

// Calls X(k) for k = 0 to 255.
#define VEXIL_ARM7_EACH_256(X) \
  X(0) X(1) X(2) X(3) X(4) X(5) X(6) X(7) X(8) X(9) X(10) X(11) X(12) X(13) X(14) X(15) \
  X(16) X(17) X(18) X(19) X(20) X(21) X(22) X(23) X(24) X(25) X(26) X(27) X(28) X(29) X(30) X(31) \
  X(32) X(33) X(34) X(35) X(36) X(37) X(38) X(39) X(40) X(41) X(42) X(43) X(44) X(45) X(46) X(47) \
  X(48) X(49) X(50) X(51) X(52) X(53) X(54) X(55) X(56) X(57) X(58) X(59) X(60) X(61) X(62) X(63) \
  X(64) X(65) X(66) X(67) X(68) X(69) X(70) X(71) X(72) X(73) X(74) X(75) X(76) X(77) X(78) X(79) \
  X(80) X(81) X(82) X(83) X(84) X(85) X(86) X(87) X(88) X(89) X(90) X(91) X(92) X(93) X(94) X(95) \
  X(96) X(97) X(98) X(99) X(100) X(101) X(102) X(103) X(104) X(105) X(106) X(107) X(108) X(109) X(110) X(111) \
  X(112) X(113) X(114) X(115) X(116) X(117) X(118) X(119) X(120) X(121) X(122) X(123) X(124) X(125) X(126) X(127) \
  X(128) X(129) X(130) X(131) X(132) X(133) X(134) X(135) X(136) X(137) X(138) X(139) X(140) X(141) X(142) X(143) \
  X(144) X(145) X(146) X(147) X(148) X(149) X(150) X(151) X(152) X(153) X(154) X(155) X(156) X(157) X(158) X(159) \
  X(160) X(161) X(162) X(163) X(164) X(165) X(166) X(167) X(168) X(169) X(170) X(171) X(172) X(173) X(174) X(175) \
  X(176) X(177) X(178) X(179) X(180) X(181) X(182) X(183) X(184) X(185) X(186) X(187) X(188) X(189) X(190) X(191) \
  X(192) X(193) X(194) X(195) X(196) X(197) X(198) X(199) X(200) X(201) X(202) X(203) X(204) X(205) X(206) X(207) \
  X(208) X(209) X(210) X(211) X(212) X(213) X(214) X(215) X(216) X(217) X(218) X(219) X(220) X(221) X(222) X(223) \
  X(224) X(225) X(226) X(227) X(228) X(229) X(230) X(231) X(232) X(233) X(234) X(235) X(236) X(237) X(238) X(239) \
  X(240) X(241) X(242) X(243) X(244) X(245) X(246) X(247) X(248) X(249) X(250) X(251) X(252) X(253) X(254) X(255)
#define VEXIL_ARM7_LABEL(k) &&fast_##k,
#define VEXIL_ARM7_R16(x) x, x, x, x, x, x, x, x, x, x, x, x, x, x, x, x
#define VEXIL_ARM7_R64(x) VEXIL_ARM7_R16(x), VEXIL_ARM7_R16(x), VEXIL_ARM7_R16(x), VEXIL_ARM7_R16(x)
// Condition c: B and BL (bits 27-24 0xA and 0xB) test it in place, every
// other instruction goes through `cond_c`.
#define VEXIL_ARM7_ROW(c)                                                      \
  VEXIL_ARM7_R64(&&cond_##c), VEXIL_ARM7_R64(&&cond_##c),                      \
      VEXIL_ARM7_R16(&&cond_##c), VEXIL_ARM7_R16(&&cond_##c),                  \
      VEXIL_ARM7_R16(&&b_##c), VEXIL_ARM7_R16(&&bl_##c),                       \
      VEXIL_ARM7_R64(&&cond_##c),
// Passed: dispatched as if the condition were 14 (no handler reads it). A
// taken and a not-taken branch each end with their own charge and dispatch,
// so that the branch's cost and the base cost are one add.
#define VEXIL_ARM7_BRANCHES(c)                                                  \
  b_##c : if (arm7_ops::condition_is<c>(f)) {                                   \
    arm7_ops::loop_branch<false>(s.r, insn, pc8, budget);                       \
    VEXIL_ARM7_NEXT;                                                            \
  }                                                                             \
  VEXIL_ARM7_NEXT;                                                              \
  bl_##c : if (arm7_ops::condition_is<c>(f)) {                                  \
    arm7_ops::loop_branch<true>(s.r, insn, pc8, budget);                        \
    VEXIL_ARM7_NEXT;                                                            \
  }                                                                             \
  VEXIL_ARM7_NEXT;                                                              \
  cond_##c : if (arm7_ops::condition_is<c>(f)) {                                \
    insn = (insn & 0x0FFFFFFFu) | 0xE0000000u;                                  \
    goto* labels[insn >> 20];                                                   \
  }                                                                             \
  VEXIL_ARM7_NEXT;
// Bits 27-20 alone do not tell the operand form of data processing (0x00-0x1F)
// or of a register-offset transfer (0x60-0x7F): those go on through a second
// table keyed by bits 7-4, so each form has its own inlined body.
#define VEXIL_ARM7_BODY(k)                                                       \
  fast_##k : if constexpr ((k) < 0x20) goto* labels[4096 + ((k) & 31) * 16 + ((insn >> 4) & 15)]; \
  else if constexpr ((k) >= 0x60 && (k) < 0x80)                                  \
    goto* labels[4096 + 512 + ((k) & 31) * 16 + ((insn >> 4) & 15)];             \
  else if constexpr ((k) >= 0xA0 && (k) < 0xC0) {                               \
    arm7_ops::loop_branch<((k) & 0x10) != 0>(s.r, insn, pc8, budget);            \
    VEXIL_ARM7_NEXT;                                                             \
  } else {                                                                       \
    bool done;                                                                   \
    done = arm7_ops::exec_fast<k>(s, f, ram, insn, pc8, budget);                 \
    if (done) VEXIL_ARM7_NEXT;                                                   \
  }                                                                              \
  goto slow;
// Bits 7-4: even, a shift by an immediate (bit 7 is part of the amount); 1, 3,
// 5, 7, a shift by register; 9, a multiply or a swap; B, D, F, a halfword or
// signed transfer (always through the table).
#define VEXIL_ARM7_DP_ROW(h)                                                        \
  &&dp_##h##_0, &&dp_##h##_1, &&dp_##h##_2, &&dp_##h##_3, &&dp_##h##_4, &&dp_##h##_5, \
   &&dp_##h##_6, &&dp_##h##_7, &&dp_##h##_0, &&dp_##h##_9, &&dp_##h##_2, &&slow,      \
   &&dp_##h##_4, &&slow, &&dp_##h##_6, &&slow,
#define VEXIL_ARM7_DP_FORM(h, lo)                                                   \
  dp_##h##_##lo : if (arm7_ops::exec_dp<(h), (lo)>(s, f, insn, budget)) VEXIL_ARM7_NEXT; \
  goto slow;
#define VEXIL_ARM7_DP_BODIES(h)                                                      \
  VEXIL_ARM7_DP_FORM(h, 0) VEXIL_ARM7_DP_FORM(h, 1) VEXIL_ARM7_DP_FORM(h, 2)         \
  VEXIL_ARM7_DP_FORM(h, 3) VEXIL_ARM7_DP_FORM(h, 4) VEXIL_ARM7_DP_FORM(h, 5)         \
  VEXIL_ARM7_DP_FORM(h, 6) VEXIL_ARM7_DP_FORM(h, 7) VEXIL_ARM7_DP_FORM(h, 9)
// Register-offset transfers: bits 6-5 pick the shift; bit 4 set is undefined.
#define VEXIL_ARM7_XFER_ROW(h)                                                        \
  &&xfer_##h##_0, &&slow, &&xfer_##h##_1, &&slow, &&xfer_##h##_2, &&slow, &&xfer_##h##_3, \
   &&slow, &&xfer_##h##_0, &&slow, &&xfer_##h##_1, &&slow, &&xfer_##h##_2, &&slow,       \
   &&xfer_##h##_3, &&slow,
#define VEXIL_ARM7_XFER_FORM(h, sh)                                                   \
  xfer_##h##_##sh : {                                                                 \
    bool done;                                                                        \
    done = arm7_ops::exec_xfer<(h), (sh)>(s, f, ram, insn, pc8, budget);              \
    if (done) VEXIL_ARM7_NEXT;                                                        \
  }                                                                                   \
  goto slow;
#define VEXIL_ARM7_XFER_BODIES(h)                                                    \
  VEXIL_ARM7_XFER_FORM(h, 0) VEXIL_ARM7_XFER_FORM(h, 1) VEXIL_ARM7_XFER_FORM(h, 2)   \
  VEXIL_ARM7_XFER_FORM(h, 3)
#define VEXIL_ARM7_EACH_32(X)                                                          \
  X(0) X(1) X(2) X(3) X(4) X(5) X(6) X(7) X(8) X(9) X(10) X(11) X(12) X(13) X(14) X(15) \
  X(16) X(17) X(18) X(19) X(20) X(21) X(22) X(23) X(24) X(25) X(26) X(27) X(28) X(29) \
  X(30) X(31)
// Fetch and dispatch, copied to the end of every path (so that each has its
// own indirect jump). The base cost is charged at the end of the instruction
// (VEXIL_ARM7_NEXT), where its add also serves the end-of-allowance test.
#define VEXIL_ARM7_STEP                                \
  do {                                                 \
    s.r[15] = pc8;                                     \
    insn = arm7_ops::load32le(ram + ((pc8 - 8) & 0x1FFFFCu)); \
    pc8 += 4;                                          \
    goto* labels[insn >> 20];                          \
  } while (false)
// The loop keeps pc + 8 (what the next instruction reads as r15) rather than
// pc, which saves an add per step; the paths that may set pc do so through
// LoopPc.
#define VEXIL_ARM7_NEXT            \
  do {                             \
    budget.tick();                 \
    if (budget.paid()) goto out;   \
    VEXIL_ARM7_STEP;               \
  } while (false)

// The steps of Arm7::run without the watch test. pc, budget, the instruction
// count, the RAM pointer and the condition flags live in locals; they are
// written back before a table handler (which may reach the AICA registers,
// change mode or reset the core) and re-read after it, and `running` and
// `fiq_request` are re-read after every table handler. The inlined paths
// change neither. At `top` the flags are in the core's fields.
// Dispatch is on instruction bits 31-20 through a table of label addresses
// (a GNU extension that both supported compilers provide), then for two
// ranges on bits 7-4 through the second tables held at its end.
void run_loop(Arm7& s) {
  static const void* const labels[] = {
      VEXIL_ARM7_ROW(0) VEXIL_ARM7_ROW(1) VEXIL_ARM7_ROW(2) VEXIL_ARM7_ROW(3)
      VEXIL_ARM7_ROW(4) VEXIL_ARM7_ROW(5) VEXIL_ARM7_ROW(6) VEXIL_ARM7_ROW(7)
      VEXIL_ARM7_ROW(8) VEXIL_ARM7_ROW(9) VEXIL_ARM7_ROW(10) VEXIL_ARM7_ROW(11)
      VEXIL_ARM7_ROW(12) VEXIL_ARM7_ROW(13)
      VEXIL_ARM7_EACH_256(VEXIL_ARM7_LABEL)
      VEXIL_ARM7_R64(&&next), VEXIL_ARM7_R64(&&next), VEXIL_ARM7_R64(&&next),
      VEXIL_ARM7_R64(&&next),  // condition 15: never
      // The second tables follow in the same array, so that they are reached
      // from the same base register: 32 rows of 16 for bits 27-20 = 0x00-0x1F,
      // then 32 for 0x60-0x7F.
      VEXIL_ARM7_EACH_32(VEXIL_ARM7_DP_ROW)
      VEXIL_ARM7_EACH_32(VEXIL_ARM7_XFER_ROW)
  };
  static_assert(sizeof labels / sizeof labels[0] == 4096 + 512 + 512);
  u32 pc8 = s.pc + 8;
  arm7_ops::LoopClock budget;
  budget.load(s);
  u8* ram = s.ram;
  arm7_ops::LoopFlags f{s};
  u32 insn;
top:
  if (!s.running) goto written_back;
  if (s.fiq_request) [[unlikely]] {
    s.pc = pc8 - 8;
    enter_fiq(s);
    pc8 = s.pc + 8;
  }
  f.load();
  VEXIL_ARM7_STEP;

  VEXIL_ARM7_EACH_256(VEXIL_ARM7_BODY)
  VEXIL_ARM7_EACH_32(VEXIL_ARM7_DP_BODIES)
  VEXIL_ARM7_EACH_32(VEXIL_ARM7_XFER_BODIES)
  VEXIL_ARM7_BRANCHES(0) VEXIL_ARM7_BRANCHES(1) VEXIL_ARM7_BRANCHES(2) VEXIL_ARM7_BRANCHES(3)
  VEXIL_ARM7_BRANCHES(4) VEXIL_ARM7_BRANCHES(5) VEXIL_ARM7_BRANCHES(6) VEXIL_ARM7_BRANCHES(7)
  VEXIL_ARM7_BRANCHES(8) VEXIL_ARM7_BRANCHES(9) VEXIL_ARM7_BRANCHES(10) VEXIL_ARM7_BRANCHES(11)
  VEXIL_ARM7_BRANCHES(12) VEXIL_ARM7_BRANCHES(13)
next:
  VEXIL_ARM7_NEXT;
slow:
  budget.tick();  // what Arm7::step charges before its handlers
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

#undef VEXIL_ARM7_EACH_32
#undef VEXIL_ARM7_XFER_BODIES
#undef VEXIL_ARM7_XFER_FORM
#undef VEXIL_ARM7_XFER_ROW
#undef VEXIL_ARM7_DP_BODIES
#undef VEXIL_ARM7_DP_FORM
#undef VEXIL_ARM7_DP_ROW
#undef VEXIL_ARM7_NEXT
#undef VEXIL_ARM7_STEP
#undef VEXIL_ARM7_BODY
#undef VEXIL_ARM7_BRANCHES
#undef VEXIL_ARM7_ROW
#undef VEXIL_ARM7_R64
#undef VEXIL_ARM7_R16
#undef VEXIL_ARM7_LABEL
#undef VEXIL_ARM7_EACH_256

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
