// A device that records every call, for tests of the memory map.
#pragma once
#include <vector>

#include "mem/mmio.h"

namespace vexil::mem::test {

struct Access {
  u32 address, value, size;
  bool is_write;
  bool operator==(const Access&) const = default;
};

class Probe : public MmioHandler {
 public:
  explicit Probe(u32 read_value = 0x11223344) : read_value(read_value) {}
  u32 read(u32 a, u32 size) override {
    // Reads log a value of 0, so an expected Access for a read must carry 0 too.
    log.push_back({a, 0, size, false});
    return read_value;
  }
  void write(u32 a, u32 v, u32 size) override { log.push_back({a, v, size, true}); }
  // Bursts stay out of the log: they raise the count and overwrite the last burst's address and
  // words, copied here since the array belongs to the caller.
  void write_block(u32 a, const u32 words[8]) override {
    ++blocks;
    block_address = a;
    for (int i = 0; i < 8; ++i) block[i] = words[i];
  }
  u32 read_value;
  std::vector<Access> log;
  int blocks = 0;
  u32 block_address = 0;
  u32 block[8] = {};
};

}  // namespace vexil::mem::test
