// A decoded render: screen-space vertices, strips grouped by the tile
// accelerator's list types, modifier-volume triangles and the depth range.
// Guest colours stay in the accelerator's layout: alpha in bits 24-31, red
// 16-23, green 8-15, blue 0-7.
#pragma once

#include <array>
#include <cstddef>
#include <vector>

#include "sh4/types.h"

namespace vexil::render {

// List types of the tile accelerator; a list's index in Scene::lists is its type.
inline constexpr u32 kListOpaque = 0;
inline constexpr u32 kListOpaqueModVol = 1;
inline constexpr u32 kListTranslucent = 2;
inline constexpr u32 kListTranslucentModVol = 3;
inline constexpr u32 kListPunchThrough = 4;
inline constexpr u32 kListCount = 5;
inline constexpr u32 kNoList = 5;  // decoder state: no list open

inline constexpr u32 kNoSecondVolume = 0xFFFFFFFFu;

struct Vertex {
  float x = 0, y = 0;  // pixels of the 640 x 480 picture
  float z = 0;         // 1/w: larger is nearer
  float u = 0, v = 0;  // 0 when untextured
  u32 base = 0;        // base colour
  u32 offset = 0;      // offset (specular) colour, 0 when none
};

// One polygon strip or one sprite: a triangle strip over
// vertices first .. first + count - 1.
struct Strip {
  u32 first = 0;
  u32 count = 0;
  u32 pcw = 0;      // parameter control word of the header
  u32 isp_tsp = 0;  // ISP/TSP instruction word
  u32 tsp = 0;      // TSP instruction word
  u32 tcw = 0;      // texture control word
  u32 tsp2 = kNoSecondVolume;  // second volume's TSP, or kNoSecondVolume
  u32 tcw2 = kNoSecondVolume;  // second volume's TCW, or kNoSecondVolume
  u32 clip_mode = 0;  // PCW bits 16-17: 0 off, 2 draw inside, 3 draw outside
  u16 clip_x0 = 0, clip_y0 = 0, clip_x1 = 0, clip_y1 = 0;  // x1, y1 exclusive
};

struct ModVolTriangle {
  float x[3] = {};
  float y[3] = {};
  float z[3] = {};
  u32 instr = 0;  // ISP/TSP word of the volume header; bits 29-31 the volume instruction
};

struct Scene {
  std::vector<Vertex> vertices;
  std::array<std::vector<Strip>, kListCount> lists;  // lists 1 and 3 stay empty
  std::vector<ModVolTriangle> triangles;
  float z_min = 0, z_max = 0;  // range of every z added
  u32 strips = 0;          // polygon strips stored
  u32 sprites = 0;         // sprites stored
  u32 stray_vertices = 0;  // vertex parameters with no header in force
  u32 skipped = 0;         // reserved parameters and headers of list types 5-7

  // Empties everything but keeps the vectors' capacity.
  void clear();

  // True when some strip spans more than a sliver of depth: a flat 2D
  // screen puts each strip at one depth.
  bool is_3d() const;
  // Strips over the five lists (triangles not counted).
  size_t polygon_count() const;
  // Mean z over the strip's vertices in range (single precision), 0 when none.
  float mean_depth(const Strip& strip) const;
  // True when some u or v in range lies outside [-1/64, 1 + 1/64].
  bool needs_wrap(const Strip& strip) const;
};

// Bounds over the strip's vertices in range; false when fewer than 2 are in
// range or any bound is not finite.
bool strip_bounds(const Scene& scene, const Strip& strip, float& z_min, float& z_max,
                  float& x_min, float& x_max, float& y_min, float& y_max);

Scene copy_scene(const Scene& scene);

// argb[0..3] = alpha, red, green, blue in 0..1 -> 0xAARRGGBB.
u32 pack_float_colour(const float argb[4]);
// Scales red, green and blue by intensity; alpha stays.
u32 apply_intensity(u32 colour, float intensity);

}  // namespace vexil::render
