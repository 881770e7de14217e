// vexil::sh4::Tmu: the SH-4's three-channel timer unit. Counters are never
// stepped: each channel keeps a base from which its count follows from the
// timer time, and one scheduler event per channel fires at the next
// underflow. Timer time runs at 200 MHz (the console's own SH-4 clock)
// whatever SH-4 clock is configured, so the timers keep real guest seconds.
#pragma once
#include "mem/mmio.h"
#include "sched/scheduler.h"
#include "sh4/onchip/intc.h"
#include "sh4/types.h"

namespace vexil::sh4 {

class Tmu final : public mem::MmioHandler {
 public:
  static constexpr u32 kBase = 0xFFD80000u;
  static constexpr u32 kEnd = 0xFFD80030u;
  static constexpr u32 kTocr = 0xFFD80000u;
  static constexpr u32 kTstr = 0xFFD80004u;
  // Channel n: TCOR at kTcor0 + 12n, TCNT at +4, TCR at +8.
  static constexpr u32 kTcor0 = 0xFFD80008u;
  static constexpr u32 kTimerHz = 200000000u;
  static constexpr u16 kTcrUnie = 0x0020u;
  static constexpr u16 kTcrUnf = 0x0100u;

  Tmu(sched::Scheduler& scheduler, Intc& intc);
  Tmu(const Tmu&) = delete;
  Tmu& operator=(const Tmu&) = delete;

  void reset();
  u32 read(u32 address, u32 size) override;
  void write(u32 address, u32 value, u32 size) override;

  // TCNT of channel n, performing an underflow that is due but not yet run.
  u32 read_tcnt(u32 n);
  // The timer time for the scheduler's current time.
  u64 timer_time() const;

  u64 ratio_num = 1;
  u64 ratio_den = 1;
  bool scaled = false;
  u32 events[3] = {};
  u32 tcor[3] = {};
  u32 tpsc_seen[3] = {};
  u16 tcr[3] = {};
  byte tstr = 0;
  byte tocr = 0;
  u32 shift[3] = {};
  bool running[3] = {};
  u64 base[3] = {};  // used as signed: the count may sit below zero briefly

 private:
  s64 count(u32 n, u64 t) const;
  void rebase(u32 n, s64 c, u64 t);
  void schedule(u32 n);
  void underflow(u32 n, s64 c);
  void write_tcr(u32 n);
  void on_event(u32 n);

  sched::Scheduler& scheduler_;
  Intc& intc_;
};

}  // namespace vexil::sh4
