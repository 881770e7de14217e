// Live: construction, start-up, the VRAM write collector, the bindings file
// and the controller condition.
#include "host/live.h"

#include <cstdio>
#include <cstdlib>

#include "host/bindings_file.h"
#include "mem/dc_memory.h"
#include "platform/platform.h"
#include "pvr/core.h"
#include "sh4/fpmode.h"

namespace vexil::host {

std::optional<u64> env_unsigned(const char* name) {
  std::optional<std::string> text = platform::getenv_utf8(name);
  if (!text) return std::nullopt;
  return u64(std::strtoull(text->c_str(), nullptr, 0));
}

bool getenv_present(const char* name) { return platform::getenv_utf8(name).has_value(); }

bool FrameTrigger::fire(const char* name, u64 now) {
  if (!read) {
    read = true;
    const std::optional<u64> v = env_unsigned(name);
    armed = v.has_value();
    frame = v.value_or(0);
  }
  if (!armed || now < frame) return false;
  armed = false;
  return true;
}

Live::Live(mem::DcMemory& memory_ref, pvr::Core& core_ref)
    : trace_pacing(platform::getenv_utf8("VEXIL_TRACE_PACING").has_value()),
      memory(&memory_ref),
      core(&core_ref) {
  bindings_screen.edit = BindingsScreen::unbound();
}

Live::~Live() {
  // The collector is bound to this object: nothing may reach it afterwards.
  if (hook_installed_) memory->vram_write_hook = nullptr;
}

std::unique_ptr<Live> make_live(mem::DcMemory& memory, pvr::Core& core) {
  return std::make_unique<Live>(memory, core);
}

bool Live::start(unsigned scale, bool validation, const std::string& title, double aspect_arg,
                 render::vk::DisplayMode mode) {
  // The driver's worker threads, made with the device, keep the mode they
  // start in: the guest's rounding toward zero would darken every colour.
  sh4::ScopedDefaultFpEnv fp;
  const WindowSize size = window_size_for(scale, aspect_arg);
  start_time = steady_now_ns();
  if (!window.open(title, size.first, size.second, validation, mode)) {
    error = window.error;
    return false;
  }
  const u32 width = 640u * scale, height = 480u * scale;
  if (!target.create(&window.context, width, height)) {
    error = target.error;
    return false;
  }
  if (!renderer.init(&window.context, target.render_pass)) {
    error = renderer.error;
    return false;
  }
  aspect = aspect_arg;
  presenter.aspect = 0.0f;
  if (!presenter.init(&window.context, window.render_pass)) {
    error = presenter.error;
    return false;
  }
  presenter.gamma = presenter_gamma(gamma);
  renderer.set_vram(memory->vram(), mem::DcMemory::vram_size(), &core->reg(pvr::Core::PALETTE_RAM),
                    core->reg(pvr::Core::PAL_RAM_CTRL) & 3);
  memory->vram_write_hook = [this](u32 begin, u32 end) { collect_vram_write(begin, end); };
  hook_installed_ = true;
  s32 shown_w = 0, shown_h = 0;
  window.size(shown_w, shown_h);
  std::printf("window: %s, drawing at %ux%u, showing %dx%d\n", window.context.device_name.c_str(),
              width, height, shown_w, shown_h);
  return true;
}

void Live::collect_vram_write(u32 begin, u32 end) {
  // Neighbouring writes (a texture upload, a framebuffer clear) come in long
  // runs: merging them keeps the list short for the render's one eviction.
  // A write merges only with a range it touches or comes within 128 bytes of,
  // on either side, and the merged range covers both.
  if (!pending_vram_ranges.empty()) {
    VramRange& last = pending_vram_ranges.back();
    if (u64(begin) <= u64(last.end) + 128u && u64(end) + 128u >= u64(last.begin)) {
      if (begin < last.begin) last.begin = begin;
      if (end > last.end) last.end = end;
      return;
    }
  }
  pending_vram_ranges.push_back(VramRange{begin, end});
}

void Live::load_bindings() {
  host::load_bindings(window, bindings_path, modern_controls);
}

void Live::save_bindings() {
  bindings_screen.open = false;
  window.stop_capture();
  escape_release_pending = true;
  if (!bindings_dirty) return;
  bindings_dirty = false;
  // Replaced atomically, so a failed save leaves the old file whole; an
  // empty path keeps the change for this run only (and says so).
  save_bindings_file(bindings_path, bindings_screen.edit);
}

void Live::controller_condition(maple::ControllerCondition& c) const {
  controller_condition_from(window, c);
}

}  // namespace vexil::host
