// The instruction routines against qemu-sh4 running the same instructions
// (tools/sh4oracle). oracle_ops.h lists what is left out and why; those
// instructions are covered by the hand tables of routines_test.cpp.
#include <gtest/gtest.h>

#include <unistd.h>

#include <bit>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <vector>

#include "oracle_ops.h"
#include "sh4/routines.h"

namespace vexil::sh4 {
namespace {

// Written to the oracle's input as raw bytes, so the order and width of these fields are the file
// format: six words, 24 bytes a record.
struct Record {
  u32 op, a, b, t, hi, lo;
};
// Read back as raw bytes in the same way, 16 bytes a record.
struct Result {
  u32 r, t, hi, lo;
};

// What the routines give for one record, in the oracle's output form.
Result expected(const Record& k) {
  Context c{};
  c.t = k.t & 1;
  // Outputs an instruction does not produce stay zero, and the test compares all four fields, so
  // the oracle has to report zero there too.
  Result out{0, 0, 0, 0};
  switch (k.op) {
    case OP_CMP_STR: out.t = sh4_cmp_str(k.b, k.a); break;
    case OP_DMULS: sh4_dmuls(&c, k.a, k.b); out.hi = c.mach; out.lo = c.macl; break;
    case OP_DMULU: sh4_dmulu(&c, k.a, k.b); out.hi = c.mach; out.lo = c.macl; break;
    case OP_MAC_L:
      c.mach = k.hi;
      c.macl = k.lo;
      sh4_mac_l(&c, k.b, k.a);  // MAC.L @Rm+,@Rn+ multiplies the two loads
      out.hi = c.mach;
      out.lo = c.macl;
      break;
    case OP_ROTCL: out.r = sh4_rotcl(&c, k.a); out.t = c.t; break;
    case OP_ROTCR: out.r = sh4_rotcr(&c, k.a); out.t = c.t; break;
    case OP_SUBC: out.r = sh4_subc(&c, k.a, k.b); out.t = c.t; break;
    case OP_SHAD: out.r = sh4_shad(k.a, k.b); break;
    case OP_SHLD: out.r = sh4_shld(k.a, k.b); break;
    case OP_FTRC_SINGLE: out.r = sh4_ftrc_single(std::bit_cast<float>(k.a)); break;
    case OP_FTRC_DOUBLE:
      out.r = sh4_ftrc_double(std::bit_cast<double>((static_cast<u64>(k.a) << 32) | k.b));
      break;
    case OP_FSQRT: {
      // The oracle runs with FPSCR 0x00040001 (round toward zero, DN).
      set_host_fp_mode(host_fp_mode_for_fpscr(0x00040001u));
      out.r = sh4_float_to_bits(sh4_fsqrt(std::bit_cast<float>(k.a)));
      // The guest's rounding applies to the square root alone; left on, it would carry over into
      // the records that follow.
      set_host_fp_mode(0);
      break;
    }
  }
  return out;
}

// Indexed by op, so the names must stand in the order of the OP_ values, and a new operation needs
// a name here as well.
const char* op_name(u32 op) {
  static const char* names[] = {"cmp/str", "dmuls.l", "dmulu.l", "mac.l", "rotcl", "rotcr",
                                "subc",    "shad",    "shld",    "ftrc s", "ftrc d", "fsqrt"};
  return op < OP_COUNT ? names[op] : "?";
}

// Random operands with the edges mixed in.
u32 operand(std::mt19937& rng) {
  // Besides the integer limits, these hold shift counts around the register width: -32, -31, 31
  // and 32.
  static const u32 edges[] = {0,           1,           2,           0x7FFFFFFFu, 0x80000000u,
                              0xFFFFFFFFu, 0xFFFFFFE0u, 0x0000001Fu, 0x00000020u, 0xFFFFFFE1u};
  // A quarter of the draws are edges and a quarter are shifted down to vary their width; the
  // remaining half use the full 32 bits.
  switch (rng() % 4) {
    case 0: return edges[rng() % std::size(edges)];
    case 1: return rng() >> (rng() % 32);
    default: return rng();
  }
}

u32 float_operand(std::mt19937& rng) {
  static const float edges[] = {0.0f,          -0.0f,         1.5f,         -1.5f,
                                2147483648.0f, -2147483648.0f, 2147483520.0f, -2147483904.0f,
                                INFINITY,      -INFINITY,      1e-40f,       -0.99f};
  float f;
  do {
    if (rng() % 3 == 0) {
      f = edges[rng() % std::size(edges)];
    } else {
      // Exponents around the 32-bit integer range.
      f = std::ldexp(static_cast<float>(rng()) / 4294967296.0f, static_cast<int>(rng() % 40) - 4);
      if (rng() & 1) f = -f;
    }
  } while (std::isnan(f));  // qemu's FTRC of NaN is known wrong
  return std::bit_cast<u32>(f);
}

// Generates the records for every operation first, passes them through a single qemu run, then
// pairs result i with record i. The pairing rests on position alone, so the oracle must answer in
// input order.
TEST(Sh4Oracle, RoutinesAgreeWithQemuOnRandomOperands) {
#if !defined(VEXIL_SH4ORACLE_ELF) || !defined(VEXIL_QEMU_SH4)
  GTEST_SKIP() << "qemu-sh4 or the SH-4 cross compiler is not installed";
#else
  // The fixed seed repeats the same operands on each run, so a reported mismatch can be
  // reproduced.
  std::mt19937 rng(20261219);
  std::vector<Record> records;
  for (u32 op = 0; op < OP_COUNT; ++op) {
    for (int i = 0; i < 3000; ++i) {
      // Braces evaluate the draws from left to right, which keeps the sequence independent of the
      // compiler.
      Record k{op, operand(rng), operand(rng), static_cast<u32>(rng() & 1), operand(rng),
               operand(rng)};
      if (op == OP_FTRC_SINGLE || op == OP_FSQRT) k.a = float_operand(rng);
      if (op == OP_FSQRT) {
        // Clearing the sign keeps the operand of the square root from being negative.
        k.a &= 0x7FFFFFFFu;
        // Denormal operands with DN = 1 are outside what qemu models.
        if ((k.a & 0x7F800000u) == 0) k.a = 0;
      }
      if (op == OP_FTRC_DOUBLE) {
        double d = static_cast<double>(std::bit_cast<float>(float_operand(rng)));
        // A widened float has at most 24 significant bits; the added fraction produces doubles
        // that no float can hold.
        if (rng() % 2) d += static_cast<double>(rng() % 1000) / 1000.0;
        const u64 bits = std::bit_cast<u64>(d);
        k.a = static_cast<u32>(bits >> 32);
        k.b = static_cast<u32>(bits);
      }
      records.push_back(k);
    }
  }
  // The process id keeps test processes running at the same time from sharing files.
  const std::string base = testing::TempDir() + "/vexil_oracle_" + std::to_string(getpid());
  const std::string in_path = base + ".in", out_path = base + ".out";
  {
    // The inner block closes the stream, which flushes the records to disk before the command
    // reads them.
    std::ofstream in(in_path, std::ios::binary);
    in.write(reinterpret_cast<const char*>(records.data()),
             static_cast<std::streamsize>(records.size() * sizeof(Record)));
  }
  const std::string cmd = std::string(VEXIL_QEMU_SH4) + " " + VEXIL_SH4ORACLE_ELF + " < " +
                          in_path + " > " + out_path;
  ASSERT_EQ(std::system(cmd.c_str()), 0) << cmd;
  std::ifstream out(out_path, std::ios::binary);
  std::vector<char> bytes((std::istreambuf_iterator<char>(out)), std::istreambuf_iterator<char>());
  std::remove(in_path.c_str());
  std::remove(out_path.c_str());
  // Guards the indexing below: truncated output fails here instead of being read past its end.
  ASSERT_EQ(bytes.size(), records.size() * sizeof(Result));
  const auto* got = reinterpret_cast<const Result*>(bytes.data());
  int failures = 0;
  // Stops after 20 mismatches, since one wrong routine could otherwise report thousands.
  for (std::size_t i = 0; i < records.size() && failures < 20; ++i) {
    const Record& k = records[i];
    const Result want = expected(k);
    const Result& q = got[i];
    if (want.r != q.r || want.t != q.t || want.hi != q.hi || want.lo != q.lo) {
      ++failures;
      ADD_FAILURE() << op_name(k.op) << std::hex << " a=" << k.a << " b=" << k.b << " t=" << k.t
                    << " acc=" << k.hi << ":" << k.lo << ": qemu " << q.r << "/" << q.t << "/"
                    << q.hi << ":" << q.lo << ", routines " << want.r << "/" << want.t << "/"
                    << want.hi << ":" << want.lo;
    }
  }
#endif
}

}  // namespace
}  // namespace vexil::sh4
