// Frame interpolation: builds an in-between scene at phase t from the previous
// and the current render, by pairing each current strip with the one that drew
// the same thing before and moving its vertices back toward where they were.
#pragma once

#include <array>
#include <cstddef>
#include <vector>

#include "render/scene.h"
#include "sh4/types.h"

namespace vexil::render {

struct InterpStats {
  u64 matched = 0;  // strips and modifier-volume triangles of cur that were paired
  u64 total = 0;    // strips of the five lists plus modifier-volume triangles of cur
  float median = 0;  // median centroid displacement of paired strips, whole pixels 0..64
  float motion = 0;  // mean centroid displacement of paired strips, pixels
  std::array<u32, 65> histogram{};  // paired strips by whole pixels of displacement, 64 = more
};

struct Centroid {
  float cx = 0;
  float cy = 0;
  float w = 0;  // mean 1/z
  bool valid = false;
};

// Render state and shape of a strip: a Strip without its first vertex index.
struct StripKey {
  u32 count = 0, pcw = 0, isp_tsp = 0, tsp = 0, tcw = 0, tsp2 = 0, tcw2 = 0, clip_mode = 0;
  u16 clip_x0 = 0, clip_y0 = 0, clip_x1 = 0, clip_y1 = 0;
  bool operator==(const StripKey&) const = default;
};

StripKey strip_key(const Strip& s);

struct StripKeyHash {
  size_t operator()(const StripKey& k) const;
};

// Open-addressing table from vertex keys to previous positions, reused from
// call to call; a generation stamp tells this call's slots from older ones.
class DisplacementTable {
 public:
  struct Slot {
    float displacement;
    float x, y, z;
    u64 key;
    u32 generation;
    bool used;
  };
  static_assert(sizeof(Slot) == 32);

  // Capacity: the smallest power of two >= 64 and >= 2n + 1. A new capacity
  // replaces the slots; the generation then always advances.
  void reset(size_t vertex_count);
  // Records the smallest displacement seen for key; drops it when full.
  void store(u64 key, float displacement, float x, float y, float z);
  // The slot of key from this generation, or null.
  const Slot* find(u64 key) const;

  size_t capacity() const { return slots_.size(); }
  u32 generation() const { return generation_; }
  bool empty() const { return stored_ == 0; }

 private:
  size_t position(u64 key) const;
  std::vector<Slot> slots_;
  u32 generation_ = 0;
  size_t stored_ = 0;
};

bool interpolate_scene(const Scene& prev, const Scene& cur, float t, Scene& out,
                       InterpStats* stats);

// matches[i]: index in prev_list of the strip paired with cur_list[i], or 0xFFFFFFFF.
void match_strips(const Scene& prev, const std::vector<Strip>& prev_list, const Scene& cur,
                  const std::vector<Strip>& cur_list, std::vector<u32>& matches);

Centroid strip_centroid(const Scene& scene, const Strip& strip);
float strip_distance(const Scene& a, const Strip& sa, const Scene& b, const Strip& sb);
u64 vertex_key(const Vertex& v);
u64 uv_key(const Scene& scene, const Strip& strip);
void blend_vertex(const Vertex& from, Vertex& to, float a);

}  // namespace vexil::render
