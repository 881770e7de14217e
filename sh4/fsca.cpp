// The FSCA table: 65536 {sine, cosine} pairs built once from half a period
// of sine values S[k] ~ sin(2*pi*k / 65536).
#include <bit>
#include <cmath>
#include <numbers>

#include "sh4/fpmode.h"

namespace vexil::sh4 {
namespace {

constexpr u32 kAngles = 65536;
constexpr u32 kHalf = 32768;

// Entries of S whose hardware values are not the correctly rounded sine.
struct FixedEntry {
  u32 k;
  u32 bits;
};
constexpr FixedEntry kFixed[] = {
    {0, 0x00000000u},     {1, 0x38C91000u},     {2, 0x39491000u},     {3, 0x3996CA00u},
    {4, 0x39C90E00u},     {8192, 0x3F3504F3u},  {16383, 0x3F800000u}, {16384, 0x3F800000u},
    {16385, 0x3F800000u}, {32767, 0x38C90800u},
};

struct Table {
  alignas(64) float values[2 * kAngles];

  Table() {
    // The same table whatever mode the guest has put the host in.
    ScopedDefaultFpEnv default_env;
    static u32 s[kHalf];
    for (u32 k = 0; k < kHalf; ++k) {
      const double angle = static_cast<double>(k) * (std::numbers::pi / 32768.0);
      s[k] = std::bit_cast<u32>(static_cast<float>(std::sin(angle)));
    }
    for (const FixedEntry& f : kFixed) s[f.k] = f.bits;
    // Sine and cosine are bit copies of S, negated by flipping the sign.
    for (u32 i = 0; i < kAngles; ++i) {
      const u32 bits = s[i & (kHalf - 1)] ^ (i >= kHalf ? 0x80000000u : 0u);
      values[2 * i] = std::bit_cast<float>(bits);
    }
    for (u32 i = 0; i < kAngles; ++i) {
      values[2 * i + 1] = values[2 * ((i + 0x4000u) & (kAngles - 1))];
    }
  }
};

}  // namespace

const float* sh4_fsca_table() {
  static const Table* table = new Table;  // lives for the whole process
  return table->values;
}

}  // namespace vexil::sh4
