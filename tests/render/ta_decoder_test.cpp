#include "render/ta_decoder.h"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstring>
#include <random>
#include <vector>

#include "mem/dc_memory.h"
#include "pvr/core.h"

namespace vexil::render {
namespace {

u32 f(float x) { return std::bit_cast<u32>(x); }

// Parameter control words.
constexpr u32 kEndOfList = 0u << 29;
constexpr u32 kUserClip = 1u << 29;
constexpr u32 kObjectListSet = 2u << 29;
constexpr u32 kPolygon = 4u << 29;
constexpr u32 kSpriteHdr = 5u << 29;
constexpr u32 kVertexParam = 7u << 29;
constexpr u32 kEos = 1u << 28;
constexpr u32 list_bits(u32 l) { return l << 24; }
constexpr u32 kUv16 = 1u << 0;
constexpr u32 kOffset = 1u << 2;
constexpr u32 kTex = 1u << 3;
constexpr u32 kTwoVol = 1u << 6;
constexpr u32 col(u32 t) { return t << 4; }

// A parameter stream built 32 bytes at a time.
struct Stream {
  std::vector<u32> w;
  void add(u32 w0, u32 w1 = 0, u32 w2 = 0, u32 w3 = 0, u32 w4 = 0, u32 w5 = 0, u32 w6 = 0,
           u32 w7 = 0) {
    w.insert(w.end(), {w0, w1, w2, w3, w4, w5, w6, w7});
  }
  void header(u32 pcw, u32 isp = 0x11, u32 tsp = 0x22, u32 tcw = 0x33, u32 w4 = 0, u32 w5 = 0,
              u32 w6 = 0, u32 w7 = 0) {
    add(kPolygon | pcw, isp, tsp, tcw, w4, w5, w6, w7);
  }
  void vertex(bool eos, float x, float y, float z, u32 w4 = 0, u32 w5 = 0, u32 w6 = 0, u32 w7 = 0) {
    add(kVertexParam | (eos ? kEos : 0), f(x), f(y), f(z), w4, w5, w6, w7);
  }
  void end_list() { add(kEndOfList); }
};

TaDecoder decoded(const Stream& s) {
  TaDecoder d;
  d.reset();
  d.decode(s.w.data(), s.w.size());
  return d;
}

// ---- colour helpers -------------------------------------------------------

TEST(TaColour, PackAndIntensity) {
  const float argb[4] = {1.0f, 0.5f, 0.0f, 0.25f};
  EXPECT_EQ(pack_float_colour(argb), 0xFF800040u);  // 127.5+.5 -> 128, 63.75+.5 -> 64
  const float wild[4] = {2.0f, -1.0f, NAN, INFINITY};
  EXPECT_EQ(pack_float_colour(wild), 0xFF0000FFu);  // clamped; NaN reads as 0
  EXPECT_EQ(apply_intensity(0x80FF8040u, 0.5f), 0x80804020u);
  EXPECT_EQ(apply_intensity(0x12FFFFFFu, NAN), 0x12000000u);
  EXPECT_EQ(apply_intensity(0x12102030u, 1e30f), 0x12FFFFFFu);
}

// ---- vertex formats -------------------------------------------------------

struct FormatCase {
  const char* name;
  u32 pcw;
  std::vector<u32> header_second;  // second half of a 64-byte header, if any
  std::vector<u32> vertex_words;   // words 4-7 of each vertex
  std::vector<u32> vertex_second;  // second half of a 64-byte vertex, if any
  u32 base, offset;
  float u, v;
};

TEST(TaDecoder, EveryVertexLayout) {
  const u32 half_f = f(0.5f), one_f = f(1.0f), q_f = f(0.25f);
  const u32 uv16 = (f(0.75f) & 0xFFFF0000u) | (f(0.125f) >> 16);
  // Intensity headers carry the face colour as floats in words 4-7 (A, R, G, B).
  const std::vector<FormatCase> cases = {
      {"untextured packed", col(0), {}, {0, 0, 0xFF102030u, 0xDEADBEEFu}, {}, 0xFF102030u, 0, 0, 0},
      {"untextured floating", col(1), {}, {one_f, half_f, 0, q_f}, {}, 0xFF800040u, 0, 0, 0},
      {"untextured intensity", col(2), {}, {0, 0, half_f, 0}, {}, 0xFF804000u, 0, 0, 0},
      {"untextured two-volume packed", col(0) | kTwoVol, {}, {0xFF445566u, 0x11111111u, 0, 0}, {},
       0xFF445566u, 0, 0, 0},
      {"untextured two-volume intensity", col(2) | kTwoVol, {one_f, one_f, 0, 0, 0, 0, 0, 0},
       {half_f, 0, 0, 0}, {}, 0xFF800000u, 0, 0, 0},
      {"textured packed", col(0) | kTex | kOffset, {}, {f(0.5f), f(0.25f), 0xFF0000FFu, 0x00FF0000u},
       {}, 0xFF0000FFu, 0x00FF0000u, 0.5f, 0.25f},
      {"textured packed no offset", col(0) | kTex, {}, {f(0.5f), f(0.25f), 0xFF0000FFu, 0x00FF0000u},
       {}, 0xFF0000FFu, 0, 0.5f, 0.25f},
      {"textured packed 16-bit uv", col(0) | kTex | kUv16, {}, {uv16, 0, 0xFF0000FFu, 0}, {},
       0xFF0000FFu, 0, 0.75f, 0.125f},
      {"textured intensity", col(2) | kTex | kOffset,
       {one_f, one_f, one_f, one_f, one_f, 0, one_f, 0}, {f(1), f(2), one_f, half_f}, {},
       0xFFFFFFFFu, 0xFF008000u, 1, 2},
      {"textured floating 64-byte", col(1) | kTex | kOffset, {}, {f(1), f(2), 0, 0},
       {one_f, one_f, 0, 0, half_f, 0, 0, one_f}, 0xFFFF0000u, 0x800000FFu, 1, 2},
      {"textured two-volume packed 64-byte", col(0) | kTex | kTwoVol | kOffset, {},
       {f(3), f(4), 0xFF00FF00u, 0x01020304u}, {0, f(9), 0xAAAAAAAAu, 0xBBBBBBBBu, 0, 0, 0, 0},
       0xFF00FF00u, 0x01020304u, 3, 4},
      {"textured two-volume intensity 64-byte", col(2) | kTex | kTwoVol,
       {one_f, 0, 0, one_f, one_f, one_f, one_f, one_f}, {f(3), f(4), one_f, 0}, {0, 0, 0, 0, 0, 0, 0, 0},
       0xFF0000FFu, 0, 3, 4},
  };
  for (const FormatCase& c : cases) {
    SCOPED_TRACE(c.name);
    Stream s;
    // Words 4-7: the second volume's TSP and TCW with two volumes, else an
    // intensity header's face colour (A, R, G, B) 0xFFFF8000.
    if (c.pcw & kTwoVol) {
      s.header(c.pcw, 0x11, 0x22, 0x33, 0xA4, 0xA5, 0, 0);
    } else {
      s.header(c.pcw, 0x11, 0x22, 0x33, f(1), f(1), f(0.5f), 0);
    }
    if (!c.header_second.empty()) {
      s.w.insert(s.w.end(), c.header_second.begin(), c.header_second.end());
    }
    for (int k = 0; k < 3; ++k) {
      const auto& vw = c.vertex_words;
      s.vertex(k == 2, float(k), float(k) * 2, 1.0f + k, vw[0], vw[1], vw[2], vw[3]);
      // A second half that looks like an end of list must not be read as one.
      if (!c.vertex_second.empty()) s.w.insert(s.w.end(), c.vertex_second.begin(), c.vertex_second.end());
    }
    s.end_list();
    const TaDecoder d = decoded(s);
    ASSERT_EQ(d.scene.lists[0].size(), 1u);
    ASSERT_EQ(d.scene.vertices.size(), 3u);
    const Strip& st = d.scene.lists[0][0];
    EXPECT_EQ(st.count, 3u);
    EXPECT_EQ(st.pcw, kPolygon | c.pcw);
    EXPECT_EQ(st.isp_tsp, 0x11u);
    EXPECT_EQ(st.tsp2, (c.pcw & kTwoVol) ? 0xA4u : 0xFFFFFFFFu);
    EXPECT_EQ(st.tcw2, (c.pcw & kTwoVol) ? 0xA5u : 0xFFFFFFFFu);
    for (int k = 0; k < 3; ++k) {
      const Vertex& v = d.scene.vertices[k];
      EXPECT_EQ(v.x, float(k));
      EXPECT_EQ(v.z, 1.0f + k);
      EXPECT_EQ(v.base, c.base) << std::hex << v.base;
      EXPECT_EQ(v.offset, c.offset) << std::hex << v.offset;
      EXPECT_EQ(v.u, c.u);
      EXPECT_EQ(v.v, c.v);
    }
    EXPECT_EQ(d.scene.z_min, 1.0f);
    EXPECT_EQ(d.scene.z_max, 3.0f);
    EXPECT_EQ(d.list, kNoList);
    EXPECT_EQ(d.scene.strips, 1u);
    EXPECT_EQ(d.scene.stray_vertices + d.scene.skipped, 0u);
  }
}

TEST(TaDecoder, IntensityModeTwoKeepsLastFaceColour) {
  const u32 one_f = f(1.0f), half_f = f(0.5f);
  Stream s;
  s.header(col(3));  // mode 2 before any mode 1: the reset face colour
  for (int k = 0; k < 3; ++k) s.vertex(k == 2, 0, 0, 1, 0, 0, half_f, 0);
  s.header(col(2), 0, 0, 0, one_f, 0, one_f, 0);  // face colour 0xFF00FF00
  s.header(col(3), 0, 0, 0, 0, 0, 0, 0);          // its own colour words are not used
  for (int k = 0; k < 3; ++k) s.vertex(k == 2, 0, 0, 1, 0, 0, one_f, 0);
  const TaDecoder d = decoded(s);
  ASSERT_EQ(d.scene.lists[0].size(), 2u);
  EXPECT_EQ(d.scene.vertices[0].base, 0xFF808080u);
  EXPECT_EQ(d.scene.vertices[3].base, 0xFF00FF00u);

  // After reset the face colour is white again.
  TaDecoder again = d;
  again.reset();
  Stream t;
  t.header(col(3));
  for (int k = 0; k < 3; ++k) t.vertex(k == 2, 0, 0, 1, 0, 0, one_f, 0);
  again.decode(t.w.data(), t.w.size());
  ASSERT_EQ(again.scene.vertices.size(), 3u);
  EXPECT_EQ(again.scene.vertices[0].base, 0xFFFFFFFFu);
}

// ---- strips, lists and counters -------------------------------------------

TEST(TaDecoder, StripBoundariesAndCounters) {
  Stream s;
  s.vertex(false, 0, 0, 1);  // no header yet: stray
  s.header(col(0));
  s.vertex(false, 0, 0, 1);
  s.vertex(false, 1, 0, 1);
  s.header(col(0));  // drops the two-vertex strip
  for (int k = 0; k < 5; ++k) s.vertex(k == 2 || k == 4, float(k), 1, 1);  // 3, then 2 (dropped at end)
  s.add(3u << 29);  // reserved types
  s.add(6u << 29);
  s.add(kObjectListSet);
  s.add(kPolygon | list_bits(6));  // skipped; closes the header in force
  for (int k = 0; k < 3; ++k) s.vertex(k == 2, 0, float(k), 2);  // stray
  s.header(col(0) | list_bits(kListTranslucent));
  for (int k = 0; k < 3; ++k) s.vertex(k == 2, 0, float(k), 2);
  s.end_list();
  s.vertex(true, 0, 0, 1);  // after the end of list: stray
  s.w.insert(s.w.end(), {kPolygon, 1, 2, 3, 4});  // trailing words short of a parameter

  const TaDecoder d = decoded(s);
  const Scene& sc = d.scene;
  EXPECT_EQ(sc.stray_vertices, 5u);
  EXPECT_EQ(sc.skipped, 3u);
  EXPECT_EQ(sc.strips, 2u);
  ASSERT_EQ(sc.lists[0].size(), 1u);
  ASSERT_EQ(sc.lists[2].size(), 1u);
  EXPECT_EQ(sc.vertices.size(), 2u + 5u + 3u);
  EXPECT_EQ(sc.lists[0][0].first, 2u);
  EXPECT_EQ(sc.lists[0][0].count, 3u);
  EXPECT_EQ(sc.lists[2][0].first, 7u);
  EXPECT_EQ(sc.lists[2][0].count, 3u);
  EXPECT_EQ(sc.polygon_count(), 2u);
  EXPECT_EQ(d.list, kNoList);
}

TEST(TaDecoder, ListTypesAndOpenStateAtTheEnd) {
  Stream s;
  for (u32 l : {kListTranslucent, kListPunchThrough, kListOpaque}) {
    s.header(col(0) | list_bits(l), l);
    for (int k = 0; k < 3; ++k) s.vertex(k == 2, 0, 0, 1);
    s.end_list();
  }
  s.header(col(0) | list_bits(kListTranslucent));
  for (int k = 0; k < 3; ++k) s.vertex(false, 0, 0, 1);  // still open when the words run out
  const TaDecoder d = decoded(s);
  EXPECT_EQ(d.scene.lists[0].size(), 1u);
  EXPECT_EQ(d.scene.lists[2].size(), 1u);
  EXPECT_EQ(d.scene.lists[4].size(), 1u);
  EXPECT_EQ(d.scene.lists[4][0].isp_tsp, kListPunchThrough);
  EXPECT_EQ(d.list, kListTranslucent);
  EXPECT_TRUE(d.polygon_open);
  EXPECT_EQ(d.strip.count, 3u);

  // The state carries over to a further decode call.
  TaDecoder more = d;
  Stream e;
  e.end_list();
  more.decode(e.w.data(), e.w.size());
  EXPECT_EQ(more.scene.lists[2].size(), 2u);
}

TEST(TaDecoder, TileClipReachesLaterHeadersAndOutlivesReset) {
  Stream s;
  s.add(kUserClip, 0, 0, 0, 1, 2, 3, 4);
  s.header(col(0) | (3u << 16));
  for (int k = 0; k < 3; ++k) s.vertex(k == 2, 0, 0, 1);
  TaDecoder d = decoded(s);
  ASSERT_EQ(d.scene.lists[0].size(), 1u);
  const Strip& a = d.scene.lists[0][0];
  EXPECT_EQ(a.clip_mode, 3u);
  EXPECT_EQ((std::array<u16, 4>{a.clip_x0, a.clip_y0, a.clip_x1, a.clip_y1}),
            (std::array<u16, 4>{32, 64, 128, 160}));

  d.reset();
  Stream t;
  t.header(col(0));
  for (int k = 0; k < 3; ++k) t.vertex(k == 2, 0, 0, 1);
  d.decode(t.w.data(), t.w.size());
  ASSERT_EQ(d.scene.lists[0].size(), 1u);
  EXPECT_EQ(d.scene.lists[0][0].clip_x1, 128);
  EXPECT_EQ(d.scene.lists[0][0].clip_mode, 0u);
}

// ---- sprites --------------------------------------------------------------

TEST(TaDecoder, SpriteCornersAndPlane) {
  const u32 uva = (f(0.0f) & 0xFFFF0000u) | (f(0.0f) >> 16);
  const u32 uvb = (f(1.0f) & 0xFFFF0000u) | (f(0.0f) >> 16);
  const u32 uvc = (f(1.0f) & 0xFFFF0000u) | (f(1.0f) >> 16);
  Stream s;
  s.add(kSpriteHdr | list_bits(kListTranslucent) | kTex, 0x11, 0x22, 0x33, 0xFF112233u, 0x00445566u);
  // A (0,0,1), B (10,0,2), C (10,10,3), D (0,10): the plane z = 1 + 0.1x + 0.1y.
  s.add(kVertexParam, f(0), f(0), f(1), f(10), f(0), f(2), f(10));
  s.add(f(10), f(3), f(0), f(10), 0, uva, uvb, uvc);
  // Collinear corners: no plane.
  s.add(kVertexParam, f(0), f(0), f(5), f(1), f(1), f(6), f(2));
  s.add(f(2), f(7), f(3), f(9), 0, uvc, uvc, uvc);
  s.end_list();
  const TaDecoder d = decoded(s);
  const Scene& sc = d.scene;
  EXPECT_EQ(sc.sprites, 2u);
  EXPECT_EQ(sc.strips, 0u);
  ASSERT_EQ(sc.lists[2].size(), 2u);
  ASSERT_EQ(sc.vertices.size(), 8u);
  const Strip& st = sc.lists[2][0];
  EXPECT_EQ(st.first, 0u);
  EXPECT_EQ(st.count, 4u);
  // Order D, C, A, B.
  const float xs[4] = {0, 10, 0, 10}, ys[4] = {10, 10, 0, 0}, zs[4] = {2, 3, 1, 2};
  const float us[4] = {0, 1, 0, 1}, vs[4] = {1, 1, 0, 0};
  for (int k = 0; k < 4; ++k) {
    SCOPED_TRACE(k);
    const Vertex& v = sc.vertices[k];
    EXPECT_EQ(v.x, xs[k]);
    EXPECT_EQ(v.y, ys[k]);
    EXPECT_FLOAT_EQ(v.z, zs[k]);
    EXPECT_FLOAT_EQ(v.u, us[k]);
    EXPECT_FLOAT_EQ(v.v, vs[k]);
    EXPECT_EQ(v.base, 0xFF112233u);
    EXPECT_EQ(v.offset, 0x00445566u);
  }
  EXPECT_EQ(sc.vertices[4].z, 5.0f);  // D takes A's depth
  EXPECT_EQ(sc.vertices[4].u, 0.0f);
  EXPECT_EQ(sc.vertices[4].v, 0.0f);
  EXPECT_EQ(sc.vertices[5].u, 1.0f);
  EXPECT_EQ(sc.z_min, 1.0f);
  EXPECT_EQ(sc.z_max, 7.0f);
}

TEST(TaDecoder, SkippedHeaderKeepsListAndSpriteMode) {
  Stream s;
  s.add(kSpriteHdr | list_bits(kListPunchThrough), 0, 0, 0, 0xFF00FF00u, 0);
  s.add(kPolygon | list_bits(7));
  s.add(kVertexParam, f(0), f(0), f(1), f(4), f(0), f(1), f(4));
  s.add(f(4), f(1), f(0), f(4), 0, 0, 0, 0);
  const TaDecoder d = decoded(s);
  EXPECT_EQ(d.scene.skipped, 1u);
  EXPECT_EQ(d.list, kListPunchThrough);
  EXPECT_TRUE(d.sprite_open);
  EXPECT_EQ(d.scene.lists[kListPunchThrough].size(), 1u);
}

TEST(TaDecoder, UntexturedSpriteHasNoOffsetNorUv) {
  Stream s;
  s.add(kSpriteHdr, 0, 0, 0, 0xFF00FF00u, 0x12345678u);
  s.add(kVertexParam, f(0), f(0), f(1), f(4), f(0), f(1), f(4));
  s.add(f(4), f(1), f(0), f(4), 0, 0xFFFFFFFFu, 0xFFFFFFFFu, 0xFFFFFFFFu);
  const TaDecoder d = decoded(s);
  ASSERT_EQ(d.scene.vertices.size(), 4u);
  for (const Vertex& v : d.scene.vertices) {
    EXPECT_EQ(v.base, 0xFF00FF00u);
    EXPECT_EQ(v.offset, 0u);
    EXPECT_EQ(v.u, 0.0f);
    EXPECT_EQ(v.v, 0.0f);
  }
  EXPECT_TRUE(d.sprite_open);
}

// ---- modifier volumes -----------------------------------------------------

TEST(TaDecoder, ModifierVolumeTriangles) {
  Stream s;
  s.header(list_bits(kListOpaqueModVol), 0x20000000u);
  s.add(kVertexParam, f(1), f(2), f(5), f(3), f(4), f(0.5f), f(6));
  s.add(f(7), f(9), 0, 0, 0, 0, 0, 0);
  s.end_list();
  s.header(list_bits(kListTranslucentModVol), 0x40000000u);
  s.add(kVertexParam | kEos, f(0), f(0), f(0.25f), f(1), f(1), f(1), f(2));
  s.add(f(2), f(1), 0, 0, 0, 0, 0, 0);
  const TaDecoder d = decoded(s);
  const Scene& sc = d.scene;
  EXPECT_TRUE(sc.vertices.empty());
  EXPECT_EQ(sc.polygon_count(), 0u);
  ASSERT_EQ(sc.triangles.size(), 2u);
  const ModVolTriangle& t = sc.triangles[0];
  EXPECT_EQ(t.x[0], 1.0f);
  EXPECT_EQ(t.x[1], 3.0f);
  EXPECT_EQ(t.x[2], 6.0f);
  EXPECT_EQ(t.y[2], 7.0f);
  EXPECT_EQ(t.z[1], 0.5f);
  EXPECT_EQ(t.z[2], 9.0f);
  EXPECT_EQ(t.instr, 0x20000000u);
  EXPECT_EQ(sc.triangles[1].instr, 0x40000000u);
  EXPECT_EQ(sc.z_min, 0.25f);
  EXPECT_EQ(sc.z_max, 9.0f);

  // The first triangle alone sets the range to its own extremes.
  Stream one;
  one.header(list_bits(kListOpaqueModVol));
  one.add(kVertexParam, f(0), f(0), f(5), 0, 0, f(2), 0);
  one.add(0, f(3), 0, 0, 0, 0, 0, 0);
  const TaDecoder d1 = decoded(one);
  EXPECT_EQ(d1.scene.z_min, 2.0f);
  EXPECT_EQ(d1.scene.z_max, 5.0f);
}

// ---- background plane -----------------------------------------------------

struct Background {
  std::vector<u32> regs = std::vector<u32>(2048, 0);
  std::vector<u8> vram = std::vector<u8>(mem::kVramSize, 0);
  void put(u32 a32, u32 value) { std::memcpy(vram.data() + mem::vram32_to_64(a32), &value, 4); }
  // Polygon at 32-bit offset a: ISP/TSP, TSP, TCW, then vertices.
  void polygon(u32 a, u32 isp, const std::vector<u32>& words, u32 tag_extra = 0) {
    regs[0x20 / 4] = 0x00100000u;  // PARAM_BASE
    regs[0x8C / 4] = ((a - 0x00100000u) / 4) << 3 | tag_extra;
    put(a, isp);
    put(a + 4, 0x1234u);
    put(a + 8, 0x5678u);
    for (size_t k = 0; k < words.size(); ++k) put(a + 12 + 4 * static_cast<u32>(k), words[k]);
  }
};

TEST(TaDecoder, UntexturedBackgroundCoversTheWidenedPicture) {
  Background bg;
  const u32 a = 0x00100400u;
  bg.polygon(a, (1u << 23) | (1u << 24) /*gouraud, offset*/,
             {f(0), f(0), f(1), 0xFF0000FFu, 0x1, f(640), f(0), f(1), 0xFF00FF00u, 0x2, f(0), f(480),
              f(1), 0xFFFF0000u, 0x3},
             2u << 24);  // skip 2: colour and offset
  bg.regs[0x88 / 4] = 0;  // depth 0 -> the smallest depth
  TaDecoder d;
  Stream s;
  s.header(col(0));
  for (int k = 0; k < 3; ++k) s.vertex(k == 2, 0, 0, 0.5f);
  d.decode(s.w.data(), s.w.size());
  ASSERT_TRUE(d.add_background(bg.regs.data(), bg.vram.data(), bg.vram.size()));
  const Scene& sc = d.scene;
  ASSERT_EQ(sc.lists[0].size(), 2u);
  const Strip& st = sc.lists[0][0];
  EXPECT_EQ(st.first, 3u);
  EXPECT_EQ(st.count, 4u);
  EXPECT_EQ(st.isp_tsp >> 29, 7u);
  EXPECT_EQ(st.pcw, 0x6u);  // gouraud and offset bits
  EXPECT_EQ(st.tsp, 0x1234u);
  EXPECT_EQ(st.tcw, 0x5678u);
  EXPECT_EQ(st.tsp2, 0xFFFFFFFFu);
  EXPECT_EQ(sc.strips, 1u);  // counters unchanged
  const float xs[4] = {-256, 896, -256, 896}, ys[4] = {0, 0, 480, 480};
  const u32 base[4] = {0xFF0000FFu, 0xFF00FF00u, 0xFFFF0000u, 0xFFFF0000u};
  const u32 off[4] = {1, 2, 3, 3};
  for (int k = 0; k < 4; ++k) {
    const Vertex& v = sc.vertices[3 + k];
    EXPECT_EQ(v.x, xs[k]);
    EXPECT_EQ(v.y, ys[k]);
    EXPECT_EQ(v.z, 1e-11f);
    EXPECT_EQ(v.base, base[k]);
    EXPECT_EQ(v.offset, off[k]);
  }
  EXPECT_EQ(sc.z_min, 1e-11f);
  EXPECT_EQ(sc.z_max, 0.5f);
}

TEST(TaDecoder, TexturedBackgroundWithSkipAndVertexNumber) {
  Background bg;
  const u32 a = 0x00100000u;
  const u32 isp = (1u << 25) | (1u << 23) | (1u << 22);  // textured, gouraud, 16-bit UV
  // Vertex size 3 + skip(2) = 5 words: x, y, z, uv, colour. Vertex number 1
  // skips the first vertex.
  auto uv = [](float u, float v) { return (f(v) & 0xFFFF0000u) | (f(u) >> 16); };
  bg.polygon(a, isp,
             {0, 0, 0, 0, 0,  // skipped by vertex number 1
              f(0), f(0), f(9), uv(0, 0), 0xFF000001u, f(640), f(0), f(9), uv(1, 0), 0xFF000002u,
              f(0), f(480), f(9), uv(0, 1), 0xFF000003u},
             (2u << 24) | 1u);
  bg.regs[0x88 / 4] = f(0.5f);
  TaDecoder d;
  ASSERT_TRUE(d.add_background(bg.regs.data(), bg.vram.data(), bg.vram.size()));
  const Scene& sc = d.scene;
  ASSERT_EQ(sc.vertices.size(), 4u);
  EXPECT_EQ(sc.lists[0][0].pcw, 0xBu);  // texture, gouraud and 16-bit UV bits
  const float xs[4] = {-256, 896, -256, 896}, ys[4] = {0, 0, 480, 480};
  const float us[4] = {-0.4f, 1.4f, -0.4f, 1.4f}, vs[4] = {0, 0, 1, 1};
  const u32 base[4] = {0xFF000001u, 0xFF000002u, 0xFF000003u, 0xFF000003u};
  for (int k = 0; k < 4; ++k) {
    SCOPED_TRACE(k);
    const Vertex& v = sc.vertices[k];
    EXPECT_EQ(v.x, xs[k]);
    EXPECT_EQ(v.y, ys[k]);
    EXPECT_FLOAT_EQ(v.u, us[k]);
    EXPECT_FLOAT_EQ(v.v, vs[k]);
    EXPECT_EQ(v.base, base[k]);
    EXPECT_EQ(v.z, 0.5f - 0.000001f);
  }
  EXPECT_EQ(sc.z_min, sc.z_max);
}

// Without the Gouraud bit (PCW bit 1; ISP/TSP bit 23 of the background) every
// triangle of a strip takes the base and offset colours of its last vertex. A strip whose triangles
// differ is split, each triangle keeping the winding it had in the strip.
TEST(TaDecoder, FlatShadingTakesEachTrianglesLastVertex) {
  constexpr u32 kGouraud = 1u << 1;
  const u32 c[4] = {0xFF110000u, 0xFF002200u, 0xFF000033u, 0xFF444444u};
  const u32 o[4] = {0x01, 0x02, 0x03, 0x04};
  const float xs[4] = {0, 0, 10, 10}, ys[4] = {0, 10, 0, 10};
  auto strip = [&](u32 gouraud, u32 last_colour) {
    Stream s;
    s.header(kTex | kOffset | gouraud, 1u << 23);  // the ISP/TSP word's copy of the bit does not count  // packed colour, textured with offset: base P[6], offset P[7]
    for (int k = 0; k < 4; ++k)
      s.vertex(k == 3, xs[k], ys[k], 1.0f + float(k), f(0.25f * float(k)), f(0.5f), k == 3 ? last_colour : c[k], o[k]);
    s.end_list();
    return decoded(s);
  };

  // Gouraud: one strip, the colours as sent.
  const TaDecoder g = strip(kGouraud, c[3]);
  ASSERT_EQ(g.scene.lists[0].size(), 1u);
  for (int k = 0; k < 4; ++k) EXPECT_EQ(g.scene.vertices[k].base, c[k]);

  // Flat, the two triangles' last vertices differ: two triangles.
  const TaDecoder d = strip(0, c[3]);
  const Scene& sc = d.scene;
  EXPECT_EQ(sc.strips, 1u);
  ASSERT_EQ(sc.lists[0].size(), 2u);
  const int corners[2][3] = {{0, 1, 2}, {2, 1, 3}};  // the second triangle's winding, as drawn in the strip
  for (int t = 0; t < 2; ++t) {
    SCOPED_TRACE(t);
    const Strip& st = sc.lists[0][t];
    EXPECT_EQ(st.count, 3u);
    EXPECT_EQ(st.pcw & kGouraud, 0u);
    ASSERT_LE(st.first + 3, sc.vertices.size());
    for (int k = 0; k < 3; ++k) {
      const Vertex& v = sc.vertices[st.first + k];
      const int from = corners[t][k];
      EXPECT_EQ(v.x, xs[from]);
      EXPECT_EQ(v.y, ys[from]);
      EXPECT_EQ(v.z, 1.0f + float(from));
      EXPECT_EQ(v.u, 0.25f * float(from));
      EXPECT_EQ(v.base, c[t + 2]);
      EXPECT_EQ(v.offset, o[t + 2]);
    }
  }
  EXPECT_EQ(sc.z_min, 1.0f);
  EXPECT_EQ(sc.z_max, 4.0f);

  // Flat, both triangles end in the same colours: one strip of that colour.
  const u32 same[4] = {0xFF000033u, 0xFF000033u, 0xFF000033u, 0xFF000033u};
  Stream s;
  s.header(0, 0);  // untextured packed: base P[6]
  for (int k = 0; k < 4; ++k) s.vertex(k == 3, xs[k], ys[k], 1.0f, 0, 0, k < 2 ? c[k] : same[k]);
  s.end_list();
  const TaDecoder one = decoded(s);
  ASSERT_EQ(one.scene.lists[0].size(), 1u);
  EXPECT_EQ(one.scene.lists[0][0].count, 4u);
  ASSERT_EQ(one.scene.vertices.size(), 4u);
  for (const Vertex& v : one.scene.vertices) EXPECT_EQ(v.base, 0xFF000033u);

  // A flat background plane: both of its triangles end in C's colours.
  Background bg;
  bg.polygon(0x00100400u, 0, {f(0), f(0), f(1), c[0], f(640), f(0), f(1), c[1], f(0), f(480), f(1), c[2]},
             1u << 24);
  TaDecoder b;
  ASSERT_TRUE(b.add_background(bg.regs.data(), bg.vram.data(), bg.vram.size()));
  ASSERT_EQ(b.scene.vertices.size(), 4u);
  for (const Vertex& v : b.scene.vertices) EXPECT_EQ(v.base, c[2]);
}

TEST(TaDecoder, BackgroundRefusals) {
  Background bg;
  TaDecoder d;
  EXPECT_FALSE(d.add_background(nullptr, bg.vram.data(), bg.vram.size()));
  EXPECT_FALSE(d.add_background(bg.regs.data(), nullptr, bg.vram.size()));
  EXPECT_FALSE(d.add_background(bg.regs.data(), bg.vram.data(), 0));
  EXPECT_FALSE(d.add_background(bg.regs.data(), bg.vram.data(), bg.vram.size()));  // all zero words

  // A polygon at the very top of video memory with a short array: the words
  // past its end read as 0 and nothing outside it is touched.
  bg.polygon(0x007FFFF4u, 0x02000000u, {});
  bg.regs[0x98 / 4] = 1u << 8;
  bg.regs[0x8C / 4] |= (7u << 24) | (1u << 27) | 7u;  // largest skip, shadow, vertex number
  std::vector<u8> small(bg.vram.begin(), bg.vram.begin() + 0x10);
  EXPECT_FALSE(d.add_background(bg.regs.data(), small.data(), small.size()));
  ASSERT_TRUE(d.add_background(bg.regs.data(), bg.vram.data(), bg.vram.size()));
  EXPECT_EQ(d.scene.lists[0][0].pcw & 0x80u, 0x80u);  // shadow
}

// ---- scene operations -----------------------------------------------------

TEST(Scene, DepthWrapAndBounds) {
  Scene s;
  s.vertices = {{0, 0, 1, 1.015625f, 0, 0, 0}, {5, 0, 1, 0, -0.015625f, 0, 0},
                {0, 7, 1, 0, 0, 0, 0},         {0, 0, 1.5f, 1.02f, 0, 0, 0},
                {0, 0, NAN, 0, 0, 0, 0}};
  Strip flat{0, 3};
  Strip deep{1, 3};
  Strip past{4, 10};  // runs past the vertices: only vertex 4 in range
  Strip beyond{9, 3};
  s.lists[2] = {flat};
  EXPECT_FALSE(s.is_3d());
  s.lists[4] = {deep};
  EXPECT_TRUE(s.is_3d());
  EXPECT_EQ(s.polygon_count(), 2u);

  EXPECT_FALSE(s.needs_wrap(flat));
  EXPECT_TRUE(s.needs_wrap(deep));
  EXPECT_FALSE(s.needs_wrap(beyond));
  EXPECT_FLOAT_EQ(s.mean_depth(deep), 3.5f / 3);
  EXPECT_EQ(s.mean_depth(beyond), 0.0f);

  float z0, z1, x0, x1, y0, y1;
  ASSERT_TRUE(strip_bounds(s, flat, z0, z1, x0, x1, y0, y1));
  EXPECT_EQ(x1, 5.0f);
  EXPECT_EQ(y1, 7.0f);
  EXPECT_FALSE(strip_bounds(s, past, z0, z1, x0, x1, y0, y1));
  EXPECT_FALSE(strip_bounds(s, Strip{3, 2}, z0, z1, x0, x1, y0, y1));  // NaN z
  EXPECT_FALSE(strip_bounds(s, Strip{0xFFFFFFFFu, 0xFFFFFFFFu}, z0, z1, x0, x1, y0, y1));

  const Scene c = copy_scene(s);
  EXPECT_EQ(c.vertices.size(), s.vertices.size());
  EXPECT_EQ(c.lists[4].size(), 1u);
}

TEST(TaDecoder, ResetKeepsCapacityAndClearsState) {
  Stream s;
  s.header(col(0) | kTex | kTwoVol);
  for (int k = 0; k < 101; ++k) s.vertex(false, 0, 0, 1);  // ends on a first half
  TaDecoder d = decoded(s);
  EXPECT_NE(d.pending, 0u);
  const size_t cap = d.scene.vertices.capacity();
  d.reset();
  EXPECT_TRUE(d.scene.vertices.empty());
  EXPECT_EQ(d.scene.vertices.capacity(), cap);
  EXPECT_EQ(d.pending, 0u);
  EXPECT_FALSE(d.polygon_open);
  EXPECT_EQ(d.list, kNoList);
  EXPECT_EQ(d.strip.tsp2, 0xFFFFFFFFu);
}

// ---- a real frame ----------------------------------------------------------

// Render 20 of the bundled test title, as the display-list dump wrote it: an
// opaque triangle, a textured sprite, a translucent quad strip; and its
// background polygon (ISP_BACKGND_T 0x010FFE00: skip 1, tag 0x17FF00 with
// PARAM_BASE 0x100000) with the words video memory held there.
constexpr u32 kTitleFrame[] = {
    0x80800002, 0xc0800000, 0x20800000, 0x00000000, 0x00000000, 0x00000000, 0x00000000, 0x00000000,
    0xe0000000, 0x42f00000, 0x43be0000, 0x3f800000, 0x00000000, 0x00000000, 0xffff0000, 0x00000000,
    0xe0000000, 0x435c0000, 0x42c80000, 0x3f800000, 0x00000000, 0x00000000, 0xff00ff00, 0x00000000,
    0xf0000000, 0x43a00000, 0x43be0000, 0x3f800000, 0x00000000, 0x00000000, 0xff0000ff, 0x00000000,
    0xa0800008, 0xc2400000, 0x20800009, 0x140c0000, 0xffffffff, 0x00000000, 0x00000000, 0x00000000,
    0xf0000000, 0x43c80000, 0x42f00000, 0x40000000, 0x44040000, 0x42f00000, 0x40000000, 0x44040000,
    0x43780000, 0x40000000, 0x43c80000, 0x43780000, 0x00000000, 0x00000000, 0x3f800000, 0x3f803f80,
    0x00000000, 0x00000000, 0x00000000, 0x00000000, 0x00000000, 0x00000000, 0x00000000, 0x00000000,
    0x82800002, 0xc0800000, 0x94900000, 0x00000000, 0x00000000, 0x00000000, 0x00000000, 0x00000000,
    0xe0000000, 0x43160000, 0x43960000, 0x40400000, 0x00000000, 0x00000000, 0x80ffffff, 0x00000000,
    0xe0000000, 0x43160000, 0x43480000, 0x40400000, 0x00000000, 0x00000000, 0x8000ffff, 0x00000000,
    0xe0000000, 0x43e10000, 0x43960000, 0x40400000, 0x00000000, 0x00000000, 0x80ff00ff, 0x00000000,
    0xf0000000, 0x43e10000, 0x43480000, 0x40400000, 0x00000000, 0x00000000, 0x80ffff00, 0x00000000,
    0x00000000, 0x00000000, 0x00000000, 0x00000000, 0x00000000, 0x00000000, 0x00000000, 0x00000000,
};
constexpr u32 kTitleBackground[] = {0x90800000, 0x20800000, 0x00000000, 0x00000000, 0x00000000,
                                    0x38d1b717, 0xff102040, 0x44200000, 0x00000000, 0x38d1b717,
                                    0xff102040, 0x00000000, 0x43f00000, 0x38d1b717, 0xff102040};

TEST(TaDecoder, TestTitleFrame) {
  Background bg;
  bg.regs[0x20 / 4] = 0x00100000u;
  bg.regs[0x88 / 4] = 0x38d1b717u;
  bg.regs[0x8C / 4] = 0x010FFE00u;
  for (u32 k = 0; k < std::size(kTitleBackground); ++k) bg.put(0x17FF00u + 4 * k, kTitleBackground[k]);

  TaDecoder d;
  d.reset();
  d.decode(kTitleFrame, std::size(kTitleFrame));
  ASSERT_TRUE(d.add_background(bg.regs.data(), bg.vram.data(), bg.vram.size()));
  const Scene& sc = d.scene;
  EXPECT_EQ(sc.strips, 2u);
  EXPECT_EQ(sc.sprites, 1u);
  EXPECT_EQ(sc.stray_vertices + sc.skipped, 0u);
  ASSERT_EQ(sc.lists[0].size(), 3u);
  ASSERT_EQ(sc.lists[2].size(), 1u);
  EXPECT_EQ(sc.polygon_count(), 4u);
  EXPECT_FALSE(sc.is_3d());  // a flat screen: one depth per strip

  const Strip& back = sc.lists[0][0];
  EXPECT_EQ(back.first, 11u);
  EXPECT_EQ(back.isp_tsp, 0xE0800000u);  // always-pass depth compare, culling off
  EXPECT_EQ(back.pcw, 0x2u);  // Gouraud
  EXPECT_EQ(sc.vertices[11].x, -256.0f);
  EXPECT_EQ(sc.vertices[11].base, 0xFF102040u);
  EXPECT_EQ(sc.vertices[11].z, std::bit_cast<float>(0x38d1b717u) - 0.000001f);

  const Strip& tri = sc.lists[0][1];
  EXPECT_EQ(tri.count, 3u);
  EXPECT_EQ(sc.vertices[0].x, 120.0f);
  EXPECT_EQ(sc.vertices[0].y, 380.0f);
  EXPECT_EQ(sc.vertices[0].base, 0xFFFF0000u);
  EXPECT_EQ(sc.vertices[2].base, 0xFF0000FFu);

  const Strip& sprite = sc.lists[0][2];
  EXPECT_EQ(sprite.pcw, 0xA0800008u);
  EXPECT_EQ(sprite.tcw, 0x140C0000u);
  const float sx[4] = {400, 528, 400, 528}, sy[4] = {248, 248, 120, 120};
  const float su[4] = {0, 1, 0, 1}, sv[4] = {1, 1, 0, 0};
  for (u32 k = 0; k < 4; ++k) {
    const Vertex& v = sc.vertices[sprite.first + k];
    EXPECT_EQ(v.x, sx[k]);
    EXPECT_EQ(v.y, sy[k]);
    EXPECT_EQ(v.z, 2.0f);
    EXPECT_FLOAT_EQ(v.u, su[k]);
    EXPECT_FLOAT_EQ(v.v, sv[k]);
    EXPECT_EQ(v.base, 0xFFFFFFFFu);
  }
  const Strip& quad = sc.lists[2][0];
  EXPECT_EQ(quad.count, 4u);
  EXPECT_EQ(sc.vertices[quad.first + 3].base, 0x80FFFF00u);
  EXPECT_FLOAT_EQ(sc.mean_depth(quad), 3.0f);
  EXPECT_EQ(sc.z_min, sc.vertices[11].z);
  EXPECT_EQ(sc.z_max, 3.0f);
}

// ---- agreement with the PowerVR core's own walk of the stream -------------

// Random well-formed lists of every header kind. The core follows the same
// words to find the list ends. Both take the polygon parameters' sizes from
// pvr/ta_parameters.h, so they cannot disagree there; what this still checks
// is the rest of each walk (the open list, sprites, modifier volumes, second
// halves that look like control words), through the core's counts per list
// matching the decoded scene.
TEST(TaDecoder, AgreesWithTheCoresWalkOnWellFormedLists) {
  std::mt19937 rng(99);
  auto rf = [&] { return f(static_cast<float>(rng() % 1000) / 7.0f); };
  for (int round = 0; round < 50; ++round) {
    Stream s;
    u32 headers[5] = {}, sprite_headers[5] = {};
    for (int li = 0; li < 6; ++li) {
      const u32 l = rng() % 5;
      const bool modvol = l == 1 || l == 3;
      for (int obj = 0, objs = 1 + rng() % 4; obj < objs; ++obj) {
        if (modvol) {
          s.header(list_bits(l) | (rng() & 0x4F), rng());
          ++headers[l];
          for (int t = 0, n = 1 + rng() % 3; t < n; ++t) {
            s.add(kVertexParam | (t == n - 1 ? kEos : 0), rf(), rf(), rf(), rf(), rf(), rf(), rf());
            s.add(rf(), rf(), rng() & 0xF0000000u, rng(), rng(), rng(), rng(), rng());
          }
        } else if (rng() % 3 == 0) {
          s.add(kSpriteHdr | list_bits(l) | (rng() & 0x0F), rng(), rng(), rng(), rng(), rng(), 0, 0);
          ++sprite_headers[l];
          for (int t = 0, n = 1 + rng() % 3; t < n; ++t) {
            s.add(kVertexParam | (t == n - 1 ? kEos : 0), rf(), rf(), rf(), rf(), rf(), rf(), rf());
            s.add(rf(), rf(), rf(), rf(), rng() & 0xF0000000u, rng(), rng(), rng());
          }
        } else {
          const u32 pcw = list_bits(l) | (rng() & 0x7F);
          const u32 ct = (pcw >> 4) & 3;
          const bool tex = pcw & kTex, two = pcw & kTwoVol;
          // Gouraud, so that each strip stays one strip to count.
          s.header(pcw | 2u, rng(), rng(), rng(), rf(), rf(), rf(), rf());
          if (ct == 2 && (two || (tex && (pcw & kOffset)))) s.add(rf(), rf(), rf(), rf(), rf(), rf(), rf(), rf());
          ++headers[l];
          const bool long_vertex = tex && (two || ct == 1);
          for (int k = 0, n = 3 + rng() % 4; k < n; ++k) {
            s.vertex(k == n - 1, 1.0f * k, 2.0f, 0.5f, rf(), rf(), rf(), rf());
            if (long_vertex) s.add(rng() & 0xF0000000u, rng(), rf(), rf(), rf(), rf(), rf(), rf());
          }
        }
      }
      s.end_list();
    }

    pvr::TaFifo fifo;
    for (size_t i = 0; i < s.w.size(); i += 8) fifo.push(&s.w[i]);
    const TaDecoder d = decoded(s);
    SCOPED_TRACE(round);
    ASSERT_EQ(fifo.unexpected, 0u);
    EXPECT_EQ(d.scene.stray_vertices + d.scene.skipped, 0u);
    u64 triangles = 0;
    for (u32 l = 0; l < 5; ++l) {
      const pvr::ListCounts& c = fifo.lists[l];
      EXPECT_EQ(c.polygons + c.modvols, headers[l]) << l;
      EXPECT_EQ(c.sprites, sprite_headers[l]) << l;
      if (l == 1 || l == 3) {
        triangles += c.vertices;
        continue;
      }
      u64 vertex_params = 0;
      for (const Strip& st : d.scene.lists[l]) vertex_params += (st.pcw >> 29) == 5 ? 1 : st.count;
      EXPECT_EQ(c.vertices, vertex_params) << l;
    }
    EXPECT_EQ(d.scene.triangles.size(), triangles);
  }
}

// ---- garbage --------------------------------------------------------------

void expect_consistent(const Scene& sc) {
  for (const auto& list : sc.lists)
    for (const Strip& st : list) {
      ASSERT_GE(st.count, 3u);
      ASSERT_LE(u64{st.first} + st.count, sc.vertices.size());
    }
  EXPECT_TRUE(sc.lists[1].empty());
  EXPECT_TRUE(sc.lists[3].empty());
}

TEST(TaDecoder, RandomStreamsStayInBounds) {
  std::mt19937 rng(12345);
  TaDecoder d;
  Background bg;
  std::vector<u32> words;
  for (size_t k = 0; k < 0x10000; ++k) bg.vram[k] = static_cast<u8>(rng());
  for (int round = 0; round < 300; ++round) {
    words.resize(rng() % 2000);
    for (u32& w : words) {
      // Mostly plausible control words, sometimes anything.
      const u32 r = rng();
      w = (r & 3) == 0 ? (r & 0xE7FF00FFu) : rng();
    }
    d.reset();
    // Uneven chunks, as a caller continuing a list would send them.
    size_t at = 0;
    while (at < words.size()) {
      const size_t n = std::min<size_t>(words.size() - at, 8 * (1 + rng() % 6) + rng() % 3);
      d.decode(words.data() + at, n);
      at += n;
    }
    for (u32 k : {0x20u, 0x88u, 0x8Cu, 0x98u}) bg.regs[k / 4] = rng();
    if (round % 2) {  // a tag inside the filled bytes
      bg.regs[0x20 / 4] = 0;
      bg.regs[0x8C / 4] &= 0x0F01FFFFu;
    }
    if (round % 3 == 0) {
      d.add_background(bg.regs.data(), bg.vram.data(), bg.vram.size());
    } else {
      // A short array of its own, so that a read past its size is caught.
      const std::vector<u8> part(bg.vram.begin(), bg.vram.begin() + 1 + rng() % 0xFFFF);
      d.add_background(bg.regs.data(), part.data(), part.size());
    }
    expect_consistent(d.scene);
    (void)d.scene.is_3d();
    for (const auto& list : d.scene.lists)
      for (const Strip& st : list) (void)d.scene.needs_wrap(st);
  }
}

}  // namespace
}  // namespace vexil::render
