// Effects DSP: decoded program steps and the DSP's 16-bit float memory format.
#pragma once
#include "sh4/types.h"

namespace vexil::aica {

// One of the 128 program steps, decoded when the guest changes MPRO. The
// sources of X, Y and B pick the step body (`body`), so the pass does no field
// decoding; everything else is a byte index or a flag tested per step. COEF
// and MADRS are not copied: the guest may change them between passes without
// touching the program, so each step reads them from the image.
struct DspStep {
  u32 adreb;   // 0xFFF with ADREB: the part of ADRS_REG added to the address
  u32 negate;  // ~0 with NEGB: B = (B ^ negate) - negate
  s32 lo, hi;  // saturation bounds of SHIFTED (none for SHIFT 2 and 3)
  u16 flags;   // kDsp* flags
  u16 efreg;   // image offset of the EFREG word that EWT writes
  u8 body;     // kDspBody* or xsel * 12 + ysel * 3 + B source (0 zero, 1 TEMP, 2 ACC)
  u8 tra;      // TEMP read address
  u8 twa;      // TEMP write address
  u8 input;    // index into the pass's inputs (MEMS, MIXS, EXTS, zero)
  u8 iwa;      // MEMS write address
  u8 index;    // step number: its COEF word
  u8 masa;     // MADRS entry
  u8 shift;    // SHIFT 0-3
  u8 doubled;  // 1 for SHIFT 1 and 2: ACC is doubled before it is stored
  u8 table;    // TABLE: the address ignores the ring
  u8 nxadr;    // NXADR: 1 is added to the address
  u8 slot_in;  // read-buffer slot an MRD fills: (s - 2) & 3
  u8 slot_out; // read-buffer slot IWT stores from: s & 3
};

// Step flags; memory access is already restricted to odd steps.
inline constexpr u16 kDspTwt = 1u << 0, kDspEwt = 1u << 1, kDspMemory = 1u << 2, kDspRare = 1u << 3,
                     kDspIwt = 1u << 4, kDspYrl = 1u << 5, kDspFrcl = 1u << 6, kDspAdrl = 1u << 7,
                     kDspMrd = 1u << 8, kDspMwt = 1u << 9;
// The all-zero step only recomputes ACC; the end marker follows step 127.
inline constexpr u8 kDspBodyEmpty = 24, kDspBodyEnd = 25;

// 24-bit signed value <-> the ring buffer's 16-bit float words.
u16 dsp_float_encode(s32 value);
s32 dsp_float_decode(u16 word);

}  // namespace vexil::aica
