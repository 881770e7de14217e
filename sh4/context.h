// vexil::sh4::Context: the complete SH-4 register state, one plain record
// shared by translated code, the interpreter and the machine model.
//
// Conventions kept by every writer:
//  - the architectural SR is (sr & ~1) | (t & 1); t, not sr bit 0, is T;
//  - sr is masked with kSrMask, fpscr with kFpscrMask;
//  - r[0..7] hold the bank SR.RB selects, fr the bank FPSCR.FR selects;
//  - DRn (n even) = fr[n]:fr[n+1], high word in the even register;
//    XMTRX(i, j) = xf[i + 4 * j];
//  - code addresses kept here (pc, pr written by calls) are 29-bit;
//  - a poll point polls when cycles >= next_poll; 0 forces one, all ones
//    disables polling.
#pragma once
#include <cstddef>
#include <type_traits>

#include "sh4/types.h"

namespace vexil::sh4 {

inline constexpr u32 kSrMask = 0x700083F3u;
inline constexpr u32 kFpscrMask = 0x003FFFFFu;
inline constexpr u32 kAddr29 = 0x1FFFFFFFu;
inline constexpr u64 kNoPoll = ~u64{0};

inline constexpr u32 kSrT = 0x00000001u;
inline constexpr u32 kSrS = 0x00000002u;
inline constexpr u32 kSrImask = 0x000000F0u;
inline constexpr u32 kSrQ = 0x00000100u;
inline constexpr u32 kSrM = 0x00000200u;
inline constexpr u32 kSrFd = 0x00008000u;
inline constexpr u32 kSrBl = 0x10000000u;
inline constexpr u32 kSrRb = 0x20000000u;
inline constexpr u32 kSrMd = 0x40000000u;

inline constexpr u32 kFpscrRm = 0x00000003u;
inline constexpr u32 kFpscrDn = 0x00040000u;
inline constexpr u32 kFpscrPr = 0x00080000u;
inline constexpr u32 kFpscrSz = 0x00100000u;
inline constexpr u32 kFpscrFr = 0x00200000u;

inline constexpr u32 kPowerOnSr = 0x700000F0u;
inline constexpr u32 kPowerOnFpscr = 0x00040001u;

struct Context {
  u32 r[16];
  u32 r_bank[8];
  u32 pc;
  u32 pr;
  u32 gbr;
  u32 vbr;
  u32 sr;
  u32 ssr;
  u32 spc;
  u32 sgr;
  u32 dbr;
  u32 mach;
  u32 macl;
  u32 fpul;
  u32 fpscr;
  u32 t;
  u32 fr[16];
  u32 xf[16];
  u64 cycles;
  u64 next_poll;
};

static_assert(std::is_standard_layout_v<Context>);
static_assert(std::is_trivially_copyable_v<Context>);
static_assert(offsetof(Context, r) < offsetof(Context, r_bank));
static_assert(offsetof(Context, r_bank) < offsetof(Context, pc));
static_assert(offsetof(Context, pc) < offsetof(Context, pr));
static_assert(offsetof(Context, pr) < offsetof(Context, gbr));
static_assert(offsetof(Context, gbr) < offsetof(Context, vbr));
static_assert(offsetof(Context, vbr) < offsetof(Context, sr));
static_assert(offsetof(Context, sr) < offsetof(Context, ssr));
static_assert(offsetof(Context, ssr) < offsetof(Context, spc));
static_assert(offsetof(Context, spc) < offsetof(Context, sgr));
static_assert(offsetof(Context, sgr) < offsetof(Context, dbr));
static_assert(offsetof(Context, dbr) < offsetof(Context, mach));
static_assert(offsetof(Context, mach) < offsetof(Context, macl));
static_assert(offsetof(Context, macl) < offsetof(Context, fpul));
static_assert(offsetof(Context, fpul) < offsetof(Context, fpscr));
static_assert(offsetof(Context, fpscr) < offsetof(Context, t));
static_assert(offsetof(Context, t) < offsetof(Context, fr));
static_assert(offsetof(Context, fr) < offsetof(Context, xf));
static_assert(offsetof(Context, xf) < offsetof(Context, cycles));
static_assert(offsetof(Context, cycles) < offsetof(Context, next_poll));

// The architectural SR, T merged in.
inline u32 sh4_read_sr(const Context* c) { return (c->sr & ~1u) | (c->t & 1u); }

}  // namespace vexil::sh4
