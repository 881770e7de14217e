// Shared fixture pieces for the ARM7 core tests: a bus with 2 MB of sound RAM
// and a register block that records accesses, and helpers to place code.
#pragma once
#include <cstring>
#include <vector>

#include "aica/arm7.h"

namespace vexil::aica::test {

struct RegisterAccess {
  bool write;
  u32 offset, value, size;
};

class TestBus : public ArmBus {
 public:
  TestBus() : ram_(2 * 1024 * 1024, 0) {}
  u8* sound_ram() override { return ram_.data(); }
  u32 read(u32 offset, u32 size) override {
    log.push_back({false, offset, 0, size});
    if (core && (offset & 0x7FFC) == 0x2D00) return core->latched_level;
    return read_value;
  }
  void write(u32 offset, u32 value, u32 size) override {
    log.push_back({true, offset, value, size});
    if (on_write) on_write(offset, value, size);
  }

  void put32(u32 address, u32 value) { std::memcpy(&ram_[address & 0x1FFFFC], &value, 4); }
  u32 get32(u32 address) const {
    u32 v;
    std::memcpy(&v, &ram_[address & 0x1FFFFC], 4);
    return v;
  }
  void put_code(u32 address, std::initializer_list<u32> words) {
    for (u32 w : words) put32(address, w), address += 4;
  }
  std::vector<u8>& ram() { return ram_; }

  Arm7* core = nullptr;
  u32 read_value = 0x12345678;
  std::vector<RegisterAccess> log;
  void (*on_write)(u32, u32, u32) = nullptr;

 private:
  std::vector<u8> ram_;
};

// A released core in mode 0x13 at address 0 (its reset state).
struct CoreFixture {
  TestBus bus;
  Arm7 cpu;
  CoreFixture() {
    bus.core = &cpu;
    cpu.init(&bus);
    cpu.reset();
    cpu.set_enabled(true);
  }
  // Runs exactly one instruction at the current pc and returns its cost.
  s32 step_one() {
    cpu.budget = 0;
    cpu.run(1);
    return cpu.budget + 1;
  }
  // Places one instruction at `address`, jumps there and runs it.
  s32 exec(u32 address, u32 insn) {
    bus.put32(address, insn);
    cpu.pc = address;
    return step_one();
  }
  // Puts the core into user mode with both interrupts enabled.
  void user_mode() {
    cpu.switch_mode(0x10, false);
    cpu.cpsr = 0x10;
    cpu.unpack_cpsr();
    cpu.pack_cpsr();
  }
};

}  // namespace vexil::aica::test
