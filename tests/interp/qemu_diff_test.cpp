// Differential test of the interpreted instruction semantics against qemu-sh4
// running the same instructions (tools/sh4qemu): at least 1,000 random cases
// for every instruction kind qemu can judge. Ordinary instructions go
// through sh4_decode + interp_exec, branches and their delay slots through
// interpret. kExcluded lists what is left out and why; exec_test.cpp and
// interpreter_test.cpp cover those by hand tables.
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <vector>

#include "insn_oracle.h"
#include "sh4/decoder.h"
#include "sh4/disasm.h"
#include "sh4/fpmode.h"
#include "sh4/interp_exec.h"
#include "sh4/interpreter.h"
#include "sh4/routines.h"
#include "support/test_kit.h"

namespace vexil::sh4 {
namespace {

using testkit::FlatMemory;

// Kinds the differential test does not run, with the reason.
struct Exclusion {
  u8 kind;
  const char* reason;
};
const Exclusion kExcluded[] = {
    {kAddv, "qemu-sh4 7.2 writes the sum into Rm"},
    {kSubv, "qemu-sh4 7.2 computes T wrongly"},
    {kRotl, "qemu-sh4 7.2 computes T wrongly"},
    {kRotr, "qemu-sh4 7.2 computes T wrongly"},
    {kDiv1, "qemu-sh4 7.2 gives a wrong T in some cases (a zero divisor)"},
    {kMacW, "qemu does not model MAC.W as the SH-4 does"},
    {kTrapa, "a system call under qemu-user"},
    {kFsca, "the hardware's table, not sine and cosine"},
    {kFsrra, "the hardware's approximation"},
    {kFipr, "defined with PR = 0 only, where qemu does not round as the SH-4 does"},
    {kFtrv, "defined with PR = 0 only, where qemu does not round as the SH-4 does"},
    {kLdtlb, "privileged"},
    {kRte, "privileged"},
    {kSleep, "privileged"},
    {kLdcSr, "privileged"},   {kLdcVbr, "privileged"},  {kLdcSsr, "privileged"},
    {kLdcSpc, "privileged"},  {kLdcDbr, "privileged"},  {kLdcSgr, "privileged"},
    {kLdcBank, "privileged"}, {kLdclSr, "privileged"},  {kLdclVbr, "privileged"},
    {kLdclSsr, "privileged"}, {kLdclSpc, "privileged"}, {kLdclDbr, "privileged"},
    {kLdclSgr, "privileged"}, {kLdclBank, "privileged"}, {kStcSr, "privileged"},
    {kStcVbr, "privileged"},  {kStcSsr, "privileged"},  {kStcSpc, "privileged"},
    {kStcSgr, "privileged"},  {kStcDbr, "privileged"},  {kStcBank, "privileged"},
    {kStclSr, "privileged"},  {kStclVbr, "privileged"}, {kStclSsr, "privileged"},
    {kStclSpc, "privileged"}, {kStclSgr, "privileged"}, {kStclDbr, "privileged"},
    {kStclBank, "privileged"},
};
// Further limits on the operands, each for the same reasons: MAC.L runs
// with S = 0 only (qemu does not saturate); FTRC gets no NaN (qemu gives
// 0x7FFFFFFF, the SH-4 0x80000000); no denormal inputs (the SH-4 flushes
// them with DN = 1, qemu does not; with DN = 0 the SH-4 traps); double forms
// use even register fields (odd ones are illegal with PR = 1); PR and SZ
// are never both set; and memory operands are aligned (hardware address
// errors are not modelled).

bool excluded(u8 kind) {
  for (const Exclusion& e : kExcluded)
    if (e.kind == kind) return true;
  return false;
}

constexpr u32 kPageEnd = ORACLE_PAGE + ORACLE_PAGE_SIZE;
// qemu-user, like Linux, takes R15 in [-128, 0) at a signal as a gUSA
// atomic sequence and rewinds it (pc = R0 + R15 - 2, R15 = R1): such
// states are not given, and results that leave one are not compared.
constexpr u32 kGusaLow = 0xFFFFFF80u;
constexpr int kCasesPerKind = 1000;
constexpr int kStatesPerEncoding = 25;  // rewriting code is what costs in qemu

bool is_branch(u8 k) {
  return k == kBt || k == kBf || sh4_has_delay_slot(k);
}
bool fp_double_capable(u8 k) {
  switch (k) {
    case kFadd: case kFsub: case kFmul: case kFdiv: case kFcmpEq: case kFcmpGt: case kFsqrt:
    case kFloat: case kFtrc: case kFabs: case kFneg:
      return true;
    default:
      return false;
  }
}
bool needs_pr0(u8 k) {
  return k == kFmac || k == kFldi0 || k == kFldi1 || k == kFrchg || k == kFschg;
}
bool needs_pr1(u8 k) { return k == kFcnvds || k == kFcnvsd; }
bool fmov_kind(u8 k) { return k >= kFmov && k <= kFmovStoreR0; }

// Slot instructions for the delayed branches: register-only ones, some of
// which change the branch's own registers.
const u16 kSlotPatterns[][2] = {
    {0xF00F, 0x300C}, {0xF000, 0x7000}, {0xF00F, 0x6003}, {0xF000, 0xE000}, {0xF00F, 0x3008},
    {0xF00F, 0x200A}, {0xF0FF, 0x4000}, {0xF0FF, 0x4010}, {0xF00F, 0x3000}, {0xF0FF, 0x0029},
    {0xF0FF, 0x402A}, {0xF0FF, 0x002A}, {0xFFFF, 0x0009}, {0xFFFF, 0x0018}, {0xFFFF, 0x0008},
    {0xF00F, 0x6007}, {0xF00F, 0x600C}, {0xF00F, 0x300E},
};

struct Case {
  u32 in[IN_WORDS];
  u32 op_pc;
  bool delayed;
  bool sentinel;   // code at the page start: falling through ends at a bra
  u32 sentinel_target;
};

u32 operand(std::mt19937& rng) {
  static const u32 edges[] = {0, 1, 2, 0x7FFFFFFFu, 0x80000000u, 0xFFFFFFFFu, 0xFFu, 0x80u,
                              0xFFFFu, 0x8000u, 0x1Fu, 0x20u, 0xFFFFFFE0u};
  switch (rng() % 4) {
    case 0: return edges[rng() % std::size(edges)];
    case 1: return rng() >> (rng() % 32);
    default: return rng();
  }
}

bool denormal_or_nan32(u32 b, bool allow_nan) {
  const u32 e = b & 0x7F800000u;
  return (e == 0 && (b & 0x007FFFFFu) != 0) || (!allow_nan && e == 0x7F800000u && (b & 0x7FFFFFu));
}

u32 float_bits(std::mt19937& rng, bool allow_nan) {
  static const u32 edges[] = {0x00000000u, 0x80000000u, 0x3F800000u, 0xBF800000u, 0x7F800000u,
                              0xFF800000u, 0x4F000000u, 0xCF000000u, 0x7F7FFFFFu, 0x00800000u,
                              0x7FC00000u, 0x7FBFFFFFu};
  u32 b;
  do {
    if (rng() % 5 == 0) {
      b = edges[rng() % std::size(edges)];
    } else {
      // Exponents around 1 (and within the integer range for FTRC), with
      // some far ones.
      const u32 e = rng() % 4 == 0 ? 1 + rng() % 254 : 127 - 30 + rng() % 64;
      b = (rng() & 0x807FFFFFu) | (e << 23);
    }
  } while (denormal_or_nan32(b, allow_nan));
  return b;
}

u64 double_bits(std::mt19937& rng, bool allow_nan) {
  static const u64 edges[] = {0, 0x8000000000000000ull, 0x3FF0000000000000ull,
                              0x7FF0000000000000ull, 0xFFF0000000000000ull,
                              0x41E0000000000000ull, 0xC1E0000000000000ull,
                              0x7FF8000000000000ull, 0x7FEFFFFFFFFFFFFFull,
                              0x0010000000000000ull};
  u64 b;
  for (;;) {
    if (rng() % 5 == 0) {
      b = edges[rng() % std::size(edges)];
    } else {
      const u64 e = rng() % 4 == 0 ? 1 + rng() % 2046 : 1023 - 40 + rng() % 80;
      b = ((static_cast<u64>(rng()) << 32 | rng()) & 0x800FFFFFFFFFFFFFull) | (e << 52);
    }
    const u64 e = b & 0x7FF0000000000000ull;
    if (e == 0 && (b & 0x000FFFFFFFFFFFFFull)) continue;
    if (!allow_nan && e == 0x7FF0000000000000ull && (b & 0x000FFFFFFFFFFFFFull)) continue;
    return b;
  }
}

// An aligned address inside the data buffer with `room` bytes after it
// and 64 before.
u32 data_address(std::mt19937& rng, u32 align, u32 room) {
  const u32 span = ORACLE_DATA_SIZE - 64 - room;
  return ORACLE_DATA + 64 + (rng() % span & ~(align - 1));
}

u32 access_size(u8 k, bool sz) {
  switch (k) {
#define VEXIL_SIZE_OF(name, mn, mask, match, fmt, extra, form, size) case k##name: return size;
    VEXIL_SH4_OPCODES(VEXIL_SIZE_OF)
#undef VEXIL_SIZE_OF
    default: break;
  }
  (void)sz;
  return 0;
}

TextForm text_form(u8 k) {
  static const TextForm forms[] = {
      TextForm::None,
#define VEXIL_FORM_OF(name, mn, mask, match, fmt, extra, form, size) TextForm::form,
      VEXIL_SH4_OPCODES(VEXIL_FORM_OF)
#undef VEXIL_FORM_OF
  };
  return forms[k];
}

// Builds one case for `op` of kind k with a random state; false when this
// state cannot be set up for the encoding (the caller draws another).
bool make_case(u8 k, u16 op, u32 fpscr_mode, std::mt19937& rng, Case& out) {
  Case c{};
  u32* in = c.in;
  for (int i = 0; i < 16; ++i) in[IN_R + i] = operand(rng);
  if (in[IN_R + 15] >= kGusaLow) in[IN_R + 15] &= 0x7FFFFFFFu;
  in[IN_GBR] = operand(rng);
  in[IN_MACH] = operand(rng);
  in[IN_MACL] = operand(rng);
  in[IN_PR] = operand(rng) & ~1u;
  in[IN_T] = rng() & 1;
  in[IN_QM] = rng() & 3;
  in[IN_SEED] = rng();
  const bool pr = (fpscr_mode & kFpscrPr) != 0;
  const bool sz = (fpscr_mode & kFpscrSz) != 0;
  in[IN_FPSCR] = fpscr_mode;
  const bool allow_nan = k != kFtrc;
  for (int b = 0; b < 32; b += 2) {
    if (pr && rng() % 4 != 0) {
      const u64 d = double_bits(rng, allow_nan);
      in[IN_BANK0 + b] = static_cast<u32>(d >> 32);
      in[IN_BANK0 + b + 1] = static_cast<u32>(d);
    } else {
      in[IN_BANK0 + b] = float_bits(rng, allow_nan);
      in[IN_BANK0 + b + 1] = float_bits(rng, allow_nan);
      // Nor a denormal double from two singles.
      if (pr && (in[IN_BANK0 + b] & 0x7FF00000u) == 0) {
        in[IN_BANK0 + b] &= 0x80000000u;
        in[IN_BANK0 + b + 1] = 0;
      }
    }
  }
  in[IN_FPUL] = k == kFcnvsd ? float_bits(rng, true) : operand(rng);

  const u32 n = (op >> 8) & 15, m = (op >> 4) & 15;
  u32* r = &in[IN_R];
  const u32 size = fmov_kind(k) ? (sz ? 8 : 4) : access_size(k, sz);
  const u32 align = size == 0 ? 4 : size;
  switch (text_form(k)) {
    case TextForm::RmAtRn: case TextForm::AtRn: case TextForm::R0AtRn: case TextForm::FrmAtRn:
      r[n] = data_address(rng, align, 8);
      break;
    case TextForm::AtRmRn: case TextForm::AtRmIncRn: case TextForm::AtRmFrn:
    case TextForm::AtRmIncFrn:
      r[m] = data_address(rng, align, 8);
      break;
    case TextForm::AtRmIncCr:
      r[n] = data_address(rng, 4, 8);  // the Rm of LDC.L/LDS.L is in bits 8-11
      break;
    case TextForm::RmAtDecRn:
      // With m = n this system stores the decremented value, qemu (and the
      // manual's pseudocode) the original one: exec_test covers it.
      if (m == n) return false;
      r[n] = data_address(rng, align, 8);
      break;
    case TextForm::FrmAtDecRn:
      r[n] = data_address(rng, align, 8);
      break;
    case TextForm::CrAtDecRn:
      r[n] = data_address(rng, 4, 8);
      break;
    case TextForm::RmDispRn: r[n] = data_address(rng, 4, 64); break;
    case TextForm::DispRmRn: r[m] = data_address(rng, 4, 64); break;
    case TextForm::R0DispRm: case TextForm::DispRmR0: r[m] = data_address(rng, align, 32); break;
    case TextForm::RmR0Rn: case TextForm::FrmR0Rn: {
      if (n == 0) return false;
      const u32 a = data_address(rng, align, 8);
      r[0] = (rng() % 512) & ~(align - 1);
      r[n] = a - r[0];
      break;
    }
    case TextForm::R0RmRn: case TextForm::R0RmFrn: {
      if (m == 0) return false;
      const u32 a = data_address(rng, align, 8);
      r[0] = (rng() % 512) & ~(align - 1);
      r[m] = a - r[0];
      break;
    }
    case TextForm::R0DispGbr: case TextForm::DispGbrR0:
      in[IN_GBR] = data_address(rng, 4, 1024 + 8);
      break;
    case TextForm::ImmR0Gbr:
      in[IN_GBR] = data_address(rng, 4, 256 + 8);
      r[0] = rng() % 256;
      break;
    case TextForm::AtRmIncAtRnInc:
      // With m = n, qemu reads both operands from the same address; the
      // manual reads @Rn, increments, then reads @Rm (exec_test covers it).
      if (m == n) return false;
      r[n] = data_address(rng, 4, 8);
      r[m] = data_address(rng, 4, 8);
      break;
    default: break;
  }
  if (k == kLdsFpscr || k == kLdslFpscr) {
    // A valid mode: round to nearest or zero, never PR and SZ together.
    u32 v = (rng() & 0x00340001u) | (rng() & 1 ? kFpscrPr : 0);
    if (v & kFpscrPr) v &= ~kFpscrSz;
    if (k == kLdsFpscr) r[n] = v | (rng() & 0x3F000u);  // cause bits ignored
  }

  u32 words[ORACLE_MAX_CODE];
  u32 count = 0;
  words[count++] = ORACLE_RELOAD;
  c.delayed = sh4_has_delay_slot(k);
  const bool pc_relative = k == kMovwPc || k == kMovlPc || k == kMova;
  if (!is_branch(k)) {
    words[count++] = op;
    c.sentinel = pc_relative;
  } else {
    const DecodedInstruction d = sh4_decode(op);
    u16 slot = 0;
    if (c.delayed) {
      const auto& p = kSlotPatterns[rng() % std::size(kSlotPatterns)];
      slot = static_cast<u16>(p[1] | (rng() & ~p[0] & 0xFFFF));
    }
    const u32 len = c.delayed ? 4 : 2;
    const bool disp_form = k == kBt || k == kBf || k == kBtS || k == kBfS || k == kBra || k == kBsr;
    if (disp_form) {
      // Code at the page end when the target lies beyond it, else at the
      // page start when the target lies before it.
      const u32 end_pc = kPageEnd - len;
      const u32 start_pc = ORACLE_PAGE + 2;
      const u32 end_target = end_pc + 4 + static_cast<u32>(d.imm) * 2;
      const u32 start_target = start_pc + 4 + static_cast<u32>(d.imm) * 2;
      if (end_target >= kPageEnd || end_target < ORACLE_PAGE) {
        c.sentinel = false;
      } else if (start_target < ORACLE_PAGE) {
        c.sentinel = true;
        // A taken branch must not land where the fall-through ends.
        if (start_target == start_pc + len + 4 - 4096) return false;
      } else {
        return false;
      }
    } else {
      // A register target in one of the unmapped neighbour pages.
      const u32 target = rng() & 1 ? ORACLE_PAGE - 4096 + 2 * (rng() % 2048)
                                   : kPageEnd + 2 * (rng() % 2048);
      const u32 pc = kPageEnd - len;
      if (k == kJmp || k == kJsr) r[d.rm] = target;
      if (k == kBraf || k == kBsrf) r[d.rm] = target - (pc + 4);
      if (k == kRts) in[IN_PR] = target;
      c.sentinel = false;
    }
    words[count++] = op;
    if (c.delayed) words[count++] = slot;
  }
  if (c.sentinel) {
    // bra .-4092 into the unmapped page before, and its slot.
    c.sentinel_target = ORACLE_PAGE + 2 * count + 4 - 4096;
    words[count++] = 0xA800;
    words[count++] = 0x0009;
    in[IN_ENTRY] = ORACLE_PAGE;
  } else {
    in[IN_ENTRY] = kPageEnd - 2 * count;
  }
  c.op_pc = in[IN_ENTRY] + 2;
  in[IN_NCODE] = count;
  for (u32 i = 0; i < count; ++i) in[IN_CODE + i / 2] |= words[i] << (16 * (i & 1));
  out = c;
  return true;
}

// The FP mode for one encoding of kind k: PR, SZ, FR, DN and the rounding
// mode, within what the kind allows.
u32 fpscr_mode_for(u8 k, std::mt19937& rng) {
  u32 v = (rng() & 1) | (rng() & 1 ? kFpscrDn : 0) | (rng() & 1 ? kFpscrFr : 0);
  bool pr = rng() & 1, sz = rng() & 1;
  if (needs_pr0(k)) pr = false;
  if (needs_pr1(k)) pr = true;
  // qemu loads a 64-bit FMOV as one little-endian doubleword, so the word at
  // the address + 4 lands in the even register; the SH-4 puts the word at
  // the address there (exec_test's FmovPairs covers it).
  if (fmov_kind(k) && k != kFmov) sz = false;
  if (pr) sz = false;
  return v | (pr ? kFpscrPr : 0) | (sz ? kFpscrSz : 0);
}

u16 encoding_for(u8 k, u32 fpscr_mode, std::mt19937& rng) {
  const OpcodePattern& p = kOpcodePatterns[k - 1];
  u16 op = static_cast<u16>(p.match | (rng() & ~p.mask & 0xFFFF));
  // Even register fields for the double forms (bits 4-7 of the
  // one-operand forms are part of the opcode).
  if ((fpscr_mode & kFpscrPr) && fp_double_capable(k)) op &= (p.mask & 0x00F0) ? 0xFEFF : 0xFEEF;
  return op;
}

// The data buffer as the oracle fills it.
void fill_data(u32 seed, byte* out) {
  u32 s = seed | 1u;
  for (u32 i = 0; i < ORACLE_DATA_SIZE / 4; ++i) {
    const u32 w = oracle_next(&s);
    std::memcpy(out + 4 * i, &w, 4);
  }
}

bool single_nan(u32 b) { return (b & 0x7F800000u) == 0x7F800000u && (b & 0x007FFFFFu) != 0; }
bool double_nan(u32 hi, u32 lo) {
  return (hi & 0x7FF00000u) == 0x7FF00000u && ((hi & 0x000FFFFFu) != 0 || lo != 0);
}

struct Outcome {
  u32 out[OUT_WORDS];
};

// What the interpreter gives for one case, in the oracle's output form.
Outcome interpret_case(const Case& k, FlatMemory& mem) {
  const u32* in = k.in;
  byte* ram = mem.data();
  byte initial[ORACLE_DATA_SIZE];
  fill_data(in[IN_SEED], initial);
  std::memcpy(ram + (ORACLE_DATA & FlatMemory::kMask), initial, ORACLE_DATA_SIZE);
  for (u32 i = 0; i < in[IN_NCODE]; ++i) {
    const u16 w = static_cast<u16>(in[IN_CODE + i / 2] >> (16 * (i & 1)));
    std::memcpy(ram + ((in[IN_ENTRY] + 2 * i) & FlatMemory::kMask), &w, 2);
  }
  Context c{};
  for (int i = 0; i < 16; ++i) c.r[i] = in[IN_R + i];
  c.gbr = in[IN_GBR];
  c.mach = in[IN_MACH];
  c.macl = in[IN_MACL];
  c.pr = in[IN_PR];
  c.fpul = in[IN_FPUL];
  c.t = in[IN_T] & 1;
  c.sr = ((in[IN_QM] & 1) << 8) | ((in[IN_QM] >> 1 & 1) << 9);
  std::memcpy(c.fr, &in[IN_BANK0], 64);
  std::memcpy(c.xf, &in[IN_BANK1], 64);
  c.fpscr = 0;
  sh4_write_fpscr(&c, in[IN_FPSCR]);
  c.next_poll = kNoPoll;
  c.pc = k.op_pc;
  const u16 op = static_cast<u16>(in[IN_CODE] >> 16);
  const DecodedInstruction d = sh4_decode(op);
  if (is_branch(d.kind)) {
    InterpreterLimits lim;
    lim.max_steps = k.delayed ? 2 : 1;
    interpret(c, mem, 0xFFFFFFFEu, lim, nullptr);
  } else {
    bool skip = false;
    interp_exec(c, mem, d, k.op_pc, skip);
    c.pc = k.op_pc + 2;
  }
  // Restore the page's fill under the code words.
  for (u32 i = 0; i < in[IN_NCODE]; ++i) {
    const u16 w = static_cast<u16>(oracle_fill_word(in[IN_ENTRY] + 2 * i - ORACLE_PAGE));
    std::memcpy(ram + ((in[IN_ENTRY] + 2 * i) & FlatMemory::kMask), &w, 2);
  }
  Outcome o{};
  for (int i = 0; i < 16; ++i) o.out[OUT_R + i] = c.r[i];
  o.out[OUT_GBR] = c.gbr;
  o.out[OUT_MACH] = c.mach;
  o.out[OUT_MACL] = c.macl;
  o.out[OUT_PR] = c.pr;
  o.out[OUT_FPUL] = c.fpul;
  o.out[OUT_FPSCR] = c.fpscr;
  o.out[OUT_SR] = sh4_read_sr(&c);
  o.out[OUT_PC] = c.pc;
  o.out[OUT_SIGNAL] = 11;
  const bool fr1 = (c.fpscr & kFpscrFr) != 0;
  std::memcpy(&o.out[OUT_BANK0], fr1 ? c.xf : c.fr, 64);
  std::memcpy(&o.out[OUT_BANK1], fr1 ? c.fr : c.xf, 64);
  const byte* now = ram + (ORACLE_DATA & FlatMemory::kMask);
  u32 changes = 0;
  for (u32 chunk = 0; chunk < ORACLE_DATA_SIZE; chunk += 64) {
    if (std::memcmp(now + chunk, initial + chunk, 64) == 0) continue;
    for (u32 off = chunk; off < chunk + 64; ++off) {
      if (now[off] == initial[off]) continue;
      if (changes < ORACLE_MAX_CHANGES) o.out[OUT_CHANGES + changes] = off << 8 | now[off];
      ++changes;
    }
  }
  o.out[OUT_NCHANGES] = changes;
  return o;
}

std::vector<Case> generate(std::vector<u8>& kinds_run) {
  std::mt19937 rng(20261219);
  std::vector<Case> cases;
  for (u8 k = 1; k < kKindCount; ++k) {
    if (excluded(k)) continue;
    kinds_run.push_back(k);
    int made = 0;
    while (made < kCasesPerKind) {
      const u32 mode = fpscr_mode_for(k, rng);
      const u16 op = encoding_for(k, mode, rng);
      int tries = 0;
      for (int s = 0; s < kStatesPerEncoding && made < kCasesPerKind && tries < 100; ++tries) {
        Case c;
        if (!make_case(k, op, mode, rng, c)) continue;
        cases.push_back(c);
        ++made;
        ++s;
      }
    }
  }
  return cases;
}

std::string describe(const Case& k) {
  const u16 op = static_cast<u16>(k.in[IN_CODE] >> 16);
  std::string s = sh4_disassemble(sh4_decode(op), k.op_pc);
  if (k.delayed) {
    const u16 slot = static_cast<u16>(k.in[IN_CODE + 1]);
    s += " ; " + sh4_disassemble(sh4_decode(slot), k.op_pc + 2);
  }
  char buf[128];
  std::snprintf(buf, sizeof buf, " (%04x) fpscr=%08x t=%u", op, k.in[IN_FPSCR], k.in[IN_T]);
  return s + buf;
}

const char* field_name(u32 w) {
  static const char* names[] = {"r0",   "r1",   "r2",    "r3",  "r4",   "r5",    "r6",
                                "r7",   "r8",   "r9",    "r10", "r11",  "r12",   "r13",
                                "r14",  "r15",  "gbr",   "mach", "macl", "pr",   "fpul",
                                "fpscr", "sr",  "pc",    "signal"};
  if (w < std::size(names)) return names[w];
  if (w < OUT_BANK1) return "bank0";
  if (w < OUT_NCHANGES) return "bank1";
  return "memory";
}

TEST(InterpQemuDiff, EveryCheckableKindAgreesWithQemu) {
#if !defined(VEXIL_SH4_INSN_ORACLE_ELF) || !defined(VEXIL_QEMU_SH4)
  GTEST_SKIP() << "qemu-sh4 or the SH-4 cross compiler is not installed";
#else
  std::vector<u8> kinds;
  const std::vector<Case> cases = generate(kinds);
  EXPECT_GE(kinds.size(), 150u);
  // qemu runs in several processes at once; each keeps its records' order.
  constexpr std::size_t kProcesses = 8;
  const std::size_t per = (cases.size() + kProcesses - 1) / kProcesses;
  const std::string base = testing::TempDir() + "/vexil_qdiff_" + std::to_string(getpid());
  std::string cmd;
  for (std::size_t p = 0; p < kProcesses; ++p) {
    std::ofstream f(base + std::to_string(p) + ".in", std::ios::binary);
    for (std::size_t i = p * per; i < std::min(cases.size(), (p + 1) * per); ++i)
      f.write(reinterpret_cast<const char*>(cases[i].in), sizeof cases[i].in);
    cmd += std::string(VEXIL_QEMU_SH4) + " " + VEXIL_SH4_INSN_ORACLE_ELF + " < " + base +
           std::to_string(p) + ".in > " + base + std::to_string(p) + ".out & ";
  }
  cmd += "wait";
  ASSERT_EQ(std::system(cmd.c_str()), 0) << cmd;
  std::vector<u32> got;
  for (std::size_t p = 0; p < kProcesses; ++p) {
    std::ifstream f(base + std::to_string(p) + ".out", std::ios::binary);
    std::vector<char> bytes((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
    const std::size_t at = got.size();
    got.resize(at + bytes.size() / 4);
    std::memcpy(got.data() + at, bytes.data(), bytes.size() / 4 * 4);
    std::remove((base + std::to_string(p) + ".in").c_str());
    std::remove((base + std::to_string(p) + ".out").c_str());
  }
  ASSERT_EQ(got.size(), cases.size() * OUT_WORDS);

  FlatMemory mem;
  for (u32 off = 0; off < ORACLE_PAGE_SIZE; off += 2) {
    const u16 w = static_cast<u16>(oracle_fill_word(off));
    std::memcpy(mem.data() + ((ORACLE_PAGE + off) & FlatMemory::kMask), &w, 2);
  }
  int failures = 0;
  for (std::size_t i = 0; i < cases.size() && failures < 30; ++i) {
    const Case& k = cases[i];
    u32 q[OUT_WORDS];
    std::memcpy(q, &got[i * OUT_WORDS], sizeof q);
    if (k.sentinel && q[OUT_PC] == k.sentinel_target) q[OUT_PC] = k.op_pc + (k.delayed ? 4 : 2);
    q[OUT_FPSCR] &= ~0x3FFFCu;
    q[OUT_SR] &= 1u;
    Outcome v = interpret_case(k, mem);
    if (v.out[OUT_R + 15] >= kGusaLow) continue;
    v.out[OUT_FPSCR] &= ~0x3FFFCu;
    v.out[OUT_SR] &= 1u;
    // NaN results: guest FP runs on the host's IEEE arithmetic, which does
    // not make the SH-4's NaN encodings; any NaN stands for any other.
    const u8 kind = sh4_decode(static_cast<u16>(k.in[IN_CODE] >> 16)).kind;
    if (k.in[IN_FPSCR] & kFpscrPr) {
      for (u32 w = OUT_BANK0; w < OUT_NCHANGES; w += 2) {
        if (double_nan(q[w], q[w + 1]) && double_nan(v.out[w], v.out[w + 1])) {
          q[w] = v.out[w];
          q[w + 1] = v.out[w + 1];
        }
      }
    } else {
      for (u32 w = OUT_BANK0; w < OUT_NCHANGES; ++w)
        if (single_nan(q[w]) && single_nan(v.out[w])) q[w] = v.out[w];
    }
    if (kind == kFcnvds && single_nan(q[OUT_FPUL]) && single_nan(v.out[OUT_FPUL]))
      q[OUT_FPUL] = v.out[OUT_FPUL];
    const u32 nchanges = std::min(q[OUT_NCHANGES], ORACLE_MAX_CHANGES);
    for (u32 w = 0; w < OUT_CHANGES + nchanges; ++w) {
      if (q[w] == v.out[w]) continue;
      ++failures;
      ADD_FAILURE() << describe(k) << ": " << field_name(w) << " (word " << w << ") qemu 0x"
                    << std::hex << q[w] << ", interpreter 0x" << v.out[w] << " (was 0x"
                    << (w < OUT_BANK0 ? k.in[w] : 0) << ")";
      break;
    }
  }
  set_host_fp_mode(0);
#endif
}

}  // namespace
}  // namespace vexil::sh4
