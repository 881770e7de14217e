// Hand tables for the instruction semantics qemu-sh4 cannot judge (privileged
// and system instructions, MAC saturation, FSCA/FSRRA/FIPR/FTRV, denormals
// with DN = 1) and for the instructions where qemu 7.2 itself is wrong
// (ADDV, SUBV, ROTL, ROTR, DIV1 T). Expected values follow the SH-4 manual's
// algorithms and this system's own choices.
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <limits>
#include <stdexcept>

#include "sh4/decoder.h"
#include "sh4/fpmode.h"
#include "sh4/interp_exec.h"
#include "sh4/routines.h"
#include "support/test_kit.h"

namespace vexil::sh4 {
namespace {

using testkit::FakeHooks;
using testkit::FlatMemory;
using testkit::HookEvent;

constexpr u32 kPc = 0x0C010000u;
constexpr u32 kBuf = 0x0C200000u;

u32 fbits(float f) { return std::bit_cast<u32>(f); }

class ExecTest : public ::testing::Test {
 protected:
  void SetUp() override {
    c = testkit::power_on_context();
    c.fpscr = 0;  // PR = SZ = FR = 0, round to nearest, no flushing
    c.next_poll = kNoPoll;
  }
  void TearDown() override { set_host_fp_mode(0); }
  // Executes one opcode at pc.
  void exec(u16 op, u32 pc = kPc) { interp_exec(c, mem, sh4_decode(op), pc, skip_poll); }

  FlatMemory mem;
  FakeHooks hooks;
  testkit::ScopedHooks scoped{&hooks};
  Context c{};
  bool skip_poll = false;
};

TEST_F(ExecTest, PushAndPopWithTheSameRegister) {
  // MOV.L R1,@-R1 stores the decremented value (this system's choice).
  c.r[1] = kBuf + 8;
  exec(0x2116);
  EXPECT_EQ(c.r[1], kBuf + 4);
  EXPECT_EQ(mem.read32(kBuf + 4), kBuf + 4);
  c.r[1] = kBuf + 8;
  exec(0x2115);  // mov.w r1,@-r1
  EXPECT_EQ(mem.read16(kBuf + 6), static_cast<u16>(kBuf + 6));
  // MOV.L @R2+,R2 loads without incrementing.
  mem.write32(kBuf, 0x12345678u);
  c.r[2] = kBuf;
  exec(0x6226);
  EXPECT_EQ(c.r[2], 0x12345678u);
  c.r[2] = kBuf;
  exec(0x6324);  // mov.b @r2+,r3
  EXPECT_EQ(c.r[2], kBuf + 1);
  EXPECT_EQ(c.r[3], 0x78u);
}

TEST_F(ExecTest, PcRelativeLoads) {
  mem.write16(kPc + 2 + 4 + 2, 0x8001);
  exec(0x9301, kPc + 2);  // mov.w @(2,pc),r3 at an odd word address
  EXPECT_EQ(c.r[3], 0xFFFF8001u);
  mem.write32(kPc + 4 + 4, 0xCAFEF00Du);
  exec(0xD301, kPc + 2);  // mov.l: (pc & ~3) + 4 + 4
  EXPECT_EQ(c.r[3], 0xCAFEF00Du);
  exec(0xC701, kPc + 2);  // mova
  EXPECT_EQ(c.r[0], kPc + 8);
}

// qemu 7.2 gets these wrong; the rows follow the manual.
TEST_F(ExecTest, ArithmeticWhereTheOracleIsWrong) {
  struct Row { u16 op; u32 rn, rm, t_in; u32 want_rn, want_rm, want_t; };
  const Row rows[] = {
      // addv r2,r1: the sum goes to Rn, T = signed overflow
      {0x312F, 0x7FFFFFFF, 1, 0, 0x80000000, 1, 1},
      {0x312F, 0x80000000, 0xFFFFFFFF, 0, 0x7FFFFFFF, 0xFFFFFFFF, 1},
      {0x312F, 5, 0xFFFFFFFF, 1, 4, 0xFFFFFFFF, 0},
      // subv r2,r1
      {0x312B, 0x80000000, 1, 0, 0x7FFFFFFF, 1, 1},
      {0x312B, 0x7FFFFFFF, 0xFFFFFFFF, 0, 0x80000000, 0xFFFFFFFF, 1},
      {0x312B, 0, 1, 1, 0xFFFFFFFF, 1, 0},
      // rotl r1 / rotr r1: T = the bit rotated out
      {0x4104, 0x80000001, 0, 0, 0x00000003, 0, 1},
      {0x4104, 0x40000000, 0, 1, 0x80000000, 0, 0},
      {0x4105, 0x00000001, 0, 0, 0x80000000, 0, 1},
      {0x4105, 0x00000002, 0, 1, 0x00000001, 0, 0},
  };
  for (const Row& r : rows) {
    c.r[1] = r.rn;
    c.r[2] = r.rm;
    c.t = r.t_in;
    exec(r.op);
    EXPECT_EQ(c.r[1], r.want_rn) << std::hex << r.op << " " << r.rn;
    EXPECT_EQ(c.r[2], r.want_rm) << std::hex << r.op;
    EXPECT_EQ(c.t, r.want_t) << std::hex << r.op << " " << r.rn;
  }
}

TEST_F(ExecTest, Div1) {
  struct Row { u32 q, m, t, rn, rm; u32 want_rn, want_q, want_t; };
  const Row rows[] = {
      {0, 0, 0, 0x80000000, 1, 0xFFFFFFFF, 0, 1},  // tmp 0, borrow
      {0, 0, 0, 0x00000001, 0, 0x00000002, 0, 1},  // zero divisor
      {1, 0, 1, 0x00000001, 0, 0x00000003, 0, 1},
      {0, 1, 0, 0x40000000, 0xC0000000, 0x40000000, 0, 0},
      {1, 1, 1, 0x7FFFFFFF, 0xFFFFFFFF, 0x00000000, 1, 1},
  };
  for (const Row& r : rows) {
    c.sr = (c.sr & ~(kSrQ | kSrM)) | (r.q << 8) | (r.m << 9);
    c.t = r.t;
    c.r[1] = r.rn;
    c.r[2] = r.rm;
    exec(0x3124);  // div1 r2,r1
    EXPECT_EQ(c.r[1], r.want_rn) << std::hex << r.rn << "/" << r.rm;
    EXPECT_EQ((c.sr >> 8) & 1, r.want_q) << std::hex << r.rn << "/" << r.rm;
    EXPECT_EQ(c.t, r.want_t) << std::hex << r.rn << "/" << r.rm;
    EXPECT_EQ((c.sr >> 9) & 1, r.m);
  }
}

TEST_F(ExecTest, MacW) {
  struct Row { u32 s; u32 mach, macl; s16 a, b; u32 want_mach, want_macl; };
  const Row rows[] = {
      {0, 0, 5, -3, 4, 0xFFFFFFFF, 0xFFFFFFF9},       // 64-bit add
      {0, 0, 0xFFFFFFFF, 1, 1, 1, 0},                  // carry into MACH
      {1, 0x12340000, 0x7FFFFFFF, 1, 1, 0x12340001, 0x7FFFFFFF},
      {1, 0x12340000, 0x80000000, -1, 1, 0x12340001, 0x80000000},
      {1, 0x12340000, 0x7FFF0000, 0x7FFF, 0x7FFF, 0x12340001, 0x7FFFFFFF},
      {1, 0x00000002, 10, -5, 3, 0x00000002, 0xFFFFFFFB},  // no overflow: MACH kept
  };
  for (const Row& r : rows) {
    c.sr = r.s ? (c.sr | kSrS) : (c.sr & ~kSrS);
    c.mach = r.mach;
    c.macl = r.macl;
    mem.write16(kBuf, static_cast<u16>(r.a));
    mem.write16(kBuf + 16, static_cast<u16>(r.b));
    c.r[1] = kBuf;       // Rn
    c.r[2] = kBuf + 16;  // Rm
    exec(0x412F);        // mac.w @r2+,@r1+
    EXPECT_EQ(c.mach, r.want_mach) << r.a << "*" << r.b;
    EXPECT_EQ(c.macl, r.want_macl) << r.a << "*" << r.b;
    EXPECT_EQ(c.r[1], kBuf + 2);
    EXPECT_EQ(c.r[2], kBuf + 18);
  }
}

TEST_F(ExecTest, MacLSaturationAndReadOrder) {
  struct Row { u32 s; u64 acc; s32 a, b; u64 want; };
  const Row rows[] = {
      {1, 0x00007FFFFFFFFFFFull, 1, 1, 0x00007FFFFFFFFFFFull},
      {1, 0xFFFF800000000000ull, -1, 1, 0xFFFF800000000000ull},
      {1, 0x00001234FFFF0000ull, 2, 3, 0x00001234FFFF0006ull},
      {1, 0x0000800000000000ull, 0, 0, 0xFFFF800000000000ull},  // sign-extended first
      {0, 0x00007FFFFFFFFFFFull, 1, 1, 0x0000800000000000ull},
  };
  for (const Row& r : rows) {
    c.sr = r.s ? (c.sr | kSrS) : (c.sr & ~kSrS);
    c.mach = static_cast<u32>(r.acc >> 32);
    c.macl = static_cast<u32>(r.acc);
    mem.write32(kBuf, static_cast<u32>(r.a));
    mem.write32(kBuf + 16, static_cast<u32>(r.b));
    c.r[1] = kBuf;
    c.r[2] = kBuf + 16;
    exec(0x012F);  // mac.l @r2+,@r1+
    EXPECT_EQ((static_cast<u64>(c.mach) << 32) | c.macl, r.want) << std::hex << r.acc;
  }
  // Rn is read first.
  mem.log_accesses = true;
  c.r[1] = kBuf;
  c.r[2] = kBuf + 16;
  exec(0x012F);
  ASSERT_EQ(mem.accesses.size(), 2u);
  EXPECT_EQ(mem.accesses[0].address, kBuf);
}

TEST_F(ExecTest, ShadShldEdges) {
  struct Row { u16 op; u32 v, count, want; };
  const Row rows[] = {
      {0x412C, 0x80000000, static_cast<u32>(-32), 0xFFFFFFFF},
      {0x412D, 0x80000000, static_cast<u32>(-32), 0},
      {0x412C, 0x80000000, static_cast<u32>(-1), 0xC0000000},
      {0x412D, 0x80000000, static_cast<u32>(-1), 0x40000000},
      {0x412D, 0x00000003, 31, 0x80000000},
      {0x412C, 0x00000001, 32, 0x00000001},  // count & 31 = 0
  };
  for (const Row& r : rows) {
    c.r[1] = r.v;
    c.r[2] = r.count;
    exec(r.op);
    EXPECT_EQ(c.r[1], r.want) << std::hex << r.op << " " << r.v << " " << r.count;
  }
}

TEST_F(ExecTest, PrivilegedRegisters) {
  // STC SR merges T; LDC SR masks and sets skip_poll.
  c.r[3] = 0xFFFFFFFFu;
  exec(0x430E);  // ldc r3,sr
  EXPECT_TRUE(skip_poll);
  EXPECT_EQ(c.sr, kSrMask);
  EXPECT_EQ(c.t, 1u);
  c.t = 0;
  exec(0x0402);  // stc sr,r4
  EXPECT_EQ(c.r[4], kSrMask & ~1u);

  // LDC.L @R1+,SR with a bank switch: the increment lands in the new bank.
  c = testkit::power_on_context();
  c.next_poll = kNoPoll;
  skip_poll = false;
  mem.write32(kBuf, 0x500000F0u);  // RB 1 -> 0
  c.sr = 0x700000F0u;
  c.r[1] = kBuf;          // bank 1's R1
  c.r_bank[1] = 0x1000u;  // bank 0's R1
  exec(0x4107);
  EXPECT_TRUE(skip_poll);
  EXPECT_EQ(c.r[1], 0x1004u);
  EXPECT_EQ(c.r_bank[1], kBuf);

  // GBR, VBR, SSR, SPC, DBR, SGR and the banked registers.
  struct Row { u16 ldc, ldcl, stc, stcl; u32 Context::*field; };
  const Row rows[] = {
      {0x421E, 0x4217, 0x0312, 0x4313, &Context::gbr},
      {0x422E, 0x4227, 0x0322, 0x4323, &Context::vbr},
      {0x423E, 0x4237, 0x0332, 0x4333, &Context::ssr},
      {0x424E, 0x4247, 0x0342, 0x4343, &Context::spc},
      {0x42FA, 0x42F6, 0x03FA, 0x43F2, &Context::dbr},
  };
  for (const Row& r : rows) {
    c.r[2] = 0xA5A5A5A5u;
    exec(r.ldc);
    EXPECT_EQ(c.*r.field, 0xA5A5A5A5u) << std::hex << r.ldc;
    mem.write32(kBuf, 0x5A5A5A5Au);
    c.r[2] = kBuf;
    exec(r.ldcl);
    EXPECT_EQ(c.*r.field, 0x5A5A5A5Au) << std::hex << r.ldcl;
    EXPECT_EQ(c.r[2], kBuf + 4);
    exec(r.stc);
    EXPECT_EQ(c.r[3], 0x5A5A5A5Au) << std::hex << r.stc;
    c.r[3] = kBuf + 0x40;
    exec(r.stcl);
    EXPECT_EQ(c.r[3], kBuf + 0x3C);
    EXPECT_EQ(mem.read32(kBuf + 0x3C), 0x5A5A5A5Au) << std::hex << r.stcl;
  }
  c.sgr = 0x13579BDFu;
  exec(0x033A);  // stc sgr,r3
  EXPECT_EQ(c.r[3], 0x13579BDFu);
  c.r[2] = 77;
  exec(0x42DE);  // ldc r2,r5_bank
  EXPECT_EQ(c.r_bank[5], 77u);
  exec(0x03D2);  // stc r5_bank,r3
  EXPECT_EQ(c.r[3], 77u);
  mem.write32(kBuf, 88);
  c.r[2] = kBuf;
  exec(0x42B7);  // ldc.l @r2+,r3_bank
  EXPECT_EQ(c.r_bank[3], 88u);
  c.r[4] = kBuf + 0x20;
  exec(0x44B3);  // stc.l r3_bank,@-r4
  EXPECT_EQ(mem.read32(kBuf + 0x1C), 88u);
}

TEST_F(ExecTest, RejectedInstructions) {
  for (u16 op : {0x403A, 0x4036, 0x0038, 0xA000, 0x000B, 0x002B, 0x8900, 0x0000, 0xFFFF}) {
    try {
      exec(op, 0x0C1B340A);
      ADD_FAILURE() << std::hex << op;
    } catch (const std::runtime_error& e) {
      char want[64];
      std::snprintf(want, sizeof want, "unimplemented instruction 0x%04x at 0x0c1b340a", op);
      EXPECT_STREQ(e.what(), want);
      EXPECT_EQ(c.pc, 0x0C1B340Au);
    }
  }
}

TEST_F(ExecTest, SleepTrapaPref) {
  // SLEEP with no poll ever coming fails.
  c.next_poll = kNoPoll;
  EXPECT_THROW(exec(0x001B), std::runtime_error);
  // Otherwise it idles to the deadline and polls.
  c.cycles = 100;
  c.next_poll = 250;
  exec(0x001B);
  EXPECT_EQ(c.cycles, 250u);
  EXPECT_EQ(hooks.count(HookEvent::kPoll), 1u);
  c.cycles = 300;
  c.next_poll = 250;
  exec(0x001B);
  EXPECT_EQ(c.cycles, 300u);

  // TRAPA: pc = the TRAPA's address, then the hooks.
  hooks.events.clear();
  u32 seen_pc = 0;
  hooks.on_trapa = [&](Context* ctx, Memory*, u32) { seen_pc = ctx->pc; };
  exec(0xC3FF, 0x0C012346);
  ASSERT_EQ(hooks.count(HookEvent::kTrapa), 1u);
  EXPECT_EQ(hooks.events[0].value, 255u);
  EXPECT_EQ(seen_pc, 0x0C012346u);

  // PREF flushes a store queue only in the store-queue area.
  mem.log_accesses = true;
  c.r[1] = 0xE0000020u;
  exec(0x0183);
  c.r[1] = 0xE4000000u;
  exec(0x0183);
  c.r[1] = 0x8C000000u;
  exec(0x0183);
  ASSERT_EQ(mem.accesses.size(), 1u);
  EXPECT_EQ(mem.accesses[0].kind, 'f');
  EXPECT_EQ(mem.accesses[0].address, 0xE0000020u);
}

TEST_F(ExecTest, FpscrAndBanks) {
  c.fr[0] = 1;
  c.xf[0] = 2;
  c.r[1] = 0x00240001u;
  exec(0x416A);  // lds r1,fpscr: FR set, RM 1, DN
  EXPECT_EQ(c.fpscr, 0x00240001u);
  EXPECT_EQ(c.fr[0], 2u);
  exec(0xFBFD);  // frchg
  EXPECT_EQ(c.fr[0], 1u);
  EXPECT_EQ(c.fpscr, 0x00040001u);
  exec(0xF3FD);  // fschg
  EXPECT_EQ(c.fpscr, 0x00140001u);
  exec(0x025A);  // sts fpul,r2
  exec(0x036A);  // sts fpscr,r3
  EXPECT_EQ(c.r[3], 0x00140001u);
}

TEST_F(ExecTest, FloatingPointSpecials) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const float inf = std::numeric_limits<float>::infinity();
  struct Row { float x; u32 want; };
  for (const Row& r : {Row{nan, 0x80000000u}, Row{inf, 0x7FFFFFFFu}, Row{-inf, 0x80000000u},
                       Row{2147483648.0f, 0x7FFFFFFFu}, Row{-1.5f, 0xFFFFFFFFu}}) {
    c.fr[2] = fbits(r.x);
    exec(0xF23D);  // ftrc fr2,fpul
    EXPECT_EQ(c.fpul, r.want) << r.x;
  }
  // FTRC DR2 of NaN (PR = 1).
  c.fpscr = kFpscrPr;
  sh4_write_dr(&c, 2, std::numeric_limits<double>::quiet_NaN());
  exec(0xF23D);
  EXPECT_EQ(c.fpul, 0x80000000u);
  c.fpscr = 0;

  // FABS keeps a NaN's payload; FNEG is a bit flip.
  c.fr[1] = 0xFFC01234u;
  exec(0xF15D);
  EXPECT_EQ(c.fr[1], 0x7FC01234u);
  exec(0xF14D);
  EXPECT_EQ(c.fr[1], 0xFFC01234u);
  // FCMP with a NaN: T = 0 for both.
  c.fr[2] = fbits(nan);
  c.fr[3] = fbits(nan);
  c.t = 1;
  exec(0xF234);  // fcmp/eq fr3,fr2
  EXPECT_EQ(c.t, 0u);
  c.t = 1;
  c.fr[3] = fbits(1.0f);
  exec(0xF235);  // fcmp/gt fr3,fr2
  EXPECT_EQ(c.t, 0u);
}

TEST_F(ExecTest, DenormalsFlushWithDn) {
  // DN = 1: a denormal operand reads as zero; results flush to zero.
  sh4_write_fpscr(&c, kFpscrDn);
  c.fr[1] = 0x00000001u;  // smallest denormal
  c.fr[2] = 0;
  exec(0xF210);  // fadd fr1,fr2
  EXPECT_EQ(c.fr[2], 0u);
  c.fr[3] = fbits(1e-30f);
  c.fr[4] = fbits(1e-30f);
  exec(0xF432);  // fmul fr3,fr4
  EXPECT_EQ(c.fr[4] & 0x7FFFFFFFu, 0u);
  // DN = 0 keeps the denormal.
  sh4_write_fpscr(&c, 0);
  c.fr[1] = 0x00000001u;
  c.fr[2] = 0;
  exec(0xF210);
  EXPECT_EQ(c.fr[2], 1u);
}

TEST_F(ExecTest, FscaFsrraFiprFtrv) {
  c.fpul = 0x00014000u;  // bits above 15 are ignored: a quarter turn
  exec(0xF2FD);          // fsca fpul,dr2
  EXPECT_EQ(c.fr[2], 0x3F800000u);
  EXPECT_EQ(c.fr[3], 0x80000000u);
  c.fpul = 0;
  exec(0xF2FD);
  EXPECT_EQ(c.fr[2], 0u);
  EXPECT_EQ(c.fr[3], 0x3F800000u);

  c.fr[5] = fbits(4.0f);
  exec(0xF57D);  // fsrra fr5
  EXPECT_EQ(c.fr[5], fbits(0.5f));
  c.fr[5] = fbits(2.0f);
  exec(0xF57D);
  EXPECT_EQ(c.fr[5], fbits(1.0f / std::sqrt(2.0f)));

  // FIPR FV4,FV0 (0xF0ED with m = 4): one rounding of a double sum.
  for (int i = 0; i < 4; ++i) {
    c.fr[i] = fbits(1.0f);
    c.fr[4 + i] = fbits(0.0f);
  }
  c.fr[4] = fbits(1e8f);
  c.fr[5] = fbits(1.0f);
  c.fr[6] = fbits(-1e8f);
  c.fr[7] = fbits(0.5f);
  exec(0xF1ED);  // fipr fv4,fv0: fr3 = fv4 . fv0
  EXPECT_EQ(c.fr[3], fbits(1.5f));  // single sums would lose the 1.0

  // FTRV XMTRX,FV8 with the identity times 2 computes from the old vector.
  for (int k = 0; k < 16; ++k) c.xf[k] = 0;
  for (int i = 0; i < 4; ++i) c.xf[i * 5] = fbits(2.0f);
  c.xf[4] = fbits(1.0f);  // row 0, column 1
  for (int j = 0; j < 4; ++j) c.fr[8 + j] = fbits(static_cast<float>(j + 1));
  exec(0xF9FD);
  EXPECT_EQ(c.fr[8], fbits(2.0f * 1 + 2.0f));
  EXPECT_EQ(c.fr[9], fbits(4.0f));
  EXPECT_EQ(c.fr[10], fbits(6.0f));
  EXPECT_EQ(c.fr[11], fbits(8.0f));
}

TEST_F(ExecTest, DoubleFormsWithOddFieldsStayInsideTheRegisters) {
  c.fpscr = kFpscrPr;
  c.fpul = 3;
  exec(0xFF2D);  // float fpul,dr15 -> dr14
  EXPECT_EQ(sh4_read_dr(&c, 14), 3.0);
  exec(0xFFF0 | 0x0);  // fadd dr15,dr15
  EXPECT_EQ(sh4_read_dr(&c, 14), 6.0);
}

TEST_F(ExecTest, FmovPairs) {
  c.fpscr = kFpscrSz;
  c.fr[2] = 0x11111111u;
  c.fr[3] = 0x22222222u;
  exec(0xF32C);  // fmov dr2,xd2 (n = 3)
  EXPECT_EQ(c.xf[2], 0x11111111u);
  EXPECT_EQ(c.xf[3], 0x22222222u);
  c.r[1] = kBuf + 16;
  exec(0xF13B);  // fmov xd2,@-r1
  EXPECT_EQ(c.r[1], kBuf + 8);
  EXPECT_EQ(mem.read32(kBuf + 8), 0x11111111u);
  EXPECT_EQ(mem.read32(kBuf + 12), 0x22222222u);
  exec(0xF419);  // fmov @r1+,dr4
  EXPECT_EQ(c.r[1], kBuf + 16);
  EXPECT_EQ(c.fr[4], 0x11111111u);
  EXPECT_EQ(c.fr[5], 0x22222222u);
}

}  // namespace
}  // namespace vexil::sh4
