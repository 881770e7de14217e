// An assembled sound program on the ARM7 inside the real device, driven by the
// "aica.sample" event of a real scheduler: timer A's overflows reach the
// program's fast-interrupt handler, which counts and acknowledges them, and
// the program's request to the SH-4 raises Holly interrupt 33 (routed to the
// SH-4 controller's level-6 input).
#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <iterator>
#include <memory>
#include <utility>
#include <vector>

#include "aica/aica.h"
#include "holly/intc.h"
#include "sched/scheduler.h"
#include "sh4/onchip/intc.h"

namespace vexil::aica {
namespace {

constexpr u32 kResults = 0x1000;  // the program's results block in sound RAM
constexpr u64 kPeriod = 4535;     // SH-4 cycles per sample at 200 MHz

struct Delivered {
  u64 time;
  bool irq33;  // Holly interrupt 33 as the sample reached the sink
};

struct Sh4Service {
  u64 sample;
  u32 causes;  // MCIPD & MCIEB when the SH-4 saw interrupt 33
  bool level6;  // the SH-4 controller's external level-6 input
};

class AicaArm7Program : public ::testing::Test {
 protected:
  AicaArm7Program() : saved_clock_(sh4_clock_hz) {
    sh4_clock_hz = 200000000;
    ram.assign(kSoundRamSize, 0);
    aica = std::make_unique<Aica>(sched, intc, ram.data());
  }
  ~AicaArm7Program() override {
    aica.reset();
    sh4_clock_hz = saved_clock_;
  }

  bool load_program() {
#ifdef AICA_ARM_PROGRAM
    std::ifstream in(AICA_ARM_PROGRAM, std::ios::binary);
    const std::vector<char> code((std::istreambuf_iterator<char>(in)), {});
    if (code.empty() || code.size() > kResults) return false;
    std::memcpy(ram.data(), code.data(), code.size());
    return true;
#else
    return false;
#endif
  }
  void sh4_write(u32 offset, u32 value) {
    static_cast<mem::MmioHandler&>(*aica).write(kAicaRegBase + offset, value, 4);
  }
  u32 sh4_read(u32 offset) {
    return static_cast<mem::MmioHandler&>(*aica).read(kAicaRegBase + offset, 4);
  }
  u32 result(u32 index) const {
    u32 v;
    std::memcpy(&v, &ram[kResults + 4 * index], 4);
    return v;
  }

  sched::Scheduler sched;
  sh4::Intc sh4_intc;
  holly::Intc intc{&sh4_intc};
  std::vector<u8> ram;
  std::unique_ptr<Aica> aica;

 private:
  u64 saved_clock_;
};

TEST_F(AicaArm7Program, TimerInterruptsAndRequestToSh4) {
#ifndef AICA_ARM_PROGRAM
  GTEST_SKIP() << "arm-none-eabi tools not found at configure time";
#endif
  ASSERT_TRUE(load_program());
  std::vector<Delivered> delivered;
  aica->sample_sink = [&](s16, s16) {
    delivered.push_back({sched.now, intc.is_raised(holly::HollyInterrupt::external_aica)});
  };
  // The SH-4 enables the ARM's request (bit 5) and timer A (bit 6) on its
  // side and routes interrupt 33 (ISTEXT bit 1) to level 6; then it releases
  // the ARM7.
  sh4_write(0x28B4, 0x60);
  intc.write(holly::Intc::kIml6nrm + 4, 0x2, 4);
  sh4_write(0x2C00, 0);

  // Sample n (counted from the release) is the n-th event.
  constexpr u64 kSamples = 1100;
  std::vector<std::pair<u64, u64>> overflow_at;  // (sample, overflows)
  std::vector<u64> handled_at;
  std::vector<Sh4Service> serviced;
  u64 timer_irqs = 0;
  u32 handled = 0;
  for (u64 n = 1; n <= kSamples; ++n) {
    sched.run_until(sched.next_deadline());
    if (aica->timer_irqs != timer_irqs) {
      overflow_at.push_back({n, aica->timer_irqs - timer_irqs});
      timer_irqs = aica->timer_irqs;
    }
    if (result(0) != handled) handled_at.push_back(n), handled = result(0);
    if (intc.is_raised(holly::HollyInterrupt::external_aica)) {
      // The SH-4's handler: read the causes and clear them with MCIRE.
      const u32 causes = sh4_read(0x28B8) & sh4_read(0x28B4);
      serviced.push_back({n, causes, sh4_intc.source_active(sh4::kIrqExternal6)});
      sh4_write(0x28BC, causes);
      EXPECT_FALSE(intc.is_raised(holly::HollyInterrupt::external_aica)) << "sample " << n;
      EXPECT_FALSE(sh4_intc.source_active(sh4::kIrqExternal6)) << "sample " << n;
    }
  }

  ASSERT_EQ(delivered.size(), kSamples);
  for (u64 i = 0; i < kSamples; ++i) ASSERT_EQ(delivered[i].time, (i + 1) * kPeriod);

  // The program sets timer A to count 0xF8 at 4 samples per count in sample
  // 1; its eighth count (sample 32) overflows, then every 256 counts (1024
  // samples). Timers B and C run too, from count 0 at one sample per count,
  // overflowing together every 256 samples (their bits are not enabled). The
  // level reaches the ARM at the end of the overflow's sample and the handler
  // runs at the start of the next one.
  EXPECT_EQ(overflow_at, (std::vector<std::pair<u64, u64>>{
                             {32, 1}, {256, 2}, {512, 2}, {768, 2}, {1024, 2}, {1056, 1}}));
  EXPECT_EQ(handled_at, (std::vector<u64>{33, 1057}));
  EXPECT_EQ(aica->arm7.fiqs, 2u);
  EXPECT_EQ(aica->arm7.fiqs_by_level[5], 2u);
  EXPECT_EQ(result(1), 5u) << "latched level read at 0x2D00";
  // Acknowledged: nothing latched, nothing pending, no further entry.
  EXPECT_FALSE(aica->arm7.fiq_latched);
  EXPECT_EQ(aica->arm7.fiq_request, 0u);
  EXPECT_EQ(aica->reg16(0x28A0) & 0x40, 0u);
  EXPECT_TRUE(aica->arm7.running);
  EXPECT_EQ(aica->arm7.undefined_count, 0u);
  EXPECT_EQ(aica->arm7.swis, 0u);

  // Timer overflows raise interrupt 33 only after their sample is delivered;
  // the ARM's request, made by its store during the sample's ARM slice (the
  // sample after the second overflow), raises it at once, so that sample
  // already reaches the sink with the interrupt raised.
  ASSERT_EQ(serviced.size(), 3u);
  EXPECT_EQ(serviced[0].sample, 32u);
  EXPECT_EQ(serviced[0].causes, 0x40u);
  EXPECT_EQ(serviced[1].sample, 1056u);
  EXPECT_EQ(serviced[1].causes, 0x40u);
  EXPECT_EQ(serviced[2].sample, 1057u);
  EXPECT_EQ(serviced[2].causes, 0x20u);
  for (const Sh4Service& s : serviced) EXPECT_TRUE(s.level6) << "sample " << s.sample;
  EXPECT_FALSE(delivered[32 - 1].irq33);
  EXPECT_FALSE(delivered[1056 - 1].irq33);
  EXPECT_TRUE(delivered[1057 - 1].irq33);
  EXPECT_FALSE(delivered[1058 - 1].irq33);
  EXPECT_EQ(aica->sh4_irq_raises, 3u);
  EXPECT_EQ(aica->arm_to_sh4_irqs, 1u);
  EXPECT_EQ(aica->timer_irqs, 10u);
  EXPECT_EQ(result(2), 0x20u) << "request sent once";
  EXPECT_GT(result(3), 0u) << "the main loop runs on after the request";

  // Every slice ran: 512 units a sample, 6 to 12 units an instruction.
  EXPECT_GT(aica->arm7.instructions, kSamples * 512 / 12);
  EXPECT_LT(aica->arm7.instructions, kSamples * 512 / 6 + 1);
}

}  // namespace
}  // namespace vexil::aica
