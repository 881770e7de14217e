// Effects DSP: decoded program steps and the DSP's 16-bit float memory format.
#pragma once
#include "sh4/types.h"

namespace vexil::aica {

// One of the 128 program steps, its four MPRO words split into fields.
struct DspStep {
  u8 tra, twt, twa;
  u8 xsel, ysel, ira, iwt, iwa;
  u8 table, mwt, mrd, ewt, ewa, adrl, frcl, shift, yrl, negb, zero, bsel;
  u8 masa, adreb, nxadr;
  bool all_zero;
  // The one-bit fields gathered into one word (kStep* bits), with the memory
  // access already restricted to odd steps, so a step tests a register.
  u32 bits;
  // Derived for the pass loop, so that a step selects by masks and bounds
  // rather than by branches:
  u8 kind;        // which specialised step body runs it (kDspKind* bits)
  u8 input_slot;  // index into the pass's inputs (MEMS, MIXS, EXTS, zero)
  u8 acc_shift;   // 1 for SHIFT 1 and 2
  u32 b_temp_mask, b_acc_mask, b_negate;  // B = (TEMP & m1 | ACC & m2), negated
  s32 shifted_min, shifted_max;  // the saturation bounds (none for SHIFT 2, 3)
};

inline constexpr u32 kStepTwt = 1u << 0, kStepIwt = 1u << 1, kStepXsel = 1u << 2,
                     kStepTable = 1u << 3, kStepMemRead = 1u << 4, kStepMemWrite = 1u << 5,
                     kStepEwt = 1u << 6, kStepAdrl = 1u << 7, kStepFrcl = 1u << 8,
                     kStepYrl = 1u << 9, kStepNegb = 1u << 10, kStepZero = 1u << 11,
                     kStepBsel = 1u << 12, kStepAdreb = 1u << 13, kStepNxadr = 1u << 14;

// Step kinds: the parts of a step present in it. Steps with any of IWT, YRL,
// FRCL or ADRL take the body that tests for each of them.
inline constexpr u32 kDspKindTwt = 1, kDspKindEwt = 2, kDspKindMemory = 4, kDspKindCoef = 8,
                     kDspKindRare = 16, kDspKindEmpty = 32;

// 24-bit signed value <-> the ring buffer's 16-bit float words.
u16 dsp_float_encode(s32 value);
s32 dsp_float_decode(u16 word);

}  // namespace vexil::aica
