// The windowed vblank step: patches, one or more presents per guest frame,
// the bindings-screen pause, the controller from the host input, and the
// sleep that keeps the guest at its own speed.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <thread>

#include "host/live.h"
#include "mem/dc_memory.h"
#include "sched/scheduler.h"
#include "sh4/fpmode.h"
#include "sh4/stop_run.h"

namespace vexil::host {

namespace {

constexpr int64_t kLateMarginNs = 2000000;
constexpr int64_t kBindingsPollNs = 8000000;
constexpr int64_t kMaxSleepNs = 1000000000;

void default_sleep(int64_t ns) { std::this_thread::sleep_for(std::chrono::nanoseconds(ns)); }

void sleep_for(const VblankState& state, int64_t ns) {
  if (state.sleep)
    state.sleep(ns);
  else
    default_sleep(ns);
}

void present_or_stop(Live& live, u64 frame, u64 cycles, double phase) {
  if (!live.present(frame, cycles, phase)) throw StopRun{"the window was closed"};
}

struct InputTrace {
  u16 buttons = 0xFFFF;
  u8 joy_x = 0x80, joy_y = 0x80, ltrigger = 0, rtrigger = 0;
};

}  // namespace

PresentPlan plan_presents(double& accumulator, double frame_presents, bool late) {
  accumulator += frame_presents;
  const double whole = std::trunc(accumulator);
  accumulator -= whole;
  PresentPlan plan;
  if (!(whole > 1.0) || late) return plan;
  // Bounded so a wild rate cannot overflow the count.
  plan.count = u32(std::min(whole, 1.0e6));
  plan.sleep_ns = int64_t((1.0 / 60.0) / double(plan.count) * 1e9);
  return plan;
}

int64_t audio_capped_sleep_ns(int64_t sleep_ns, u32 queued, u32 low, u32 rate) {
  if (sleep_ns <= 0 || rate == 0) return 0;
  if (queued <= low) return 0;
  const int64_t lead = int64_t(double(queued - low) * 1e9 / double(rate));
  return std::min(sleep_ns, lead);
}

int64_t guest_time_ns(u64 cycles) { return int64_t(double(cycles) / double(sh4_clock_hz) * 1e9); }

int64_t pacing_sleep_ns(int64_t now, int64_t target) {
  const int64_t ahead = target - now;
  return ahead > 0 && ahead < kMaxSleepNs ? ahead : 0;
}

void on_vblank(VblankState& state) {
  // Pacing arithmetic and presents run in the host's mode, not the guest's.
  sh4::ScopedDefaultFpEnv fp;
  const int64_t t0 = steady_now_ns();
  if (state.previous) state.previous();

  if (!state.patches.empty() &&
      (std::getenv("VEXIL_PATCH_REPEAT") != nullptr ||
       (state.widescreen_address && *state.widescreen_address != 0))) {
    for (const Patch32& p : state.patches) state.memory->write32(p.address, p.value);
  }

  Live& live = **state.live;
  const u64 frame = *state.frame_count;
  const u64 cycles = *state.cycles;
  const int64_t guest_ns = guest_time_ns(cycles);
  const bool late = steady_now_ns() > state.start + kLateMarginNs + *state.pause_ns + guest_ns;

  const PresentPlan plan = plan_presents(*state.accumulator, *state.frame_presents, late);
  if (plan.count <= 1) {
    present_or_stop(live, frame, cycles, 1.0);
  } else {
    for (u32 i = 1; i <= plan.count; ++i) {
      present_or_stop(live, frame, cycles, double(i) / double(plan.count));
      if (i < plan.count) sleep_for(state, plan.sleep_ns);
    }
  }

  if (live.bindings_screen.open) {
    // The guest stands still while the player edits the bindings; the time
    // is left out of pacing so the title does not race to catch up after.
    const int64_t t = steady_now_ns();
    while (live.bindings_screen.open) {
      present_or_stop(live, frame, cycles, 1.0);
      sleep_for(state, kBindingsPollNs);
    }
    *state.pause_ns += steady_now_ns() - t;
  }

  maple::ControllerCondition& c = *state.controller;
  if (!state.replaying && (!state.pressing || c.buttons == 0xFFFF)) live.controller_condition(c);

  if (std::getenv("VEXIL_INPUT_TRACE") != nullptr) {
    static InputTrace last;
    if (c.buttons != last.buttons || c.joy_x != last.joy_x || c.joy_y != last.joy_y ||
        c.ltrigger != last.ltrigger || c.rtrigger != last.rtrigger) {
      std::printf("input: buttons 0x%04x joy %d,%d triggers %d,%d\n", unsigned(c.buttons),
                  int(c.joy_x), int(c.joy_y), int(c.ltrigger), int(c.rtrigger));
      last = InputTrace{c.buttons, c.joy_x, c.joy_y, c.ltrigger, c.rtrigger};
    }
  }

  const int64_t end = steady_now_ns();
  if (!state.unthrottled) {
    int64_t sleep = pacing_sleep_ns(end, state.start + *state.pause_ns + guest_ns);
    // The guest makes the sound: when the queue runs short (the device
    // started before the guest, or a present was slow), running ahead of
    // the wall clock refills it.
    if (state.audio != nullptr && state.audio->is_open())
      sleep = audio_capped_sleep_ns(sleep, state.audio->queued_frames(),
                                    state.audio->target_frames / 2, u32(state.audio->rate));
    if (sleep > 0) sleep_for(state, sleep);
  }
  if (state.stats) state.stats->record_frame(frame, t0, end);
}

}  // namespace vexil::host
