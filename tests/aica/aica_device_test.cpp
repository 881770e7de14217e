// The AICA device: register store rules, interrupt registers, ARMRST, timers,
// interrupt lines, the sample event and the mixer.
#include <gtest/gtest.h>

#include <vector>

#include "aica_fixture.h"

namespace vexil::aica::testing {
namespace {

using holly::HollyInterrupt::external_aica;

class AicaDevice : public AicaFixture {};

TEST_F(AicaDevice, StoreAndReadRules) {
  struct Case {
    bool arm;
    u32 offset, value, size;
    u32 read_offset, read_size, expect;
  };
  const Case cases[] = {
      // A word store changes only the 16-bit register at its even address.
      {false, 0x2890, 0x12345678, 4, 0x2890, 4, 0x5678},
      {false, 0x2890, 0x12345678, 4, 0x2892, 2, 0x0000},
      {false, 0x2890, 0x12345678, 4, 0x2891, 1, 0x56},
      // Odd offsets of a wide store still hit the even register.
      {false, 0x2C05, 0xBEEF, 2, 0x2C04, 2, 0xBEEF},
      {true, 0x2C0B, 0xCAFE, 4, 0x2C0A, 4, 0xCAFE},
      // Byte stores change one byte; wide reads of an odd offset return the
      // even register zero-extended.
      {false, 0x2C11, 0xAB, 1, 0x2C11, 4, 0xAB00},
      {true, 0x2C10, 0x1234, 1, 0x2C10, 2, 0xAB34},
      // Offsets at the very top of the block.
      {false, 0x7FFF, 0x5A, 1, 0x7FFE, 2, 0x5A00},
      {true, 0x7FFE, 0xFFFF1234, 4, 0x7FFF, 1, 0x12},
      // Only the low 15 bits select the register.
      {false, 0x8000 | 0x2C20, 0x4321, 2, 0x2C20, 2, 0x4321},
      // From the SH-4 side 0x2D00-0x2D07 are plain storage.
      {false, 0x2D00, 0x7777, 4, 0x2D00, 4, 0x7777},
      {false, 0x2D04, 0x0101, 2, 0x2D04, 2, 0x0101},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << std::hex << "offset 0x" << c.offset << " size " << c.size);
    if (c.arm)
      arm_write(c.offset, c.value, c.size);
    else
      sh4_write(c.offset, c.value, c.size);
    EXPECT_EQ(sh4_read(c.read_offset, c.read_size), c.expect);
    // The ARM side has its own 0x2D00-0x2D07.
    if ((c.read_offset & ~7u) != 0x2D00) {
      EXPECT_EQ(arm_read(c.read_offset, c.read_size), c.expect);
    }
  }
}

TEST_F(AicaDevice, WriteCountersBySideAndArea) {
  sh4_write(0x0000 + 0x10, 0x1F, 2);  // channel 0 AR
  arm_write(0x1FFE, 0, 2);            // channel 63, unused slot
  sh4_write(0x3000, 1, 2);            // COEF
  arm_write(0x7FFE, 1, 1);
  sh4_write(0x2800, 0, 2);
  arm_write(0x2D00, 1, 4);  // ignored, not counted
  arm_write(0x2D04, 0, 4);  // nothing, not counted
  sh4_write(0x288C, 1, 4);
  sh4_write(0x288C, 2, 4);
  EXPECT_EQ(aica->channel_writes, 2u);
  EXPECT_EQ(aica->dsp_writes, 2u);
  EXPECT_EQ(aica->sh4_reg_writes, 5u);
  EXPECT_EQ(aica->arm_reg_writes, 2u);
  EXPECT_EQ(aica->dma_starts, 1u);
}

TEST_F(AicaDevice, InterruptEnableAndPendingRegisters) {
  for (u32 base : {0x289Cu, 0x28B4u}) {
    SCOPED_TRACE(base);
    const u32 pd = base + 4, re = base + 8;
    sh4_write(re, 0x7FF, 4);
    // Enable: 11 bits, and a byte store of the high lane lands in the low bits.
    sh4_write(base, 0xFFFF, 2);
    EXPECT_EQ(sh4_read(base), 0x7FFu);
    sh4_write(base + 1, 0x01, 1);
    EXPECT_EQ(sh4_read(base), 0x0001u);
    sh4_write(base, 0, 2);
    // Pending: only bit 5 can be set, anything else is dropped.
    sh4_write(pd, 0x0040, 2);
    EXPECT_EQ(sh4_read(pd), 0u);
    sh4_write(pd, 0x0060, 2);
    EXPECT_EQ(sh4_read(pd), 0x0020u);
    // Reset clears pending bits and is not itself stored.
    run_samples(1);  // adds bit 10
    EXPECT_EQ(sh4_read(pd), 0x0420u);
    sh4_write(re, 0x0020, 2);
    EXPECT_EQ(sh4_read(pd), 0x0400u);
    EXPECT_EQ(sh4_read(re), 0u);
    sh4_write(re, 0xFFFF, 2);
    EXPECT_EQ(sh4_read(pd), 0u);
  }
  EXPECT_EQ(aica->sh4_to_arm_irqs, 1u);
  EXPECT_EQ(aica->arm_to_sh4_irqs, 1u);
  // Requests count from either side.
  arm_write(0x28B8, 0x20, 4);
  EXPECT_EQ(aica->arm_to_sh4_irqs, 2u);
}

TEST_F(AicaDevice, ArmResetHoldsAndReleases) {
  EXPECT_FALSE(aica->arm7.running);
  EXPECT_EQ(sh4_read(0x2C00), 1u);
  sh4_write(0x2C00, 0x0003, 4);
  EXPECT_EQ(sh4_read(0x2C00), 1u);
  EXPECT_FALSE(aica->arm7.running);
  sh4_write(0x2C00, 0, 4);
  EXPECT_TRUE(aica->arm7.running);
  EXPECT_EQ(aica->arm7.pc, 0u);
  // A wide store at 0x2C02 still writes 0x2C00/0x2C01.
  sh4_write(0x2C02, 0x5501, 2);
  EXPECT_EQ(sh4_read(0x2C00), 0x5501u);
  EXPECT_FALSE(aica->arm7.running);
  // A byte store to 0x2C01 leaves bit 0 (held) as it is.
  sh4_write(0x2C01, 0x00, 1);
  EXPECT_EQ(sh4_read(0x2C00), 0x0001u);
  EXPECT_FALSE(aica->arm7.running);
  sh4_write(0x2C00, 0x00, 1);
  EXPECT_TRUE(aica->arm7.running);
}

TEST_F(AicaDevice, ArmSideInterruptRegisters) {
  aica->arm7.latched_level = 0x12345;
  EXPECT_EQ(arm_read(0x2D00, 1), 0x12345u);  // whole value, whatever the size
  EXPECT_EQ(arm_read(0x2D04, 4), 0u);
  sh4_write(0x2D04, 0xFFFF, 2);  // SH-4 storage does not leak to the ARM side
  EXPECT_EQ(arm_read(0x2D04, 4), 0u);
  // An acknowledge with the line still asserted re-latches the pending level.
  aica->arm7.fiq_latched = true;
  aica->arm7.fiq_line = true;
  aica->arm7.pending_level = 3;
  arm_write(0x2D04, 0, 4);
  EXPECT_EQ(aica->arm7.latched_level, 0x12345u);
  arm_write(0x2D04, 1, 4);
  EXPECT_EQ(aica->arm7.latched_level, 3u);
  EXPECT_EQ(aica->arm_reg_writes, 0u);
}

TEST_F(AicaDevice, ArmInterruptLevelSelection) {
  struct Case {
    u32 scipd_bits;  // set through the timers' and sample's own paths below
    u32 scieb, lv0, lv1, lv2;
    bool asserted;
    u32 level;
  };
  // SCIPD after one sample holds bit 10; bit 5 comes from a request.
  const Case cases[] = {
      {0x0400, 0x0400, 0x80, 0x00, 0x00, true, 1},  // bit 10 shares bit 7's level
      {0x0420, 0x0420, 0x20, 0x20, 0x20, true, 7},  // lowest set bit wins
      {0x0420, 0x0420, 0x80, 0x00, 0x00, true, 0},
      {0x0420, 0x0400, 0x00, 0x80, 0x80, true, 6},
      {0x0420, 0x0000, 0xFF, 0xFF, 0xFF, false, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << std::hex << c.scieb << " " << c.lv0 << c.lv1 << c.lv2);
    sh4_write(0x28A4, 0x7FF, 4);
    sh4_write(0x289C, 0, 4);
    sh4_write(0x28A8, c.lv0, 4);
    sh4_write(0x28AC, c.lv1, 4);
    sh4_write(0x28B0, c.lv2, 4);
    aica->arm7.acknowledge_interrupt();
    run_samples(1);
    if (c.scipd_bits & 0x20) sh4_write(0x28A0, 0x20, 4);
    ASSERT_EQ(sh4_read(0x28A0), c.scipd_bits);
    sh4_write(0x289C, c.scieb, 4);
    EXPECT_EQ(aica->arm7.fiq_line, c.asserted);
    if (c.asserted) {
      EXPECT_EQ(aica->arm7.pending_level, c.level);
    }
  }
}

TEST_F(AicaDevice, TimersAtEveryPrescale) {
  // Park timers A and B at the slowest rate so that only C overflows.
  sh4_write(0x2890, 0x0700, 4);
  sh4_write(0x2894, 0x0700, 4);
  for (u32 exp = 0; exp < 8; ++exp) {
    SCOPED_TRACE(exp);
    sh4_write(0x28A4, 0x7FF, 4);
    sh4_write(0x28BC, 0x7FF, 4);
    const u64 irqs = aica->timer_irqs;
    // Timer C at count 0xFE: two counts to the overflow.
    sh4_write(0x2898, (exp << 8) | 0xFE, 4);
    const u64 period = u64{1} << exp;
    run_samples(2 * period - 1);
    EXPECT_EQ(sh4_read(0x2898) & 0xFF, 0xFFu);
    EXPECT_EQ(sh4_read(0x28A0) & 0x100, 0u);
    run_samples(1);
    EXPECT_EQ(sh4_read(0x2898), (exp << 8) | 0x00);
    EXPECT_EQ(sh4_read(0x28A0) & 0x100, 0x100u);
    EXPECT_EQ(sh4_read(0x28B8) & 0x100, 0x100u);
    EXPECT_EQ(aica->timer_irqs, irqs + 1);
  }
}

TEST_F(AicaDevice, TimerPrescaleRewrite) {
  // Timer A at exponent 0: overflow on the first sample.
  sh4_write(0x2890, 0x00FF, 4);
  run_samples(1);
  EXPECT_EQ(sh4_read(0x2890), 0u);
  EXPECT_EQ(sh4_read(0x28A0) & 0x40, 0x40u);
  EXPECT_EQ(aica->timer_irqs, 1u);

  // Timer B at exponent 2 (every 4 samples); rewriting the same exponent
  // keeps the countdown running, a new exponent restarts it.
  sh4_write(0x2894, 0x0200, 4);
  run_samples(3);
  EXPECT_EQ(sh4_read(0x2894) & 0xFF, 0u);
  sh4_write(0x2894, 0x0210, 4);
  run_samples(1);
  EXPECT_EQ(sh4_read(0x2894) & 0xFF, 0x11u);
  sh4_write(0x2894, 0x0300, 4);  // exponent 3: 8 samples from now
  run_samples(7);
  EXPECT_EQ(sh4_read(0x2894) & 0xFF, 0u);
  run_samples(1);
  EXPECT_EQ(sh4_read(0x2894) & 0xFF, 1u);
}

TEST_F(AicaDevice, HollyInterruptRaiseAndClear) {
  EXPECT_FALSE(intc.is_raised(external_aica));
  run_samples(1);
  EXPECT_FALSE(intc.is_raised(external_aica));  // nothing enabled
  sh4_write(0x28B4, 0x400, 4);                   // bit 10 pending already
  EXPECT_TRUE(intc.is_raised(external_aica));
  EXPECT_EQ(aica->sh4_irq_raises, 1u);
  run_samples(3);  // stays raised: no new raises
  EXPECT_EQ(aica->sh4_irq_raises, 1u);
  sh4_write(0x28BC, 0x400, 4);
  EXPECT_FALSE(intc.is_raised(external_aica));
  run_samples(1);
  EXPECT_TRUE(intc.is_raised(external_aica));
  EXPECT_EQ(aica->sh4_irq_raises, 2u);
  sh4_write(0x28B4, 0, 4);
  EXPECT_FALSE(intc.is_raised(external_aica));
  // An ARM7 request while enabled.
  sh4_write(0x28BC, 0x7FF, 4);
  sh4_write(0x28B4, 0x20, 4);
  EXPECT_FALSE(intc.is_raised(external_aica));
  arm_write(0x28B8, 0x20, 1);
  EXPECT_TRUE(intc.is_raised(external_aica));
  EXPECT_EQ(aica->sh4_irq_raises, 3u);
}

TEST_F(AicaDevice, InterruptLinesUpdateAfterTheSampleIsDelivered) {
  sh4_write(0x28B4, 0x400, 4);
  sh4_write(0x289C, 0x400, 4);
  sh4_write(0x28A8, 0x80, 4);
  int calls = 0;
  aica->sample_sink = [&](s16, s16) {
    ++calls;
    EXPECT_FALSE(intc.is_raised(external_aica));
    EXPECT_FALSE(aica->arm7.fiq_line);
    EXPECT_EQ(sh4_read(0x28B8) & 0x400, 0x400u);
  };
  run_samples(1);
  EXPECT_EQ(calls, 1);
  EXPECT_TRUE(intc.is_raised(external_aica));
  EXPECT_TRUE(aica->arm7.fiq_line);
  EXPECT_EQ(aica->arm7.pending_level, 1u);
}

TEST_F(AicaDevice, SampleEventTimingAndSink) {
  std::vector<u64> times;
  aica->sample_sink = [&](s16 l, s16 r) {
    EXPECT_EQ(l, 0);
    EXPECT_EQ(r, 0);
    times.push_back(sched.now);
  };
  run_samples(4);
  EXPECT_EQ(times, (std::vector<u64>{4535, 9070, 13605, 18140}));
  EXPECT_EQ(aica->samples, 4u);
  EXPECT_EQ(aica->core.samples, 4u);
  EXPECT_EQ(aica->core.nonzero_samples, 0u);
  // Without a sink, samples are mixed and dropped.
  aica->sample_sink = nullptr;
  run_samples(1);
  EXPECT_EQ(aica->samples, 5u);
}

class AicaClock : public AicaFixture, public ::testing::WithParamInterface<std::pair<u64, u64>> {
 protected:
  AicaClock() : AicaFixture(GetParam().first) {}
};

TEST_P(AicaClock, SamplePeriod) {
  const u64 period = GetParam().second;
  sched.run_until(1000);  // the first deadline counts from construction time
  EXPECT_EQ(sched.next_deadline(), period);
  run_samples(10);
  EXPECT_EQ(sched.now, 10 * period);
  EXPECT_EQ(sched.next_deadline(), 11 * period);
  EXPECT_EQ(aica->samples, 10u);
}

INSTANTIATE_TEST_SUITE_P(Clocks, AicaClock,
                         ::testing::Values(std::pair<u64, u64>{100000000, 2267},
                                           std::pair<u64, u64>{200000000, 4535},
                                           std::pair<u64, u64>{800000000, 18140}));

TEST_F(AicaDevice, MixerMasterStage) {
  struct Case {
    u32 reg2800;
    s32 sum_l, sum_r;
    s16 l, r;
  };
  const Case cases[] = {
      {0x000F, 40000, -40000, 32767, -32768},  // the only clamp
      {0x000F, 1234, -5, 1234, -5},
      {0x000D, 1000, -1000, 500, -500},  // MVOL 13 halves
      {0x0000, 30000, 30000, 0, 0},      // MVOL 0 silences
      {0x800F, 3, -4, -1, -1},           // mono: arithmetic shift of the sum
      {0x010F, 1000, -1000, 250, -250},  // DAC18B
      {0x010F, 200000, 0, 32767, 0},     // DAC18B before the clamp
      {0x0001, 32768 * 4, -3, 1024, -1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << std::hex << c.reg2800 << std::dec << " " << c.sum_l);
    sh4_write(0x2800, c.reg2800, 2);
    s16 l = 99, r = 99;
    const u64 nz = aica->core.nonzero_samples;
    aica->core.finish_mix(c.sum_l, c.sum_r, &l, &r);
    EXPECT_EQ(l, c.l);
    EXPECT_EQ(r, c.r);
    EXPECT_EQ(aica->core.nonzero_samples, nz + ((c.l | c.r) ? 1 : 0));
  }
}

TEST_F(AicaDevice, DspOutputMix) {
  sh4_write(0x2800, 0x000F, 2);
  // EFREG 0 holds 0x4000; the DSP is idle, so it is not mixed.
  sh4_write(0x4580, 0x4000, 2);
  std::pair<s16, s16> out;
  aica->sample_sink = [&](s16 l, s16 r) { out = {l, r}; };
  sh4_write(0x2000, 0x0F00, 2);
  run_samples(1);
  EXPECT_EQ(out, (std::pair<s16, s16>{0, 0}));
  EXPECT_TRUE(aica->core.program_empty);
  // A program word whose bits do nothing still makes the program non-empty.
  sh4_write(0x340C, 0x0001, 2);
  struct Case {
    u32 efsdl_efpan;
    s16 l, r;
  };
  const Case cases[] = {
      {0x0F00, 16384, 16384}, {0x0F1F, 16384, 0},   {0x0F0F, 0, 16384},
      {0x0D00, 8192, 8192},   {0x0F10, 16384, 16384}, {0x0000, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.efsdl_efpan);
    sh4_write(0x2000, c.efsdl_efpan, 2);
    run_samples(1);
    EXPECT_FALSE(aica->core.program_empty);
    EXPECT_EQ(out, (std::pair<s16, s16>{c.l, c.r}));
  }
  // Cleared again: EFREG is ignored from the next sample on.
  sh4_write(0x2000, 0x0F00, 2);
  sh4_write(0x340C, 0, 2);
  run_samples(1);
  EXPECT_TRUE(aica->core.program_empty);
  EXPECT_EQ(out, (std::pair<s16, s16>{0, 0}));
  EXPECT_EQ(sh4_read(0x4580), 0x4000u);
}

TEST_F(AicaDevice, ExternalInputsAreClearedEverySample) {
  sh4_write(0x45C0, 0x1234, 2);
  sh4_write(0x45C6, 0x1234, 2);
  run_samples(1);
  EXPECT_EQ(sh4_read(0x45C0), 0u);
  EXPECT_EQ(sh4_read(0x45C6), 0u);
}

TEST_F(AicaDevice, RingBufferRegister) {
  EXPECT_EQ(aica->core.ring_mask, 0x7FFFu);  // before the first write
  sh4_write(0x2804, 0x0001, 2);
  EXPECT_EQ(aica->core.ring_mask, 0x1FFFu);
  EXPECT_EQ(aica->core.ring_base, 0x800u);
  sh4_write(0x2806, 0x6FFF, 2);  // the unused upper half
  EXPECT_EQ(aica->core.ring_mask, 0x1FFFu);
  EXPECT_EQ(aica->core.ring_base, 0x800u);
  sh4_write(0x2804, 0x6FFF, 4);
  EXPECT_EQ(aica->core.ring_mask, 0xFFFFu);
  EXPECT_EQ(aica->core.ring_base, (0xFFFu * 2048) & 0x1FFFFF);
}

TEST_F(AicaDevice, MidiStatusReadsBothFifosEmpty) {
  sh4_write(0x2808, 0x16AB, 2);
  EXPECT_EQ(sh4_read(0x2808), 0x09ABu);
  EXPECT_EQ(sh4_read(0x2809, 1), 0x09u);
}

}  // namespace
}  // namespace vexil::aica::testing

namespace vexil::aica::testing {
namespace {

// Built with arm-none-eabi-as -mcpu=arm7:
//   0x00  b start
//   0x1C  fiq: mov r8,#0x100; ldr r9,[r8]; add r9,r9,#1; str r9,[r8]
//              mov r10,#0x800000; add r10,r10,#0x2800
//              mov r11,#0x40; str r11,[r10,#0xA4]        @ SCIRE: timer A
//              add r10,r10,#0x500; ldr r11,[r10]; str r11,[r8,#4]  @ level
//              mov r11,#1; str r11,[r10,#4]               @ acknowledge
//              subs pc,lr,#4
//   0x54  start: msr cpsr_c,#0x13
//   0x58  loop: b loop
constexpr u32 kFiqCounterProgram[] = {
    0xEA000013, 0x00000000, 0x00000000, 0x00000000, 0x00000000, 0x00000000,
    0x00000000, 0xE3A08C01, 0xE5989000, 0xE2899001, 0xE5889000, 0xE3A0A502,
    0xE28AAB0A, 0xE3A0B040, 0xE58AB0A4, 0xE28AAC05, 0xE59AB000, 0xE588B004,
    0xE3A0B001, 0xE58AB004, 0xE25EF004, 0xE321F013, 0xEAFFFFFE};

TEST_F(AicaDevice, TimerFiqReachesTheArm7Program) {
  for (u32 i = 0; i < std::size(kFiqCounterProgram); ++i)
    for (u32 b = 0; b < 4; ++b) ram[4 * i + b] = u8(kFiqCounterProgram[i] >> (8 * b));
  sh4_write(0x2894, 0x0700, 4);  // keep timers B and C out of the way
  sh4_write(0x2898, 0x0700, 4);
  sh4_write(0x2890, 0x00F0, 4);  // timer A: overflow 16 samples from now, then every 256
  sh4_write(0x28A8, 0x40, 4);    // timer A at level 3
  sh4_write(0x28AC, 0x40, 4);
  sh4_write(0x289C, 0x40, 4);
  sh4_write(0x2C00, 0, 4);
  run_samples(16 + 2 * 256 + 1);
  const auto word = [&](u32 a) { return u32(ram[a]) | u32(ram[a + 1]) << 8 | u32(ram[a + 2]) << 16 | u32(ram[a + 3]) << 24; };
  EXPECT_EQ(aica->timer_irqs, 3u);
  EXPECT_EQ(word(0x100), 3u);
  EXPECT_EQ(word(0x104), 3u);
  EXPECT_EQ(aica->arm7.fiqs, 3u);
  EXPECT_EQ(aica->arm7.fiqs_by_level[3], 3u);
  EXPECT_EQ(aica->arm_reg_writes, 3u);  // the SCIRE stores; acknowledges do not count
  EXPECT_EQ(sh4_read(0x28A0) & 0x40, 0u);
  EXPECT_TRUE(aica->arm7.running);
}

}  // namespace
}  // namespace vexil::aica::testing
