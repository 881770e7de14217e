// vexil::aica::Aica: the AICA sound chip as the SH-4 (through the memory map,
// at 0x00700000) and the ARM7 (through ArmBus) see it. Owns the 32 KB
// register image, the ARM7 and the sound generator, keeps the three timers
// and both interrupt lines, and produces one stereo sample per "aica.sample"
// event.
#pragma once
#include <functional>

#include "aica/arm7.h"
#include "aica/arm_bus.h"
#include "aica/sound_core.h"
#include "mem/mmio.h"
#include "sh4/types.h"

namespace vexil::sched {
class Scheduler;
}
namespace vexil::holly {
class Intc;
}
namespace vexil::mem {
class DcMemory;
}

namespace vexil::aica {

class Aica;

// MmioHandler and ArmBus have read/write of the same signature, so each side
// gets its own final overrider that forwards to the device's named entry.
template <class D>
class AicaSh4Side : public mem::MmioHandler {
 public:
  u32 read(u32 address, u32 size) final { return static_cast<D*>(this)->sh4_read(address, size); }
  void write(u32 address, u32 value, u32 size) final {
    static_cast<D*>(this)->sh4_write(address, value, size);
  }
};
template <class D>
class AicaArmSide : public ArmBus {
 public:
  u8* sound_ram() final { return static_cast<D*>(this)->ram(); }
  u32 read(u32 offset, u32 size) final { return static_cast<D*>(this)->arm_read(offset, size); }
  void write(u32 offset, u32 value, u32 size) final {
    static_cast<D*>(this)->arm_write(offset, value, size);
  }
};

inline constexpr u32 kAicaRegBase = 0x00700000u;
inline constexpr u32 kAicaRegEnd = 0x00708000u;
inline constexpr u32 kSoundRamSize = 0x200000u;

class Aica final : public AicaSh4Side<Aica>, public AicaArmSide<Aica> {
 public:
  Aica(sched::Scheduler& scheduler, holly::Intc& intc, mem::DcMemory& memory);
  // The same device on a 2 MB sound RAM owned by the caller.
  Aica(sched::Scheduler& scheduler, holly::Intc& intc, u8* sound_ram_bytes);
  ~Aica() override;
  // The ARM7 and the channels point into this object.
  Aica(const Aica&) = delete;
  Aica& operator=(const Aica&) = delete;

  // SH-4 side (MmioHandler::read/write): full physical address.
  u32 sh4_read(u32 address, u32 size);
  void sh4_write(u32 address, u32 value, u32 size);

  // ARM7 side (ArmBus).
  u8* ram() const { return ram_; }
  u32 arm_read(u32 offset, u32 size);
  void arm_write(u32 offset, u32 value, u32 size);

  mem::MmioHandler& mmio() { return *this; }
  ArmBus& arm_bus() { return *this; }

  // Register semantics shared by both sides.
  u32 read_register(u32 offset, u32 size);
  void write_register(u32 offset, u32 value, u32 size);

  void on_sample();
  void tick_timers();
  void update_arm_interrupt();
  void update_main_interrupt();

  u32 reg16(u32 offset) const { return u32(regs[offset]) | (u32(regs[offset + 1]) << 8); }

  std::function<void(s16 left, s16 right)> sample_sink;
  s16 last_left = 0;
  s16 last_right = 0;
  u8 regs[0x8000] = {};
  Arm7 arm7;
  SoundCore core;

  u64 samples = 0;
  u64 timer_irqs = 0;
  u64 sh4_irq_raises = 0;
  u64 channel_writes = 0;
  u64 dsp_writes = 0;
  u64 dma_starts = 0;
  u64 sh4_to_arm_irqs = 0;
  u64 arm_to_sh4_irqs = 0;
  u64 arm_reg_writes = 0;
  u64 sh4_reg_writes = 0;

  sched::Scheduler* scheduler;
  holly::Intc* intc;
  mem::DcMemory* memory;  // null when built on a bare sound RAM
  u32 timer_prescale[3] = {1, 1, 1};
  u32 timer_countdown[3] = {1, 1, 1};
  s32 sample_event = -1;

 private:
  void put16(u32 offset, u32 value) {
    regs[offset] = u8(value);
    regs[offset + 1] = u8(value >> 8);
  }
  void store(u32 offset, u32 value, u32 size);

  u8* ram_;
};

}  // namespace vexil::aica
