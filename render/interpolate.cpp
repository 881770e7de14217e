/*
 * Blends a copy of the current scene back toward the previous one and hands it over only on
 * success. match_strips pairs the strips list by list, by equal render state and then by closeness
 * on screen. interpolate_scene records where every paired vertex came from in a DisplacementTable
 * keyed by its current position, and blends only after all lists are recorded, so that strips
 * touching at a point take the same origin whatever their order. Modifier-volume triangles are
 * paired separately, and the depth range is measured last from the blended result.
 */
#include "render/interpolate.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <unordered_map>

namespace vexil::render {

namespace {

constexpr u64 kFnvBasis = 0xCBF29CE484222325ull;
constexpr u64 kFnvPrime = 0x100000001B3ull;
constexpr u32 kNone = 0xFFFFFFFFu;
constexpr float kTiny = 0.000000001f;
constexpr float kMaxMeanMotion = 48;  // beyond this the two renders are taken for a cut

// The result depends on the order of the values, so every key that is to be compared must be fed
// in the same sequence.
u64 mix(u64 h, u64 v) { return (h ^ (v + 0x9E3779B97F4A7C15ull + (h << 6) + (h >> 2))) * kFnvPrime; }

u32 bits_of(float f) { return std::bit_cast<u32>(f); }

// True when the strip's vertices all exist.
bool within(const Scene& scene, const Strip& s) {
  return u64(s.first) + s.count <= scene.vertices.size();
}

// Screen cells for the spatial fallback search: 96-pixel squares, 7 x 6.
constexpr int kCellColumns = 7;
constexpr int kCellRows = 6;

// Positions off the screen fall into the border cells: 200 gives cell 2, and a y of 700 gives the
// last row, 5.
int cell_coord(float v, int limit) {
  const float c = std::floor(v / 96.0f);
  if (!(c >= 0)) return 0;  // negative or NaN
  if (c >= float(limit - 1)) return limit - 1;
  return int(c);
}

// This is a hash and not proof of equality, so match_strips compares state and texture coordinates
// again for each candidate it finds.
u64 cell_key(const Strip& s, u64 uv, u32 cell) {
  u64 h = kFnvBasis;
  for (u32 v : {s.count, s.pcw, s.isp_tsp, s.tsp, s.tcw, s.tsp2, s.tcw2, s.clip_mode}) h = mix(h, v);
  // The 16-bit clip values combined with overlapping ORs.
  const u32 r = (((((u32(s.clip_y1) << 8) | s.clip_x1) << 8) | s.clip_y0) << 8) | s.clip_x0;
  h = mix(h, r);
  h = mix(h, uv);
  return mix(h, cell);
}

// Texture coordinates are compared exactly, with no tolerance, and a NaN makes the strips differ.
bool same_uv(const Scene& a, const Strip& sa, const Scene& b, const Strip& sb) {
  if (sa.count != sb.count || !within(a, sa) || !within(b, sb)) return false;
  for (u32 i = 0; i < sa.count; ++i) {
    const Vertex& p = a.vertices[sa.first + i];
    const Vertex& q = b.vertices[sb.first + i];
    if (p.u != q.u || p.v != q.v) return false;
  }
  return true;
}

struct KeyList {
  std::vector<u32> prev;  // ascending indices in the previous list
  size_t cursor = 0;      // the window starts here
};

}  // namespace

StripKey strip_key(const Strip& s) {
  return {s.count,     s.pcw,     s.isp_tsp, s.tsp,     s.tcw,     s.tsp2,
          s.tcw2,      s.clip_mode, s.clip_x0, s.clip_y0, s.clip_x1, s.clip_y1};
}

size_t StripKeyHash::operator()(const StripKey& k) const {
  u64 h = kFnvBasis;
  for (u32 v : {k.count, k.pcw, k.isp_tsp, k.tsp, k.tcw, k.tsp2, k.tcw2, k.clip_mode}) h = mix(h, v);
  // Two 16-bit values fill one word without overlap: x0 = 1 and y0 = 2 give 0x00010002.
  h = mix(h, (u32(k.clip_x0) << 16) | k.clip_y0);
  h = mix(h, (u32(k.clip_x1) << 16) | k.clip_y1);
  return size_t(h);
}

// ---- DisplacementTable ------------------------------------------------------

void DisplacementTable::reset(size_t vertex_count) {
  // For 100 vertices this gives 201 and then 256 slots. With at most one key per vertex the table
  // stays under half full, which keeps probe runs short.
  const size_t want = std::max<size_t>(64, std::bit_ceil(2 * vertex_count + 1));
  if (want != slots_.size()) {
    slots_.assign(want, Slot{});
    generation_ = 0;
  }
  // Advancing the stamp makes every older slot count as free without touching it. Live stamps
  // start at 1, apart from the 0 of cleared slots.
  if (++generation_ == 0) {
    // After 2^32 calls the stamps of old slots would come round again.
    std::fill(slots_.begin(), slots_.end(), Slot{});
    generation_ = 1;
  }
  stored_ = 0;
}

// The mask works because the capacity is a power of two. vertex_key keeps x in the low bits, so
// the key is stirred first to let y and z affect the slot too.
size_t DisplacementTable::position(u64 key) const {
  u64 h = key;
  h ^= h >> 33;
  h *= 0xFF51AFD7ED558CCDull;
  h ^= h >> 33;
  return size_t(h) & (slots_.size() - 1);
}

void DisplacementTable::store(u64 key, float displacement, float x, float y, float z) {
  const size_t cap = slots_.size();
  if (cap == 0) return;
  size_t i = position(key);
  for (size_t n = 0; n < cap; ++n, i = (i + 1) & (cap - 1)) {
    Slot& s = slots_[i];
    // Nothing is removed within a generation, so the first free or outdated slot proves that the
    // key is not further along.
    if (!s.used || s.generation != generation_) {
      s = Slot{displacement, x, y, z, key, generation_, true};
      ++stored_;
      return;
    }
    if (s.key == key) {
      // The smallest displacement wins: the vertex that moved least.
      if (s.displacement > displacement) s = Slot{displacement, x, y, z, key, generation_, true};
      return;
    }
  }
}

// Follows the same probe path as store, which is why it may stop at the first slot that is not of
// this generation. The pointer leads into the table, so a later store can change the entry and a
// reset can free it.
const DisplacementTable::Slot* DisplacementTable::find(u64 key) const {
  const size_t cap = slots_.size();
  if (cap == 0 || stored_ == 0) return nullptr;
  size_t i = position(key);
  for (size_t n = 0; n < cap; ++n, i = (i + 1) & (cap - 1)) {
    const Slot& s = slots_[i];
    if (!s.used || s.generation != generation_) return nullptr;
    if (s.key == key) return &s;
  }
  return nullptr;
}

// ---- Keys, centroids, distances ----------------------------------------------

u64 vertex_key(const Vertex& v) {
  auto quant_xy = [](float f) -> s64 {
    if (!std::isfinite(f)) return 0;
    // Positions are rounded to 1/16 pixel, so 10.03 and 10.0 both give 160 and count as the same
    // point. The clamp keeps the value within 19 bits, about 16384 pixels either way.
    const double q = std::round(double(f) * 16.0);
    return s64(std::clamp(q, -262144.0, 262143.0));
  };
  const s64 qx = quant_xy(v.x), qy = quant_xy(v.y);
  u64 qz = 0;
  const double z = double(v.z) * 65536.0;
  // Depth is kept in 1/65536 steps, so 0.5 gives 32768. Depths from about 1 upward share the top
  // value and are not told apart.
  if (!std::isfinite(v.z) || z <= 0) qz = 0;
  else if (z >= 65535.0) qz = 0xFFFF;
  else qz = u64(std::round(z));
  // Subtracting 0x40000 and masking maps the signed range onto 0..0x7FFFF without collisions: 160
  // becomes 262304. The three fields then sit side by side in 57 bits.
  return (u64(qx - 0x40000) & 0x7FFFF) | ((u64(qy - 0x40000) & 0x7FFFF) << 19) | ((qz & 0x7FFFF) << 38);
}

u64 uv_key(const Scene& scene, const Strip& strip) {
  u64 h = 0x84222325CBF29CE4ull;
  h = mix(h, strip.count);
  const size_t n = scene.vertices.size();
  const size_t end = std::min<size_t>(size_t(strip.first) + strip.count, n);
  // Hashes the bit patterns, so coordinates must be identical to the last bit to give the same
  // key. A strip that starts past the end contributes its count alone.
  for (size_t i = strip.first; i < end; ++i) {
    h = mix(h, bits_of(scene.vertices[i].u));
    h = mix(h, bits_of(scene.vertices[i].v));
  }
  return h;
}

Centroid strip_centroid(const Scene& scene, const Strip& strip) {
  Centroid c;
  if (strip.count == 0 || !within(scene, strip)) return c;
  double sx = 0, sy = 0, sw = 0;
  u32 n = 0;
  for (u32 i = 0; i < strip.count; ++i) {
    const Vertex& v = scene.vertices[strip.first + i];
    if (!std::isfinite(v.x) || !std::isfinite(v.y)) continue;
    sx += v.x;
    sy += v.y;
    // Vertices with almost no depth add nothing to the sum but still count in n, which lowers the
    // mean.
    if (std::fabs(v.z) > kTiny) sw += 1.0 / double(v.z);
    ++n;
  }
  if (n == 0) return c;
  c.cx = float(sx / n);
  c.cy = float(sy / n);
  c.w = float(sw / n);
  c.valid = true;
  return c;
}

float strip_distance(const Scene& a, const Strip& sa, const Scene& b, const Strip& sb) {
  // The huge value marks strips that cannot be compared. match_strips leaves it out of its mean
  // and rejects it in its searches.
  if (sa.count != sb.count || sa.count == 0 || !within(a, sa) || !within(b, sb)) return 1000000000.0f;
  double sum = 0;
  for (u32 i = 0; i < sa.count; ++i) {
    const Vertex& p = a.vertices[sa.first + i];
    const Vertex& q = b.vertices[sb.first + i];
    // Each vertex contributes half the sum of its x and y offsets: a strip moved by 6 and 2 pixels
    // has distance 4.
    sum += (std::fabs(double(p.x) - double(q.x)) + std::fabs(double(p.y) - double(q.y))) * 0.5;
  }
  return float(sum / sa.count);
}

// Changes to in place: a = 0 gives from, a = 1 leaves to as it was.
void blend_vertex(const Vertex& from, Vertex& to, float a) {
  to.x = (to.x - from.x) * a + from.x;
  to.y = (to.y - from.y) * a + from.y;
  if (std::fabs(from.z) > kTiny && std::fabs(to.z) > kTiny) {
    // Depth moves linearly in w, not in 1/w.
    const float b = (1.0f / to.z - 1.0f / from.z) * a + 1.0f / from.z;
    // Depths of opposite sign can cancel out; to.z then keeps its value, which avoids a division
    // by almost zero.
    if (std::fabs(b) > kTiny) to.z = 1.0f / b;
  } else {
    to.z = (to.z - from.z) * a + from.z;
  }
}

// ---- Matching -----------------------------------------------------------------

void match_strips(const Scene& prev, const std::vector<Strip>& prev_list, const Scene& cur,
                  const std::vector<Strip>& cur_list, std::vector<u32>& matches) {
  matches.assign(cur_list.size(), kNone);
  if (prev_list.empty() || cur_list.empty()) return;

  // Same shape as before: pair strip i with strip i unless things moved far.
  if (prev_list.size() == cur_list.size()) {
    bool same = true;
    for (size_t i = 0; i < cur_list.size() && same; ++i) same = strip_key(prev_list[i]) == strip_key(cur_list[i]);
    if (same) {
      double sum = 0;
      size_t j = 0;
      for (size_t i = 0; i < cur_list.size(); ++i) {
        const float d = strip_distance(prev, prev_list[i], cur, cur_list[i]);
        if (d < 100000000.0f) {
          sum += d;
          ++j;
        }
      }
      // The mean decides for the list as a whole: one strip that jumped 200 pixels among 99 still
      // ones averages 2, and pairing by index stands. If no strip could be measured, the search
      // below takes over.
      if (j > 0 && sum / double(j) <= kMaxMeanMotion) {
        for (size_t i = 0; i < cur_list.size(); ++i) matches[i] = u32(i);
        return;
      }
    }
  }

  std::vector<Centroid> pc(prev_list.size()), cc(cur_list.size());
  for (size_t i = 0; i < prev_list.size(); ++i) pc[i] = strip_centroid(prev, prev_list[i]);
  for (size_t i = 0; i < cur_list.size(); ++i) cc[i] = strip_centroid(cur, cur_list[i]);

  std::unordered_map<StripKey, KeyList, StripKeyHash> by_key;
  by_key.reserve(prev_list.size());
  // Indices are added in rising order, which the upper_bound further down depends on.
  for (size_t i = 0; i < prev_list.size(); ++i) by_key[strip_key(prev_list[i])].prev.push_back(u32(i));

  std::unordered_map<u64, std::vector<u32>> cells;
  bool cells_built = false;

  for (size_t p = 0; p < cur_list.size(); ++p) {
    const Strip& c = cur_list[p];
    const StripKey key = strip_key(c);
    auto it = by_key.find(key);
    if (it == by_key.end()) continue;
    KeyList& kl = it->second;
    const Centroid& ccen = cc[p];

    u32 found = kNone;
    // Looks at no more than 16 strips of equal state from the cursor on, which bounds the cost
    // when many strips share one state.
    const size_t stop = std::min(kl.prev.size(), kl.cursor + 16);
    for (size_t k = kl.cursor; k < stop; ++k) {
      const u32 q = kl.prev[k];
      const Centroid& qc = pc[q];
      if (!qc.valid || !ccen.valid) continue;
      // The cheap centroid test comes before the walk over all vertices. Writing the conditions
      // negated makes a NaN reject the candidate.
      if (!(std::fabs(qc.cx - ccen.cx) <= 32.0f) || !(std::fabs(qc.cy - ccen.cy) <= 32.0f)) continue;
      if (!(strip_distance(prev, prev_list[q], cur, c) <= 48.0f)) continue;
      // Depth is compared where both means are usable: 10 against 8 gives 1.25 and passes, 10
      // against 5 gives 2 and is refused.
      if (!(qc.w <= 0.000001f || ccen.w <= 0.000001f)) {
        const float ratio = qc.w / ccen.w;
        if (!(ratio >= 0.7f && ratio <= 1.4f)) continue;
      }
      // The first acceptable candidate wins, not the nearest, which keeps repeated strips paired
      // in drawing order.
      found = q;
      break;
    }

    // The fallback ignores the cursor and may pick a previous strip that is already paired. Its
    // index is built once, when the first strip needs it.
    if (found == kNone) {
      if (!cells_built) {
        cells_built = true;
        for (size_t q = 0; q < prev_list.size(); ++q) {
          if (!pc[q].valid) continue;
          const u32 cell = u32(cell_coord(pc[q].cy, kCellRows) * kCellColumns + cell_coord(pc[q].cx, kCellColumns));
          cells[cell_key(prev_list[q], uv_key(prev, prev_list[q]), cell)].push_back(u32(q));
        }
      }
      if (ccen.valid) {
        const int col = cell_coord(ccen.cx, kCellColumns), row = cell_coord(ccen.cy, kCellRows);
        const u64 uv = uv_key(cur, c);
        // Also the upper limit: a candidate with a mean distance above 64 is not taken.
        float best = 64.0f;
        // Neighbouring cells are searched because a small move can cross a border: x = 95 lies in
        // column 0 and x = 97 in column 1.
        for (int dr = -1; dr <= 1; ++dr) {
          for (int dc = -1; dc <= 1; ++dc) {
            const int r = row + dr, cl = col + dc;
            if (r < 0 || r >= kCellRows || cl < 0 || cl >= kCellColumns) continue;
            auto cell = cells.find(cell_key(c, uv, u32(r * kCellColumns + cl)));
            if (cell == cells.end()) continue;
            for (u32 q : cell->second) {
              if (!(strip_key(prev_list[q]) == key) || !same_uv(prev, prev_list[q], cur, c)) continue;
              const float d = strip_distance(prev, prev_list[q], cur, c);
              if (d <= best) {  // a later candidate wins a tie
                best = d;
                found = q;
              }
            }
          }
        }
      }
    }

    matches[p] = found;
    if (found != kNone) {
      // The next search begins after the strip just used: with indices 2, 5, 9 and 5 found, it
      // begins at 9. The max stops a fallback hit further back from rewinding the cursor.
      const size_t past = size_t(std::upper_bound(kl.prev.begin(), kl.prev.end(), found) - kl.prev.begin());
      kl.cursor = std::max(kl.cursor, past);
    }
  }
}

// ---- Interpolation ----------------------------------------------------------

bool interpolate_scene(const Scene& prev, const Scene& cur, float t, Scene& out, InterpStats* stats) {
  // This exit leaves stats untouched as well as out; the later failures go through finish, which
  // still reports what was gathered.
  if (!std::isfinite(t)) return false;
  const float a = std::clamp(t, 0.0f, 1.0f);

  InterpStats st;
  st.total = u64(cur.triangles.size()) + cur.polygon_count();
  auto finish = [&](bool ok) {
    if (stats) *stats = st;
    return ok;
  };

  Scene w = copy_scene(cur);
  u64 j = 0;
  double sum = 0;
  // The table lives for the run and is reused without clearing.
  thread_local DisplacementTable table;
  table.reset(cur.vertices.size());

  std::vector<u32> matches[kListCount];
  for (u32 l = 0; l < kListCount; ++l) {
    const auto& pl = prev.lists[l];
    const auto& cl = cur.lists[l];
    match_strips(prev, pl, cur, cl, matches[l]);
    for (size_t i = 0; i < cl.size(); ++i) {
      if (matches[l][i] == kNone) continue;
      const Strip& c = cl[i];
      const Strip& m = pl[matches[l][i]];
      for (u32 k = 0; k < m.count; ++k) {
        const u64 ci = u64(c.first) + k, pi = u64(m.first) + k;
        if (ci >= cur.vertices.size() || pi >= prev.vertices.size()) break;
        const Vertex& wv = cur.vertices[ci];
        const Vertex& pv = prev.vertices[pi];
        const float d = std::fabs(pv.x - wv.x) + std::fabs(pv.y - wv.y);
        // The key is where the vertex is now, the value where it was. When several pairs share a
        // point, the one that moved least supplies the origin.
        table.store(vertex_key(wv), d, pv.x, pv.y, pv.z);
      }
      const Centroid cc = strip_centroid(cur, c), pc = strip_centroid(prev, m);
      if (cc.valid && pc.valid) {
        // The full sum of both offsets, not halved as in strip_distance: 3 and 4 pixels land in
        // bucket 7.
        const float e = std::fabs(pc.cy - cc.cy) + std::fabs(pc.cx - cc.cx);
        sum += e;
        ++j;
        const u32 bucket = (e >= 0 && e < 64) ? u32(e) : 64;  // 64 also takes a NaN
        ++st.histogram[bucket];
      }
      ++st.matched;
    }
  }

  if (st.matched == 0) return finish(false);
  if (j > 0) {
    st.motion = float(sum / double(j));
    // A mean this large is treated as a change of view, where blending would smear unrelated
    // pictures together.
    if (sum / double(j) > kMaxMeanMotion) return finish(false);
    u64 running = 0;
    for (u32 b = 0; b < st.histogram.size(); ++b) {
      running += st.histogram[b];
      // With five measured strips, j / 2 is 2, so the bucket holding the third smallest
      // displacement is the median.
      if (running > j / 2) {
        st.median = float(b);
        break;
      }
    }
  }

  for (u32 l = 0; l < kListCount; ++l) {
    const auto& pl = prev.lists[l];
    const auto& cl = cur.lists[l];
    for (size_t i = 0; i < cl.size(); ++i) {
      const Strip& c = cl[i];
      const Strip* m = matches[l][i] == kNone ? nullptr : &pl[matches[l][i]];
      for (u32 k = 0; k < c.count; ++k) {
        const u64 ci = u64(c.first) + k;
        if (ci >= cur.vertices.size()) break;
        Vertex& o = w.vertices[ci];
        const u64 pi = m ? u64(m->first) + k : 0;
        const Vertex* pv = (m && pi < prev.vertices.size()) ? &prev.vertices[pi] : nullptr;
        // A vertex shared by position with a paired one moves with it, which
        // keeps touching strips from tearing apart.
        if (const auto* slot = table.find(vertex_key(cur.vertices[ci]))) {
          Vertex from;
          from.x = slot->x;
          from.y = slot->y;
          from.z = slot->z;
          blend_vertex(from, o, a);
        } else if (pv) {
          blend_vertex(*pv, o, a);
        }
        // Texture coordinates come from the strip's own pair and not from the table, since strips
        // that touch at a point can map it differently.
        if (pv) {
          o.u = (o.u - pv->u) * a + pv->u;
          o.v = (o.v - pv->v) * a + pv->v;
        }
      }
    }
  }

  if (!prev.triangles.empty() && !cur.triangles.empty()) {
    const double lo = double(0.7f), hi = double(1.4f);
    size_t s = 0;
    for (size_t ti = 0; ti < cur.triangles.size(); ++ti) {
      if (s >= prev.triangles.size()) break;
      const ModVolTriangle& ct = cur.triangles[ti];
      size_t best = SIZE_MAX;
      double best_e = 0;
      // At most four previous triangles are tried from s on. If s is 5 and 7 fits best, the next
      // search starts at 8, so pairs keep their order and no previous triangle is used twice. A
      // triangle without a match leaves s where it is.
      const size_t end = std::min(prev.triangles.size(), s + 4);
      for (size_t q = s; q < end; ++q) {
        const ModVolTriangle& pt = prev.triangles[q];
        if (pt.instr != ct.instr) continue;
        bool finite = true;
        double sx = 0, sy = 0, sp = 0, sc = 0;
        for (int k = 0; k < 3; ++k) {
          if (!std::isfinite(pt.x[k]) || !std::isfinite(ct.x[k])) finite = false;
          sx += std::fabs(double(pt.x[k]) - double(ct.x[k]));
          sy += std::fabs(double(pt.y[k]) - double(ct.y[k]));
          // A corner counts toward the depth ratio when both depths are usable, so the two sums
          // cover the same corners.
          if (std::fabs(pt.z[k]) > kTiny && std::fabs(ct.z[k]) > kTiny) {
            sp += 1.0 / double(pt.z[k]);
            sc += 1.0 / double(ct.z[k]);
          }
        }
        if (!finite) continue;
        // The mean offset over the six x and y coordinates, in pixels.
        const double e = (sx + sy) / 6.0;
        if (e > 32) continue;
        if (sp > 0.000001 && sc > 0.000001 && (sp / sc < lo || sp / sc > hi)) continue;
        if (best == SIZE_MAX || e < best_e) {
          best = q;
          best_e = e;
        }
      }
      if (best == SIZE_MAX) continue;
      const ModVolTriangle& pt = prev.triangles[best];
      ModVolTriangle& ot = w.triangles[ti];
      for (int k = 0; k < 3; ++k) {
        Vertex from, to;
        from.x = pt.x[k];
        from.y = pt.y[k];
        from.z = pt.z[k];
        to.x = ot.x[k];
        to.y = ot.y[k];
        to.z = ot.z[k];
        blend_vertex(from, to, a);
        ot.x[k] = to.x;
        ot.y[k] = to.y;
        ot.z[k] = to.z;
      }
      ++st.matched;
      s = best + 1;
    }
  }

  bool any = false;
  float zmin = 0, zmax = 0;
  // Blending moves depths, so the range copied from cur no longer fits. Non-finite depths are left
  // out, and with no finite one both limits are 0.
  auto take = [&](float z) {
    if (!std::isfinite(z)) return;
    if (!any) {
      zmin = zmax = z;
      any = true;
    } else {
      zmin = std::min(zmin, z);
      zmax = std::max(zmax, z);
    }
  };
  for (const Vertex& v : w.vertices) take(v.z);
  for (const ModVolTriangle& tr : w.triangles) {
    for (int k = 0; k < 3; ++k) take(tr.z[k]);
  }
  w.z_min = zmin;
  w.z_max = zmax;

  // Assigned after the last read of prev and cur, so out may be the same object as either of them.
  out = std::move(w);
  return finish(true);
}

}  // namespace vexil::render
