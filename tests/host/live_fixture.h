// The devices a Live works on, without a CPU, and one such machine with a
// headless Vulkan device, an offscreen target and a renderer, shared by the
// tests of a program.
#pragma once
#include <cstdlib>
#include <memory>
#include <string>

#include "holly/intc.h"
#include "host/live.h"
#include "mem/dc_memory.h"
#include "pvr/core.h"
#include "pvr/spg.h"
#include "render/vk/context.h"
#include "sched/scheduler.h"

namespace vexil::host::live_fixture {

struct LiveMachine {
  mem::DcMemory memory;
  sched::Scheduler scheduler;
  holly::Intc intc{nullptr};
  pvr::Spg spg{scheduler, intc};
  pvr::Core core{scheduler, intc, spg, memory};
  std::unique_ptr<Live> live = make_live(memory, core);
};

// Kept for the process: unloading the driver between tests would make its
// own leaks look like ours. The renderer's objects are released at exit
// while the device is still there: lavapipe keeps a little memory for live
// pipelines that no pointer of ours reaches. The first call fixes the
// target's size; null, with the reason in why, when there is no device.
inline LiveMachine* machine_with_device(u32 width, u32 height, std::string& why) {
  static LiveMachine* m = nullptr;
  static std::string reason;
  static bool tried = false;
  if (!tried) {
    tried = true;
    auto* made = new LiveMachine;
    Live& l = *made->live;
    render::vk::Context& ctx = l.window.context;
    if (!render::vk::create_instance(ctx, {}, false) ||
        !render::vk::create_device(ctx, VK_NULL_HANDLE)) {
      reason = "no Vulkan device: " + ctx.error;
    } else if (!l.target.create(&ctx, width, height)) {
      reason = l.target.error;
    } else if (!l.renderer.init(&ctx, l.target.render_pass)) {
      reason = l.renderer.error;
    } else {
      std::atexit([] {
        Live& kept = *m->live;
        kept.interp_image = nullptr;
        kept.interp_target.reset();
        kept.target.release();
        kept.renderer.release();
      });
      l.frame_params.viewport_width = float(width);
      l.frame_params.viewport_height = float(height);
      m = made;
    }
  }
  why = reason;
  return m;
}

}  // namespace vexil::host::live_fixture
