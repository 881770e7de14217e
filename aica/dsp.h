// Effects DSP: decoded program steps and the DSP's 16-bit float memory format.
#pragma once
#include "sh4/types.h"

namespace vexil::aica {

// One of the 128 program steps, decoded when the guest changes MPRO. A step
// runs as two pieces of code: the arithmetic piece (`arith`: the sources of X,
// Y and B, NEGB and SHIFT) and the tail (`tail`: which of TWT, EWT, IWT, MRD,
// MWT, TABLE and NXADR it does, and which read-buffer slots it uses), so the
// pass neither decodes fields nor tests flags. Steps with the rarely used
// parts (YRL, FRCL, ADRL, ADREB) take the generic tail, which tests `flags`.
// COEF and MADRS are not copied: the guest may change them between passes
// without touching the program, so each step reads them from the image.
struct DspStep {
  // The pieces' code addresses (threaded dispatch), set from `arith` and
  // `tail` by the pass that decodes the program.
  const void* arith_code;
  const void* tail_code;
  u32 nxadr;   // 1 with NXADR: added to the address (generic tail)
  u32 adreb;   // 0xFFF with ADREB: the part of ADRS_REG added to the address
  u16 coef;    // image offset of the step's COEF word
  u16 madrs;   // image offset of its MADRS entry
  // kDsp* flags, for the generic tail. The end marker's hold instead the set
  // of EFREGs the program writes (bit n: EFREG n).
  u16 flags;
  u16 tail;    // kDspTail* bits, or kDspTailGeneric
  u8 arith;    // kDspArith* or ((xsel * 4 + ysel) * 5 + B source) * 4 + SHIFT
  u8 input;    // index into the pass's inputs (MEMS, MIXS, EXTS, zero)
  u8 tra;      // TEMP read address
  u8 twa;      // TEMP write address
  u8 iwa;      // MEMS write address
  u8 efreg;    // EFREG that EWT writes
  u8 slot_in;  // read-buffer slot an MRD fills: (s - 2) & 3 (generic tail)
  u8 slot_out; // read-buffer slot IWT stores from: s & 3 (generic tail)
  u8 shift;    // SHIFT 0-3
};

// B sources of the arithmetic piece.
inline constexpr u8 kDspBZero = 0, kDspBTemp = 1, kDspBNegTemp = 2, kDspBAcc = 3, kDspBNegAcc = 4;
// The all-zero step only recomputes ACC; the end marker follows step 127.
inline constexpr u8 kDspArithEmpty = 160, kDspArithEnd = 161;
// Tail bits; memory access is already restricted to odd steps.
// kDspTailX is TABLE on a memory step; without memory it marks an IWT that
// stores zero: on even steps, whose read-buffer slots (0 and 2) no MRD ever
// fills. kDspTailNxadr appears on memory steps only. kDspTailHigh is set on
// odd steps s with s & 2 that read or fill a slot: IWT then stores from slot
// 3 and MRD fills slot 1, else slot 1 and slot 3.
inline constexpr u32 kDspTailTwt = 1, kDspTailEwt = 2, kDspTailIwt = 4, kDspTailMrd = 8, kDspTailMwt = 16,
                     kDspTailX = 32, kDspTailNxadr = 64, kDspTailHigh = 128, kDspTailGeneric = 256;
// Step flags, as the generic tail tests them.
inline constexpr u16 kDspTwt = 1u << 0, kDspEwt = 1u << 1, kDspMemory = 1u << 2, kDspTable = 1u << 3,
                     kDspIwt = 1u << 4, kDspYrl = 1u << 5, kDspFrcl = 1u << 6, kDspAdrl = 1u << 7,
                     kDspMrd = 1u << 8, kDspMwt = 1u << 9;

// 24-bit signed value <-> the ring buffer's 16-bit float words.
u16 dsp_float_encode(s32 value);
s32 dsp_float_decode(u16 word);

}  // namespace vexil::aica
