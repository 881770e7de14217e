// Sets the process-wide SH-4 clock for one scope; devices read it when they
// are built, so a fixture sets it before its devices.
#pragma once
#include "sched/scheduler.h"

namespace testkit {

class ClockGuard {
 public:
  explicit ClockGuard(vexil::u64 hz) : saved_(vexil::sh4_clock_hz) { vexil::sh4_clock_hz = hz; }
  ~ClockGuard() { vexil::sh4_clock_hz = saved_; }
  ClockGuard(const ClockGuard&) = delete;
  ClockGuard& operator=(const ClockGuard&) = delete;

 private:
  vexil::u64 saved_;
};

}  // namespace testkit
