// Live: frame interpolation at present time. Every ordinary render moves the
// scene pair on; a present between two guest frames may draw the scene
// blended between the pair into a second target instead of repeating the
// last picture. Also the traces and dumps that show why it did or did not.
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <system_error>
#include <utility>

#include "host/live.h"
#include "platform/platform.h"
#include "render/interpolate.h"

namespace vexil::host {

namespace {

// Below this mean displacement (pixels) the two scenes show a still picture.
constexpr float kMinMotion = 0.75f;
constexpr double kFramePhase = 0.999;  // phases from here on are a guest frame boundary
constexpr u64 kTraceLinesDefault = 12;
constexpr int kMaxPairs = 16;

// Process-wide state of the interpolation traces and dumps.
struct InterpDiagnostics {
  bool limit_fixed = false;
  u64 line_limit = kTraceLinesDefault;
  u64 lines = 0;

  bool pair_read = false;
  std::optional<std::string> pair_frames;  // "," + value + ","
  int pairs = 0;

  bool dump_read = false;
  std::string dump_text;
  size_t dump_pos = 0;  // where the current dump frame's number starts
  u64 dump_frame = 0;   // 0: none
  int dumps = 0;
};

InterpDiagnostics& diagnostics() {
  static InterpDiagnostics d;
  return d;
}

// The dump frame list is read on first need; the first number is the first frame.
void read_dump_frames(InterpDiagnostics& d) {
  if (d.dump_read) return;
  d.dump_read = true;
  if (std::optional<std::string> v = platform::getenv_utf8("VEXIL_INTERP_DUMP")) {
    d.dump_text = *v;
    d.dump_frame = u64(std::strtoull(d.dump_text.c_str(), nullptr, 0));
  }
}

// Whether VEXIL_TRACE_INTERP is on now; its line limit is fixed at the first time it is.
bool trace_on(InterpDiagnostics& d) {
  std::optional<std::string> v = platform::getenv_utf8("VEXIL_TRACE_INTERP");
  if (!v) return false;
  if (!d.limit_fixed) {
    d.limit_fixed = true;
    const long long n = std::strtoll(v->c_str(), nullptr, 10);
    d.line_limit = n < 1 ? kTraceLinesDefault : u64(n);
  }
  return true;
}

// Diagnostics go under "work/" only when that folder exists.
bool work_folder_exists() {
  std::error_code ec;
  return std::filesystem::is_directory(std::filesystem::path("work"), ec);
}

}  // namespace

void Live::update_scene_pair(bool scene_3d) {
  // The swap hands the old previous scene's storage to the copy, so a
  // steady run allocates nothing here.
  std::swap(previous_scene, current_scene);
  previous_valid = current_valid;
  previous_3d = current_3d;
  current_scene = decoder.scene;
  current_3d = scene_3d;
  current_valid = true;
}

bool Live::interpolate_for_present(double phase, u32& width, u32& height) {
  InterpDiagnostics& diag = diagnostics();
  read_dump_frames(diag);

  // The picture of the frame boundary before a dumped in-between one.
  if (diag.dump_frame != 0 && !interp_dumps_done && shows_render && !picture_saved &&
      phase >= kFramePhase) {
    const size_t n = size_t(displayed.width) * displayed.height;
    if (n <= size_t(target.width) * target.height) {
      if (const u32* p = picture()) interp_dump_previous.assign(p, p + n);
    }
  }

  if (!frame_interpolation || !shows_render || picture_saved || !(phase < kFramePhase) ||
      !recent_3d || !previous_valid || !previous_3d || !current_3d)
    return false;

  render::InterpStats stats;
  const bool ok = render::interpolate_scene(previous_scene, current_scene, float(phase),
                                            interpolated_scene, &stats);
  const bool half_matched = 2 * stats.matched >= stats.total;
  const bool accepted = ok && stats.motion >= kMinMotion && half_matched;

  const bool trace = trace_on(diag);
  if (trace && diag.lines < diag.line_limit) {
    ++diag.lines;
    std::printf("interp at guest %llu: %zu of %zu strips matched, %.0f px now%s\n",
                (unsigned long long)guest_frame, size_t(stats.matched), size_t(stats.total),
                double(stats.motion), accepted ? "" : " (repeated)");
  }

  if (!diag.pair_read) {
    diag.pair_read = true;
    if (std::optional<std::string> v = platform::getenv_utf8("VEXIL_INTERP_PAIR"))
      diag.pair_frames = "," + *v + ",";
  }
  if (diag.pair_frames && diag.pairs < kMaxPairs) {
    char frame_text[32];
    std::snprintf(frame_text, sizeof frame_text, ",%llu,", (unsigned long long)guest_frame);
    if (diag.pair_frames->find(frame_text) != std::string::npos) {
      char name[32];
      std::snprintf(name, sizeof name, "work/interp_pair%02d", diag.pairs++);
      if (work_folder_exists()) {
        const std::string base = name;
        write_display_list_text(base + "_a.txt", previous_scene);
        write_display_list_text(base + "_b.txt", current_scene);
        write_display_list_text(base + "_out.txt", interpolated_scene);
        if (std::FILE* f = vexil::fopen_utf8(base + "_info.txt", "w")) {
          std::fprintf(f,
                       "guest %llu matched %zu total %zu ok %d motion %.1f\nrenders %llu presented "
                       "%llu\na: %zu vertices %zu polygons; b: %zu vertices %zu polygons\n",
                       (unsigned long long)guest_frame, size_t(stats.matched), size_t(stats.total),
                       ok ? 1 : 0, double(stats.motion), (unsigned long long)renders,
                       (unsigned long long)presents, previous_scene.vertices.size(),
                       previous_scene.polygon_count(), current_scene.vertices.size(),
                       current_scene.polygon_count());
          const bool failed = std::ferror(f) != 0;
          if (std::fclose(f) != 0 || failed)
            std::fprintf(stderr, "cannot write %s_info.txt\n", name);
        }
      }
      std::printf("interp pair written at guest %llu\n", (unsigned long long)guest_frame);
    }
  }

  if (!accepted) {
    ++interp_repeated;
    if (ok && !half_matched) ++interp_under_half;
    return false;
  }

  if (!interp_target) interp_target = std::make_unique<render::vk::OffscreenTarget>();
  if (interp_target->width == 0 && !interp_target_failed) {
    if (!interp_target->create(&window.context, target.width, target.height)) {
      interp_target_failed = true;
      std::fprintf(stderr, "interp: %s\n", interp_target->error.c_str());
    }
  }
  // A failed creation may leave the requested size behind: the flag decides.
  if (interp_target_failed || interp_target->width == 0) {
    ++interp_render_failures;
    return false;
  }

  if (trace)
    std::printf("interp render guest %llu: %zu vertices, %zu polygons\n",
                (unsigned long long)guest_frame, interpolated_scene.vertices.size(),
                interpolated_scene.polygon_count());
  const bool rendered =
      interp_target->render_frame(renderer, interpolated_scene, frame_params, false);
  if (trace)
    std::printf("interp render guest %llu: %s\n", (unsigned long long)guest_frame,
                rendered ? "ok" : "failed");
  if (!rendered) {
    ++interp_render_failures;
    return false;
  }
  interp_image = interp_target.get();
  width = interp_target->width;
  height = interp_target->height;
  ++interp_drawn;

  if (diag.dump_frame != 0 && !interp_dumps_done && guest_frame >= diag.dump_frame &&
      interp_dump_previous.size() == size_t(displayed.width) * displayed.height) {
    char name[32];
    std::snprintf(name, sizeof name, "work/interp_%02d", diag.dumps++);
    if (work_folder_exists()) {
      const std::string base = name;
      write_ppm(base + "_prev.ppm", interp_dump_previous.data(), displayed.width, displayed.height);
      if (interp_target->read_back())
        write_ppm(base + "_mid.ppm", interp_target->pixels(), interp_target->width,
                  interp_target->height);
      write_ppm(base + "_cur.ppm", picture(), target.width, target.height);
    }
    const size_t comma = diag.dump_text.find(',', diag.dump_pos);
    if (comma != std::string::npos) {
      diag.dump_pos = comma + 1;
      diag.dump_frame = u64(std::strtoull(diag.dump_text.c_str() + diag.dump_pos, nullptr, 0));
      interp_dump_previous.clear();
    } else {
      interp_dumps_done = true;
    }
    std::printf("interp dump %s at guest %llu\n", name, (unsigned long long)guest_frame);
  }
  return true;
}

}  // namespace vexil::host
