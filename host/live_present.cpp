// Live: putting one picture into the window, and the pacing statistics.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "host/live.h"
#include "mem/dc_memory.h"
#include "pvr/core.h"
#include "sched/scheduler.h"
#include "sh4/fpmode.h"

namespace vexil::host {

namespace {

// UI keys of the hot keys (the window's table).
constexpr int kUiF12 = 11;
constexpr int kUiF11 = 12;
constexpr int kUiF10 = 13;

// The list is static so that the returned reference stays valid after the call.
const std::vector<render::vk::OverlayVertex>& no_overlay() {
  static const std::vector<render::vk::OverlayVertex> empty;
  return empty;
}

// The on-screen size of the title's 4:3 view: float pairs near 640 x 480 in RAM.
void scan_screen(const u8* ram, u64 frame) {
  constexpr u32 kWords = mem::DcMemory::main_ram_size() / 4;
  int hits = 0;
  // Each word is tried as the first of a pair, so pairs may overlap. The bound keeps the second
  // float inside RAM, and the scan stops after 16 hits.
  for (u32 i = 0; i + 1 < kWords && hits < 16; ++i) {
    float u, v;
    std::memcpy(&u, ram + 4 * size_t(i), 4);
    std::memcpy(&v, ram + 4 * size_t(i) + 4, 4);
    // A NaN would pass both tests below, since its comparisons are all false.
    if (!std::isfinite(u) || !std::isfinite(v)) continue;
    if (u < 100.0f || u > 2000.0f || v < 75.0f || v > 1500.0f) continue;
    // The tolerance is tight: 640 x 480 passes, while 640 x 481 gives 1.3306 and is rejected.
    if (std::fabs(double(u) / double(v) - 4.0 / 3.0) > 0.002) continue;
    std::printf("screen pair %08x: %.2f x %.2f\n", 0x0C000000u + 4 * i, double(u), double(v));
    ++hits;
  }
  std::printf("screen scan at frame %llu: %d pair(s)\n", (unsigned long long)frame, hits);
}

// The top byte is ignored, so opaque black 0xFF000000 still counts as blank. A null picture is
// blank too.
bool any_lit(const u32* px, size_t count) {
  if (!px) return false;
  for (size_t i = 0; i < count; ++i)
    if (px[i] & 0x00FFFFFFu) return true;
  return false;
}

}  // namespace

// An interpolated frame comes first, then the renderer's picture, then decoded video memory. The
// image variants are drawn straight from the GPU; an open screen or force_cpu needs pixels in
// memory instead.
PresentSource choose_present_source(bool interp_image, bool shows_render, bool picture_saved,
                                    bool screen_open, bool force_cpu) {
  if (interp_image)
    return !screen_open && !force_cpu ? PresentSource::interp_image : PresentSource::interp_pixels;
  // A saved picture exists only as pixels, so it rules out the target image. The branch above need
  // not ask, because interpolation is refused while a picture is saved.
  if (shows_render)
    return !picture_saved && !screen_open && !force_cpu ? PresentSource::target_image
                                                        : PresentSource::target_pixels;
  return PresentSource::cpu_pixels;
}

// The filler draws into the pixels while they are uploaded. A GPU image shows the frame rate as
// overlay vertices instead, so the counter alone does not call for the filler there.
bool present_uses_filler(PresentSource source, bool screen_open, bool show_fps) {
  const bool image = source == PresentSource::interp_image || source == PresentSource::target_image;
  return screen_open || (show_fps && !image);
}

// Returns null when the read-back fails, so callers must check. The pixels belong to saved_picture
// or the target, not to the caller.
const u32* Live::picture() {
  if (picture_saved) return saved_picture.data();
  if (!target.read_back()) return nullptr;
  return target.pixels();
}

void Live::choose_picture() {
  const u32* regs = core->registers;
  render::FramebufferInfo fb;
  const bool readable = render::display_framebuffer(regs, fb);
  // The renderer's picture is shown only if the displayed address is one that a render wrote out
  // to; otherwise the framebuffer is decoded from video memory.
  shows_render = readable && fb.display_on &&
                 std::find(write_out_addresses.begin(), write_out_addresses.end(), fb.address) !=
                     write_out_addresses.end();
  presenter.aspect = aspect > 0 && shows_render && recent_3d ? float(aspect) : 0.0f;
  if (shows_render) {
    displayed = fb;
    // The size comes from the target, because that is the size of the pixels picture() returns,
    // whatever the registers say.
    displayed.width = target.width;
    displayed.height = target.height;
    has_picture = true;
  } else if (readable && fb.display_on) {
    // A framebuffer that does not fit in VRAM leaves the last picture on show.
    if (fb.decode(memory->vram(), mem::DcMemory::vram_size(), cpu_pixels)) {
      // Updated only after a successful decode, so a failed one leaves the previous description in
      // place.
      displayed = fb;
      ++cpu_decodes;
      has_picture = true;
    }
  }
}

// The text goes in first, so the bindings screen is drawn after it when both are shown.
void Live::draw_overlay(u32* pixels, u32 width, u32 height, const u32* source) {
  if (show_fps) {
    char text[64];
    std::snprintf(text, sizeof text, "%.1f FPS  %.2fX", fps_rate, fps_speed);
    // The same scale and margin as in fps_overlay(), so the counter keeps its size and place
    // whichever path draws it.
    const u32 s = std::max(2u, 2 * (width / 640));
    render::TextStyle style;
    style.colour = 0xFFFFFFFFu;
    style.backdrop = 0xC0000000u;
    style.scale = s;
    render::draw_text(pixels, width, int(width), int(height), int(4 * s), int(4 * s), text, style);
  }
  if (bindings_screen.open)
    bindings_screen.draw(pixels, width, width, height, window.device_names, source);
}

// Returns false only when polling the input says so. A present that shows nothing, for want of a
// picture or a swapchain image, still returns true.
bool Live::present(u64 frame, u64 guest_cycles, double phase) {
  ScopedTimer timer(&present_ns);
  // Interpolation, the overlays and the driver's work are host work.
  sh4::ScopedDefaultFpEnv fp;
  // Set before anything else, because the scans, the interpolation and the captures below all read
  // it.
  guest_frame = frame;
  // Cleared on every present, so a capture at the end treats the frame as interpolated only if
  // this very present drew it.
  interp_image = nullptr;

  if (!window.poll_input()) return false;

  // Frame rate, measured whether or not the counter is shown.
  const double guest_seconds = double(guest_cycles) / double(sh4_clock_hz);
  {
    const int64_t now = steady_now_ns();
    // Zero means no measurement is running: this present only records the starting point.
    if (fps_since == 0) {
      fps_since = now;
      fps_presents = presents;
      fps_guest_seconds = guest_seconds;
    } else if (now - fps_since >= 500000000) {
      // Rates are taken over at least half a second. 30 presents and 0.5 guest seconds in 0.5 s
      // give 60.0 FPS and 1.00X.
      const double elapsed = double(now - fps_since) / 1e9;
      fps_rate = double(presents - fps_presents) / elapsed;
      fps_speed = (guest_seconds - fps_guest_seconds) / elapsed;
      fps_since = now;
      fps_presents = presents;
      fps_guest_seconds = guest_seconds;
    }
  }

  bindings_screen_step(guest_seconds);

  static FrameTrigger screen_scan, matrix_scan;
  if (screen_scan.fire("VEXIL_SCAN_SCREEN", guest_frame)) scan_screen(memory->main_ram(), guest_frame);
  if (matrix_scan.fire("VEXIL_SCAN_MATRIX", guest_frame)) scan_projection();

  // Must come before the blank test, the interpolation and the choice of source, which all rely on
  // the shows_render and displayed values it sets.
  choose_picture();

  if (!first_picture_seen && std::getenv("VEXIL_FIRST_FRAME") != nullptr) {
    const bool lit = shows_render
                         ? any_lit(picture(), size_t(target.width) * target.height)
                         : any_lit(cpu_pixels.empty() ? nullptr : cpu_pixels.data(),
                                   std::min(cpu_pixels.size(),
                                            size_t(displayed.width) * displayed.height));
    if (lit) {
      first_picture_seen = true;
      std::printf("first non-blank: presented %llu guest %llu at %.2f s\n",
                  (unsigned long long)presents, (unsigned long long)guest_frame,
                  double(steady_now_ns() - start_time) / 1e9);
    }
  }

  // Nothing has ever been shown yet, so leave before acquiring a swapchain image; this present is
  // not counted.
  if (!has_picture) return true;

  u32 interp_w = 0, interp_h = 0;
  const bool interpolated = interpolate_for_present(phase, interp_w, interp_h) && interp_image;

  // Read once, on the first present that gets this far; later changes to the variable have no
  // effect.
  static const bool force_cpu = getenv_present("VEXIL_PRESENT_CPU");
  const bool screen_open = bindings_screen.open;
  const PresentSource source =
      choose_present_source(interpolated, shows_render, picture_saved, screen_open, force_cpu);
  const bool filler = present_uses_filler(source, screen_open, show_fps);

  render::vk::OffscreenTarget* image_target = nullptr;
  const u32* pixels = nullptr;
  u32 width = 0, height = 0;
  switch (source) {
    case PresentSource::interp_image:
      image_target = interp_image;
      width = interp_w;
      height = interp_h;
      break;
    case PresentSource::interp_pixels:
      width = interp_w;
      height = interp_h;
      pixels = interp_image->read_back() ? interp_image->pixels() : nullptr;
      // If the interpolated image cannot be read back, the guest's own picture takes its place.
      if (!pixels) pixels = picture();
      break;
    case PresentSource::target_image:
      image_target = &target;
      width = target.width;
      height = target.height;
      break;
    case PresentSource::target_pixels:
      width = target.width;
      height = target.height;
      pixels = picture();
      break;
    case PresentSource::cpu_pixels:
      width = displayed.width;
      height = displayed.height;
      // Pixels stay null when the decoded buffer is smaller than the displayed size, so no upload
      // reads past its end.
      if (cpu_pixels.size() >= size_t(width) * height && !cpu_pixels.empty())
        pixels = cpu_pixels.data();
      break;
  }

  u32 image_index = 0;
  VkCommandBuffer cmd = VK_NULL_HANDLE;
  {
    ScopedTimer t(&present_begin_ns);
    // Without an image there is no command buffer to record into. The swapchain is rebuilt and
    // this present is skipped, uncounted.
    if (!window.acquire_image(image_index, cmd)) {
      window.recreate_swapchain();
      return true;
    }
  }

  {
    ScopedTimer t(&present_upload_ns);
    // Uploads are recorded before the render pass begins, since Vulkan does not allow copy
    // commands inside one.
    if (image_target) {
      if (presenter.use_image(image_target->colour_view(), width, height))
        presenter.set_overlay(cmd, show_fps ? fps_overlay(width, height) : no_overlay());
    } else if (filler) {
      // The counter is drawn into the pixels on this path, so the vertex overlay is emptied to
      // avoid showing it twice.
      presenter.set_overlay(cmd, no_overlay());
      // The renderer's picture stands in only where it has the same size.
      if (!pixels && width == target.width && height == target.height) pixels = picture();
      if (pixels)
        presenter.upload_pixels(cmd, pixels, width, height,
                                [this](u32* px, u32 w, u32 h, const u32* src) {
                                  draw_overlay(px, w, h, src);
                                });
    } else if (pixels) {
      presenter.set_overlay(cmd, no_overlay());
      presenter.upload_pixels(cmd, pixels, width, height, {});
    }
  }

  {
    // Read once, so that the render area, viewport, scissor and draw all use the same size.
    const VkExtent2D extent = window.extent;
    VkClearValue clear{};
    clear.color = {{0.0f, 0.0f, 0.0f, 1.0f}};
    VkRenderPassBeginInfo rp{};
    rp.sType = VK_STRUCTURE_TYPE_RENDER_PASS_BEGIN_INFO;
    rp.renderPass = window.render_pass;
    rp.framebuffer = window.framebuffers[image_index];
    rp.renderArea = {{0, 0}, extent};
    rp.clearValueCount = 1;
    rp.pClearValues = &clear;
    vkCmdBeginRenderPass(cmd, &rp, VK_SUBPASS_CONTENTS_INLINE);
    const VkViewport viewport{0.0f, 0.0f, float(extent.width), float(extent.height), 0.0f, 1.0f};
    vkCmdSetViewport(cmd, 0, 1, &viewport);
    const VkRect2D scissor{{0, 0}, extent};
    vkCmdSetScissor(cmd, 0, 1, &scissor);
    {
      ScopedTimer t(&present_draw_ns);
      presenter.draw(cmd, extent);
    }
    vkCmdEndRenderPass(cmd);
  }

  {
    ScopedTimer t(&present_end_ns);
    // A failed present rebuilds the swapchain for the next one but is still counted below.
    if (!window.present_image(image_index)) window.recreate_swapchain();
  }
  // Counted before the steps below, so screenshot_at = 1 fires on the first completed present.
  ++presents;

  if (trace_pacing) pacing_step();

  if (window.ui_key_pressed(kUiF10)) {
    show_fps = !show_fps;
    // Restarts the measurement, so the next rate does not include time from before the switch.
    fps_since = 0;
  }
  if (window.ui_key_pressed(kUiF12)) write_screenshot();
  if (window.ui_key_pressed(kUiF11)) capture_frame();
  // Zero means off. The count rises by one per present, so each of these requests fires once.
  if (screenshot_at != 0 && screenshot_at == presents) write_screenshot();
  if (capture_at != 0 && capture_at == presents) capture_frame();
  return true;
}

// Expects one call per completed present. The first call only stores a starting point, since an
// interval needs two presents.
void Live::pacing_step() {
  const int64_t now = steady_now_ns();
  const double hz = window.refresh_rate();
  if (pacing_started) {
    if (hz > 0) {
      // The time since the last present, in whole refreshes: 33.4 ms at 60 Hz is 2.004 and counts
      // as 2. The clamp bounds the histogram index, so slot 11 also collects all longer holds.
      const double held = std::round(hz * double(now - pacing_last_present) / 1e9);
      const int refreshes = int(std::clamp(held, 1.0, 11.0));
      ++hold_histogram[size_t(refreshes)];
    }
    // An unchanged render count means no new picture was rendered since the last present. The
    // stored count is updated only at the end, after this comparison.
    if (renders == pacing_last_renders) {
      ++pacing_repeats;
      ++pacing_window_repeats;
    }
    // The first present of a window records its starting values and counts as number one; the
    // window is reported and reset at number 600. Without a known refresh rate, no window is
    // opened or advanced.
    if (hz > 0 && pacing_window_presents == 0) {
      pacing_window_frame = guest_frame;
      pacing_window_start = now;
      pacing_window_asked = core->counters.renders;
      ++pacing_presents;
      pacing_window_presents = 1;
    } else if (hz > 0) {
      ++pacing_presents;
      if (++pacing_window_presents == 600) {
        const double seconds = double(now - pacing_window_start) / 1e9;
        std::printf(
            "pacing guest %llu-%llu: %.2f presents/s, %llu renders asked for, %llu repeated a "
            "picture with no new render (%.1f%%)\n",
            (unsigned long long)pacing_window_frame, (unsigned long long)guest_frame,
            seconds > 0 ? 600.0 / seconds : 0.0,
            (unsigned long long)(core->counters.renders - pacing_window_asked),
            (unsigned long long)pacing_window_repeats, double(pacing_window_repeats) * 100.0 / 600.0);
        pacing_window_presents = 0;
        pacing_window_repeats = 0;
      }
    }
  } else {
    pacing_first_present = now;
  }
  pacing_last_renders = renders;
  pacing_last_present = now;
  display_hz = hz;
  pacing_started = true;
}

}  // namespace vexil::host
