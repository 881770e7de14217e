// vexil::Memory: the guest-memory interface translated code, the interpreter,
// the runtime and the BIOS services use. The slot order is part of the
// translator's ABI: never reorder, insert or remove a virtual function (the
// build checks the layout the compiler gives them: cmake/check_memory_slots.cmake).
#pragma once
#include "sh4/types.h"

namespace vexil {

class Memory {
 public:
  virtual ~Memory() = default;                      // slot 0
  virtual byte read8(u32 address) = 0;              // slot 1
  virtual u16 read16(u32 address) = 0;              // slot 2
  virtual u32 read32(u32 address) = 0;              // slot 3
  virtual u64 read64(u32 address) = 0;              // slot 4
  virtual void write8(u32 address, byte value) = 0;    // slot 5
  virtual void write16(u32 address, u16 value) = 0;    // slot 6
  virtual void write32(u32 address, u32 value) = 0;    // slot 7
  virtual void write64(u32 address, u64 value) = 0;    // slot 8
  virtual void sq_write(u32 address, u32 value) = 0;   // slot 9: one store-queue word
  virtual void sq_flush(u32 address) = 0;              // slot 10: the 32-byte burst
};

}  // namespace vexil
