/*
 * Checks that the scheduler runs due callbacks by deadline and then by index, and that its time
 * never moves back. A test registers callbacks with add_event, arms them by index with a delay
 * counted from the current time, and calls run_until, which returns the next deadline or
 * kDisarmed. The callbacks write to local logs that are compared with the expected calls. The
 * small tests each fix a rule or two, and the last one compares thousands of random steps with a
 * simple model.
 */
#include "sched/scheduler.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <iterator>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

using vexil::u64;
using vexil::sched::kDisarmed;
using vexil::sched::Scheduler;

TEST(Scheduler, EqualDeadlinesRunInIndexOrder) {
  Scheduler s;
  std::string log;
  auto a = s.add_event("a", [&](u64, u64) { log += 'a'; });
  auto b = s.add_event("b", [&](u64, u64) { log += 'b'; });
  // b is armed first on purpose: running in order of arming would give "ba".
  s.schedule(b, 10);
  s.schedule(a, 10);
  EXPECT_EQ(s.run_until(10), kDisarmed);
  EXPECT_EQ(log, "ab");
}

TEST(Scheduler, NowNeverGoesBack) {
  Scheduler s;
  auto e = s.add_event("e", [](u64, u64) {});
  s.schedule(e, 150);
  EXPECT_EQ(s.run_until(100), 150u);
  EXPECT_EQ(s.now, 100u);
  // A target behind the current time runs nothing and still returns the next deadline.
  EXPECT_EQ(s.run_until(50), 150u);
  EXPECT_EQ(s.now, 100u);
}

TEST(Scheduler, CallbackSeesItsDeadlineThenNowAdvances) {
  Scheduler s;
  std::vector<std::pair<u64, u64>> calls;
  auto e = s.add_event("e", [&](u64 now, u64 late) { calls.emplace_back(now, late); });
  s.schedule(e, 100);
  // Time stops at 100 for the callback, so its lateness is 0 although the target is 130. It moves
  // on to 130 once nothing more is due.
  EXPECT_EQ(s.run_until(130), kDisarmed);
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0], std::make_pair(u64{100}, u64{0}));
  EXPECT_EQ(s.now, 130u);
}

TEST(Scheduler, SelfRearmingKeepsExactPeriod) {
  Scheduler s;
  std::vector<u64> at;
  // Declared before add_event because the callback captures it by reference and needs the index
  // that add_event returns.
  vexil::u32 e = 0;
  e = s.add_event("tick", [&](u64 now, u64) {
    at.push_back(now);
    // The delay counts from this event's own deadline and not from the target 45, so the next one
    // after 40 is 50.
    s.schedule(e, 10);
  });
  s.schedule(e, 10);
  EXPECT_EQ(s.run_until(45), 50u);
  EXPECT_EQ(at, (std::vector<u64>{10, 20, 30, 40}));
}

TEST(Scheduler, DisarmAndEmptyCallback) {
  Scheduler s;
  EXPECT_EQ(s.next_deadline(), kDisarmed);
  auto e = s.add_event("e", [](u64, u64) {});
  s.schedule(e, 5);
  EXPECT_EQ(s.next_deadline(), 5u);
  s.schedule(e, kDisarmed);
  EXPECT_EQ(s.next_deadline(), kDisarmed);
  // A null callback is accepted here and throws only when the event comes due.
  auto empty = s.add_event("empty", nullptr);
  s.schedule(empty, 0);
  EXPECT_THROW(s.run_until(0), std::bad_function_call);
}

TEST(Scheduler, ArmingAnEventThatDoesNotExistIsAFault) {
  Scheduler s;
  const auto e = s.add_event("e", [](u64, u64) {});
  EXPECT_THROW(s.schedule(e + 1, 5), std::logic_error);
  // The index is checked even when disarming, and neither failed call leaves anything armed.
  EXPECT_THROW(s.schedule(0xFFFFFFFFu, kDisarmed), std::logic_error);
  EXPECT_EQ(s.next_deadline(), kDisarmed);
}

// A device access inside a callback catches the scheduler up again (the
// machine core guards against it, but the scheduler itself must stay sound).
TEST(Scheduler, ReentryFromACallbackIsTolerated) {
  Scheduler s;
  std::vector<std::pair<char, u64>> log;
  vexil::u32 b = 0;
  auto a = s.add_event("a", [&](u64 now, u64) {
    log.emplace_back('a', now);
    s.run_until(25);  // nested catch-up past b's deadline
    log.emplace_back('A', s.now);
  });
  b = s.add_event("b", [&](u64 now, u64) { log.emplace_back('b', now); });
  s.schedule(a, 10);
  s.schedule(b, 20);
  // a must be disarmed before its callback runs, or the nested call would run it again. That call
  // takes b at 20 and leaves the time at 25, so the outer call finds nothing more and goes on to
  // 30.
  EXPECT_EQ(s.run_until(30), kDisarmed);
  const std::vector<std::pair<char, u64>> want = {{'a', 10}, {'b', 20}, {'A', 25}};
  EXPECT_EQ(log, want);
  EXPECT_EQ(s.now, 30u);
}

// The same random workload against a time-stepped reference: at each cycle,
// run the lowest-index event due then, until none is; then the next cycle.
TEST(Scheduler, MatchesTimeSteppedReference) {
  constexpr int kEvents = 6;
  struct Call {
    int index;
    u64 now, lateness;
    bool operator==(const Call&) const = default;
  };
  // What a callback does is drawn from a generator consumed in call order, so
  // both sides see the same actions exactly when they run the same calls.
  struct Workload {
    std::mt19937 rng{99};
    std::vector<Call> calls;
    // One draw in 16 gives a zero delay, which is due again in the same cycle. The others give 1
    // to 14.
    u64 delay() { return (rng() & 15) == 0 ? 0 : 1 + rng() % 14; }
    void on_call(int i, u64 now, u64 late, const std::function<void(int, u64)>& arm) {
      calls.push_back({i, now, late});
      switch (rng() % 4) {
        case 0: arm(i, delay()); break;
        case 1: arm(static_cast<int>(rng() % kEvents), delay()); break;
        case 2: arm(static_cast<int>(rng() % kEvents), kDisarmed); break;
        default: break;
      }
    }
  };

  Workload real_work, ref_work;
  Scheduler s;
  // The returned indices are dropped. The workload arms events by loop counter, which relies on
  // add_event numbering them from 0 in order.
  for (int i = 0; i < kEvents; ++i)
    s.add_event("e", [&, i](u64 now, u64 late) {
      real_work.on_call(i, now, late, [&](int j, u64 d) { s.schedule(j, d); });
    });

  u64 ref_now = 0;
  u64 ref_deadline[kEvents];
  std::fill(std::begin(ref_deadline), std::end(ref_deadline), kDisarmed);
  // The marker is stored as it is, since adding it to ref_now would turn it into a deadline.
  auto ref_arm = [&](int j, u64 d) { ref_deadline[j] = d == kDisarmed ? kDisarmed : ref_now + d; };
  auto ref_next = [&] { return *std::min_element(std::begin(ref_deadline), std::end(ref_deadline)); };
  auto ref_run_until = [&](u64 t) {
    for (u64 c = ref_now; c <= t && ref_next() <= t; ++c) {
      ref_now = c;
      // The scan restarts at index 0 after each call, because a callback may have armed a lower
      // index for this same cycle.
      for (;;) {
        int due = -1;
        for (int i = 0; i < kEvents && due < 0; ++i)
          if (ref_deadline[i] == c) due = i;
        if (due < 0) break;
        // Disarming comes before the call so that a callback can arm its own event again.
        ref_deadline[due] = kDisarmed;
        ref_work.on_call(due, c, 0, ref_arm);
      }
    }
    ref_now = std::max(ref_now, t);
    return ref_next();
  };

  std::mt19937 driver(7);
  // Steps back are clipped to the target itself: from 3 it goes to 0 and does not wrap around.
  u64 target = 0;
  for (int step = 0; step < 3000; ++step) {
    const int e = static_cast<int>(driver() % kEvents);
    const u64 d = driver() % 20;
    if (driver() % 3 == 0) {
      s.schedule(e, d);
      ref_arm(e, d);
    }
    // Mostly forward, sometimes behind now (which must not move it back).
    target = (driver() % 8 == 0) ? target - std::min<u64>(target, 5) : target + driver() % 12;
    ASSERT_EQ(s.run_until(target), ref_run_until(target)) << "step " << step;
    ASSERT_EQ(s.now, ref_now) << "step " << step;
    ASSERT_EQ(s.next_deadline(), ref_next());
  }
  // Guards against a workload that dies out, where two nearly empty logs would agree and prove
  // little.
  EXPECT_GT(real_work.calls.size(), 1000u);
  EXPECT_EQ(real_work.calls, ref_work.calls);
}
