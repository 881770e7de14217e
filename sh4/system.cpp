#include "sh4/system.h"

#include <cstdio>
#include <cstdlib>

#include "sh4/fpmode.h"
#include "sh4/routines.h"

namespace vexil {

namespace {

bool env_set(const char* name) { return std::getenv(name) != nullptr; }

// Clears the flag on every way out, so that an event that throws (a stop
// request, a fault) cannot leave later catch-ups disabled.
class SyncingGuard {
 public:
  explicit SyncingGuard(bool& flag) : flag_(flag) { flag_ = true; }
  ~SyncingGuard() { flag_ = false; }
  SyncingGuard(const SyncingGuard&) = delete;
  SyncingGuard& operator=(const SyncingGuard&) = delete;

 private:
  bool& flag_;
};

}  // namespace

System::System() : tmu(scheduler, sh4_intc), holly_intc(&sh4_intc), spg(scheduler, holly_intc), context{} {
  // Nesting is bounded, so an exception entry never allocates.
  exception_frames.spc.reserve(kMaxNesting);
  exception_frames.sp.reserve(kMaxNesting);
  exception_frames.pr.reserve(kMaxNesting);
  switch_records.reserve(kMaxSwitchRecords);
  untranslated_calls.reserve(kMaxUntranslatedCalls);
  memory.map_p4_region(sh4::Intc::kBase, sh4::Intc::kEnd, &sh4_intc);
  memory.map_p4_region(sh4::Tmu::kBase, sh4::Tmu::kEnd, &tmu);
  memory.map_region(holly::Intc::kBase, holly::Intc::kEnd, &holly_intc);
  memory.map_region(pvr::Spg::kBase, pvr::Spg::kEnd, &spg);
  memory.map_region(pvr::Spg::kStatusBase, pvr::Spg::kStatusEnd, &spg);
  reset_cpu();
}

System::~System() {
  if (sh4::current_hooks() == this) sh4::set_current_hooks(nullptr);
}

void System::install() {
  sh4::set_current_hooks(this);
  memory.sync_hook = [this] { catch_up(); };
}

void System::reset_cpu() {
  context = sh4::Context{};
  context.sr = sh4::kPowerOnSr;
  context.fpscr = sh4::kPowerOnFpscr;
  sh4::set_host_fp_mode(sh4::host_fp_mode_for_fpscr(sh4::kPowerOnFpscr));
  context.next_poll = 0;
  tmu.reset();
  holly_intc.reset();
  spg.reset();
  interrupts = 0;
  traps = 0;
  nesting = 0;
  max_nesting = 0;
}

void System::run_scheduler_to(u64 cycles) {
  if (syncing || scheduler.now >= cycles) return;
  SyncingGuard guard(syncing);
  scheduler.run_until(cycles);
}

void System::catch_up() { run_scheduler_to(context.cycles); }

void System::update_poll_deadline(sh4::Context& c) {
  c.next_poll = sh4_intc.pending(sh4::sh4_read_sr(&c)).found ? c.cycles : scheduler.next_deadline();
}

void System::poll(sh4::Context* c, Memory* m) {
  static const bool trace_poll = env_set("VEXIL_TRACE_POLL");
  if (trace_poll && c->cycles >= c->next_poll) {
    std::fprintf(stderr, "poll: pc 0x%08x cycles %llu next %llu sr 0x%08x\n", c->pc,
                 static_cast<unsigned long long>(c->cycles),
                 static_cast<unsigned long long>(c->next_poll), sh4::sh4_read_sr(c));
  }
  // Events that fire here may raise interrupts. The same guard as the
  // memory map's catch-up keeps device accesses of the callbacks from
  // starting another one.
  run_scheduler_to(c->cycles);
  // A source that is never cleared cannot hold the poll forever.
  for (u32 accepted = 0; accepted < kMaxAcceptancesPerPoll; ++accepted) {
    const sh4::PendingInterrupt irq = sh4_intc.pending(sh4::sh4_read_sr(c));
    if (!irq.found) break;
    if (env_set("VEXIL_TRACE_IRQ")) {
      std::fprintf(stderr, "irq: pc 0x%08x cycles %llu now %llu intevt 0x%03x sr 0x%08x\n", c->pc,
                   static_cast<unsigned long long>(c->cycles),
                   static_cast<unsigned long long>(scheduler.now), irq.code, sh4::sh4_read_sr(c));
    }
    ++interrupts;
    memory.INTEVT = irq.code;
    take_exception(*c, *m, kInterruptVector);
  }
  update_poll_deadline(*c);
}

}  // namespace vexil
