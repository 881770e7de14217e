// Which tile-accelerator parameters take 64 bytes. The stream arrives in
// 32-byte blocks; a 64-byte parameter is two of them, and its second block
// has no control word of its own, so whoever walks the stream must know the
// sizes to stay in step: the PowerVR core to find the list ends, the
// renderer's decoder to pair each first half with its second. Both ask here.
//
// Sprite vertices and modifier-volume triangles always take 64 bytes, end of
// list, user tile clip and object list set always 32; polygon headers and
// vertices depend on the header's control word.
#pragma once
#include "sh4/types.h"

namespace vexil::pvr {

// The polygon control word's fields that decide the sizes.
inline constexpr u32 kPcwOffset = 1u << 2;
inline constexpr u32 kPcwTexture = 1u << 3;
inline constexpr u32 kPcwTwoVolumes = 1u << 6;
constexpr u32 pcw_colour_type(u32 pcw) { return (pcw >> 4) & 3; }

// A polygon header (on a polygon list) with intensity colour (type 2) takes
// 64 bytes when its face colours do not fit in its first half: with two
// volumes, or textured with an offset colour.
constexpr bool polygon_header_takes_64_bytes(u32 pcw) {
  const bool two_volumes = pcw & kPcwTwoVolumes;
  return pcw_colour_type(pcw) == 2 &&
         (two_volumes || ((pcw & kPcwTexture) && (pcw & kPcwOffset)));
}

// The vertices under a polygon header take 64 bytes when textured with
// floating colour (type 1) or with two volumes.
constexpr bool polygon_vertex_takes_64_bytes(u32 pcw) {
  return (pcw & kPcwTexture) && (pcw_colour_type(pcw) == 1 || (pcw & kPcwTwoVolumes));
}

}  // namespace vexil::pvr
