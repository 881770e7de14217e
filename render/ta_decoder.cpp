/*
 * Turns the tile accelerator's 32-byte parameters into a Scene and answers questions about its
 * strips. decode hands 8 words at a time to parameter, which either completes a held 64-byte
 * parameter or acts on the type in bits 29-31. A header sets strip, list and the colours; the
 * vertices after it are appended to scene.vertices, and end_strip files the finished strip under
 * the open list. A strip names its vertices by position, so they must lie together from
 * strip.first. add_background appends vertices too, so it belongs after decoding, with no header
 * still waiting for vertices.
 */
#include "render/ta_decoder.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>

#include "mem/dc_memory.h"
#include "pvr/ta_parameters.h"

namespace vexil::render {
namespace {

constexpr u32 kPcwUv16 = 1u << 0;
constexpr u32 kPcwOffset = 1u << 2;
constexpr u32 kPcwTexture = 1u << 3;
constexpr u32 kPcwTwoVolumes = 1u << 6;
constexpr u32 kPcwEndOfStrip = 1u << 28;
constexpr u32 kPcwGouraud = 1u << 1;
// The background's ISP/TSP word carries the bits that the accelerator copies
// there from a header's PCW bits 0-3: Gouraud is bit 23.
constexpr u32 kIspGouraud = 1u << 23;

// 0 is a packed colour, 1 four floats, 2 an intensity over the face colour this header brings, 3
// an intensity over the face colour already held.
constexpr u32 colour_type(u32 pcw) { return (pcw >> 4) & 3; }
constexpr bool is_modvol_list(u32 list) { return list == kListOpaqueModVol || list == kListTranslucentModVol; }

inline float as_float(u32 w) { return std::bit_cast<float>(w); }

// Clamps in the float domain so that NaN and out-of-range values never
// reach an integer conversion.
inline u32 unit_to_byte(float scaled) {
  if (!(scaled > 0.0f)) return 0;  // also NaN
  if (scaled >= 255.0f) return 255;
  return static_cast<u32>(scaled);
}

// [first, end) of the strip's vertices that exist.
inline void range_of(const Scene& scene, const Strip& s, size_t& begin, size_t& end) {
  const size_t n = scene.vertices.size();
  // Summed in 64 bits because first + count can wrap in 32. A strip that starts past the end gets
  // begin = end = n, so callers can subtract the two without going below 0.
  const u64 last = u64{s.first} + s.count;
  begin = std::min<size_t>(s.first, n);
  end = static_cast<size_t>(std::min<u64>(last, n));
}

// Register block indices (offset / 4).
constexpr u32 kRegParamBase = 0x20 / 4;
constexpr u32 kRegBackgndD = 0x88 / 4;
constexpr u32 kRegBackgndT = 0x8C / 4;
constexpr u32 kRegFeedCfg = 0x98 / 4;

}  // namespace

u32 pack_float_colour(const float argb[4]) {
  u32 c[4];
  for (int k = 0; k < 4; ++k) c[k] = unit_to_byte(argb[k] * 255.0f + 0.5f);
  return c[0] << 24 | c[1] << 16 | c[2] << 8 | c[3];
}

// Each channel is scaled as a fraction, so an intensity above 1 saturates and a negative or NaN
// one gives 0. The 0.5 rounds: 200 at intensity 0.5 becomes 100.5 and is cut to 100.
u32 apply_intensity(u32 colour, float intensity) {
  u32 out = colour & 0xFF000000u;
  for (int shift = 0; shift <= 16; shift += 8) {
    const float c = static_cast<float>((colour >> shift) & 0xFF);
    out |= unit_to_byte((c / 255.0f) * intensity * 255.0f + 0.5f) << shift;
  }
  return out;
}

// ---- Scene ----------------------------------------------------------------

void Scene::clear() {
  vertices.clear();
  for (auto& l : lists) l.clear();
  triangles.clear();
  z_min = z_max = 0;
  strips = sprites = stray_vertices = skipped = 0;
}

bool Scene::is_3d() const {
  for (const auto& list : lists) {
    for (const Strip& s : list) {
      size_t b, e;
      range_of(*this, s, b, e);
      if (e - b < 2) continue;
      float lo = vertices[b].z, hi = lo;
      for (size_t i = b + 1; i < e; ++i) {
        const float z = vertices[i].z;
        if (z < lo) lo = z;
        if (z > hi) hi = z;
      }
      // The tolerance is relative above 1 and absolute below it: 0.5 to 0.6 exceeds 0.00001, while
      // 1000 to 1000.005 stays under 0.01 and counts as flat.
      const float scale = std::max({1.0f, std::fabs(hi), std::fabs(lo)});
      if (hi - lo > 0.00001f * scale) return true;
    }
  }
  return false;
}

size_t Scene::polygon_count() const {
  size_t n = 0;
  for (const auto& l : lists) n += l.size();
  return n;
}

float Scene::mean_depth(const Strip& strip) const {
  size_t b, e;
  range_of(*this, strip, b, e);
  if (b == e) return 0;
  float sum = 0;
  for (size_t i = b; i < e; ++i) sum += vertices[i].z;
  return sum / static_cast<float>(e - b);
}

bool Scene::needs_wrap(const Strip& strip) const {
  constexpr float lo = -0.015625f, hi = 1.015625f;
  size_t b, e;
  range_of(*this, strip, b, e);
  for (size_t i = b; i < e; ++i) {
    const Vertex& v = vertices[i];
    if (v.u < lo || v.u > hi || v.v < lo || v.v > hi) return true;
  }
  return false;
}

bool strip_bounds(const Scene& scene, const Strip& strip, float& z_min, float& z_max, float& x_min,
                  float& x_max, float& y_min, float& y_max) {
  size_t b, e;
  range_of(scene, strip, b, e);
  if (e - b < 2) return false;
  const Vertex& f = scene.vertices[b];
  z_min = z_max = f.z;
  x_min = x_max = f.x;
  y_min = y_max = f.y;
  // NaN would slip through min and max: check every coordinate.
  bool finite = true;
  for (size_t i = b; i < e; ++i) {
    const Vertex& v = scene.vertices[i];
    finite = finite && std::isfinite(v.x) && std::isfinite(v.y) && std::isfinite(v.z);
    z_min = std::min(z_min, v.z);
    z_max = std::max(z_max, v.z);
    x_min = std::min(x_min, v.x);
    x_max = std::max(x_max, v.x);
    y_min = std::min(y_min, v.y);
    y_max = std::max(y_max, v.y);
  }
  return finite;
}

Scene copy_scene(const Scene& scene) { return scene; }

// ---- TaDecoder ------------------------------------------------------------

void TaDecoder::reset() {
  scene.clear();
  list = kNoList;
  strip = Strip{};
  polygon_open = false;
  // A half held from the last render would otherwise swallow the first parameter of the next one
  // as its second half.
  pending = kNone;
  pending_words = {};
  face_colour = 0xFFFFFFFFu;
  face_offset_colour = 0;
  sprite_base_colour = 0xFFFFFFFFu;
  sprite_offset_colour = 0;
  sprite_open = false;
}

void TaDecoder::decode(const u32* words, size_t word_count) {
  if (!words) return;
  const size_t params = word_count / 8;
  for (size_t i = 0; i < params; ++i) parameter(words + i * 8);
}

void TaDecoder::extend_z(float z) {
  Scene& s = scene;
  // Must run before the vertex or triangle is pushed: an empty scene tells it that z starts the
  // range instead of widening it from 0.
  if (s.vertices.empty() && s.triangles.empty()) {
    s.z_min = s.z_max = z;
  } else {
    if (z < s.z_min) s.z_min = z;
    if (z > s.z_max) s.z_max = z;
  }
}

void TaDecoder::parameter(const u32* p) {
  // The second half of a 64-byte parameter is plain data without type bits, so this test comes
  // before the switch on p[0]. Clearing pending lets the following parameter be read as a fresh
  // one.
  if (pending != kNone) {
    const u32 kind = pending;
    pending = kNone;
    switch (kind) {
      case kFaceColours: {
        float c[4];
        std::memcpy(c, p, sizeof c);
        face_colour = pack_float_colour(c);
        std::memcpy(c, p + 4, sizeof c);
        face_offset_colour = (strip.pcw & kPcwTwoVolumes) ? 0 : pack_float_colour(c);
        break;
      }
      case kVertex: add_vertex(pending_words.data(), p); break;
      case kSprite: add_sprite(pending_words.data(), p); break;
      case kModVolTriangle: add_modvol_triangle(pending_words.data(), p); break;
      default: break;
    }
    return;
  }

  switch (p[0] >> 29) {
    case 0:  // end of list
      // Closed while list still names its list; with list already reset, end_strip would drop the
      // strip.
      end_strip();
      sprite_open = false;
      polygon_open = false;
      list = kNoList;
      return;
    case 1:  // user tile clip, in 32-pixel tiles
      // The words hold inclusive tile numbers, hence the + 1 that makes x1 and y1 exclusive: tiles
      // 1 to 3 give 32 to 128. Only later headers see the change, since begin_polygon copies the
      // values into the strip.
      tile_clip[0] = static_cast<u16>((p[4] & 0x3F) * 32);
      tile_clip[1] = static_cast<u16>((p[5] & 0x1F) * 32);
      tile_clip[2] = static_cast<u16>(((p[6] & 0x3F) + 1) * 32);
      tile_clip[3] = static_cast<u16>(((p[7] & 0x1F) + 1) * 32);
      return;
    case 2:  // object list set: only the hardware's own binning uses it
      return;
    case 3:
    case 6:
      ++scene.skipped;
      return;
    case 4:
    case 5:
      begin_polygon(p);
      return;
    default:
      break;
  }

  // Vertex parameter.
  if (!polygon_open && !sprite_open) {
    ++scene.stray_vertices;
    return;
  }
  const u32 pcw = strip.pcw;
  u32 kind = kNone;
  // The list type is tested first: in a modifier-volume list each vertex parameter is a whole
  // 64-byte triangle, whatever the header's format bits say.
  if (is_modvol_list(list)) {
    kind = kModVolTriangle;
  } else if (sprite_open) {
    kind = kSprite;
  } else if (pvr::polygon_vertex_takes_64_bytes(pcw)) {
    kind = kVertex;
  }
  if (kind == kNone) {
    add_vertex(p, nullptr);
    return;
  }
  pending = kind;
  std::copy(p, p + 8, pending_words.begin());
}

// Files the strip if it holds at least one triangle, then prepares the next one under the same
// header: only count and first change, so the control words stay in force. Vertices of a shorter
// strip remain in the scene, but no strip refers to them.
void TaDecoder::end_strip() {
  if (strip.count >= 3 && list < kNoList) {
    if (strip.pcw & kPcwGouraud) {
      scene.lists[list].push_back(strip);
    } else {
      add_flat(strip);
    }
    ++scene.strips;
  }
  strip.count = 0;
  // Read after add_flat, which may have appended copies behind the strip.
  strip.first = static_cast<u32>(scene.vertices.size());
}

// Flat shading (PCW bit 1 clear): each triangle takes the colours of its
// last vertex. When the triangles all have the same colours the strip keeps
// its vertices, with those colours; otherwise each triangle becomes a strip
// of its own, its corners copied in the winding it had in the strip.
void TaDecoder::add_flat(const Strip& s) {
  std::vector<Vertex>& v = scene.vertices;
  const size_t first = s.first, n = s.count;
  bool same = true;
  // The first two vertices' colours play no part in flat shading, so the comparison starts at the
  // third, the last corner of the first triangle.
  for (size_t k = first + 3; k < first + n && same; ++k)
    same = v[k].base == v[first + 2].base && v[k].offset == v[first + 2].offset;
  if (same) {
    for (size_t k = first; k < first + n; ++k) {
      v[k].base = v[first + 2].base;
      v[k].offset = v[first + 2].offset;
    }
    scene.lists[list].push_back(s);
    return;
  }
  Strip t = s;
  t.count = 3;
  for (size_t k = first; k + 2 < first + n; ++k) {
    t.first = static_cast<u32>(v.size());
    // Every second triangle of a strip runs the other way round: vertices 0 to 3 give corners 0 1
    // 2, then 2 1 3.
    const bool odd = (k - first) & 1;
    for (const size_t corner : {odd ? k + 1 : k, odd ? k : k + 1, k + 2}) {
      Vertex c = v[corner];
      c.base = v[k + 2].base;
      c.offset = v[k + 2].offset;
      v.push_back(c);
    }
    scene.lists[list].push_back(t);
  }
}

void TaDecoder::begin_polygon(const u32* p) {
  // Runs while strip and list still describe the previous header, so 3 or more vertices are kept
  // even without an end-of-strip bit.
  end_strip();
  polygon_open = false;
  const u32 type = (p[0] >> 24) & 7;
  if (type >= kNoList) {
    ++scene.skipped;
    return;
  }
  list = type;
  strip = Strip{};
  strip.first = static_cast<u32>(scene.vertices.size());
  strip.pcw = p[0];
  strip.isp_tsp = p[1];
  strip.tsp = p[2];
  strip.tcw = p[3];
  strip.clip_mode = (p[0] >> 16) & 3;
  strip.clip_x0 = tile_clip[0];
  strip.clip_y0 = tile_clip[1];
  strip.clip_x1 = tile_clip[2];
  strip.clip_y1 = tile_clip[3];

  if ((p[0] >> 29) == 5) {
    sprite_base_colour = p[4];
    sprite_offset_colour = p[5];
    sprite_open = true;
    return;
  }
  sprite_open = false;
  if (!is_modvol_list(list)) {
    const u32 pcw = p[0];
    if (pcw & kPcwTwoVolumes) {
      strip.tsp2 = p[4];
      strip.tcw2 = p[5];
    }
    if (colour_type(pcw) == 2) {
      // A 64-byte header has its face colours in the second half, which the next parameter
      // delivers; a 32-byte one has a single face colour in words 4-7 and no offset colour.
      if (pvr::polygon_header_takes_64_bytes(pcw)) {
        pending = kFaceColours;
      } else {
        float c[4];
        std::memcpy(c, p + 4, sizeof c);
        face_colour = pack_float_colour(c);
        face_offset_colour = 0;
      }
    }
  }
  polygon_open = true;
}

void TaDecoder::add_vertex(const u32* p, const u32* second) {
  const u32 pcw = strip.pcw;
  const bool textured = pcw & kPcwTexture;
  const bool offset = textured && (pcw & kPcwOffset);
  const int i = (!textured && (pcw & kPcwTwoVolumes)) ? 4 : 6;

  Vertex v;
  v.x = as_float(p[1]);
  v.y = as_float(p[2]);
  v.z = as_float(p[3]);
  if (textured) {
    // The 16-bit coordinates are the upper halves of floats, u in the high half: 0x3F803F00 gives
    // u = 0x3F800000 = 1.0 and v = 0x3F000000 = 0.5.
    if (pcw & kPcwUv16) {
      v.u = as_float(p[4] & 0xFFFF0000u);
      v.v = as_float(p[4] << 16);
    } else {
      v.u = as_float(p[4]);
      v.v = as_float(p[5]);
    }
  }
  switch (colour_type(pcw)) {
    case 0:
      v.base = p[i];
      if (offset) v.offset = p[i + 1];
      break;
    case 1: {
      float c[4];
      if (second) {
        std::memcpy(c, second, sizeof c);
        v.base = pack_float_colour(c);
        std::memcpy(c, second + 4, sizeof c);
        if (offset) v.offset = pack_float_colour(c);
      } else {
        std::memcpy(c, p + 4, sizeof c);
        v.base = pack_float_colour(c);
      }
      break;
    }
    default:
      v.base = apply_intensity(face_colour, as_float(p[i]));
      if (offset) v.offset = apply_intensity(face_offset_colour, as_float(p[i + 1]));
      break;
  }

  extend_z(v.z);
  scene.vertices.push_back(v);
  ++strip.count;
  if (p[0] & kPcwEndOfStrip) end_strip();
}

void TaDecoder::add_sprite(const u32* p, const u32* s) {
  const bool textured = strip.pcw & kPcwTexture;
  Vertex a, b, c, d;
  a.x = as_float(p[1]), a.y = as_float(p[2]), a.z = as_float(p[3]);
  b.x = as_float(p[4]), b.y = as_float(p[5]), b.z = as_float(p[6]);
  c.x = as_float(p[7]), c.y = as_float(s[0]), c.z = as_float(s[1]);
  d.x = as_float(s[2]), d.y = as_float(s[3]);
  for (Vertex* v : {&a, &b, &c, &d}) {
    v->base = sprite_base_colour;
    v->offset = textured ? sprite_offset_colour : 0;
  }
  if (textured) {
    a.u = as_float(s[5] & 0xFFFF0000u), a.v = as_float(s[5] << 16);
    b.u = as_float(s[6] & 0xFFFF0000u), b.v = as_float(s[6] << 16);
    c.u = as_float(s[7] & 0xFFFF0000u), c.v = as_float(s[7] << 16);
  }

  // D lies on the plane through A, B and C: solve D - A = s (C - A) + t (B - A).
  const float det = (c.x - a.x) * (b.y - a.y) - (c.y - a.y) * (b.x - a.x);
  if (det == 0.0f) {
    d.z = a.z;
    d.u = d.v = 0;
  } else {
    // For the square A (0,0), B (0,10), C (10,10), D (10,0), det is 100, sc is 1 and t is -1, so
    // D's depth comes to A - B + C.
    const float sc = ((d.x - a.x) * (b.y - a.y) - (d.y - a.y) * (b.x - a.x)) / det;
    float t = 0;
    if (b.x - a.x != 0.0f) {
      t = ((d.x - a.x) - sc * (c.x - a.x)) / (b.x - a.x);
    } else if (b.y - a.y != 0.0f) {
      t = ((d.y - a.y) - sc * (c.y - a.y)) / (b.y - a.y);
    }
    d.z = t * (b.z - a.z) + a.z + sc * (c.z - a.z);
    d.u = t * (b.u - a.u) + a.u + sc * (c.u - a.u);
    d.v = t * (b.v - a.v) + a.v + sc * (c.v - a.v);
  }

  strip.first = static_cast<u32>(scene.vertices.size());
  strip.count = 4;
  // As a strip, D C A B gives the triangles D C A and C A B, which share the diagonal from A to C.
  for (const Vertex* v : {&d, &c, &a, &b}) {
    extend_z(v->z);
    scene.vertices.push_back(*v);
  }
  ++scene.sprites;
  if (list < kNoList) scene.lists[list].push_back(strip);
  // Keeps the next end_strip from filing the sprite a second time. The header stays in force, so
  // more sprites may follow.
  strip.count = 0;
}

void TaDecoder::add_modvol_triangle(const u32* p, const u32* s) {
  ModVolTriangle t;
  t.x[0] = as_float(p[1]), t.y[0] = as_float(p[2]), t.z[0] = as_float(p[3]);
  t.x[1] = as_float(p[4]), t.y[1] = as_float(p[5]), t.z[1] = as_float(p[6]);
  t.x[2] = as_float(p[7]), t.y[2] = as_float(s[0]), t.z[2] = as_float(s[1]);
  t.instr = strip.isp_tsp;
  // The first z of an empty scene starts the range; the others extend it.
  extend_z(t.z[0]);
  Scene& sc = scene;
  for (int k = 1; k < 3; ++k) {
    if (t.z[k] < sc.z_min) sc.z_min = t.z[k];
    if (t.z[k] > sc.z_max) sc.z_max = t.z[k];
  }
  sc.triangles.push_back(t);
}

// ---- Background plane -----------------------------------------------------

bool TaDecoder::add_background(const u32* regs, const u8* vram, size_t vram_size) {
  if (!regs || !vram || vram_size == 0) return false;
  const u32 t = regs[kRegBackgndT];
  const u32 skip = (t >> 24) & 7;
  const bool shadow = (t >> 27) & 1;
  const u32 vertex_number = t & 7;
  // (t >> 3) * 4 turns a word offset into bytes. The skip and shadow bits of t land at bit 23 and
  // above, where the mask removes them.
  const u32 base = ((regs[kRegParamBase] & 0xFFF00000u) + (t >> 3) * 4) & 0x7FFFFFu;
  // Three position words plus skip more, the latter doubled when shadow and the register's bit 8
  // are both set. skip = 1 gives 4 words, so each vertex starts 16 bytes after the one before.
  const u32 vertex_words = (shadow && (regs[kRegFeedCfg] & (1u << 8))) ? 3 + 2 * skip : 3 + skip;

  // Words of the 32-bit view; missing video memory reads as 0.
  auto word = [&](u32 a) -> u32 {
    const size_t o = mem::vram32_to_64(a & 0x7FFFFFu);
    if (o + 4 > vram_size) return 0;
    u32 w;
    std::memcpy(&w, vram + o, 4);
    return w;
  };

  const u32 isp = word(base), tsp = word(base + 4), tcw = word(base + 8);
  if (isp == 0 && tsp == 0 && tcw == 0) return false;
  const bool textured = (isp >> 25) & 1;
  const bool offset = (isp >> 24) & 1;
  const bool uv16 = (isp >> 22) & 1;

  Vertex in[3];
  for (u32 k = 0; k < 3; ++k) {
    u32 a = base + 12 + (vertex_number + k) * vertex_words * 4;
    Vertex& v = in[k];
    v.x = as_float(word(a));
    v.y = as_float(word(a + 4));
    v.z = as_float(word(a + 8));
    a += 12;
    if (textured) {
      if (uv16) {
        const u32 c = word(a);
        a += 4;
        v.u = as_float(c << 16);
        v.v = as_float(c & 0xFFFF0000u);
      } else {
        v.u = as_float(word(a));
        v.v = as_float(word(a + 4));
        a += 8;
      }
    }
    v.base = word(a);
    a += 4;
    v.offset = offset ? word(a) : 0;
  }

  const float d = as_float(regs[kRegBackgndD]);
  // Larger is nearer, so the subtraction sets the plane slightly behind the register's depth. The
  // floor keeps it above 0: d = 0 gives 1e-11.
  const float depth = std::isnan(d) ? d : std::max(d - 0.000001f, 1e-11f);

  Vertex out[4];
  const Vertex &A = in[0], &B = in[1], &C = in[2];
  if (!textured) {
    // The guest's positions are ignored here: the plane covers all 480 lines and 256 pixels beyond
    // either side (640 + 256 = 896). C colours both lower corners.
    const float xs[4] = {-256, 896, -256, 896}, ys[4] = {0, 0, 480, 480};
    const Vertex* colours[4] = {&A, &B, &C, &C};
    for (int k = 0; k < 4; ++k) {
      out[k].x = xs[k];
      out[k].y = ys[k];
      out[k].base = colours[k]->base;
      out[k].offset = colours[k]->offset;
    }
  } else {
    // The 256 added pixels are 0.4 of the 640-pixel width.
    const float k = (B.u - A.u) * 0.4f;
    // C may be either lower corner. If it lies straight below B, the left edge comes from A,
    // otherwise from C itself.
    const Vertex& W = (C.x == B.x) ? A : C;
    out[0] = A, out[0].x = A.x - 256, out[0].y = A.y, out[0].u = A.u - k, out[0].v = A.v;
    out[1] = B, out[1].x = B.x + 256, out[1].y = B.y, out[1].u = B.u + k, out[1].v = B.v;
    out[2] = C, out[2].x = W.x - 256, out[2].y = C.y, out[2].u = W.u - k, out[2].v = C.v;
    out[3] = C, out[3].x = B.x + 256, out[3].y = C.y, out[3].u = B.u + k, out[3].v = C.v;
  }

  // Flat shading: both triangles (V0 V1 V2, V1 V2 V3) end with C's colours.
  if (!(isp & kIspGouraud))
    for (Vertex& v : out) v.base = C.base, v.offset = C.offset;

  Strip s;
  s.first = static_cast<u32>(scene.vertices.size());
  s.count = 4;
  // Puts ISP bits 22-25 back at PCW bits 0-3, so the strip reads like one from an ordinary header.
  s.pcw = ((isp >> 22) & 0xF) | (u32{shadow} << 7);
  s.isp_tsp = (isp & 0x3FFFFFFu) | 0xE0000000u;
  s.tsp = tsp;
  s.tcw = tcw;

  for (Vertex& v : out) {
    v.z = depth;
    if (scene.vertices.empty()) {
      scene.z_min = scene.z_max = depth;
    } else {
      if (depth < scene.z_min) scene.z_min = depth;
      if (depth > scene.z_max) scene.z_max = depth;
    }
    scene.vertices.push_back(v);
  }
  auto& opaque = scene.lists[kListOpaque];
  // Goes to the front so that the plane precedes the other opaque strips, although its vertices
  // were appended last.
  opaque.insert(opaque.begin(), s);
  return true;
}

}  // namespace vexil::render
