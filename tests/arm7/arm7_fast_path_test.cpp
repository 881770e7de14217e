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

// One case on both: a through the run loop (from r15 = stale_r15 if given),
// b through Arm7::step, as the watch loop runs it. False on a mismatch.
bool run_both(CoreFixture& a, CoreFixture& b, const Case& k, const u32* stale_r15 = nullptr) {
  load(a, k);
  load(b, k);
  if (stale_r15) a.cpu.r[15] = *stale_r15;
  a.cpu.budget = 0;
  a.cpu.run(1);
  b.cpu.budget = -1;
  ++b.cpu.instructions;
  b.cpu.r[15] = b.cpu.pc + 8;
  b.cpu.step();
  expect_same(a, b, k);
  if (::testing::Test::HasFailure()) return false;
  if (!a.cpu.running) {  // a mode outside the table stopped both
    a.cpu.set_enabled(true);
    b.cpu.set_enabled(true);
  }
  return true;
}

TEST(Arm7FastLoop, AgreesWithTheTableHandlers) {
  CoreFixture a, b;
  std::mt19937 rng(20261219);
  for (int i = 0; i < 6000; ++i) {
    if (!run_both(a, b, make_case(rng))) break;
  }
}

// The same cases run twice, the second time from the decoded entry the first
// run left (same word, same address), against the table handlers each time.
// The loop stores r15 only for the instructions that read it, so it starts
// from a stale r15 here (a run never depends on the r15 it finds).
TEST(Arm7FastLoop, DecodedEntriesAgreeWithTheTableHandlers) {
  CoreFixture a, b;
  std::mt19937 rng(20261220);
  for (int i = 0; i < 3000; ++i) {
    const Case k = make_case(rng);
    for (int pass = 0; pass < 2; ++pass) {
      SCOPED_TRACE(pass);
      const u32 stale_r15 = u32(rng());
      if (!run_both(a, b, k, &stale_r15)) return;
    }
  }
}

// Decoded entries are tagged with the word: a word rewritten by the guest or
// from outside (the SH-4, a DMA) is decoded again, two words that share an
// entry take turns in it, and an entry serves every address that holds its
// word (pc-relative values come from the address, not the entry). A fresh
// core's empty entries decode even the word 0 (ANDEQ r0, r0, r0).
TEST(Arm7FastLoop, DecodedEntriesFollowTheWords) {
  CoreFixture f;
  Arm7& c = f.cpu;
  c.run(512);  // RAM all zero
  EXPECT_EQ(c.instructions, 86u);
  EXPECT_EQ(c.pc, 86u * 4);

  // Written from outside between runs.
  f.bus.put_code(0x100, {0xE3A00001, 0xEAFFFFFE});  // MOV r0, #1; B .
  c.pc = 0x100;
  c.run(512);
  EXPECT_EQ(c.r[0], 1u);
  f.bus.put32(0x100, 0xE3A00002);  // MOV r0, #2
  c.pc = 0x100;
  c.run(512);
  EXPECT_EQ(c.r[0], 2u);

  // The guest adds one to the immediate of an instruction it runs each pass.
  f.bus.put_code(0x200, {
      0xE2811001,  // ADD  r1, r1, #1   (rewritten)
      0xE5932000,  // LDR  r2, [r3]
      0xE2822001,  // ADD  r2, r2, #1
      0xE5832000,  // STR  r2, [r3]
      0xE2544001,  // SUBS r4, r4, #1
      0x1AFFFFF9,  // BNE  0x200
      0xEAFFFFFE,  // B    .
  });
  c.r[1] = 0, c.r[3] = 0x200, c.r[4] = 5;
  c.pc = 0x200;
  c.run(512);
  EXPECT_EQ(c.r[1], 1u + 2 + 3 + 4 + 5);

  // 0x300 and 0x300 + span share entries.
  const u32 span = Arm7::decoded_entries * 4;
  const u32 a = 0x300, b = 0x300 + span;
  f.bus.put_code(a, {0xE28F7000,                                  // ADD r7, pc, #0
                     0xE1A08007,                                  // MOV r8, r7
                     0xEA000000u | (((b - (a + 16)) / 4) & 0xFFFFFF)});  // B b
  f.bus.put_code(b, {0xE28F7000,    // ADD r7, pc, #0 (the same word)
                     0xE2866003,    // ADD r6, r6, #3 (another word where MOV r8 was)
                     0xEAFFFFFE});  // B .
  c.r[6] = 0;
  c.pc = a;
  c.run(512);
  EXPECT_EQ(c.r[8], a + 8);
  EXPECT_EQ(c.r[7], b + 8);
  EXPECT_EQ(c.r[6], 3u);
  EXPECT_EQ(c.pc, b + 8);
}

// An entry holds register numbers, not where a mode keeps them: the FIQ
// handler and the interrupted loop run one word through one entry, each on
// its own r8.
TEST(Arm7FastLoop, DecodedEntriesFollowTheRegisterBank) {
  CoreFixture f;
  Arm7& c = f.cpu;
  const u32 loop = 0x1C + Arm7::decoded_entries * 4;  // shares the vector's entry
  f.bus.put_code(0x1C, {0xE2888001,    // ADD  r8, r8, #1
                        0xE25EF004});  // SUBS pc, lr, #4
  f.bus.put_code(loop, {0xE2800001,    // ADD  r0, r0, #1 (r0 is not banked)
                        0xE2888001,    // ADD  r8, r8, #1
                        0xEAFFFFFC});  // B    loop
  // The loop's r8 trails r0 by one while it is stopped between the two ADDs.
  auto loop_r8_ok = [](u32 r8, u32 r0) { return r8 == r0 || r8 + 1 == r0; };
  c.pack_cpsr();
  c.cpsr &= ~0x40u;  // FIQs on
  c.unpack_cpsr();
  c.pc = loop;
  for (u32 i = 1; i <= 3; ++i) {
    c.run(512);
    c.run(512);
    c.set_interrupt(true, 1);
    c.budget = 0;
    c.run(1);  // enters the handler and runs its ADD
    ASSERT_EQ(c.mode, 0x11u);
    EXPECT_EQ(c.r[8], i);
    EXPECT_TRUE(loop_r8_ok(c.fiq_r8_r12[0], c.r[0])) << "the loop's r8, put aside";
    c.set_interrupt(false, 0);
    c.acknowledge_interrupt();
    c.run(512);  // returns and loops on
    ASSERT_EQ(c.mode, 0x13u);
    EXPECT_TRUE(loop_r8_ok(c.r[8], c.r[0]));
    EXPECT_GT(c.r[0], 60 * i) << "the loop ran on";
    EXPECT_EQ(c.fiq_r8_r12[0], i) << "the handler's r8, put aside";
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
