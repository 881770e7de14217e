// The geometry renderer's fast paths against their slower equivalents: the
// rasterised depth against the depth written per fragment, one pipeline per
// shading variant of a render-state key, and strips drawn as batched
// triangle lists.
#include <gtest/gtest.h>

#include <vector>

#include <cstring>

#include "draw_harness.h"
#include "render/texture.h"
#include "render/vk/geometry_renderer.h"

namespace vexil::render::vk {
namespace {

using namespace testing;  // the harness helpers

class GeometryPaths : public DrawTest {
 protected:
  // The picture of `scene` drawn by a renderer that writes the depth per
  // fragment, as on a device without depth clamp.
  std::vector<u32> render_with_fragment_depth(const Scene& scene) {
    GeometryRenderer other;
    const bool clamp = ctx().depth_clamp;
    ctx().depth_clamp = false;
    const bool made = other.init(&ctx(), target.render_pass);
    ctx().depth_clamp = clamp;
    std::vector<u32> out;
    if (!made) {
      ADD_FAILURE() << other.error;
      return out;
    }
    EXPECT_FALSE(other.raster_depth());
    if (!target.render_frame(other, scene, params, true) || target.pixels() == nullptr) {
      ADD_FAILURE() << "render_frame failed: " << target.error;
      return out;
    }
    out.assign(target.pixels(), target.pixels() + kSize * kSize);
    return out;
  }
};

// A quad whose z runs from z_left at x = 0 to z_right at x = 64.
void add_sloped_quad(Scene& scene, float z_left, float z_right, u32 base, u32 isp) {
  Strip& s = add_quad(scene, QuadSpec{.base = base, .isp = isp});
  for (u32 i = 0; i < 4; ++i) {
    Vertex& v = scene.vertices[s.first + i];
    v.z = v.x == 0 ? z_left : z_right;
  }
}

TEST_F(GeometryPaths, BothDepthPathsOrderAndClampDepthAlike) {
  if (!renderer.raster_depth()) GTEST_SKIP() << "the device has no depth clamp or float depth";
  constexpr u32 kRed = argb(255, 255, 0, 0), kGreen = argb(255, 0, 255, 0);
  struct Case {
    const char* what;
    float first_left, first_right;  // the red quad, drawn with ALWAYS
    float second_left, second_right;  // the green quad, drawn with GREATER
    bool green_left, green_right;  // where the green quad shows (x = 4, x = 60)
  } cases[] = {
      {"nearer passes, farther fails", 1, 1, 2, 0.5f, true, false},
      {"slopes cross halfway", 1, 3, 2, 2, true, false},
      {"past the far end both are 0", -1, -1, -0.5f, -0.5f, false, false},
      {"past the near end both are 1", 2e5f, 2e5f, 3e5f, 3e5f, false, false},
      {"a depth range past both ends is clamped, never clipped", -10, 4e5f, -20, -20, false,
       false},
      {"the tiniest positive 1/w is nearer than 0", 0, 0, 0.001f, 0.001f, true, true},
  };
  for (const Case& c : cases) {
    Scene scene;
    add_sloped_quad(scene, c.first_left, c.first_right, kRed, kIspAlways);
    add_sloped_quad(scene, c.second_left, c.second_right, kGreen, kIspGreater);
    const std::vector<u32> raster = render(scene);
    ASSERT_EQ(raster.size(), size_t(kSize * kSize));
    EXPECT_EQ(at(raster, 4, 32), c.green_left ? rgba(0, 255, 0) : rgba(255, 0, 0)) << c.what;
    EXPECT_EQ(at(raster, 60, 32), c.green_right ? rgba(0, 255, 0) : rgba(255, 0, 0)) << c.what;
    EXPECT_EQ(render_with_fragment_depth(scene), raster) << c.what;
  }
}

TEST_F(GeometryPaths, OneRenderStateKeyWithSeveralShadings) {
  // Four strips of one key (ALWAYS, no culling, no blending): plain, with
  // offset colour, clipped to inside a rectangle and clipped outside it.
  Scene scene;
  add_quad(scene, QuadSpec{.x0 = 0, .x1 = 16, .base = argb(255, 255, 0, 0)});
  add_quad(scene, QuadSpec{.x0 = 16, .x1 = 32, .base = argb(255, 255, 0, 0),
                           .offset = argb(0, 0, 255, 0), .pcw = kPcwOffset});
  for (u32 mode : {2u, 3u}) {
    Strip& s = add_quad(scene, QuadSpec{.x0 = mode == 2 ? 32.0f : 48.0f,
                                        .x1 = mode == 2 ? 48.0f : 64.0f,
                                        .base = argb(255, 0, 0, 255)});
    s.clip_mode = mode;
    s.clip_x0 = 0;
    s.clip_y0 = 0;
    s.clip_x1 = 64;
    s.clip_y1 = 32;  // the top half
  }
  for (int pass = 0; pass < 2; ++pass) {
    const auto px = render(scene);
    EXPECT_EQ(at(px, 8, 40), rgba(255, 0, 0));
    EXPECT_EQ(at(px, 24, 40), rgba(255, 255, 0));
    EXPECT_EQ(at(px, 40, 8), rgba(0, 0, 255));  // inside, drawn inside
    EXPECT_EQ(at(px, 40, 40), rgba(0, 0, 0));
    EXPECT_EQ(at(px, 56, 8), rgba(0, 0, 0));  // inside, drawn outside
    EXPECT_EQ(at(px, 56, 40), rgba(0, 0, 255));
    EXPECT_EQ(renderer.stats.draws, 4u);
    EXPECT_EQ(renderer.stats.pipelines, 1u);
    EXPECT_EQ(renderer.stats.variants, 4u);
  }
}

TEST_F(GeometryPaths, LongStripsKeepTheirFacingAndTranslucentOrder) {
  // A strip of ten vertices (eight triangles) over the whole width: culling
  // one facing removes all of it, the other none, odd triangles included.
  auto strip_scene = [](u32 cull, u32 list, u32 base, u32 tsp) {
    Scene scene;
    Strip s;
    s.first = 0;
    s.count = 10;
    s.isp_tsp = kIspAlways | (cull << 27);
    s.tsp = tsp;
    for (u32 i = 0; i < 10; ++i) {
      Vertex v;
      v.x = float(i / 2) * 16.0f;
      v.y = (i & 1) ? 64.0f : 0.0f;
      v.z = 1;
      v.base = base;
      scene.vertices.push_back(v);
    }
    scene.lists[list].push_back(s);
    return scene;
  };
  int drawn_modes = 0;
  for (u32 cull : {2u, 3u}) {
    const auto px = render(strip_scene(cull, kListOpaque, argb(255, 255, 255, 255), kTspNoFog));
    int white = 0;
    for (u32 x = 2; x < 64; x += 4)
      for (u32 y : {4u, 60u}) white += at(px, x, y) == rgba(255, 255, 255);
    EXPECT_TRUE(white == 0 || white == 32) << "cull " << cull << ": " << white << " of 32";
    drawn_modes += white == 32;
  }
  EXPECT_EQ(drawn_modes, 1);

  // Translucent strips of one state, drawn in one batch, still blend in
  // their sorted order: the farther blue first, then the nearer red over it.
  Scene scene;
  add_quad(scene, QuadSpec{.list = kListTranslucent, .z = 2.0f, .base = argb(192, 255, 0, 0),
                           .tsp = kTspNoFog | kTspUseAlpha | kTspAlphaBlend});
  add_quad(scene, QuadSpec{.list = kListTranslucent, .z = 1.0f, .base = argb(192, 0, 0, 255),
                           .tsp = kTspNoFog | kTspUseAlpha | kTspAlphaBlend});
  const auto px = render(scene);
  EXPECT_TRUE(near_rgba(at(px, 32, 32), rgba(192, 0, 47, 196), 1));
}

TEST_F(GeometryPaths, OverlappingStripsAreBoundedByTheTriangleBuffer) {
  // A scene the decoder never makes: thousands of strips over the same four
  // vertices. Drawing stops at the buffer's bound; the picture is still there.
  Scene scene;
  add_quad(scene, QuadSpec{.base = argb(255, 0, 255, 0)});
  const Strip quad = scene.lists[kListOpaque][0];
  scene.lists[kListOpaque].assign(5000, quad);
  const auto px = render(scene);
  EXPECT_EQ(at(px, 32, 32), rgba(0, 255, 0));
  EXPECT_GT(renderer.stats.draws, 0u);
  EXPECT_LT(renderer.stats.draws, 5000u);
}

TEST_F(GeometryPaths, ATextureInvalidatedWhileItsFrameRunsIsReplacedInTheNext) {
  // The cache retires the texture without waiting for the frame that samples
  // it; the next frame decodes the new texels and frees the old entry.
  std::vector<u8> vram(0x800000, 0);
  auto fill = [&](u16 texel) {
    for (u32 i = 0; i < 64; ++i) std::memcpy(&vram[0x1000 + 2 * i], &texel, 2);
  };
  fill(0xF800);  // red
  renderer.set_vram(vram.data(), vram.size(), nullptr, 0);
  const u32 tcw = (kTexRgb565 << 27) | (1u << 26) | (0x1000 >> 3);
  Scene scene;
  add_quad(scene, QuadSpec{.pcw = kPcwTexture, .tcw = tcw});
  ASSERT_TRUE(target.render_frame(renderer, scene, params, false)) << target.error;
  fill(0x07E0);  // green, written as the guest would, with the cache told
  EXPECT_EQ(renderer.texture_cache.invalidate_range(0x1000, 0x1080), 1u);
  EXPECT_EQ(at(render(scene), 32, 32), rgba(0, 255, 0));
  EXPECT_EQ(renderer.texture_cache.decoded, 2u);
  EXPECT_EQ(renderer.texture_cache.entries.size(), 1u);
}

}  // namespace
}  // namespace vexil::render::vk
