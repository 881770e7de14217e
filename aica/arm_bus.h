// vexil::aica::ArmBus: how the ARM7 sound CPU reaches the AICA. The device
// implements it; the core holds a non-owning pointer. Slot order is fixed.
#pragma once
#include "sh4/types.h"

namespace vexil::aica {

class ArmBus {
 public:
  virtual ~ArmBus() = default;
  // The 2 MB sound RAM; the ARM7 reads and writes it directly.
  virtual u8* sound_ram() = 0;
  // Register accesses; offset is masked to 15 bits by the device.
  virtual u32 read(u32 offset, u32 size) = 0;
  virtual void write(u32 offset, u32 value, u32 size) = 0;
};

}  // namespace vexil::aica
