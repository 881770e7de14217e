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
};

inline constexpr u32 kStepTwt = 1u << 0, kStepIwt = 1u << 1, kStepXsel = 1u << 2,
                     kStepTable = 1u << 3, kStepMemRead = 1u << 4, kStepMemWrite = 1u << 5,
                     kStepEwt = 1u << 6, kStepAdrl = 1u << 7, kStepFrcl = 1u << 8,
                     kStepYrl = 1u << 9, kStepNegb = 1u << 10, kStepZero = 1u << 11,
                     kStepBsel = 1u << 12, kStepAdreb = 1u << 13, kStepNxadr = 1u << 14;

// 24-bit signed value <-> the ring buffer's 16-bit float words.
u16 dsp_float_encode(s32 value);
s32 dsp_float_decode(u16 word);

}  // namespace vexil::aica
