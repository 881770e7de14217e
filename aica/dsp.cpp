// Effects DSP and ring buffer. The program is decoded once per change of
// MPRO; coefficients and addresses are read from the register image at every
// step, so a write to COEF or MADRS takes effect at the next pass.
// Arithmetic wraps at 32 bits as the chip's does, so sums go through u32.
#include "aica/dsp.h"

#include <bit>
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

// The pass's input table: MEMS 0-31, MIXS 32-47, EXTS 48-49, then the zero
// that IRA 0x32-0x3F reads.
constexpr u32 kZeroInput = 0x32;
constexpr u32 kInputSlots = 0x34;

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
  d.arith = zero ? kDspArithEmpty : 0;
  if (zero) return d;
  const u32 twt = (w[0] >> 8) & 1, xsel = (w[1] >> 15) & 1, ysel = (w[1] >> 13) & 3, ira = (w[1] >> 7) & 0x3F;
  const u32 iwt = (w[1] >> 6) & 1, table = (w[2] >> 15) & 1, mwt = (w[2] >> 14) & 1, mrd = (w[2] >> 13) & 1;
  const u32 ewt = (w[2] >> 12) & 1, adrl = (w[2] >> 7) & 1, frcl = (w[2] >> 6) & 1, shift = (w[2] >> 4) & 3;
  const u32 yrl = (w[2] >> 3) & 1, negb = (w[2] >> 2) & 1, zero_b = (w[2] >> 1) & 1, bsel = w[2] & 1;
  const u32 adreb = (w[3] >> 8) & 1, nxadr = (w[3] >> 7) & 1;
  const bool memory = (s & 1) != 0 && (mrd || mwt);  // even steps never touch memory
  const u32 b_source = zero_b ? kDspBZero : bsel ? (negb ? kDspBNegAcc : kDspBAcc) : (negb ? kDspBNegTemp : kDspBTemp);
  d.arith = u8(((xsel * 4 + ysel) * 5 + b_source) * 4 + shift);
  d.tra = u8((w[0] >> 9) & 0x7F);
  d.twa = u8((w[0] >> 1) & 0x7F);
  d.input = u8(ira < kZeroInput ? ira : kZeroInput);
  d.iwa = u8((w[1] >> 1) & 0x1F);
  d.coef = u16(0x3000 + 4 * s);
  d.madrs = u16(0x3200 + 4 * ((w[3] >> 9) & 0x3F));
  d.efreg = u8((w[2] >> 8) & 15);
  d.shift = u8(shift);
  d.nxadr = nxadr;
  d.slot_in = u8((s - 2) & 3);
  d.slot_out = u8(s & 3);
  d.adreb = adreb ? 0xFFFu : 0u;
  d.flags = u16((twt ? kDspTwt : 0) | (ewt ? kDspEwt : 0) | (memory ? kDspMemory : 0) |
                (memory && table ? kDspTable : 0) | (iwt ? kDspIwt : 0) | (yrl ? kDspYrl : 0) |
                (frcl ? kDspFrcl : 0) | (adrl ? kDspAdrl : 0) | (memory && mrd ? kDspMrd : 0) |
                (memory && mwt ? kDspMwt : 0));
  // The rarely used parts are left to the generic tail.
  if (yrl || frcl || adrl || (memory && adreb)) {
    d.tail = kDspTailGeneric;
  } else {
    const bool odd_slot = (s & 1) != 0 && (iwt || (memory && mrd));
    d.tail = u16((twt ? kDspTailTwt : 0) | (ewt ? kDspTailEwt : 0) | (iwt ? kDspTailIwt : 0) |
                 (memory && mrd ? kDspTailMrd : 0) | (memory && mwt ? kDspTailMwt : 0) |
                 (memory && table ? kDspTailX : 0) | (iwt && (s & 1) == 0 ? kDspTailX : 0) |
                 (memory && nxadr ? kDspTailNxadr : 0) | (odd_slot && (s & 2) ? kDspTailHigh : 0));
  }
  return d;
}

}  // namespace

namespace {

// By sign and exponent (the top five bits of a memory word): the bits above
// the mantissa, sign-extended from bit 23, and the right shift in the low
// bits. Exponents 12-15 act as 11 with the hidden bit equal to the sign. The
// entry also holds the word's own top bits (where word << 11 puts them) so
// that one xor both clears them and sets the head; the shift count k in the
// low bits is below 2^k and so falls out with the shift.
constexpr u32 make_head(u32 top) {
  const u32 sign = top >> 4;
  const u32 e = top & 15;
  const u32 b = e <= 11 ? sign ^ 1 : sign;
  const u32 head = (sign ? 0xFF800000u : 0u) | (b << 22);
  return (head ^ (top << 22)) | (e <= 11 ? e : 11);
}

// The encoder from its rules, without a branch; it builds the table below.
constexpr u16 encode_by_rule(u32 y) {
  // Bit 31 of t: bits 23 and 22 of y differ. The exponent counts the leading
  // bits equal to the sign (bit 23), up to 12; the marker bit caps the count
  // and keeps the operand non-zero.
  const u32 t = (y ^ (y << 1)) << 8;
  const u32 e = u32(std::countl_zero(t | (1u << 19)));
  // The mantissa is the 11 bits below the leading ones: y >> (11 - e) for
  // exponents up to 11; exponent 12 keeps the low 11 bits, as 11 does.
  const u32 m = (y >> (11 - u32(std::countl_zero(t | (1u << 20))))) & 0x7FF;
  return u16(((y >> 8) & 0x8000) | (e << 11) | m);
}

// Both directions' tables in one object, so a step that decodes and encodes
// forms one address for them. The encoder's: sign and exponent depend only
// on bits 23-11 of the value; by those, the word's top five bits, and in the
// low bits the right shift that brings the mantissa down to bits 10-0
// (11 - exponent, 0 for exponent 12). 16 KB of table cost fewer
// instructions than counting the bits at every store.
struct FloatTables {
  u32 heads[32];
  u16 encode[8192];
};
constexpr FloatTables kFloat = [] {
  FloatTables t{};
  for (u32 i = 0; i < 32; ++i) t.heads[i] = make_head(i);
  for (u32 i = 0; i < 8192; ++i) {
    const u32 top = encode_by_rule(i << 11) & 0xF800;
    const u32 e = (top >> 11) & 15;
    t.encode[i] = u16(top | (e < 11 ? 11 - e : 0));
  }
  return t;
}();

inline s32 decode_word(u32 v, const FloatTables& t = kFloat) {
  const u32 h = t.heads[(v >> 11) & 31];
  return s32((v << 11) ^ h) >> (h & 31);
}

inline u16 encode_word(s32 value, const FloatTables& t = kFloat) {
  const u32 y = u32(value);
  const u32 h = t.encode[(y >> 11) & 0x1FFF];
  // The shift sits below bit 5 and the head above bit 10, so `& 31` (free
  // on x86, whose shifts mask the count) picks it alone.
  return u16((h & 0xF800) | ((y >> (h & 31)) & 0x7FF));
}

}  // namespace

s32 dsp_float_decode(u16 v) { return decode_word(v); }
u16 dsp_float_encode(s32 value) { return encode_word(value); }

void SoundCore::set_ring_buffer() {
  const u32 v = reg16(0x2804);
  ring_mask = (8192u << ((v >> 13) & 3)) - 1;
  ring_base = ((v & 0xFFF) * 2048) & 0x1FFFFF;
}

void SoundCore::mark_dsp_program() { program_changed = true; }

namespace {

// FRC_REG, Y_REG and ADRS_REG are used by few steps: they share the read
// buffer's block on the stack, which is indexed at run time and so stays in
// memory, and leave the host registers to the values every step needs.
constexpr u32 kFrc = 4, kY = 5, kAdrs = 6;

// SHIFTED's bounds for SHIFT 0 and 1, read once per pass (see DspPass).
volatile s32 saturation_bounds[2] = {-0x800000, 0x7FFFFF};

// What the pieces of one pass share. The pieces are inlined into the pass,
// so the scalars live in host registers across it; they are kept apart from
// the arrays, whose run-time indexing keeps those in memory.
struct DspRegs {
  s32 acc = 0;
  s32 shifted = 0;  // SHIFTED, from the arithmetic piece for the tail
  s32* tmp;
  u8* image;
  u8* ram;
  u32 ct, mask, base;
  // The float tables' address, formed once per pass rather than at every
  // memory step.
  const FloatTables* tables;
};
struct DspPass {
  s32 work[8] = {};  // read-buffer slots 0-3, then FRC_REG, Y_REG, ADRS_REG
  s32 inputs[kInputSlots];
  // The saturation bounds as values the compiler cannot fold: it keeps them
  // in registers across the pass, where it would move two constants into
  // registers again at every step.
  s32 sat_low, sat_high;
  // SHIFTED as EWT saw it, by EFREG; the EFREGs the program writes take
  // their 16 bits from here after the pass, which keeps the conversion out
  // of the steps.
  s32 efreg[16];
};

// The arithmetic piece: X, Y, B and SHIFTED fixed by the step's kind, so
// bounds, shift and negation are constants.
template <u32 Xsel, u32 Ysel, u32 Bsrc, u32 Shift>
[[gnu::always_inline]] inline void dsp_arith(DspRegs& r, DspPass& p, const DspStep& d) {
  constexpr bool reads_temp = Xsel == 0 || Bsrc == kDspBTemp || Bsrc == kDspBNegTemp;
  s32 t = 0;
  if constexpr (reads_temp) t = r.tmp[(d.tra + r.ct) & 0x7F];
  u32 b = 0;
  if constexpr (Bsrc == kDspBTemp) b = u32(t);
  if constexpr (Bsrc == kDspBNegTemp) b = 0u - u32(t);
  if constexpr (Bsrc == kDspBAcc) b = u32(r.acc);
  if constexpr (Bsrc == kDspBNegAcc) b = 0u - u32(r.acc);
  s32 x;
  if constexpr (Xsel == 1) x = p.inputs[d.input];
  else x = t;
  // X * Y >> 12. COEF >> 3 as (X * (COEF & ~7)) >> 15, the same value, which
  // the compiler cannot narrow into a 16-bit shift and a second extension.
  s64 product;
  if constexpr (Ysel == 0) product = (s64(x) * p.work[kFrc]) >> 12;
  if constexpr (Ysel == 1) product = (s64(x) * (s64(s16(u16(load_le16(r.image + d.coef)))) & ~s64(7))) >> 15;
  if constexpr (Ysel == 2) product = (s64(x) * (p.work[kY] >> 11)) >> 12;
  if constexpr (Ysel == 3) product = (s64(x) * ((p.work[kY] >> 4) & 0xFFF)) >> 12;
  s32 shifted = r.acc;
  if constexpr (Shift == 1 || Shift == 2) shifted = shl32(shifted, 1);
  if constexpr (Shift <= 1) shifted = shifted < p.sat_low ? p.sat_low : (shifted > p.sat_high ? p.sat_high : shifted);
  r.shifted = shifted;
  r.acc = add32(s32(product), s32(b));
}

// The tail kinds the decoder produces: the bits that only memory steps or
// only IWT use appear only with them.
constexpr bool dsp_tail_exists(u32 k) {
  const bool memory = (k & (kDspTailMrd | kDspTailMwt)) != 0;
  const bool iwt = (k & kDspTailIwt) != 0;
  if (memory) return !(k & kDspTailHigh) || iwt || (k & kDspTailMrd);
  if (k & kDspTailNxadr) return false;
  if ((k & kDspTailX) && (k & kDspTailHigh)) return false;
  return iwt || !(k & (kDspTailX | kDspTailHigh));
}

// The tail: what the step stores. IWT and the rare parts come after the
// memory access: they change only state that later steps read. The generic
// tail tests every part by flag; a specialised one has them all fixed, with
// the read-buffer slots as constants.
template <u32 Kind>
[[gnu::always_inline]] inline void dsp_tail(DspRegs& r, DspPass& p, const DspStep& d) {
  const s32 shifted = r.shifted;
  if constexpr (Kind == kDspTailGeneric) {
    const u32 f = d.flags;
    if (f & kDspTwt) r.tmp[(d.twa + r.ct) & 0x7F] = shifted;
    if (f & (kDspMrd | kDspMwt)) {
      u32 a = load_le32(r.image + d.madrs) + d.nxadr + (u32(p.work[kAdrs]) & d.adreb);
      a = (f & kDspTable) ? a & 0xFFFF : (a + r.ct) & r.mask;
      u8* const cell = r.ram + ((r.base + 2 * a) & 0x1FFFFE);
      if (f & kDspMrd) p.work[d.slot_in] = decode_word(load_le16(cell));
      if (f & kDspMwt) store_le16(cell, encode_word(shifted));
    }
    if (f & kDspEwt) p.efreg[d.efreg] = shifted;
    // INPUTS as the step saw it: only IWT, below, changes it.
    const s32 in = p.inputs[d.input];
    if (f & kDspYrl) p.work[kY] = in;
    if (f & kDspFrcl) p.work[kFrc] = d.shift == 3 ? (shifted & 0xFFF) : (shifted >> 11);
    if (f & kDspAdrl) p.work[kAdrs] = d.shift == 3 ? (shifted >> 12) : (in >> 16);
    // MEMS lives in inputs[0..31] for the pass and is copied back after it.
    if (f & kDspIwt) p.inputs[d.iwa] = p.work[d.slot_out];
  } else if constexpr (dsp_tail_exists(Kind)) {
    constexpr bool mrd = (Kind & kDspTailMrd) != 0, mwt = (Kind & kDspTailMwt) != 0;
    constexpr bool memory = mrd || mwt;
    constexpr bool high = (Kind & kDspTailHigh) != 0;
    // Odd steps: IWT stores from slot s & 3, MRD fills slot (s - 2) & 3.
    constexpr u32 slot_out = high ? 3 : 1, slot_in = high ? 1 : 3;
    if constexpr ((Kind & kDspTailTwt) != 0) r.tmp[(d.twa + r.ct) & 0x7F] = shifted;
    if constexpr (memory) {
      u32 a = load_le32(r.image + d.madrs);
      if constexpr ((Kind & kDspTailNxadr) != 0) a += 1;
      if constexpr ((Kind & kDspTailX) != 0) a &= 0xFFFF;
      else a = (a + r.ct) & r.mask;
      u8* const cell = r.ram + ((r.base + 2 * a) & 0x1FFFFE);
      if constexpr (mrd) p.work[slot_in] = decode_word(load_le16(cell), *r.tables);
      if constexpr (mwt) store_le16(cell, encode_word(shifted, *r.tables));
    }
    if constexpr ((Kind & kDspTailEwt) != 0) p.efreg[d.efreg] = shifted;
    if constexpr ((Kind & kDspTailIwt) != 0) {
      if constexpr (!memory && (Kind & kDspTailX) != 0) p.inputs[d.iwa] = 0;
      else p.inputs[d.iwa] = p.work[slot_out];
    }
  }
}

// An all-zero step: ACC = T(0) + T(0) * FRC_REG.
[[gnu::always_inline]] inline void dsp_empty(DspRegs& r, DspPass& p) {
  const s32 t0 = r.tmp[r.ct & 0x7F];
  r.acc = add32(t0, s32((s64(t0) * p.work[kFrc]) >> 12));
}

}  // namespace

// The 160 arithmetic pieces, by X, Y, B source and SHIFT, in id order.
#define VEXIL_DSP_ARITH_S(F, x, y, b) F(x, y, b, 0) F(x, y, b, 1) F(x, y, b, 2) F(x, y, b, 3)
#define VEXIL_DSP_ARITH_B(F, x, y)                                                              \
  VEXIL_DSP_ARITH_S(F, x, y, 0) VEXIL_DSP_ARITH_S(F, x, y, 1) VEXIL_DSP_ARITH_S(F, x, y, 2) \
  VEXIL_DSP_ARITH_S(F, x, y, 3) VEXIL_DSP_ARITH_S(F, x, y, 4)
#define VEXIL_DSP_ARITH_Y(F, x) \
  VEXIL_DSP_ARITH_B(F, x, 0) VEXIL_DSP_ARITH_B(F, x, 1) VEXIL_DSP_ARITH_B(F, x, 2) VEXIL_DSP_ARITH_B(F, x, 3)
#define VEXIL_DSP_ARITH_ALL(F) VEXIL_DSP_ARITH_Y(F, 0) VEXIL_DSP_ARITH_Y(F, 1)
// The 256 tail kinds, hi * 16 + lo, in id order (the ones the decoder never
// produces are empty).
#define VEXIL_DSP_TAIL_LO(F, hi)                                                                       \
  F(hi, 0) F(hi, 1) F(hi, 2) F(hi, 3) F(hi, 4) F(hi, 5) F(hi, 6) F(hi, 7) F(hi, 8) F(hi, 9) F(hi, 10) \
  F(hi, 11) F(hi, 12) F(hi, 13) F(hi, 14) F(hi, 15)
#define VEXIL_DSP_TAIL_ALL(F)                                                                      \
  VEXIL_DSP_TAIL_LO(F, 0) VEXIL_DSP_TAIL_LO(F, 1) VEXIL_DSP_TAIL_LO(F, 2) VEXIL_DSP_TAIL_LO(F, 3)     \
  VEXIL_DSP_TAIL_LO(F, 4) VEXIL_DSP_TAIL_LO(F, 5) VEXIL_DSP_TAIL_LO(F, 6) VEXIL_DSP_TAIL_LO(F, 7)     \
  VEXIL_DSP_TAIL_LO(F, 8) VEXIL_DSP_TAIL_LO(F, 9) VEXIL_DSP_TAIL_LO(F, 10) VEXIL_DSP_TAIL_LO(F, 11)   \
  VEXIL_DSP_TAIL_LO(F, 12) VEXIL_DSP_TAIL_LO(F, 13) VEXIL_DSP_TAIL_LO(F, 14) VEXIL_DSP_TAIL_LO(F, 15)

void SoundCore::run_dsp() {
#if VEXIL_DSP_THREADED
#define VEXIL_DSP_ARITH_LABEL(x, y, b, s) &&arith_##x##y##b##s,
#define VEXIL_DSP_TAIL_LABEL(hi, lo) &&tail_##hi##_##lo,
  static const void* const kArithCode[kDspArithEnd + 1] = {VEXIL_DSP_ARITH_ALL(VEXIL_DSP_ARITH_LABEL) &&arith_empty,
                                                            &&arith_end};
  static const void* const kTailCode[kDspTailGeneric + 1] = {VEXIL_DSP_TAIL_ALL(VEXIL_DSP_TAIL_LABEL) &&tail_generic};
#undef VEXIL_DSP_TAIL_LABEL
#undef VEXIL_DSP_ARITH_LABEL
#endif
  if (program_changed) {
    program_changed = false;
    program_empty = true;
    u32 efregs = 0;
    for (u32 s = 0; s < 128; ++s) {
      bool zero;
      program[s] = decode_step(regs, s, &zero);
      if (!zero) program_empty = false;
      if (program[s].flags & kDspEwt) efregs |= 1u << program[s].efreg;
    }
    program[128] = DspStep{};
    program[128].arith = kDspArithEnd;
    program[128].flags = u16(efregs);
#if VEXIL_DSP_THREADED
    for (DspStep& d : program) {
      d.arith_code = kArithCode[d.arith];
      d.tail_code = kTailCode[d.tail];
    }
#endif
  }
  if (program_empty) return;

  DspRegs r;
  DspPass p;
  // MIXS and EXTS hold still for the pass; MEMS changes only through IWT,
  // which updates this copy as well.
  for (u32 i = 0; i < 32; ++i) p.inputs[i] = mems[i];
  for (u32 i = 0; i < 16; ++i) p.inputs[32 + i] = shl32(mixs[i], 4);
  for (u32 i = 0; i < 2; ++i) p.inputs[48 + i] = shl32(s32(load_le32(regs + 0x45C0 + 4 * i)), 8);
  for (u32 i = kZeroInput; i < kInputSlots; ++i) p.inputs[i] = 0;
  r.tmp = temp;
  r.image = regs;
  r.ram = sound_ram;
  r.ct = mdec_ct;
  r.mask = ring_mask;
  r.base = ring_base;
  r.tables = &kFloat;
  p.sat_low = saturation_bounds[0];
  p.sat_high = saturation_bounds[1];
  // The core's own pointer is needed again only after the pass: kept in
  // memory through it, it leaves one more host register to the steps.
  SoundCore* volatile self = this;

  const DspStep* d = program;
#if VEXIL_DSP_THREADED
  // Threaded: each piece jumps straight to the next one through the address
  // the step holds, with neither a range check nor a table load, and the
  // pass ends at the end marker rather than by a counter.
#define VEXIL_DSP_ARITH_BODY(x, y, b, s)               \
  arith_##x##y##b##s : dsp_arith<x, y, b, s>(r, p, *d); \
  goto* d->tail_code;
#define VEXIL_DSP_TAIL_BODY(hi, lo)                    \
  tail_##hi##_##lo : dsp_tail<hi * 16 + lo>(r, p, *d);      \
  ++d;                                                 \
  goto* d->arith_code;
  goto* d->arith_code;
  VEXIL_DSP_ARITH_ALL(VEXIL_DSP_ARITH_BODY)
  VEXIL_DSP_TAIL_ALL(VEXIL_DSP_TAIL_BODY)
tail_generic:
  dsp_tail<kDspTailGeneric>(r, p, *d);
  ++d;
  goto* d->arith_code;
arith_empty:
  dsp_empty(r, p);
  ++d;
  goto* d->arith_code;
#else
#define VEXIL_DSP_ARITH_BODY(x, y, b, s) \
  case ((x * 4 + y) * 5 + b) * 4 + s:    \
    dsp_arith<x, y, b, s>(r, p, *d);     \
    break;
#define VEXIL_DSP_TAIL_BODY(hi, lo)    \
  case hi * 16 + lo:                    \
    dsp_tail<hi * 16 + lo>(r, p, *d);   \
    break;
  for (;; ++d) {
    switch (d->arith) {
      VEXIL_DSP_ARITH_ALL(VEXIL_DSP_ARITH_BODY)
      case kDspArithEmpty:
        dsp_empty(r, p);
        continue;
      default:
        goto arith_end;
    }
    switch (d->tail) {
      VEXIL_DSP_TAIL_ALL(VEXIL_DSP_TAIL_BODY)
      default:
        dsp_tail<kDspTailGeneric>(r, p, *d);
        break;
    }
  }
#endif
#undef VEXIL_DSP_TAIL_BODY
#undef VEXIL_DSP_ARITH_BODY
arith_end:
  SoundCore* const core = self;
  for (u32 i = 0; i < 32; ++i) core->mems[i] = p.inputs[i];
  // Every EWT runs on every pass, so each EFREG of the set has its value.
  u8* const efregs = core->regs + 0x4580;
  const u32 written = core->program[128].flags;
  for (u32 n = 0; n < 16; ++n) {
    if (written & (1u << n)) store_le32(efregs + 4 * n, (u32(p.efreg[n]) >> 8) & 0xFFFF);
  }
  if (--core->mdec_ct == 0) core->mdec_ct = core->ring_mask + 1;
}

#undef VEXIL_DSP_TAIL_ALL
#undef VEXIL_DSP_TAIL_LO
#undef VEXIL_DSP_ARITH_ALL
#undef VEXIL_DSP_ARITH_Y
#undef VEXIL_DSP_ARITH_B
#undef VEXIL_DSP_ARITH_S

}  // namespace vexil::aica
