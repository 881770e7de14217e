/*
 * Moves flat strips of a decoded scene in place, rewriting vertex positions and clip rectangles.
 * adjust_hud first measures the nearest depth of the strips that have depth extent, where a
 * greater z is nearer. It then treats large flat quads around that depth together with whatever
 * lies inside them, and after that the flat quads in front of it, grouped by depth and closeness.
 * MovedSet is shared by both passes and keeps a strip handled in the first from being scaled again
 * in the second. The depth has to be measured before anything moves, since both passes compare
 * against it.
 */
#include "render/hud.h"

#include <algorithm>
#include <cmath>
#include <vector>

namespace vexil::render {

namespace {

struct Box {
  float x0, x1, y0, y1, z0, z1;
};

// Vertices first .. min(first + count, n) - 1.
void vertex_range(const Scene& scene, const Strip& s, size_t& b, size_t& e) {
  // Both ends are clamped to the vertex count, so b <= e holds and e - b cannot wrap. With 12
  // vertices, first 10 and count 4 give 10 and 12, and a first beyond the end gives an empty
  // range.
  const size_t n = scene.vertices.size();
  b = std::min<size_t>(s.first, n);
  e = std::min<size_t>(size_t(s.first) + s.count, n);
}

size_t in_range(const Scene& scene, const Strip& s) {
  size_t b, e;
  vertex_range(scene, s, b, e);
  return e - b;
}

bool bounds(const Scene& scene, const Strip& s, Box& box) {
  return strip_bounds(scene, s, box.z0, box.z1, box.x0, box.x1, box.y0, box.y1);
}

// The tolerance is absolute up to depth 1 and grows with depth above it: at z = 50 a spread of up
// to 0.0005 still counts as flat.
bool is_flat(float z0, float z1) {
  return z1 - z0 <= 0.00001f * std::max({1.0f, std::fabs(z1), std::fabs(z0)});
}

// Clip coordinates stay u16: nearest integer, halves away from zero, 0..65535.
u16 to_clip(float v) {
  if (!(v >= 0.0f)) return 0;  // negative or NaN
  if (v >= 65535.0f) return 65535;
  return u16(std::round(v));
}

bool has_clip_rect(const Strip& s) { return s.clip_mode == 2 || s.clip_mode == 3; }

// Returns the x that stays fixed when the span is scaled. At width 640 the thirds lie near 213 and
// 427: a span 20..120 has its centre at 70 and is held at 20, while one centred at 320 is held at
// the screen centre even if it is slightly off it.
float anchor_of(float a0, float a1, float width) {
  const float c = (a0 + a1) / 2.0f;
  if (c < width / 3.0f) return a0;
  if (c > width * (2.0f / 3.0f)) return a1;
  return width / 2.0f;
}

// Strips already adjusted, by list and index.
struct MovedSet {
  // Sized once from the lists, so the indices hold as long as no strip is added or removed while
  // the set is in use; adjust_hud changes strips in place.
  std::vector<bool> moved[kListCount];
  explicit MovedSet(const Scene& scene) {
    for (u32 l = 0; l < kListCount; ++l) moved[l].assign(scene.lists[l].size(), false);
  }
  bool has(u32 l, size_t i) const { return moved[l][i]; }
  void add(u32 l, size_t i) { moved[l][i] = true; }
};

struct StripRef {
  u32 list;
  u32 index;
};

struct Panel {
  Box box;
  StripRef ref;
};

// z is the depth of the first strip that opened the layer and does not change as others join; the
// rectangle grows to enclose them all.
struct Layer {
  float z;
  float x0, x1, y0, y1;
  std::vector<StripRef> strips;
  float width() const { return x1 - x0; }
  float height() const { return y1 - y0; }
};

// A group is a tree of parent links, and its root is the entry that is its own parent. The lookup
// shortens links on its way up, so it needs write access even for a query.
u32 find_root(std::vector<u32>& parent, u32 i) {
  while (parent[i] != i) {
    parent[i] = parent[parent[i]];  // path halving
    i = parent[i];
  }
  return i;
}

}  // namespace

void scale_strip_x(Scene& scene, Strip& strip, float anchor, float xs, u64& count) {
  size_t b, e;
  vertex_range(scene, strip, b, e);
  for (size_t i = b; i < e; ++i) {
    float& x = scene.vertices[i].x;
    x = (x - anchor) * xs + anchor;
  }
  if (has_clip_rect(strip)) {
    // The clip edges take the same mapping as the vertices, or the scaled strip would be cut at
    // its old place. With anchor 0 and xs 0.75 an edge at 600 goes to 450.
    strip.clip_x0 = to_clip((float(strip.clip_x0) - anchor) * xs + anchor);
    strip.clip_x1 = to_clip((float(strip.clip_x1) - anchor) * xs + anchor);
  }
  ++count;
}

u64 adjust_hud(Scene& scene, float xs, float width, float hs) {
  // A scale that is zero, negative, NaN or within a millionth of 1 switches its half of the work
  // off.
  const bool aspect = xs > 0 && std::fabs(xs - 1.0f) >= 0.000001f;
  const bool fov = hs > 0 && std::fabs(hs - 1.0f) >= 0.000001f;
  if ((!aspect && !fov) || !(width > 0)) return 0;
  const float max_element = 0.9f * width;

  // M: the nearest depth reached by 3D geometry.
  bool have_m = false;
  float m = 0;
  for (const auto& list : scene.lists) {
    for (const Strip& s : list) {
      size_t b, e;
      vertex_range(scene, s, b, e);
      // Strips with fewer than two vertices have no depth extent. Flat ones are passed over below
      // because they may be overlay elements, which must not set the depth they are judged by.
      if (e - b < 2) continue;
      float z0 = scene.vertices[b].z, z1 = z0;
      for (size_t i = b + 1; i < e; ++i) {
        z0 = std::min(z0, scene.vertices[i].z);
        z1 = std::max(z1, scene.vertices[i].z);
      }
      if (is_flat(z0, z1)) continue;
      m = have_m ? std::max(m, z1) : z1;
      have_m = true;
    }
  }
  // Without any strip that has depth extent there is nothing to tell the overlay from the scene,
  // so the scene stays as it is.
  if (!have_m || !std::isfinite(m)) return 0;

  u64 count = 0;
  MovedSet moved(scene);

  // Panels: large flat quads at about the depth of the 3D scene.
  std::vector<Panel> panels;
  for (u32 l = 0; l < kListCount; ++l) {
    const auto& list = scene.lists[l];
    for (u32 i = 0; i < list.size(); ++i) {
      const Strip& s = list[i];
      Box box;
      // Both counts are tested: a longer strip cut to four vertices by the end of the array is no
      // quad, nor is a four-vertex strip that is partly out of range.
      if (in_range(scene, s) != 4 || s.count != 4 || !bounds(scene, s, box)) continue;
      if (!is_flat(box.z0, box.z1)) continue;
      if (!(box.z0 >= 0.5f * m && box.z0 <= 4.0f * m)) continue;
      const float w = box.x1 - box.x0, h = box.y1 - box.y0;
      if (w >= 128 && h >= 128 && w <= max_element) panels.push_back({box, {l, i}});
    }
  }

  std::vector<StripRef> members;
  for (const Panel& p : panels) {
    // The boxes were taken before anything moved. A panel carried along as the contents of an
    // earlier one no longer matches its box and must not be treated again.
    if (moved.has(p.ref.list, p.ref.index)) continue;
    const Box& pb = p.box;
    const float cx = (pb.x0 + pb.x1) / 2.0f, cy = (pb.y0 + pb.y1) / 2.0f;
    const float anchor = anchor_of(pb.x0, pb.x1, width);
    members.clear();
    float minz = INFINITY;
    for (u32 l = 0; l < kListCount; ++l) {
      auto& list = scene.lists[l];
      for (u32 i = 0; i < list.size(); ++i) {
        if (moved.has(l, i)) continue;
        const bool is_panel = l == p.ref.list && i == p.ref.index;
        // Contents are sought among strips that come after the panel, in its own list or a higher
        // one.
        const bool before = l < p.ref.list || (l == p.ref.list && i <= p.ref.index);
        if (!is_panel && before) continue;
        Box sb;
        if (!bounds(scene, list[i], sb)) continue;
        if (!(sb.x0 >= pb.x0 - 1 && sb.x1 <= pb.x1 + 1 && sb.y0 >= pb.y0 - 1 && sb.y1 <= pb.y1 + 1)) continue;
        if (is_panel) {
          // The panel can be scaled in the middle of the search because pb is a stored copy. The
          // contents move after the search, so the containment tests still compare unscaled
          // positions with each other.
          if (aspect) scale_strip_x(scene, list[i], anchor, xs, count);
          moved.add(l, i);
          continue;
        }
        // With a field-of-view change the contents may also lie behind the panel, since the shift
        // below brings them forward. Without one they must already be in front by more than 0.05.
        const bool fits = fov ? (pb.z0 - 1.5f <= sb.z0 && sb.z1 <= pb.z0 + 1.5f)
                              : (sb.z0 > pb.z0 + 0.05f && sb.z1 <= pb.z0 + 1.5f);
        if (!fits) continue;
        members.push_back({l, i});
        minz = std::min(minz, sb.z0);
      }
    }
    // One shift for all members keeps their depth order. With the panel at 1.0 and the farthest
    // member at 0.8 the shift is 0.3, which puts that member at 1.1. An infinite minz means there
    // are no members.
    const float shift =
        (fov && std::isfinite(minz) && pb.z0 + 0.05f > minz) ? pb.z0 + 0.1f - minz : 0.0f;
    const float k = fov ? 1.0f / hs : 1.0f;
    // The distance the panel's centre travels when scaled: for a panel 20..180 anchored at 20 with
    // xs 0.75, the centre goes from 100 to 80, so dx is -20.
    const float dx = aspect ? (cx - anchor) * (xs - 1.0f) : 0.0f;
    for (const StripRef& r : members) {
      Strip& s = scene.lists[r.list][r.index];
      size_t b, e;
      vertex_range(scene, s, b, e);
      if (shift != 0) {
        for (size_t v = b; v < e; ++v) scene.vertices[v].z += shift;
      }
      // Scaling comes before the move by dx because cx is the panel's centre before it was
      // narrowed.
      if (fov) {
        for (size_t v = b; v < e; ++v) {
          Vertex& vx = scene.vertices[v];
          vx.x = (vx.x - cx) * k + cx;
          vx.y = (vx.y - cy) * k + cy;
        }
        if (has_clip_rect(s)) {
          s.clip_x0 = to_clip((float(s.clip_x0) - cx) * k + cx);
          s.clip_x1 = to_clip((float(s.clip_x1) - cx) * k + cx);
          s.clip_y0 = to_clip((float(s.clip_y0) - cy) * k + cy);
          s.clip_y1 = to_clip((float(s.clip_y1) - cy) * k + cy);
        }
        ++count;
      }
      if (aspect && dx != 0) {
        // The contents follow the panel's centre without being narrowed.
        for (size_t v = b; v < e; ++v) scene.vertices[v].x += dx;
        if (has_clip_rect(s)) {
          s.clip_x0 = to_clip(float(s.clip_x0) + dx);
          s.clip_x1 = to_clip(float(s.clip_x1) + dx);
        }
        ++count;
      }
      moved.add(r.list, r.index);
    }
  }

  if (!aspect) return count;

  // Layers: free-standing flat quads in front of all 3D geometry, by depth.
  std::vector<Layer> layers;
  for (u32 l = 0; l < kListCount; ++l) {
    const auto& list = scene.lists[l];
    for (u32 i = 0; i < list.size(); ++i) {
      if (moved.has(l, i)) continue;
      const Strip& s = list[i];
      Box box;
      if (in_range(scene, s) != 4 || s.count != 4 || !bounds(scene, s, box)) continue;
      if (!is_flat(box.z0, box.z1) || !(box.z0 > m)) continue;
      Layer* layer = nullptr;
      for (Layer& candidate : layers) {
        if (std::fabs(candidate.z - box.z0) <= 0.000001f * std::max(1.0f, std::fabs(box.z0))) {
          layer = &candidate;
          break;
        }
      }
      if (!layer) {
        layers.push_back({box.z0, box.x0, box.x1, box.y0, box.y1, {}});
        // Taken after push_back, which may reallocate the vector; the pointer is not kept past
        // this strip.
        layer = &layers.back();
      }
      // Strips at one depth share a rectangle however far apart they are. Quads at 10..60 and
      // 580..630 make a layer 620 wide, which exceeds the limit of 576 at width 640 and stays
      // unscaled.
      layer->x0 = std::min(layer->x0, box.x0);
      layer->x1 = std::max(layer->x1, box.x1);
      layer->y0 = std::min(layer->y0, box.y0);
      layer->y1 = std::max(layer->y1, box.y1);
      layer->strips.push_back({l, i});
    }
  }

  const u32 n = u32(layers.size());
  auto small = [&](const Layer& a) { return a.width() <= 32 && a.height() <= 32; };
  auto wide = [&](const Layer& a) { return a.width() > max_element; };

  // Neighbouring layers form groups that move together.
  std::vector<u32> parent(n);
  for (u32 i = 0; i < n; ++i) parent[i] = i;
  for (u32 i = 0; i < n; ++i) {
    for (u32 j = i + 1; j < n; ++j) {
      const Layer& a = layers[i];
      const Layer& b = layers[j];
      if ((small(a) && small(b)) || wide(a) || wide(b)) continue;
      // Two rectangles are neighbours when the gap between them is at most 16 pixels on both axes.
      if (!(b.x1 >= a.x0 - 16 && a.x1 >= b.x0 - 16 && b.y1 >= a.y0 - 16 && a.y1 >= b.y0 - 16)) continue;
      const u32 ri = find_root(parent, i), rj = find_root(parent, j);
      if (ri != rj) parent[rj] = ri;
    }
  }

  auto scale_layer = [&](const Layer& layer, float anchor) {
    for (const StripRef& r : layer.strips) {
      if (moved.has(r.list, r.index)) continue;
      scale_strip_x(scene, scene.lists[r.list][r.index], anchor, xs, count);
    }
  };

  for (u32 r = 0; r < n; ++r) {
    if (find_root(parent, r) != r || small(layers[r]) || wide(layers[r])) continue;
    float g0 = layers[r].x0, g1 = layers[r].x1;
    for (u32 l = 0; l < n; ++l) {
      if (find_root(parent, l) != r) continue;
      g0 = std::min(g0, layers[l].x0);
      g1 = std::max(g1, layers[l].x1);
    }
    if (g1 - g0 > max_element) continue;
    // One anchor for the whole group makes gaps shrink along with the elements. Layers at 20..60
    // and 70..130 are held at 20; with xs 0.75 they become 20..50 and 57.5..102.5.
    const float anchor = anchor_of(g0, g1, width);
    for (u32 l = 0; l < n; ++l) {
      if (find_root(parent, l) != r || layers[l].width() > max_element) continue;
      scale_layer(layers[l], anchor);
    }
  }

  // Small elements keep their own size relation about their own centre.
  for (u32 r = 0; r < n; ++r) {
    const Layer& layer = layers[r];
    if (!small(layer) || find_root(parent, r) != r || layer.width() > max_element) continue;
    // A lone element at 300..320 with xs 0.75 becomes 302.5..317.5, so it does not drift toward an
    // edge or the screen centre.
    scale_layer(layer, (layer.x0 + layer.x1) / 2.0f);
  }
  return count;
}

}  // namespace vexil::render
