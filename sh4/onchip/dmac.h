// vexil::sh4::Dmac: the SH-4's four-channel DMA controller. Here it runs
// only the memory-to-memory transfers the guest starts itself (auto request),
// at once and through the memory map; it also holds the channel-2 registers
// that Holly's system block uses for its own DMA. No DMA interrupt reaches
// the CPU in this machine.
#pragma once
#include "mem/dc_memory.h"
#include "mem/mmio.h"
#include "sh4/types.h"

namespace vexil::sh4 {

class Dmac final : public mem::MmioHandler {
 public:
  static constexpr u32 kBase = 0xFFA00000u;
  static constexpr u32 kEnd = 0xFFA00044u;
  static constexpr u32 kDmaor = 0xFFA00040u;
  static constexpr u32 kChannels = 4;

  // CHCR fields.
  static constexpr u32 kChcrDe = 1u << 0;
  static constexpr u32 kChcrTe = 1u << 1;
  static constexpr u32 kRsAutoRequest = 4;
  // DMAOR fields.
  static constexpr u32 kDmaorDme = 1u << 0;
  static constexpr u32 kDmaorNmif = 1u << 1;
  static constexpr u32 kDmaorAe = 1u << 2;

  struct Channel {
    u32 SAR = 0;
    u32 DAR = 0;
    u32 DMATCR = 0;
    u32 CHCR = 0;
  };

  explicit Dmac(mem::DcMemory& memory) : memory_(memory) {}
  Dmac(const Dmac&) = delete;
  Dmac& operator=(const Dmac&) = delete;

  u32 read(u32 address, u32 size) override;
  void write(u32 address, u32 value, u32 size) override;

  void run_channel(u32 n);
  // Ends a channel: TE set, count 0; SAR and DAR keep their final values.
  void finish_channel(u32 n) {
    Channel& ch = channel[n & 3];
    ch.CHCR |= kChcrTe;
    ch.DMATCR = 0;
  }

  Channel channel[kChannels];
  u32 DMAOR = 0;
  u64 manual_transfers = 0;

 private:
  void start_test(u32 n);

  mem::DcMemory& memory_;
  // Channels whose transfer is under way. A transfer may write the
  // controller's own registers; a running channel is not started again from
  // inside itself, so the host stack stays bounded.
  u32 running_ = 0;
};

}  // namespace vexil::sh4
