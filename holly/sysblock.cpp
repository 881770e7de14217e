/*
 * Holds the system block registers and runs channel-2 DMA to completion inside the write that
 * starts it. The source comes from channel 2 of the SH-4 DMAC, the destination and length from
 * C2DSTAT and C2DLEN, so all of them must be set before C2DST is written. A refused request is
 * recorded with its settings; an accepted one moves its data, finishes the DMAC channel, clears
 * the length and then raises the end interrupt.
 */
#include "holly/sysblock.h"

namespace vexil::holly {

namespace {

constexpr u32 kDmaorReady = 0x8201u;       // DME, bit 9 and DDT
// The upper 16 bits must be zero and bits 15, 9 and 0 set; the other bits are ignored.
constexpr u32 kDmaorReadyMask = 0xFFFF8201u;
constexpr u32 kC2dstatFixed = 0x10000000u;
constexpr u32 kC2dstatTexture = 1u << 24;
constexpr u32 kC2dstatLmmode1 = 1u << 25;
constexpr u32 kC2dstatYuv = 1u << 23;

// Only the area bits count, so the aliases 0x8C010000 and 0xAC010000 both pass.
bool in_main_ram(u32 a) { return (a & 0x1C000000u) == 0x0C000000u; }

}  // namespace

SysBlock::SysBlock(sh4::Dmac& dmac, Intc& intc, mem::DcMemory& memory, pvr::Core& core)
    : dmac_(dmac), intc_(intc), memory_(memory), core_(core) {
  reg(C2DSTAT) = kC2dstatFixed;
  reg(SDSTAW) = 0x08000000u;
  reg(SDBAAW) = 0x08000000u;
  reg(TFREM) = 0x00000008u;
  reg(SBREV) = 0x0000000Bu;
}

u32 SysBlock::read(u32 address, u32 /*size*/) {
  const u32 offset = address & 0xFCu;
  return offset == SFRES ? 0 : reg(offset);
}

void SysBlock::write(u32 address, u32 value, u32 /*size*/) {
  const u32 offset = address & 0xFCu;
  switch (offset) {
    case C2DSTAT: reg(offset) = (value & 0x03FFFFE0u) | kC2dstatFixed; return;
    case C2DLEN: reg(offset) = value & 0x00FFFFE0u; return;
    case C2DST:
      if (value & 1) run_ch2_dma();
      return;
    // Bit 27 is forced on: 0x0C000000 is stored unchanged, while 0 becomes 0x08000000.
    case SDSTAW:
    case SDBAAW: reg(offset) = (value & 0x07FFFFE0u) | 0x08000000u; return;
    case SDWLT:
    case SDLAS:
    case DBREQM:
    case LMMODE0:
    case LMMODE1: reg(offset) = value & 1; return;
    case SDST:
      if (value & 1) ++counters.sort_dma_starts;
      return;
    case BAVLWC: reg(offset) = value & 0x1Fu; return;
    case C2DPRYC: reg(offset) = value & 0xFu; return;
    case C2DMAXL: reg(offset) = value & 3; return;
    case 0x60:
    case TFREM:
    case FFST:
    case SBREV:
    case SFRES:
      return;
    case RBSPLT: reg(offset) = value & 0x80000000u; return;
    default: reg(offset) = value; return;
  }
}

void SysBlock::refuse(u32 dmaor, u32 sar2) {
  const Request r{dmaor, sar2, reg(C2DSTAT), reg(C2DLEN)};
  // Must be tested before the count goes up.
  if (counters.ch2_refused == 0) counters.first_refused = r;
  counters.last_refused = r;
  ++counters.ch2_refused;
}

void SysBlock::run_ch2_dma() {
  const u32 dmaor = dmac_.DMAOR;
  const u32 sar2 = dmac_.channel[2].SAR;
  const u32 len = reg(C2DLEN);
  // This refusal sets no error flag and raises no interrupt, unlike the address refusal below.
  if ((dmaor & kDmaorReadyMask) != kDmaorReady) {
    refuse(dmaor, sar2);
    return;
  }
  if (!in_main_ram(sar2)) {
    refuse(dmaor, sar2);
    dmac_.DMAOR |= sh4::Dmac::kDmaorAe;
    intc_.raise(HollyInterrupt::ch2_dma_end);
    return;
  }
  // Every source word is read through the memory map: a length that runs
  // past main RAM reaches whatever lies beyond it, never host memory.
  const u32 src = sar2 & 0x1FFFFFE0u;
  const u32 stat = reg(C2DSTAT);
  if (stat & kC2dstatTexture) {
    const u32 lmmode = reg((stat & kC2dstatLmmode1) ? LMMODE1 : LMMODE0);
    // Bit 24 is the texture flag, not an address bit: C2DSTAT 0x11000000 with LMMODE0 at 0 writes
    // from 0x04000000 on, and after 0x20 bytes the register holds 0x11000020.
    const u32 dst = (lmmode != 0 ? 0x05000000u : 0x04000000u) | (stat & 0x00FFFFE0u);
    const u32 n = (len + 3) / 4;
    for (u32 k = 0; k < n; ++k) memory_.write32(dst + 4 * k, memory_.read32(src + 4 * k));
    // The whole destination address advances, bit 25 (the LMMODE1 area)
    // included, so a transfer continued in pieces stays in its area.
    reg(C2DSTAT) = (((stat & 0x03FFFFE0u) + len) & 0x03FFFFE0u) | kC2dstatFixed;
    counters.ch2_texture_bytes += len;
  } else {
    // Every block goes to the same FIFO address.
    const u32 target = 0x10000000u | (stat & 0x01FFFFE0u);
    u32 words[8];
    // The len >= 32 test keeps len - 32 from wrapping at zero; a length of 64 sends the blocks at
    // offsets 0 and 32.
    for (u32 off = 0; len >= 32 && off <= len - 32; off += 32) {
      for (u32 i = 0; i < 8; ++i) words[i] = memory_.read32(src + off + 4 * i);
      core_.write_block(target, words);
    }
    counters.ch2_ta_bytes += len;
    if (stat & kC2dstatYuv) intc_.raise(HollyInterrupt::yuv_end);
  }
  // A zero length gets here too, having moved nothing, and still raises the end interrupt.
  dmac_.finish_channel(2);
  reg(C2DLEN) = 0;
  ++counters.ch2_transfers;
  intc_.raise(HollyInterrupt::ch2_dma_end);
}

}  // namespace vexil::holly
