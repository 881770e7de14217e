// The body of interp_exec, shared by interp_exec.cpp and the interpreter's
// run loop, which inlines it. Include only from those two files.
#pragma once
#include <algorithm>
#include <cmath>
#include <cstring>

#include "sh4/dispatch.h"
#include "sh4/interp_exec.h"
#include "sh4/routines.h"
#include "sh4/runtime.h"
#include "sh4/trace.h"

namespace vexil::sh4::interp_detail {

inline u32 sext8(u32 v) { return static_cast<u32>(static_cast<s32>(static_cast<s8>(v))); }
inline u32 sext16(u32 v) { return static_cast<u32>(static_cast<s32>(static_cast<s16>(v))); }

// The memory interface handed to routines outside the interpreter. A
// wrapper around a Memory (the run loop's main-RAM fast path) provides its
// own overload, found by argument-dependent lookup.
inline Memory* memory_of(Memory& m) { return &m; }

// PR and SZ, read by each FPU instruction when it runs.
inline bool pr_on(const Context& c) { return (c.fpscr & kFpscrPr) != 0; }
inline bool sz_on(const Context& c) { return (c.fpscr & kFpscrSz) != 0; }

inline float fr_f(const Context& c, u32 n) { return sh4_bits_to_float(c.fr[n]); }
inline void set_fr(Context& c, u32 n, float v) { c.fr[n] = sh4_float_to_bits(v); }

// Executes d at pc and returns 0, or returns 1 without doing anything for a
// branch (BT, BF and the delayed branches), which is the run loop's to take.
// M is Memory, or a wrapper whose accesses then inline (the same functions,
// called directly). D is DecodedInstruction or the run loop's compact form of
// it: any record with its kind, opcode, rn, rm, imm and bank fields.
template <class M, class D>
[[gnu::always_inline]] inline int exec(Context& c, M& m, const D& d, u32 pc, bool& skip_poll) {
  u32* const r = c.r;
  // Operands are read from d in each case, where they are used: read once
  // up front they would be live (and spilled) across the whole switch.
  switch (d.kind) {
    // ---- Data transfer ----
    case kMovImm: r[d.rn] = static_cast<u32>(d.imm); break;
    case kMovwPc: r[d.rn] = sext16(m.read16(pc + 4 + static_cast<u32>(d.imm) * 2)); break;
    case kMovlPc: r[d.rn] = m.read32((pc & ~3u) + 4 + static_cast<u32>(d.imm) * 4); break;
    case kMova: r[0] = (pc & ~3u) + 4 + static_cast<u32>(d.imm) * 4; break;
    case kMov: r[d.rn] = r[d.rm]; break;
    case kMovbStore: m.write8(r[d.rn], static_cast<u8>(r[d.rm])); break;
    case kMovwStore: m.write16(r[d.rn], static_cast<u16>(r[d.rm])); break;
    case kMovlStore: m.write32(r[d.rn], r[d.rm]); break;
    case kMovbLoad: r[d.rn] = sext8(m.read8(r[d.rm])); break;
    case kMovwLoad: r[d.rn] = sext16(m.read16(r[d.rm])); break;
    case kMovlLoad: r[d.rn] = m.read32(r[d.rm]); break;
    // Rn is decremented first, so with m = n the decremented value is stored.
    case kMovbPush: r[d.rn] -= 1; m.write8(r[d.rn], static_cast<u8>(r[d.rm])); break;
    case kMovwPush: r[d.rn] -= 2; m.write16(r[d.rn], static_cast<u16>(r[d.rm])); break;
    case kMovlPush: r[d.rn] -= 4; m.write32(r[d.rn], r[d.rm]); break;
    case kMovbPop: { const u32 v = sext8(m.read8(r[d.rm])); if (d.rn != d.rm) r[d.rm] += 1; r[d.rn] = v; break; }
    case kMovwPop: { const u32 v = sext16(m.read16(r[d.rm])); if (d.rn != d.rm) r[d.rm] += 2; r[d.rn] = v; break; }
    case kMovlPop: { const u32 v = m.read32(r[d.rm]); if (d.rn != d.rm) r[d.rm] += 4; r[d.rn] = v; break; }
    case kMovlStoreDisp: m.write32(r[d.rn] + static_cast<u32>(d.imm) * 4, r[d.rm]); break;
    case kMovlLoadDisp: r[d.rn] = m.read32(r[d.rm] + static_cast<u32>(d.imm) * 4); break;
    case kMovbStoreDisp: m.write8(r[d.rm] + static_cast<u32>(d.imm), static_cast<u8>(r[0])); break;
    case kMovwStoreDisp: m.write16(r[d.rm] + static_cast<u32>(d.imm) * 2, static_cast<u16>(r[0])); break;
    case kMovbLoadDisp: r[0] = sext8(m.read8(r[d.rm] + static_cast<u32>(d.imm))); break;
    case kMovwLoadDisp: r[0] = sext16(m.read16(r[d.rm] + static_cast<u32>(d.imm) * 2)); break;
    case kMovbStoreR0: m.write8(r[0] + r[d.rn], static_cast<u8>(r[d.rm])); break;
    case kMovwStoreR0: m.write16(r[0] + r[d.rn], static_cast<u16>(r[d.rm])); break;
    case kMovlStoreR0: m.write32(r[0] + r[d.rn], r[d.rm]); break;
    case kMovbLoadR0: r[d.rn] = sext8(m.read8(r[0] + r[d.rm])); break;
    case kMovwLoadR0: r[d.rn] = sext16(m.read16(r[0] + r[d.rm])); break;
    case kMovlLoadR0: r[d.rn] = m.read32(r[0] + r[d.rm]); break;
    case kMovbStoreGbr: m.write8(c.gbr + static_cast<u32>(d.imm), static_cast<u8>(r[0])); break;
    case kMovwStoreGbr: m.write16(c.gbr + static_cast<u32>(d.imm) * 2, static_cast<u16>(r[0])); break;
    case kMovlStoreGbr: m.write32(c.gbr + static_cast<u32>(d.imm) * 4, r[0]); break;
    case kMovbLoadGbr: r[0] = sext8(m.read8(c.gbr + static_cast<u32>(d.imm))); break;
    case kMovwLoadGbr: r[0] = sext16(m.read16(c.gbr + static_cast<u32>(d.imm) * 2)); break;
    case kMovlLoadGbr: r[0] = m.read32(c.gbr + static_cast<u32>(d.imm) * 4); break;
    case kMovt: r[d.rn] = c.t & 1u; break;
    case kSwapB: { const u32 v = r[d.rm]; r[d.rn] = (v & 0xFFFF0000u) | ((v & 0xFFu) << 8) | ((v >> 8) & 0xFFu); break; }
    case kSwapW: { const u32 v = r[d.rm]; r[d.rn] = (v << 16) | (v >> 16); break; }
    case kXtrct: r[d.rn] = (r[d.rm] << 16) | (r[d.rn] >> 16); break;

    // ---- Arithmetic ----
    case kAdd: r[d.rn] += r[d.rm]; break;
    case kAddImm: r[d.rn] += static_cast<u32>(d.imm); break;
    case kAddc: {
      const u32 a = r[d.rn], s1 = a + r[d.rm], s2 = s1 + (c.t & 1u);
      c.t = (a > s1 || s1 > s2) ? 1u : 0u;
      r[d.rn] = s2;
      break;
    }
    case kAddv: {
      const u32 a = r[d.rn], b = r[d.rm], s = a + b;
      c.t = ((~(a ^ b) & (a ^ s)) >> 31) & 1u;
      r[d.rn] = s;
      break;
    }
    case kCmpEqImm: c.t = r[0] == static_cast<u32>(d.imm); break;
    case kCmpEq: c.t = r[d.rn] == r[d.rm]; break;
    case kCmpHs: c.t = r[d.rn] >= r[d.rm]; break;
    case kCmpGe: c.t = static_cast<s32>(r[d.rn]) >= static_cast<s32>(r[d.rm]); break;
    case kCmpHi: c.t = r[d.rn] > r[d.rm]; break;
    case kCmpGt: c.t = static_cast<s32>(r[d.rn]) > static_cast<s32>(r[d.rm]); break;
    case kCmpPz: c.t = static_cast<s32>(r[d.rn]) >= 0; break;
    case kCmpPl: c.t = static_cast<s32>(r[d.rn]) > 0; break;
    case kCmpStr: c.t = sh4_cmp_str(r[d.rn], r[d.rm]); break;
    case kDiv1: r[d.rn] = sh4_div1(&c, r[d.rn], r[d.rm]); break;
    case kDiv0s: {
      const u32 q = r[d.rn] >> 31, mb = r[d.rm] >> 31;
      c.sr = (c.sr & ~(kSrQ | kSrM)) | (q << 8) | (mb << 9);
      c.t = q ^ mb;
      break;
    }
    case kDiv0u: c.sr &= ~(kSrQ | kSrM); c.t = 0; break;
    case kDmuls: sh4_dmuls(&c, r[d.rn], r[d.rm]); break;
    case kDmulu: sh4_dmulu(&c, r[d.rn], r[d.rm]); break;
    case kDt: r[d.rn] -= 1; c.t = r[d.rn] == 0; break;
    case kExtsB: r[d.rn] = sext8(r[d.rm]); break;
    case kExtsW: r[d.rn] = sext16(r[d.rm]); break;
    case kExtuB: r[d.rn] = r[d.rm] & 0xFFu; break;
    case kExtuW: r[d.rn] = r[d.rm] & 0xFFFFu; break;
    case kMacL: {
      const u32 a = m.read32(r[d.rn]);
      r[d.rn] += 4;
      const u32 b = m.read32(r[d.rm]);
      r[d.rm] += 4;
      sh4_mac_l(&c, a, b);
      break;
    }
    case kMacW: {
      const s32 a = static_cast<s16>(m.read16(r[d.rn]));
      r[d.rn] += 2;
      const s32 b = static_cast<s16>(m.read16(r[d.rm]));
      r[d.rm] += 2;
      const s64 p = static_cast<s64>(a) * b;
      if (c.sr & kSrS) {
        const s64 s = static_cast<s64>(static_cast<s32>(c.macl)) + p;
        if (s > 0x7FFFFFFF) {
          c.macl = 0x7FFFFFFFu;
          c.mach |= 1u;
        } else if (s < -0x80000000ll) {
          c.macl = 0x80000000u;
          c.mach |= 1u;
        } else {
          c.macl = static_cast<u32>(s);
        }
      } else {
        const u64 acc = ((static_cast<u64>(c.mach) << 32) | c.macl) + static_cast<u64>(p);
        c.mach = static_cast<u32>(acc >> 32);
        c.macl = static_cast<u32>(acc);
      }
      break;
    }
    case kMulL: c.macl = r[d.rn] * r[d.rm]; break;
    case kMulsW:
      c.macl = static_cast<u32>(static_cast<s32>(static_cast<s16>(r[d.rn])) *
                                static_cast<s32>(static_cast<s16>(r[d.rm])));
      break;
    case kMuluW: c.macl = (r[d.rn] & 0xFFFFu) * (r[d.rm] & 0xFFFFu); break;
    case kNeg: r[d.rn] = 0u - r[d.rm]; break;
    case kNegc: r[d.rn] = sh4_subc(&c, 0, r[d.rm]); break;
    case kSub: r[d.rn] -= r[d.rm]; break;
    case kSubc: r[d.rn] = sh4_subc(&c, r[d.rn], r[d.rm]); break;
    case kSubv: {
      const u32 a = r[d.rn], b = r[d.rm], s = a - b;
      c.t = (((a ^ b) & (a ^ s)) >> 31) & 1u;
      r[d.rn] = s;
      break;
    }
    case kClrmac: c.mach = 0; c.macl = 0; break;

    // ---- Logic ----
    case kAnd: r[d.rn] &= r[d.rm]; break;
    case kAndImm: r[0] &= static_cast<u32>(d.imm); break;
    case kAndB: { const u32 a = c.gbr + r[0]; m.write8(a, static_cast<u8>(m.read8(a) & static_cast<u32>(d.imm))); break; }
    case kNot: r[d.rn] = ~r[d.rm]; break;
    case kOr: r[d.rn] |= r[d.rm]; break;
    case kOrImm: r[0] |= static_cast<u32>(d.imm); break;
    case kOrB: { const u32 a = c.gbr + r[0]; m.write8(a, static_cast<u8>(m.read8(a) | static_cast<u32>(d.imm))); break; }
    case kTasB: {
      const u32 a = r[d.rn];
      const u8 v = m.read8(a);
      c.t = v == 0;
      m.write8(a, static_cast<u8>(v | 0x80u));
      break;
    }
    case kTst: c.t = (r[d.rn] & r[d.rm]) == 0; break;
    case kTstImm: c.t = (r[0] & static_cast<u32>(d.imm)) == 0; break;
    case kTstB: c.t = (m.read8(c.gbr + r[0]) & static_cast<u32>(d.imm)) == 0; break;
    case kXor: r[d.rn] ^= r[d.rm]; break;
    case kXorImm: r[0] ^= static_cast<u32>(d.imm); break;
    case kXorB: { const u32 a = c.gbr + r[0]; m.write8(a, static_cast<u8>(m.read8(a) ^ static_cast<u32>(d.imm))); break; }

    // ---- Shifts and rotations ----
    case kRotl: { const u32 v = r[d.rn]; c.t = v >> 31; r[d.rn] = (v << 1) | (v >> 31); break; }
    case kRotr: { const u32 v = r[d.rn]; c.t = v & 1u; r[d.rn] = (v >> 1) | (v << 31); break; }
    case kRotcl: r[d.rn] = sh4_rotcl(&c, r[d.rn]); break;
    case kRotcr: r[d.rn] = sh4_rotcr(&c, r[d.rn]); break;
    case kShad: r[d.rn] = sh4_shad(r[d.rn], r[d.rm]); break;
    case kShld: r[d.rn] = sh4_shld(r[d.rn], r[d.rm]); break;
    case kShal:
    case kShll: c.t = r[d.rn] >> 31; r[d.rn] <<= 1; break;
    case kShar: c.t = r[d.rn] & 1u; r[d.rn] = static_cast<u32>(static_cast<s32>(r[d.rn]) >> 1); break;
    case kShlr: c.t = r[d.rn] & 1u; r[d.rn] >>= 1; break;
    case kShll2: r[d.rn] <<= 2; break;
    case kShll8: r[d.rn] <<= 8; break;
    case kShll16: r[d.rn] <<= 16; break;
    case kShlr2: r[d.rn] >>= 2; break;
    case kShlr8: r[d.rn] >>= 8; break;
    case kShlr16: r[d.rn] >>= 16; break;

    // ---- System control ----
    case kClrt: c.t = 0; break;
    case kSett: c.t = 1; break;
    case kClrs: c.sr &= ~kSrS; break;
    case kSets: c.sr |= kSrS; break;
    case kNop: case kOcbi: case kOcbp: case kOcbwb: break;
    case kMovca: m.write32(r[d.rn], r[0]); break;
    case kPref:
      if ((r[d.rn] & 0xFC000000u) == 0xE0000000u) m.sq_flush(r[d.rn]);
      break;
    case kLdcSr: sh4_write_sr(&c, r[d.rm]); skip_poll = true; break;
    case kLdclSr: {
      const u32 v = m.read32(r[d.rm]);
      sh4_write_sr(&c, v);
      skip_poll = true;
      r[d.rm] += 4;  // after the write: lands in the newly selected bank
      break;
    }
    case kLdcGbr: c.gbr = r[d.rm]; break;
    case kLdcVbr: c.vbr = r[d.rm]; break;
    case kLdcDbr: c.dbr = r[d.rm]; break;
    case kLdcSsr: trace_ssr_write("ldc", pc, r[d.rm]); c.ssr = r[d.rm]; break;
    case kLdcSpc: trace_spc_write("ldc", pc, r[d.rm]); c.spc = r[d.rm]; break;
    case kLdcBank: c.r_bank[d.bank] = r[d.rm]; break;
    case kLdclGbr: c.gbr = m.read32(r[d.rm]); r[d.rm] += 4; break;
    case kLdclVbr: c.vbr = m.read32(r[d.rm]); r[d.rm] += 4; break;
    case kLdclDbr: c.dbr = m.read32(r[d.rm]); r[d.rm] += 4; break;
    case kLdclSsr: {
      const u32 v = m.read32(r[d.rm]);
      r[d.rm] += 4;
      trace_ssr_write("ldc.l", pc, v);
      c.ssr = v;
      break;
    }
    case kLdclSpc: {
      const u32 v = m.read32(r[d.rm]);
      r[d.rm] += 4;
      trace_spc_write("ldc.l", pc, v);
      c.spc = v;
      break;
    }
    case kLdclBank: { const u32 v = m.read32(r[d.rm]); r[d.rm] += 4; c.r_bank[d.bank] = v; break; }
    case kLdsMach: c.mach = r[d.rm]; break;
    case kLdsMacl: c.macl = r[d.rm]; break;
    case kLdsPr: c.pr = r[d.rm]; break;
    case kLdsFpul: c.fpul = r[d.rm]; break;
    case kLdsFpscr: sh4_write_fpscr(&c, r[d.rm]); break;
    case kLdslMach: c.mach = m.read32(r[d.rm]); r[d.rm] += 4; break;
    case kLdslMacl: c.macl = m.read32(r[d.rm]); r[d.rm] += 4; break;
    case kLdslPr: c.pr = m.read32(r[d.rm]); r[d.rm] += 4; break;
    case kLdslFpul: c.fpul = m.read32(r[d.rm]); r[d.rm] += 4; break;
    case kLdslFpscr: { const u32 v = m.read32(r[d.rm]); r[d.rm] += 4; sh4_write_fpscr(&c, v); break; }
    case kStcSr: r[d.rn] = sh4_read_sr(&c); break;
    case kStcGbr: r[d.rn] = c.gbr; break;
    case kStcVbr: r[d.rn] = c.vbr; break;
    case kStcSsr: r[d.rn] = c.ssr; break;
    case kStcSpc: r[d.rn] = c.spc; break;
    case kStcSgr: r[d.rn] = c.sgr; break;
    case kStcDbr: r[d.rn] = c.dbr; break;
    case kStcBank: r[d.rn] = c.r_bank[d.bank]; break;
    case kStsMach: r[d.rn] = c.mach; break;
    case kStsMacl: r[d.rn] = c.macl; break;
    case kStsPr: r[d.rn] = c.pr; break;
    case kStsFpul: r[d.rn] = c.fpul; break;
    case kStsFpscr: r[d.rn] = c.fpscr; break;
    case kStclSr: r[d.rn] -= 4; m.write32(r[d.rn], sh4_read_sr(&c)); break;
    case kStclGbr: r[d.rn] -= 4; m.write32(r[d.rn], c.gbr); break;
    case kStclVbr: r[d.rn] -= 4; m.write32(r[d.rn], c.vbr); break;
    case kStclSsr: r[d.rn] -= 4; m.write32(r[d.rn], c.ssr); break;
    case kStclSpc: r[d.rn] -= 4; m.write32(r[d.rn], c.spc); break;
    case kStclSgr: r[d.rn] -= 4; m.write32(r[d.rn], c.sgr); break;
    case kStclDbr: r[d.rn] -= 4; m.write32(r[d.rn], c.dbr); break;
    case kStclBank: r[d.rn] -= 4; m.write32(r[d.rn], c.r_bank[d.bank]); break;
    case kStslMach: r[d.rn] -= 4; m.write32(r[d.rn], c.mach); break;
    case kStslMacl: r[d.rn] -= 4; m.write32(r[d.rn], c.macl); break;
    case kStslPr: r[d.rn] -= 4; m.write32(r[d.rn], c.pr); break;
    case kStslFpul: r[d.rn] -= 4; m.write32(r[d.rn], c.fpul); break;
    case kStslFpscr: r[d.rn] -= 4; m.write32(r[d.rn], c.fpscr); break;
    case kTrapa:
      c.pc = pc;
      sh4_trapa(&c, memory_of(m), static_cast<u32>(d.imm));
      break;
    case kSleep:
      if (c.next_poll == kNoPoll) unimplemented_instruction(&c, d.opcode, pc);
      c.cycles = std::max(c.cycles, c.next_poll);
      // Idle to the next event; an interrupt taken here returns after SLEEP.
      c.pc = pc + 2;
      poll_interrupts(&c, memory_of(m));
      break;
    case kFrchg: sh4_frchg(&c); break;
    case kFschg: c.fpscr ^= kFpscrSz; break;

    // ---- Floating point; PR and SZ are read at each instruction ----
    case kFldi0: c.fr[d.rn] = 0x00000000u; break;
    case kFldi1: c.fr[d.rn] = 0x3F800000u; break;
    case kFmov:
      if (sz_on(c)) sh4_write_pair(&c, d.rn, sh4_read_pair(&c, d.rm));
      else c.fr[d.rn] = c.fr[d.rm];
      break;
    case kFmovLoad:
      if (sz_on(c)) sh4_write_pair(&c, d.rn, sh4_read64(memory_of(m), r[d.rm]));
      else c.fr[d.rn] = m.read32(r[d.rm]);
      break;
    case kFmovPop:
      if (sz_on(c)) {
        sh4_write_pair(&c, d.rn, sh4_read64(memory_of(m), r[d.rm]));
        r[d.rm] += 8;
      } else {
        c.fr[d.rn] = m.read32(r[d.rm]);
        r[d.rm] += 4;
      }
      break;
    case kFmovLoadR0:
      if (sz_on(c)) sh4_write_pair(&c, d.rn, sh4_read64(memory_of(m), r[0] + r[d.rm]));
      else c.fr[d.rn] = m.read32(r[0] + r[d.rm]);
      break;
    case kFmovStore:
      if (sz_on(c)) sh4_write64(memory_of(m), r[d.rn], sh4_read_pair(&c, d.rm));
      else m.write32(r[d.rn], c.fr[d.rm]);
      break;
    case kFmovPush:
      if (sz_on(c)) {
        r[d.rn] -= 8;
        sh4_write64(memory_of(m), r[d.rn], sh4_read_pair(&c, d.rm));
      } else {
        r[d.rn] -= 4;
        m.write32(r[d.rn], c.fr[d.rm]);
      }
      break;
    case kFmovStoreR0:
      if (sz_on(c)) sh4_write64(memory_of(m), r[0] + r[d.rn], sh4_read_pair(&c, d.rm));
      else m.write32(r[0] + r[d.rn], c.fr[d.rm]);
      break;
    case kFlds: c.fpul = c.fr[d.rn]; break;
    case kFsts: c.fr[d.rn] = c.fpul; break;
    case kFabs: c.fr[d.rn] &= 0x7FFFFFFFu; break;
    case kFneg: c.fr[d.rn] ^= 0x80000000u; break;
    case kFadd:
      if (pr_on(c)) sh4_write_dr(&c, d.rn, sh4_read_dr(&c, d.rn) + sh4_read_dr(&c, d.rm));
      else set_fr(c, d.rn, fr_f(c, d.rn) + fr_f(c, d.rm));
      break;
    case kFsub:
      if (pr_on(c)) sh4_write_dr(&c, d.rn, sh4_read_dr(&c, d.rn) - sh4_read_dr(&c, d.rm));
      else set_fr(c, d.rn, fr_f(c, d.rn) - fr_f(c, d.rm));
      break;
    case kFmul:
      if (pr_on(c)) sh4_write_dr(&c, d.rn, sh4_read_dr(&c, d.rn) * sh4_read_dr(&c, d.rm));
      else set_fr(c, d.rn, fr_f(c, d.rn) * fr_f(c, d.rm));
      break;
    case kFdiv:
      if (pr_on(c)) sh4_write_dr(&c, d.rn, sh4_read_dr(&c, d.rn) / sh4_read_dr(&c, d.rm));
      else set_fr(c, d.rn, fr_f(c, d.rn) / fr_f(c, d.rm));
      break;
    case kFmac: set_fr(c, d.rn, std::fmaf(fr_f(c, 0), fr_f(c, d.rm), fr_f(c, d.rn))); break;
    case kFcmpEq:
      c.t = pr_on(c) ? sh4_read_dr(&c, d.rn) == sh4_read_dr(&c, d.rm) : fr_f(c, d.rn) == fr_f(c, d.rm);
      break;
    case kFcmpGt:
      c.t = pr_on(c) ? sh4_read_dr(&c, d.rn) > sh4_read_dr(&c, d.rm) : fr_f(c, d.rn) > fr_f(c, d.rm);
      break;
    case kFloat:
      if (pr_on(c)) sh4_write_dr(&c, d.rn, static_cast<double>(static_cast<s32>(c.fpul)));
      else set_fr(c, d.rn, static_cast<float>(static_cast<s32>(c.fpul)));
      break;
    case kFtrc:
      c.fpul = pr_on(c) ? sh4_ftrc_double(sh4_read_dr(&c, d.rn)) : sh4_ftrc_single(fr_f(c, d.rn));
      break;
    case kFsqrt:
      if (pr_on(c)) sh4_write_dr(&c, d.rn, std::sqrt(sh4_read_dr(&c, d.rn)));
      else set_fr(c, d.rn, sh4_fsqrt(fr_f(c, d.rn)));
      break;
    case kFsrra: set_fr(c, d.rn, 1.0f / std::sqrt(fr_f(c, d.rn))); break;
    case kFcnvds:
      c.fpul = sh4_float_to_bits(static_cast<float>(sh4_read_dr(&c, d.rn)));
      break;
    case kFcnvsd: sh4_write_dr(&c, d.rn, static_cast<double>(sh4_bits_to_float(c.fpul))); break;
    case kFipr: sh4_fipr(&c, d.rm, d.rn); break;
    case kFtrv: sh4_ftrv(&c, d.rn); break;
    case kFsca: {
      const float* t = sh4_fsca_table() + 2 * (c.fpul & 0xFFFFu);
      std::memcpy(&c.fr[d.rn & 14u], t, 2 * sizeof(float));
      break;
    }

    case kBt: case kBf: case kBfS: case kBtS: case kBra: case kBraf: case kBsr: case kBsrf:
    case kJmp: case kJsr: case kRts: case kRte:
      return 1;

    // LDTLB, LDC/LDC.L to SGR, undecodable words, and every other value of
    // the u8 kind, so that the jump table spans its whole range and the
    // dispatch needs no bounds check (case ranges and the unreachable default
    // are extensions both supported compilers have).
    case kInvalid: case kLdtlb: case kLdcSgr: case kLdclSgr: case kKindCount ... 255:
      unimplemented_instruction(&c, d.opcode, pc);
    default:
      __builtin_unreachable();
  }
  return 0;
}

}  // namespace vexil::sh4::interp_detail
