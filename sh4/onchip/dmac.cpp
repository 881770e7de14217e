/*
 * Holds the DMA controller's register file and runs auto-request transfers synchronously. A CHCR
 * write stores the masked value and tries to start its channel; if the channel is enabled and
 * idle, the whole block is copied through the memory interface before the write returns. The
 * running mask shared by the channels keeps a channel from being started inside its own transfer.
 */
#include "sh4/onchip/dmac.h"

namespace vexil::sh4 {

namespace {

constexpr u32 kChcrMask01 = 0xFF0FFFF7u;
constexpr u32 kChcrMask23 = 0xFF0AFFF7u;
constexpr u32 kDmaorMask = 0xFFFF8201u;

// Bytes per unit by CHCR.TS; 0 for the sizes that do nothing.
constexpr u32 unit_bytes(u32 ts) {
  switch (ts) {
    case 0: return 8;
    case 1: return 1;
    case 2: return 2;
    case 3: return 4;
    case 4: return 32;
    default: return 0;
  }
}

// Modes 0 and 3 both leave the address fixed.
constexpr u32 step(u32 address, u32 mode, u32 unit) {
  return mode == 1 ? address + unit : mode == 2 ? address - unit : address;
}

}  // namespace

u32 Dmac::read(u32 address, u32 /*size*/) {
  // Unsigned wrap turns an address below kBase into a huge offset, so one comparison rejects both
  // sides.
  const u32 offset = address - kBase;
  if (offset >= kEnd - kBase) return 0;
  if (offset >= kDmaor - kBase) return offset < kDmaor - kBase + 4 ? DMAOR : 0;
  const Channel& ch = channel[offset >> 4];
  // Channels lie 16 bytes apart: offset 0x1C gives channel 1, register 3, its CHCR.
  switch ((offset >> 2) & 3) {
    case 0: return ch.SAR;
    case 1: return ch.DAR;
    case 2: return ch.DMATCR;
    default: return ch.CHCR;
  }
}

void Dmac::write(u32 address, u32 value, u32 /*size*/) {
  const u32 offset = address - kBase;
  if (offset >= kEnd - kBase) return;
  if (offset >= kDmaor - kBase) {
    // NMIF and AE can only be cleared.
    DMAOR = value & (kDmaorMask | (DMAOR & (kDmaorNmif | kDmaorAe)));
    return;
  }
  const u32 n = offset >> 4;
  Channel& ch = channel[n];
  switch ((offset >> 2) & 3) {
    case 0: ch.SAR = value; break;
    case 1: ch.DAR = value; break;
    case 2: ch.DMATCR = value & 0x00FFFFFFu; break;
    default: {
      const u32 te = ch.CHCR & value & kChcrTe;  // TE can only be cleared
      ch.CHCR = (value & (n < 2 ? kChcrMask01 : kChcrMask23) & ~kChcrTe) | te;
      start_test(n);
      break;
    }
  }
}

void Dmac::start_test(u32 n) {
  const Channel& ch = channel[n];
  if ((running_ >> n) & 1) return;
  if (!(ch.CHCR & kChcrDe) || (ch.CHCR & kChcrTe) || !(DMAOR & kDmaorDme)) return;
  if (((ch.CHCR >> 8) & 15) != kRsAutoRequest) return;
  run_channel(n);
}

void Dmac::run_channel(u32 n) {
  n &= 3;
  Channel& ch = channel[n];
  const u32 unit = unit_bytes((ch.CHCR >> 4) & 7);
  if (unit == 0) return;  // TS 5-7: the channel does not even end
  // A zero count means 2^24 units, one more than the 24-bit register can hold.
  const u32 count = ch.DMATCR != 0 ? ch.DMATCR : 0x1000000u;
  const u32 sm = (ch.CHCR >> 12) & 3;
  const u32 dm = (ch.CHCR >> 14) & 3;

  // Cleared on every way out, a device hook's unwind included.
  struct Running {
    u32& mask;
    u32 bit;
    ~Running() { mask &= ~bit; }
  } running{running_, 1u << n};
  running_ |= running.bit;

  for (u32 k = 0; k < count; ++k) {
    const u32 src = ch.SAR;
    const u32 dst = ch.DAR;
    switch (unit) {
      case 1: memory_.write8(dst, memory_.read8(src)); break;
      case 2: memory_.write16(dst, memory_.read16(src)); break;
      default:
        // Units of 4, 8 and 32 bytes move as ascending words, even when the address steps down
        // between units.
        for (u32 b = 0; b < unit; b += 4) memory_.write32(dst + b, memory_.read32(src + b));
        break;
    }
    ch.SAR = step(src, sm, unit);
    ch.DAR = step(dst, dm, unit);
  }
  ++manual_transfers;
  // The running bit is still set here; it clears only on return.
  finish_channel(n);
}

}  // namespace vexil::sh4
