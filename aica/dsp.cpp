// Effects DSP and ring buffer. The program is decoded once per change of
// MPRO; coefficients and addresses are read live from the register image.
// Arithmetic wraps at 32 bits as the chip's does, so sums go through u32.
#include "aica/dsp.h"

#include <bit>
#include <climits>
#include <cstring>

#include "aica/sound_core.h"

namespace vexil::aica {

namespace {

inline s32 add32(s32 a, s32 b) { return s32(u32(a) + u32(b)); }
inline s32 shl32(s32 a, u32 n) { return s32(u32(a) << n); }

// The pass's input table: MEMS 0-31, MIXS 32-47, EXTS 48-49, then zeros.
constexpr u32 kZeroInput = 0x32;
constexpr u32 kInputSlots = 0x40;

// Little-endian accesses to the register image and sound RAM.
inline u32 load_le16(const u8* p) {
  u16 v;
  std::memcpy(&v, p, 2);
  if constexpr (std::endian::native == std::endian::big) v = u16((v >> 8) | (v << 8));
  return v;
}
inline u32 load_le32(const u8* p) {
  u32 v;
  std::memcpy(&v, p, 4);
  if constexpr (std::endian::native == std::endian::big) v = (v >> 24) | ((v >> 8) & 0xFF00) | ((v << 8) & 0xFF0000) | (v << 24);
  return v;
}
inline void store_le16(u8* p, u32 v) {
  u16 w = u16(v);
  if constexpr (std::endian::native == std::endian::big) w = u16((w >> 8) | (w << 8));
  std::memcpy(p, &w, 2);
}
inline void store_le32(u8* p, u32 v) {
  if constexpr (std::endian::native == std::endian::big) v = (v >> 24) | ((v >> 8) & 0xFF00) | ((v << 8) & 0xFF0000) | (v << 24);
  std::memcpy(p, &v, 4);
}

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
  d.input_slot = u8(d.ira < 0x32 ? d.ira : kZeroInput);
  d.acc_shift = u8(d.shift == 1 || d.shift == 2 ? 1 : 0);
  d.b_temp_mask = (!d.zero && !d.bsel) ? ~0u : 0u;
  d.b_acc_mask = (!d.zero && d.bsel) ? ~0u : 0u;
  d.b_negate = d.negb ? ~0u : 0u;
  d.shifted_min = d.shift <= 1 ? -0x800000 : INT_MIN;
  d.shifted_max = d.shift <= 1 ? 0x7FFFFF : INT_MAX;
  const bool odd = (s & 1) != 0;
  d.kind = u8(zero ? kDspKindEmpty
                   : (d.twt ? kDspKindTwt : 0) | (d.ewt ? kDspKindEwt : 0) |
                         (odd && (d.mrd || d.mwt) ? kDspKindMemory : 0) | (d.ysel == 1 ? kDspKindCoef : 0) |
                         (d.iwt || d.yrl || d.frcl || d.adrl ? kDspKindRare : 0));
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

namespace {

// The working registers of one pass, kept in host registers once the step
// bodies are inlined into the pass loop.
struct DspPass {
  s32 acc = 0, y = 0, adrs = 0;
  // Y sources other than COEF: FRC_REG, Y_REG >> 11, (Y_REG >> 4) & 0xFFF.
  s32 y_source[4] = {};
  s32 read_buffer[4] = {};
  // MEMS 0-31, MIXS 32-47, EXTS 48-49, then zeros (see kZeroInput).
  s32 inputs_of[kInputSlots];
  u8* image;
  u8* ram;
  s32* tmp;
  s32* mem_regs;
  u32 ct, mask, base;
};

// One step; K (the step's kind) removes the parts the step does not have.
template <u32 K>
[[gnu::always_inline]] inline void dsp_step(DspPass& p, const DspStep& d, u32 s) {
  // Every field is read before the first store through a byte pointer.
  const u32 bits = d.bits;
  const u32 shift = d.shift, tra = d.tra, twa = d.twa, iwa = d.iwa, masa = d.masa, ewa = d.ewa;
  const u32 bt = d.b_temp_mask, ba = d.b_acc_mask, bn = d.b_negate, acc_shift = d.acc_shift;
  const s32 lo = d.shifted_min, hi = d.shifted_max;
  const u32 ysel = d.ysel, slot = d.input_slot;

  const s32 inputs = p.inputs_of[slot];
  if constexpr ((K & kDspKindRare) != 0) {
    if (bits & kStepIwt) {
      const s32 v = p.read_buffer[s & 3];
      p.mem_regs[iwa] = v;
      p.inputs_of[iwa] = v;
    }
  }

  const s32 t_read = p.tmp[(tra + p.ct) & 0x7F];
  const u32 b = ((u32(t_read) & bt) | (u32(p.acc) & ba)) ^ bn;
  const s32 x = (bits & kStepXsel) ? inputs : t_read;
  s32 yv;
  if constexpr ((K & kDspKindCoef) != 0)
    yv = s32(s16(u16(load_le16(p.image + 0x3000 + 4 * s)))) >> 3;
  else
    yv = p.y_source[ysel];
  if constexpr ((K & kDspKindRare) != 0) {
    if (bits & kStepYrl) {
      p.y = inputs;
      p.y_source[2] = p.y >> 11;
      p.y_source[3] = (p.y >> 4) & 0xFFF;
    }
  }

  s32 shifted = shl32(p.acc, acc_shift);
  shifted = shifted < lo ? lo : (shifted > hi ? hi : shifted);
  // With NEGB, (B ^ ~0) - ~0 is -B.
  p.acc = add32(s32((s64(x) * yv) >> 12), s32(b - bn));

  if constexpr ((K & kDspKindTwt) != 0) p.tmp[(twa + p.ct) & 0x7F] = shifted;
  if constexpr ((K & kDspKindRare) != 0) {
    if (bits & kStepFrcl) p.y_source[0] = shift == 3 ? (shifted & 0xFFF) : (shifted >> 11);
  }
  if constexpr ((K & kDspKindMemory) != 0) {
    u32 a = load_le32(p.image + 0x3200 + 4 * masa);
    if (bits & kStepAdreb) a += u32(p.adrs) & 0xFFF;
    if (bits & kStepNxadr) a += 1;
    a = (bits & kStepTable) ? (a & 0xFFFF) : ((a + p.ct) & p.mask);
    const u32 byte = (p.base + 2 * a) & 0x1FFFFE;
    if (bits & kStepMemRead) p.read_buffer[(s - 2) & 3] = dsp_float_decode(u16(load_le16(p.ram + byte)));
    if (bits & kStepMemWrite) store_le16(p.ram + byte, encode_word(shifted));
  }
  if constexpr ((K & kDspKindRare) != 0) {
    if (bits & kStepAdrl) p.adrs = shift == 3 ? (shifted >> 12) : (inputs >> 16);
  }
  if constexpr ((K & kDspKindEwt) != 0) store_le32(p.image + 0x4580 + 4 * ewa, u32(shifted >> 8) & 0xFFFF);
}

}  // namespace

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

  DspPass p;
  p.image = regs;
  p.ram = sound_ram;
  p.tmp = temp;
  p.mem_regs = mems;
  p.ct = mdec_ct;
  p.mask = ring_mask;
  p.base = ring_base;
  // MIXS and EXTS hold still for the pass; MEMS changes only through IWT,
  // which updates this copy as well.
  for (u32 i = 0; i < 32; ++i) p.inputs_of[i] = mems[i];
  for (u32 i = 0; i < 16; ++i) p.inputs_of[32 + i] = shl32(mixs[i], 4);
  for (u32 i = 0; i < 2; ++i) p.inputs_of[48 + i] = shl32(s32(load_le32(regs + 0x45C0 + 4 * i)), 8);
  for (u32 i = kZeroInput; i < kInputSlots; ++i) p.inputs_of[i] = 0;

  const DspStep* const steps = program;
  for (u32 s = 0; s < 128; ++s) {
    const DspStep& d = steps[s];
    switch (d.kind) {
#define VEXIL_DSP_KIND(k) \
  case k:                 \
    dsp_step<k>(p, d, s); \
    break;
      VEXIL_DSP_KIND(0) VEXIL_DSP_KIND(1) VEXIL_DSP_KIND(2) VEXIL_DSP_KIND(3)
      VEXIL_DSP_KIND(4) VEXIL_DSP_KIND(5) VEXIL_DSP_KIND(6) VEXIL_DSP_KIND(7)
      VEXIL_DSP_KIND(8) VEXIL_DSP_KIND(9) VEXIL_DSP_KIND(10) VEXIL_DSP_KIND(11)
      VEXIL_DSP_KIND(12) VEXIL_DSP_KIND(13) VEXIL_DSP_KIND(14) VEXIL_DSP_KIND(15)
      VEXIL_DSP_KIND(16) VEXIL_DSP_KIND(17) VEXIL_DSP_KIND(18) VEXIL_DSP_KIND(19)
      VEXIL_DSP_KIND(20) VEXIL_DSP_KIND(21) VEXIL_DSP_KIND(22) VEXIL_DSP_KIND(23)
      VEXIL_DSP_KIND(24) VEXIL_DSP_KIND(25) VEXIL_DSP_KIND(26) VEXIL_DSP_KIND(27)
      VEXIL_DSP_KIND(28) VEXIL_DSP_KIND(29) VEXIL_DSP_KIND(30) VEXIL_DSP_KIND(31)
#undef VEXIL_DSP_KIND
      default: {
        // An all-zero step: ACC = T(0) + T(0) * FRC_REG.
        const s32 t0 = p.tmp[p.ct & 0x7F];
        p.acc = add32(t0, s32((s64(t0) * p.y_source[0]) >> 12));
        break;
      }
    }
  }
  if (--mdec_ct == 0) mdec_ct = ring_mask + 1;
}

}  // namespace vexil::aica
