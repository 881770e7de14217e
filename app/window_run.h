// The windowed part of a run: the front end built and started on the
// machine, its hooks chained onto the core's, the video timing generator's
// and the jump pack's, and its lines in the end-of-run output.
#pragma once
#include <memory>
#include <string>
#include <vector>

#include "app/command_line.h"
#include "host/frame_stats.h"
#include "host/live.h"

namespace vexil {
class System;
namespace pvr {
class Core;
}
namespace maple {
class JumpPack;
class Controller;
}  // namespace maple
}  // namespace vexil

namespace vexil::app {

class InputState;

struct WindowRun {
  host::FrameStats* stats = nullptr;  // the run's, built before the window
  std::unique_ptr<host::Live> live;
  int64_t pause_ns = 0;
  double accumulator = 0;
  double frame_presents = 1;
  u32 widescreen_address = 0;
  host::VblankState vblank;
};

struct WindowSetup {
  const Settings* settings = nullptr;
  std::string title;  // the configuration's title (may be empty)
  std::vector<Patch> patches;
  u32 widescreen_address = 0;
  bool has_x_scale_hook = false;  // the configuration names a widescreen hook
  float hud_scale = 1.0f;
  System* system = nullptr;
  pvr::Core* core = nullptr;
  maple::JumpPack* jump_pack = nullptr;
  maple::Controller* controller = nullptr;
  const InputState* input = nullptr;
  const host::AudioOut* audio = nullptr;  // opened after the window; paces it while it plays
};

// Start-up step 24; false when the window could not start ("window: ..."
// printed). The hooks installed capture `out`, which must stay in place.
bool start_window(WindowRun& out, const WindowSetup& setup);

// The window's end-of-run lines, then the front end is destroyed.
void window_summary(WindowRun& w, const Settings& s, u64 guest_frames);

}  // namespace vexil::app
