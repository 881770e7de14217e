// Hand tables for what the qemu oracle cannot judge: lifecycle, the run loop
// and its budget, modes and banks, exception entry and return, the interrupt
// latch, cycle costs, the bus map, and this core's deliberate departures from
// textbook ARM (exception-entry status, compares with Rd = 15, LDM into r15
// without S, the stored r15 of STR/STM, LDRH/STRH undefined, unaligned STR).
#include <gtest/gtest.h>

#include "arm7_test_support.h"

namespace vexil::aica::test {
namespace {

constexpr u32 kNop = 0xE1A00000;  // MOV r0, r0

TEST(Arm7Lifecycle, InitResetAndEnable) {
  TestBus bus;
  Arm7 cpu;
  cpu.instructions = 99;
  cpu.r[3] = 7;
  cpu.init(&bus);
  EXPECT_EQ(cpu.instructions, 0u);
  EXPECT_EQ(cpu.r[3], 0u);
  EXPECT_EQ(cpu.cpsr, 0u);
  EXPECT_EQ(cpu.mode, 0x13u);
  EXPECT_TRUE(cpu.irq_enabled);
  EXPECT_FALSE(cpu.fiq_enabled);
  EXPECT_FALSE(cpu.running);
  EXPECT_EQ(cpu.bus, &bus);

  cpu.instructions = 5;
  cpu.latched_level = 3;
  cpu.fiq_latched = true;
  cpu.reset();
  EXPECT_EQ(cpu.instructions, 5u) << "counters survive a reset";
  EXPECT_EQ(cpu.r[13], 0x03007F00u);
  EXPECT_EQ(cpu.irq_r13, 0x03007FA0u);
  EXPECT_EQ(cpu.svc_r13, 0x03007FE0u);
  EXPECT_EQ(cpu.usr_r13, 0u);
  EXPECT_EQ(cpu.cpsr, 0x53u);
  EXPECT_EQ(cpu.r[15], 4u);
  EXPECT_EQ(cpu.pc, 0u);
  EXPECT_EQ(cpu.latched_level, 0u);
  EXPECT_FALSE(cpu.fiq_latched);
  EXPECT_EQ(cpu.reg_2d04, 0u);

  // Release resets; enabling a running core changes nothing; holding keeps state.
  cpu.set_enabled(true);
  EXPECT_TRUE(cpu.running);
  cpu.r[0] = 42;
  cpu.set_enabled(true);
  EXPECT_EQ(cpu.r[0], 42u);
  cpu.set_enabled(false);
  EXPECT_FALSE(cpu.running);
  EXPECT_EQ(cpu.r[0], 42u);
  cpu.budget = -3;
  cpu.run(512);
  EXPECT_EQ(cpu.budget, -3) << "a held core leaves its budget alone";
  cpu.set_enabled(true);
  EXPECT_EQ(cpu.r[0], 0u) << "release from hold resets";

  // The live r13 of the reset state replaces the banked one on the first exit.
  cpu.switch_mode(0x12, true);
  EXPECT_EQ(cpu.svc_r13, 0x03007F00u);
  EXPECT_EQ(cpu.r[13], 0x03007FA0u);
}

TEST(Arm7Run, BudgetAndInstructionCount) {
  CoreFixture f;
  // 0x000: B . (cost 9) is avoided: a field of NOPs of 6 cycles each.
  for (u32 a = 0; a < 0x1000; a += 4) f.bus.put32(a, kNop);
  f.cpu.run(512);
  EXPECT_EQ(f.cpu.instructions, 86u);
  EXPECT_EQ(f.cpu.budget, 4);
  EXPECT_EQ(f.cpu.pc, 86u * 4);
  f.cpu.run(512);  // starts from -508
  EXPECT_EQ(f.cpu.instructions, 86u + 85u);
  EXPECT_EQ(f.cpu.budget, 2);
  f.cpu.budget = 100;
  f.cpu.run(50);  // still paying off an overrun
  EXPECT_EQ(f.cpu.budget, 50);
  EXPECT_EQ(f.cpu.instructions, 171u);
}

TEST(Arm7Run, ConditionsCountAndCostSix) {
  // {condition, NZCV, passes}
  struct Row {
    u32 cond, flags;
    bool pass;
  } rows[] = {
      {0x0, 0x4, true},  {0x0, 0x0, false}, {0x1, 0x4, false}, {0x2, 0x2, true},
      {0x3, 0x2, false}, {0x4, 0x8, true},  {0x5, 0x8, false}, {0x6, 0x1, true},
      {0x7, 0x1, false}, {0x8, 0x2, true},  {0x8, 0x6, false}, {0x9, 0x6, true},
      {0x9, 0x2, false}, {0xA, 0x9, true},  {0xA, 0x8, false}, {0xB, 0x8, true},
      {0xC, 0x0, true},  {0xC, 0x4, false}, {0xC, 0x1, false}, {0xD, 0x4, true},
      {0xD, 0x9, false}, {0xE, 0x0, true},  {0xF, 0x0, false}, {0xF, 0xF, false},
  };
  for (const Row& row : rows) {
    CoreFixture f;
    f.cpu.n = (row.flags >> 3) & 1, f.cpu.z = (row.flags >> 2) & 1;
    f.cpu.c = (row.flags >> 1) & 1, f.cpu.v = row.flags & 1;
    const s32 cost = f.exec(0x100, (row.cond << 28) | 0x03A00001);  // MOVcc r0, #1
    EXPECT_EQ(cost, 6) << row.cond;
    EXPECT_EQ(f.cpu.instructions, 1u);
    EXPECT_EQ(f.cpu.r[0], row.pass ? 1u : 0u) << "cond " << row.cond << " flags " << row.flags;
    EXPECT_EQ(f.cpu.pc, 0x104u);
  }
}

TEST(Arm7Branch, BranchLinkAndSelfLoop) {
  CoreFixture f;
  EXPECT_EQ(f.exec(0x200, 0xEB000000), 9);  // BL +0
  EXPECT_EQ(f.cpu.r[14], 0x204u);
  EXPECT_EQ(f.cpu.pc, 0x208u);
  EXPECT_EQ(f.exec(0x300, 0xEAFFFFFE), 9);  // B .
  EXPECT_EQ(f.cpu.pc, 0x300u);
  EXPECT_EQ(f.exec(0x300, 0xEAFFFFF0), 9);  // B backwards past zero: no masking
  EXPECT_EQ(f.cpu.pc, 0x300u + 8 - 0x40);
}

TEST(Arm7Exceptions, SwiFromUserMode) {
  CoreFixture f;
  f.user_mode();
  f.cpu.n = f.cpu.z = f.cpu.c = f.cpu.v = 1;
  EXPECT_EQ(f.exec(0x400, 0xEF123456), 9);
  EXPECT_EQ(f.cpu.spsr, 0xF0000010u);
  EXPECT_EQ(f.cpu.mode, 0x13u);
  EXPECT_EQ(f.cpu.r[14], 0x404u);
  EXPECT_EQ(f.cpu.pc, 8u);
  EXPECT_FALSE(f.cpu.irq_enabled);
  EXPECT_TRUE(f.cpu.fiq_enabled);
  EXPECT_EQ(f.cpu.swis, 1u);
  EXPECT_EQ(f.cpu.n + f.cpu.z + f.cpu.c + f.cpu.v, 4) << "flags kept from user mode";
}

TEST(Arm7Exceptions, EntryFromPrivilegedModeTakesTheSavedWord) {
  // Deliberate: from modes 0x12/0x13/0x17/0x1B the new status comes from the
  // left mode's saved word, not the live one.
  CoreFixture f;
  f.cpu.switch_mode(0x12, false);
  f.cpu.spsr = 0x40000000 | 0x40 | 0x12;  // Z, F set
  f.cpu.n = 1, f.cpu.z = 0;
  f.cpu.fiq_enabled = true;
  f.exec(0x500, 0xEF000000);
  EXPECT_EQ(f.cpu.mode, 0x13u);
  EXPECT_EQ(f.cpu.n, 0);
  EXPECT_EQ(f.cpu.z, 1);
  EXPECT_FALSE(f.cpu.fiq_enabled) << "F from irq_spsr";
  EXPECT_FALSE(f.cpu.irq_enabled);
  EXPECT_EQ(f.cpu.spsr & 0xF00000FFu, 0x80000012u) << "the live word is saved";
}

TEST(Arm7Exceptions, UndefinedKeys) {
  // LDRH (0x01B), STRH (0x00B), BX (0x121), 0x161, TST/CMP immediate without S,
  // and the coprocessor space.
  for (u32 insn : {0xE1D100B0u, 0xE1C100B0u, 0xE12FFF10u, 0xE16F0F10u, 0xE3000000u, 0xE3400000u,
                   0xEC000000u, 0xED912300u, 0xEE000310u, 0xEEFFFFFFu}) {
    CoreFixture f;
    f.cpu.r[1] = 0x1000;
    EXPECT_EQ(f.exec(0x600, insn), 6) << std::hex << insn;
    EXPECT_EQ(f.cpu.mode, 0x1Bu) << std::hex << insn;
    EXPECT_EQ(f.cpu.pc, 4u);
    EXPECT_EQ(f.cpu.r[14], 0x604u);
    EXPECT_EQ(f.cpu.undefined_count, 1u);
    EXPECT_EQ(f.cpu.spsr & 0x1F, 0x13u);
  }
}

TEST(Arm7Exceptions, ExactlyThe1182UndefinedKeys) {
  u32 undefined = 0, low = 0;
  CoreFixture f;
  for (u32 key = 0; key < 4096; ++key) {
    f.cpu.init(&f.bus);
    f.cpu.set_enabled(true);
    // Registers point into RAM so that transfers stay harmless.
    for (u32 i = 0; i < 15; ++i) f.cpu.r[i] = 0x8000;
    const u32 insn = 0xE0000000u | ((key & 0xFF0) << 16) | ((key & 0xF) << 4);
    f.exec(0x100, insn);
    if (f.cpu.undefined_count) {
      ++undefined;
      if (key < 0x400) ++low;
    }
  }
  EXPECT_EQ(undefined, 1182u);
  EXPECT_EQ(low, 94u + 32u + 32u) << "0x000-0x3FF: 94, LDRH/STRH, and nibbles D/F without L";
}

TEST(Arm7Modes, BanksAndFiqExchange) {
  CoreFixture f;
  Arm7& c = f.cpu;
  for (u32 i = 0; i < 15; ++i) c.r[i] = 0x100 + i;
  c.switch_mode(0x11, true);
  for (u32 i = 8; i < 15; ++i) c.r[i] = 0x1100 + i;
  EXPECT_EQ(c.fiq_r8_r12[0], 0x108u) << "other modes' r8 held while in FIQ";
  c.switch_mode(0x12, false);
  EXPECT_EQ(c.r[8], 0x108u);
  EXPECT_EQ(c.r[12], 0x10Cu);
  EXPECT_EQ(c.fiq_r8_r12[4], 0x110Cu);
  EXPECT_EQ(c.fiq_r13, 0x110Du);
  EXPECT_EQ(c.fiq_r14, 0x110Eu);
  c.r[13] = 0x1213;
  c.switch_mode(0x10, false);
  c.r[13] = 0x1013;
  c.switch_mode(0x1F, false);  // same bank: no register changes
  EXPECT_EQ(c.r[13], 0x1013u);
  c.switch_mode(0x11, false);
  EXPECT_EQ(c.r[8], 0x1108u);
  EXPECT_EQ(c.r[13], 0x110Du);
  c.switch_mode(0x17, false);
  c.r[13] = 0x1713;
  c.switch_mode(0x1B, false);
  c.r[13] = 0x1B13;
  c.switch_mode(0x12, false);
  EXPECT_EQ(c.r[13], 0x1213u);
  EXPECT_EQ(c.abt_r13, 0x1713u);
  EXPECT_EQ(c.und_r13, 0x1B13u);
  EXPECT_EQ(c.usr_r13, 0x1013u);

  // An unknown mode stores the old bank and stops the core.
  c.r[13] = 0x5555;
  c.switch_mode(0x05, false);
  EXPECT_FALSE(c.running);
  EXPECT_EQ(c.mode, 0x05u);
  EXPECT_EQ(c.irq_r13, 0x5555u);
  EXPECT_EQ(c.r[13], 0x5555u);
}

TEST(Arm7Interrupt, LatchRequestAndFiqEntry) {
  CoreFixture f;
  Arm7& c = f.cpu;
  for (u32 a = 0; a < 0x400; a += 4) f.bus.put32(a, kNop);
  c.set_interrupt(true, 5);  // FIQs disabled after reset: latched, no request
  EXPECT_TRUE(c.fiq_latched);
  EXPECT_EQ(c.latched_level, 5u);
  EXPECT_EQ(c.fiq_request, 0u);
  c.set_interrupt(false, 0);
  EXPECT_FALSE(c.fiq_line);
  EXPECT_TRUE(c.fiq_latched);
  c.set_interrupt(true, 2);  // new level while latched: only pending changes
  EXPECT_EQ(c.latched_level, 5u);
  EXPECT_EQ(c.pending_level, 2u);

  c.pack_cpsr();
  c.cpsr &= ~0x40u;
  c.unpack_cpsr();
  EXPECT_EQ(c.fiq_request, 1u);
  c.n = 1;
  c.pc = 0x40;
  f.step_one();
  EXPECT_EQ(c.fiqs, 1u);
  EXPECT_EQ(c.fiqs_by_level[5], 1u);
  EXPECT_EQ(c.mode, 0x11u);
  EXPECT_EQ(c.r[14], 0x44u);
  EXPECT_EQ(c.pc, 0x20u) << "the vector's instruction ran";
  EXPECT_EQ(c.n, 1) << "entering mode 0x11 never loads cpsr, so the flags stay";
  EXPECT_FALSE(c.fiq_enabled);
  EXPECT_FALSE(c.irq_enabled);
  EXPECT_EQ(c.spsr & 0x1F, 0x13u);

  // Acknowledge with the line asserted re-latches the newest level at once.
  c.acknowledge_interrupt();
  EXPECT_TRUE(c.fiq_latched);
  EXPECT_EQ(c.latched_level, 2u);
  EXPECT_EQ(c.fiq_request, 0u) << "FIQs are disabled in the handler";
  c.set_interrupt(false, 0);
  c.acknowledge_interrupt();
  EXPECT_FALSE(c.fiq_latched);
  EXPECT_EQ(c.fiq_request, 0u);
}

TEST(Arm7Bus, MirrorsRotationAndRegisters) {
  CoreFixture f;
  f.bus.put32(0x0, 0x44332211);
  f.bus.put32(0x10, 0x000000AB);
  EXPECT_EQ(f.cpu.arm_read32(2), 0x22114433u);
  EXPECT_EQ(f.cpu.arm_read32(1), 0x11443322u);
  EXPECT_EQ(f.cpu.arm_read16(3), 0x4433u);
  EXPECT_EQ(f.cpu.arm_read8(0xFF000000u + 0x200000 + 0x10), 0xABu);
  EXPECT_EQ(f.cpu.arm_read8(0x600010), 0xABu);
  f.cpu.arm_write32(0x1FFFFF, 0xCAFEF00D);  // word store ignores bits 1-0
  EXPECT_EQ(f.bus.get32(0x1FFFFC), 0xCAFEF00Du);
  f.cpu.latched_level = 6;
  EXPECT_EQ(f.cpu.arm_read32(0x800000 + 0x2D00), 6u);
  f.bus.read_value = 0xA1B2C3D4;
  EXPECT_EQ(f.cpu.arm_read32(0xFFFFFF01), 0xA1B2C3D4u) << "register reads are not rotated";
  EXPECT_EQ(f.bus.log.back().offset, 0x7F01u);
  EXPECT_EQ(f.bus.log.back().size, 4u);
  f.cpu.arm_write8(0x808123, 0x1FF);
  EXPECT_TRUE(f.bus.log.back().write);
  EXPECT_EQ(f.bus.log.back().offset, 0x0123u);
  EXPECT_EQ(f.bus.log.back().value, 0xFFu);
  EXPECT_EQ(f.bus.log.back().size, 1u);
  // Fetches never reach the registers.
  f.bus.put32(0x800000 & 0x1FFFFF, 0x11112222);
  EXPECT_EQ(f.cpu.arm_fetch32(0x800000), 0x11112222u);
}

// --- Data processing and status transfers -----------------------------------

TEST(Arm7DataProcessing, ProgramCounterReads) {
  CoreFixture f;
  EXPECT_EQ(f.exec(0x1000, 0xE28F0000), 6);  // ADD r0, pc, #0
  EXPECT_EQ(f.cpu.r[0], 0x1008u);
  f.cpu.r[1] = 0;
  EXPECT_EQ(f.exec(0x1000, 0xE08F011F), 7);  // ADD r0, pc, pc, LSL r1
  EXPECT_EQ(f.cpu.r[0], 2u * 0x100Cu);
  f.cpu.r[2] = 1;
  EXPECT_EQ(f.exec(0x1000, 0xE0810F12), 7);  // ADD r0, r1, r2, LSL pc
  EXPECT_EQ(f.cpu.r[0], 1u << (0x1008 & 0xFF));
}

TEST(Arm7DataProcessing, WritesToR15) {
  CoreFixture f;
  f.cpu.r[0] = 0x2003;
  f.cpu.z = 1;
  EXPECT_EQ(f.exec(0x100, 0xE1A0F000), 6);  // MOV pc, r0
  EXPECT_EQ(f.cpu.pc, 0x2000u);
  EXPECT_EQ(f.cpu.z, 1);

  // MOVS pc, lr from IRQ mode back to supervisor mode.
  CoreFixture g;
  Arm7& c = g.cpu;
  c.switch_mode(0x12, false);
  c.svc_r13 = 0x5513, c.svc_r14 = 0x5514, c.svc_spsr = 0x1234;
  c.spsr = 0x60000013;  // Z, C, I and F clear
  c.r[14] = 0x3007;
  c.n = 1, c.v = 1;
  EXPECT_EQ(g.exec(0x100, 0xE1B0F00E), 7);
  EXPECT_EQ(c.pc, 0x3004u);
  EXPECT_EQ(c.mode, 0x13u);
  EXPECT_EQ(c.z + c.c, 2);
  EXPECT_EQ(c.n + c.v, 0);
  EXPECT_TRUE(c.irq_enabled);
  EXPECT_TRUE(c.fiq_enabled);
  EXPECT_EQ(c.r[13], 0x5513u);
  EXPECT_EQ(c.r[14], 0x5514u);
  EXPECT_EQ(c.spsr, 0x1234u);

  // In user mode the restore takes the current word: flags and mode stay.
  CoreFixture u;
  u.user_mode();
  u.cpu.c = 1;
  u.cpu.spsr = 0x10;  // the saved word names mode 0x10, with no flags
  u.cpu.r[14] = 0x4000;
  EXPECT_EQ(u.exec(0x100, 0xE1B0F00E), 7);
  EXPECT_EQ(u.cpu.pc, 0x4000u);
  EXPECT_EQ(u.cpu.mode, 0x10u);
  EXPECT_EQ(u.cpu.c, 1);
}

TEST(Arm7DataProcessing, CompareWithRdFifteenSkipsAndRestores) {
  for (bool reg_shift : {false, true}) {
    CoreFixture f;
    Arm7& c = f.cpu;
    c.spsr = 0x80000010;  // user mode, N only
    c.r[0] = 5, c.r[1] = 5, c.r[2] = 0;
    const u32 insn = reg_shift ? 0xE150F211 : 0xE150F001;  // CMP r0, r1 [, LSL r2]
    EXPECT_EQ(f.exec(0x700, insn), reg_shift ? 8 : 7);
    EXPECT_EQ(c.mode, 0x10u);
    EXPECT_EQ(c.n, 1);
    EXPECT_EQ(c.z + c.c + c.v, 0) << "the restored word replaces the compare's flags";
    EXPECT_EQ(c.pc, reg_shift ? 0x70Cu : 0x708u);
  }
}

TEST(Arm7StatusTransfers, MrsAndMsr) {
  CoreFixture f;
  f.user_mode();
  f.cpu.n = 1, f.cpu.c = 1;
  f.exec(0x100, 0xE10F0000);  // MRS r0, cpsr
  EXPECT_EQ(f.cpu.r[0], 0xA0000010u);
  f.exec(0x100, 0xE14F1000);  // MRS r1, spsr: what switch_mode left
  EXPECT_EQ(f.cpu.r[1], f.cpu.spsr);
  f.cpu.r[2] = 0x500000D3;
  f.exec(0x100, 0xE129F002);  // MSR cpsr_fc, r2 in user mode: flags only
  EXPECT_EQ(f.cpu.mode, 0x10u);
  EXPECT_EQ(f.cpu.z + f.cpu.v, 2);
  EXPECT_EQ(f.cpu.n + f.cpu.c, 0);
  EXPECT_TRUE(f.cpu.irq_enabled);
  const u32 spsr_before = f.cpu.spsr;
  f.exec(0x100, 0xE368F20F);  // MSR spsr_f, #0xF0000000: nothing in user mode
  EXPECT_EQ(f.cpu.spsr, spsr_before);

  CoreFixture g;
  Arm7& c = g.cpu;
  c.irq_r13 = 0x1213, c.irq_r14 = 0x1214, c.irq_spsr = 0x77;
  EXPECT_EQ(g.exec(0x100, 0xE321F0D2), 6);  // MSR cpsr_c, #0xD2
  EXPECT_EQ(c.mode, 0x12u);
  EXPECT_FALSE(c.irq_enabled);
  EXPECT_FALSE(c.fiq_enabled);
  EXPECT_EQ(c.r[13], 0x1213u);
  EXPECT_EQ(c.spsr, 0x77u);
  c.spsr = 0x12345612;
  g.exec(0x100, 0xE368F20F);  // MSR spsr_f, #0xF0000000
  EXPECT_EQ(c.spsr, 0xF0345612u);
  g.exec(0x100, 0xE321F003);  // mode bit 4 is forced: 0x03 -> 0x13
  EXPECT_EQ(c.mode, 0x13u);
  g.exec(0x100, 0xE321F015);  // no such mode: the core stops
  EXPECT_FALSE(c.running);
  EXPECT_EQ(c.mode, 0x15u);
  EXPECT_EQ(c.cpsr & 0xFF, 0x15u);
}

TEST(Arm7StatusTransfers, ClearingFRaisesALatchedRequest) {
  CoreFixture f;
  f.cpu.set_interrupt(true, 3);
  EXPECT_EQ(f.cpu.fiq_request, 0u);
  f.exec(0x100, 0xE321F013);  // MSR cpsr_c, #0x13: F clear
  EXPECT_EQ(f.cpu.fiq_request, 1u);
  f.cpu.cpsr = 0x53;  // F set again withdraws it
  f.cpu.unpack_cpsr();
  EXPECT_EQ(f.cpu.fiq_request, 0u);
}

// --- Multiply ----------------------------------------------------------------

TEST(Arm7Multiply, CostsAndEdgeCases) {
  struct Row {
    u32 insn, rm, rs, acc_lo, acc_hi;
    s32 cost;
    u32 lo, hi;  // r0 (Rd or RdLo), r1 (RdHi); for MUL/MLA only lo is checked
    bool check_hi;
  } rows[] = {
      {0xE0000392, 3, 0xFF, 0, 0, 8, 3 * 0xFF, 0, false},           // MUL r0, r2, r3
      {0xE0000392, 3, 0x100, 0, 0, 9, 0x300, 0, false},
      {0xE0000392, 3, 0x10000, 0, 0, 10, 0x30000, 0, false},
      {0xE0000392, 3, 0x1000000, 0, 0, 11, 0x3000000, 0, false},
      {0xE0000392, 3, 0xFFFFFFFF, 0, 0, 8, 0xFFFFFFFD, 0, false},    // NOT m is small
      {0xE0204392, 3, 0xFF, 1, 0, 9, 3 * 0xFF + 1, 0, false},       // MLA r0, r2, r3, r4
      {0xE0810392, 2, 0xFFFFFFFF, 0, 0, 11, 0xFFFFFFFE, 1, true},   // UMULL r0, r1, r2, r3
      {0xE0D10392, 0xFFFFFFFF, 2, 0, 0, 8, 0xFFFFFFFE, 0xFFFFFFFF, true},  // SMULLS
      {0xE0F10392, 0, 0xFFFFFFFF, 0, 0, 9, 0, 0, true},             // SMLALS 0 * -1 + 0
  };
  for (const Row& row : rows) {
    CoreFixture f;
    f.cpu.r[2] = row.rm, f.cpu.r[3] = row.rs;
    f.cpu.r[4] = row.acc_lo;
    f.cpu.r[0] = row.acc_lo, f.cpu.r[1] = row.acc_hi;
    f.cpu.c = 1, f.cpu.v = 1;
    EXPECT_EQ(f.exec(0x100, row.insn), row.cost) << std::hex << row.insn << " " << row.rs;
    EXPECT_EQ(f.cpu.r[0], row.lo) << std::hex << row.insn;
    if (row.check_hi) {
      EXPECT_EQ(f.cpu.r[1], row.hi) << std::hex << row.insn;
    }
    EXPECT_EQ(f.cpu.c + f.cpu.v, 2) << "multiplies keep C and V";
  }
  // UMULLS with RdHi = RdLo: the high word wins.
  CoreFixture f;
  f.cpu.r[1] = 0xFFFFFFFF, f.cpu.r[2] = 0xFFFFFFFF;
  EXPECT_EQ(f.exec(0x100, 0xE0900291), 11);  // UMULLS r0, r0, r1, r2
  EXPECT_EQ(f.cpu.r[0], 0xFFFFFFFEu);
  EXPECT_EQ(f.cpu.n, 1);
  EXPECT_EQ(f.cpu.z, 0);
  // MUL into r15 does not branch; MLA reading r15 gets A + 8.
  f.cpu.r[1] = 2, f.cpu.r[2] = 3;
  f.exec(0x200, 0xE00F0291);
  EXPECT_EQ(f.cpu.pc, 0x204u);
  f.cpu.r[1] = 1;
  f.exec(0x200, 0xE020F19F);  // MLA r0, pc, r1, pc
  EXPECT_EQ(f.cpu.r[0], 2u * 0x208u);
}

// --- Loads and stores --------------------------------------------------------

TEST(Arm7Transfers, SingleTransferEdgeCases) {
  CoreFixture f;
  Arm7& c = f.cpu;
  f.bus.put32(0x100, 0x44332211);
  c.r[1] = 0x101;
  EXPECT_EQ(f.exec(0x1000, 0xE5910000), 10);  // LDR r0, [r1]: rotated
  EXPECT_EQ(c.r[0], 0x11443322u);
  c.r[0] = 0xAABBCCDD, c.r[1] = 0x103;
  EXPECT_EQ(f.exec(0x1000, 0xE5810000), 9);  // STR r0, [r1]: aligned down
  EXPECT_EQ(f.bus.get32(0x100), 0xAABBCCDDu);

  f.bus.put32(0x200, 0x1002);
  c.r[0] = 0x200;
  EXPECT_EQ(f.exec(0x1000, 0xE590F000), 12);  // LDR pc, [r0]
  EXPECT_EQ(c.pc, 0x1000u);
  c.r[0] = 0x200;
  EXPECT_EQ(f.exec(0x1000, 0xE8908000), 11);  // LDMIA r0, {pc}: bits 1-0 kept
  EXPECT_EQ(c.pc, 0x1002u);
  f.bus.put32(0x1000, kNop);
  f.step_one();
  EXPECT_EQ(c.pc, 0x1006u) << "the fetch read the word at 0x1000";

  c.r[0] = 0x300;
  f.exec(0x2000, 0xE580F000);  // STR pc, [r0]
  EXPECT_EQ(f.bus.get32(0x300), 0x2008u);
  f.exec(0x2000, 0xE8808000);  // STMIA r0, {pc}
  EXPECT_EQ(f.bus.get32(0x300), 0x200Cu);

  c.r[1] = 0x400;
  f.exec(0x2000, 0xE5A11004);  // STR r1, [r1, #4]!: the new base is stored
  EXPECT_EQ(c.r[1], 0x404u);
  EXPECT_EQ(f.bus.get32(0x404), 0x404u);
  f.bus.put32(0x404, 0x9999);
  f.exec(0x2000, 0xE4911004);  // LDR r1, [r1], #4: the loaded value stays
  EXPECT_EQ(c.r[1], 0x9999u);
  c.r[2] = 0x404;
  f.exec(0x2000, 0xE4921004);  // LDR r1, [r2], #4
  EXPECT_EQ(c.r[2], 0x408u);

  // LDRT pc (post-indexed immediate with W) never branches.
  c.r[0] = 0x200;
  f.exec(0x2000, 0xE4B0F004);
  EXPECT_EQ(c.pc, 0x2004u);
  // Byte and signed loads into r15 never branch.
  c.r[0] = 0x200;
  f.exec(0x2000, 0xE5D0F000);
  EXPECT_EQ(c.pc, 0x2004u);

  // Signed loads; LDRSH at an odd address reads the halfword below.
  f.bus.put32(0x500, 0x80008080);
  c.r[1] = 0x500;
  EXPECT_EQ(f.exec(0x2000, 0xE1D100D0), 10);  // LDRSB r0, [r1]
  EXPECT_EQ(c.r[0], 0xFFFFFF80u);
  c.r[1] = 0x503;
  f.exec(0x2000, 0xE1D100F0);  // LDRSH r0, [r1]
  EXPECT_EQ(c.r[0], 0xFFFF8000u);

  // SWP r0, r0, [r2] exchanges; cost 6.
  f.bus.put32(0x600, 0x1234);
  c.r[0] = 0x5678, c.r[2] = 0x600;
  EXPECT_EQ(f.exec(0x2000, 0xE1020090), 6);
  EXPECT_EQ(c.r[0], 0x1234u);
  EXPECT_EQ(f.bus.get32(0x600), 0x5678u);
}

TEST(Arm7Transfers, RegisterBlockAccesses) {
  CoreFixture f;
  Arm7& c = f.cpu;
  f.bus.read_value = 0xABCD;
  c.r[1] = 0x802890;
  f.exec(0x100, 0xE5D10000);  // LDRB r0, [r1]
  EXPECT_EQ(c.r[0], 0xCDu);
  EXPECT_EQ(f.bus.log.back().size, 1u);
  c.r[0] = 0x1FF;
  f.exec(0x100, 0xE5C10000);  // STRB r0, [r1]
  EXPECT_EQ(f.bus.log.back().value, 0xFFu);
  EXPECT_EQ(f.bus.log.back().size, 1u);
  f.exec(0x100, 0xE1D100F0);  // LDRSH r0, [r1]
  EXPECT_EQ(f.bus.log.back().size, 2u);
  EXPECT_EQ(c.r[0], 0xFFFFABCDu);
}

TEST(Arm7Transfers, BlockTransferEdgeCases) {
  CoreFixture f;
  Arm7& c = f.cpu;
  c.r[0] = 0xA0, c.r[13] = 0x1000;
  f.exec(0x100, 0xE92D2001);  // STMDB sp!, {r0, sp}: the new base is stored second
  EXPECT_EQ(c.r[13], 0xFF8u);
  EXPECT_EQ(f.bus.get32(0xFF8), 0xA0u);
  EXPECT_EQ(f.bus.get32(0xFFC), 0xFF8u);
  c.r[13] = 0x1000, c.r[14] = 0xEE;
  f.exec(0x100, 0xE92D6000);  // STMDB sp!, {sp, lr}: lowest register stores the old base
  EXPECT_EQ(f.bus.get32(0xFF8), 0x1000u);

  c.r[0] = 0x800;
  EXPECT_EQ(f.exec(0x100, 0xE8A00000), 8);  // STMIA r0!, {}
  EXPECT_EQ(c.r[0], 0x800u);
  f.bus.put32(0x800, 0x11), f.bus.put32(0x804, 0x22);
  EXPECT_EQ(f.exec(0x100, 0xE8B00003), 12);  // LDMIA r0!, {r0, r1}: no write-back
  EXPECT_EQ(c.r[0], 0x11u);
  EXPECT_EQ(c.r[1], 0x22u);

  // User-bank forms.
  CoreFixture g;
  Arm7& d = g.cpu;
  d.switch_mode(0x12, false);
  g.bus.put32(0x900, 0x1313), g.bus.put32(0x904, 0x1414);
  d.r[0] = 0x900, d.r[13] = 0xAA, d.r[14] = 0xBB;
  g.exec(0x100, 0xE8D06000);  // LDMIA r0, {sp, lr}^
  EXPECT_EQ(d.usr_r13, 0x1313u);
  EXPECT_EQ(d.usr_r14, 0x1414u);
  EXPECT_EQ(d.r[13], 0xAAu);
  d.switch_mode(0x11, false);
  d.fiq_r8_r12[0] = 0x8888;
  d.r[8] = 0xF8F8;
  d.r[0] = 0xA00;
  g.exec(0x100, 0xE8C00100);  // STMIA r0, {r8}^ in FIQ mode
  EXPECT_EQ(g.bus.get32(0xA00), 0x8888u);

  // LDMFD sp!, {r0, pc}^ from IRQ mode to user mode.
  CoreFixture h;
  Arm7& e = h.cpu;
  e.switch_mode(0x12, false);
  e.spsr = 0x20000010;  // user mode, C set, both interrupts enabled
  e.r[13] = 0xB00;
  h.bus.put32(0xB00, 0x77), h.bus.put32(0xB04, 0x3003);
  EXPECT_EQ(h.exec(0x100, 0xE8FD8001), 13);
  EXPECT_EQ(e.r[0], 0x77u);
  EXPECT_EQ(e.mode, 0x10u);
  EXPECT_EQ(e.c, 1);
  EXPECT_TRUE(e.fiq_enabled);
  EXPECT_EQ(e.pc, 0x3000u);
  EXPECT_EQ(e.irq_r13, 0xB08u);
}

// A store that changes the interrupt input takes effect before the next
// instruction, within the same run.
TEST(Arm7Run, RequestRaisedByOwnStoreIsTakenNextInstruction) {
  static Arm7* target = nullptr;
  CoreFixture f;
  target = &f.cpu;
  f.bus.on_write = [](u32, u32, u32) { target->set_interrupt(true, 1); };
  f.cpu.switch_mode(0x13, false);
  f.cpu.pack_cpsr();
  f.cpu.cpsr &= ~0x40u;
  f.cpu.unpack_cpsr();
  f.bus.put_code(0x0, {0xE3A01502,    // MOV r1, #0x800000
                       0xE5810000,    // STR r0, [r1]
                       kNop, kNop});
  for (u32 a = 0x1C; a < 0x40; a += 4) f.bus.put32(a, kNop);
  f.cpu.run(18);
  EXPECT_EQ(f.cpu.fiqs, 1u);
  EXPECT_EQ(f.cpu.r[14], 0xCu) << "return address + 4 of the instruction after the store";
  EXPECT_EQ(f.cpu.pc, 0x20u);
}

}  // namespace
}  // namespace vexil::aica::test
