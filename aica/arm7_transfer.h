// ARM7 single transfers (LDR, STR, LDRB, STRB in every addressing form), the
// signed loads LDRSB and LDRSH, and the swaps SWP and SWPB: the table
// handlers and the run loop's inlined path for transfers within sound RAM.
#pragma once
#include "aica/arm7_ops.h"

namespace vexil::aica::arm7_ops {
namespace {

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
[[gnu::noinline, gnu::cold]] inline u32 load_rotated(const u8* ram, u32 address) {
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

// The run loop's path: false, with nothing changed, when the address falls in
// the AICA registers, so the word goes through the table.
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

// A register-offset (shift 0-3: LSL, LSR, ASR, ROR) or immediate-offset
// (shift -1) single transfer whose bits 24-20 are h.
template <u32 h, int shift>
[[gnu::always_inline]] inline bool exec_xfer(Arm7& s, const LoopFlags& f, u8* ram,
                                             const Entry& o, u32& pc8, LoopClock& budget) {
  return transfer_fast<(h & 0x10) != 0, (h & 0x08) != 0, (h & 0x04) != 0, (h & 0x02) != 0,
                       (h & 0x01) != 0, shift>(s, f, ram, o, pc8, budget);
}

}  // namespace
}  // namespace vexil::aica::arm7_ops
