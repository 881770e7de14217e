// vexil::holly::SysBlock: Holly's system block. Its registers configure the
// console's buses; its channel-2 DMA moves main-RAM data into the tile
// accelerator, the YUV converter or texture memory at once, when started.
#pragma once
#include "holly/intc.h"
#include "mem/dc_memory.h"
#include "mem/mmio.h"
#include "pvr/core.h"
#include "sh4/onchip/dmac.h"
#include "sh4/types.h"

namespace vexil::holly {

class SysBlock final : public mem::MmioHandler {
 public:
  static constexpr u32 kBase = 0x005F6800u;
  static constexpr u32 kEnd = 0x005F6900u;
  static constexpr u32 kRegCount = (kEnd - kBase) / 4;  // 64

  // Register offsets.
  static constexpr u32 C2DSTAT = 0x00;
  static constexpr u32 C2DLEN = 0x04;
  static constexpr u32 C2DST = 0x08;
  static constexpr u32 SDSTAW = 0x10;
  static constexpr u32 SDBAAW = 0x14;
  static constexpr u32 SDWLT = 0x18;
  static constexpr u32 SDLAS = 0x1C;
  static constexpr u32 SDST = 0x20;
  static constexpr u32 DBREQM = 0x40;
  static constexpr u32 BAVLWC = 0x44;
  static constexpr u32 C2DPRYC = 0x48;
  static constexpr u32 C2DMAXL = 0x4C;
  static constexpr u32 TFREM = 0x80;
  static constexpr u32 LMMODE0 = 0x84;
  static constexpr u32 LMMODE1 = 0x88;
  static constexpr u32 FFST = 0x8C;
  static constexpr u32 SFRES = 0x90;
  static constexpr u32 SBREV = 0x9C;
  static constexpr u32 RBSPLT = 0xA0;

  // One refused channel-2 request as the guest had set it up.
  struct Request {
    u32 DMAOR = 0;
    u32 SAR2 = 0;
    u32 C2DSTAT = 0;
    u32 C2DLEN = 0;
  };
  struct Counters {
    u64 ch2_transfers = 0;
    u64 ch2_ta_bytes = 0;
    u64 ch2_texture_bytes = 0;
    u64 ch2_refused = 0;
    u64 sort_dma_starts = 0;
    Request first_refused;
    Request last_refused;
  };

  SysBlock(sh4::Dmac& dmac, Intc& intc, mem::DcMemory& memory, pvr::Core& core);
  SysBlock(const SysBlock&) = delete;
  SysBlock& operator=(const SysBlock&) = delete;

  u32 read(u32 address, u32 size) override;
  void write(u32 address, u32 value, u32 size) override;

  void run_ch2_dma();

  u32& reg(u32 offset) { return registers[(offset >> 2) & (kRegCount - 1)]; }

  u32 registers[kRegCount] = {};
  Counters counters;

 private:
  void refuse(u32 dmaor, u32 sar2);

  sh4::Dmac& dmac_;
  Intc& intc_;
  mem::DcMemory& memory_;
  pvr::Core& core_;
};

}  // namespace vexil::holly
