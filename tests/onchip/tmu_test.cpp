/*
 * Runs the three-channel timer unit against a real scheduler and interrupt controller, first with
 * hand-worked cases and then against a brute-force model. A running channel counts down on a
 * prescaled 200 MHz timer clock; the tick after 0 reloads TCNT from TCOR and sets UNF, which
 * asserts the channel's interrupt source if UNIE is set. A scheduler event is armed for that
 * moment, so tests usually move time with at() before they touch registers. Some set scheduler.now
 * directly instead, which leaves the event overdue and makes the register access catch up.
 */
#include "sh4/onchip/tmu.h"

#include <gtest/gtest.h>

#include <random>

#include "sched/scheduler.h"
#include "support/clock_guard.h"

namespace vexil::sh4 {
namespace {

// Each channel takes 12 bytes: TCOR, then TCNT at +4 and TCR at +8, so TCNT of channel 2 is at
// kTcor0 + 28.
constexpr u32 kTcor(u32 n) { return Tmu::kTcor0 + 12 * n; }
constexpr u32 kTcnt(u32 n) { return Tmu::kTcor0 + 12 * n + 4; }
constexpr u32 kTcr(u32 n) { return Tmu::kTcor0 + 12 * n + 8; }

using testkit::ClockGuard;

struct Machine {
  explicit Machine(u64 hz) : clock(hz), tmu(scheduler, intc) {}
  // What the memory map's sync hook does before every register access.
  void at(u64 cycles) { scheduler.run_until(cycles); }
  // Members are built in this order, so the scheduler and the controller exist before the timer
  // gets them, and outlive it.
  ClockGuard clock;
  sched::Scheduler scheduler;
  Intc intc;
  Tmu tmu;
};

TEST(Tmu, ResetValues) {
  Machine m(200000000);
  for (u32 n = 0; n < 3; ++n) {
    EXPECT_EQ(m.tmu.read(kTcnt(n), 4), 0xFFFFFFFFu);
    EXPECT_EQ(m.tmu.read(kTcor(n), 4), 0xFFFFFFFFu);
    EXPECT_EQ(m.tmu.read(kTcr(n), 2), 0u);
    EXPECT_EQ(m.scheduler.events[m.tmu.events[n]].name, "tmu" + std::to_string(n));
    EXPECT_EQ(m.scheduler.events[m.tmu.events[n]].deadline, sched::kDisarmed);
  }
  EXPECT_EQ(m.tmu.read(Tmu::kTstr, 1), 0u);
  EXPECT_EQ(m.tmu.read(0xFFD8002C, 4), 0u);
  m.tmu.write(Tmu::kTocr, 0xFF, 1);
  EXPECT_EQ(m.tmu.read(Tmu::kTocr, 1), 1u);
}

// TCOR0 = TCNT0 = 999 at TPSC 0: one tick per 16 timer cycles, so the count
// passes below zero 1000 ticks later.
void underflow_after(u64 hz, u64 expected_cycles) {
  Machine m(hz);
  // Gives channel 0 level 1; at level 0 pending() would not report it.
  m.intc.ipra = 0x1000;
  // 1600 cycles are 800 timer cycles at 400 MHz and 3200 at 100 MHz, both multiples of 16, so the
  // first tick is a whole one.
  m.at(1600);  // a multiple of 16 in timer time at both clocks
  const u64 start = m.scheduler.now;
  m.tmu.write(kTcor(0), 999, 4);
  m.tmu.write(kTcnt(0), 999, 4);
  m.tmu.write(kTcr(0), Tmu::kTcrUnie, 2);
  m.tmu.write(Tmu::kTstr, 1, 1);
  EXPECT_EQ(m.scheduler.events[m.tmu.events[0]].deadline, start + expected_cycles);
  // 999 ticks have passed here: the count is 0, and UNF needs one more tick.
  m.at(start + expected_cycles - 1);
  EXPECT_EQ(m.tmu.read(kTcr(0), 2) & Tmu::kTcrUnf, 0u);
  EXPECT_EQ(m.tmu.read(kTcnt(0), 4), 0u);
  m.at(start + expected_cycles);
  EXPECT_EQ(m.tmu.read(kTcr(0), 2), Tmu::kTcrUnie | Tmu::kTcrUnf);
  EXPECT_EQ(m.tmu.read(kTcnt(0), 4), 999u);
  const PendingInterrupt p = m.intc.pending(0);
  ASSERT_TRUE(p.found);
  EXPECT_EQ(p.source, u32{kIrqTuni0});
  EXPECT_EQ(p.code, 0x400u);
}

TEST(Tmu, UnderflowAt200MHz) { underflow_after(200000000, 16000); }
TEST(Tmu, UnderflowAt400MHzRunsInGuestSeconds) { underflow_after(400000000, 32000); }
TEST(Tmu, UnderflowAt100MHz) { underflow_after(100000000, 8000); }

TEST(Tmu, ReadingAnOverdueCountUnderflowsFirst) {
  Machine m(200000000);
  m.tmu.write(kTcor(1), 50, 4);
  m.tmu.write(kTcnt(1), 2, 4);
  m.tmu.write(Tmu::kTstr, 2, 1);
  // Time moves on without the event running (no catch-up).
  m.scheduler.now = 16 * 3;
  // Three ticks take 2 to 1, to 0 and then to the reload value 50.
  EXPECT_EQ(m.tmu.read(kTcnt(1), 4), 50u);
  EXPECT_NE(m.tmu.read(kTcr(1), 2) & Tmu::kTcrUnf, 0u);
  // UNIE clear: the source stays deasserted.
  EXPECT_FALSE(m.intc.source_active(kIrqTuni1));
}

TEST(Tmu, Tpsc6CountsLikeTpsc0) {
  Machine m(200000000);
  m.tmu.write(kTcnt(2), 100, 4);
  m.tmu.write(kTcr(2), 6, 2);
  m.tmu.write(Tmu::kTstr, 4, 1);
  m.at(16 * 40);
  EXPECT_EQ(m.tmu.read(kTcnt(2), 4), 60u);
  EXPECT_EQ(m.tmu.read(kTcr(2), 2), 6u);
}

TEST(Tmu, UnfCanOnlyBeClearedAndClearingDeasserts) {
  Machine m(200000000);
  m.intc.ipra = 0xF000;
  m.tmu.write(kTcr(0), Tmu::kTcrUnf | Tmu::kTcrUnie, 2);
  EXPECT_EQ(m.tmu.read(kTcr(0), 2), Tmu::kTcrUnie);  // UNF 1 while clear stays clear
  m.tmu.write(kTcnt(0), 0, 4);
  m.tmu.write(Tmu::kTstr, 1, 1);
  m.at(16);
  EXPECT_TRUE(m.intc.source_active(kIrqTuni0));
  m.tmu.write(kTcr(0), Tmu::kTcrUnf | Tmu::kTcrUnie, 2);  // keeps UNF
  EXPECT_TRUE(m.intc.source_active(kIrqTuni0));
  m.tmu.write(kTcr(0), 0, 2);  // clears UNF and UNIE
  EXPECT_EQ(m.tmu.read(kTcr(0), 2), 0u);
  EXPECT_FALSE(m.intc.source_active(kIrqTuni0));
  // Channel 2 also has bit 9; the others do not.
  m.tmu.write(kTcr(1), 0xFFFF, 2);
  m.tmu.write(kTcr(2), 0xFFFF, 2);
  EXPECT_EQ(m.tmu.read(kTcr(1), 2), 0x00FFu);
  EXPECT_EQ(m.tmu.read(kTcr(2), 2), 0x02FFu);
}

TEST(Tmu, StopFreezesAndStartContinues) {
  Machine m(200000000);
  m.tmu.write(kTcnt(0), 1000, 4);
  m.tmu.write(Tmu::kTstr, 1, 1);
  m.at(160);
  EXPECT_EQ(m.tmu.read(kTcnt(0), 4), 990u);
  m.tmu.write(Tmu::kTstr, 0, 1);
  EXPECT_EQ(m.scheduler.events[m.tmu.events[0]].deadline, sched::kDisarmed);
  // 100000 is a multiple of 16, so the restart below begins on a tick and 160 cycles are 10 whole
  // ticks.
  m.at(100000);
  EXPECT_EQ(m.tmu.read(kTcnt(0), 4), 990u);
  m.tmu.write(Tmu::kTstr, 1, 1);
  m.at(100000 + 160);
  EXPECT_EQ(m.tmu.read(kTcnt(0), 4), 980u);
}

TEST(Tmu, BelowZeroAtStartOrPrescalerChangeIsDueAtOnce) {
  Machine m(200000000);
  m.tmu.write(kTcor(0), 7, 4);
  m.tmu.write(kTcnt(0), 0, 4);
  m.tmu.write(Tmu::kTstr, 1, 1);
  m.scheduler.now = 32;  // two ticks passed, the event has not run
  m.tmu.write(Tmu::kTstr, 0, 1);  // frozen below zero
  m.tmu.write(Tmu::kTstr, 1, 1);
  EXPECT_EQ(m.scheduler.events[m.tmu.events[0]].deadline, 32u);
  // Changing the prescaler recomputes the deadline from the held count of -2, which is already
  // due.
  m.tmu.write(kTcr(0), 1, 2);
  EXPECT_EQ(m.scheduler.events[m.tmu.events[0]].deadline, 32u);
  m.at(32);
  EXPECT_NE(m.tmu.read(kTcr(0), 2) & Tmu::kTcrUnf, 0u);
  EXPECT_EQ(m.tmu.read(kTcnt(0), 4), 6u);  // -2 + TCOR + 1
  // With TCOR 0 more than a period is late: one underflow, then from 0.
  m.tmu.write(kTcor(0), 0, 4);
  m.tmu.write(kTcnt(0), 0, 4);
  m.scheduler.now += 16 * 256 * 3;
  EXPECT_EQ(m.tmu.read(kTcnt(0), 4), 0u);
}

TEST(Tmu, LongDelaysAreCappedAndReArm) {
  Machine m(200000000);
  m.tmu.write(kTcr(0), 4, 2);  // 4096 timer cycles per tick
  m.tmu.write(Tmu::kTstr, 1, 1);
  // Counting down from 0xFFFFFFFF at this prescale takes 2^44 cycles, so the event is armed just
  // one second ahead and rearms without an underflow.
  EXPECT_EQ(m.scheduler.events[m.tmu.events[0]].deadline, 200000000u);
  m.at(200000000);
  EXPECT_EQ(m.scheduler.events[m.tmu.events[0]].deadline, 400000000u);
  EXPECT_EQ(m.tmu.read(kTcnt(0), 4), 0xFFFFFFFFu - 200000000u / 4096);
  EXPECT_EQ(m.tmu.read(kTcr(0), 2) & Tmu::kTcrUnf, 0u);
}

TEST(Tmu, ResetStopsAndDeassertsEverything) {
  Machine m(200000000);
  m.intc.ipra = 0xFFF0;
  for (u32 n = 0; n < 3; ++n) {
    m.tmu.write(kTcnt(n), 0, 4);
    m.tmu.write(kTcr(n), Tmu::kTcrUnie | 2, 2);
  }
  m.tmu.write(Tmu::kTstr, 7, 1);
  // TPSC 2 ticks every 256 timer cycles, so this run takes each channel well past its underflow.
  m.at(1 << 20);
  EXPECT_TRUE(m.intc.pending(0).found);
  m.tmu.reset();
  EXPECT_FALSE(m.intc.pending(0).found);
  for (u32 n = 0; n < 3; ++n) {
    EXPECT_EQ(m.tmu.read(kTcnt(n), 4), 0xFFFFFFFFu);
    EXPECT_EQ(m.scheduler.events[m.tmu.events[n]].deadline, sched::kDisarmed);
  }
}

// A plain per-timer-cycle down-counter: every 2^shift timer cycles a running
// channel counts once; from 0 it reloads TCOR and sets UNF.
struct Reference {
  u32 tcnt[3] = {0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF};
  u32 tcor[3] = {0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF};
  u16 tcr[3] = {};
  u32 tstr = 0;
  u64 t = 0;  // timer time counted so far

  // TPSC 0 to 4 give ticks of 16, 64, 256, 1024 and 4096 timer cycles; 5 to 7 count like 0.
  static u32 shift(u16 tcr) {
    const u32 tpsc = tcr & 7u;
    return tpsc <= 4 ? 2 * tpsc + 4 : 4;
  }
  // Starts at the first multiple of 16 after t: from t = 40 to 70 it visits 48 and 64, so no tick
  // is counted twice across calls.
  void advance(u64 to) {
    // Ticks fall on multiples of 16 at every prescale.
    for (u64 x = (t / 16 + 1) * 16; x <= to; x += 16) {
      for (u32 n = 0; n < 3; ++n) {
        // Ticks fall on absolute multiples of the period, not one period after the start bit was
        // set: with TPSC 1 a channel started at 70 first counts at 128.
        if (!((tstr >> n) & 1u) || (x & ((u64{1} << shift(tcr[n])) - 1)) != 0) continue;
        if (tcnt[n] == 0) {
          tcnt[n] = tcor[n];
          tcr[n] |= Tmu::kTcrUnf;
        } else {
          --tcnt[n];
        }
      }
    }
    if (to > t) t = to;
  }
  bool source(u32 n) const {
    return (tcr[n] & Tmu::kTcrUnf) && (tcr[n] & Tmu::kTcrUnie);
  }
};

// Applies the same random register writes to the timer and the model, and compares every channel
// after each step, since time moves for all of them.
void differential(u64 hz, u32 seed) {
  Machine m(hz);
  m.intc.ipra = 0x1230;
  Reference ref;
  std::mt19937 rng(seed);
  auto pick = [&](u32 lo, u32 hi) { return std::uniform_int_distribution<u32>(lo, hi)(rng); };
  u64 now = 0;
  for (int step = 0; step < 120; ++step) {
    now += pick(0, 8) == 0 ? pick(0, 60000) : pick(0, 1500);
    m.at(now);
    // Timer time rounds down: at 300 MHz, cycle 100 is timer cycle 66.
    ref.advance(static_cast<u64>(static_cast<unsigned __int128>(now) * 200000000u / hz));
    const u32 n = pick(0, 2);
    switch (pick(0, 5)) {
      case 0: {
        const u32 v = pick(0, 7);
        m.tmu.write(Tmu::kTstr, v, 1);
        ref.tstr = v;
        break;
      }
      case 1: {
        // Mostly small counts, so that underflows happen within the 120 steps.
        const u32 v = pick(0, 4) == 0 ? pick(0, 0xFFFFFFFF) : pick(0, 300);
        m.tmu.write(kTcnt(n), v, 4);
        ref.tcnt[n] = v;
        break;
      }
      case 2: {
        const u32 v = pick(0, 200);
        m.tmu.write(kTcor(n), v, 4);
        ref.tcor[n] = v;
        break;
      }
      case 3: {
        const u32 v = pick(0, 0xFFFF);
        m.tmu.write(kTcr(n), v, 2);
        const u32 writable = n == 2 ? 0x02FFu : 0x00FFu;
        // UNF survives only if it is set already and written as 1.
        ref.tcr[n] = static_cast<u16>((v & writable) | (v & ref.tcr[n] & Tmu::kTcrUnf));
        break;
      }
      default: break;  // only time passes
    }
    for (u32 k = 0; k < 3; ++k) {
      SCOPED_TRACE(testing::Message() << "clock " << hz << " seed " << seed << " step "
                                      << step << " channel " << k << " now " << now);
      ASSERT_EQ(m.tmu.read(kTcnt(k), 4), ref.tcnt[k]);
      ASSERT_EQ(m.tmu.read(kTcr(k), 2), ref.tcr[k]);
      // Relies on the three timer sources having consecutive numbers.
      ASSERT_EQ(m.intc.source_active(kIrqTuni0 + k), ref.source(k));
    }
  }
}

TEST(Tmu, MatchesABruteForceCounter) {
  for (u64 hz : {200000000ull, 400000000ull, 100000000ull, 120000000ull, 300000000ull}) {
    for (u32 seed = 1; seed <= 40; ++seed) {
      differential(hz, seed);
      // A fatal assertion leaves only differential(), so the loops have to stop themselves.
      if (HasFatalFailure()) return;
    }
  }
}

}  // namespace
}  // namespace vexil::sh4
