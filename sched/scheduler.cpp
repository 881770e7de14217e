#include "sched/scheduler.h"

#include <algorithm>
#include <stdexcept>
#include <string>
#include <utility>

namespace vexil {
u64 sh4_clock_hz = 200000000;
}

namespace vexil::sched {

u32 Scheduler::add_event(std::string name, Callback callback) {
  events.push_back(Event{std::move(name), std::move(callback), kDisarmed});
  return static_cast<u32>(events.size() - 1);
}

void Scheduler::schedule(u32 index, u64 delay) {
  // Only our own devices arm events, by the index add_event gave them: any
  // other index is a fault of ours, never guest input.
  if (index >= events.size())
    throw std::logic_error("scheduler: no event with index " + std::to_string(index));
  events[index].deadline = delay == kDisarmed ? kDisarmed : now + delay;
}

u64 Scheduler::next_deadline() const {
  u64 best = kDisarmed;
  for (const Event& e : events) best = std::min(best, e.deadline);
  return best;
}

u64 Scheduler::run_until(u64 time) {
  for (;;) {
    size_t best = events.size();
    u64 d = kDisarmed;
    for (size_t i = 0; i < events.size(); ++i) {
      if (events[i].deadline < d) {
        d = events[i].deadline;
        best = i;
      }
    }
    if (best == events.size() || time < d) {
      now = std::max(now, time);
      return d;
    }
    const u64 lateness = now > d ? now - d : 0;
    now = std::max(now, d);
    events[best].deadline = kDisarmed;
    // Events are added only while the machine is built, never from a
    // callback, so the element stays put while it runs.
    events[best].callback(now, lateness);
  }
}

}  // namespace vexil::sched
