// A real Aica on a real scheduler and Holly interrupt controller (with no SH-4
// controller behind it), over a 2 MB sound RAM owned by the fixture.
#pragma once
#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "aica/aica.h"
#include "holly/intc.h"
#include "sched/scheduler.h"

namespace vexil::aica::testing {

class AicaFixture : public ::testing::Test {
 protected:
  explicit AicaFixture(u64 clock_hz = 200000000) : saved_clock_(sh4_clock_hz) {
    sh4_clock_hz = clock_hz;
    ram.assign(kSoundRamSize, 0);
    aica = std::make_unique<Aica>(sched, intc, ram.data());
  }
  ~AicaFixture() override {
    aica.reset();
    sh4_clock_hz = saved_clock_;
  }

  // SH-4 accesses carry the full physical address, as the memory map passes it.
  void sh4_write(u32 offset, u32 value, u32 size = 4) {
    static_cast<mem::MmioHandler&>(*aica).write(kAicaRegBase + offset, value, size);
  }
  u32 sh4_read(u32 offset, u32 size = 4) {
    return static_cast<mem::MmioHandler&>(*aica).read(kAicaRegBase + offset, size);
  }
  void arm_write(u32 offset, u32 value, u32 size = 4) {
    static_cast<ArmBus&>(*aica).write(offset, value, size);
  }
  u32 arm_read(u32 offset, u32 size = 4) { return static_cast<ArmBus&>(*aica).read(offset, size); }

  // Runs the scheduler through the next n sample events.
  void run_samples(u64 n) {
    for (u64 i = 0; i < n; ++i) sched.run_until(sched.next_deadline());
  }

  u32 image16(u32 offset) const { return aica->reg16(offset); }

  sched::Scheduler sched;
  holly::Intc intc{nullptr};
  std::vector<u8> ram;
  std::unique_ptr<Aica> aica;

 private:
  u64 saved_clock_;
};

}  // namespace vexil::aica::testing
