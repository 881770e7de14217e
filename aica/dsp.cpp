// Effects DSP and ring buffer. The program is decoded once per change of
// MPRO; coefficients and addresses are read from the register image at every
// step, so a write to COEF or MADRS takes effect at the next pass.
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

// The pass dispatches by computed goto where the compiler has it (g++ and
// clang), else by a switch; defining VEXIL_DSP_THREADED=0 builds the switch.
#ifndef VEXIL_DSP_THREADED
#if defined(__GNUC__)
#define VEXIL_DSP_THREADED 1
#else
#define VEXIL_DSP_THREADED 0
#endif
#endif

// The pass's input table: MEMS 0-31, MIXS 32-47, EXTS 48-49, then zeros.
constexpr u32 kZeroInput = 0x32;
// One slot more: where steps without IWT store, so IWT needs no branch.
constexpr u32 kIwtSink = 0x40;
constexpr u32 kInputSlots = 0x41;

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

s32 step_coef(const u8* regs, u32 s) { return s32(s16(u16(load_le16(regs + 0x3000 + 4 * s)))) >> 3; }

u32 step_madrs(const u8* regs, const DspStep& d) { return load_le32(regs + 0x3200 + 4 * u32(d.masa)) + d.nxadr; }

DspStep decode_step(const u8* regs, u32 s, bool* all_zero) {
  u32 w[4];
  bool zero = true;
  for (u32 k = 0; k < 4; ++k) {
    const u32 full = load_le32(regs + 0x3400 + 16 * s + 4 * k);
    zero = zero && full == 0;
    w[k] = full & 0xFFFF;
  }
  *all_zero = zero;
  DspStep d{};
  if (zero) {
    d.body = kDspBodyEmpty;
    return d;
  }
  const u32 twt = (w[0] >> 8) & 1, xsel = (w[1] >> 15) & 1, ysel = (w[1] >> 13) & 3, ira = (w[1] >> 7) & 0x3F;
  const u32 iwt = (w[1] >> 6) & 1, table = (w[2] >> 15) & 1, mwt = (w[2] >> 14) & 1, mrd = (w[2] >> 13) & 1;
  const u32 ewt = (w[2] >> 12) & 1, adrl = (w[2] >> 7) & 1, frcl = (w[2] >> 6) & 1, shift = (w[2] >> 4) & 3;
  const u32 yrl = (w[2] >> 3) & 1, negb = (w[2] >> 2) & 1, zero_b = (w[2] >> 1) & 1, bsel = w[2] & 1;
  const u32 adreb = (w[3] >> 8) & 1, nxadr = (w[3] >> 7) & 1;
  const bool memory = (s & 1) != 0 && (mrd || mwt);  // even steps never touch memory
  const u32 b_source = zero_b ? 0 : (bsel ? 2 : 1);
  d.body = u8(xsel * 12 + ysel * 3 + b_source);
  d.tra = u8((w[0] >> 9) & 0x7F);
  d.twa = u8((w[0] >> 1) & 0x7F);
  d.input = u8(ira < kZeroInput ? ira : kZeroInput);
  d.iwa = u8(iwt ? (w[1] >> 1) & 0x1F : kIwtSink);
  d.masa = u8((w[3] >> 9) & 0x3F);
  d.efreg = u16(0x4580 + 4 * ((w[2] >> 8) & 15));
  d.shift = u8(shift);
  d.doubled = u8(shift == 1 || shift == 2 ? 1 : 0);
  d.table = u8(table);
  d.nxadr = u8(nxadr);
  d.slot_in = u8((s - 2) & 3);
  d.slot_out = u8(s & 3);
  d.adreb = adreb ? 0xFFFu : 0u;
  d.negate = negb ? ~0u : 0u;
  d.lo = shift <= 1 ? -0x800000 : INT_MIN;
  d.hi = shift <= 1 ? 0x7FFFFF : INT_MAX;
  d.index = u8(s);
  const bool rare = yrl || frcl || adrl;
  d.flags = u16((twt ? kDspTwt : 0) | (ewt ? kDspEwt : 0) | (memory ? kDspMemory : 0) | (rare ? kDspRare : 0) |
                (iwt ? kDspIwt : 0) | (yrl ? kDspYrl : 0) | (frcl ? kDspFrcl : 0) | (adrl ? kDspAdrl : 0) |
                (memory && mrd ? kDspMrd : 0) | (memory && mwt ? kDspMwt : 0));
  return d;
}

}  // namespace

namespace {

// By sign and exponent (the top five bits of a memory word): the bits above
// the mantissa, already sign-extended from bit 23, and the right shift.
// Exponents 12-15 act as 11 with the hidden bit equal to the sign.
struct FloatHead {
  u32 bits;
  u8 shift;
};
constexpr FloatHead make_head(u32 top) {
  const u32 sign = top >> 4;
  const u32 e = top & 15;
  const u32 b = e <= 11 ? sign ^ 1 : sign;
  return {(sign ? 0xFF800000u : 0u) | (b << 22), u8(e <= 11 ? e : 11)};
}
constexpr auto kFloatHeads = [] {
  struct {
    FloatHead h[32];
  } t{};
  for (u32 i = 0; i < 32; ++i) t.h[i] = make_head(i);
  return t;
}();

inline s32 decode_word(u32 v) {
  const FloatHead& h = kFloatHeads.h[(v >> 11) & 31];
  return s32(((v & 0x7FF) << 11) | h.bits) >> h.shift;
}

}  // namespace

s32 dsp_float_decode(u16 v) { return decode_word(v); }

namespace {
inline u16 encode_word(s32 value) {
  const u32 y = u32(value);
  // The exponent counts the leading bits equal to the sign (bit 23), up to 12.
  const u32 t = (y ^ (y << 1)) & 0xFFFFFF;
  // The marker bit caps the count at 12 (and keeps the operand non-zero).
  const u32 e = u32(std::countl_zero((t << 8) | (1u << 19)));
  // The mantissa is the 11 bits below the leading ones: y << e >> 11 for
  // exponents up to 11, which is y >> (11 - e); exponent 12 keeps the low 11
  // bits, as exponent 11 does.
  const u32 m = (y >> (e < 11 ? 11 - e : 0)) & 0x7FF;
  return u16(((y >> 8) & 0x8000) | (e << 11) | m);
}
}  // namespace

u16 dsp_float_encode(s32 value) { return encode_word(value); }

void SoundCore::set_ring_buffer() {
  const u32 v = reg16(0x2804);
  ring_mask = (8192u << ((v >> 13) & 3)) - 1;
  ring_base = ((v & 0xFFF) * 2048) & 0x1FFFFF;
}

void SoundCore::mark_dsp_program() { program_changed = true; }

namespace {

// The working registers of one pass. The step bodies are inlined into the
// pass, so ACC stays in a host register. FRC_REG, Y_REG and ADRS_REG are used
// by few steps: they share the read buffer's block on the stack, which is
// indexed at run time and so stays in memory, and leave the host registers
// to the values every step needs.
constexpr u32 kFrc = 4, kY = 5, kAdrs = 6;
struct DspRegs {
  s32 acc = 0;
  s32 work[8] = {};  // read-buffer slots 0-3, then FRC_REG, Y_REG, ADRS_REG
};

struct RingAddressing {
  u32 add, mask;
};

// One non-empty step. XSEL, YSEL and the B source are fixed by the body the
// step was decoded to; the remaining parts are tested by flag, the rarely
// used ones (YRL, FRCL, ADRL) behind one test. IWT is a plain store: steps
// without it aim at a spare slot. IWT and the rare parts come after the
// memory access: they change only state that later steps read.
template <u32 Xsel, u32 Ysel, u32 Bsrc>
[[gnu::always_inline]] inline void dsp_step(DspRegs& r, const DspStep& d, s32* inputs,
                                            s32* tmp, u8* image, u8* ram, u32 ct, const RingAddressing* ring,
                                            u32 base) {
  const s32 in = inputs[d.input];
  const s32 t = tmp[(d.tra + ct) & 0x7F];
  u32 b = 0;
  if constexpr (Bsrc == 1) b = u32(t);
  if constexpr (Bsrc == 2) b = u32(r.acc);
  b = (b ^ d.negate) - d.negate;  // -B with NEGB
  const s32 x = Xsel ? in : t;
  s32 y;
  if constexpr (Ysel == 0) y = r.work[kFrc];
  if constexpr (Ysel == 1) y = step_coef(image, d.index);
  if constexpr (Ysel == 2) y = r.work[kY] >> 11;
  if constexpr (Ysel == 3) y = (r.work[kY] >> 4) & 0xFFF;
  s32 shifted = shl32(r.acc, d.doubled);
  shifted = shifted < d.lo ? d.lo : (shifted > d.hi ? d.hi : shifted);
  r.acc = add32(s32((s64(x) * y) >> 12), s32(b));
  const u32 flags = d.flags;
  if (flags & kDspTwt) tmp[(d.twa + ct) & 0x7F] = shifted;
  if (flags & kDspMemory) {
    u32 a = step_madrs(image, d) + (u32(r.work[kAdrs]) & d.adreb);
    // ring[0] is the ring's counter and mask, ring[1] the table's (none, 16 bits).
    a = (a + ring[d.table].add) & ring[d.table].mask;
    u8* const cell = ram + ((base + 2 * a) & 0x1FFFFE);
    if (flags & kDspMrd) r.work[d.slot_in] = decode_word(load_le16(cell));
    if (flags & kDspMwt) store_le16(cell, encode_word(shifted));
  }
  if (flags & kDspEwt) store_le32(image + d.efreg, u32(shifted >> 8) & 0xFFFF);
  // MEMS lives in inputs[0..31] for the pass and is copied back after it.
  inputs[d.iwa] = r.work[d.slot_out];
  if (flags & kDspRare) [[unlikely]] {
    if (flags & kDspYrl) r.work[kY] = in;
    if (flags & kDspFrcl) r.work[kFrc] = d.shift == 3 ? (shifted & 0xFFF) : (shifted >> 11);
    if (flags & kDspAdrl) r.work[kAdrs] = d.shift == 3 ? (shifted >> 12) : (in >> 16);
  }
}

}  // namespace

void SoundCore::run_dsp() {
  if (program_changed) {
    program_changed = false;
    program_empty = true;
    for (u32 s = 0; s < 128; ++s) {
      bool zero;
      program[s] = decode_step(regs, s, &zero);
      if (!zero) program_empty = false;
    }
    program[128] = DspStep{};
    program[128].body = kDspBodyEnd;
  }
  if (program_empty) return;

  // MIXS and EXTS hold still for the pass; MEMS changes only through IWT,
  // which updates this copy as well.
  s32 inputs[kInputSlots];
  for (u32 i = 0; i < 32; ++i) inputs[i] = mems[i];
  for (u32 i = 0; i < 16; ++i) inputs[32 + i] = shl32(mixs[i], 4);
  for (u32 i = 0; i < 2; ++i) inputs[48 + i] = shl32(s32(load_le32(regs + 0x45C0 + 4 * i)), 8);
  for (u32 i = kZeroInput; i < kInputSlots; ++i) inputs[i] = 0;
  DspRegs r;
  s32* const tmp = temp;
  u8* const image = regs;
  u8* const ram = sound_ram;
  const u32 ct = mdec_ct, base = ring_base;
  const RingAddressing ring[2] = {{ct, ring_mask}, {0, 0xFFFF}};

  const DspStep* d = program;
#define VEXIL_DSP_STEP(x, y, b)                                                                   \
  VEXIL_DSP_CASE(x, y, b) dsp_step<x, y, b>(r, *d, inputs, tmp, image, ram, ct, ring, base); \
  VEXIL_DSP_NEXT;
#define VEXIL_DSP_STEPS(x, y) VEXIL_DSP_STEP(x, y, 0) VEXIL_DSP_STEP(x, y, 1) VEXIL_DSP_STEP(x, y, 2)
#if VEXIL_DSP_THREADED
  // Threaded: each body jumps straight to the next step's body, found through
  // the end marker rather than a counter, and without the switch's range
  // check (about eight host instructions a step fewer).
#define VEXIL_DSP_LABEL(x, y, b) &&body_##x##y##b,
#define VEXIL_DSP_LABELS(x, y) VEXIL_DSP_LABEL(x, y, 0) VEXIL_DSP_LABEL(x, y, 1) VEXIL_DSP_LABEL(x, y, 2)
  static const void* const kBodies[kDspBodyEnd + 1] = {
      VEXIL_DSP_LABELS(0, 0) VEXIL_DSP_LABELS(0, 1) VEXIL_DSP_LABELS(0, 2) VEXIL_DSP_LABELS(0, 3)
      VEXIL_DSP_LABELS(1, 0) VEXIL_DSP_LABELS(1, 1) VEXIL_DSP_LABELS(1, 2) VEXIL_DSP_LABELS(1, 3)
      &&body_empty, &&body_end};
#undef VEXIL_DSP_LABELS
#undef VEXIL_DSP_LABEL
#define VEXIL_DSP_CASE(x, y, b) body_##x##y##b:
#define VEXIL_DSP_NEXT \
  ++d;                 \
  goto* kBodies[d->body]
  goto* kBodies[d->body];
#else
#define VEXIL_DSP_CASE(x, y, b) case x * 12 + y * 3 + b:
#define VEXIL_DSP_NEXT \
  ++d;                 \
  continue
  for (;;) {
    switch (d->body) {
#endif
  VEXIL_DSP_STEPS(0, 0) VEXIL_DSP_STEPS(0, 1) VEXIL_DSP_STEPS(0, 2) VEXIL_DSP_STEPS(0, 3)
  VEXIL_DSP_STEPS(1, 0) VEXIL_DSP_STEPS(1, 1) VEXIL_DSP_STEPS(1, 2) VEXIL_DSP_STEPS(1, 3)
#if VEXIL_DSP_THREADED
  body_empty : {
#else
      case kDspBodyEmpty: {
#endif
    // An all-zero step: ACC = T(0) + T(0) * FRC_REG.
    const s32 t0 = tmp[ct & 0x7F];
    r.acc = add32(t0, s32((s64(t0) * r.work[kFrc]) >> 12));
    VEXIL_DSP_NEXT;
  }
#if VEXIL_DSP_THREADED
  body_end:
#else
      default:
        break;
    }
    break;  // the end marker
  }
#endif
#undef VEXIL_DSP_NEXT
#undef VEXIL_DSP_CASE
#undef VEXIL_DSP_STEPS
#undef VEXIL_DSP_STEP
  for (u32 i = 0; i < 32; ++i) mems[i] = inputs[i];
  if (--mdec_ct == 0) mdec_ct = ring_mask + 1;
}

}  // namespace vexil::aica
