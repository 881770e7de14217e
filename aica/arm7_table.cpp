// The ARM7 dispatch table: one handler for each of the 4096 keys made of
// instruction bits 27-20 and 7-4, instantiated from the instruction families'
// templates, with the branches, SWI and the undefined keys beside them; and
// Arm7::step, which fetches, tests the condition and dispatches through it.
#include <cstddef>
#include <utility>

#include "aica/arm7_block_transfer.h"
#include "aica/arm7_data_processing.h"
#include "aica/arm7_multiply.h"
#include "aica/arm7_ops.h"
#include "aica/arm7_transfer.h"

namespace vexil::aica::arm7_ops {

// ---------------------------------------------------------------------------
// Branches, SWI, undefined.

template <bool link, class Budget>
[[gnu::always_inline]] inline void branch_at(Arm7& s, u32 insn, u32& pc, Budget& budget) {
  // Charged on top of the 6 that Arm7::step has already added, so a branch run through step costs
  // 9.
  budget += 3;
  // The left shift drops the condition and opcode and puts bit 23 in the sign position; the
  // arithmetic right shift then sign-extends the field and leaves it multiplied by 4. For
  // 0xEAFFFFFE this gives 0xFFFFFE00, then -8.
  const u32 offset = u32(s32(insn << 8) >> 6);
  // The return address has to be taken before r15 moves to the target.
  if constexpr (link) s.r[14] = s.r[15] - 4;
  s.r[15] += offset;
  pc = s.r[15];
  // r15 is left 4 ahead of pc, the address fetched next.
  s.r[15] += 4;
}

template <bool link>
void branch(Arm7& s, u32 insn) {
  branch_at<link>(s, insn, s.pc, s.budget);
}

void software_interrupt(Arm7& s, u32) {
  s.budget += 3;
  s.swi();
}

void undefined_instruction(Arm7& s, u32) { s.undefined(); }

// ---------------------------------------------------------------------------
// The table.

template <u32 key>
constexpr Handler handler_for() {
  constexpr u32 hi = key >> 4;   // bits 27-20
  constexpr u32 lo = key & 15;   // bits 7-4
  if constexpr (key < 0x200) {
    constexpr u32 op = (key >> 5) & 15;
    constexpr bool S = (key >> 4) & 1;
    // Odd lo values from 9 up have bits 7 and 4 both set, which is no valid shift form, so they
    // are sorted out before data processing can claim them.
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
      // Bit 20 selects a load here rather than flag setting, and the signed transfers exist only
      // as loads.
      if constexpr (!S) return &undefined_instruction;
      else
        return &signed_load<(key & 0x100) != 0, (key & 0x80) != 0, (key & 0x40) != 0,
                            (key & 0x20) != 0, lo == 0xF>;
    } else if constexpr (op >= 8 && op <= 11 && !S) {
      // Compare opcodes without S encode the status register moves. The tests match the whole key,
      // so a nonzero lo, as in 0x121, ends up undefined.
      if constexpr (key == 0x100) return &mrs_cpsr;
      else if constexpr (key == 0x140) return &mrs_spsr;
      else if constexpr (key == 0x120) return &msr_cpsr<false>;
      else if constexpr (key == 0x160) return &msr_spsr<false>;
      else return &undefined_instruction;
    } else {
      // Forms 0-3 shift by an immediate amount, 4-7 by a register. lo = 5 gives 4 + 2 = 6, ASR by
      // register; lo = 0xC gives 2, ASR by immediate, its top bit being part of the amount.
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
      // Form 8 is the immediate operand; lo is then part of the constant and selects nothing.
      return &data_processing<op, S, 8>;
    }
  } else if constexpr (key < 0x800) {
    constexpr bool reg = (key & 0x200) != 0;
    if constexpr (reg && (lo & 1)) {
      return &undefined_instruction;
    } else {
      // Bits 6-5 name the shift type only with a register offset; otherwise they belong to the
      // 12-bit offset, and -1 selects that form.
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
  // A fold may only join keys for which handler_for returns the same handler, so a new distinction
  // there needs a matching one here.
  const u32 lo = key & 15;
  if (key < 0x200) {
    if (lo == 9 || lo == 0xB || lo == 0xD || lo == 0xF) return key;
    // All four low bits matter in this group: folding 0x128 to 0x120 would turn an undefined word
    // into an MSR.
    if ((key & 0x190) == 0x100) return key;  // MRS/MSR and their neighbours
    return (lo & 1) ? key : (key & ~8u);    // LSL#/LSR#/ASR#/ROR#: bit 7 free
  }
  if (key < 0x400) return key & ~15u;
  if (key < 0x600) return key & ~15u;
  // A register offset with bit 4 set is undefined, so it shares the coprocessor keys'
  // representative.
  if (key < 0x800) return (lo & 1) ? 0xC00 : (key & ~8u);
  if (key < 0xA00) return key & ~15u;
  if (key < 0xB00) return 0xA00;
  if (key < 0xC00) return 0xB00;
  if (key < 0xF00) return 0xC00;
  return 0xF00;
}

template <std::size_t... K>
constexpr auto make_table(std::index_sequence<K...>) {
  // The index stays the full key; only the template argument is folded, so dispatch needs no
  // folding at run time.
  return std::array<Handler, sizeof...(K)>{handler_for<canonical_key(K)>()...};
}

constinit const std::array<Handler, 4096> table = make_table(std::make_index_sequence<4096>());

constexpr bool condition_passes(u32 cond, u32 flags) {
  // This bit order must match the flags word that Arm7::step packs.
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
  // Condition 0 (Z set) passes for flags 4-7 and 12-15, so its entry is 0xF0F0.
  std::array<u16, 16> t{};
  for (u32 cond = 0; cond < 16; ++cond)
    for (u32 f = 0; f < 16; ++f)
      if (condition_passes(cond, f)) t[cond] |= u16(1u << f);
  return t;
}();

}  // namespace vexil::aica::arm7_ops

namespace vexil::aica {

void Arm7::step() {
  using arm7_ops::conditions;
  const u32 insn = arm7_ops::fetch32(*this, pc);
  // pc and budget advance before the condition test, so a skipped instruction still costs 6 and
  // execution moves on, while a branch handler can overwrite pc.
  pc += 4;
  budget += 6;
  const u32 cond = insn >> 28;
  if (cond != 14) [[unlikely]] {
    const u32 flags = (u32(n) << 3) | (u32(z) << 2) | (u32(c) << 1) | v;
    if (!((conditions[cond] >> flags) & 1)) return;
  }
  arm7_ops::table[arm7_ops::dispatch_key(insn)](*this, insn);
}

}  // namespace vexil::aica
