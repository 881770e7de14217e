// Test entry shared by every test executable. A listener fails any test that
// leaves the host floating-point mode changed (rounding or FTZ/DAZ), and then
// restores the default so later tests are not affected.
#include <cfenv>
#include <gtest/gtest.h>
#if defined(__x86_64__) || defined(_M_X64)
#include <xmmintrin.h>
#endif

namespace {

unsigned mxcsr_flush_bits() {
#if defined(__x86_64__) || defined(_M_X64)
  return _mm_getcsr() & 0x8040u;
#else
  return 0;
#endif
}

void restore_default_fp_mode() {
  std::fesetround(FE_TONEAREST);
#if defined(__x86_64__) || defined(_M_X64)
  _mm_setcsr(_mm_getcsr() & ~0x8040u);
#endif
}

class FpModeListener : public testing::EmptyTestEventListener {
  void OnTestEnd(const testing::TestInfo&) override {
    const int round = std::fegetround();
    const unsigned flush = mxcsr_flush_bits();
    if (round != FE_TONEAREST || flush != 0) {
      restore_default_fp_mode();
      ADD_FAILURE() << "test left the host floating-point mode changed (rounding "
                    << round << ", MXCSR flush bits 0x" << std::hex << flush << ")";
    }
  }
};

}  // namespace

int main(int argc, char** argv) {
  testing::InitGoogleTest(&argc, argv);
  testing::UnitTest::GetInstance()->listeners().Append(new FpModeListener);
  return RUN_ALL_TESTS();
}
