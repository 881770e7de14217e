// Live: the windowed front end's one object. It owns the window (with its
// input, bindings and haptics), the Vulkan renderer objects, the decoded
// scenes and the picture on show, and the counters of the end-of-run
// summary. Nothing in it runs by itself: the emulated hardware drives it from
// inside guest time through on_render (every finished display list),
// on_vblank (once per video frame, which calls present) and the VRAM write
// collector that start installs. Main thread only.
//
// Member functions are spread over several files:
//   live.cpp          construction, start, VRAM collector, bindings load/save,
//                     controller condition
//   live_present.cpp  present, picture, draw_overlay, pacing statistics
//   live_render.cpp   on_render, write_back
//   live_vblank.cpp   on_vblank and its pacing arithmetic
//   live_interp.cpp   the scene pair and the interpolated present
//   live_capture.cpp  captures, screenshots, the frame-rate overlay, scans
//   bindings_screen.cpp  bindings_screen_step
#pragma once
#include <array>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "host/audio_output.h"
#include "host/bindings_screen.h"
#include "host/frame_stats.h"
#include "host/window.h"
#include "maple/controller.h"
#include "render/frame_params.h"
#include "render/framebuffer.h"
#include "render/overlay_text.h"
#include "render/scene.h"
#include "render/ta_decoder.h"
#include "render/vk/context.h"
#include "render/vk/geometry_renderer.h"
#include "render/vk/offscreen.h"
#include "render/vk/presenter.h"
#include "render/vk/texture_cache.h"
#include "sh4/types.h"

namespace vexil::mem {
class DcMemory;
}
namespace vexil::pvr {
class Core;
}

namespace vexil::host {

using render::vk::VramRange;

// Steady-clock nanoseconds.
inline int64_t steady_now_ns() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

// An environment switch read as an unsigned number (decimal, 0x hexadecimal
// or 0 octal); empty when the variable is not set.
std::optional<u64> env_unsigned(const char* name);
// Whether an environment variable is set (to any value).
bool getenv_present(const char* name);

// A once-per-run scan switch: armed by its variable (read at the first
// call), fired once, at the first frame at or past its value.
struct FrameTrigger {
  bool read = false;
  bool armed = false;
  u64 frame = 0;
  bool fire(const char* name, u64 now);
};

// Adds the time from its construction to its end to a total, in ns.
class ScopedTimer {
 public:
  explicit ScopedTimer(double* total) : total_(total), start_(steady_now_ns()) {}
  ~ScopedTimer() { *total_ += double(steady_now_ns() - start_); }
  ScopedTimer(const ScopedTimer&) = delete;
  ScopedTimer& operator=(const ScopedTimer&) = delete;

 private:
  double* total_;
  int64_t start_;
};

class Live {
 public:
  Live(mem::DcMemory& memory, pvr::Core& core);
  ~Live();
  Live(const Live&) = delete;
  Live& operator=(const Live&) = delete;

  // Opens the window and creates the renderer objects; false with error
  // filled (the failing component's own text) on failure. Called once.
  bool start(unsigned scale, bool validation, const std::string& title, double aspect,
             render::vk::DisplayMode mode);

  // The VRAM write hook: merges a written range into pending_vram_ranges.
  void collect_vram_write(u32 begin, u32 end);

  // --- live_render.cpp: one finished display list, and its write-out.
  void on_render(const std::vector<u32>& words);
  void write_back();

  // --- live_present.cpp.
  // One picture into the window; false only when the window was closed.
  bool present(u64 guest_frame, u64 guest_cycles, double phase);
  // The renderer's picture at the target's size (saved copy or a fresh
  // read-back); null when the read-back fails.
  const u32* picture();
  // The pixel filler of the CPU path: frame-rate text, then the bindings screen.
  void draw_overlay(u32* pixels, u32 width, u32 height, const u32* source);
  // Pacing statistics after a counted present (only while trace_pacing).
  void pacing_step();
  // Present step 7: from the display registers, which picture is on show
  // (shows_render, displayed, cpu_pixels, has_picture, the presenter's aspect).
  void choose_picture();

  // --- live.cpp: bindings file and controller.
  void load_bindings();
  // Closes the bindings screen; writes the file when the screen changed something.
  void save_bindings();
  // Buttons, triggers and first stick from the window's controls.
  void controller_condition(maple::ControllerCondition& c) const;

  // --- bindings_screen.cpp: one step of the bindings screen per present.
  void bindings_screen_step(double guest_seconds);

  // --- live_capture.cpp.
  void capture_frame();
  void write_screenshot();
  void read_presented_picture(const std::string& path);
  const std::vector<render::vk::OverlayVertex>& fps_overlay(u32 width, u32 height);
  void scan_projection();

  // --- live_interp.cpp.
  // After an ordinary render that succeeded, with frame_interpolation set:
  // the pair moves on to the decoder's scene.
  void update_scene_pair(bool scene_3d);
  // Present step 10: keeps the dump picture when asked for, then makes the
  // interpolation attempt when its conditions hold. True when interp_image
  // was set; width and height then hold its size.
  bool interpolate_for_present(double phase, u32& width, u32& height);

  // --- State, in declaration order.
  double render_ns = 0;
  double present_ns = 0;
  double present_begin_ns = 0;
  double present_upload_ns = 0;
  double present_draw_ns = 0;
  double present_end_ns = 0;
  bool first_picture_seen = false;
  int64_t start_time = 0;
  std::vector<VramRange> pending_vram_ranges;
  Window window;
  render::vk::GeometryRenderer renderer;
  render::vk::OffscreenTarget target;
  render::vk::Presenter presenter;
  render::TaDecoder decoder;
  render::FrameParams frame_params;
  render::FramebufferInfo displayed;
  std::vector<u32> cpu_pixels;
  std::string error;
  u64 renders = 0;
  u64 write_backs = 0;
  u64 presents = 0;
  u64 palette_changes = 0;
  u64 cpu_decodes = 0;
  u64 background_planes = 0;
  u64 texture_renders = 0;
  std::vector<u32> saved_picture;
  bool picture_saved = false;
  u64 guest_frame = 0;
  std::vector<u32> last_ta_words;
  u32 screenshot_count = 0;
  u32 capture_count = 0;
  bool trace_pacing = false;
  // Pacing statistics (VEXIL_TRACE_PACING).
  int64_t pacing_last_present = 0;
  int64_t pacing_window_start = 0;
  int64_t pacing_first_present = 0;
  bool pacing_started = false;
  u64 pacing_presents = 0;
  u64 pacing_repeats = 0;
  u64 pacing_last_renders = 0;
  u64 pacing_window_presents = 0;  // 0: no window open
  u64 pacing_window_repeats = 0;
  u64 pacing_window_frame = 0;
  u64 pacing_window_asked = 0;
  std::array<u32, 12> hold_histogram{};  // [n]: held n refreshes (11 and more in 11)
  double display_hz = 0;
  bool show_fps = false;
  BindingsScreen bindings_screen;
  std::string bindings_path;
  bool bindings_dirty = false;
  bool modern_controls = false;
  bool escape_release_pending = false;
  u64 screenshot_at = 0;
  u64 capture_at = 0;
  int64_t fps_since = 0;
  u64 fps_presents = 0;
  double fps_guest_seconds = 0;
  double fps_rate = 0;
  double fps_speed = 0;
  bool framebuffer_writeback = false;
  bool screenshot_presented = false;
  bool has_picture = false;
  bool shows_render = false;
  bool render_error_reported = false;
  bool recent_3d = false;
  u32 flat_renders = 0;
  double aspect = 0;
  float x_scale = 1.0f;
  float hud_scale = 1.0f;
  float gamma = 1.0f;
  bool frame_interpolation = false;
  render::Scene previous_scene;
  render::Scene current_scene;
  render::Scene interpolated_scene;
  bool previous_valid = false;
  bool current_valid = false;
  bool previous_3d = false;
  bool current_3d = false;
  std::unique_ptr<render::vk::OffscreenTarget> interp_target;
  render::vk::OffscreenTarget* interp_image = nullptr;
  bool interp_target_failed = false;
  bool interp_dumps_done = false;
  std::vector<u32> interp_dump_previous;
  std::vector<render::TextRect> overlay_rects;
  std::vector<render::vk::OverlayVertex> overlay_vertices;
  u64 interp_drawn = 0;
  u64 interp_repeated = 0;
  u64 interp_under_half = 0;
  u64 interp_render_failures = 0;
  mem::DcMemory* memory;
  pvr::Core* core;
  std::vector<u32> write_out_addresses;  // at most kMaxWriteOutAddresses

  static constexpr size_t kMaxWriteOutAddresses = 8;

 private:
  bool hook_installed_ = false;  // start put collect_vram_write into the memory map
};

std::unique_ptr<Live> make_live(mem::DcMemory& memory, pvr::Core& core);

// --- live_capture.cpp: the two file writers.
// A PPM of width x height pixel words; nothing (no file) for null pixels or a zero size.
void write_ppm(const std::string& path, const u32* pixels, u32 width, u32 height);
// A text dump of a scene, for examining one frame offline.
void write_display_list_text(const std::string& path, const render::Scene& scene);

// The presenter's gamma for a --gamma value: 1.0 unless it is above 0.
inline float presenter_gamma(float gamma) { return gamma > 0.0f ? gamma : 1.0f; }

// Where a present takes its picture from.
enum class PresentSource {
  interp_image,   // the interpolated render's image, sampled directly
  interp_pixels,  // its read-back (or the renderer's picture when that fails)
  target_image,   // the offscreen target's image, sampled directly
  target_pixels,  // Live::picture()
  cpu_pixels,     // the guest framebuffer decoded from VRAM
};
PresentSource choose_present_source(bool interp_image, bool shows_render, bool picture_saved,
                                    bool screen_open, bool force_cpu);
// Whether the CPU path's pixel filler runs for a source.
bool present_uses_filler(PresentSource source, bool screen_open, bool show_fps);

// --- live_vblank.cpp: the vblank step.

// How one guest frame is presented: count presents at phases i / count
// (i = 1 .. count), with sleep_ns between two consecutive ones.
struct PresentPlan {
  u32 count = 1;
  int64_t sleep_ns = 0;
};
// Adds frame_presents to the accumulator, takes its whole part off and plans
// the frame's presents; a late frame presents once.
PresentPlan plan_presents(double& accumulator, double frame_presents, bool late);
// Guest time of a cycle count in whole ns.
int64_t guest_time_ns(u64 cycles);
// The sleep that brings wall time (now) up to target: 0 when the target is
// not ahead, or a second or more ahead.
int64_t pacing_sleep_ns(int64_t now, int64_t target);

struct Patch32 {
  u32 address = 0;
  u32 value = 0;
};

// What the driver captures for on_vblank when it installs the hook.
struct VblankState {
  std::function<void()> previous;  // the per-frame input hook; runs first
  int64_t start = 0;               // pacing base, steady-clock ns
  std::vector<Patch32> patches;
  const u32* widescreen_address = nullptr;  // points at 0 when no widescreen patch
  mem::DcMemory* memory = nullptr;
  const u64* frame_count = nullptr;  // the video timing generator's frame count
  const u64* cycles = nullptr;       // the CPU context's cycle counter
  int64_t* pause_ns = nullptr;
  double* accumulator = nullptr;
  const double* frame_presents = nullptr;
  std::unique_ptr<Live>* live = nullptr;
  bool replaying = false;  // --replay-input records exist: they own the controller
  bool pressing = false;   // a --press list exists
  maple::ControllerCondition* controller = nullptr;
  bool unthrottled = false;
  FrameStats* stats = nullptr;
  // The sound output, or null: while it plays, the sleep never lets its
  // queue run below half its target, so a slow present cannot starve it.
  const AudioOut* audio = nullptr;
  // Sleeps for ns; tests replace it to run without waiting.
  std::function<void(int64_t ns)> sleep;
};

// The pacing sleep shortened so that a sound queue of `queued` frames at
// `rate` does not drain below `low` frames before the next frame runs.
int64_t audio_capped_sleep_ns(int64_t sleep_ns, u32 queued, u32 low, u32 rate);

// One guest video frame of a windowed run. Throws StopRun ("the window was
// closed") when a present reports the window closed.
void on_vblank(VblankState& state);

}  // namespace vexil::host
