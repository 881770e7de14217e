// The instruction routines with effects beyond plain arithmetic (traces,
// register-bank exchanges, the host FP mode) and the floating-point ones,
// compiled once with the project's strict floating-point flags.
#include "sh4/routines.h"

#include <algorithm>
#include <cmath>

#include "sh4/trace.h"

namespace vexil::sh4 {

u32 sh4_write_sr(Context* c, u32 value) {
  trace_sr_write(c, value);
  if (((value ^ c->sr) & kSrRb) != 0) {
    std::swap_ranges(c->r, c->r + 8, c->r_bank);
  }
  // A change of BL or IMASK may unmask an interrupt: poll at the next point.
  if (((value ^ c->sr) & (kSrBl | kSrImask)) != 0) c->next_poll = 0;
  c->sr = value & kSrMask;
  c->t = value & 1u;
  return value & kSrMask;
}

void sh4_write_fpscr(Context* c, u32 value) {
  const u32 v = value & kFpscrMask;
  if (((v ^ c->fpscr) & kFpscrFr) != 0) std::swap_ranges(c->fr, c->fr + 16, c->xf);
  c->fpscr = v;
  set_host_fp_mode(host_fp_mode_for_fpscr(v));
}

void sh4_frchg(Context* c) {
  std::swap_ranges(c->fr, c->fr + 16, c->xf);
  c->fpscr ^= kFpscrFr;
}

u32 sh4_ftrc_single(float x) {
  if (std::isnan(x)) return 0x80000000u;
  if (x >= 2147483648.0f) return 0x7FFFFFFFu;
  if (x <= -2147483648.0f) return 0x80000000u;
  return static_cast<u32>(static_cast<s32>(x));
}

u32 sh4_ftrc_double(double x) {
  if (std::isnan(x)) return 0x80000000u;
  if (x >= 2147483648.0) return 0x7FFFFFFFu;
  if (x <= -2147483648.0) return 0x80000000u;
  return static_cast<u32>(static_cast<s32>(x));
}

void sh4_ftrv(Context* c, u32 n) {
  const u32 b = n & 12u;
  double v[4];
  for (u32 j = 0; j < 4; ++j) v[j] = sh4_bits_to_float(c->fr[b + j]);
  for (u32 i = 0; i < 4; ++i) {
    const double x0 = sh4_bits_to_float(c->xf[i]);
    const double x1 = sh4_bits_to_float(c->xf[4 + i]);
    const double x2 = sh4_bits_to_float(c->xf[8 + i]);
    const double x3 = sh4_bits_to_float(c->xf[12 + i]);
    const double sum = ((x1 * v[1] + x0 * v[0]) + x2 * v[2]) + x3 * v[3];
    c->fr[b + i] = sh4_float_to_bits(static_cast<float>(sum));
  }
}

void sh4_fipr(Context* c, u32 m, u32 n) {
  const u32 bm = m & 12u;
  const u32 bn = n & 12u;
  double sum = 0.0;
  for (u32 i = 0; i < 4; ++i) {
    const double p = static_cast<double>(sh4_bits_to_float(c->fr[bm + i])) *
                     static_cast<double>(sh4_bits_to_float(c->fr[bn + i]));
    sum = i == 0 ? p : sum + p;
  }
  c->fr[bn + 3] = sh4_float_to_bits(static_cast<float>(sum));
}

float sh4_fsqrt(float x) { return std::sqrt(x); }

}  // namespace vexil::sh4
