/*
 * Measures how evenly frames arrive and how much time each vblank takes. Two environment variables
 * choose the output: a histogram printed to standard output, or one text line per frame in a trace
 * file. record_frame takes the start and end time of each vblank and feeds both the running
 * window, which report_window prints and clears, and the full lists, which report summarizes. With
 * neither output enabled it returns at once and stores nothing.
 */
#include "host/frame_stats.h"

#include <algorithm>
#include <cmath>

#include "platform/modules.h"
#include "platform/platform.h"

namespace vexil::host {
namespace {

// One frame at 60 Hz, about 16.67 ms.
constexpr double kBudgetMs = 1000.0 / 60.0;
constexpr double kSlowVblankMs = 3.0;
constexpr size_t kWorstListed = 12;

}  // namespace

double process_cpu_seconds() { return platform::process_cpu_seconds(); }

// Takes the values by copy because nth_element reorders them, and the caller's list must keep its
// order.
double percentile(std::vector<double> values, double p) {
  if (values.empty()) return 0.0;
  size_t n = values.size();
  // Rounds to the nearest rank: for 100 values and p 0.99, 99 * 0.99 + 0.5 = 98.51, so index 98 is
  // chosen.
  double at = std::floor(double(n - 1) * p + 0.5);
  size_t index = at <= 0 ? 0 : std::min(size_t(at), n - 1);
  std::nth_element(values.begin(), values.begin() + std::ptrdiff_t(index), values.end());
  return values[index];
}

FrameStats::FrameStats() {
  // Only the variable's presence counts, not its value; the trace file below needs a path that is
  // not empty.
  histogram = platform::getenv_utf8("VEXIL_TRACE_FRAME_HIST").has_value();
  auto path = platform::getenv_utf8("VEXIL_TRACE_FRAMES");
  if (path && !path->empty()) {
    trace_file = fopen_utf8(*path, "wb");
    if (trace_file) std::fputs("# frame interval_ms vblank_ms\n", trace_file);
  }
}

FrameStats::~FrameStats() {
  if (trace_file) std::fclose(trace_file);
}

void FrameStats::record_frame(u64 frame, int64_t start, int64_t end) {
  if (!histogram && !trace_file) return;
  double vblank = double(end - start) / 1e6;
  // An interval runs from one start to the next, so the first frame has none and gets -1, which
  // keeps it out of the trace. Times arrive in nanoseconds and become milliseconds.
  double interval = has_previous ? double(start - previous_start) / 1e6 : -1.0;
  if (trace_file && interval >= 0)
    std::fprintf(trace_file, "%llu %.4f %.4f\n", static_cast<unsigned long long>(frame), interval, vblank);
  if (histogram) {
    // The first frame counts here although it has no interval, so this list is one longer than
    // intervals.
    vblank_costs.push_back(vblank);
    vblank_sum += vblank;
    vblank_max = std::max(vblank_max, vblank);
    if (vblank > kSlowVblankMs) slow_vblanks.push_back({frame, 0.0, vblank});
    if (has_previous) {
      intervals.push_back(interval);
      if (interval > kBudgetMs) over_budget.push_back({frame, interval, vblank});
      if (window_count == 0) {
        window_first = frame;
        // Read only for the first window; report_window sets the start for later ones.
        if (window_cpu_start <= 0) window_cpu_start = process_cpu_seconds();
      }
      window_count += 1;
      interval_sum += interval;
      interval_max = std::max(interval_max, interval);
      if (interval > kBudgetMs) over_count += 1;
      if (window_count >= window_size) report_window(frame);
    }
  }
  previous_start = start;
  has_previous = true;
}

void FrameStats::report_window(u64 last) {
  // An empty window would divide by zero below.
  if (window_count == 0) return;
  double n = double(window_count);
  double c = process_cpu_seconds();
  double cpu_per_frame = window_cpu_start > 0 ? (c - window_cpu_start) * 1000.0 / n : 0.0;
  std::printf("frames %llu-%llu: %.2f ms mean, max %.2f, vblank %.2f mean / %.2f max, cpu %.2f ms, %.1f%% over budget\n",
              static_cast<unsigned long long>(window_first), static_cast<unsigned long long>(last),
              interval_sum / n, interval_max, vblank_sum / n, vblank_max, cpu_per_frame, over_count * 100.0 / n);
  // The end reading becomes the next window's start, so no CPU time falls between two windows.
  window_cpu_start = c;
  window_count = 0;
  interval_sum = interval_max = vblank_sum = vblank_max = over_count = 0;
}

void FrameStats::report() {
  // At least two recorded frames are needed before there is an interval to report.
  if (!histogram || intervals.empty()) return;
  size_t n = intervals.size();
  double sum = 0, max = 0;
  size_t over_budget_count = 0, over20 = 0, over25 = 0, over33 = 0;
  for (double v : intervals) {
    sum += v;
    max = std::max(max, v);
    // Each comparison adds 0 or 1 and the classes overlap: a 26 ms frame counts as over budget,
    // over 20 and over 25.
    over_budget_count += v > kBudgetMs;
    over20 += v > 20.0;
    over25 += v > 25.0;
    over33 += v > 33.0;
  }
  double vsum = 0, vmax = 0;
  for (double v : vblank_costs) {
    vsum += v;
    vmax = std::max(vmax, v);
  }
  double p50 = percentile(intervals, 0.50), p90 = percentile(intervals, 0.90), p99 = percentile(intervals, 0.99);
  std::printf("frames: %.2f ms mean, p50 %.2f, p90 %.2f, p99 %.2f, max %.2f (%zu measured)\n", sum / double(n), p50, p90,
              p99, max, n);
  std::printf("frames: over 16.67 ms %zu (%.2f%%), over 20 ms %zu, over 25 ms %zu, over 33 ms %zu\n", over_budget_count,
              double(over_budget_count) * 100.0 / double(n), over20, over25, over33);
  if (!vblank_costs.empty())
    std::printf("frames: vblank cost %.2f ms mean, p99 %.2f, max %.2f\n", vsum / double(vblank_costs.size()),
                percentile(vblank_costs, 0.99), vmax);
  if (!over_budget.empty()) {
    std::printf("frames: %zu missed the budget, worst:\n", over_budget.size());
    // Sorts a copy, so the stored samples stay in the order they were recorded.
    auto worst = over_budget;
    std::sort(worst.begin(), worst.end(), [](const FrameSample& a, const FrameSample& b) { return a.interval > b.interval; });
    for (size_t i = 0; i < worst.size() && i < kWorstListed; ++i)
      std::printf("frames:   guest %llu: %.2f ms whole, %.2f ms in the vblank\n",
                  static_cast<unsigned long long>(worst[i].frame), worst[i].interval, worst[i].vblank);
  }
  if (!slow_vblanks.empty()) {
    auto worst = slow_vblanks;
    std::sort(worst.begin(), worst.end(), [](const FrameSample& a, const FrameSample& b) { return a.vblank > b.vblank; });
    std::printf("frames: %zu vblanks over 3 ms, worst:\n", worst.size());
    for (size_t i = 0; i < worst.size() && i < kWorstListed; ++i)
      std::printf("frames:   guest %llu: %.2f ms in the vblank\n", static_cast<unsigned long long>(worst[i].frame),
                  worst[i].vblank);
  }
  // This is the process total rather than a difference, so CPU time spent before the first frame
  // is spread over the frames too.
  double c = process_cpu_seconds();
  // For example, 8 ms of CPU per frame at 60 frames a second is 480 ms per second, or 48% of one
  // core.
  std::printf("frames: %.2f ms of CPU per frame, %.0f%% of one core at 60 Hz\n", c * 1000.0 / double(n),
              c * 100.0 * 60.0 / double(n));
}

}  // namespace vexil::host
