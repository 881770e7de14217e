/*
 * Decodes the raw fog registers into a float density, colours in the renderer's byte order and a
 * table split into two byte arrays, keeping no state between calls.
 */
#include "render/frame_params.h"

#include <cmath>

namespace vexil::render {
namespace {

constexpr u32 kRegFogColRam = 0xB0 / 4;
constexpr u32 kRegFogColVert = 0xB4 / 4;
constexpr u32 kRegFogDensity = 0xB8 / 4;
constexpr u32 kRegFogClampMax = 0xBC / 4;
constexpr u32 kRegFogClampMin = 0xC0 / 4;
constexpr u32 kRegFogTable = 0x200 / 4;

// 0x00RRGGBB -> pixel word with alpha 255.
constexpr u32 fog_colour(u32 r) {
  // Red and blue change places: 0x00FF8000 becomes 0xFF0080FF.
  return 0xFF000000u | (r & 0xFF) << 16 | ((r >> 8) & 0xFF) << 8 | ((r >> 16) & 0xFF);
}

}  // namespace

void read_fog_params(const u32* regs, FogParams& out) {
  out = FogParams{};
  // A non-null regs must hold at least 256 words, as the table ends at index 255.
  if (!regs) return;
  const u32 density = regs[kRegFogDensity];
  // Seven fraction bits and a signed exponent: 0xFF07 gives 255 / 128 * 2^7 = 255.
  const float mantissa = static_cast<float>((density >> 8) & 0xFF) / 128.0f;
  const int exponent = static_cast<s8>(density & 0xFF);
  out.density = mantissa * std::pow(2.0f, static_cast<float>(exponent));
  out.ram_colour = fog_colour(regs[kRegFogColRam]);
  out.vertex_colour = fog_colour(regs[kRegFogColVert]);
  out.clamp_min = regs[kRegFogClampMin];
  out.clamp_max = regs[kRegFogClampMax];
  out.clamp_enabled = out.clamp_min != 0 || out.clamp_max != 0xFFFFFFFFu;
  for (u32 k = 0; k < 128; ++k) {
    const u32 e = regs[kRegFogTable + k];
    out.table_high[k] = static_cast<u8>(e >> 8);
    out.table_low[k] = static_cast<u8>(e);
  }
}

}  // namespace vexil::render
