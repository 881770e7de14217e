#include "sh4/onchip/tmu.h"

#include <numeric>
#include <string>

namespace vexil::sh4 {

namespace {

constexpr u64 kMaxDelay = Tmu::kTimerHz;  // timer cycles; the event re-arms past it

constexpr u32 shift_for(u32 tpsc) { return tpsc <= 4 ? 2 * tpsc + 4 : 4; }

// a * b / c without overflow; c is never 0.
u64 mul_div(u64 a, u64 b, u64 c) {
  return static_cast<u64>(static_cast<unsigned __int128>(a) * b / c);
}
u64 mul_div_up(u64 a, u64 b, u64 c) {
  const unsigned __int128 p = static_cast<unsigned __int128>(a) * b;
  return static_cast<u64>((p + c - 1) / c);
}

}  // namespace

Tmu::Tmu(sched::Scheduler& scheduler, Intc& intc) : scheduler_(scheduler), intc_(intc) {
  // A clock of 0 (never set) counts as the console's own 200 MHz.
  const u64 clock = sh4_clock_hz != 0 ? sh4_clock_hz : kTimerHz;
  const u64 g = std::gcd(clock, u64{kTimerHz});
  ratio_num = kTimerHz / g;
  ratio_den = clock / g;
  scaled = !(ratio_num == 1 && ratio_den == 1);
  for (u32 n = 0; n < 3; ++n) {
    events[n] = scheduler_.add_event("tmu" + std::to_string(n),
                                     [this, n](u64, u64) { on_event(n); });
  }
  reset();
}

void Tmu::reset() {
  for (u32 n = 0; n < 3; ++n) {
    tcor[n] = 0xFFFFFFFFu;
    tcr[n] = 0;
    tpsc_seen[n] = 0xFFFF;
    shift[n] = 4;
    running[n] = false;
    base[n] = 0xFFFFFFFFu;
    scheduler_.schedule(events[n], sched::kDisarmed);
    write_tcr(n);
  }
  tstr = 0;
  tocr = 0;
}

u64 Tmu::timer_time() const {
  const u64 now = scheduler_.now;
  return scaled ? mul_div(now, ratio_num, ratio_den) : now;
}

// Wrap-around arithmetic read as signed: the count is a u32 value that may be
// at most briefly below zero, far from either end of the 64-bit range.
s64 Tmu::count(u32 n, u64 t) const {
  const u64 c = running[n] ? base[n] - (t >> shift[n]) : base[n];
  return static_cast<s64>(c);
}

void Tmu::rebase(u32 n, s64 c, u64 t) {
  base[n] = static_cast<u64>(c) + (running[n] ? (t >> shift[n]) : 0);
}

void Tmu::schedule(u32 n) {
  if (!running[n]) {
    scheduler_.schedule(events[n], sched::kDisarmed);
    return;
  }
  const u64 t = timer_time();
  const s64 ticks = count(n, t) + 1;
  if (ticks <= 0) {
    scheduler_.schedule(events[n], 0);
    return;
  }
  const u64 mask = (u64{1} << shift[n]) - 1;
  u64 delay = (static_cast<u64>(ticks) << shift[n]) - (t & mask);
  if (delay > kMaxDelay) delay = kMaxDelay;
  if (!scaled) {
    scheduler_.schedule(events[n], delay);
    return;
  }
  // The first SH-4 cycle whose timer time reaches the underflow: rounding
  // up, so that the event never fires before it (at clocks below 200 MHz a
  // rounded-down delay could become 0 and re-arm forever).
  const u64 now = scheduler_.now;
  const u64 due = mul_div_up(t + delay, ratio_den, ratio_num);
  scheduler_.schedule(events[n], due > now ? due - now : 0);
}

void Tmu::underflow(u32 n, s64 c) {
  tcr[n] |= kTcrUnf;
  intc_.set_source(kIrqTuni0 + n, (tcr[n] & kTcrUnie) != 0);
  c += static_cast<s64>(tcor[n]) + 1;
  if (c < 0) c = 0;  // several periods late: one underflow, start over
  rebase(n, c, timer_time());
  schedule(n);
}

void Tmu::on_event(u32 n) {
  if (!running[n]) return;
  const s64 c = count(n, timer_time());
  if (c < 0) {
    underflow(n, c);
  } else {
    schedule(n);
  }
}

u32 Tmu::read_tcnt(u32 n) {
  s64 c = count(n, timer_time());
  if (c < 0) {
    underflow(n, c);
    c = count(n, timer_time());
  }
  return static_cast<u32>(c);
}

void Tmu::write_tcr(u32 n) {
  intc_.set_source(kIrqTuni0 + n, (tcr[n] & kTcrUnf) && (tcr[n] & kTcrUnie));
  const u32 tpsc = tcr[n] & 7u;
  if (tpsc != tpsc_seen[n]) {
    const u64 t = timer_time();
    const s64 c = count(n, t);
    tpsc_seen[n] = tpsc;
    shift[n] = shift_for(tpsc);
    rebase(n, c, t);
    schedule(n);
  }
}

u32 Tmu::read(u32 address, u32 /*size*/) {
  if (address == kTocr) return tocr;
  if (address == kTstr) return tstr;
  if (address < kTcor0 || address >= kTcor0 + 36) return 0;
  const u32 n = (address - kTcor0) / 12;
  switch ((address - kTcor0) % 12) {
    case 0: return tcor[n];
    case 4: return read_tcnt(n);
    case 8: return tcr[n];
    default: return 0;
  }
}

void Tmu::write(u32 address, u32 value, u32 /*size*/) {
  if (address == kTocr) {
    tocr = static_cast<byte>(value & 1u);
    return;
  }
  if (address == kTstr) {
    tstr = static_cast<byte>(value & 7u);
    const u64 t = timer_time();
    for (u32 n = 0; n < 3; ++n) {
      const bool on = (tstr >> n) & 1u;
      if (on == running[n]) continue;
      const s64 c = count(n, t);
      running[n] = on;
      rebase(n, c, t);
      schedule(n);
    }
    return;
  }
  if (address < kTcor0 || address >= kTcor0 + 36) return;
  const u32 n = (address - kTcor0) / 12;
  switch ((address - kTcor0) % 12) {
    case 0:
      tcor[n] = value;  // takes effect at the next underflow
      break;
    case 4:
      rebase(n, static_cast<s64>(u64{value}), timer_time());
      schedule(n);
      break;
    case 8: {
      const u32 writable = n == 2 ? 0x02FFu : 0x00FFu;
      // UNF can only be cleared by the guest.
      tcr[n] = static_cast<u16>((value & writable) | (value & tcr[n] & kTcrUnf));
      write_tcr(n);
      break;
    }
    default: break;
  }
}

}  // namespace vexil::sh4
