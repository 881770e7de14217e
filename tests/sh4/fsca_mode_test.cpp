// The FSCA table is first built here while the host rounds toward zero and
// flushes denormals, as it does under the guest; its contents must be the
// same as in the default mode.
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <numbers>

#include "sh4/fpmode.h"

namespace vexil::sh4 {
namespace {

TEST(FscaMode, TableIsTheSameWhateverTheModeAtFirstUse) {
  set_host_fp_mode(0x101);
  const float* table = sh4_fsca_table();
  set_host_fp_mode(0);
  // Reference in the default mode: correctly rounded sines, apart from the
  // fixed entries.
  int differ = 0;
  for (u32 k = 5; k < 32767; ++k) {
    if (k == 8192 || (k >= 16383 && k <= 16385)) continue;
    const float want = static_cast<float>(std::sin(static_cast<double>(k) * (std::numbers::pi / 32768.0)));
    differ += std::bit_cast<u32>(table[2 * k]) != std::bit_cast<u32>(want);
  }
  EXPECT_EQ(differ, 0);
}

}  // namespace
}  // namespace vexil::sh4
