// ARM7 block transfers (LDM and STM in every form): the table handler and the
// run loop's inlined path for the lists without S that lie in sound RAM.
#pragma once
#include "aica/arm7_ops.h"

namespace vexil::aica::arm7_ops {
namespace {

struct BitCounts {
  u8 count[256];
  constexpr BitCounts() : count() {
    for (int i = 0; i < 256; ++i) count[i] = u8(std::popcount(unsigned(i)));
  }
};
constexpr BitCounts bit_counts;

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

}  // namespace
}  // namespace vexil::aica::arm7_ops
