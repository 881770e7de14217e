#include "render/vk/geometry_renderer.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <vector>

#include "draw_harness.h"
#include "render/texture.h"

namespace vexil::render::vk {
namespace {

using namespace testing;  // the harness helpers

u8 unorm(float f) { return static_cast<u8>(std::lround(std::fmin(std::fmax(f, 0.0f), 1.0f) * 255.0f)); }

// ---------------------------------------------------------------- CPU side

TEST(GeometryKeys, PipelineKeyAndFlags) {
  struct Case {
    u32 isp, tsp;
    bool translucent;
    u32 key;
  } cases[] = {
      // compare mode 4, culling 3, depth write on for an opaque strip
      {(4u << 29) | (3u << 27), 0, false, 0x004 | 0x008 | 0x030},
      // Z write disable clears the depth-write bit
      {(4u << 29) | kIspZWriteOff, 0, false, 0x004},
      // translucent: never writes depth, blending on, blend instructions from TSP 29-31 / 26-28
      {(7u << 29), (4u << 29) | (5u << 26), true, 0x007 | (4u << 6) | (5u << 9) | 0x1000},
      // the two keys that share a recent-pipeline slot
      {(5u << 29) | kIspZWriteOff, 0, false, 0x005},
      {(5u << 29) | kIspZWriteOff, 4u << 29, false, 0x105},
  };
  for (const Case& c : cases) {
    Strip s;
    s.isp_tsp = c.isp;
    s.tsp = c.tsp;
    EXPECT_EQ(GeometryRenderer::pipeline_key(s, c.translucent), c.key) << std::hex << c.isp;
  }

  Strip s;
  s.pcw = kPcwOffset;
  s.tsp = (1u << 20) | (1u << 21) | (3u << 22) | (3u << 6) | (1u << 19);
  // The texture bits 0-3 come from the texture's set, not from here.
  EXPECT_EQ(GeometryRenderer::strip_flags(s, true), 0x10 | 0x20 | 0x40 | 0x180 | 0x200);
  EXPECT_EQ(GeometryRenderer::strip_flags(Strip{}, false), 0);
}

TEST(GeometryKeys, FogBlockLayout) {
  FogParams fog;
  fog.density = 2.5f;
  fog.ram_colour = 0xFF563412;  // pixel word: bytes 12 34 56 FF in memory
  fog.vertex_colour = 0xFF000080;
  fog.clamp_min = 0x80402010;  // register layout AARRGGBB
  fog.clamp_max = 0xFFFFFFFF;
  for (int i = 0; i < 128; ++i) {
    fog.table_high[i] = static_cast<u8>(i);
    fog.table_low[i] = static_cast<u8>(255 - i);
  }
  FogBlock b;
  build_fog_block(fog, b);
  static_assert(sizeof(FogBlock) == 1104);
  const float expect_head[20] = {0x12 / 255.f, 0x34 / 255.f, 0x56 / 255.f, 1.f,
                                 0x80 / 255.f, 0,            0,            1.f,
                                 0x40 / 255.f, 0x20 / 255.f, 0x10 / 255.f, 0x80 / 255.f,
                                 1.f,          1.f,          1.f,          1.f,
                                 2.5f,         0,            0,            0};
  for (int i = 0; i < 20; ++i) EXPECT_FLOAT_EQ(b[i], expect_head[i]) << i;
  for (int i : {0, 1, 77, 127}) {
    EXPECT_FLOAT_EQ(b[20 + 2 * i], i / 255.f) << i;
    EXPECT_FLOAT_EQ(b[21 + 2 * i], (255 - i) / 255.f) << i;
  }
}

// ---------------------------------------------------------------- drawing

using Geometry = DrawTest;

TEST_F(Geometry, FlatQuadColourAndPlace) {
  Scene scene;
  add_quad(scene, QuadSpec{.x0 = 16, .y0 = 8, .x1 = 48, .y1 = 24, .base = argb(0x20, 0x33, 0x66, 0xCC)});
  const auto px = render(scene);
  // Without "use alpha" the base alpha is 1.
  EXPECT_EQ(at(px, 16, 8), rgba(0x33, 0x66, 0xCC, 255));
  EXPECT_EQ(at(px, 47, 23), rgba(0x33, 0x66, 0xCC, 255));
  EXPECT_EQ(at(px, 15, 8), rgba(0, 0, 0));
  EXPECT_EQ(at(px, 48, 23), rgba(0, 0, 0));
  EXPECT_EQ(at(px, 20, 24), rgba(0, 0, 0));
  EXPECT_EQ(renderer.stats.draws, 1u);
  EXPECT_EQ(renderer.stats.vertices, 4u);

  // With "use alpha" the vertex alpha reaches the picture.
  Scene with_alpha;
  add_quad(with_alpha, QuadSpec{.base = argb(0x20, 0x33, 0x66, 0xCC), .tsp = kTspNoFog | kTspUseAlpha});
  EXPECT_EQ(at(render(with_alpha), 5, 5), rgba(0x33, 0x66, 0xCC, 0x20));
}

TEST_F(Geometry, ViewportMapsGuestPixelsOntoTheTarget) {
  struct Case {
    float x, y, width, height;  // viewport in guest pixels
    float qx0, qy0, qx1, qy1;   // the quad in guest pixels
    u32 in_x, in_y, out_x, out_y;  // target pixels inside and just outside
  } cases[] = {
      // The default 640 x 480 picture scaled onto 64 x 64: one target pixel is 10 x 7.5 guest pixels.
      {0, 0, 640, 480, 320, 0, 640, 240, 32, 0, 31, 32},
      {0, 0, 640, 480, 320, 0, 640, 240, 63, 31, 40, 32},
      // An origin shifts the picture: guest (100, 50) is target (0, 0).
      {100, 50, 64, 64, 100, 50, 110, 60, 0, 0, 10, 10},
  };
  for (const Case& c : cases) {
    params.viewport_x = c.x;
    params.viewport_y = c.y;
    params.viewport_width = c.width;
    params.viewport_height = c.height;
    Scene scene;
    add_quad(scene, QuadSpec{.x0 = c.qx0, .y0 = c.qy0, .x1 = c.qx1, .y1 = c.qy1});
    const auto px = render(scene);
    EXPECT_EQ(at(px, c.in_x, c.in_y), rgba(255, 255, 255)) << c.in_x << "," << c.in_y;
    EXPECT_EQ(at(px, c.out_x, c.out_y), rgba(0, 0, 0)) << c.out_x << "," << c.out_y;
  }
}

TEST_F(Geometry, PerspectiveCorrectColour) {
  // A quad whose left edge is near (q = 4) and right edge far (q = 1), red
  // on the left, black on the right: perspective-correct interpolation puts
  // the midpoint colour at 4/5 red, not the screen-linear 1/2.
  Scene scene;
  Strip s;
  s.first = 0;
  s.count = 4;
  s.isp_tsp = kIspAlways;
  s.tsp = kTspNoFog;
  const float xs[4] = {0, 64, 0, 64}, ys[4] = {0, 0, 64, 64}, qs[4] = {4, 1, 4, 1};
  const u32 cs[4] = {argb(255, 255, 0, 0), argb(255, 0, 0, 0), argb(255, 255, 0, 0), argb(255, 0, 0, 0)};
  for (int i = 0; i < 4; ++i) {
    Vertex v;
    v.x = xs[i];
    v.y = ys[i];
    v.z = qs[i];
    v.base = cs[i];
    scene.vertices.push_back(v);
  }
  scene.lists[kListOpaque].push_back(s);
  const auto px = render(scene);
  // Pixel 31's centre is at x = 31.5: s = 31.5 / 64 in screen space.
  const float t = 31.5f / 64.0f;
  const float red = (1 - t) * 4 / ((1 - t) * 4 + t * 1);
  EXPECT_TRUE(near_rgba(at(px, 31, 32), rgba(unorm(red), 0, 0), 2));
}

TEST_F(Geometry, DepthCompareAndWrite) {
  struct Case {
    const char* what;
    float first_z;
    u32 first_isp;
    float second_z;
    u32 second_isp;
    bool second_visible;
  } cases[] = {
      {"nearer passes GREATER", 1.0f, kIspAlways, 2.0f, kIspGreater, true},
      {"farther fails GREATER", 2.0f, kIspAlways, 1.0f, kIspGreater, false},
      {"farther passes LESS", 2.0f, kIspAlways, 1.0f, 1u << 29, true},
      {"equal depth fails GREATER", 1.0f, kIspAlways, 1.0f, kIspGreater, false},
      {"equal depth passes GREATER_OR_EQUAL", 1.0f, kIspAlways, 1.0f, 6u << 29, true},
      {"no depth write leaves the clear value", 2.0f, kIspAlways | kIspZWriteOff, 1.0f, kIspGreater,
       true},
  };
  for (const Case& c : cases) {
    Scene scene;
    add_quad(scene, QuadSpec{.z = c.first_z, .base = argb(255, 255, 0, 0), .isp = c.first_isp});
    add_quad(scene, QuadSpec{.z = c.second_z, .base = argb(255, 0, 255, 0), .isp = c.second_isp});
    const auto px = render(scene);
    EXPECT_EQ(at(px, 30, 30), c.second_visible ? rgba(0, 255, 0) : rgba(255, 0, 0)) << c.what;
  }
}

TEST_F(Geometry, CullingModes) {
  // One triangle; culling mode 1 (small polygons) culls nothing, and the
  // front and back modes cull it on exactly one side.
  auto draw = [&](u32 cull) {
    Scene scene;
    Strip s;
    s.first = 0;
    s.count = 3;
    s.isp_tsp = kIspAlways | (cull << 27);
    s.tsp = kTspNoFog;
    const float xs[3] = {8, 56, 8}, ys[3] = {8, 8, 56};
    for (int i = 0; i < 3; ++i) {
      Vertex v;
      v.x = xs[i];
      v.y = ys[i];
      v.z = 1;
      v.base = argb(255, 255, 255, 255);
      scene.vertices.push_back(v);
    }
    scene.lists[kListOpaque].push_back(s);
    return at(render(scene), 16, 16) == rgba(255, 255, 255);
  };
  EXPECT_TRUE(draw(0));
  EXPECT_TRUE(draw(1));
  EXPECT_NE(draw(2), draw(3));
}

TEST_F(Geometry, TranslucentBlendSortAndNoDepthWrite) {
  // Over opaque red, blue at alpha 128 with SRC_ALPHA / ONE_MINUS_SRC_ALPHA.
  const u32 blend = kTspNoFog | kTspUseAlpha | kTspAlphaBlend;
  {
    Scene scene;
    add_quad(scene, QuadSpec{.base = argb(255, 255, 0, 0)});
    add_quad(scene, QuadSpec{.list = kListTranslucent, .base = argb(128, 0, 0, 255), .tsp = blend});
    const float a = 128 / 255.0f;
    EXPECT_TRUE(near_rgba(at(render(scene), 20, 20), rgba(unorm(1 - a), 0, unorm(a), unorm(a * a + (1 - a))), 1));
    EXPECT_EQ(renderer.stats.translucent, 1u);
  }
  // Listed near first, drawn far first: green (near) ends on top.
  {
    Scene scene;
    add_quad(scene, QuadSpec{.list = kListTranslucent, .z = 2.0f, .base = argb(128, 0, 255, 0), .tsp = blend});
    add_quad(scene, QuadSpec{.list = kListTranslucent, .z = 1.0f, .base = argb(128, 255, 0, 0), .tsp = blend});
    const u32 p = at(render(scene), 20, 20);
    EXPECT_GT((p >> 8) & 0xFF, 120u) << std::hex << p;  // green over red
    EXPECT_LT(p & 0xFF, 70u) << std::hex << p;
  }
  // Equal depths keep list order, and the first does not write depth even
  // though its ISP word allows it: the second still passes GREATER.
  {
    Scene scene;
    add_quad(scene, QuadSpec{.list = kListTranslucent, .base = argb(128, 255, 0, 0), .isp = kIspGreater,
                             .tsp = blend});
    add_quad(scene, QuadSpec{.list = kListTranslucent, .base = argb(128, 0, 255, 0), .isp = kIspGreater,
                             .tsp = blend});
    const u32 p = at(render(scene), 20, 20);
    EXPECT_TRUE(near_rgba(p & 0x00FFFFFF, rgba(64, 128, 0, 0), 2)) << std::hex << p;
  }
}

TEST_F(Geometry, TranslucentSortManyStrips) {
  // Enough strips for the merge sort: 40 thin vertical bars, listed nearest
  // first, each overlapping a wide strip of mid depth. The wide strip must be
  // drawn after exactly the farther half.
  const u32 blend = kTspNoFog | kTspUseAlpha | (1u << 29) | (0u << 26);  // ONE, ZERO: last one wins
  Scene scene;
  for (int i = 0; i < 40; ++i) {
    const float z = float(80 - i) / 40.0f;  // decreasing depth: nearest first
    add_quad(scene, QuadSpec{.list = kListTranslucent, .x0 = float(i), .x1 = float(i + 1), .z = z,
                             .base = argb(255, 0, 255, 0), .tsp = blend});
  }
  // Mid depth 1.5 lies between bar 19 (z 1.525) and bar 20 (z 1.5, equal: listed earlier, so drawn first).
  add_quad(scene, QuadSpec{.list = kListTranslucent, .y0 = 32, .z = 1.5f, .base = argb(255, 255, 0, 0),
                           .tsp = blend});
  const auto px = render(scene);
  for (int i = 0; i < 40; ++i) {
    const bool bar_on_top = i <= 19;  // nearer bars (and none of the farther ones) cover the wide strip
    EXPECT_EQ(at(px, i, 40), bar_on_top ? rgba(0, 255, 0) : rgba(255, 0, 0)) << "bar " << i;
    EXPECT_EQ(at(px, i, 10), rgba(0, 255, 0)) << "bar " << i;
  }
  EXPECT_EQ(renderer.stats.translucent, 41u);
}

TEST_F(Geometry, BlendInstructions) {
  // Destination grey 0x80, source grey 0x40 (alpha 1).
  struct Case {
    u32 src, dst;
    float expect;
  } cases[] = {
      {2, 0, 0x80 / 255.f * 0x40 / 255.f},  // DST_COLOR as source
      {0, 2, 0x80 / 255.f * 0x40 / 255.f},  // SRC_COLOR as destination
      {1, 1, (0x80 + 0x40) / 255.f},
      {3, 0, (1 - 0x80 / 255.f) * 0x40 / 255.f},  // ONE_MINUS_DST_COLOR
      {0, 3, (1 - 0x40 / 255.f) * 0x80 / 255.f},  // ONE_MINUS_SRC_COLOR
  };
  for (const Case& c : cases) {
    Scene scene;
    add_quad(scene, QuadSpec{.base = argb(255, 0x80, 0x80, 0x80)});
    add_quad(scene, QuadSpec{.list = kListTranslucent, .base = argb(255, 0x40, 0x40, 0x40),
                             .tsp = kTspNoFog | (c.src << 29) | (c.dst << 26)});
    const u8 v = unorm(c.expect);
    const u32 p = at(render(scene), 10, 10);
    EXPECT_TRUE(near_rgba(p & 0x00FFFFFF, rgba(v, v, v, 0), 1)) << c.src << "/" << c.dst;
  }
}

TEST_F(Geometry, PunchThroughAlphaReference) {
  params.alpha_ref = 128 / 255.0f;
  Scene scene;
  // Opaque blue backdrop that leaves the depth cleared.
  add_quad(scene, QuadSpec{.base = argb(255, 0, 0, 255), .isp = kIspAlways | kIspZWriteOff});
  const u32 tsp = kTspNoFog | kTspUseAlpha;
  add_quad(scene, QuadSpec{.list = kListPunchThrough, .x0 = 0, .x1 = 16, .base = argb(127, 255, 0, 0), .tsp = tsp});
  add_quad(scene, QuadSpec{.list = kListPunchThrough, .x0 = 16, .x1 = 32, .base = argb(128, 255, 0, 0), .tsp = tsp});
  add_quad(scene, QuadSpec{.list = kListPunchThrough, .x0 = 32, .x1 = 48, .base = argb(200, 255, 0, 0), .tsp = tsp});
  // Punch-through writes depth: a farther strip drawn after it fails GREATER there.
  add_quad(scene, QuadSpec{.list = kListPunchThrough, .x0 = 0, .y0 = 32, .x1 = 64, .z = 0.5f,
                           .base = argb(255, 0, 255, 0), .isp = kIspGreater, .tsp = tsp});
  const auto px = render(scene);
  EXPECT_EQ(at(px, 8, 8), rgba(0, 0, 255));       // 127 < 128: discarded
  EXPECT_EQ(at(px, 24, 8), rgba(255, 0, 0, 128));  // equal passes
  EXPECT_EQ(at(px, 40, 8), rgba(255, 0, 0, 200));
  EXPECT_EQ(at(px, 24, 40), rgba(255, 0, 0, 128));  // the nearer punch-through wrote depth
  EXPECT_EQ(at(px, 56, 40), rgba(0, 255, 0));
  EXPECT_EQ(at(px, 8, 40), rgba(0, 255, 0));  // a discarded fragment writes no depth
  EXPECT_EQ(renderer.stats.punch_through, 4u);
}

TEST_F(Geometry, UserClip) {
  for (u32 mode : {2u, 3u, 0u}) {
    Scene scene;
    Strip& s = add_quad(scene, QuadSpec{.base = argb(255, 255, 255, 255)});
    s.clip_mode = mode;
    s.clip_x0 = 16;
    s.clip_y0 = 16;
    s.clip_x1 = 32;
    s.clip_y1 = 32;
    const auto px = render(scene);
    const bool inside_drawn = mode != 3, outside_drawn = mode != 2;
    const u32 on = rgba(255, 255, 255), off = rgba(0, 0, 0);
    EXPECT_EQ(at(px, 16, 16), inside_drawn ? on : off) << mode;
    EXPECT_EQ(at(px, 31, 31), inside_drawn ? on : off) << mode;
    EXPECT_EQ(at(px, 32, 20), outside_drawn ? on : off) << mode;  // x1 is exclusive
    EXPECT_EQ(at(px, 15, 20), outside_drawn ? on : off) << mode;
  }
}

TEST_F(Geometry, OffsetColourThenClamp) {
  params.fog.clamp_max = argb(0xFF, 0xC0, 0xC0, 0xC0);
  Scene scene;
  const QuadSpec q{.base = argb(255, 0x80, 0x80, 0x80), .offset = argb(0, 0x80, 0x80, 0x80), .pcw = kPcwOffset};
  QuadSpec clamped = q;
  clamped.x1 = 32;
  clamped.tsp |= kTspClamp;
  QuadSpec plain = q;
  plain.x0 = 32;
  add_quad(scene, clamped);
  add_quad(scene, plain);
  const auto px = render(scene);
  EXPECT_TRUE(near_rgba(at(px, 10, 10), rgba(0xC0, 0xC0, 0xC0), 1));  // sum first, then clamped
  EXPECT_EQ(at(px, 40, 10), rgba(255, 255, 255));                      // sum saturates
}

TEST_F(Geometry, TableFog) {
  params.fog.ram_colour = rgba(255, 255, 255);
  for (int i = 0; i < 128; ++i) {
    params.fog.table_high[i] = static_cast<u8>(2 * i);
    params.fog.table_low[i] = static_cast<u8>(2 * i + 1);
  }
  // At q = 1 the fog index follows density: d = clamp(density, 1, 255.9999),
  // index = 16 e + floor(16 d / 2^e - 16) with e = floor(log2 d).
  struct Case {
    float density;
    float f;  // expected fog value x 255
  } cases[] = {
      {1.0f, 0},             // index 0
      {0.25f, 0},            // clamped to 1
      {1.5f, 16},            // e 0, m 8: index 8
      {3.0f, 48},            // e 1, m 8: index 24
      {1.03125f, 0.5f},      // m 0.5: half way from high[0] to low[0]
      {1000.0f, 255},        // index 127, fraction near 1: low[127]
  };
  for (const Case& c : cases) {
    params.fog.density = c.density;
    Scene scene;
    add_quad(scene, QuadSpec{.base = argb(255, 0, 0, 0), .tsp = 0u << 22});
    const u8 v = unorm(c.f / 255.0f);
    EXPECT_TRUE(near_rgba(at(render(scene), 10, 10), rgba(v, v, v), 1)) << c.density;
  }

  // Mode 3 replaces the colour by the fog colour with the fog value as alpha.
  params.fog.ram_colour = rgba(0x12, 0x34, 0x56);
  params.fog.density = 3.0f;
  Scene scene;
  add_quad(scene, QuadSpec{.base = argb(255, 200, 200, 200), .tsp = 3u << 22});
  EXPECT_TRUE(near_rgba(at(render(scene), 10, 10), rgba(0x12, 0x34, 0x56, 48), 1));
}

TEST_F(Geometry, VertexFogNeedsOffsetColour) {
  params.fog.vertex_colour = rgba(255, 255, 255);
  Scene scene;
  // Offset alpha 128 mixes half way to the vertex fog colour.
  add_quad(scene, QuadSpec{.x1 = 32, .base = argb(255, 0, 0, 0), .offset = argb(128, 0, 0, 0),
                           .pcw = kPcwOffset, .tsp = 1u << 22});
  // Without the offset flag vertex fog does nothing.
  add_quad(scene, QuadSpec{.x0 = 32, .base = argb(255, 0, 0, 0), .offset = argb(128, 0, 0, 0),
                           .tsp = 1u << 22});
  const auto px = render(scene);
  EXPECT_TRUE(near_rgba(at(px, 10, 10), rgba(128, 128, 128), 1));
  EXPECT_EQ(at(px, 40, 10), rgba(0, 0, 0));
}

class GeometryTextured : public DrawTest {
 protected:
  void SetUp() override {
    DrawTest::SetUp();
    vram.assign(0x800000, 0);
  }
  // An 8 x 8 non-twiddled 16-bit texture at VRAM offset `address`.
  u32 put_texture(u32 address, u32 format, const u16 (&texels)[64]) {
    std::memcpy(vram.data() + address, texels, sizeof texels);
    return (format << 27) | (1u << 26) | (address >> 3);
  }
  std::vector<u8> vram;
};

TEST_F(GeometryTextured, QuadrantsLandInPlace) {
  u16 texels[64];
  for (int y = 0; y < 8; ++y) {
    for (int x = 0; x < 8; ++x) {
      const bool right = x >= 4, bottom = y >= 4;
      texels[y * 8 + x] = !bottom ? (right ? 0x07E0 : 0xF800) : (right ? 0xFFFF : 0x001F);
    }
  }
  const u32 tcw = put_texture(0x1000, kTexRgb565, texels);
  renderer.set_vram(vram.data(), vram.size(), nullptr, 0);
  Scene scene;
  add_quad(scene, QuadSpec{.x0 = 0, .y0 = 0, .x1 = 32, .y1 = 32, .pcw = kPcwTexture, .tcw = tcw});
  const auto px = render(scene);
  EXPECT_EQ(at(px, 8, 8), rgba(255, 0, 0));
  EXPECT_EQ(at(px, 24, 8), rgba(0, 255, 0));
  EXPECT_EQ(at(px, 8, 24), rgba(0, 0, 255));
  EXPECT_EQ(at(px, 24, 24), rgba(255, 255, 255));
  EXPECT_EQ(at(px, 40, 40), rgba(0, 0, 0));
  EXPECT_EQ(renderer.stats.textured, 1u);
}

TEST_F(GeometryTextured, OneLookupWrapsWhenAnyStripNeedsIt) {
  u16 texels[64];
  for (int y = 0; y < 8; ++y) {
    for (int x = 0; x < 8; ++x) texels[y * 8 + x] = x < 4 ? 0xF800 : 0x07E0;  // red | green
  }
  const u32 tcw = put_texture(0, kTexRgb565, texels);
  renderer.set_vram(vram.data(), vram.size(), nullptr, 0);
  Scene scene;
  // The first strip stays within [0, 1]; the second spans u 0..2 over 32 pixels.
  add_quad(scene, QuadSpec{.x0 = 0, .x1 = 32, .pcw = kPcwTexture, .tcw = tcw});
  add_quad(scene, QuadSpec{.x0 = 32, .x1 = 64, .pcw = kPcwTexture, .tcw = tcw, .u1 = 2});
  const auto px = render(scene);
  EXPECT_EQ(at(px, 8, 8), rgba(255, 0, 0));
  EXPECT_EQ(at(px, 24, 8), rgba(0, 255, 0));
  EXPECT_EQ(at(px, 44, 8), rgba(0, 255, 0));  // u 0.78
  EXPECT_EQ(at(px, 52, 8), rgba(255, 0, 0));  // u 1.28 repeats to 0.28 (clamping would give green)
  EXPECT_EQ(renderer.texture_cache.decoded, 1u);
  EXPECT_EQ(renderer.texture_cache.entries.count(TextureCache::texture_key(tcw, kTspNoFog, true)), 1u);
}

TEST_F(GeometryTextured, ShadingInstructions) {
  u16 texels[64];
  const u16 texel = 0x8F80;  // ARGB4444: alpha 8, red F, green 8, blue 0
  for (u16& t : texels) t = texel;
  const u32 tcw = put_texture(0, kTexArgb4444, texels);
  renderer.set_vram(vram.data(), vram.size(), nullptr, 0);
  const u32 tp = convert_pixel(kTexArgb4444, texel);
  const float t[4] = {(tp & 0xFF) / 255.f, ((tp >> 8) & 0xFF) / 255.f, ((tp >> 16) & 0xFF) / 255.f,
                      (tp >> 24) / 255.f};
  const float b[4] = {0x80 / 255.f, 1.f, 0x40 / 255.f, 0x60 / 255.f};
  const u32 base = argb(0x60, 0x80, 0xFF, 0x40);

  struct Case {
    u32 instruction;
    bool ignore_alpha;
    float r, g, bl, a;
  } cases[] = {
      {0, false, t[0], t[1], t[2], t[3]},
      {0, true, t[0], t[1], t[2], 1.0f},
      {1, false, t[0] * b[0], t[1] * b[1], t[2] * b[2], t[3]},
      {2, false, b[0] + (t[0] - b[0]) * t[3], b[1] + (t[1] - b[1]) * t[3], b[2] + (t[2] - b[2]) * t[3], b[3]},
      {3, false, t[0] * b[0], t[1] * b[1], t[2] * b[2], t[3] * b[3]},
  };
  Scene scene;
  for (size_t i = 0; i < std::size(cases); ++i) {
    const Case& c = cases[i];
    add_quad(scene, QuadSpec{.x0 = float(8 * i), .x1 = float(8 * i + 8), .base = base, .pcw = kPcwTexture,
                             .tsp = kTspNoFog | kTspUseAlpha | (c.instruction << 6) | (c.ignore_alpha ? 1u << 19 : 0),
                             .tcw = tcw});
  }
  const auto px = render(scene);
  for (size_t i = 0; i < std::size(cases); ++i) {
    const Case& c = cases[i];
    EXPECT_TRUE(near_rgba(at(px, 8 * i + 4, 20), rgba(unorm(c.r), unorm(c.g), unorm(c.bl), unorm(c.a)), 1))
        << "instruction " << c.instruction << (c.ignore_alpha ? " ignoring texture alpha" : "");
  }
  // One texture (one TCW and size) for all five strips: one decode.
  EXPECT_EQ(renderer.texture_cache.decoded, 1u);
  EXPECT_EQ(renderer.stats.textured, 5u);
}

TEST_F(GeometryTextured, MissingTextureDrawsVertexColour) {
  // Before set_vram no texture can be looked up; then a reserved format
  // cannot be decoded. Both draw the base colour over the white fallback.
  u16 texels[64] = {};
  for (int step = 0; step < 2; ++step) {
    const u32 tcw = step == 0 ? put_texture(0, kTexRgb565, texels) : (7u << 27) | (1u << 26);
    Scene scene;
    add_quad(scene, QuadSpec{.base = argb(255, 10, 200, 30), .pcw = kPcwTexture, .tcw = tcw});
    EXPECT_EQ(at(render(scene), 10, 10), rgba(10, 200, 30)) << step;
    EXPECT_EQ(renderer.stats.textured, 0u);
    EXPECT_EQ(renderer.stats.draws, 1u);
    renderer.set_vram(vram.data(), vram.size(), nullptr, 0);
  }
}

TEST_F(Geometry, SharedRecentSlotAndStatistics) {
  const u32 isp = (5u << 29) | kIspZWriteOff;  // NOT_EQUAL, no depth write: key 0x005
  Scene scene;
  add_quad(scene, QuadSpec{.x0 = 0, .x1 = 16, .base = argb(255, 255, 0, 0), .isp = isp});
  add_quad(scene, QuadSpec{.x0 = 16, .x1 = 32, .base = argb(255, 0, 255, 0), .isp = isp, .tsp = kTspNoFog | (4u << 29)});
  add_quad(scene, QuadSpec{.x0 = 32, .x1 = 48, .base = argb(255, 0, 0, 255), .isp = isp});
  const auto px = render(scene);
  EXPECT_EQ(at(px, 8, 8), rgba(255, 0, 0));
  EXPECT_EQ(at(px, 24, 8), rgba(0, 255, 0));
  EXPECT_EQ(at(px, 40, 8), rgba(0, 0, 255));
  EXPECT_EQ(renderer.stats.draws, 3u);
  EXPECT_EQ(renderer.stats.vertices, 12u);
  EXPECT_EQ(renderer.stats.pipelines, 2u);
  EXPECT_NE(renderer.pipeline_for(0x005), VK_NULL_HANDLE);
  EXPECT_EQ(renderer.pipeline_for(0x005), renderer.pipeline_for(0x2005));  // only 13 bits count

  // Strips without vertices draw nothing and count nothing but pipelines.
  Scene no_vertices = scene;
  no_vertices.vertices.clear();
  render(no_vertices);
  EXPECT_EQ(renderer.stats.draws, 0u);
  EXPECT_EQ(renderer.stats.vertices, 0u);
  EXPECT_EQ(renderer.stats.pipelines, 2u);
}

TEST_F(Geometry, StripRangesBeyondTheVerticesAreBounded) {
  Scene scene;
  add_quad(scene, QuadSpec{.x1 = 32, .base = argb(255, 255, 0, 0)});
  Strip past = scene.lists[kListOpaque][0];
  past.first = 4;  // no vertex there
  scene.lists[kListOpaque].push_back(past);
  Strip huge = scene.lists[kListOpaque][0];
  huge.first = 0;
  huge.count = 0xFFFFFFF0u;  // clamped to the four vertices
  scene.lists[kListOpaque].push_back(huge);
  const auto px = render(scene);
  EXPECT_EQ(at(px, 10, 10), rgba(255, 0, 0));
  EXPECT_EQ(renderer.stats.draws, 2u);
  EXPECT_EQ(renderer.stats.vertices, 8u);
}

}  // namespace
}  // namespace vexil::render::vk
