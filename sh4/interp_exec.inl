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

inline float fr_f(const Context& c, u32 n) { return sh4_bits_to_float(c.fr[n]); }
inline void set_fr(Context& c, u32 n, float v) { c.fr[n] = sh4_float_to_bits(v); }

// Executes d at pc. Branches (BT, BF and the delayed branches) are handed to
// on_branch, whose result is returned; every other instruction returns 0.
// The run loop passes its branch handling, so one switch serves both.
template <class OnBranch>
[[gnu::always_inline]] inline int exec(Context& c, Memory& m, const DecodedInstruction& d, u32 pc,
                                       bool& skip_poll, OnBranch&& on_branch) {
  u32* const r = c.r;
  const u32 n = d.rn, mm = d.rm;
  const u32 imm = static_cast<u32>(d.imm);
  const bool pr = (c.fpscr & kFpscrPr) != 0;
  const bool sz = (c.fpscr & kFpscrSz) != 0;
  switch (d.kind) {
    // ---- Data transfer ----
    case kMovImm: r[n] = imm; break;
    case kMovwPc: r[n] = sext16(m.read16(pc + 4 + imm * 2)); break;
    case kMovlPc: r[n] = m.read32((pc & ~3u) + 4 + imm * 4); break;
    case kMova: r[0] = (pc & ~3u) + 4 + imm * 4; break;
    case kMov: r[n] = r[mm]; break;
    case kMovbStore: m.write8(r[n], static_cast<u8>(r[mm])); break;
    case kMovwStore: m.write16(r[n], static_cast<u16>(r[mm])); break;
    case kMovlStore: m.write32(r[n], r[mm]); break;
    case kMovbLoad: r[n] = sext8(m.read8(r[mm])); break;
    case kMovwLoad: r[n] = sext16(m.read16(r[mm])); break;
    case kMovlLoad: r[n] = m.read32(r[mm]); break;
    // Rn is decremented first, so with m = n the decremented value is stored.
    case kMovbPush: r[n] -= 1; m.write8(r[n], static_cast<u8>(r[mm])); break;
    case kMovwPush: r[n] -= 2; m.write16(r[n], static_cast<u16>(r[mm])); break;
    case kMovlPush: r[n] -= 4; m.write32(r[n], r[mm]); break;
    case kMovbPop: { const u32 v = sext8(m.read8(r[mm])); if (n != mm) r[mm] += 1; r[n] = v; break; }
    case kMovwPop: { const u32 v = sext16(m.read16(r[mm])); if (n != mm) r[mm] += 2; r[n] = v; break; }
    case kMovlPop: { const u32 v = m.read32(r[mm]); if (n != mm) r[mm] += 4; r[n] = v; break; }
    case kMovlStoreDisp: m.write32(r[n] + imm * 4, r[mm]); break;
    case kMovlLoadDisp: r[n] = m.read32(r[mm] + imm * 4); break;
    case kMovbStoreDisp: m.write8(r[mm] + imm, static_cast<u8>(r[0])); break;
    case kMovwStoreDisp: m.write16(r[mm] + imm * 2, static_cast<u16>(r[0])); break;
    case kMovbLoadDisp: r[0] = sext8(m.read8(r[mm] + imm)); break;
    case kMovwLoadDisp: r[0] = sext16(m.read16(r[mm] + imm * 2)); break;
    case kMovbStoreR0: m.write8(r[0] + r[n], static_cast<u8>(r[mm])); break;
    case kMovwStoreR0: m.write16(r[0] + r[n], static_cast<u16>(r[mm])); break;
    case kMovlStoreR0: m.write32(r[0] + r[n], r[mm]); break;
    case kMovbLoadR0: r[n] = sext8(m.read8(r[0] + r[mm])); break;
    case kMovwLoadR0: r[n] = sext16(m.read16(r[0] + r[mm])); break;
    case kMovlLoadR0: r[n] = m.read32(r[0] + r[mm]); break;
    case kMovbStoreGbr: m.write8(c.gbr + imm, static_cast<u8>(r[0])); break;
    case kMovwStoreGbr: m.write16(c.gbr + imm * 2, static_cast<u16>(r[0])); break;
    case kMovlStoreGbr: m.write32(c.gbr + imm * 4, r[0]); break;
    case kMovbLoadGbr: r[0] = sext8(m.read8(c.gbr + imm)); break;
    case kMovwLoadGbr: r[0] = sext16(m.read16(c.gbr + imm * 2)); break;
    case kMovlLoadGbr: r[0] = m.read32(c.gbr + imm * 4); break;
    case kMovt: r[n] = c.t & 1u; break;
    case kSwapB: { const u32 v = r[mm]; r[n] = (v & 0xFFFF0000u) | ((v & 0xFFu) << 8) | ((v >> 8) & 0xFFu); break; }
    case kSwapW: { const u32 v = r[mm]; r[n] = (v << 16) | (v >> 16); break; }
    case kXtrct: r[n] = (r[mm] << 16) | (r[n] >> 16); break;

    // ---- Arithmetic ----
    case kAdd: r[n] += r[mm]; break;
    case kAddImm: r[n] += imm; break;
    case kAddc: {
      const u32 a = r[n], s1 = a + r[mm], s2 = s1 + (c.t & 1u);
      c.t = (a > s1 || s1 > s2) ? 1u : 0u;
      r[n] = s2;
      break;
    }
    case kAddv: {
      const u32 a = r[n], b = r[mm], s = a + b;
      c.t = ((~(a ^ b) & (a ^ s)) >> 31) & 1u;
      r[n] = s;
      break;
    }
    case kCmpEqImm: c.t = r[0] == imm; break;
    case kCmpEq: c.t = r[n] == r[mm]; break;
    case kCmpHs: c.t = r[n] >= r[mm]; break;
    case kCmpGe: c.t = static_cast<s32>(r[n]) >= static_cast<s32>(r[mm]); break;
    case kCmpHi: c.t = r[n] > r[mm]; break;
    case kCmpGt: c.t = static_cast<s32>(r[n]) > static_cast<s32>(r[mm]); break;
    case kCmpPz: c.t = static_cast<s32>(r[n]) >= 0; break;
    case kCmpPl: c.t = static_cast<s32>(r[n]) > 0; break;
    case kCmpStr: c.t = sh4_cmp_str(r[n], r[mm]); break;
    case kDiv1: r[n] = sh4_div1(&c, r[n], r[mm]); break;
    case kDiv0s: {
      const u32 q = r[n] >> 31, mb = r[mm] >> 31;
      c.sr = (c.sr & ~(kSrQ | kSrM)) | (q << 8) | (mb << 9);
      c.t = q ^ mb;
      break;
    }
    case kDiv0u: c.sr &= ~(kSrQ | kSrM); c.t = 0; break;
    case kDmuls: sh4_dmuls(&c, r[n], r[mm]); break;
    case kDmulu: sh4_dmulu(&c, r[n], r[mm]); break;
    case kDt: r[n] -= 1; c.t = r[n] == 0; break;
    case kExtsB: r[n] = sext8(r[mm]); break;
    case kExtsW: r[n] = sext16(r[mm]); break;
    case kExtuB: r[n] = r[mm] & 0xFFu; break;
    case kExtuW: r[n] = r[mm] & 0xFFFFu; break;
    case kMacL: {
      const u32 a = m.read32(r[n]);
      r[n] += 4;
      const u32 b = m.read32(r[mm]);
      r[mm] += 4;
      sh4_mac_l(&c, a, b);
      break;
    }
    case kMacW: {
      const s32 a = static_cast<s16>(m.read16(r[n]));
      r[n] += 2;
      const s32 b = static_cast<s16>(m.read16(r[mm]));
      r[mm] += 2;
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
    case kMulL: c.macl = r[n] * r[mm]; break;
    case kMulsW:
      c.macl = static_cast<u32>(static_cast<s32>(static_cast<s16>(r[n])) *
                                static_cast<s32>(static_cast<s16>(r[mm])));
      break;
    case kMuluW: c.macl = (r[n] & 0xFFFFu) * (r[mm] & 0xFFFFu); break;
    case kNeg: r[n] = 0u - r[mm]; break;
    case kNegc: r[n] = sh4_subc(&c, 0, r[mm]); break;
    case kSub: r[n] -= r[mm]; break;
    case kSubc: r[n] = sh4_subc(&c, r[n], r[mm]); break;
    case kSubv: {
      const u32 a = r[n], b = r[mm], s = a - b;
      c.t = (((a ^ b) & (a ^ s)) >> 31) & 1u;
      r[n] = s;
      break;
    }
    case kClrmac: c.mach = 0; c.macl = 0; break;

    // ---- Logic ----
    case kAnd: r[n] &= r[mm]; break;
    case kAndImm: r[0] &= imm; break;
    case kAndB: { const u32 a = c.gbr + r[0]; m.write8(a, static_cast<u8>(m.read8(a) & imm)); break; }
    case kNot: r[n] = ~r[mm]; break;
    case kOr: r[n] |= r[mm]; break;
    case kOrImm: r[0] |= imm; break;
    case kOrB: { const u32 a = c.gbr + r[0]; m.write8(a, static_cast<u8>(m.read8(a) | imm)); break; }
    case kTasB: {
      const u32 a = r[n];
      const u8 v = m.read8(a);
      c.t = v == 0;
      m.write8(a, static_cast<u8>(v | 0x80u));
      break;
    }
    case kTst: c.t = (r[n] & r[mm]) == 0; break;
    case kTstImm: c.t = (r[0] & imm) == 0; break;
    case kTstB: c.t = (m.read8(c.gbr + r[0]) & imm) == 0; break;
    case kXor: r[n] ^= r[mm]; break;
    case kXorImm: r[0] ^= imm; break;
    case kXorB: { const u32 a = c.gbr + r[0]; m.write8(a, static_cast<u8>(m.read8(a) ^ imm)); break; }

    // ---- Shifts and rotations ----
    case kRotl: { const u32 v = r[n]; c.t = v >> 31; r[n] = (v << 1) | (v >> 31); break; }
    case kRotr: { const u32 v = r[n]; c.t = v & 1u; r[n] = (v >> 1) | (v << 31); break; }
    case kRotcl: r[n] = sh4_rotcl(&c, r[n]); break;
    case kRotcr: r[n] = sh4_rotcr(&c, r[n]); break;
    case kShad: r[n] = sh4_shad(r[n], r[mm]); break;
    case kShld: r[n] = sh4_shld(r[n], r[mm]); break;
    case kShal:
    case kShll: c.t = r[n] >> 31; r[n] <<= 1; break;
    case kShar: c.t = r[n] & 1u; r[n] = static_cast<u32>(static_cast<s32>(r[n]) >> 1); break;
    case kShlr: c.t = r[n] & 1u; r[n] >>= 1; break;
    case kShll2: r[n] <<= 2; break;
    case kShll8: r[n] <<= 8; break;
    case kShll16: r[n] <<= 16; break;
    case kShlr2: r[n] >>= 2; break;
    case kShlr8: r[n] >>= 8; break;
    case kShlr16: r[n] >>= 16; break;

    // ---- System control ----
    case kClrt: c.t = 0; break;
    case kSett: c.t = 1; break;
    case kClrs: c.sr &= ~kSrS; break;
    case kSets: c.sr |= kSrS; break;
    case kNop: case kOcbi: case kOcbp: case kOcbwb: break;
    case kMovca: m.write32(r[n], r[0]); break;
    case kPref:
      if ((r[n] & 0xFC000000u) == 0xE0000000u) m.sq_flush(r[n]);
      break;
    case kLdcSr: sh4_write_sr(&c, r[mm]); skip_poll = true; break;
    case kLdclSr: {
      const u32 v = m.read32(r[mm]);
      sh4_write_sr(&c, v);
      skip_poll = true;
      r[mm] += 4;  // after the write: lands in the newly selected bank
      break;
    }
    case kLdcGbr: c.gbr = r[mm]; break;
    case kLdcVbr: c.vbr = r[mm]; break;
    case kLdcDbr: c.dbr = r[mm]; break;
    case kLdcSsr: trace_ssr_write("ldc", pc, r[mm]); c.ssr = r[mm]; break;
    case kLdcSpc: trace_spc_write("ldc", pc, r[mm]); c.spc = r[mm]; break;
    case kLdcBank: c.r_bank[d.bank] = r[mm]; break;
    case kLdclGbr: c.gbr = m.read32(r[mm]); r[mm] += 4; break;
    case kLdclVbr: c.vbr = m.read32(r[mm]); r[mm] += 4; break;
    case kLdclDbr: c.dbr = m.read32(r[mm]); r[mm] += 4; break;
    case kLdclSsr: {
      const u32 v = m.read32(r[mm]);
      r[mm] += 4;
      trace_ssr_write("ldc.l", pc, v);
      c.ssr = v;
      break;
    }
    case kLdclSpc: {
      const u32 v = m.read32(r[mm]);
      r[mm] += 4;
      trace_spc_write("ldc.l", pc, v);
      c.spc = v;
      break;
    }
    case kLdclBank: { const u32 v = m.read32(r[mm]); r[mm] += 4; c.r_bank[d.bank] = v; break; }
    case kLdsMach: c.mach = r[mm]; break;
    case kLdsMacl: c.macl = r[mm]; break;
    case kLdsPr: c.pr = r[mm]; break;
    case kLdsFpul: c.fpul = r[mm]; break;
    case kLdsFpscr: sh4_write_fpscr(&c, r[mm]); break;
    case kLdslMach: c.mach = m.read32(r[mm]); r[mm] += 4; break;
    case kLdslMacl: c.macl = m.read32(r[mm]); r[mm] += 4; break;
    case kLdslPr: c.pr = m.read32(r[mm]); r[mm] += 4; break;
    case kLdslFpul: c.fpul = m.read32(r[mm]); r[mm] += 4; break;
    case kLdslFpscr: { const u32 v = m.read32(r[mm]); r[mm] += 4; sh4_write_fpscr(&c, v); break; }
    case kStcSr: r[n] = sh4_read_sr(&c); break;
    case kStcGbr: r[n] = c.gbr; break;
    case kStcVbr: r[n] = c.vbr; break;
    case kStcSsr: r[n] = c.ssr; break;
    case kStcSpc: r[n] = c.spc; break;
    case kStcSgr: r[n] = c.sgr; break;
    case kStcDbr: r[n] = c.dbr; break;
    case kStcBank: r[n] = c.r_bank[d.bank]; break;
    case kStsMach: r[n] = c.mach; break;
    case kStsMacl: r[n] = c.macl; break;
    case kStsPr: r[n] = c.pr; break;
    case kStsFpul: r[n] = c.fpul; break;
    case kStsFpscr: r[n] = c.fpscr; break;
    case kStclSr: r[n] -= 4; m.write32(r[n], sh4_read_sr(&c)); break;
    case kStclGbr: r[n] -= 4; m.write32(r[n], c.gbr); break;
    case kStclVbr: r[n] -= 4; m.write32(r[n], c.vbr); break;
    case kStclSsr: r[n] -= 4; m.write32(r[n], c.ssr); break;
    case kStclSpc: r[n] -= 4; m.write32(r[n], c.spc); break;
    case kStclSgr: r[n] -= 4; m.write32(r[n], c.sgr); break;
    case kStclDbr: r[n] -= 4; m.write32(r[n], c.dbr); break;
    case kStclBank: r[n] -= 4; m.write32(r[n], c.r_bank[d.bank]); break;
    case kStslMach: r[n] -= 4; m.write32(r[n], c.mach); break;
    case kStslMacl: r[n] -= 4; m.write32(r[n], c.macl); break;
    case kStslPr: r[n] -= 4; m.write32(r[n], c.pr); break;
    case kStslFpul: r[n] -= 4; m.write32(r[n], c.fpul); break;
    case kStslFpscr: r[n] -= 4; m.write32(r[n], c.fpscr); break;
    case kTrapa:
      c.pc = pc;
      sh4_trapa(&c, &m, imm);
      break;
    case kSleep:
      if (c.next_poll == kNoPoll) unimplemented_instruction(&c, d.opcode, pc);
      c.cycles = std::max(c.cycles, c.next_poll);
      // Idle to the next event; an interrupt taken here returns after SLEEP.
      c.pc = pc + 2;
      poll_interrupts(&c, &m);
      break;
    case kFrchg: sh4_frchg(&c); break;
    case kFschg: c.fpscr ^= kFpscrSz; break;

    // ---- Floating point; PR and SZ are read at each instruction ----
    case kFldi0: c.fr[n] = 0x00000000u; break;
    case kFldi1: c.fr[n] = 0x3F800000u; break;
    case kFmov:
      if (sz) sh4_write_pair(&c, n, sh4_read_pair(&c, mm));
      else c.fr[n] = c.fr[mm];
      break;
    case kFmovLoad:
      if (sz) sh4_write_pair(&c, n, sh4_read64(&m, r[mm]));
      else c.fr[n] = m.read32(r[mm]);
      break;
    case kFmovPop:
      if (sz) {
        sh4_write_pair(&c, n, sh4_read64(&m, r[mm]));
        r[mm] += 8;
      } else {
        c.fr[n] = m.read32(r[mm]);
        r[mm] += 4;
      }
      break;
    case kFmovLoadR0:
      if (sz) sh4_write_pair(&c, n, sh4_read64(&m, r[0] + r[mm]));
      else c.fr[n] = m.read32(r[0] + r[mm]);
      break;
    case kFmovStore:
      if (sz) sh4_write64(&m, r[n], sh4_read_pair(&c, mm));
      else m.write32(r[n], c.fr[mm]);
      break;
    case kFmovPush:
      if (sz) {
        r[n] -= 8;
        sh4_write64(&m, r[n], sh4_read_pair(&c, mm));
      } else {
        r[n] -= 4;
        m.write32(r[n], c.fr[mm]);
      }
      break;
    case kFmovStoreR0:
      if (sz) sh4_write64(&m, r[0] + r[n], sh4_read_pair(&c, mm));
      else m.write32(r[0] + r[n], c.fr[mm]);
      break;
    case kFlds: c.fpul = c.fr[n]; break;
    case kFsts: c.fr[n] = c.fpul; break;
    case kFabs: c.fr[n] &= 0x7FFFFFFFu; break;
    case kFneg: c.fr[n] ^= 0x80000000u; break;
    case kFadd:
      if (pr) sh4_write_dr(&c, n, sh4_read_dr(&c, n) + sh4_read_dr(&c, mm));
      else set_fr(c, n, fr_f(c, n) + fr_f(c, mm));
      break;
    case kFsub:
      if (pr) sh4_write_dr(&c, n, sh4_read_dr(&c, n) - sh4_read_dr(&c, mm));
      else set_fr(c, n, fr_f(c, n) - fr_f(c, mm));
      break;
    case kFmul:
      if (pr) sh4_write_dr(&c, n, sh4_read_dr(&c, n) * sh4_read_dr(&c, mm));
      else set_fr(c, n, fr_f(c, n) * fr_f(c, mm));
      break;
    case kFdiv:
      if (pr) sh4_write_dr(&c, n, sh4_read_dr(&c, n) / sh4_read_dr(&c, mm));
      else set_fr(c, n, fr_f(c, n) / fr_f(c, mm));
      break;
    case kFmac: set_fr(c, n, std::fmaf(fr_f(c, 0), fr_f(c, mm), fr_f(c, n))); break;
    case kFcmpEq:
      c.t = pr ? sh4_read_dr(&c, n) == sh4_read_dr(&c, mm) : fr_f(c, n) == fr_f(c, mm);
      break;
    case kFcmpGt:
      c.t = pr ? sh4_read_dr(&c, n) > sh4_read_dr(&c, mm) : fr_f(c, n) > fr_f(c, mm);
      break;
    case kFloat:
      if (pr) sh4_write_dr(&c, n, static_cast<double>(static_cast<s32>(c.fpul)));
      else set_fr(c, n, static_cast<float>(static_cast<s32>(c.fpul)));
      break;
    case kFtrc:
      c.fpul = pr ? sh4_ftrc_double(sh4_read_dr(&c, n)) : sh4_ftrc_single(fr_f(c, n));
      break;
    case kFsqrt:
      if (pr) sh4_write_dr(&c, n, std::sqrt(sh4_read_dr(&c, n)));
      else set_fr(c, n, sh4_fsqrt(fr_f(c, n)));
      break;
    case kFsrra: set_fr(c, n, 1.0f / std::sqrt(fr_f(c, n))); break;
    case kFcnvds:
      c.fpul = sh4_float_to_bits(static_cast<float>(sh4_read_dr(&c, n)));
      break;
    case kFcnvsd: sh4_write_dr(&c, n, static_cast<double>(sh4_bits_to_float(c.fpul))); break;
    case kFipr: sh4_fipr(&c, mm, n); break;
    case kFtrv: sh4_ftrv(&c, n); break;
    case kFsca: {
      const float* t = sh4_fsca_table() + 2 * (c.fpul & 0xFFFFu);
      std::memcpy(&c.fr[n & 14u], t, 2 * sizeof(float));
      break;
    }

    case kBt: case kBf: case kBfS: case kBtS: case kBra: case kBraf: case kBsr: case kBsrf:
    case kJmp: case kJsr: case kRts: case kRte:
      return on_branch();

    default:
      // LDTLB, LDC/LDC.L to SGR and undecodable words.
      unimplemented_instruction(&c, d.opcode, pc);
  }
  return 0;
}

}  // namespace vexil::sh4::interp_detail
