/*
 * Drives a four-channel DMA block through guest register writes and checks the copied bytes,
 * registers, interrupts and counters. A Rig maps the block into a fresh memory and fills main RAM
 * with a pattern; setup() programs one channel, and a separate write of 1 to ST starts it. The
 * data moves inside that write, but a transfer longer than 512 cycles ends (ST cleared, addresses
 * advanced, interrupt raised) only when run_until() reaches its deadline. Shorter ones end inside
 * the start write.
 */
#include "holly/g2dma.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "holly/intc.h"
#include "mem/dc_memory.h"
#include "sched/scheduler.h"
#include "sh4/onchip/intc.h"
#include "support/clock_guard.h"

namespace vexil::holly {
namespace {

using testkit::ClockGuard;

// Channels lie 0x20 bytes apart, so channel 3 starts at 0xA05F7860.
constexpr u32 reg(u32 c, u32 offset) { return 0xA05F7800u + 0x20 * c + offset; }

struct Rig {
  explicit Rig(u64 hz = 200000000) : clock(hz), g2(scheduler, holly, memory) {
    memory.map_region(G2Dma::kBase, G2Dma::kEnd, &g2);
    u8* ram = memory.main_ram();
    // The product is cut to a byte, so the pattern repeats every 256 bytes. It begins at guest
    // address 0x0C010000.
    for (u32 i = 0; i < 0x2000; ++i) ram[0x10000 + i] = static_cast<u8>(i * 11 + 3);
  }
  u32 rd(u32 a) { return memory.read32(a); }
  void wr(u32 a, u32 v) { memory.write32(a, v); }
  void setup(u32 c, u32 star, u32 stag, u32 len, u32 dir = 0) {
    wr(reg(c, G2Dma::STAR), star);
    wr(reg(c, G2Dma::STAG), stag);
    wr(reg(c, G2Dma::LEN), len);
    wr(reg(c, G2Dma::DIR), dir);
    wr(reg(c, G2Dma::EN), 1);
  }

  // Members are built in this order: the clock comes before the devices, and g2 comes last because
  // it is handed scheduler, holly and memory.
  ClockGuard clock;
  sched::Scheduler scheduler;
  sh4::Intc sh4_intc;
  holly::Intc holly{&sh4_intc};
  mem::DcMemory memory;
  G2Dma g2;
};

TEST(G2Dma, SoundRamTransferEndsAfterItsDuration) {
  Rig r;
  // Starting at 777 instead of 0 shows that the end is counted from the start write, not from time
  // zero.
  r.scheduler.run_until(777);
  r.setup(0, 0x0C010000u, 0x00800000u, 0x1000);
  r.wr(reg(0, G2Dma::ST), 1);
  // The data is there at once; the end comes 4 cycles per byte later.
  EXPECT_EQ(std::memcmp(r.memory.sound_ram(), r.memory.main_ram() + 0x10000, 0x1000), 0);
  EXPECT_EQ(r.rd(reg(0, G2Dma::ST)), 1u);
  EXPECT_EQ(r.rd(reg(0, G2Dma::SUSP)) & 0x10, 0u);
  EXPECT_EQ(r.scheduler.events[r.g2.events[0]].name, "g2dma");
  // 0x1000 bytes at 4 cycles each are 16384 cycles; one cycle earlier the channel must still be
  // busy.
  r.scheduler.run_until(777 + 16384 - 1);
  EXPECT_EQ(r.rd(reg(0, G2Dma::ST)), 1u);
  EXPECT_FALSE(r.holly.is_raised(HollyInterrupt::g2_dma_end));
  r.scheduler.run_until(777 + 16384);
  EXPECT_EQ(r.rd(reg(0, G2Dma::ST)), 0u);
  EXPECT_EQ(r.rd(reg(0, G2Dma::LEN)), 0u);
  EXPECT_EQ(r.rd(reg(0, G2Dma::STAR)), 0x0C011000u);
  EXPECT_EQ(r.rd(reg(0, G2Dma::STAG)), 0x00801000u);
  EXPECT_EQ(r.rd(reg(0, G2Dma::EN)), 1u);
  EXPECT_EQ(r.rd(reg(0, G2Dma::SUSP)) & 0x10, 0x10u);
  EXPECT_TRUE(r.holly.is_raised(HollyInterrupt::g2_dma_end));
  EXPECT_EQ(r.g2.counters.transfers, 1u);
  EXPECT_EQ(r.g2.counters.bytes, 0x1000u);
  EXPECT_EQ(r.g2.counters.bytes_to_sound_ram, 0x1000u);
}

struct DurationCase {
  u64 hz;
  u32 len;
  u64 cycles;  // 0: ends inside the start write
};

TEST(G2Dma, DurationByClock) {
  // The expected values follow hz / 50000000 in whole numbers, times the length. 149 MHz gives 2
  // and so 0x2000 cycles, where multiplying first would give 12206; 40 MHz gives 0, so even 0x1000
  // bytes end at once.
  const std::vector<DurationCase> cases = {
      {200000000, 0x80, 0},       // 512 cycles: not more than 512
      {200000000, 0x84, 0x84 * 4},
      {100000000, 0x1000, 0x2000},
      {149000000, 0x1000, 0x2000},  // the division comes first
      {40000000, 0x1000, 0},
  };
  for (const DurationCase& c : cases) {
    SCOPED_TRACE(testing::Message() << c.hz << " Hz, " << c.len << " bytes");
    Rig r(c.hz);
    r.setup(3, 0x0C010000u, 0x0C020000u, c.len);
    r.wr(reg(3, G2Dma::ST), 1);
    const u32 end_bit = 1u << (HollyInterrupt::g2_dma_end + 3);
    if (c.cycles == 0) {
      EXPECT_EQ(r.rd(reg(3, G2Dma::ST)), 0u);
      EXPECT_EQ(r.holly.istnrm & end_bit, end_bit);
      continue;
    }
    // With zero cycles this would wrap round to the largest u64, so the cases that end at once
    // have to leave the loop body above.
    r.scheduler.run_until(c.cycles - 1);
    EXPECT_EQ(r.holly.istnrm & end_bit, 0u);
    r.scheduler.run_until(c.cycles);
    EXPECT_EQ(r.holly.istnrm & end_bit, end_bit);
    EXPECT_EQ(r.g2.counters.bytes_to_sound_ram, 0u);
  }
}

TEST(G2Dma, LengthBit31DisablesAtTheEnd) {
  Rig r;
  // Bit 31 is a flag and not part of the length: 0x40 bytes are moved, and their 256 cycles are
  // short enough to end inside the start write.
  r.setup(1, 0x0C010000u, 0x00800000u, 0x80000040u);
  r.wr(reg(1, G2Dma::ST), 1);
  EXPECT_EQ(r.rd(reg(1, G2Dma::EN)), 0u);
  EXPECT_EQ(r.rd(reg(1, G2Dma::STAR)), 0x0C010040u);
  EXPECT_TRUE(r.holly.is_raised(HollyInterrupt::g2_dma_end + 1));
}

struct RefuseCase {
  std::string name;
  u32 star, stag, len;
};

TEST(G2Dma, InvalidRequestsAreRefused) {
  const std::vector<RefuseCase> cases = {
      {"system side in area 0", 0x00000000u, 0x00800000u, 0x40},
      {"system side in area 2", 0x08000000u, 0x00800000u, 0x40},
      {"G2 side in video RAM", 0x0C010000u, 0x04000000u, 0x40},
      {"zero length", 0x0C010000u, 0x00800000u, 0},
      {"zero length with bit 31", 0x0C010000u, 0x00800000u, 0x80000000u},
  };
  for (const RefuseCase& c : cases) {
    SCOPED_TRACE(c.name);
    Rig r;
    r.setup(2, c.star, c.stag, c.len);
    r.wr(reg(2, G2Dma::ST), 1);
    EXPECT_EQ(r.rd(reg(2, G2Dma::EN)), 0u);
    EXPECT_EQ(r.rd(reg(2, G2Dma::ST)), 0u);
    // Channel 2's refusal is reported on the base number, while its end interrupt has the channel
    // number added.
    EXPECT_TRUE(r.holly.is_raised(HollyInterrupt::g2_dma_illegal_address));
    EXPECT_FALSE(r.holly.is_raised(HollyInterrupt::g2_dma_end + 2));
    EXPECT_EQ(r.g2.counters.refused, 1u);
    EXPECT_EQ(r.g2.counters.transfers, 0u);
    EXPECT_EQ(r.memory.sound_ram()[0], 0);
  }
  // Video RAM on the system side is valid.
  Rig r;
  r.setup(0, 0x04000000u, 0x00800000u, 0x40);
  r.wr(reg(0, G2Dma::ST), 1);
  EXPECT_EQ(r.g2.counters.transfers, 1u);
}

TEST(G2Dma, StartsWhileDisabledOrBusyAreIgnored) {
  Rig r;
  r.setup(0, 0x0C010000u, 0x00800000u, 0x1000);
  r.wr(reg(0, G2Dma::EN), 0);
  r.wr(reg(0, G2Dma::ST), 1);
  EXPECT_EQ(r.rd(reg(0, G2Dma::ST)), 0u);
  // A start with EN clear is dropped without being counted as refused.
  EXPECT_EQ(r.g2.counters.transfers + r.g2.counters.refused, 0u);
  r.wr(reg(0, G2Dma::EN), 1);
  r.wr(reg(0, G2Dma::ST), 1);
  r.wr(reg(0, G2Dma::ST), 1);
  r.wr(reg(0, G2Dma::ST), 0);  // nothing is stored
  EXPECT_EQ(r.rd(reg(0, G2Dma::ST)), 1u);
  EXPECT_EQ(r.g2.counters.transfers, 1u);
}

TEST(G2Dma, DirectionOneCopiesG2ToSystem) {
  Rig r;
  // The bytes run from 0xC0 to 0xFF and none is zero, so the two bytes beyond length 62 can be
  // told from untouched RAM.
  for (u32 i = 0; i < 64; ++i) r.memory.sound_ram()[0x100 + i] = static_cast<u8>(0xC0 + i);
  r.setup(0, 0x0C030000u, 0x00800100u, 62, 1);  // rounded up to whole words
  r.wr(reg(0, G2Dma::ST), 1);
  EXPECT_EQ(std::memcmp(r.memory.main_ram() + 0x30000, r.memory.sound_ram() + 0x100, 64), 0);
  EXPECT_EQ(r.memory.main_ram()[0x30040], 0);
  EXPECT_EQ(r.g2.counters.bytes, 62u);
  EXPECT_EQ(r.g2.counters.bytes_to_sound_ram, 0u);
}

TEST(G2Dma, Registers) {
  Rig r;
  struct Case {
    u32 address, value, read_back;
  };
  const std::vector<Case> cases = {
      {reg(1, G2Dma::STAG), 0xFFFFFFFFu, 0x1FFFFFE0u},
      {reg(1, G2Dma::STAR), 0xFFFFFFFFu, 0x1FFFFFE0u},
      {reg(1, G2Dma::LEN), 0xFFFFFFFFu, 0x9FFFFFFFu},
      {reg(1, G2Dma::DIR), 0xFFFFFFFFu, 1},
      {reg(1, G2Dma::TSEL), 0xFFFFFFFEu, 0},
      {reg(1, G2Dma::SUSP), 0xFFFFFFFFu, 0x11},
      {reg(1, G2Dma::SUSP), 0, 0x10},
      {0xA05F7880u, 0xFFFFFFFFu, 0x12},
      {0xA05F7884u, 0xFFFFFFFFu, 0xFFFFFFFFu},
      {0xA05F78FCu, 0x12345678u, 0x12345678u},
  };
  // The rows share one Rig and run in order: the second SUSP row clears the request bit again,
  // which the check of all channels below depends on.
  for (const Case& c : cases) {
    r.wr(c.address, c.value);
    EXPECT_EQ(r.rd(c.address), c.read_back) << std::hex << c.address;
  }
  for (u32 c = 0; c < 4; ++c) EXPECT_EQ(r.rd(reg(c, G2Dma::SUSP)), 0x10u);
  // A busy channel reads SUSP bit 4 clear and keeps the request bit.
  r.setup(0, 0x0C010000u, 0x00800000u, 0x1000);
  r.wr(reg(0, G2Dma::ST), 1);
  r.wr(reg(0, G2Dma::SUSP), 0xFFFFFFFFu);
  EXPECT_EQ(r.rd(reg(0, G2Dma::SUSP)), 0x01u);
}

// A copy whose G2 side is this block's own registers rewrites its channel,
// start bit included; the channel does not start again from inside its own
// copy, so the host stack stays bounded.
TEST(G2Dma, CopyIntoItsOwnRegistersStaysBounded) {
  Rig r;
  // These words cover all 0x20 bytes of channel 0 and repeat its set-up, with 1 for both enable
  // and start.
  const u32 regs[8] = {0x005F7800u, 0x0C010000u, 0x20, 0, 0, 1, 1, 0};
  std::memcpy(r.memory.main_ram() + 0x10000, regs, 32);
  r.setup(0, 0x0C010000u, 0x005F7800u, 0x20);
  r.wr(reg(0, G2Dma::ST), 1);
  EXPECT_EQ(r.g2.counters.transfers, 1u);
  EXPECT_EQ(r.rd(reg(0, G2Dma::ST)), 0u);  // 128 cycles: ended inside the write
}

}  // namespace
}  // namespace vexil::holly
