/*
 * Checks the SH-4 instruction routines against hand-worked tables and against host arithmetic.
 * Most tests build a Context with fresh(), call a routine on it and inspect the registers it
 * changed. Flags pass between routines through the context: T lives in c.t, while Q, M and S are
 * bits of c.sr. The division helpers chain routines through these flags as guest code would, so
 * the order of their calls matters. Tests that change the host's floating-point mode hold a guard
 * that puts it back.
 */
#include <gtest/gtest.h>

#include <cfenv>
#include <cmath>
#include <limits>
#include <random>
#include <vector>

#include "sh4/routines.h"
#include "sh4/trace.h"
#include "support/test_kit.h"

namespace vexil::sh4 {
namespace {

using testkit::FlatMemory;

// Every test that writes FPSCR leaves the host mode as it found it.
struct RestoreFpMode {
  ~RestoreFpMode() { set_host_fp_mode(0); }
};

Context fresh() { return testkit::power_on_context(); }

TEST(Routines, SrReadMergesT) {
  Context c = fresh();
  c.sr = 0x400000F0u;
  c.t = 1;
  EXPECT_EQ(sh4_read_sr(&c), 0x400000F1u);
  c.sr = 0x400000F1u;
  c.t = 0;
  EXPECT_EQ(sh4_read_sr(&c), 0x400000F0u);
}

// A change of IMASK or BL can let a pending interrupt in, so it must set next_poll to 0 and make
// the next deadline check fire. The other bits leave the deadline alone, and a change of RB swaps
// the register banks.
TEST(Routines, SrWriteMasksBanksAndSetsThePollDeadline) {
  struct Case {
    u32 old_sr, value;
    bool polls;
    bool swaps;
  } cases[] = {
      {0x700000F0u, 0x700000E0u, true, false},   // IMASK only
      {0x600000F0u, 0x700000F0u, true, false},   // BL only
      {0x700000F0u, 0x70000303u, true, false},   // Q, M, S and IMASK
      {0x700000F0u, 0x700003F2u, false, false},  // Q, M, S only
      {0x700000F0u, 0x700000F1u, false, false},  // T only
      {0x500000F0u, 0x700000F0u, false, true},   // RB set
      {0x700000F0u, 0x500000F0u, false, true},   // RB cleared
      {0x500000F0u, 0xD00000F0u, false, false},  // bits outside the mask
  };
  for (const auto& k : cases) {
    Context c = fresh();
    c.sr = k.old_sr;
    // 1234 is a marker that shows whether the write touched the deadline; the 100 + i below does
    // the same for a bank swap.
    c.next_poll = 1234;
    for (u32 i = 0; i < 8; ++i) {
      c.r[i] = i;
      c.r_bank[i] = 100 + i;
    }
    const u32 stored = sh4_write_sr(&c, k.value);
    EXPECT_EQ(stored, k.value & kSrMask);
    EXPECT_EQ(c.sr, k.value & kSrMask);
    EXPECT_EQ(c.t, k.value & 1u);
    EXPECT_EQ(c.next_poll, k.polls ? 0u : 1234u) << std::hex << k.old_sr << " " << k.value;
    EXPECT_EQ(c.r[3], k.swaps ? 103u : 3u) << std::hex << k.value;
    EXPECT_EQ(c.r_bank[3], k.swaps ? 3u : 103u);
  }
  Context c = fresh();
  sh4_write_sr(&c, 0xFFFFFFFFu);
  // Writing all ones shows the mask itself. Bit 0 stays in the stored value and is copied to c.t
  // too.
  EXPECT_EQ(c.sr, 0x700083F3u);
  EXPECT_EQ(c.t, 1u);
  // Setting RB and clearing it again brings the first bank back.
  c = fresh();
  // fresh() starts with RB set, so the three writes swap three times. An odd number of swaps
  // leaves the 7 in r_bank.
  c.r[0] = 7;
  sh4_write_sr(&c, 0x500000F0u);
  sh4_write_sr(&c, 0x700000F0u);
  sh4_write_sr(&c, 0x500000F0u);
  EXPECT_EQ(c.r_bank[0], 7u);
}

TEST(Routines, FpscrWriteSwapsBanksOnceAndSetsTheHostMode) {
  RestoreFpMode restore;
  Context c = fresh();
  for (u32 i = 0; i < 16; ++i) {
    c.fr[i] = i;
    c.xf[i] = 0x100 + i;
  }
  // Bit 21 (FR) goes from 0 to 1, which swaps the banks. The same value written again must not
  // swap, because the swap follows a change of FR and not its level.
  sh4_write_fpscr(&c, 0x00240001u);
  EXPECT_EQ(c.fpscr, 0x00240001u);
  EXPECT_EQ(c.fr[5], 0x105u);
  EXPECT_EQ(std::fegetround(), FE_TOWARDZERO);
  sh4_write_fpscr(&c, 0x00240001u);
  EXPECT_EQ(c.fr[5], 0x105u);
  sh4_write_fpscr(&c, 0x00000000u);  // FR cleared: back
  EXPECT_EQ(c.fr[5], 5u);
  EXPECT_EQ(std::fegetround(), FE_TONEAREST);
  sh4_write_fpscr(&c, 0xFFFFFFFFu);
  EXPECT_EQ(c.fpscr, 0x003FFFFFu);
  EXPECT_EQ(c.fr[5], 0x105u);
  // FRCHG swaps and flips FR but leaves the host mode alone.
  set_host_fp_mode(0);
  // FPSCR still holds a nonzero rounding field here while the host was put back to nearest by
  // hand. If FRCHG derived the mode again, the rounding check below would fail.
  sh4_frchg(&c);
  EXPECT_EQ(c.fr[5], 5u);
  EXPECT_EQ(c.fpscr, 0x001FFFFFu);
  EXPECT_EQ(std::fegetround(), FE_TONEAREST);
}

// The result is 1 when at least one byte matches the byte in the same position: 0x34 in the first
// case, the leading 0x12 in the third and the low 0x78 in the fourth.
TEST(Routines, CmpStr) {
  EXPECT_EQ(sh4_cmp_str(0x12345678u, 0xAB34CDEFu), 1u);
  EXPECT_EQ(sh4_cmp_str(0x12345678u, 0x21436587u), 0u);
  EXPECT_EQ(sh4_cmp_str(0x12345678u, 0x12000000u), 1u);
  EXPECT_EQ(sh4_cmp_str(0x00000078u, 0xFFFFFF78u), 1u);
  EXPECT_EQ(sh4_cmp_str(0xFFFFFFFFu, 0x00000000u), 0u);
}

TEST(Routines, Div1SingleStepExample) {
  Context c = fresh();
  c.sr &= ~(kSrQ | kSrM);
  c.t = 0;
  // The shift moves bit 31 out and leaves 0, and 0 - 1 borrows. The bit shifted out pays for that
  // borrow, so Q ends at 0, equal to M, and T gives the quotient bit 1.
  EXPECT_EQ(sh4_div1(&c, 0x80000000u, 1), 0xFFFFFFFFu);
  EXPECT_EQ(c.sr & kSrQ, 0u);
  EXPECT_EQ(c.t, 1u);
}

// DIV0U and 32 x (ROTCL, DIV1), then ROTCL: the unsigned 64/32 quotient
// whenever the high word is below the divisor.
u32 udiv64(u32 hi, u32 lo, u32 d) {
  Context c = fresh();
  c.sr &= ~(kSrQ | kSrM);
  c.t = 0;
  u32 r1 = hi, r4 = lo;
  for (int i = 0; i < 32; ++i) {
    // Moves the next dividend bit into T for DIV1 and takes in the quotient bit that the previous
    // DIV1 left there, so r4 turns from dividend into quotient.
    r4 = sh4_rotcl(&c, r4);
    r1 = sh4_div1(&c, r1, d);
  }
  // The last quotient bit is still in T after the loop and needs one more rotation to enter r4.
  return sh4_rotcl(&c, r4);
}

// The classic signed 32/32 sequence: sign-extend with SUBC, DIV0S, 32 steps,
// ROTCL and ADDC of the final T.
s32 sdiv32(s32 n, s32 d) {
  Context c = fresh();
  u32 r1 = static_cast<u32>(n), r0 = static_cast<u32>(d), r2 = 0, r3 = 0;
  // DIV0S puts the dividend's sign in Q (bit 8), the divisor's in M (bit 9) and their exclusive or
  // in T. It is written out here because SUBC and DIV1 depend on these flags.
  auto div0s = [&](u32 m, u32 rn) {
    const u32 q = rn >> 31, mm = m >> 31;
    c.sr = (c.sr & ~(kSrQ | kSrM)) | (q << 8) | (mm << 9);
    c.t = q ^ mm;
  };
  // r2 is zero, so T becomes the sign of n. The first SUBC spreads it over r3 as the high word, 0
  // or -1, and leaves T as it was for the second.
  div0s(r2, r1);
  r3 = sh4_subc(&c, r3, r3);
  // Takes 1 from a negative dividend, so that the quotient truncates toward zero: -7 enters the
  // loop as -8.
  r1 = sh4_subc(&c, r1, r2);
  div0s(r0, r3);
  for (int i = 0; i < 32; ++i) {
    r1 = sh4_rotcl(&c, r1);
    r3 = sh4_div1(&c, r3, r0);
  }
  r1 = sh4_rotcl(&c, r1);
  // After 33 rotations T is again the one set by the second DIV0S: 1 when the signs differ. The
  // quotient is then in one's complement, and adding T corrects it: for -7 / 2, -4 becomes -3.
  r1 = r1 + r2 + c.t;  // addc r2,r1
  return static_cast<s32>(r1);
}

TEST(Routines, Div1FullDivisionsMatchHostDivision) {
  std::mt19937 rng(1234);
  for (int i = 0; i < 4000; ++i) {
    // The shift binds tighter than the OR, so the divisor is a random width and at least 1.
    const u32 d = rng() >> (rng() % 32) | 1u;
    const u32 lo = rng();
    // Keeping the high word below the divisor makes the quotient fit in 32 bits, as udiv64
    // requires.
    const u32 hi = d > 1 ? rng() % d : 0;
    const u64 n = (static_cast<u64>(hi) << 32) | lo;
    ASSERT_EQ(udiv64(hi, lo, d), static_cast<u32>(n / d)) << std::hex << n << " / " << d;
  }
  const s32 edge[] = {0, 1, -1, 2, -2, 7, -7, 0x7FFFFFFF, -0x7FFFFFFF - 1, 123456789, -987654321};
  for (s32 n : edge) {
    for (s32 d : edge) {
      // Division by zero and the lowest integer divided by -1 are undefined on the host, so there
      // is no reference value for them.
      if (d == 0 || (n == -0x7FFFFFFF - 1 && d == -1)) continue;
      EXPECT_EQ(sdiv32(n, d), n / d) << n << " / " << d;
    }
  }
  for (int i = 0; i < 4000; ++i) {
    const s32 n = static_cast<s32>(rng()) >> (rng() % 32);
    s32 d = static_cast<s32>(rng()) >> (rng() % 32);
    if (d == 0 || (n == -0x7FFFFFFF - 1 && d == -1)) continue;
    ASSERT_EQ(sdiv32(n, d), n / d) << n << " / " << d;
  }
}

TEST(Routines, DmulAndMacL) {
  Context c = fresh();
  sh4_dmuls(&c, 0xFFFFFFFEu, 3);  // -2 * 3
  EXPECT_EQ(c.mach, 0xFFFFFFFFu);
  EXPECT_EQ(c.macl, 0xFFFFFFFAu);
  // The same bits read as unsigned: 0xFFFFFFFE * 3 is 0x2FFFFFFFA, so the low word matches the
  // signed product and only MACH differs.
  sh4_dmulu(&c, 0xFFFFFFFEu, 3);
  EXPECT_EQ(c.mach, 2u);
  EXPECT_EQ(c.macl, 0xFFFFFFFAu);

  struct Case {
    bool s;
    u64 acc;
    u32 a, b;
    u64 want;
  } cases[] = {
      // S clear: a plain 64-bit add, carrying past bit 47.
      {false, 0x00007FFFFFFFFFFFull, 2, 3, 0x0000800000000005ull},
      {false, 0xFFFFFFFFFFFFFFFFull, 1, 1, 0},
      // S set: saturation at +-2^47.
      {true, 0x00007FFFFFFFFFFFull, 2, 3, 0x00007FFFFFFFFFFFull},
      {true, 0x0000800000000000ull, 0xFFFFFFFFu, 1, 0xFFFF800000000000ull},
      {true, 0, 0x80000000u, 0x80000000u, 0x00007FFFFFFFFFFFull},
      {true, 0xFFFF800000000005ull, 0xFFFFFFFFu, 2, 0xFFFF800000000003ull},
      {true, 0x00007FFF00000000ull, 0x7FFFFFFFu, 0x7FFFFFFFu, 0x00007FFFFFFFFFFFull},
      // S set: the accumulator is first sign-extended from bit 47.
      {true, 0x1234000000000010ull, 1, 1, 0x0000000000000011ull},
      {true, 0x0000FFFFFFFFFFFFull, 1, 2, 0x0000000000000001ull},
  };
  // With S set, 0x0000800000000000 reads as -2^47, and adding -1 clamps to 0xFFFF800000000000.
  // Likewise 0x0000FFFFFFFFFFFF reads as -1, so adding 2 gives 1.
  for (const auto& k : cases) {
    c = fresh();
    if (k.s) c.sr |= kSrS;
    c.mach = static_cast<u32>(k.acc >> 32);
    c.macl = static_cast<u32>(k.acc);
    sh4_mac_l(&c, k.a, k.b);
    EXPECT_EQ((static_cast<u64>(c.mach) << 32) | c.macl, k.want)
        << std::hex << k.acc << " + " << k.a << "*" << k.b << " S=" << k.s;
  }
}

TEST(Routines, RotatesThroughTAndSubc) {
  Context c = fresh();
  c.t = 1;
  EXPECT_EQ(sh4_rotcl(&c, 0x80000001u), 0x00000003u);
  EXPECT_EQ(c.t, 1u);
  // Uses the T that the rotation above left: that 1 enters at bit 31, and the 0 from the bottom
  // becomes the new T.
  EXPECT_EQ(sh4_rotcr(&c, 0x00000002u), 0x80000001u);
  EXPECT_EQ(c.t, 0u);
  struct Case {
    u32 rn, rm, t, want, t_out;
  } cases[] = {
      {5, 3, 0, 2, 0},          {5, 3, 1, 1, 0},          {3, 5, 0, 0xFFFFFFFEu, 1},
      {0, 0, 1, 0xFFFFFFFFu, 1}, {0, 0xFFFFFFFFu, 1, 0, 1}, {0x80000000u, 1, 0, 0x7FFFFFFFu, 0},
  };
  // In the fifth case 0 - 0xFFFFFFFF - 1 wraps back to 0. The result equals rn, yet a borrow is
  // due, so comparing those two alone would miss it.
  for (const auto& k : cases) {
    c.t = k.t;
    EXPECT_EQ(sh4_subc(&c, k.rn, k.rm), k.want) << k.rn << " " << k.rm << " " << k.t;
    EXPECT_EQ(c.t, k.t_out);
  }
}

TEST(Routines, ShadShldEdges) {
  struct Case {
    u32 v;
    s32 count;
    u32 shad, shld;
  } cases[] = {
      {0x80000000u, -32, 0xFFFFFFFFu, 0},          {0x40000000u, -32, 0, 0},
      {0x80000000u, -1, 0xC0000000u, 0x40000000u}, {0x80000000u, -31, 0xFFFFFFFFu, 1},
      {0x00000001u, 31, 0x80000000u, 0x80000000u}, {0x00000002u, 31, 0, 0},
      {0x12345678u, 0, 0x12345678u, 0x12345678u},  {0x12345678u, 32, 0x12345678u, 0x12345678u},
      {0x12345678u, 4, 0x23456780u, 0x23456780u},  {0xF0000000u, -4, 0xFF000000u, 0x0F000000u},
      {0x80000000u, -64, 0xFFFFFFFFu, 0},          {0x80000000u, -33, 0xC0000000u, 0x40000000u},
  };
  // The sign of the count picks the direction and its low five bits the distance. A count of 32
  // therefore shifts nothing, and -33 shifts right by 1. When a negative count has zero low bits,
  // as -32 and -64 do, the value is shifted out entirely: SHAD leaves copies of the sign, SHLD
  // zero.
  for (const auto& k : cases) {
    EXPECT_EQ(sh4_shad(k.v, static_cast<u32>(k.count)), k.shad) << std::hex << k.v << " " << std::dec << k.count;
    EXPECT_EQ(sh4_shld(k.v, static_cast<u32>(k.count)), k.shld) << std::hex << k.v << " " << std::dec << k.count;
  }
}

TEST(Routines, FtrcEdges) {
  const float inf = std::numeric_limits<float>::infinity();
  const float nan = std::numeric_limits<float>::quiet_NaN();
  struct Case {
    double x;
    u32 want;
  } cases[] = {
      {nan, 0x80000000u},          {inf, 0x7FFFFFFFu},          {2147483648.0, 0x7FFFFFFFu},
      {-2147483649.0, 0x80000000u}, {-inf, 0x80000000u},        {-1.5, 0xFFFFFFFFu},
      {1.9999, 1},                 {-0.0, 0},                   {-2147483648.0, 0x80000000u},
      {2147483520.0, 0x7FFFFF80u}, {1e-40, 0},
  };
  for (const auto& k : cases) {
    // The cast rounds -2147483649.0 to -2^31, which is in range, so just the double call below
    // tests a value past the lower limit. Both give 0x80000000.
    EXPECT_EQ(sh4_ftrc_single(static_cast<float>(k.x)), k.want) << k.x;
    EXPECT_EQ(sh4_ftrc_double(k.x), k.want) << k.x;
  }
  // Only the double form can hold values just inside the range.
  EXPECT_EQ(sh4_ftrc_double(2147483647.9), 0x7FFFFFFFu);
  EXPECT_EQ(sh4_ftrc_double(-2147483648.9), 0x80000000u);
  // Truncation goes toward zero, to -2147483647, one above the lowest integer.
  EXPECT_EQ(sh4_ftrc_double(-2147483647.5), 0x80000001u);
}

TEST(Routines, DoubleRegistersAndPairsStayInTheRegisterFile) {
  Context c = fresh();
  // The even register holds the high word, and 0x3FF00000 is the high word of 1.0.
  c.fr[2] = 0x3FF00000u;
  c.fr[3] = 0;
  EXPECT_EQ(sh4_read_dr(&c, 2), 1.0);
  EXPECT_EQ(sh4_read_dr(&c, 3), 1.0);  // an odd field names the even pair
  sh4_write_dr(&c, 15, -2.0);
  EXPECT_EQ(c.fr[14], 0xC0000000u);
  EXPECT_EQ(c.fr[15], 0u);
  EXPECT_EQ(c.xf[0], 0u);  // nothing past fr[15]
  // In a pair move an odd field selects the other bank: 3 means xf[2] and xf[3]. In the double
  // accesses above, the low bit is ignored instead.
  sh4_write_pair(&c, 3, 0x1111111122222222ull);
  EXPECT_EQ(c.xf[2], 0x11111111u);
  EXPECT_EQ(c.xf[3], 0x22222222u);
  sh4_write_pair(&c, 2, 0x3333333344444444ull);
  EXPECT_EQ(c.fr[2], 0x33333333u);
  EXPECT_EQ(sh4_read_pair(&c, 2), 0x3333333344444444ull);
  EXPECT_EQ(sh4_read_pair(&c, 3), 0x1111111122222222ull);
  sh4_write_pair(&c, 15, 0x5555555566666666ull);
  EXPECT_EQ(c.xf[14], 0x55555555u);
  EXPECT_EQ(c.xf[15], 0x66666666u);
  EXPECT_EQ(c.cycles, 0u);
  EXPECT_EQ(sh4_float_to_bits(-1.0f), 0xBF800000u);
  EXPECT_EQ(sh4_bits_to_float(0x3F800000u), 1.0f);
}

TEST(Routines, Memory64IsHighWordFirst) {
  FlatMemory mem;
  mem.log_accesses = true;
  sh4_write64(&mem, 0x8C000100u, 0x0123456789ABCDEFull);
  // Written through 0x8C000100 and read at 0x0C000100: FlatMemory maps both to the same bytes.
  EXPECT_EQ(mem.read32(0x0C000100u), 0x01234567u);
  EXPECT_EQ(mem.read32(0x0C000104u), 0x89ABCDEFu);
  // Drops the writes and the checking reads from the log, so that the entries below come from
  // sh4_read64 alone.
  mem.accesses.clear();
  EXPECT_EQ(sh4_read64(&mem, 0x8C000100u), 0x0123456789ABCDEFull);
  ASSERT_EQ(mem.accesses.size(), 2u);
  EXPECT_EQ(mem.accesses[0].address, 0x8C000100u);
  EXPECT_EQ(mem.accesses[1].address, 0x8C000104u);
  EXPECT_EQ(mem.accesses[0].size, 4u);
}

TEST(Routines, FtrvAndFiprRoundOnceFromDoubleSums) {
  Context c = fresh();
  std::mt19937 rng(99);
  std::uniform_real_distribution<float> dist(-100.0f, 100.0f);
  for (int round = 0; round < 200; ++round) {
    for (u32 i = 0; i < 16; ++i) {
      c.fr[i] = sh4_float_to_bits(dist(rng));
      c.xf[i] = sh4_float_to_bits(dist(rng));
    }
    // FTRV overwrites its own input vector, so the reference is computed from this copy, which
    // also resets the context for FIPR.
    const Context before = c;
    const u32 n = 4 * (round % 4);
    sh4_ftrv(&c, n);
    for (u32 i = 0; i < 4; ++i) {
      double sum = 0;
      for (u32 j = 0; j < 4; ++j) {
        // The matrix is stored by columns, so row i takes xf[i], xf[i+4], xf[i+8] and xf[i+12]. A
        // product of two floats is exact in double, which leaves just the additions to round
        // before the final conversion.
        sum += static_cast<double>(sh4_bits_to_float(before.xf[i + 4 * j])) *
               sh4_bits_to_float(before.fr[n + j]);
      }
      ASSERT_EQ(c.fr[n + i], sh4_float_to_bits(static_cast<float>(sum))) << round << " " << i;
    }
    c = before;
    // n changes every round and m every fourth, so 16 rounds cover each pairing of the four
    // vectors, including a vector with itself.
    const u32 m = 4 * ((round / 4) % 4);
    sh4_fipr(&c, m, n);
    double dot = 0;
    for (u32 i = 0; i < 4; ++i) {
      dot += static_cast<double>(sh4_bits_to_float(before.fr[m + i])) *
             sh4_bits_to_float(before.fr[n + i]);
    }
    ASSERT_EQ(c.fr[n + 3], sh4_float_to_bits(static_cast<float>(dot)));
    for (u32 i = 0; i < 16; ++i) {
      // FIPR writes its result over the last element of vector n and must leave the rest of the
      // bank unchanged.
      if (i != n + 3) {
        ASSERT_EQ(c.fr[i], before.fr[i]);
      }
    }
  }
  // Identity matrix: FTRV leaves the vector alone.
  c = fresh();
  // Steps of 5 walk the diagonal of the 4x4 matrix: 0, 5, 10 and 15.
  for (u32 i = 0; i < 4; ++i) c.xf[i * 5] = sh4_float_to_bits(1.0f);
  c.fr[12] = sh4_float_to_bits(1.5f);
  c.fr[15] = sh4_float_to_bits(-3.25f);
  sh4_ftrv(&c, 12);
  EXPECT_EQ(sh4_bits_to_float(c.fr[12]), 1.5f);
  EXPECT_EQ(sh4_bits_to_float(c.fr[15]), -3.25f);
  EXPECT_EQ(sh4_fsqrt(2.25f), 1.5f);
}

}  // namespace
}  // namespace vexil::sh4
