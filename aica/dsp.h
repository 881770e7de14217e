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
};

// 24-bit signed value <-> the ring buffer's 16-bit float words.
u16 dsp_float_encode(s32 value);
s32 dsp_float_decode(u16 word);

}  // namespace vexil::aica
