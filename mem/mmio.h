// vexil::mem::MmioHandler: base of every memory-mapped device.
// Addresses are 29-bit physical for ranges of the physical space and the full
// address for P4 ranges; size is 1, 2 or 4. Unimplemented registers read 0 and
// ignore writes. Handlers never raise guest exceptions.
#pragma once
#include "sh4/types.h"

namespace vexil::mem {

class MmioHandler {
 public:
  virtual ~MmioHandler() = default;
  virtual u32 read(u32 address, u32 size) = 0;
  virtual void write(u32 address, u32 value, u32 size) = 0;
  // One 32-byte burst (store-queue flush, channel-2 DMA).
  virtual void write_block(u32 address, const u32 words[8]) {
    for (u32 i = 0; i < 8; ++i) write(address + 4 * i, words[i], 4);
  }
};

}  // namespace vexil::mem
