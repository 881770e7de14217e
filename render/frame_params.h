// Per-render PowerVR state besides the display list: the viewport, the
// punch-through alpha reference and the fog unit.
#pragma once

#include <array>

#include "sh4/types.h"

namespace vexil::render {

// Colours are renderer pixel words: red bits 0-7, green 8-15, blue 16-23,
// alpha 24-31.
struct FogParams {
  float density = 1.0f;   // FOG_DENSITY
  u32 ram_colour = 0;     // FOG_COL_RAM (table fog)
  u32 vertex_colour = 0;  // FOG_COL_VERT (vertex fog)
  std::array<u8, 128> table_high{};  // fog table entries bits 8-15, entry 0 first
  std::array<u8, 128> table_low{};   // fog table entries bits 0-7
  bool clamp_enabled = false;        // clamp registers differ from their reset values
  u32 clamp_min = 0;                 // FOG_CLAMP_MIN as the register holds it (0xAARRGGBB)
  u32 clamp_max = 0xFFFFFFFFu;       // FOG_CLAMP_MAX as the register holds it
};

struct FrameParams {
  float viewport_x = 0, viewport_y = 0;
  float viewport_width = 640, viewport_height = 480;
  float alpha_ref = 1.0f / 255.0f;  // punch-through alpha reference, 0..1
  FogParams fog;
};

// Resets out to the defaults, then, when regs is given (the PowerVR register
// block indexed by offset / 4, pvr::Core::registers), decodes the fog registers.
void read_fog_params(const u32* regs, FogParams& out);

}  // namespace vexil::render
