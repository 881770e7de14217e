// Effects DSP and ring buffer. The program is decoded once per change of
// MPRO; coefficients and addresses are read live from the register image.
// Arithmetic wraps at 32 bits as the chip's does, so sums go through u32.
#include "aica/dsp.h"

#include <bit>

#include "aica/sound_core.h"

namespace vexil::aica {

namespace {

inline s32 add32(s32 a, s32 b) { return s32(u32(a) + u32(b)); }
inline s32 shl32(s32 a, u32 n) { return s32(u32(a) << n); }

DspStep decode_step(const u8* regs, u32 s) {
  u32 w[4];
  bool zero = true;
  for (u32 k = 0; k < 4; ++k) {
    const u8* p = regs + 0x3400 + 16 * s + 4 * k;
    const u32 full = u32(p[0]) | u32(p[1]) << 8 | u32(p[2]) << 16 | u32(p[3]) << 24;
    zero = zero && full == 0;
    w[k] = full & 0xFFFF;
  }
  DspStep d{};
  d.tra = u8((w[0] >> 9) & 0x7F);
  d.twt = u8((w[0] >> 8) & 1);
  d.twa = u8((w[0] >> 1) & 0x7F);
  d.xsel = u8((w[1] >> 15) & 1);
  d.ysel = u8((w[1] >> 13) & 3);
  d.ira = u8((w[1] >> 7) & 0x3F);
  d.iwt = u8((w[1] >> 6) & 1);
  d.iwa = u8((w[1] >> 1) & 0x1F);
  d.table = u8((w[2] >> 15) & 1);
  d.mwt = u8((w[2] >> 14) & 1);
  d.mrd = u8((w[2] >> 13) & 1);
  d.ewt = u8((w[2] >> 12) & 1);
  d.ewa = u8((w[2] >> 8) & 15);
  d.adrl = u8((w[2] >> 7) & 1);
  d.frcl = u8((w[2] >> 6) & 1);
  d.shift = u8((w[2] >> 4) & 3);
  d.yrl = u8((w[2] >> 3) & 1);
  d.negb = u8((w[2] >> 2) & 1);
  d.zero = u8((w[2] >> 1) & 1);
  d.bsel = u8(w[2] & 1);
  d.masa = u8((w[3] >> 9) & 0x3F);
  d.adreb = u8((w[3] >> 8) & 1);
  d.nxadr = u8((w[3] >> 7) & 1);
  d.all_zero = zero;
  const bool odd = (s & 1) != 0;
  d.bits = (d.twt ? kStepTwt : 0) | (d.iwt ? kStepIwt : 0) | (d.xsel ? kStepXsel : 0) |
           (d.table ? kStepTable : 0) | (odd && d.mrd ? kStepMemRead : 0) |
           (odd && d.mwt ? kStepMemWrite : 0) | (d.ewt ? kStepEwt : 0) | (d.adrl ? kStepAdrl : 0) |
           (d.frcl ? kStepFrcl : 0) | (d.yrl ? kStepYrl : 0) | (d.negb ? kStepNegb : 0) |
           (d.zero ? kStepZero : 0) | (d.bsel ? kStepBsel : 0) | (d.adreb ? kStepAdreb : 0) |
           (d.nxadr ? kStepNxadr : 0);
  return d;
}

inline u32 word32(const u8* regs, u32 o) {
  return u32(regs[o]) | u32(regs[o + 1]) << 8 | u32(regs[o + 2]) << 16 | u32(regs[o + 3]) << 24;
}

}  // namespace

s32 dsp_float_decode(u16 v) {
  const u32 sign = (v >> 15) & 1;
  u32 e = (v >> 11) & 15;
  const u32 m = v & 0x7FF;
  u32 b;
  if (e <= 11) {
    b = sign ^ 1;
  } else {
    b = sign;
    e = 11;
  }
  const u32 x = (m << 11) | (sign << 23) | (b << 22);
  const s32 extended = s32(x << 8) >> 8;
  return extended >> e;
}

namespace {
inline u16 encode_word(s32 value) {
  const u32 y = u32(value);
  const u32 sign = (y >> 23) & 1;
  // The exponent counts the leading bits equal to the sign (bit 23), up to 12.
  const u32 t = (y ^ (y << 1)) & 0xFFFFFF;
  const u32 lead = u32(std::countl_zero(t << 8));  // 32 when t is 0
  const u32 e = lead < 12 ? lead : 12;
  const u32 m = e < 12 ? ((y << e) >> 11) & 0x7FF : y & 0x7FF;
  return u16((sign << 15) | (e << 11) | m);
}
}  // namespace

u16 dsp_float_encode(s32 value) { return encode_word(value); }

void SoundCore::set_ring_buffer() {
  const u32 v = reg16(0x2804);
  ring_mask = (8192u << ((v >> 13) & 3)) - 1;
  ring_base = ((v & 0xFFF) * 2048) & 0x1FFFFF;
}

void SoundCore::mark_dsp_program() { program_changed = true; }

void SoundCore::run_dsp() {
  if (program_changed) {
    program_changed = false;
    program_empty = true;
    for (u32 s = 0; s < 128; ++s) {
      program[s] = decode_step(regs, s);
      if (!program[s].all_zero) program_empty = false;
    }
  }
  if (program_empty) return;

  s32 acc = 0, frc = 0, y = 0, adrs = 0;
  s32 read_buffer[4] = {};
  const u32 ct = mdec_ct;
  // Locals: the byte stores below would otherwise force reloads of members.
  u8* const image = regs;
  u8* const ram = sound_ram;
  s32* const tmp = temp;
  s32* const mem_regs = mems;
  const s32* const mix_in = mixs;
  const u32 mask = ring_mask, base = ring_base;
  const DspStep* const steps = program;
  for (u32 s = 0; s < 128; ++s) {
    const DspStep& d = steps[s];
    if (d.all_zero) {
      const s32 t0 = tmp[ct & 0x7F];
      acc = add32(t0, s32((s64(t0) * frc) >> 12));
      continue;
    }
    // Every field is read before the first store through a byte pointer.
    const u32 bits = d.bits;
    const u32 ira = d.ira, shift = d.shift, ysel = d.ysel;
    const u32 tra = d.tra, twa = d.twa, iwa = d.iwa, masa = d.masa, ewa = d.ewa;

    s32 inputs;
    if (ira < 0x20)
      inputs = mem_regs[ira];
    else if (ira < 0x30)
      inputs = shl32(mix_in[ira - 0x20], 4);
    else if (ira < 0x32)
      inputs = shl32(s32(word32(image, 0x45C0 + 4 * (ira - 0x30))), 8);
    else
      inputs = 0;
    if (bits & kStepIwt) mem_regs[iwa] = read_buffer[s & 3];

    const s32 t_read = tmp[(tra + ct) & 0x7F];
    s32 b = (bits & kStepZero) ? 0 : ((bits & kStepBsel) ? acc : t_read);
    if (bits & kStepNegb) b = s32(0u - u32(b));
    const s32 x = (bits & kStepXsel) ? inputs : t_read;
    s32 yv;
    switch (ysel) {
      case 0:
        yv = frc;
        break;
      case 1:
        yv = s32(s16(u16(u32(image[0x3000 + 4 * s]) | u32(image[0x3001 + 4 * s]) << 8))) >> 3;
        break;
      case 2:
        yv = y >> 11;
        break;
      default:
        yv = (y >> 4) & 0xFFF;
        break;
    }
    if (bits & kStepYrl) y = inputs;

    s32 shifted = (shift == 1 || shift == 2) ? shl32(acc, 1) : acc;
    if (shift <= 1) shifted = shifted < -0x800000 ? -0x800000 : (shifted > 0x7FFFFF ? 0x7FFFFF : shifted);
    acc = add32(s32((s64(x) * yv) >> 12), b);

    if (bits & kStepTwt) tmp[(twa + ct) & 0x7F] = shifted;
    if (bits & kStepFrcl) frc = shift == 3 ? (shifted & 0xFFF) : (shifted >> 11);

    if (bits & (kStepMemRead | kStepMemWrite)) {
      u32 a = word32(image, 0x3200 + 4 * masa);
      if (bits & kStepAdreb) a += u32(adrs) & 0xFFF;
      if (bits & kStepNxadr) a += 1;
      a = (bits & kStepTable) ? (a & 0xFFFF) : ((a + ct) & mask);
      const u32 byte = (base + 2 * a) & 0x1FFFFE;
      if (bits & kStepMemRead)
        read_buffer[(s - 2) & 3] = dsp_float_decode(u16(ram[byte] | (ram[byte + 1] << 8)));
      if (bits & kStepMemWrite) {
        const u16 v = encode_word(shifted);
        ram[byte] = u8(v);
        ram[byte + 1] = u8(v >> 8);
      }
    }
    if (bits & kStepAdrl) adrs = shift == 3 ? (shifted >> 12) : (inputs >> 16);
    if (bits & kStepEwt) {
      const u32 o = 0x4580 + 4 * ewa;
      const u32 v = u32(shifted >> 8) & 0xFFFF;
      image[o] = u8(v);
      image[o + 1] = u8(v >> 8);
      image[o + 2] = 0;
      image[o + 3] = 0;
    }
  }
  if (--mdec_ct == 0) mdec_ct = ring_mask + 1;
}

}  // namespace vexil::aica
