// The presenter drawn into a small target of our own render pass and read back.
#include "render/vk/presenter.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <memory>

#include "present_target.h"

namespace vexil::render::vk {
namespace {

using test::Target;

// Checks a presenter end to end: a source picture is uploaded or an outside image view is chosen,
// one frame is drawn into a small target, and the target's pixels are compared with values worked
// out by hand. Tests that need only one frame at a time go through Rig, which records the upload
// and the draw together and reports whether both worked. The tests of frames in flight record
// several command buffers with one presenter before submitting the first. In either case the
// target comes first, because the presenter is initialised with its render pass, and the source
// and overlay persist in the presenter from frame to frame.
constexpr u32 kBlack = 0xFF000000u;

// Packs red into the lowest byte and blue into the third, with alpha at 255. The arguments are not
// masked, so a value above 255 would spill into the next channel.
u32 rgb(u32 r, u32 g, u32 b) { return 0xFF000000u | (b << 16) | (g << 8) | r; }

std::string hex(u32 v) {
  char text[16];
  std::snprintf(text, sizeof text, "0x%08x", v);
  return text;
}

// Returns a signed int so that the difference of two channels in near() can go below zero instead
// of wrapping.
int channel(u32 p, int c) { return int((p >> (8 * c)) & 0xFF); }

::testing::AssertionResult near(u32 got, u32 want, int tolerance) {
  // All four bytes are compared, alpha included, and a difference equal to the tolerance still
  // passes.
  for (int c = 0; c < 4; ++c)
    if (std::abs(channel(got, c) - channel(want, c)) > tolerance)
      return ::testing::AssertionFailure()
             << "got " << hex(got) << ", want " << hex(want) << " (+-" << tolerance << ")";
  return ::testing::AssertionSuccess();
}

// A presenter and a window-sized target for it.
struct Rig {
  // Declared before the presenter, so it is destroyed after it.
  Target target;
  Presenter presenter;
  bool create(Context& context, u32 window_w, u32 window_h) {
    if (!target.create(context, window_w, window_h)) return false;
    // A failed init is reported here with the presenter's own error text. EXPECT is used because
    // ASSERT returns void and cannot stand in a function that returns bool.
    const bool ok = presenter.init(&context, target.pass());
    EXPECT_TRUE(ok) << presenter.error;
    return ok;
  }
  // Uploads the pixels (when given) and draws one frame.
  bool frame(const std::vector<u32>* pixels, u32 w, u32 h, const PixelFiller& filler = {}) {
    // Starts false, so a render that never reaches the draw callback counts as a frame not drawn.
    bool drawn = false;
    const bool ok = target.render(
        [&](VkCommandBuffer cmd) {
          // With null pixels nothing is uploaded and w, h and filler go unused; the draw then
          // shows whatever source the presenter already holds.
          if (pixels != nullptr) {
            EXPECT_TRUE(presenter.upload_pixels(cmd, pixels->data(), w, h, filler));
          }
        },
        [&](VkCommandBuffer cmd) { drawn = presenter.draw(cmd, target.width(), target.height()); });
    // False also when rendering succeeded but draw() declined, so callers need only one check.
    return ok && drawn;
  }
};

TEST(Presenter, FitsTheSourceWithBarsAtTheSides) {
  VEXIL_NEED_VULKAN(ctx);
  struct Case {
    u32 src_w, src_h, win_w, win_h;
    // The display ratio, width over height; 0 keeps the source's own ratio.
    float aspect;
    // x0 and y0 are inside the picture, x1 and y1 are the first column and row past it.
    u32 x0, x1, y0, y1;  // the picture's window rectangle
  };
  // The rectangles follow from fitting and centring. 4x3 in 16x6 scales by 2 to 8x6, leaving (16 -
  // 8) / 2 = 4 columns on each side. At aspect 2 the picture is 16 wide and 8 high, so 2 rows stay
  // free above and below. At aspect 0.5 it is 12 high and 6 wide, which gives x 5 to 11.
  const Case cases[] = {
      {4, 3, 16, 6, 0.0f, 4, 12, 0, 6},    // wider window: bars left and right
      {4, 3, 8, 12, 0.0f, 0, 8, 3, 9},     // taller window: bars above and below
      {4, 3, 16, 12, 0.0f, 0, 16, 0, 12},  // same aspect: no bars
      {4, 3, 16, 12, 2.0f, 0, 16, 2, 10},  // display aspect 2:1 stretches the 4:3 source
      {8, 8, 16, 12, 0.5f, 5, 11, 0, 12},  // display aspect 1:2
  };
  const u32 colour = rgb(0x40, 0xC0, 0x20);
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.src_w << "x" << c.src_h << " in " << c.win_w << "x"
                                    << c.win_h << " aspect " << c.aspect);
    Rig rig;
    ASSERT_TRUE(rig.create(*ctx, c.win_w, c.win_h));
    rig.presenter.aspect = c.aspect;
    // One flat colour keeps scaling from changing any value, so the exact comparison below tests
    // the rectangle alone.
    const std::vector<u32> pixels(c.src_w * c.src_h, colour);
    ASSERT_TRUE(rig.frame(&pixels, c.src_w, c.src_h));
    for (u32 y = 0; y < c.win_h; ++y)
      for (u32 x = 0; x < c.win_w; ++x) {
        const bool inside = x >= c.x0 && x < c.x1 && y >= c.y0 && y < c.y1;
        // ASSERT stops at the first wrong pixel; a shifted rectangle would otherwise report a
        // failure for a whole row or column.
        ASSERT_EQ(rig.target.pixel(x, y), inside ? colour : kBlack) << "at " << x << "," << y;
      }
  }
}

TEST(Presenter, ShowsEachPixelInPlaceAtOneToOne) {
  VEXIL_NEED_VULKAN(ctx);
  Rig rig;
  ASSERT_TRUE(rig.create(*ctx, 4, 3));
  std::vector<u32> pixels(12);
  // Every pixel gets its own red and green, from red 0 and green 255 at i = 0 to red 220 and green
  // 35 at i = 11, so a flip, a shift or swapped channels cannot pass.
  for (u32 i = 0; i < 12; ++i) pixels[i] = rgb(i * 20, 255 - i * 20, (i & 1) ? 0xFF : 0);
  ASSERT_TRUE(rig.frame(&pixels, 4, 3));
  // Exact equality is right here: source and window are both 4x3, so no pixel is a mix of its
  // neighbours.
  for (u32 y = 0; y < 3; ++y)
    for (u32 x = 0; x < 4; ++x) EXPECT_EQ(rig.target.pixel(x, y), pixels[y * 4 + x]) << x << "," << y;
}

TEST(Presenter, AveragesABoxWhenReducing) {
  VEXIL_NEED_VULKAN(ctx);
  struct Case {
    u32 src, win;
    bool averaged;  // a box of samples, else one sample per pixel
  };
  // Ratios 4 and 2 average a checkerboard to grey; 1.04 takes one sample;
  // 8 would ask for 8x8 but the box stops at 4x4, which still sees grey.
  const Case cases[] = {{16, 4, true}, {8, 4, true}, {26, 25, false}, {32, 4, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.src << " -> " << c.win);
    Rig rig;
    ASSERT_TRUE(rig.create(*ctx, c.win, c.win));
    std::vector<u32> checker(c.src * c.src);
    for (u32 y = 0; y < c.src; ++y)
      for (u32 x = 0; x < c.src; ++x) checker[y * c.src + x] = ((x ^ y) & 1) ? rgb(255, 255, 255) : kBlack;
    ASSERT_TRUE(rig.frame(&checker, c.src, c.src));
    for (u32 y = 0; y < c.win; ++y)
      for (u32 x = 0; x < c.win; ++x) {
        // Going from 8 to 4, a window pixel covers two white and two black source pixels and
        // averages 127.5, hence 128 with a tolerance of 1. A single sample has to be pure black or
        // pure white, so linear filtering at ratio 1.04 would fail.
        const u32 p = rig.target.pixel(x, y);
        if (c.averaged)
          ASSERT_TRUE(near(p, rgb(128, 128, 128), 1)) << "at " << x << "," << y;
        else
          ASSERT_TRUE(p == kBlack || p == rgb(255, 255, 255)) << hex(p);
      }
  }
}

TEST(Presenter, AppliesGammaToPictureAndOverlay) {
  VEXIL_NEED_VULKAN(ctx);
  struct Case {
    float gamma;
    u32 in, out;
  };
  const float nan = std::numeric_limits<float>::quiet_NaN();
  // The output is 255 * (in / 255) ^ (1 / gamma): 64 at gamma 2 gives about 127.7, and 128 at
  // gamma 0.5 gives about 64.3. Zero, negative and NaN gammas have no usable exponent and must
  // leave the value as it is.
  const Case cases[] = {{1.0f, 64, 64}, {2.0f, 64, 128}, {0.5f, 128, 64},
                        {0.0f, 64, 64}, {-1.0f, 64, 64}, {nan, 64, 64}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "gamma " << c.gamma);
    Rig rig;
    ASSERT_TRUE(rig.create(*ctx, 4, 2));
    rig.presenter.gamma = c.gamma;
    // Left half: the picture; right half: an opaque overlay of the same value.
    const float v = float(c.in) / 255.0f;
    // Two triangles covering x 2 to 4 and y 0 to 2. Positions are in source pixels, which equal
    // window pixels here because both are 4x2.
    const std::vector<OverlayVertex> quad = {
        {2, 0, v, v, v, 1}, {4, 0, v, v, v, 1}, {2, 2, v, v, v, 1},
        {4, 0, v, v, v, 1}, {4, 2, v, v, v, 1}, {2, 2, v, v, v, 1}};
    ASSERT_TRUE(rig.presenter.set_overlay(quad));
    const std::vector<u32> pixels(8, rgb(c.in, c.in, c.in));
    ASSERT_TRUE(rig.frame(&pixels, 4, 2));
    EXPECT_TRUE(near(rig.target.pixel(0, 0), rgb(c.out, c.out, c.out), 1));
    // Pixel (3, 1) lies under the overlay and (0, 0) does not, so the pair shows that both drawing
    // paths apply the same curve.
    EXPECT_TRUE(near(rig.target.pixel(3, 1), rgb(c.out, c.out, c.out), 1));
  }
}

TEST(Presenter, FillerRunsOnceOnTheCopiedPixels) {
  VEXIL_NEED_VULKAN(ctx);
  Rig rig;
  ASSERT_TRUE(rig.create(*ctx, 4, 4));
  std::vector<u32> source(16);
  for (u32 i = 0; i < 16; ++i) source[i] = rgb(i * 16, 0x22, 0x33);
  // A second copy, because the filler could otherwise change source and still match it in the
  // later comparisons.
  const std::vector<u32> before = source;
  int calls = 0;
  // The filler gets the presenter's copy to write to and the caller's pointer to read from; the
  // checks inside pin down that these are different buffers.
  const PixelFiller filler = [&](u32* pixels, u32 w, u32 h, const u32* src) {
    ++calls;
    EXPECT_EQ(w, 4u);
    EXPECT_EQ(h, 4u);
    EXPECT_EQ(src, source.data());
    EXPECT_NE(pixels, source.data());
    EXPECT_EQ(std::vector<u32>(pixels, pixels + 16), source);  // copied before the filler runs
    // Index 6 is column 2 of row 1. Its original red is 96, so the change is visible on the
    // target.
    pixels[1 * 4 + 2] = rgb(255, 0, 0);
  };
  ASSERT_TRUE(rig.frame(&source, 4, 4, filler));
  EXPECT_EQ(calls, 1);
  EXPECT_EQ(source, before);  // the caller's pixels are left alone
  for (u32 y = 0; y < 4; ++y)
    for (u32 x = 0; x < 4; ++x)
      EXPECT_EQ(rig.target.pixel(x, y), (x == 2 && y == 1) ? rgb(255, 0, 0) : source[y * 4 + x]);
}

TEST(Presenter, OverlayIsBlendedInSourcePixelsAndPersists) {
  VEXIL_NEED_VULKAN(ctx);
  Rig rig;
  // The 8x6 source fits at scale 1, so a source column x appears at window column x + 4, and
  // overlay positions have to move with it.
  ASSERT_TRUE(rig.create(*ctx, 16, 6));  // an 8x6 source is shown at x 4..12
  const std::vector<u32> blue(8 * 6, rgb(0, 0, 255));
  auto quad = [](float x0, float x1, float r, float g, float b, float a) {
    return std::vector<OverlayVertex>{{x0, 0, r, g, b, a}, {x1, 0, r, g, b, a}, {x0, 6, r, g, b, a},
                                      {x1, 0, r, g, b, a}, {x1, 6, r, g, b, a}, {x0, 6, r, g, b, a}};
  };
  std::vector<OverlayVertex> overlay = quad(0, 4, 1, 0, 0, 1);  // opaque red, left half
  // Drawn at half strength over blue, this gives green 127.5 and blue 127.5, which is why both are
  // expected as 0x80.
  const std::vector<OverlayVertex> half = quad(4, 8, 0, 1, 0, 0.5f);  // half green, right half
  overlay.insert(overlay.end(), half.begin(), half.end());
  ASSERT_TRUE(rig.presenter.set_overlay(overlay));
  ASSERT_TRUE(rig.frame(&blue, 8, 6));
  // Compares the whole window, bars included. The ASSERT inside leaves only this lambda, so the
  // test goes on after a mismatch.
  auto check = [&](bool with_overlay) {
    for (u32 y = 0; y < 6; ++y)
      for (u32 x = 0; x < 16; ++x) {
        u32 want = kBlack;
        if (x >= 4 && x < 8) want = with_overlay ? rgb(255, 0, 0) : rgb(0, 0, 255);
        // Alpha blends like colour: 0.5 x 0.5 + 1 x 0.5.
        if (x >= 8 && x < 12) want = with_overlay ? 0xBF808000u : rgb(0, 0, 255);
        ASSERT_TRUE(near(rig.target.pixel(x, y), want, 1)) << "at " << x << "," << y;
      }
  };
  check(true);
  // Null pixels also keep the uploaded picture, so this frame must match the one before it in
  // full.
  ASSERT_TRUE(rig.frame(nullptr, 0, 0));  // no set_overlay: the vertices stay
  check(true);
  // An empty list takes the overlay away; merely not calling set_overlay would keep it.
  ASSERT_TRUE(rig.presenter.set_overlay({}));
  ASSERT_TRUE(rig.frame(nullptr, 0, 0));
  check(false);
  // A larger overlay grows the buffer.
  std::vector<OverlayVertex> many;
  // 40 copies of 12 vertices make 480.
  for (int i = 0; i < 40; ++i) many.insert(many.end(), overlay.begin(), overlay.end());
  ASSERT_TRUE(rig.presenter.set_overlay(many));
  ASSERT_TRUE(rig.frame(&blue, 8, 6));
  // Only the red half is compared: opaque red stays red however often it is repeated, while the
  // half-transparent green would build up with each copy.
  for (u32 x = 4; x < 8; ++x) EXPECT_EQ(rig.target.pixel(x, 2), rgb(255, 0, 0));
}

TEST(Presenter, DrawsNothingWithoutASourceOrWindow) {
  VEXIL_NEED_VULKAN(ctx);
  Presenter unused;
  // Without a context init must fail cleanly and name the step that failed.
  EXPECT_FALSE(unused.init(nullptr, VK_NULL_HANDLE));
  EXPECT_EQ(unused.error, "vkCreateDescriptorSetLayout failed for the presenter");

  Rig rig;
  ASSERT_TRUE(rig.create(*ctx, 4, 4));
  const std::vector<u32> white(16, 0xFFFFFFFFu);
  // Starts true, so the check below fails unless the draw callback ran and draw() returned false.
  bool drawn = true;
  ASSERT_TRUE(rig.target.render({}, [&](VkCommandBuffer cmd) { drawn = rig.presenter.draw(cmd, 4, 4); }));
  EXPECT_FALSE(drawn);  // no source yet
  EXPECT_EQ(rig.target.pixel(1, 1), kBlack);

  EXPECT_FALSE(rig.presenter.use_image(VK_NULL_HANDLE, 4, 4));
  bool uploaded = true;
  ASSERT_TRUE(rig.target.render(
      [&](VkCommandBuffer cmd) {
        // The second call runs only if the first one returned false, so uploaded ends up false
        // only when both the zero width and the null pointer are refused.
        uploaded = rig.presenter.upload_pixels(cmd, white.data(), 0, 4, {}) ||
                   rig.presenter.upload_pixels(cmd, nullptr, 4, 4, {});
        // A valid upload after two refused ones in the same command buffer must still work.
        EXPECT_TRUE(rig.presenter.upload_pixels(cmd, white.data(), 4, 4, {}));
      },
      [&](VkCommandBuffer cmd) {
        // A window with no height and one with no width, this time with a valid source, so only
        // the window size can be the reason for refusing.
        drawn = rig.presenter.draw(cmd, 4, 0) || rig.presenter.draw(cmd, 0, 4);
      }));
  EXPECT_FALSE(uploaded);
  EXPECT_FALSE(drawn);
  EXPECT_EQ(rig.target.pixel(1, 1), kBlack);  // nothing recorded
  // The upload from the previous render is still the source although that render drew nothing.
  ASSERT_TRUE(rig.frame(nullptr, 0, 0));
  EXPECT_EQ(rig.target.pixel(1, 1), 0xFFFFFFFFu);
}

TEST(Presenter, SwitchesBetweenOutsideImagesAndItsOwn) {
  VEXIL_NEED_VULKAN(ctx);
  Rig rig;
  ASSERT_TRUE(rig.create(*ctx, 8, 6));
  Image red, green;
  // Twice the window's size but the same 4:3 shape, so it fills the window; being one colour, it
  // comes out as pure red even when reduced.
  ASSERT_TRUE(test::make_sampled_image(*ctx, red, 16, 12, std::vector<u32>(16 * 12, rgb(255, 0, 0))));
  ASSERT_TRUE(test::make_sampled_image(*ctx, green, 8, 6, std::vector<u32>(8 * 6, rgb(0, 255, 0))));
  const std::vector<u32> blue(8 * 6, rgb(0, 0, 255));
  const std::vector<u32> grey(8 * 6, rgb(90, 90, 90));

  struct Step {
    int source;  // 0 upload blue, 1 upload grey, 2 red image, 3 green image
    u32 want;
  };
  // The outside set follows each change of view; an upload after an outside
  // image of another size re-creates the own image, and an outside image
  // leaves the own content in place for the upload after it.
  const Step steps[] = {{0, rgb(0, 0, 255)}, {2, rgb(255, 0, 0)}, {3, rgb(0, 255, 0)},
                        {2, rgb(255, 0, 0)}, {2, rgb(255, 0, 0)}, {1, rgb(90, 90, 90)},
                        {3, rgb(0, 255, 0)}, {0, rgb(0, 0, 255)}};
  // One presenter goes through all the steps, so each result depends on the state left by the step
  // before. The red image is chosen twice in a row to cover a view that does not change.
  for (const Step& s : steps) {
    SCOPED_TRACE(testing::Message() << "source " << s.source);
    const std::vector<u32>* pixels = nullptr;
    if (s.source == 0) pixels = &blue;
    if (s.source == 1) pixels = &grey;
    if (s.source == 2) {
      ASSERT_TRUE(rig.presenter.use_image(red.view, 16, 12));
    }
    if (s.source == 3) {
      ASSERT_TRUE(rig.presenter.use_image(green.view, 8, 6));
    }
    // For outside images pixels is null, so the 8x6 given here is ignored and the size passed to
    // use_image counts.
    ASSERT_TRUE(rig.frame(pixels, 8, 6));
    // Opposite corners are enough, because every source fills the window with a single colour.
    EXPECT_EQ(rig.target.pixel(0, 0), s.want);
    EXPECT_EQ(rig.target.pixel(7, 5), s.want);
  }
  // The last step uploads blue, so the source must be the presenter's own 8x6 image again.
  EXPECT_EQ(rig.presenter.source_width, 8u);
  EXPECT_FALSE(rig.presenter.using_outside);
}

TEST(Presenter, AnUploadAfterAnOutsideImageGetsAnImageOfItsOwnSize) {
  VEXIL_NEED_VULKAN(ctx);
  Rig rig;
  ASSERT_TRUE(rig.create(*ctx, 8, 6));
  Image green;
  ASSERT_TRUE(test::make_sampled_image(*ctx, green, 8, 6, std::vector<u32>(8 * 6, rgb(0, 255, 0))));
  // A small upload, an outside image of the size of the next upload, then
  // that upload: left half blue, right half red.
  const std::vector<u32> grey(4 * 3, rgb(90, 90, 90));
  std::vector<u32> halves(8 * 6);
  // i % 8 is the column, so columns 0 to 3 are blue and 4 to 7 red.
  for (u32 i = 0; i < halves.size(); ++i) halves[i] = i % 8 < 4 ? rgb(0, 0, 255) : rgb(255, 0, 0);
  ASSERT_TRUE(rig.frame(&grey, 4, 3));
  ASSERT_TRUE(rig.presenter.use_image(green.view, 8, 6));
  ASSERT_TRUE(rig.frame(nullptr, 8, 6));
  // The outside image has already set the source size to 8x6 while the own image is still 4x3.
  // Deciding by the source size whether the own image fits would keep the small one.
  ASSERT_TRUE(rig.frame(&halves, 8, 6));
  EXPECT_EQ(rig.presenter.own_width, 8u);
  EXPECT_EQ(rig.presenter.own_height, 6u);
  // Columns 3 and 4 sit on either side of the colour change, and rows 0 and 5 are the first and
  // last, so a wrong image size or row length shows up.
  for (u32 y : {0u, 5u}) {
    EXPECT_EQ(rig.target.pixel(0, y), rgb(0, 0, 255)) << y;
    EXPECT_EQ(rig.target.pixel(3, y), rgb(0, 0, 255)) << y;
    EXPECT_EQ(rig.target.pixel(4, y), rgb(255, 0, 0)) << y;
    EXPECT_EQ(rig.target.pixel(7, y), rgb(255, 0, 0)) << y;
  }
  // Back to the small size: the image follows.
  ASSERT_TRUE(rig.frame(&grey, 4, 3));
  EXPECT_EQ(rig.presenter.own_width, 4u);
  EXPECT_EQ(rig.presenter.source_width, 4u);
  // The 4x3 source is doubled to 8x6, so the window's last pixel shows the source's last pixel.
  EXPECT_EQ(rig.target.pixel(7, 5), rgb(90, 90, 90));
}

TEST(Presenter, AFrameNotYetExecutedKeepsItsPixelsAndOverlay) {
  VEXIL_NEED_VULKAN(ctx);
  // Two frames into two targets with one presenter: the second frame's CPU
  // writes happen before the first frame has run on the GPU.
  Target first, second;
  ASSERT_TRUE(first.create(*ctx, 4, 4));
  ASSERT_TRUE(second.create(*ctx, 4, 4));
  Presenter presenter;
  // Initialised with the first target's pass but also drawn into the second; Vulkan allows this
  // only while the two render passes are compatible.
  ASSERT_TRUE(presenter.init(ctx, first.pass())) << presenter.error;
  const std::vector<u32> red(16, rgb(255, 0, 0)), green(16, rgb(0, 255, 0));
  auto corner = [](float r, float g, float b) {  // the top-left source pixel
    return std::vector<OverlayVertex>{{0, 0, r, g, b, 1}, {1, 0, r, g, b, 1}, {0, 1, r, g, b, 1},
                                      {1, 0, r, g, b, 1}, {1, 1, r, g, b, 1}, {0, 1, r, g, b, 1}};
  };
  test::Frames frames(*ctx);
  auto frame = [&](Target& target, const std::vector<u32>& pixels,
                   const std::vector<OverlayVertex>& overlay) {
    // EXPECT rather than ASSERT, since this lambda returns the command buffer.
    EXPECT_TRUE(presenter.set_overlay(overlay));
    VkCommandBuffer cmd = frames.begin();
    target.record(
        cmd, [&](VkCommandBuffer c) { EXPECT_TRUE(presenter.upload_pixels(c, pixels.data(), 4, 4)); },
        [&](VkCommandBuffer c) { EXPECT_TRUE(presenter.draw(c, 4, 4)); });
    return cmd;
  };
  const VkCommandBuffer a = frame(first, red, corner(0, 0, 1));
  // Recording this frame writes green pixels and white vertices while a is still unsubmitted. If
  // both frames shared one buffer for them, the first target would come out green with a white
  // corner.
  const VkCommandBuffer b = frame(second, green, corner(1, 1, 1));
  frames.submit(a);
  frames.submit(b);
  frames.finish();
  // Pixel (2, 2) lies outside the overlay and shows the upload; (0, 0) is under it and shows the
  // vertices. Each target is checked for both.
  EXPECT_EQ(first.pixel(2, 2), rgb(255, 0, 0));
  EXPECT_EQ(first.pixel(0, 0), rgb(0, 0, 255));
  EXPECT_EQ(second.pixel(2, 2), rgb(0, 255, 0));
  EXPECT_EQ(second.pixel(0, 0), rgb(255, 255, 255));
}

TEST(Presenter, FramesOfTwoOutsideImagesInFlightEachShowTheirOwn) {
  VEXIL_NEED_VULKAN(ctx);
  // The picture and an interpolated image in turn, both frames recorded
  // before either runs: neither may see the other's image.
  Target first, second, third;
  for (Target* t : {&first, &second, &third}) ASSERT_TRUE(t->create(*ctx, 4, 4));
  Presenter presenter;
  ASSERT_TRUE(presenter.init(ctx, first.pass())) << presenter.error;
  Image red, green;
  ASSERT_TRUE(test::make_sampled_image(*ctx, red, 4, 4, std::vector<u32>(16, rgb(255, 0, 0))));
  ASSERT_TRUE(test::make_sampled_image(*ctx, green, 4, 4, std::vector<u32>(16, rgb(0, 255, 0))));
  test::Frames frames(*ctx);
  auto frame = [&](Target& target, const Image& image) {
    // The view is chosen before its frame is recorded, and the next call comes while that frame is
    // still pending. Vulkan does not let a descriptor set bound in a pending command buffer be
    // rewritten, unless it was created for that.
    EXPECT_TRUE(presenter.use_image(image.view, 4, 4));
    VkCommandBuffer cmd = frames.begin();
    target.record(cmd, [](VkCommandBuffer) {},
                  [&](VkCommandBuffer c) { EXPECT_TRUE(presenter.draw(c, 4, 4)); });
    return cmd;
  };
  const VkCommandBuffer a = frame(first, red);
  const VkCommandBuffer b = frame(second, green);
  // Going back to red while a and b are still waiting checks that returning to an earlier image
  // does not disturb the green frame either.
  const VkCommandBuffer c = frame(third, red);
  frames.submit(a);
  frames.submit(b);
  frames.submit(c);
  frames.finish();
  EXPECT_EQ(first.pixel(1, 1), rgb(255, 0, 0));
  EXPECT_EQ(second.pixel(1, 1), rgb(0, 255, 0));
  EXPECT_EQ(third.pixel(1, 1), rgb(255, 0, 0));
}

TEST(Presenter, ReleaseKeepsOnlyTheSettings) {
  VEXIL_NEED_VULKAN(ctx);
  Rig rig;
  ASSERT_TRUE(rig.create(*ctx, 4, 4));
  rig.presenter.gamma = 2.2f;
  rig.presenter.aspect = 1.5f;
  const std::vector<u32> white(16, 0xFFFFFFFFu);
  // One triangle, so that overlay_count is above 0 before the release and the check for 0 means
  // something.
  ASSERT_TRUE(rig.presenter.set_overlay({{0, 0, 1, 1, 1, 1}, {1, 0, 1, 1, 1, 1}, {0, 1, 1, 1, 1, 1}}));
  ASSERT_TRUE(rig.frame(&white, 4, 4));
  rig.presenter.release();
  // The handles, the overlay and the own content must be reset, while gamma and aspect keep the
  // values set above.
  EXPECT_EQ(rig.presenter.context, nullptr);
  EXPECT_EQ(rig.presenter.picture_pipeline, VK_NULL_HANDLE);
  EXPECT_EQ(rig.presenter.own_image, VK_NULL_HANDLE);
  EXPECT_EQ(rig.presenter.overlay_count, 0u);
  EXPECT_FALSE(rig.presenter.own_content);
  EXPECT_EQ(rig.presenter.gamma, 2.2f);
  EXPECT_EQ(rig.presenter.aspect, 1.5f);
  // It can be used again.
  rig.presenter.gamma = 1.0f;
  // Needed for the last check: at aspect 1.5 the picture in a 4x4 window would be only about 2.7
  // rows high, and pixel (3, 3) would fall in the lower bar.
  rig.presenter.aspect = 0.0f;
  // The same presenter object and the same render pass are used again, so release() must leave a
  // state that init() accepts.
  ASSERT_TRUE(rig.presenter.init(ctx, rig.target.pass())) << rig.presenter.error;
  ASSERT_TRUE(rig.frame(&white, 4, 4));
  EXPECT_EQ(rig.target.pixel(3, 3), 0xFFFFFFFFu);
}

}  // namespace
}  // namespace vexil::render::vk
