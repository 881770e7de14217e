// Live: one finished display list drawn into the offscreen target, and the
// write-out of renders that the title meant to land in video memory.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "host/live.h"
#include "mem/dc_memory.h"
#include "pvr/core.h"
#include "render/hud.h"
#include "sh4/fpmode.h"

namespace vexil::host {

namespace {

constexpr u32 kRenderToTextureBit = 1u << 24;

float word_float(const u8* ram, u32 offset) {
  float f;
  std::memcpy(&f, ram + offset, 4);
  return f;
}

// Projection matrices on the stack area where the title builds its views.
void scan_stack(const u8* ram, u64 frame) {
  constexpr u32 kBase = 0x480000;  // offset of 0x0C480000 in main RAM
  constexpr u32 kWords = 4096;
  int hits = 0;
  for (u32 i = 0; i + 16 <= kWords && hits < 10; ++i) {
    const float a = std::fabs(word_float(ram, kBase + 4 * i));
    const float b = std::fabs(word_float(ram, kBase + 4 * (i + 5)));
    if (!std::isfinite(a) || !std::isfinite(b)) continue;
    if (a < 0.05f || a > 100.0f || b < 0.05f || b > 100.0f) continue;
    const double ratio = double(std::max(a, b)) / double(std::min(a, b));
    if (std::fabs(ratio - 4.0 / 3.0) > 0.02 && std::fabs(ratio - 16.0 / 9.0) > 0.02) continue;
    std::printf("stack matrix %08x ratio %.4f:", 0x0C480000u + 4 * i, ratio);
    for (u32 k = 0; k < 16; ++k) std::printf(" %.4f", double(word_float(ram, kBase + 4 * (i + k))));
    std::printf("\n");
    ++hits;
  }
  std::printf("stack scan at frame %llu: %d candidate(s)\n", (unsigned long long)frame, hits);
}

}  // namespace

void Live::on_render(const std::vector<u32>& words) {
  ScopedTimer timer(&render_ns);
  // Decoding and drawing are host work: the guest's mode comes back with its code.
  sh4::ScopedDefaultFpEnv fp;
  last_ta_words = words;

  static FrameTrigger matrix_trigger, stack_trigger;
  if (matrix_trigger.fire("VEXIL_SCAN_MATRIX_RENDER", guest_frame)) scan_projection();
  if (stack_trigger.fire("VEXIL_SCAN_STACK", guest_frame)) scan_stack(memory->main_ram(), guest_frame);

  render::vk::TextureCache& cache = renderer.texture_cache;
  if (!pending_vram_ranges.empty()) {
    cache.invalidate_ranges(pending_vram_ranges);
    pending_vram_ranges.clear();
  }

  const u32* regs = core->registers;
  decoder.reset();
  decoder.decode(words.data(), words.size());
  if (decoder.add_background(regs, memory->vram(), mem::DcMemory::vram_size())) ++background_planes;
  render::Scene& scene = decoder.scene;
  const bool scene_3d = scene.is_3d();

  const bool trace_scene = std::getenv("VEXIL_TRACE_SCENE") != nullptr;
  if (trace_scene)
    std::printf("scene frame %llu: %u strips, %u sprites, %zu polygons, %s\n",
                (unsigned long long)guest_frame, scene.strips, scene.sprites,
                scene.polygon_count(), scene_3d ? "3D" : "2D");

  if (scene_3d) {
    recent_3d = true;
    flat_renders = 0;
    // A NaN counts as "not 1.0" too, as the comparisons below say.
    if (!(x_scale == 1.0f) || !(hud_scale == 1.0f)) {
      const u64 moved = render::adjust_hud(scene, x_scale, 640.0f, hud_scale);
      if (moved && trace_scene)
        std::printf("  hud: %zu polygon(s) adjusted (aspect %.4f, fov %.4f)\n", size_t(moved),
                    double(x_scale), double(hud_scale));
    }
  } else if (recent_3d) {
    // One flat render between 3D ones (a fade, a single menu frame) keeps
    // the 3D state; the second in a row ends it.
    if (++flat_renders >= 2) {
      recent_3d = false;
      flat_renders = 0;
    }
  }

  frame_params.alpha_ref = float(core->reg(pvr::Core::PT_ALPHA_REF) & 0xFFu) / 255.0f;
  render::read_fog_params(regs, frame_params.fog);
  if (cache.set_palette(&core->reg(pvr::Core::PALETTE_RAM), core->reg(pvr::Core::PAL_RAM_CTRL) & 3))
    ++palette_changes;
  cache.set_text_control(core->reg(pvr::Core::TEXT_CONTROL));

  const bool to_texture = (core->reg(pvr::Core::FB_W_SOF1) & kRenderToTextureBit) != 0;
  if (to_texture && !picture_saved && target.read_back()) {
    // The texture render overwrites the target: keep the picture on show.
    if (const u32* px = target.pixels()) {
      saved_picture.assign(px, px + size_t(target.width) * target.height);
      picture_saved = true;
    }
  }

  if (!target.render_frame(renderer, scene, frame_params, false)) {
    if (!render_error_reported) {
      render_error_reported = true;
      std::fprintf(stderr, "render: %s\n", target.error.c_str());
    }
    return;
  }
  if (to_texture) {
    write_back();
  } else {
    picture_saved = false;
    write_back();
    if (frame_interpolation) update_scene_pair(scene_3d);
  }
  ++renders;
}

void Live::write_back() {
  const u32* regs = core->registers;
  render::FramebufferInfo shown;
  u32 display_w = 640, display_h = 480;
  if (render::display_framebuffer(regs, shown)) {
    display_w = shown.width;
    display_h = shown.height;
  }
  render::FramebufferInfo out;
  if (!render::render_target_framebuffer(regs, display_w, display_h, out)) return;

  u8* vram = memory->vram();
  const size_t vram_size = mem::DcMemory::vram_size();
  // The bytes the write-out covers, for the texture cache; clamped to video
  // memory so a wild stride cannot make the range wrap.
  auto invalidate_written = [&] {
    u32 begin[2], end[2];
    const u32 n = out.extent64(vram_size, begin, end);
    for (u32 i = 0; i < n; ++i) renderer.texture_cache.invalidate_range(begin[i], end[i]);
  };

  if (out.render_to_texture) {
    const u32 sx = std::max(1u, target.width / 640), sy = std::max(1u, target.height / 480);
    if (!target.read_back()) return;
    const u32* px = target.pixels();
    if (!px) return;
    const u32 src_w = u32(std::min<u64>(target.width, u64(sx) * out.width));
    const u32 src_h = u32(std::min<u64>(target.height, u64(sy) * out.height));
    if (!out.write_back(px, src_w, src_h, vram, vram_size, target.width)) return;
    ++texture_renders;
    invalidate_written();
    return;
  }

  if (write_out_addresses.size() < kMaxWriteOutAddresses &&
      std::find(write_out_addresses.begin(), write_out_addresses.end(), out.address) ==
          write_out_addresses.end())
    write_out_addresses.push_back(out.address);
  if (!framebuffer_writeback) return;
  if (!target.read_back()) return;
  const u32* px = target.pixels();
  if (!px || !out.write_back(px, target.width, target.height, vram, vram_size, target.width)) return;
  ++write_backs;
  if (std::getenv("VEXIL_NO_WRITEBACK_INVALIDATE") == nullptr) invalidate_written();
}

}  // namespace vexil::host
