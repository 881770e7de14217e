// vexil::aica::Rtc: the sound chip's real-time clock at 0x00710000, counting
// seconds. The driver sets seconds at start-up and ticks it once a second.
#pragma once
#include "mem/mmio.h"
#include "sh4/types.h"

namespace vexil::aica {

class Rtc final : public mem::MmioHandler {
 public:
  // Offset 0: high 16 bits of seconds, 4: low 16 bits, 8: write enable.
  // Writes to the halves count only while write_enable is 1; writing the
  // high half locks the clock again.
  u32 read(u32 address, u32 size) override;
  void write(u32 address, u32 value, u32 size) override;

  u32 seconds = 0;
  u32 write_enable = 0;
};

}  // namespace vexil::aica
