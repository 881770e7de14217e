// The plain memory-mapped blocks: registers that only remember what was
// written, a range that reads zero, and the SH-4 serial port captured as text.
#pragma once
#include <string>
#include <vector>

#include "mem/mmio.h"
#include "sh4/types.h"

namespace vexil::mem {

class RegisterFile final : public MmioHandler {
 public:
  RegisterFile(u32 base, u32 count);
  // 8/16-bit reads return the addressed lane; 8/16-bit writes replace only it.
  u32 read(u32 address, u32 size) override;
  void write(u32 address, u32 value, u32 size) override;

  u32 base;
  std::vector<u32> regs;
};

class NullRegion final : public MmioHandler {
 public:
  u32 read(u32, u32) override { return 0; }
  void write(u32, u32, u32) override {}
};

// SCIF: SCFTDR2 (offset 0x0C) appends its low byte to the text; SCFSR2
// (offset 0x10) always reads "transmit FIFO empty, transmission ended".
// The guest controls how much it writes, so the text is capped; bytes past
// the cap are only counted. The text is raw guest bytes (it may hold NULs
// or escape sequences): print it by its size, not as a C string.
class SerialCapture final : public MmioHandler {
 public:
  static constexpr size_t kMaxText = size_t{1} << 20;
  static constexpr u32 kScftdr2 = 0x0C;
  static constexpr u32 kScfsr2 = 0x10;

  u32 read(u32 address, u32 size) override;
  void write(u32 address, u32 value, u32 size) override;

  std::string text;
  u64 dropped = 0;
};

}  // namespace vexil::mem
