/*
 * Checks how fog settings are read from an image of the video registers, and what a fresh
 * FrameParams holds. The fog tests fill a zeroed Regs, pass it to read_fog_params and compare the
 * resulting fields. The fresh-object test and the null-pointer test share expect_defaults, so both
 * hold to one set of defaults.
 */
#include "render/frame_params.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

namespace vexil::render {
namespace {

struct Regs {
  std::vector<u32> r = std::vector<u32>(2048, 0);
  // Takes a byte offset and turns it into a word index, so offsets must stay below 8192.
  u32& at(u32 offset) { return r[offset / 4]; }
};

void expect_defaults(const FogParams& p) {
  EXPECT_EQ(p.density, 1.0f);
  EXPECT_EQ(p.ram_colour, 0u);
  EXPECT_EQ(p.vertex_colour, 0u);
  EXPECT_FALSE(p.clamp_enabled);
  EXPECT_EQ(p.clamp_min, 0u);
  EXPECT_EQ(p.clamp_max, 0xFFFFFFFFu);
  for (int k = 0; k < 128; ++k) EXPECT_EQ(p.table_high[k] | p.table_low[k], 0) << k;
}

TEST(FrameParams, Defaults) {
  const FrameParams fp;
  EXPECT_EQ(fp.viewport_x, 0.0f);
  EXPECT_EQ(fp.viewport_width, 640.0f);
  EXPECT_EQ(fp.viewport_height, 480.0f);
  u32 bits;
  std::memcpy(&bits, &fp.alpha_ref, 4);
  // The float nearest 1/255, compared by its bits so that a neighbouring value fails.
  EXPECT_EQ(bits, 0x3B808081u);
  expect_defaults(fp.fog);
}

TEST(FogParams, NullRegistersGiveDefaultsOverEarlierValues) {
  Regs regs;
  regs.at(0xB0) = 0x123456;
  regs.at(0xC0) = 5;
  regs.at(0x200) = 0xFFFF;
  FogParams p;
  read_fog_params(regs.r.data(), p);
  // Minimum 5 with the maximum left at 0 is not the full range, so clamping is on and the null
  // read has something to undo.
  EXPECT_TRUE(p.clamp_enabled);
  read_fog_params(nullptr, p);
  expect_defaults(p);
}

TEST(FogParams, DensityFromMantissaAndSignedExponent) {
  // The high byte over 128, times two to the signed low byte: 0x40FF is 0.5 x 2^-1 = 0.25. 0x0180
  // gives 2^-135, a subnormal that must not become zero.
  const struct {
    u32 reg;
    float density;
  } cases[] = {{0x8000, 1.0f}, {0x8007, 128.0f}, {0x40FF, 0.25f}, {0xFF00, 255.0f / 128},
               {0x0000, 0.0f}, {0x0180, 0x1p-135f}, {0xFF7F, 255.0f / 128 * 0x1p127f}};
  for (const auto& c : cases) {
    Regs regs;
    regs.at(0xB8) = c.reg;
    FogParams p;
    read_fog_params(regs.r.data(), p);
    EXPECT_EQ(p.density, c.density) << std::hex << c.reg;
  }
}

TEST(FogParams, ColoursClampsAndTable) {
  Regs regs;
  regs.at(0xB0) = 0xAB123456u;  // the top byte is not a colour
  regs.at(0xB4) = 0x00FF0080u;
  // The ones in the upper half must not reach the tables.
  for (u32 k = 0; k < 128; ++k) regs.at(0x200 + 4 * k) = 0xFFFF0000u | (k << 8) | (255 - k);
  regs.at(0x200) = 0x1234ABCDu;
  regs.at(0xBC) = 0xFFFFFFFFu;  // the clamp registers as reset
  FogParams p;
  read_fog_params(regs.r.data(), p);
  u8 bytes[4];
  std::memcpy(bytes, &p.ram_colour, 4);
  EXPECT_EQ(bytes[0], 0x12);  // red first in memory
  EXPECT_EQ(bytes[1], 0x34);
  EXPECT_EQ(bytes[2], 0x56);
  EXPECT_EQ(bytes[3], 0xFF);
  EXPECT_EQ(p.vertex_colour, 0xFF8000FFu);
  EXPECT_EQ(p.table_high[0], 0xAB);
  EXPECT_EQ(p.table_low[0], 0xCD);
  for (u32 k = 1; k < 128; ++k) {
    EXPECT_EQ(p.table_high[k], k);
    EXPECT_EQ(p.table_low[k], 255 - k);
  }
  EXPECT_FALSE(p.clamp_enabled);

  // Clamping is off just when the limits are 0 and all ones together.
  const struct {
    u32 min, max;
    bool enabled;
  } clamps[] = {{0, 0xFFFFFFFFu, false}, {0, 0xFFFFFFFEu, true}, {0x01000000u, 0xFFFFFFFFu, true}};
  for (const auto& c : clamps) {
    regs.at(0xC0) = c.min;
    regs.at(0xBC) = c.max;
    read_fog_params(regs.r.data(), p);
    EXPECT_EQ(p.clamp_enabled, c.enabled);
    EXPECT_EQ(p.clamp_min, c.min);
    EXPECT_EQ(p.clamp_max, c.max);
  }
}

}  // namespace
}  // namespace vexil::render
