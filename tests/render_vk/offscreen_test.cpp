#include "render/vk/offscreen.h"

#include <gtest/gtest.h>

#include "draw_harness.h"

namespace vexil::render::vk {
namespace {

using testing::add_quad;
using testing::argb;
using testing::DrawTest;
using testing::kSize;
using testing::QuadSpec;
using testing::rgba;
using testing::VkTest;

using OffscreenCreate = VkTest;

TEST_F(OffscreenCreate, SizeErrorsAndRecreate) {
  OffscreenTarget t;
  EXPECT_EQ(t.width, 0u);
  EXPECT_EQ(t.pixels(), nullptr);
  EXPECT_FALSE(t.create(&ctx(), 0, 480));
  EXPECT_EQ(t.error, "an offscreen target needs a non-empty size");
  EXPECT_FALSE(t.create(&ctx(), 16, 0));
  EXPECT_EQ(t.error, "an offscreen target needs a non-empty size");

  ASSERT_TRUE(t.create(&ctx(), 16, 8)) << t.error;
  EXPECT_NE(t.colour_view(), VK_NULL_HANDLE);
  EXPECT_NE(t.render_pass, VK_NULL_HANDLE);
  // Nothing drawn yet: no read-back, and no text for it.
  t.error.clear();
  EXPECT_FALSE(t.read_back());
  EXPECT_TRUE(t.error.empty());
  EXPECT_EQ(t.pixels(), nullptr);

  ASSERT_TRUE(t.create(&ctx(), 32, 24)) << t.error;
  EXPECT_EQ(t.width, 32u);
  EXPECT_EQ(t.height, 24u);
  EXPECT_FALSE(t.has_content());

  t.release();
  EXPECT_EQ(t.render_pass, VK_NULL_HANDLE);
  EXPECT_EQ(t.colour_view(), VK_NULL_HANDLE);
  t.release();

  // A target with no context cannot render or read back.
  OffscreenTarget empty;
  GeometryRenderer renderer;
  EXPECT_FALSE(empty.render_frame(renderer, Scene{}, FrameParams{}, true));
  EXPECT_FALSE(empty.read_back());
  EXPECT_FALSE(empty.ensure_readback());
  EXPECT_EQ(empty.error, "the offscreen target has no context for a readback");
}

using Offscreen = DrawTest;

TEST_F(Offscreen, EmptySceneClearsToOpaqueBlack) {
  const auto px = render(Scene{});
  ASSERT_EQ(px.size(), kSize * kSize);
  for (u32 p : px) ASSERT_EQ(p, rgba(0, 0, 0, 255));
  EXPECT_EQ(target.frames, 1u);
  EXPECT_TRUE(target.has_content());
  EXPECT_FALSE(target.in_flight());
}

TEST_F(Offscreen, PixelsKeepTheLastCopyUntilReadBack) {
  Scene red, green;
  add_quad(red, QuadSpec{.base = argb(255, 255, 0, 0)});
  add_quad(green, QuadSpec{.base = argb(255, 0, 255, 0)});

  const auto first = render(red);
  EXPECT_EQ(at(first, 10, 10), rgba(255, 0, 0));

  // Two renders in a row without read-back: the second waits for the first,
  // and pixels() still shows the picture of the last copy.
  ASSERT_TRUE(target.render_frame(renderer, green, params, false)) << target.error;
  ASSERT_TRUE(target.render_frame(renderer, green, params, false)) << target.error;
  EXPECT_EQ(target.frames, 3u);
  ASSERT_NE(target.pixels(), nullptr);
  EXPECT_EQ(target.pixels()[10 * kSize + 10], rgba(255, 0, 0));

  ASSERT_TRUE(target.read_back()) << target.error;
  EXPECT_EQ(target.frames, 3u);  // a read-back is not a frame
  EXPECT_EQ(target.pixels()[10 * kSize + 10], rgba(0, 255, 0));

  // Later renders start from the sampled layout and still clear.
  const auto cleared = render(Scene{});
  EXPECT_EQ(at(cleared, 10, 10), rgba(0, 0, 0));
}

TEST_F(Offscreen, TwoTargetsShareOneRenderer) {
  Scene red, green;
  add_quad(red, QuadSpec{.base = argb(255, 255, 0, 0)});
  add_quad(green, QuadSpec{.base = argb(255, 0, 255, 0)});
  {
    OffscreenTarget second;
    ASSERT_TRUE(second.create(&ctx(), kSize, kSize)) << second.error;
    // The first target's frame is left running; the second target's frame
    // rewrites the renderer's buffers, so it waits for the first.
    ASSERT_TRUE(target.render_frame(renderer, red, params, false)) << target.error;
    ASSERT_TRUE(second.render_frame(renderer, green, params, true)) << second.error;
    EXPECT_FALSE(target.in_flight());
    EXPECT_EQ(second.pixels()[5], rgba(0, 255, 0));
    ASSERT_TRUE(target.read_back()) << target.error;
    EXPECT_EQ(target.pixels()[5], rgba(255, 0, 0));
    ASSERT_TRUE(second.render_frame(renderer, red, params, false)) << second.error;
  }  // the second target goes while the renderer still remembers it
  ASSERT_TRUE(target.render_frame(renderer, green, params, true)) << target.error;
  EXPECT_EQ(target.pixels()[5], rgba(0, 255, 0));

  // And the other way round: a renderer that goes first leaves no link behind.
  {
    GeometryRenderer other;
    ASSERT_TRUE(other.init(&ctx(), target.render_pass)) << other.error;
    ASSERT_TRUE(target.render_frame(other, red, params, false)) << target.error;
  }
  ASSERT_TRUE(target.render_frame(renderer, green, params, true)) << target.error;
  EXPECT_EQ(target.pixels()[5], rgba(0, 255, 0));
}

TEST_F(Offscreen, RowsAreTopFirstAndTightlyPacked) {
  Scene scene;
  add_quad(scene, QuadSpec{.x0 = 0, .y0 = 0, .x1 = kSize, .y1 = 1, .base = argb(255, 0, 0, 255)});
  add_quad(scene, QuadSpec{.x0 = kSize - 1, .y0 = kSize - 1, .x1 = kSize, .y1 = kSize,
                           .base = argb(255, 255, 255, 0)});
  const auto px = render(scene);
  EXPECT_EQ(at(px, 0, 0), rgba(0, 0, 255));
  EXPECT_EQ(at(px, kSize - 1, 0), rgba(0, 0, 255));
  EXPECT_EQ(at(px, 0, 1), rgba(0, 0, 0));
  EXPECT_EQ(at(px, kSize - 1, kSize - 1), rgba(255, 255, 0));
  EXPECT_EQ(at(px, kSize - 2, kSize - 1), rgba(0, 0, 0));
}

}  // namespace
}  // namespace vexil::render::vk
