// vexil::sched::Scheduler: the machine's named events on one timeline of
// SH-4 cycles. Small and scanned linearly: there are about fifteen events.
#pragma once
#include <functional>
#include <string>
#include <vector>

#include "sh4/types.h"

namespace vexil {
// SH-4 cycles per guest second; set once by the driver before any device is
// built. Every device derives its periods from it.
extern u64 sh4_clock_hz;
}  // namespace vexil

namespace vexil::sched {

inline constexpr u64 kDisarmed = ~u64{0};

class Scheduler {
 public:
  using Callback = std::function<void(u64 now, u64 lateness)>;
  struct Event {
    std::string name;
    Callback callback;
    u64 deadline = kDisarmed;
  };

  u32 add_event(std::string name, Callback callback);
  // Arms at now + delay; a delay of all ones disarms.
  void schedule(u32 index, u64 delay);
  u64 next_deadline() const;
  // Runs every event due by time in deadline order (ties by index) and
  // returns the next deadline.
  u64 run_until(u64 time);

  std::vector<Event> events;
  u64 now = 0;
};

}  // namespace vexil::sched
