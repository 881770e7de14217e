// The run loop executes the common instructions on inlined paths of its own
// and keeps pc, the cycle balance and the instruction count in locals; the
// table handlers (what Arm7::step runs) are the reference for every one of
// them. These tests run the same words both ways from the same state.
#include <gtest/gtest.h>

#include <cstring>
#include <random>

#include "arm7_test_support.h"

namespace vexil::aica::test {
namespace {

// Base addresses where a block or single transfer meets the end of the RAM
// mirror, the register block at bit 23, or the 24-bit wrap, among others.
constexpr u32 kEdges[] = {0x1FFFF0, 0x1FFFF8, 0x1FFFFC, 0x200000, 0x7FFFF0, 0x7FFFFC,
                          0x800000, 0x800004, 0x00FFFFF8, 0xFFFFFFF8, 0x1000, 0x1002};

struct Case {
  u32 insn;
  u32 r[15];
  u32 flags;  // NZCV in bits 3-0
};

Case make_case(std::mt19937& rng) {
  Case k;
  for (u32& x : k.r) {
    switch (rng() % 4) {
      case 0: x = kEdges[rng() % std::size(kEdges)] + (rng() % 16) - 8; break;
      case 1: x = u32(rng()) & 0x1FFFFF; break;
      case 2: x = u32(rng()) % 40; break;  // small: shift amounts, offsets
      default: x = u32(rng()); break;
    }
  }
  k.flags = rng() & 15;
  const u32 kind = rng() % 10;
  if (kind < 4) {
    // LDM/STM with any P, U, S, W, L, base and list (dense or sparse).
    u32 list = u32(rng()) & 0xFFFF;
    if (rng() & 1) list &= u32(rng());
    k.insn = 0xE8000000u | ((rng() & 31) << 20) | ((rng() & 15) << 16) | list;
  } else if (kind < 7) {
    k.insn = 0xE4000000u | (u32(rng()) & 0x03FFFFFFu);  // LDR/STR/LDRB/STRB
  } else {
    k.insn = u32(rng());  // anything, with any condition
  }
  return k;
}

void load(CoreFixture& f, const Case& k) {
  std::memcpy(f.cpu.r, k.r, sizeof k.r);
  f.cpu.n = (k.flags >> 3) & 1;
  f.cpu.z = (k.flags >> 2) & 1;
  f.cpu.c = (k.flags >> 1) & 1;
  f.cpu.v = k.flags & 1;
  f.bus.put32(0x100, k.insn);
  f.cpu.pc = 0x100;
  f.bus.log.clear();
}

void expect_same(const CoreFixture& a, CoreFixture& b, const Case& k) {
  const Arm7& x = a.cpu;
  const Arm7& y = b.cpu;
  SCOPED_TRACE(::testing::Message() << std::hex << "insn " << k.insn);
  for (int i = 0; i < 16; ++i) EXPECT_EQ(x.r[i], y.r[i]) << "r" << std::dec << i;
  EXPECT_EQ(x.pc, y.pc);
  EXPECT_EQ(x.budget, y.budget);
  EXPECT_EQ(x.instructions, y.instructions);
  EXPECT_EQ(x.swis, y.swis);
  EXPECT_EQ(x.undefined_count, y.undefined_count);
  EXPECT_EQ((x.n << 3) | (x.z << 2) | (x.c << 1) | x.v, (y.n << 3) | (y.z << 2) | (y.c << 1) | y.v);
  EXPECT_EQ(x.mode, y.mode);
  EXPECT_EQ(x.cpsr, y.cpsr);
  EXPECT_EQ(x.spsr, y.spsr);
  EXPECT_EQ(x.usr_r13, y.usr_r13);
  EXPECT_EQ(x.usr_r14, y.usr_r14);
  EXPECT_EQ(x.running, y.running);
  EXPECT_EQ(x.irq_enabled, y.irq_enabled);
  ASSERT_EQ(a.bus.log.size(), b.bus.log.size());
  for (size_t i = 0; i < a.bus.log.size(); ++i) {
    EXPECT_EQ(a.bus.log[i].write, b.bus.log[i].write);
    EXPECT_EQ(a.bus.log[i].offset, b.bus.log[i].offset);
    EXPECT_EQ(a.bus.log[i].value, b.bus.log[i].value);
    EXPECT_EQ(a.bus.log[i].size, b.bus.log[i].size);
  }
  auto& ra = const_cast<CoreFixture&>(a).bus.ram();
  EXPECT_TRUE(std::memcmp(ra.data(), b.bus.ram().data(), ra.size()) == 0);
}

TEST(Arm7FastLoop, AgreesWithTheTableHandlers) {
  CoreFixture a, b;  // a: the run loop; b: Arm7::step, as the watch loop runs it
  std::mt19937 rng(20261219);
  for (int i = 0; i < 6000; ++i) {
    const Case k = make_case(rng);
    load(a, k);
    load(b, k);
    a.cpu.budget = 0;
    a.cpu.run(1);
    b.cpu.budget = -1;
    ++b.cpu.instructions;
    b.cpu.r[15] = b.cpu.pc + 8;
    b.cpu.step();
    expect_same(a, b, k);
    if (::testing::Test::HasFailure()) break;
    if (!a.cpu.running) {  // a mode outside the table stopped both
      a.cpu.set_enabled(true);
      b.cpu.set_enabled(true);
    }
  }
}

// The loop holds at most a bounded number of cycles to pay at once; a larger
// allowance is paid in parts, with the count and the balance exact.
TEST(Arm7FastLoop, LargeAllowanceIsPaidExactly) {
  CoreFixture f;
  f.bus.put32(0, 0xEAFFFFFE);  // B . (cost 9)
  f.cpu.run(3000002);
  EXPECT_EQ(f.cpu.instructions, 333334u);  // ceil(3000002 / 9)
  EXPECT_EQ(f.cpu.budget, 333334 * 9 - 3000002);
  EXPECT_EQ(f.cpu.pc, 0u);
  f.cpu.run(512);
  EXPECT_EQ(f.cpu.instructions, 333334u + 57u);  // from a balance of 4 - 512
  EXPECT_EQ(f.cpu.budget, 4 - 512 + 57 * 9);
}

}  // namespace
}  // namespace vexil::aica::test
