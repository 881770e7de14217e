// The SH-4 instruction routines shared by translated code, the interpreter,
// the exception model and the BIOS boot state, so that all of them compute
// identical results. The small integer routines are defined here so callers
// can inline them; those with side effects beyond the context (traces, the
// host floating-point mode) and the floating-point arithmetic live in
// routines.cpp, compiled once with the project's strict FP flags.
//
// sh4_rte, sh4_trapa and unimplemented_instruction are in sh4/runtime.h,
// set_host_fp_mode and sh4_fsca_table in sh4/fpmode.h; both are included.
#pragma once
#include <bit>
#include <cstring>

#include "sh4/context.h"
#include "sh4/fpmode.h"
#include "sh4/memory.h"
#include "sh4/runtime.h"

namespace vexil::sh4 {

// sh4_read_sr(const Context*) -> u32, the architectural SR, is defined in
// sh4/context.h (included above).

// SR write: SR trace, R0-R7 bank exchange when RB changes, next_poll = 0 when
// BL or IMASK changes, then sr/t. Returns the stored value.
u32 sh4_write_sr(Context* c, u32 value);
// FPSCR write: FR bank exchange when FR changes, then the host FP mode.
void sh4_write_fpscr(Context* c, u32 value);
// FRCHG: exchange fr with xf and flip FPSCR.FR; the host mode is untouched.
void sh4_frchg(Context* c);

// CMP/STR: 1 when any byte position of a and b holds equal bytes.
inline u32 sh4_cmp_str(u32 a, u32 b) {
  const u32 x = a ^ b;
  return ((x & 0xFFu) == 0 || (x & 0xFF00u) == 0 || (x & 0xFF0000u) == 0 ||
          (x & 0xFF000000u) == 0)
             ? 1u
             : 0u;
}

// DIV1 Rm,Rn: one division step; returns the new Rn, updates Q and T.
inline u32 sh4_div1(Context* c, u32 rn, u32 rm) {
  const u32 old_q = (c->sr >> 8) & 1u;
  const u32 m = (c->sr >> 9) & 1u;
  const u32 q = rn >> 31;
  const u32 tmp = (rn << 1) | (c->t & 1u);
  u32 result;
  u32 carry;
  if (old_q == m) {
    result = tmp - rm;
    carry = result > tmp ? 1u : 0u;
  } else {
    result = tmp + rm;
    carry = result < tmp ? 1u : 0u;
  }
  const u32 new_q = q ^ carry ^ m;
  c->sr = (c->sr & ~kSrQ) | (new_q << 8);
  c->t = new_q == m ? 1u : 0u;
  return result;
}

// DMULS.L / DMULU.L: MACH:MACL = a * b.
inline void sh4_dmuls(Context* c, u32 a, u32 b) {
  const u64 p = static_cast<u64>(static_cast<s64>(static_cast<s32>(a)) *
                                 static_cast<s64>(static_cast<s32>(b)));
  c->mach = static_cast<u32>(p >> 32);
  c->macl = static_cast<u32>(p);
}
inline void sh4_dmulu(Context* c, u32 a, u32 b) {
  const u64 p = static_cast<u64>(a) * b;
  c->mach = static_cast<u32>(p >> 32);
  c->macl = static_cast<u32>(p);
}

// MAC.L after the caller's two reads: MACH:MACL += a * b (signed), saturated
// to 48 bits when SR.S is set.
inline void sh4_mac_l(Context* c, u32 a, u32 b) {
  const s64 p = static_cast<s64>(static_cast<s32>(a)) * static_cast<s32>(b);
  u64 acc = (static_cast<u64>(c->mach) << 32) | c->macl;
  if ((c->sr & kSrS) == 0) {
    acc += static_cast<u64>(p);
  } else {
    // Sign-extend from bit 47; |p| < 2^62, so the sum cannot overflow 64 bits.
    const s64 a48 = static_cast<s64>(acc << 16) >> 16;
    const s64 s = a48 + p;
    constexpr s64 kMax = 0x00007FFFFFFFFFFFll;
    constexpr s64 kMin = -0x0000800000000000ll;
    acc = static_cast<u64>(s > kMax ? kMax : (s < kMin ? kMin : s));
  }
  c->mach = static_cast<u32>(acc >> 32);
  c->macl = static_cast<u32>(acc);
}

// ROTCL / ROTCR through T.
inline u32 sh4_rotcl(Context* c, u32 v) {
  const u32 r = (v << 1) | (c->t & 1u);
  c->t = v >> 31;
  return r;
}
inline u32 sh4_rotcr(Context* c, u32 v) {
  const u32 r = ((c->t & 1u) << 31) | (v >> 1);
  c->t = v & 1u;
  return r;
}

// SUBC Rm,Rn: rn - rm - T, T = borrow.
inline u32 sh4_subc(Context* c, u32 rn, u32 rm) {
  const u32 d = rn - rm;
  const u32 r = d - (c->t & 1u);
  c->t = (rn < d || d < r) ? 1u : 0u;
  return r;
}

// SHAD / SHLD: shift by a signed count (negative shifts right by 32 - c).
inline u32 sh4_shad(u32 v, u32 count) {
  const u32 sh = count & 31u;
  if (static_cast<s32>(count) >= 0) return v << sh;
  if (sh == 0) return static_cast<s32>(v) < 0 ? 0xFFFFFFFFu : 0u;
  return static_cast<u32>(static_cast<s32>(v) >> (32 - sh));
}
inline u32 sh4_shld(u32 v, u32 count) {
  const u32 sh = count & 31u;
  if (static_cast<s32>(count) >= 0) return v << sh;
  if (sh == 0) return 0u;
  return v >> (32 - sh);
}

// Bit moves between floats and patterns (FSTS, FLDS).
inline u32 sh4_float_to_bits(float f) { return std::bit_cast<u32>(f); }
inline float sh4_bits_to_float(u32 v) { return std::bit_cast<float>(v); }

// DRn = fr[n]:fr[n+1]. The register field is reduced to its even form, so
// an odd field never reaches past the register file.
inline double sh4_read_dr(const Context* c, u32 n) {
  const u32 i = n & 14u;
  return std::bit_cast<double>((static_cast<u64>(c->fr[i]) << 32) | c->fr[i + 1]);
}
inline void sh4_write_dr(Context* c, u32 n, double v) {
  const u32 i = n & 14u;
  const u64 b = std::bit_cast<u64>(v);
  c->fr[i] = static_cast<u32>(b >> 32);
  c->fr[i + 1] = static_cast<u32>(b);
}

// FMOV with SZ = 1: an even register names DRn, an odd one XD(n - 1).
inline u64 sh4_read_pair(const Context* c, u32 n) {
  const u32* bank = (n & 1u) ? c->xf : c->fr;
  const u32 i = n & 14u;
  return (static_cast<u64>(bank[i]) << 32) | bank[i + 1];
}
inline void sh4_write_pair(Context* c, u32 n, u64 v) {
  u32* bank = (n & 1u) ? c->xf : c->fr;
  const u32 i = n & 14u;
  bank[i] = static_cast<u32>(v >> 32);
  bank[i + 1] = static_cast<u32>(v);
}

// 64-bit FMOV to and from memory: two 32-bit accesses, high word first.
inline u64 sh4_read64(Memory* m, u32 address) {
  const u64 hi = m->read32(address);
  const u64 lo = m->read32(address + 4);
  return (hi << 32) | lo;
}
inline void sh4_write64(Memory* m, u32 address, u64 v) {
  m->write32(address, static_cast<u32>(v >> 32));
  m->write32(address + 4, static_cast<u32>(v));
}

// FTRC: saturating truncation; NaN gives 0x80000000.
u32 sh4_ftrc_single(float x);
u32 sh4_ftrc_double(double x);
// FTRV XMTRX,FVn (n in {0, 4, 8, 12}; other bits of n are ignored).
void sh4_ftrv(Context* c, u32 n);
// FIPR FVm,FVn: fr[n + 3] = FVm . FVn, products and sums in double in the
// order i = 0..3, rounded once to single (m, n in {0, 4, 8, 12}).
void sh4_fipr(Context* c, u32 m, u32 n);
// FSQRT FRn with PR = 0.
float sh4_fsqrt(float x);

}  // namespace vexil::sh4
