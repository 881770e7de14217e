// Input recording, replay and scripted presses: one per-frame input step
// that runs at every vertical blank, before the window's input and before
// the Maple bus's per-frame poll.
#pragma once
#include <functional>
#include <string>
#include <vector>

#include "app/output_file.h"
#include "maple/controller.h"
#include "sh4/types.h"

namespace vexil::app {

// The emulated controller's state for one frame: the Maple controller's own
// condition (active-low buttons, then six bytes).
using InputCondition = maple::ControllerCondition;

struct InputRecord {
  u64 frame;
  InputCondition condition;
};

struct PressEntry {
  u64 first_frame;
  u16 bits;
};

inline constexpr u64 kPressFrames = 8;

// "B@F[,B@F...]": pieces without "@", empty ones and unknown names add nothing.
std::vector<PressEntry> parse_presses(const std::string& text);
// One recording line; false for a line that does not yield eight fields.
bool parse_input_line(const char* line, InputRecord& out);
// Reads a recording; false when the file cannot be opened.
bool read_input_recording(const std::string& path, std::vector<InputRecord>& out);

class InputState {
 public:
  std::vector<InputRecord> records;
  size_t next_record = 0;
  std::vector<PressEntry> presses;
  OutputFile recording;
  u64 lines_written = 0;
  InputCondition last_written;

  // Starts the recording file with its header; false when it cannot be opened.
  bool open_recording(const std::string& path);
  // The per-frame step on the controller's condition (the bus trigger is
  // the caller's, after it).
  void apply(u64 frame, InputCondition& condition);
  // The window may read the host's input only while no replay owns the
  // controls and no press is held.
  bool host_input_allowed(const InputCondition& condition) const {
    return records.empty() && (presses.empty() || condition.buttons == 0xFFFF);
  }
};

}  // namespace vexil::app
