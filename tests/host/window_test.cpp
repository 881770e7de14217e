// The window: sizes and rates as tables, the exclusive-mode choice, and a
// real window under X with a software Vulkan device: swapchain, frames
// cleared and presented, read back, resized and rebuilt.
#include "host/window.h"

#include <gtest/gtest.h>

#include <cstdlib>

#include "support/vulkan_driver.h"
#include "support/env.h"

namespace vexil::host {
namespace {

// The expected sizes fit a width of 640 per scale step, with the height taken from the aspect and
// never under 720. Scale 4 at 16:9 gives 2560 by 2560 * 9 / 16 = 1440, while scale 1 would give
// 640x360 and is raised to 1280x720. An aspect of zero or less counts as 4:3.
TEST(WindowSizes, SizeForScaleAndAspect) {
  const struct {
    u32 scale;
    double aspect;
    WindowSize size;
  } cases[] = {
      {0, 0, {960, 720}},          {1, 0, {960, 720}},           {2, 4.0 / 3, {1280, 960}},
      {3, 0, {1920, 1440}},        {1, 16.0 / 9, {1280, 720}},   {4, 16.0 / 9, {2560, 1440}},
      {6, 16.0 / 9, {3840, 2160}}, {1, -2, {960, 720}},
  };
  for (const auto& c : cases) EXPECT_EQ(window_size_for(c.scale, c.aspect), c.size) << c.scale;
}

// Both sides shrink by the smaller of the two ratios, which keeps the aspect. For 3840x2160 in
// 2304x1260 the ratios are 0.6 and 0.583, so the height decides and the width becomes 2240. A size
// that already fits is not enlarged, and a size or limit that is not positive returns the input
// unchanged.
TEST(WindowSizes, Fit) {
  const struct {
    WindowSize in;
    s32 mw, mh;
    WindowSize out;
  } cases[] = {
      {{2560, 1440}, 1728, 972, {1728, 972}},
      {{3840, 2160}, 2304, 1260, {2240, 1260}},
      {{960, 720}, 1728, 972, {960, 720}},
      {{0, 720}, 100, 100, {0, 720}},
      {{-5, 720}, 100, 100, {-5, 720}},
      {{960, 720}, 0, 100, {960, 720}},
      {{100000, 1}, 100, 100, {100, 1}},  // never below one pixel
  };
  for (const auto& c : cases) EXPECT_EQ(fit_window_size(c.in, c.mw, c.mh), c.out);
}

// A refresh close to a whole multiple still counts: 59.94 and 60.5 pass for 60, 60.7 does not.
// Half the rate (30 for 60) is no multiple, and a zero on either side gives false.
TEST(WindowRates, RefreshMultiplesAndPresentsPerFrame) {
  const struct {
    double hz, rate;
    bool multiple;
  } cases[] = {{120, 60, true},  {144, 60, false}, {59.94, 60, true}, {60.5, 60, true},
               {60.7, 60, false}, {30, 60, false}, {0, 60, false},    {60, 0, false}};
  for (const auto& c : cases) EXPECT_EQ(refresh_is_multiple(c.hz, c.rate), c.multiple) << c.hz;
  // The result is the picture rate, capped at the display's, divided by 60: 120 / 60 = 2 on a 144
  // Hz display. A picture rate of 0 means no cap, so 90 Hz gives 1.5. An unknown display rate of 0
  // falls back to one present per frame.
  EXPECT_DOUBLE_EQ(presents_per_frame(0, 144), 1.0);
  EXPECT_DOUBLE_EQ(presents_per_frame(144, 120), 2.0);
  EXPECT_DOUBLE_EQ(presents_per_frame(144, 144), 2.4);
  EXPECT_DOUBLE_EQ(presents_per_frame(90, 0), 1.5);
}

TEST(WindowRates, PacingReport) {
  // 144 / 60 = 2.4 lies between 2 and 3, which is where the two hold lengths in the text come
  // from.
  EXPECT_EQ(pacing_report(144, 60),
            "display: 144.00 Hz holds 2.400 pictures per refresh, which is not a whole number: "
            "pictures are held for 2 refreshes and then 3, so motion judders however fast the "
            "game is running. A mode at 60.0 Hz or 120.0 Hz would be even, or interpolation over "
            "the extra refreshes\n");
  EXPECT_EQ(pacing_report(120, 60),
            "display: 120.00 Hz holds 2.000 pictures per refresh -- a whole number, so every "
            "picture is shown for the same time\n");
  // A picture rate above the display's is capped to it.
  EXPECT_EQ(pacing_report(60, 144),
            "display: 60.00 Hz holds 1.000 pictures per refresh -- a whole number, so every "
            "picture is shown for the same time\n");
  // With an unknown refresh rate the report is empty, so a caller can print it without a check.
  EXPECT_EQ(pacing_report(0, 60), "");
}

TEST(WindowExclusive, ChoosesAWholeMultipleAtTheDesktopSize) {
  const ModeInfo desktop{2560, 1440, 60};
  const std::vector<ModeInfo> modes = {
      {2560, 1440, 60}, {2560, 1440, 120}, {2560, 1440, 144}, {1920, 1080, 240}};
  // Both 60 and 120 Hz are multiples of 60, and the higher wins. 144 Hz is no multiple, and 240 Hz
  // is left out because its size differs from the desktop's.
  const int chosen = choose_exclusive_mode_walks(modes, &desktop, 60, false);
  EXPECT_EQ(chosen, 1);
  // In the list of attempts, -2 stands for the desktop mode and other values are indexes into
  // modes. Here 120 Hz improves on the desktop's 60, so it is tried first and the desktop is the
  // fallback.
  EXPECT_EQ(exclusive_attempts(modes, chosen, &desktop), (std::vector<int>{1, -2}));
  // Without a multiple, the second walk takes the highest at the desktop size.
  EXPECT_EQ(choose_exclusive_mode_walks(modes, &desktop, 50, false), 2);
  // A target of 0 runs only the walk without the multiple.
  EXPECT_EQ(choose_exclusive_mode_walks(modes, &desktop, 0, false), 2);
  // Without a desktop mode every size is a candidate.
  EXPECT_EQ(choose_exclusive_mode_walks(modes, nullptr, 60, false), 3);
  // Equal refreshes keep the first.
  EXPECT_EQ(choose_exclusive_mode({{800, 600, 60}, {800, 600, 60}}, nullptr, 0, false, false), 0);
}

// The 120 Hz mode has the wrong size, so the choice only matches the desktop's own 60 Hz and the
// order of attempts turns round. With nothing chosen (-1), the desktop is the sole attempt.
TEST(WindowExclusive, OnlyTheDesktopRefreshTriesTheDesktopFirst) {
  const ModeInfo desktop{1920, 1080, 60};
  const std::vector<ModeInfo> modes = {{1920, 1080, 60}, {1280, 720, 120}};
  const int chosen = choose_exclusive_mode_walks(modes, &desktop, 60, false);
  EXPECT_EQ(chosen, 0);
  EXPECT_EQ(exclusive_attempts(modes, chosen, &desktop), (std::vector<int>{-2, 0}));
  EXPECT_EQ(exclusive_attempts({}, -1, nullptr), (std::vector<int>{-2}));
}

// Neither 75 nor 50 Hz is a multiple of 60, so the first walk finds nothing and the second goes
// through the list again. That is why each mode is traced twice. The second walk then takes 75 Hz,
// the higher one.
TEST(WindowExclusive, TraceListsEveryWalkedMode) {
  const std::vector<ModeInfo> modes = {{800, 600, 75}, {800, 600, 50}};
  const ModeInfo desktop{800, 600, 60};
  testing::internal::CaptureStderr();
  EXPECT_EQ(choose_exclusive_mode_walks(modes, &desktop, 60, true), 0);
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "display: mode 800x600 @ 75.00 Hz\ndisplay: mode 800x600 @ 50.00 Hz\n"
            "display: mode 800x600 @ 75.00 Hz\ndisplay: mode 800x600 @ 50.00 Hz\n");
}

TEST(WindowClosed, InertWithoutOpening) {
  Window w;
  EXPECT_TRUE(w.keep_open);
  EXPECT_EQ(w.frame_slot, 0u);
  EXPECT_EQ(w.bindings.dead_zone, 20);
  EXPECT_EQ(w.xinput_slot, -1);
  EXPECT_DOUBLE_EQ(w.refresh_rate(), 0.0);
  // Starting from 1 shows that size() writes zeros for a closed window instead of leaving its
  // arguments alone.
  s32 width = 1, height = 1;
  w.size(width, height);
  EXPECT_EQ(width, 0);
  EXPECT_EQ(height, 0);
  u32 index = 0;
  VkCommandBuffer cb = VK_NULL_HANDLE;
  EXPECT_FALSE(w.acquire_image(index, cb));
  std::vector<u8> rgb;
  u32 rw = 0, rh = 0;
  EXPECT_FALSE(w.read_presented_rgb(rgb, rw, rh));
  // Closing must work on a window that was never opened, and again on one already closed.
  w.close();
  w.close();
}

// --- A real window.

class RealWindow : public ::testing::Test {
 protected:
  // A machine without a display or a usable Vulkan device skips these tests, but any other failure
  // to open is a real failure. The error text tells them apart: an SDL_Init prefix, or "Vulkan" or
  // "device" anywhere in it, means skip. A skip here also keeps the test body from running.
  void SetUp() override {
    if (!std::getenv("DISPLAY") && !std::getenv("WAYLAND_DISPLAY"))
      GTEST_SKIP() << "no display (run under xvfb-run)";
    testkit::keep_vulkan_driver_loaded();
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    // The rate must be set before open(), which prints the pacing report for it.
    window.picture_rate = 60;
    const bool ok = window.open("vexil window test", 320, 240, false,
                                render::vk::DisplayMode::windowed);
    // Both captures end before any skip or assertion can leave SetUp, since googletest allows only
    // one running capture per stream.
    out_ = testing::internal::GetCapturedStdout();
    err_ = testing::internal::GetCapturedStderr();
    if (!ok && (window.error.rfind("SDL_Init", 0) == 0 ||
                window.error.find("Vulkan") != std::string::npos ||
                window.error.find("device") != std::string::npos))
      GTEST_SKIP() << "no window or Vulkan device here: " << window.error;
    ASSERT_TRUE(ok) << window.error;
  }

  // One frame: the render pass cleared to the colour, then presented.
  bool frame(float r, float g, float b) {
    // The command buffer comes back already recording, so the render pass is recorded straight
    // into it, and present_image finishes the frame. False from either call tells the caller to
    // rebuild the swapchain before the next frame.
    u32 index = 0;
    VkCommandBuffer cb = VK_NULL_HANDLE;
    if (!window.acquire_image(index, cb)) return false;
    // Clear values are matched to attachments by index: 0 is the colour, 1 the depth. Nothing is
    // drawn, so the clear alone sets the picture.
    VkClearValue clear[2]{};
    clear[0].color = {{r, g, b, 1.0f}};
    clear[1].depthStencil = {1.0f, 0};
    VkRenderPassBeginInfo rp{};
    rp.sType = VK_STRUCTURE_TYPE_RENDER_PASS_BEGIN_INFO;
    rp.renderPass = window.render_pass;
    rp.framebuffer = window.framebuffers[index];
    rp.renderArea = {{0, 0}, window.extent};
    rp.clearValueCount = 2;
    rp.pClearValues = clear;
    vkCmdBeginRenderPass(cb, &rp, VK_SUBPASS_CONTENTS_INLINE);
    vkCmdEndRenderPass(cb);
    return window.present_image(index);
  }

  Window window;
  // What open() printed, kept for the test that checks it.
  std::string out_, err_;
};

TEST_F(RealWindow, OpensPresentsAndReadsBack) {
  // This exact text needs a machine with no controller attached.
  EXPECT_EQ(out_, "input: KEYBOARD (no controller detected)\n");
  EXPECT_EQ(err_, pacing_report(window.refresh_rate(), 60));
  ASSERT_NE(window.swapchain, VK_NULL_HANDLE);
  EXPECT_GT(window.extent.width, 0u);
  // frame() indexes the framebuffers with the acquired image's index, so there must be one for
  // each image.
  EXPECT_EQ(window.images.size(), window.framebuffers.size());
  // A UNORM format stores the clear colour without an sRGB curve, so 30 / 255 reads back as
  // exactly 30. Its blue-first byte order means the read-back has to swap channels to give RGB.
  EXPECT_EQ(window.format, u32(VK_FORMAT_B8G8R8A8_UNORM));
  // Slots alternate; the read-back shows the last present's colour as RGB.
  for (int i = 0; i < 4; ++i) {
    const u32 slot = window.frame_slot;
    if (!frame(10 / 255.0f, 20 / 255.0f, 30 / 255.0f)) {
      ASSERT_TRUE(window.recreate_swapchain());
    }
    // The slot flips between 0 and 1. The check also covers a frame that ended in a rebuild.
    EXPECT_EQ(window.frame_slot, slot ^ 1u);
  }
  // This is the loop's colour with red and blue exchanged. A stale image or a missed channel swap
  // would both read 10, 20, 30 and fail.
  ASSERT_TRUE(frame(30 / 255.0f, 20 / 255.0f, 10 / 255.0f) || window.recreate_swapchain());
  std::vector<u8> rgb;
  u32 w = 0, h = 0;
  ASSERT_TRUE(window.read_presented_rgb(rgb, w, h));
  EXPECT_EQ(w, window.extent.width);
  EXPECT_EQ(h, window.extent.height);
  ASSERT_EQ(rgb.size(), size_t(w) * h * 3);
  // The first, middle and last pixels together catch a wrong offset or row padding left in the
  // data.
  for (size_t p : {size_t(0), size_t(w) * h / 2, size_t(w) * h - 1}) {
    EXPECT_EQ(rgb[p * 3 + 0], 30);
    EXPECT_EQ(rgb[p * 3 + 1], 20);
    EXPECT_EQ(rgb[p * 3 + 2], 10);
  }
  // Presenting still works after a read-back.
  EXPECT_TRUE(frame(0, 0, 0) || window.recreate_swapchain());
}

TEST_F(RealWindow, ResizeRebuildsTheSwapchain) {
  ASSERT_TRUE(frame(0, 0, 1) || window.recreate_swapchain());
  // The resize is only a request to the window system. SDL_SyncWindow waits for it, but the
  // surface may still report the old size for a while, hence the loop with its limit of 50 frames.
  SDL_SetWindowSize(window.window, 400, 300);
  sdl3::SDL_SyncWindow(window.window);
  // Keep presenting until the surface reports the new size; every false
  // result is followed by a rebuild, as the front end does.
  bool resized = false;
  for (int i = 0; i < 50 && !resized; ++i) {
    if (!frame(0, 1, 0)) {
      ASSERT_TRUE(window.recreate_swapchain()) << window.error;
    }
    sdl3::SDL_PumpEvents();
    // A swapchain of the old size may go on presenting without a false result, and its extent
    // would then never change. One forced rebuild covers that case.
    if (i == 10) {
      ASSERT_TRUE(window.recreate_swapchain()) << window.error;
    }
    resized = window.extent.width == 400 && window.extent.height == 300;
  }
  EXPECT_TRUE(resized) << window.extent.width << "x" << window.extent.height;
  ASSERT_TRUE(frame(1, 0, 0) || window.recreate_swapchain());
  std::vector<u8> rgb;
  u32 w = 0, h = 0;
  // The read-back is optional here: if the last frame ended in a rebuild, there may be no
  // presented image to read.
  if (window.swapchain && window.read_presented_rgb(rgb, w, h)) {
    EXPECT_EQ(w, window.extent.width);
    ASSERT_FALSE(rgb.empty());
  }
}

// Mode 1 asks for mailbox, which a surface need not offer, while Vulkan requires FIFO on every
// surface that can present. Either result passes, but the fallback must print its message.
TEST_F(RealWindow, PresentModeFallsBackToVsync) {
  window.present_mode = 1;
  testing::internal::CaptureStderr();
  const VkPresentModeKHR mode = window.choose_present_mode();
  const std::string err = testing::internal::GetCapturedStderr();
  if (mode == VK_PRESENT_MODE_FIFO_KHR)
    EXPECT_EQ(err, "present mode not available on this surface; using vsync\n");
  else
    EXPECT_EQ(mode, VK_PRESENT_MODE_MAILBOX_KHR);
  window.present_mode = 0;
  EXPECT_EQ(window.choose_present_mode(), VK_PRESENT_MODE_FIFO_KHR);
}

TEST_F(RealWindow, CloseReleasesEverything) {
  window.close();
  EXPECT_EQ(window.window, nullptr);
  EXPECT_EQ(window.swapchain, VK_NULL_HANDLE);
  EXPECT_EQ(window.context.device, VK_NULL_HANDLE);
  EXPECT_TRUE(window.fences.empty());
  u32 index = 0;
  VkCommandBuffer cb = VK_NULL_HANDLE;
  // After closing, acquiring must fail cleanly instead of using the destroyed device.
  EXPECT_FALSE(window.acquire_image(index, cb));
  window.close();
}

TEST(WindowOpen, FailureSaysWhichStepAndCloseIsHarmless) {
  // SDL's dummy video driver has no Vulkan: the window cannot be made.
  const char* old = std::getenv("SDL_VIDEODRIVER");
  // The value is copied because changing the environment can invalidate the pointer getenv
  // returned.
  const std::string saved = old ? old : "";
  ::testkit::set_env("SDL_VIDEODRIVER", "dummy");
  testing::internal::CaptureStdout();
  Window w;
  const bool ok = w.open("t", 320, 240, false, render::vk::DisplayMode::windowed);
  testing::internal::GetCapturedStdout();
  // The old driver is restored before the first expectation, so a failed check cannot leave the
  // dummy driver set for later tests.
  if (old)
    ::testkit::set_env("SDL_VIDEODRIVER", saved.c_str());
  else
    ::testkit::unset_env("SDL_VIDEODRIVER");
  EXPECT_FALSE(ok);
  // rfind from position 0 tests for a prefix: the error must start with the step that failed.
  EXPECT_EQ(w.error.rfind("SDL_CreateWindow: ", 0), 0u) << w.error;
  w.close();
  EXPECT_EQ(w.window, nullptr);
  // SDL reads the driver choice when its video subsystem starts, so a later open can get the
  // restored driver only once video has been shut down.
  sdl3::SDL_QuitSubSystem(sdl3::kInitVideo);
  sdl3::SDL_QuitSubSystem(sdl3::kInitGamepad);
}

TEST(WindowOpen, ExclusiveFallsBackOrApplies) {
  if (!std::getenv("DISPLAY")) GTEST_SKIP() << "no display (run under xvfb-run)";
  testkit::keep_vulkan_driver_loaded();
  ::testkit::set_env("VEXIL_TRACE_DISPLAY", "1");
  testing::internal::CaptureStdout();
  testing::internal::CaptureStderr();
  Window w;
  w.picture_rate = 60;
  const bool ok = w.open("t", 320, 240, false, render::vk::DisplayMode::exclusive);
  testing::internal::GetCapturedStdout();
  const std::string err = testing::internal::GetCapturedStderr();
  ::testkit::unset_env("VEXIL_TRACE_DISPLAY");
  if (!ok && w.error.find("Vulkan") != std::string::npos) GTEST_SKIP() << w.error;
  ASSERT_TRUE(ok) << w.error;
  EXPECT_EQ(err.rfind("display: desktop ", 0), 0u) << err;
  EXPECT_NE(err.find("display: mode "), std::string::npos) << err;
  // Falling back to the desktop mode still leaves the window fullscreen, so this holds whichever
  // attempt succeeded.
  EXPECT_TRUE(SDL_GetWindowFlags(w.window) & SDL_WINDOW_FULLSCREEN) << err;
}

}  // namespace
}  // namespace vexil::host
