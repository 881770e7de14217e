#include "sched/scheduler.h"

#include <gtest/gtest.h>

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
  EXPECT_EQ(s.run_until(50), 150u);
  EXPECT_EQ(s.now, 100u);
}

TEST(Scheduler, CallbackSeesItsDeadlineThenNowAdvances) {
  Scheduler s;
  std::vector<std::pair<u64, u64>> calls;
  auto e = s.add_event("e", [&](u64 now, u64 late) { calls.emplace_back(now, late); });
  s.schedule(e, 100);
  EXPECT_EQ(s.run_until(130), kDisarmed);
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0], std::make_pair(u64{100}, u64{0}));
  EXPECT_EQ(s.now, 130u);
}

TEST(Scheduler, SelfRearmingKeepsExactPeriod) {
  Scheduler s;
  std::vector<u64> at;
  vexil::u32 e = 0;
  e = s.add_event("tick", [&](u64 now, u64) {
    at.push_back(now);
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
  auto empty = s.add_event("empty", nullptr);
  s.schedule(empty, 0);
  EXPECT_THROW(s.run_until(0), std::bad_function_call);
}
