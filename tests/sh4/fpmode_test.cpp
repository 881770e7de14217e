/*
 * Pins how a 16-bit mode word steers the host's rounding and denormal handling, and what the FSCA
 * sine table holds bit for bit. The mode is state of the running thread, so the tests that set it
 * hold a RestoreFpMode guard whose destructor returns to mode 0. The arithmetic test computes
 * under the guest's mode but compares under the default one. The table tests read their entries
 * through two helpers that return raw bits.
 */
#include <gtest/gtest.h>

#include <bit>
#include <cfenv>
#include <cmath>
#include <numbers>
#include <xmmintrin.h>

#include "sh4/fpmode.h"

namespace vexil::sh4 {
namespace {

// Bit 15 of MXCSR flushes denormal results to zero and bit 6 takes denormal operands as zero; the
// tests expect the two to move together.
unsigned flush_bits() { return _mm_getcsr() & 0x8040u; }

struct RestoreFpMode {
  ~RestoreFpMode() { set_host_fp_mode(0); }
};

TEST(FpMode, ModeWordSelectsRoundingAndFlushing) {
  RestoreFpMode restore;
  struct Case {
    u16 mode;
    int round;
    unsigned flush;
  } cases[] = {
      {0x101, FE_TOWARDZERO, 0x8040u}, {0x000, FE_TONEAREST, 0u}, {0x001, FE_TOWARDZERO, 0u},
      {0x100, FE_TONEAREST, 0x8040u},  {0xFF00, FE_TONEAREST, 0x8040u}, {0x000, FE_TONEAREST, 0u},
  };
  // The cases run in order on the same thread state, so the final 0x000 shows that what 0xFF00
  // switched on is switched off again.
  for (const auto& k : cases) {
    set_host_fp_mode(k.mode);
    EXPECT_EQ(std::fegetround(), k.round) << std::hex << k.mode;
    EXPECT_EQ(flush_bits(), k.flush) << std::hex << k.mode;
  }
}

TEST(FpMode, HostArithmeticFollowsTheMode) {
  RestoreFpMode restore;
  // volatile makes the divisions happen at run time, under the mode then in force, instead of
  // being folded by the compiler.
  volatile float one = 1.0f, three = 3.0f, small = 1e-38f;
  set_host_fp_mode(0);
  const float nearest = one / three;
  const float half_small = small / 4.0f;  // a denormal
  EXPECT_NE(half_small, 0.0f);
  set_host_fp_mode(0x101);
  const float toward_zero = one / three;
  const float flushed = small / 4.0f;
  // While denormal operands count as zero, a denormal would compare equal to 0.0f, so the default
  // mode has to be back before the checks.
  set_host_fp_mode(0);
  EXPECT_EQ(std::bit_cast<u32>(nearest), 0x3EAAAAABu);
  EXPECT_EQ(std::bit_cast<u32>(toward_zero), 0x3EAAAAAAu);
  EXPECT_EQ(flushed, 0.0f);
}

TEST(FpMode, FpscrGivesTheModeWord) {
  struct Case {
    u32 fpscr;
    u16 mode;
  } cases[] = {
      {0x00000000u, 0x000}, {0x00000001u, 0x001}, {0x00000002u, 0x001}, {0x00000003u, 0x001},
      {0x00040000u, 0x100}, {0x00040001u, 0x101}, {0x003BFFFCu, 0x000}, {0x003FFFFFu, 0x101},
  };
  // A nonzero value in bits 0-1 gives 0x001 and bit 18 gives 0x100; 0x003BFFFC sets the other bits
  // below bit 22 and gives 0.
  for (const auto& k : cases) EXPECT_EQ(host_fp_mode_for_fpscr(k.fpscr), k.mode) << std::hex << k.fpscr;
}

// The control bits of MXCSR (its status flags, bits 0-5, left out).
unsigned mxcsr_control() { return _mm_getcsr() & ~0x3Fu; }

TEST(FpMode, ScopedDefaultEnvironmentRestoresTheGuestMode) {
  RestoreFpMode restore;
  // The caller's mode set through the C library and MXCSR together, and
  // through MXCSR alone: both are taken back exactly, whatever the C
  // library's own environment calls do with MXCSR.
  struct Case {
    u16 mode;
    unsigned mxcsr;  // 0: as set_host_fp_mode leaves it
  } cases[] = {{0x101, 0}, {0x100, 0}, {0x001, 0}, {0x000, 0x1F80u | 0x6000u | 0x8040u},
               {0x000, 0x1F80u | 0x4000u}};
  for (const auto& k : cases) {
    SCOPED_TRACE(testing::Message() << std::hex << k.mode << " " << k.mxcsr);
    set_host_fp_mode(k.mode);
    if (k.mxcsr != 0) _mm_setcsr(k.mxcsr);
    const unsigned before = mxcsr_control();
    const int round_before = std::fegetround();
    {
      ScopedDefaultFpEnv scope;
      EXPECT_EQ(std::fegetround(), FE_TONEAREST);
      EXPECT_EQ(mxcsr_control(), kDefaultMxcsr);
      volatile float one = 1.0f, three = 3.0f, small = 1e-38f;
      EXPECT_EQ(std::bit_cast<u32>(one / three), 0x3EAAAAABu);  // SSE arithmetic rounds to nearest
      EXPECT_NE(small / 4.0f, 0.0f);                              // and keeps denormals
    }
    EXPECT_EQ(mxcsr_control(), before);
    EXPECT_EQ(std::fegetround(), round_before);
    // Clears both the C library's rounding and MXCSR, so that a case does not start from the
    // previous one's state.
    set_host_fp_mode(0);
    _mm_setcsr(kDefaultMxcsr);
  }
}

// Sine and cosine are interleaved, with 65536 angles to a full turn. Raw bits keep -0 apart from
// +0, which a float comparison would not.
u32 sine_bits(u32 angle) { return std::bit_cast<u32>(sh4_fsca_table()[2 * angle]); }
u32 cosine_bits(u32 angle) { return std::bit_cast<u32>(sh4_fsca_table()[2 * angle + 1]); }

TEST(Fsca, FixedEntries) {
  struct Case {
    u32 k, bits;
  } cases[] = {
      {0, 0x00000000u},     {1, 0x38C91000u},     {2, 0x39491000u},     {3, 0x3996CA00u},
      {4, 0x39C90E00u},     {8192, 0x3F3504F3u},  {16383, 0x3F800000u}, {16384, 0x3F800000u},
      {16385, 0x3F800000u}, {32767, 0x38C90800u},
  };
  for (const auto& k : cases) EXPECT_EQ(sine_bits(k.k), k.bits) << k.k;
  // The quarter turns.
  EXPECT_EQ(sine_bits(0x0000), 0x00000000u);
  EXPECT_EQ(cosine_bits(0x0000), 0x3F800000u);
  EXPECT_EQ(sine_bits(0x4000), 0x3F800000u);
  // Cosine is the sine a quarter turn on, so this is entry 0x8000, the negated sine of 0: -0. At
  // 0xC000 the index wraps to 0 and gives +0.
  EXPECT_EQ(cosine_bits(0x4000), 0x80000000u);
  EXPECT_EQ(sine_bits(0x8000), 0x80000000u);
  EXPECT_EQ(cosine_bits(0x8000), 0xBF800000u);
  EXPECT_EQ(sine_bits(0xC000), 0xBF800000u);
  EXPECT_EQ(cosine_bits(0xC000), 0x00000000u);
}

TEST(Fsca, QuadrantIdentitiesAndAccuracy) {
  for (u32 i = 0; i < 65536; ++i) {
    ASSERT_EQ(sine_bits(i), sine_bits(i & 0x7FFF) ^ (i >= 0x8000 ? 0x80000000u : 0u)) << i;
    ASSERT_EQ(cosine_bits(i), sine_bits((i + 0x4000) & 0xFFFF)) << i;
    const double exact = std::sin(static_cast<double>(i) * (std::numbers::pi / 32768.0));
    ASSERT_NEAR(sh4_fsca_table()[2 * i], exact, 1.2e-7) << i;
  }
  // Not symmetric about a quarter turn: S[32767] differs from S[1].
  EXPECT_NE(sine_bits(32767), sine_bits(1));
}

}  // namespace
}  // namespace vexil::sh4
