// How evenly a windowed run keeps up with the guest's video frames: per-frame
// interval (start to start) and vblank cost (start to end of the frame's
// work), an optional per-frame trace file (VEXIL_TRACE_FRAMES), and with
// VEXIL_TRACE_FRAME_HIST a "frames" line every 600 frames and a final report.
#pragma once
#include <cstdint>
#include <cstdio>
#include <vector>

#include "sh4/types.h"

namespace vexil::host {

struct FrameSample {
  u64 frame = 0;
  double interval = 0;  // ms; 0 for a slow-vblank sample
  double vblank = 0;    // ms
};

class FrameStats {
 public:
  FrameStats();
  ~FrameStats();
  FrameStats(const FrameStats&) = delete;
  FrameStats& operator=(const FrameStats&) = delete;

  void record_frame(u64 frame, int64_t start_ns, int64_t end_ns);
  void report_window(u64 last_frame);
  void report();

  bool histogram = false;
  std::FILE* trace_file = nullptr;
  std::vector<double> intervals;
  std::vector<double> vblank_costs;
  std::vector<FrameSample> over_budget;
  std::vector<FrameSample> slow_vblanks;
  u64 window_size = 600;
  u64 window_count = 0;
  u64 window_first = 0;
  double interval_sum = 0, interval_max = 0, vblank_sum = 0, vblank_max = 0, over_count = 0;
  double window_cpu_start = 0;
  int64_t previous_start = 0;
  bool has_previous = false;
};

// The element at index min(floor((n - 1) * p + 0.5), n - 1) in sorted order;
// 0 for no values.
double percentile(std::vector<double> values, double p);

// User plus kernel CPU time of the whole process in seconds (0 on failure).
double process_cpu_seconds();

}  // namespace vexil::host
