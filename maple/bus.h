// vexil::maple::Bus: the Maple bus registers (0x005F6C00-0x005F6D00) and its
// DMA. The title builds a table of descriptors in RAM, each carrying one
// command frame for a port; the walk hands every frame to the addressed device
// at once (so a device's side effects happen when the DMA starts), and after a
// transfer time computed from the bits moved, "maple-dma" writes the replies
// to their receive buffers and raises the Maple DMA-end interrupt.
#pragma once
#include <memory>
#include <vector>

#include "holly/intc.h"
#include "maple/device.h"
#include "mem/dc_memory.h"
#include "mem/mmio.h"
#include "sched/scheduler.h"
#include "sh4/types.h"

namespace vexil::maple {

class Bus final : public mem::MmioHandler {
 public:
  static constexpr u32 kBase = 0x005F6C00u;
  static constexpr u32 kEnd = 0x005F6D00u;
  static constexpr u32 kMdstar = 0x005F6C04u;
  static constexpr u32 kMdtsel = 0x005F6C10u;
  static constexpr u32 kMden = 0x005F6C14u;
  static constexpr u32 kMdst = 0x005F6C18u;
  static constexpr u32 kMsys = 0x005F6C80u;
  static constexpr u32 kMshtcl = 0x005F6C88u;
  static constexpr u32 kMdapro = 0x005F6C8Cu;
  static constexpr u32 kMmsel = 0x005F6CE8u;
  static constexpr u32 kPorts = 4;
  static constexpr u32 kSubSlots = 5;
  static constexpr u32 kMaxDescriptors = 1024;
  // The reply to a frame that no device answers.
  static constexpr u32 kNoDevice = 0xFFFFFFFFu;

  struct PendingReply {
    u32 address;  // receive buffer, & 0x1FFFFFE0
    std::vector<u32> words;
  };

  Bus(sched::Scheduler& scheduler, holly::Intc& intc, mem::DcMemory& memory);
  Bus(const Bus&) = delete;
  Bus& operator=(const Bus&) = delete;

  // The device becomes port & 3's main device, or sits in its sub-slot
  // (0-4); whatever was there is destroyed. A slot above 4 destroys device.
  void connect(u32 port, std::unique_ptr<Device> device);
  void connect_sub(u32 port, u32 slot, std::unique_ptr<Device> device);
  Device* main_device(u32 port) const { return main_[port & 3].get(); }
  Device* sub_device(u32 port, u32 slot) const {
    return slot < kSubSlots ? sub_[port & 3][slot].get() : nullptr;
  }

  // The per-frame hardware trigger, called once per video frame.
  void vblank_trigger();

  u32 read(u32 address, u32 size) override;
  void write(u32 address, u32 value, u32 size) override;

  // Walks the table from MDSTAR (only while MDST and MDEN are set) and arms
  // "maple-dma"; the event's work is finish_dma.
  void start_dma();
  void finish_dma();

  // Registers.
  u32 MDSTAR = 0;
  u32 MDTSEL = 0;
  u32 MDEN = 0;
  u32 MDST = 0;
  u32 MSYS = 0x3A980000;
  u32 MDAPRO = 0x00007F00;
  u32 MMSEL = 1;

  u64 transfers = 0;
  u64 frames = 0;
  u64 frames_to_empty_ports = 0;
  u64 frames_by_recipient[256] = {};
  u64 frames_by_command[256] = {};
  std::vector<PendingReply> pending;
  u32 event = 0;
  bool trigger_latch = false;

 private:
  sched::Scheduler& scheduler_;
  holly::Intc& intc_;
  mem::DcMemory& memory_;
  std::unique_ptr<Device> main_[kPorts];
  std::unique_ptr<Device> sub_[kPorts][kSubSlots];
  // Scratch of the walk, kept to avoid allocating per frame.
  u32 payload_[256] = {};
  std::vector<byte> reply_bytes_;
};

}  // namespace vexil::maple
