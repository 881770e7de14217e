/*
 * Opens the window on an already built machine, ties it to that machine's events, and at the end
 * of the run prints its figures and closes it. start_window creates the Live, gives it the
 * settings, starts it, and only then takes over the render and vblank hooks, keeping the earlier
 * ones. From there the hooks work through pointers into the WindowRun, which holds the Live, the
 * pacing values and the vblank state. window_summary reads the Live's counters and then resets it,
 * after which the render and rumble hooks do nothing.
 */
#include "app/window_run.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>

#include "app/input.h"
#include "host/bindings_file.h"
#include "maple/controller.h"
#include "maple/jump_pack.h"
#include "platform/platform.h"
#include "pvr/core.h"
#include "sh4/system.h"

namespace vexil::app {

namespace {
using ull = unsigned long long;
}

// The settings, system, core and controller pointers must be set, as they are used without a test;
// jump_pack and input may be null. With a widescreen hook configured, x_scale is 4:3 over the
// chosen aspect, so 16:9 gives 1.333 / 1.778 = 0.75.
bool start_window(WindowRun& w, const WindowSetup& setup) {
  const Settings& s = *setup.settings;
  System& sys = *setup.system;

  // 1. The front end and the settings it needs before it starts.
  w.live = host::make_live(sys.memory, *setup.core);
  host::Live& live = *w.live;
  live.framebuffer_writeback = s.framebuffer_writeback;
  live.show_fps = s.fps;
  live.screenshot_presented = s.screenshot_presented;
  live.frame_interpolation = s.frame_interpolation;
  live.window.present_mode = u32(s.present_mode);
  // A present_rate of 0 means no rate was chosen, and the picture rate falls back to 60.
  live.window.picture_rate = s.present_rate == 0 ? 60.0 : double(s.present_rate);
  live.screenshot_at = s.screenshot_at;
  live.capture_at = s.capture_at;
  live.gamma = float(s.gamma);

  // 2-3. Display mode, title, start.
  render::vk::DisplayMode mode = render::vk::DisplayMode::windowed;
  if (s.display == "borderless") mode = render::vk::DisplayMode::borderless;
  if (s.display == "exclusive") mode = render::vk::DisplayMode::exclusive;
  const std::string title = setup.title.empty() ? "Vexil Recomp" : setup.title + " - Vexil Recomp";
  // A failed start returns before any hook is replaced, so the machine keeps the hooks it had.
  if (!live.start(unsigned(s.scale), s.validation, title, s.aspect, mode)) {
    std::fprintf(stderr, "window: %s\n", live.error.c_str());
    return false;
  }

  // 4-6. HUD factors, bindings, haptics.
  live.x_scale = s.aspect > 0 && setup.has_x_scale_hook ? float((4.0 / 3.0) / s.aspect) : 1.0f;
  live.hud_scale = setup.hud_scale;
  live.bindings_path = s.bindings_given ? s.bindings : host::default_bindings_path();
  live.modern_controls = s.modern_controls;
  live.load_bindings();
  host::HapticsSettings haptics;
  haptics.rumble = s.haptics;
  haptics.trigger_feedback = s.trigger_feedback;
  haptics.trigger_resistance = s.trigger_resistance;
  haptics.speaker = s.haptics_speaker;
  haptics.strength = s.haptics_strength;
  haptics.trigger_strength = s.trigger_strength;
  haptics.resistance_left = s.resistance_left;
  haptics.resistance_right = s.resistance_right;
  haptics.resistance_zone = s.resistance_zone;
  haptics.speaker_level = s.speaker_level;
  live.window.configure_haptics(haptics);
  if (haptics.any_on()) std::printf("%s\n", live.window.haptics.status().c_str());

  // 7. Rumble, the hint, and the render hook behind the earlier ones.
  std::unique_ptr<host::Live>* owner = &w.live;
  // The hook captures the address of w.live, not the Live itself, so it can see when
  // window_summary has destroyed it. A negative duration is passed on as 0, because u32 cannot
  // hold it.
  if (setup.jump_pack) {
    setup.jump_pack->effect_hook = [owner](const maple::JumpPack::Effect& e) {
      if (*owner)
        (*owner)->window.rumble(e.intensity, u32(e.duration_ms < 0 ? 0 : e.duration_ms),
                                e.frequency, e.continuous);
    };
  }
  std::printf("F1 (or a pad's select button) opens the controller bindings\n");
  // The old hook is moved into the lambda before the assignment replaces it. It may be empty,
  // hence the test, and it runs before the window sees the same words.
  setup.core->start_render_hook = [previous = std::move(setup.core->start_render_hook),
                                   owner](const std::vector<u32>& words) {
    if (previous) previous(words);
    if (*owner) (*owner)->on_render(words);
  };

  // 8. Pacing base and presents per guest frame.
  const int64_t start = host::steady_now_ns();
  const double hz = live.window.refresh_rate();
  if (s.present_rate != 0 && hz > 0 && double(s.present_rate) > hz)
    std::printf("present: %u Hz requested, the display runs at %.0f Hz; capping to it\n",
                s.present_rate, hz);
  w.frame_presents = host::presents_per_frame(s.present_rate, hz);

  // 9. The vblank step behind the per-frame input hook.
  w.widescreen_address = setup.widescreen_address;
  // The previous hook has to be moved out here, before vblank_hook is overwritten below, or it
  // would be lost. The patches are copied and the widescreen address is pointed to inside w, so
  // neither depends on setup staying alive.
  host::VblankState& v = w.vblank;
  v.previous = std::move(sys.spg.vblank_hook);
  v.start = start;
  v.patches.clear();
  for (const Patch& p : setup.patches) v.patches.push_back({p.address, p.value});
  v.widescreen_address = &w.widescreen_address;
  v.memory = &sys.memory;
  v.frame_count = &sys.spg.frame_count;
  v.cycles = &sys.context.cycles;
  v.pause_ns = &w.pause_ns;
  v.accumulator = &w.accumulator;
  v.frame_presents = &w.frame_presents;
  v.live = &w.live;
  // An input object with no records or no presses counts as no input of that kind.
  v.replaying = setup.input && !setup.input->records.empty();
  v.pressing = setup.input && !setup.input->presses.empty();
  v.controller = &setup.controller->condition;
  v.unthrottled = s.unthrottled;
  v.stats = w.stats;
  v.audio = setup.audio;
  host::VblankState* state = &w.vblank;
  sys.spg.vblank_hook = [state] { host::on_vblank(*state); };
  return true;
}

// Without a Live nothing is printed, the statistics included, so a second call does nothing.
void window_summary(WindowRun& w, const Settings& s, u64 guest_frames) {
  if (!w.live) return;
  host::Live& l = *w.live;
  const render::vk::TextureCache& tc = l.renderer.texture_cache;
  std::printf(
      "window: %llu frames drawn (%llu with a background plane), %llu presented (%llu decoded "
      "from video memory), %llu written back, %llu rendered to texture; textures %u decoded, %u "
      "failed, %u overwritten by a render, %llu palette changes\n",
      ull(l.renders), ull(l.background_planes), ull(l.presents), ull(l.cpu_decodes),
      ull(l.write_backs), ull(l.texture_renders), tc.decoded, tc.failed, tc.overwritten,
      ull(l.palette_changes));
  if (tc.revalidated != 0)
    std::printf("window: %u textures revalidated: their bytes changed without a reported write\n",
                tc.revalidated);
  if (l.has_picture) std::printf("window: last shown %s\n", l.displayed.describe().c_str());
  if (s.frame_interpolation)
    std::printf(
        "interpolation: %llu frames drawn between guest frames, %llu repeated instead (no pair, a "
        "still picture or a cut), %llu of them under half matched, %llu render failures\n",
        ull(l.interp_drawn), ull(l.interp_repeated), ull(l.interp_under_half),
        ull(l.interp_render_failures));
  if (platform::getenv_utf8("VEXIL_TRACE_FRAME_TIME")) {
    const double draw_ms = l.renders ? l.render_ns / double(l.renders) / 1e6 : 0.0;
    const double present_ms = l.presents ? l.present_ns / double(l.presents) / 1e6 : 0.0;
    std::printf("window: %.2f ms per draw, %.2f ms per present (%llu / %llu)\n", draw_ms,
                present_ms, ull(l.renders), ull(l.presents));
    // One divisor averages over the presents and turns nanoseconds into milliseconds; a count of 0
    // becomes 1 to avoid dividing by zero.
    const double n = double(l.presents ? l.presents : 1) * 1e6;
    std::printf("window: present split: begin %.2f, upload %.2f, draw %.2f, end %.2f ms\n",
                l.present_begin_ns / n, l.present_upload_ns / n, l.present_draw_ns / n,
                l.present_end_ns / n);
  }
  if (l.trace_pacing && l.pacing_presents > 0) {
    const double elapsed = double(host::steady_now_ns() - l.pacing_first_present) / 1e9;
    const double rate = elapsed > 0 ? double(l.pacing_presents) / elapsed : 0.0;
    // Display refreshes per presented picture: 60 Hz at 30 presents/s gives 2.0. It stays 0 when
    // no rate could be measured.
    const double ratio = rate > 0 ? l.display_hz / rate : 0.0;
    std::printf("pacing: display %.2f Hz, %.2f presents/s -> %.3f refreshes per picture\n",
                l.display_hz, rate, ratio);
    const double n = std::floor(ratio + 0.5);
    // The ratio is even when it lies within 0.02 of a whole number. 144 Hz at 60 presents/s gives
    // 2.4, which rounds to 2 and misses by 0.4, so pictures are held for 2 or 3 refreshes. The
    // test for n >= 1 keeps a ratio near 0 from passing as even.
    if (n >= 1 && std::fabs(ratio - n) < 0.02)
      std::printf(
          "pacing: %.0f refreshes per picture, so every picture is held for the same time -- "
          "even\n",
          n);
    else
      std::printf(
          "pacing: NOT a whole number of refreshes per picture: the display has to hold some "
          "pictures for %.0f refreshes and others for %.0f, so the cadence is uneven whatever "
          "the frame rate says. A display at %.1f Hz or %.1f Hz would make it even\n",
          std::floor(ratio), std::ceil(ratio), rate, 2 * rate);
    std::printf("pacing: %llu presents repeated a picture with no new render (%.1f%%)\n",
                ull(l.pacing_repeats), double(l.pacing_repeats) * 100.0 / double(l.pacing_presents));
    // The percentages are shares of buckets 1 to 11 only. If all of them are empty the sum is 0,
    // but the loop below then skips each one and never divides.
    u64 sum = 0;
    for (size_t i = 1; i <= 11; ++i) sum += l.hold_histogram[i];
    std::printf("pacing: picture hold, in refreshes:");
    for (size_t i = 1; i <= 11; ++i)
      if (l.hold_histogram[i] != 0)
        std::printf(" %d x %llu (%.1f%%)", int(i), ull(l.hold_histogram[i]),
                    double(l.hold_histogram[i]) * 100.0 / double(sum));
    std::printf("\n");
  }
  if (w.stats) {
    w.stats->report_window(guest_frames);
    w.stats->report();
  }
  // This comes last because l and tc refer into the Live.
  w.live.reset();
}

}  // namespace vexil::app
