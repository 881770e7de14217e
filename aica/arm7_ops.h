// The ARM7 core's shared internals: the bus helpers every instruction family
// inlines, the two views of an instruction's fields (the word itself for the
// table handlers, the decoded entry for the run loop), the two homes of the
// condition flags and the run loop's clock. Included only by the core's own
// files in aica/.
#pragma once
#include <array>
#include <bit>
#include <cstring>

#include "aica/arm7.h"

namespace vexil::aica::arm7_ops {

using Handler = void (*)(Arm7&, u32);

// The dispatch table (arm7_table.cpp), keyed by instruction bits 27-20 and 7-4;
// the run loop falls back to it for whatever its own paths do not cover.
extern const std::array<Handler, 4096> table;

inline u32 dispatch_key(u32 insn) { return ((insn >> 16) & 0xFF0u) | ((insn >> 4) & 0xFu); }

// What follows, and the instruction families' headers, have internal linkage:
// each of the core's files has its own copy, so the compiler sees the code of
// everything it calls out of line (load_rotated, the register accesses) and
// keeps the run loop's values in the registers that code leaves alone. (It
// cannot know that of a function another file may define.)
namespace {

// ---------------------------------------------------------------------------
// Bus. Every address is folded into sound RAM or the register block before
// host memory is touched.

static_assert(std::endian::native == std::endian::little,
              "sound RAM is accessed as little-endian host words");

[[gnu::always_inline]] inline u32 load32le(const u8* p) {
  u32 w;
  std::memcpy(&w, p, 4);
  return w;
}

inline u32 fetch32(const Arm7& s, u32 a) { return load32le(s.ram + (a & 0x1FFFFCu)); }

// Register accesses leave the handlers' hot paths, so a RAM access needs no
// saved registers around a call.
[[gnu::noinline, gnu::cold]] inline u32 bus_read(Arm7& s, u32 a, u32 size) {
  return s.bus->read(a & 0x7FFFu, size);
}
[[gnu::noinline, gnu::cold]] inline void bus_write(Arm7& s, u32 a, u32 value, u32 size) {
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
}  // namespace
}  // namespace vexil::aica::arm7_ops
