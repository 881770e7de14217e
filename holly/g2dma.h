// vexil::holly::G2Dma: Holly's DMA engine for the G2 bus (sound chip and
// expansion devices). A channel copies its data completely when started; its
// end, with the interrupt, follows after a time proportional to the length.
#pragma once
#include "holly/intc.h"
#include "mem/dc_memory.h"
#include "mem/mmio.h"
#include "sched/scheduler.h"
#include "sh4/types.h"

namespace vexil::holly {

class G2Dma final : public mem::MmioHandler {
 public:
  static constexpr u32 kBase = 0x005F7800u;
  static constexpr u32 kEnd = 0x005F7900u;
  static constexpr u32 kRegCount = (kEnd - kBase) / 4;  // 64
  static constexpr u32 kChannels = 4;
  static constexpr u32 kChannelStride = 0x20;
  // Register offsets inside a channel.
  static constexpr u32 STAG = 0x00;
  static constexpr u32 STAR = 0x04;
  static constexpr u32 LEN = 0x08;
  static constexpr u32 DIR = 0x0C;
  static constexpr u32 TSEL = 0x10;
  static constexpr u32 EN = 0x14;
  static constexpr u32 ST = 0x18;
  static constexpr u32 SUSP = 0x1C;
  // The bus identification register.
  static constexpr u32 kIdOffset = 0x80;
  static constexpr u32 kId = 0x12;
  static constexpr u32 kSuspIdle = 0x10;
  static constexpr u32 kLenDisableAtEnd = 0x80000000u;
  // Transfers that end within this many cycles end inside the start write.
  static constexpr u64 kImmediateCycles = 512;

  struct Counters {
    u64 transfers = 0;
    u64 bytes = 0;
    u64 bytes_to_sound_ram = 0;
    u64 refused = 0;
  };

  G2Dma(sched::Scheduler& scheduler, Intc& intc, mem::DcMemory& memory);
  G2Dma(const G2Dma&) = delete;
  G2Dma& operator=(const G2Dma&) = delete;

  u32 read(u32 address, u32 size) override;
  void write(u32 address, u32 value, u32 size) override;

  void start_channel(u32 c);
  void finish_channel(u32 c);

  u32& reg(u32 c, u32 offset) { return registers[((c & 3) * kChannelStride + offset) >> 2]; }

  u32 registers[kRegCount] = {};
  u32 events[kChannels] = {};
  Counters counters;

 private:
  sched::Scheduler& scheduler_;
  Intc& intc_;
  mem::DcMemory& memory_;
  // Channels whose copy is under way: a copy that reaches this block's own
  // start register does not start its channel again from inside itself.
  u32 copying_ = 0;
};

}  // namespace vexil::holly
