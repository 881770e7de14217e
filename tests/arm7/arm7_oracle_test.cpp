// Differential tests against qemu-arm -cpu sa1100 (ARMv4, no Thumb) running
// oracle/runner.s: each record is one instruction with random registers,
// flags and 128 bytes of scratch memory; the same record runs in the core at
// the same addresses (slot 0x11000, scratch 0x20000), in user mode, and the
// registers r0-r12, NZCV and the scratch memory are compared.
//
// Excluded from the random cases, each covered by arm7_core_test.cpp:
// - Rd = 15 (and r15 write-back): the runner cannot continue after a branch.
// - Rn or Rm = 15 in register-shift forms: this core reads address + 12 there,
//   qemu + 8. Rs = 15 (address + 8 in both) is kept.
// - Condition 15: qemu treats it as undefined on ARMv4; this core never runs it.
// - Unaligned word loads, word stores and SWP, odd LDRSH and unaligned LDM/STM
//   bases: qemu-user does not rotate or align them as this core does.
// - Pre-indexed stores with write-back and Rd = Rn: this core stores the new
//   base, qemu the old one.
// - STM with write-back whose base is in the list but not lowest: this core
//   stores the new base, qemu the old one.
// - Empty register lists, the S bit of LDM/STM, MRS/MSR of spsr, MSR of the
//   control byte's effect, modes, exceptions and cycle costs: privileged or
//   invisible to qemu-user.
// - B, BL, SWI: they leave the runner.
// - Should-be-zero fields (Rn of MOV/MVN, Rd of TST/TEQ/CMP/CMN, Rn of MUL)
//   are kept zero: qemu refuses other values, this core ignores the fields.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <random>
#include <sstream>
#include <string>

#include "arm7_test_support.h"

namespace vexil::aica::test {
namespace {

constexpr u32 kSlot = 0x11000;
constexpr u32 kScratch = 0x20000;

struct Case {
  u32 insn;
  u32 r[13];
  u32 flags;
  u8 scratch[128];
};
static_assert(sizeof(Case) == 188);

struct Result {
  u32 status;  // 0, or the signal qemu raised (4 SIGILL)
  u32 r[13];
  u32 cpsr;
  u8 scratch[128];
};
static_assert(sizeof(Result) == 188);

#ifdef ARM7_QEMU
std::vector<Result> run_qemu(const std::vector<Case>& cases, const char* name) {
  namespace fs = std::filesystem;
  const fs::path dir = fs::temp_directory_path();
  const std::string stem = std::string("vexil_arm7_") + name + "_" + std::to_string(std::rand());
  const fs::path in = dir / (stem + ".in"), out = dir / (stem + ".out");
  {
    std::ofstream f(in, std::ios::binary);
    f.write(reinterpret_cast<const char*>(cases.data()), std::streamsize(cases.size() * sizeof(Case)));
  }
  const std::string cmd = std::string(ARM7_QEMU) + " -cpu sa1100 " ARM7_ORACLE_DIR "/runner.elf < " +
                          in.string() + " > " + out.string();
  const int rc = std::system(cmd.c_str());
  std::vector<Result> results(cases.size());
  std::ifstream f(out, std::ios::binary);
  f.read(reinterpret_cast<char*>(results.data()), std::streamsize(results.size() * sizeof(Result)));
  const auto got = f.gcount();
  fs::remove(in);
  fs::remove(out);
  EXPECT_EQ(rc, 0) << cmd;
  EXPECT_EQ(size_t(got), results.size() * sizeof(Result)) << "qemu output truncated";
  return results;
}
#endif

struct CoreRunner {
  TestBus bus;
  Result run(const Case& k) {
    Arm7 cpu;
    cpu.init(&bus);
    cpu.set_enabled(true);
    cpu.switch_mode(0x10, false);
    cpu.cpsr = 0x10 | (k.flags & 0xF0000000u);
    cpu.unpack_cpsr();
    for (int i = 0; i < 13; ++i) cpu.r[i] = k.r[i];
    bus.put32(kSlot, k.insn);
    std::memcpy(&bus.ram()[kScratch], k.scratch, 128);
    cpu.pc = kSlot;
    cpu.budget = 0;
    cpu.run(1);
    Result res{};
    if (cpu.undefined_count) {
      res.status = 4;
      return res;
    }
    for (int i = 0; i < 13; ++i) res.r[i] = cpu.r[i];
    cpu.pack_cpsr();
    res.cpsr = cpu.cpsr;
    std::memcpy(res.scratch, &bus.ram()[kScratch], 128);
    return res;
  }
};

std::string describe(const Case& k, const Result& want, const Result& got) {
  std::ostringstream s;
  s << std::hex << "insn " << k.insn << " flags " << (k.flags >> 28) << "\n in:  ";
  for (u32 v : k.r) s << v << " ";
  s << "\n qemu status " << want.status << " cpsr " << want.cpsr << ":  ";
  for (u32 v : want.r) s << v << " ";
  s << "\n core status " << got.status << " cpsr " << got.cpsr << ":  ";
  for (u32 v : got.r) s << v << " ";
  for (int i = 0; i < 128; ++i)
    if (want.scratch[i] != got.scratch[i]) {
      s << "\n scratch differs at +" << i;
      break;
    }
  return s.str();
}

bool same(const Result& a, const Result& b) {
  if (a.status != b.status) return false;
  if (a.status) return true;
  return std::memcmp(a.r, b.r, sizeof a.r) == 0 && (a.cpsr & 0xF00000FFu) == (b.cpsr & 0xF00000FFu) &&
         std::memcmp(a.scratch, b.scratch, 128) == 0;
}

// Runs the cases in both and reports the first few differences.
void compare(const std::vector<Case>& cases, const char* name) {
#ifndef ARM7_QEMU
  (void)cases;
  GTEST_SKIP() << "qemu-arm or arm-none-eabi tools not found at configure time";
#else
  const std::vector<Result> want = run_qemu(cases, name);
  CoreRunner core;
  int failures = 0;
  for (size_t i = 0; i < cases.size() && failures < 10; ++i) {
    const Result got = core.run(cases[i]);
    if (!same(want[i], got)) {
      ++failures;
      ADD_FAILURE() << name << " case " << i << ": " << describe(cases[i], want[i], got);
    }
  }
#endif
}

struct Gen {
  std::mt19937 rng;
  explicit Gen(u32 seed) : rng(seed) {}
  u32 bits32() { return u32(rng()); }
  u32 below(u32 n) { return u32(rng() % n); }
  bool coin() { return rng() & 1; }
  u32 value() {
    static constexpr u32 special[] = {0, 1, 2, 0x7FFFFFFF, 0x80000000, 0x80000001, 0xFFFFFFFF,
                                      0xFFFFFFFE, 31, 32, 33, 0xFF, 0x100, 0x120, 0xFFFF, 0x10000};
    return below(4) == 0 ? special[below(16)] : bits32();
  }
  u32 shift_amount() {
    static constexpr u32 amounts[] = {0, 1, 2, 31, 32, 33, 63, 64, 65, 96, 200, 255, 0x100, 0x120, 0x1FF};
    return below(3) == 0 ? bits32() : amounts[below(15)] | (coin() ? 0 : (bits32() & 0xFFFFFF00));
  }
  u32 cond() { return below(3) ? 14 : below(15); }
  u32 reg() { return below(13); }
  Case base() {
    Case k{};
    for (u32& v : k.r) v = value();
    k.flags = bits32() & 0xF0000000u;
    for (u8& b : k.scratch) b = u8(rng());
    return k;
  }
};

TEST(Arm7Oracle, DataProcessingAndConditions) {
  Gen g(0xA7A7);
  std::vector<Case> cases;
  while (cases.size() < 90000) {
    Case k = g.base();
    const u32 op = g.below(16);
    const u32 s = (op >= 8 && op <= 11) ? 1 : g.below(2);
    const bool compare = op >= 8 && op <= 11, move = op == 13 || op == 15;
    const u32 rd = compare ? 0 : g.reg();
    u32 insn = (g.cond() << 28) | (op << 21) | (s << 20) | (rd << 12);
    auto pick_rn = [&](u32 rn) { return move ? 0 : rn; };
    const u32 form = g.below(3);
    if (form == 0) {  // rotated immediate
      const u32 rn = pick_rn(g.below(8) == 0 ? 15 : g.reg());
      insn |= (1u << 25) | (rn << 16) | (g.below(16) << 8) | (g.bits32() & 0xFF);
    } else if (form == 1) {  // shift by immediate
      const u32 rn = pick_rn(g.below(8) == 0 ? 15 : g.reg());
      const u32 rm = g.below(8) == 0 ? 15 : g.reg();
      const u32 amount = g.below(4) == 0 ? (g.coin() ? 0 : 31) : g.below(32);
      insn |= (rn << 16) | (amount << 7) | (g.below(4) << 5) | rm;
    } else {  // shift by register; Rn/Rm = 15 read differently, Rs = 15 does not
      const u32 rn = pick_rn(g.reg()), rm = g.reg();
      const u32 rs = g.below(10) == 0 ? 15 : g.reg();
      if (rs != 15) k.r[rs] = g.shift_amount();
      insn |= (rn << 16) | (rs << 8) | (g.below(4) << 5) | (1u << 4) | rm;
    }
    k.insn = insn;
    cases.push_back(k);
  }
  compare(cases, "dp");
}

TEST(Arm7Oracle, Multiply) {
  Gen g(0x3117);
  std::vector<Case> cases;
  while (cases.size() < 20000) {
    Case k = g.base();
    const u32 kind = g.below(6);  // MUL MLA UMULL UMLAL SMULL SMLAL
    const u32 s = g.below(2);
    const u32 rs = g.below(16) == 0 ? 15 : g.reg();
    const u32 rm = g.below(16) == 0 ? 15 : g.reg();
    if (rs != 15 && g.coin()) k.r[rs] = g.coin() ? g.below(0x1000000) : ~g.below(0x10000);
    const u32 hi = g.reg(), lo = g.reg();
    u32 insn = (g.cond() << 28) | (s << 20) | (rs << 8) | 0x90 | rm;
    if (kind < 2) insn |= (kind << 21) | (hi << 16) | (kind ? lo << 12 : 0);
    else insn |= (1u << 23) | ((kind >= 4) << 22) | ((kind & 1) << 21) | (hi << 16) | (lo << 12);
    k.insn = insn;
    cases.push_back(k);
  }
  compare(cases, "mul");
}

TEST(Arm7Oracle, StatusTransfersInUserMode) {
  Gen g(0x5757);
  std::vector<Case> cases;
  while (cases.size() < 6000) {
    Case k = g.base();
    const u32 cond = g.cond() << 28;
    switch (g.below(3)) {
      case 0:  // MRS Rd, cpsr
        k.insn = cond | 0x010F0000 | (g.reg() << 12);
        break;
      case 1:  // MSR cpsr_<mask>, Rm
        k.insn = cond | 0x0120F000 | (g.below(16) << 16) | g.reg();
        break;
      default:  // MSR cpsr_<mask>, #imm
        k.insn = cond | 0x0320F000 | (g.below(16) << 16) | (g.below(16) << 8) | (g.bits32() & 0xFF);
        break;
    }
    cases.push_back(k);
  }
  compare(cases, "psr");
}

// Offset of a single transfer as the instruction encodes it.
u32 transfer_offset(u32 insn, const Case& k) {
  if (!(insn & (1u << 25))) return insn & 0xFFF;
  const u32 x = k.r[insn & 15], a = (insn >> 7) & 31;
  switch ((insn >> 5) & 3) {
    case 0: return x << a;
    case 1: return a ? x >> a : 0;
    case 2: return u32(s32(x) >> (a ? a : 31));
    default: return a ? std::rotr(x, int(a)) : (((k.flags >> 29) & 1) << 31) | (x >> 1);
  }
}

TEST(Arm7Oracle, SingleTransfers) {
  Gen g(0x1D57);
  std::vector<Case> cases;
  while (cases.size() < 20000) {
    Case k = g.base();
    const u32 p = g.below(2), u = g.below(2), b = g.below(2), w = g.below(2), l = g.below(2);
    const u32 reg_offset = g.below(2);
    const u32 rn = g.reg(), rd = g.reg();
    if (!l && p && w && rd == rn) continue;  // stores the new base here
    u32 insn = (g.cond() << 28) | (1u << 26) | (reg_offset << 25) | (p << 24) | (u << 23) |
               (b << 22) | (w << 21) | (l << 20) | (rn << 16) | (rd << 12);
    if (reg_offset) {
      u32 rm = g.reg();
      while (rm == rn) rm = g.reg();
      insn |= (g.below(32) << 7) | (g.below(4) << 5) | rm;
    } else {
      insn |= g.below(4) == 0 ? g.below(8) : (g.bits32() & 0xFFF);
    }
    const u32 target = kScratch + (b ? g.below(128) : 4 * g.below(32));
    const u32 offset = transfer_offset(insn, k);
    k.r[rn] = p ? (u ? target - offset : target + offset) : target;
    k.insn = insn;
    cases.push_back(k);
  }
  compare(cases, "ldst");
}

TEST(Arm7Oracle, SignedLoadsAndSwaps) {
  Gen g(0x5165);
  std::vector<Case> cases;
  while (cases.size() < 10000) {
    Case k = g.base();
    const u32 cond = g.cond() << 28;
    const u32 rn = g.reg(), rd = g.reg();
    if (g.below(4) == 0) {  // SWP / SWPB
      u32 rm = g.reg();
      if (rn == rd || rn == rm) continue;
      const u32 byte = g.below(2);
      k.r[rn] = kScratch + (byte ? g.below(128) : 4 * g.below(32));
      k.insn = cond | 0x01000090 | (byte << 22) | (rn << 16) | (rd << 12) | rm;
    } else {
      const u32 p = g.below(2), u = g.below(2), imm = g.below(2), w = g.below(2), half = g.below(2);
      u32 insn = cond | (p << 24) | (u << 23) | (imm << 22) | (w << 21) | (1u << 20) | (rn << 16) |
                 (rd << 12) | 0x90 | (1u << 6) | (half << 5);
      u32 offset;
      if (imm) {
        offset = g.bits32() & 0xFF;
        insn |= ((offset & 0xF0) << 4) | (offset & 0xF);
      } else {
        u32 rm = g.reg();
        while (rm == rn) rm = g.reg();
        insn |= rm;
        offset = k.r[rm];
      }
      const u32 target = kScratch + (half ? 2 * g.below(64) : g.below(128));
      k.r[rn] = p ? (u ? target - offset : target + offset) : target;
      k.insn = insn;
    }
    cases.push_back(k);
  }
  compare(cases, "signed_swap");
}

TEST(Arm7Oracle, BlockTransfers) {
  Gen g(0xB10C);
  std::vector<Case> cases;
  while (cases.size() < 15000) {
    Case k = g.base();
    const u32 p = g.below(2), u = g.below(2), w = g.below(2), l = g.below(2);
    const u32 rn = g.reg();
    u32 list = g.bits32() & 0x1FFF;
    if (g.below(4) == 0) list &= g.bits32() & g.bits32();
    if (list == 0) continue;
    const bool base_in_list = list & (1u << rn);
    const bool base_lowest = base_in_list && (list & ((1u << rn) - 1)) == 0;
    if (!l && w && base_in_list && !base_lowest) continue;  // stores the new base here
    const u32 count = u32(std::popcount(list));
    const u32 start = kScratch + 4 * g.below(33 - count);
    u32 base;
    if (!p && u) base = start;
    else if (p && u) base = start - 4;
    else if (!p && !u) base = start + 4 * count - 4;
    else base = start + 4 * count;
    k.r[rn] = base;
    k.insn = (g.cond() << 28) | (4u << 25) | (p << 24) | (u << 23) | (w << 21) | (l << 20) |
             (rn << 16) | list;
    cases.push_back(k);
  }
  compare(cases, "ldm_stm");
}

// The canonical encoding of a dispatch key: Rn = r1 (pointing into the
// scratch area), Rd = r2, Rm = Rs = r0 (holding 0), status-transfer fields
// as the architecture fixes them, coprocessor number 3, and a non-empty list.
u32 canonical(u32 key) {
  u32 insn = 0xE0000000u | ((key & 0xFF0) << 16) | ((key & 0xF) << 4) | (1u << 16) | (2u << 12);
  if (key == 0x100 || key == 0x140) insn |= 0xF << 16;                     // MRS: SBO
  if ((key & 0x1BF) == 0x120 || (key & 0x3B0) == 0x320) insn |= 0x9F000; // MSR: mask 9, SBO
  if (key == 0x121) insn |= 0xFFF00;                                     // BX: SBO
  const u32 op = (key >> 5) & 15, nibble = key & 15;
  const bool dp = key < 0x400 && (key >= 0x200 || nibble < 8 || !(nibble & 1));
  if (dp && op >= 8 && op <= 11 && (key & 0x10)) insn &= ~(0xFu << 12);  // compares: Rd SBZ
  if (dp && (op == 13 || op == 15)) insn &= ~(0xFu << 16);              // MOV, MVN: Rn SBZ
  if (key <= 0x019 && nibble == 9) insn &= ~(0xFu << 12);                // MUL: Rn SBZ
  if (key >= 0xC00 && key < 0xF00) insn |= 3u << 8;
  if (key >= 0x800 && key < 0xA00) insn |= 0x4;
  return insn;
}

TEST(Arm7Oracle, DecodeMap) {
  // Keys where qemu's ARMv4 model and this core disagree by design:
  // LDRH/STRH (low nibble 0xB below 0x200) are executed by ARMv4 but are
  // undefined here; MRS/MSR of spsr and LDM/STM with the S bit are refused by
  // qemu in user mode (privileged), while this core executes them.
  auto expected_difference = [](u32 key) {
    if (key < 0x200 && (key & 0xF) == 0xB) return true;
    if (key == 0x140 || key == 0x160 || (key >= 0x360 && key <= 0x36F)) return true;
    if (key >= 0x800 && key < 0xA00 && (key & 0x40)) return true;
    return false;
  };
  std::vector<Case> cases;
  std::vector<u32> keys;
  for (u32 key = 0; key < 0xF00; ++key) {
    if (key >= 0xA00 && key < 0xC00) continue;  // B, BL leave the runner
    Case k{};
    k.r[1] = kScratch + 64;
    for (u32 i = 2; i < 13; ++i) k.r[i] = kScratch + 64;
    k.insn = canonical(key);
    cases.push_back(k);
    keys.push_back(key);
  }
#ifndef ARM7_QEMU
  GTEST_SKIP() << "qemu-arm not found at configure time";
#else
  const std::vector<Result> want = run_qemu(cases, "decode");
  CoreRunner core;
  int differences = 0;
  for (size_t i = 0; i < cases.size(); ++i) {
    const bool qemu_undefined = want[i].status == 4;
    const bool core_undefined = core.run(cases[i]).status == 4;
    if (qemu_undefined == core_undefined) {
      EXPECT_FALSE(expected_difference(keys[i])) << "key " << std::hex << keys[i] << " now agrees";
      continue;
    }
    if (expected_difference(keys[i])) {
      ++differences;
      continue;
    }
    ADD_FAILURE() << "key " << std::hex << keys[i] << " insn " << cases[i].insn << ": qemu "
                  << (qemu_undefined ? "undefined" : "defined") << ", core "
                  << (core_undefined ? "undefined" : "defined") << " (qemu status "
                  << std::dec << want[i].status << ")";
  }
  EXPECT_EQ(differences, 32 + 2 + 16 + 256);
#endif
}

TEST(Arm7Oracle, CompiledKernels) {
#ifndef ARM7_QEMU
  GTEST_SKIP() << "qemu-arm or arm-none-eabi-gcc not found at configure time";
#else
  namespace fs = std::filesystem;
  const fs::path out = fs::temp_directory_path() / ("vexil_arm7_kernels_" + std::to_string(std::rand()));
  const std::string cmd =
      std::string(ARM7_QEMU) + " -cpu sa1100 " ARM7_ORACLE_DIR "/kernels.elf > " + out.string();
  ASSERT_EQ(std::system(cmd.c_str()), 0) << cmd;
  u32 want[64] = {};
  {
    std::ifstream f(out, std::ios::binary);
    f.read(reinterpret_cast<char*>(want), sizeof want);
    ASSERT_EQ(f.gcount(), std::streamsize(sizeof want));
  }
  fs::remove(out);

  std::ifstream bin(ARM7_ORACLE_DIR "/kernels.bin", std::ios::binary);
  std::vector<char> image((std::istreambuf_iterator<char>(bin)), std::istreambuf_iterator<char>());
  ASSERT_FALSE(image.empty());
  ASSERT_LT(image.size(), 0x20000u);
  CoreFixture f;
  std::memcpy(&f.bus.ram()[0x10000], image.data(), image.size());
  f.bus.put32(0x8, 0xEAFFFFFE);  // the exit SWI parks on vector 8
  f.cpu.pc = 0x10000;
  for (int i = 0; i < 200000 && f.cpu.pc != 8 && f.cpu.running; ++i) f.cpu.run(512);
  ASSERT_EQ(f.cpu.pc, 8u) << "the kernels did not reach their exit SWI";
  EXPECT_EQ(f.cpu.undefined_count, 0u);
  for (int i = 0; i < 64; ++i) EXPECT_EQ(f.bus.get32(0x30000 + 4 * i), want[i]) << "result word " << i;
#endif
}

}  // namespace
}  // namespace vexil::aica::test
