// Display-list dumps (--dump-ta FILE): the tile-accelerator parameter words
// of a render, as the PowerVR core hands them to the render-start hook, so
// that a frame can be decoded and drawn again outside the game; with
// --dump-vram the first dump also gets the video memory and the PowerVR
// registers of the same instant.
#pragma once
#include <string>
#include <vector>

#include "sh4/types.h"

namespace vexil {

class System;
namespace pvr {
class Core;
}

struct DumpState {
  static constexpr size_t kSmallListWords = 512;  // skipped in the numbered mode
  static constexpr unsigned kMaxNumberedDumps = 64;

  DumpState(const u64& render_number, const u64& first_frame, System& system,
            const std::string& dump_path, const std::string& vram_path, const pvr::Core& core)
      : render_number(render_number),
        first_frame(first_frame),
        system(system),
        dump_path(dump_path),
        vram_path(vram_path),
        core(core) {}

  u64 render_count = 0;
  bool vram_written = false;
  bool done = false;
  const u64& render_number;  // --dump-ta-frame, 0 = not given
  const u64& first_frame;    // --dump-ta-at-frame, 0 = not given
  System& system;
  const std::string& dump_path;  // --dump-ta
  const std::string& vram_path;  // --dump-vram: only whether it is empty matters
  const pvr::Core& core;
};

// The render-start hook's body: writes the render's words when this render
// is selected (see the modes above DumpState's fields).
void dump_display_list(DumpState& state, const std::vector<u32>& words);

// The numbered mode's process-wide counter back to 0 (tests).
void reset_numbered_dump_counter();

}  // namespace vexil
