// Drawing hand-built scenes into a small offscreen target and reading the
// picture back. The viewport is the target's own size, so one guest pixel is
// one target pixel.
#pragma once

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <vector>

#include "render/frame_params.h"
#include "render/scene.h"
#include "render/vk/geometry_renderer.h"
#include "render/vk/offscreen.h"
#include "vk_fixture.h"

namespace vexil::render::vk::testing {

inline constexpr u32 kSize = 64;

// ISP/TSP word: depth compare ALWAYS, no culling, depth writes on.
inline constexpr u32 kIspAlways = 7u << 29;
inline constexpr u32 kIspGreater = 4u << 29;
inline constexpr u32 kIspZWriteOff = 1u << 26;
// TSP: no fog (fog control 2).
inline constexpr u32 kTspNoFog = 2u << 22;
inline constexpr u32 kTspUseAlpha = 1u << 20;
inline constexpr u32 kTspClamp = 1u << 21;
inline constexpr u32 kTspAlphaBlend = (4u << 29) | (5u << 26);  // SRC_ALPHA, ONE_MINUS_SRC_ALPHA
inline constexpr u32 kPcwOffset = 1u << 2;
inline constexpr u32 kPcwTexture = 1u << 3;

constexpr u32 argb(u32 a, u32 r, u32 g, u32 b) { return a << 24 | r << 16 | g << 8 | b; }
constexpr u32 rgba(u32 r, u32 g, u32 b, u32 a = 255) { return r | g << 8 | b << 16 | a << 24; }

inline ::testing::AssertionResult near_rgba(u32 actual, u32 expected, int tolerance) {
  for (int i = 0; i < 4; ++i) {
    const int a = (actual >> (8 * i)) & 0xFF, e = (expected >> (8 * i)) & 0xFF;
    if (std::abs(a - e) > tolerance) {
      char text[96];
      std::snprintf(text, sizeof text, "pixel 0x%08x (RGBA from the low byte), expected 0x%08x ±%d",
                    actual, expected, tolerance);
      return ::testing::AssertionFailure() << text;
    }
  }
  return ::testing::AssertionSuccess();
}

struct QuadSpec {
  u32 list = kListOpaque;
  float x0 = 0, y0 = 0, x1 = kSize, y1 = kSize;
  float z = 1.0f;
  u32 base = argb(255, 255, 255, 255);
  u32 offset = 0;
  u32 pcw = 0;
  u32 isp = kIspAlways;
  u32 tsp = kTspNoFog;
  u32 tcw = 0;
  float u0 = 0, v0 = 0, u1 = 1, v1 = 1;
};

// Appends a quad as a four-vertex strip (top-left, top-right, bottom-left,
// bottom-right) and returns its strip.
inline Strip& add_quad(Scene& scene, const QuadSpec& q) {
  Strip s;
  s.first = static_cast<u32>(scene.vertices.size());
  s.count = 4;
  s.pcw = q.pcw;
  s.isp_tsp = q.isp;
  s.tsp = q.tsp;
  s.tcw = q.tcw;
  const float xs[4] = {q.x0, q.x1, q.x0, q.x1};
  const float ys[4] = {q.y0, q.y0, q.y1, q.y1};
  const float us[4] = {q.u0, q.u1, q.u0, q.u1};
  const float vs[4] = {q.v0, q.v0, q.v1, q.v1};
  for (int i = 0; i < 4; ++i) {
    Vertex v;
    v.x = xs[i];
    v.y = ys[i];
    v.z = q.z;
    v.u = us[i];
    v.v = vs[i];
    v.base = q.base;
    v.offset = q.offset;
    scene.vertices.push_back(v);
  }
  scene.lists[q.list].push_back(s);
  return scene.lists[q.list].back();
}

// A target, a renderer made for its render pass and guest-pixel frame parameters.
class DrawTest : public VkTest {
 protected:
  void SetUp() override {
    VkTest::SetUp();
    if (IsSkipped()) return;
    ASSERT_TRUE(target.create(&ctx(), kSize, kSize)) << target.error;
    ASSERT_TRUE(renderer.init(&ctx(), target.render_pass)) << renderer.error;
    params.viewport_width = kSize;
    params.viewport_height = kSize;
  }
  void TearDown() override {
    renderer.release();
    target.release();
  }

  // Renders with read-back; returns the picture (empty on failure).
  std::vector<u32> render(const Scene& scene) {
    std::vector<u32> out;
    if (!target.render_frame(renderer, scene, params, true)) {
      ADD_FAILURE() << "render_frame failed: " << target.error;
      return out;
    }
    const u32* px = target.pixels();
    if (px == nullptr) {
      ADD_FAILURE() << "no pixels after a read-back";
      return out;
    }
    out.assign(px, px + kSize * kSize);
    return out;
  }
  static u32 at(const std::vector<u32>& px, u32 x, u32 y) {
    return px.empty() ? 0u : px[y * kSize + x];
  }

  OffscreenTarget target;
  GeometryRenderer renderer;
  FrameParams params;
};

}  // namespace vexil::render::vk::testing
