#include "sh4/system.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <stdexcept>
#include <string>

#include "sh4/fpmode.h"
#include "sh4/routines.h"
#include "sh4/runtime.h"
#include "sh4/trace.h"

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

// Deep enough that ordinary nesting never allocates at an exception entry.
constexpr size_t kFrameReserve = 64;

}  // namespace

System::System() : tmu(scheduler, sh4_intc), holly_intc(&sh4_intc), spg(scheduler, holly_intc), context{} {
  exception_frames.spc.reserve(kFrameReserve);
  exception_frames.sp.reserve(kFrameReserve);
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

void System::take_exception(sh4::Context& c, Memory& m, u32 offset) {
  const u32 sr = sh4::sh4_read_sr(&c);
  sh4::trace_ssr_write("exception", c.pc, sr);
  c.ssr = sr;
  sh4::trace_spc_write("exception", c.pc, c.pc);
  c.spc = c.pc;
  c.sgr = c.r[15];
  sh4::sh4_write_sr(&c, c.ssr | sh4::kSrMd | sh4::kSrRb | sh4::kSrBl);
  c.pc = c.vbr + offset;

  ++nesting;
  max_nesting = std::max(max_nesting, nesting);
  exception_frames.spc.push_back(c.spc);
  exception_frames.sp.push_back(c.sgr);
  // The frame is popped however the handler ends: returned, or left by a
  // non-local return, a stop request or a fault, which then go on outward.
  struct FramePop {
    System& s;
    ~FramePop() {
      s.exception_frames.spc.pop_back();
      s.exception_frames.sp.pop_back();
      --s.nesting;
    }
  } pop{*this};

  static const bool handler_interp = env_set("VEXIL_HANDLER_INTERP");
  if (interpret_handlers || handler_interp) {
    throw std::runtime_error("exception handler at " + sh4::hex_string(c.pc) +
                             ": interpreted handlers are not available");
  }
  in_native_handler = true;
  sh4::call_indirect(&c, &m, c.pc);
  in_native_handler = false;
}

void System::trapa(sh4::Context* c, Memory* m, u32 imm) {
  ++traps;
  memory.TRA = (imm & 0xFFu) << 2;
  memory.EXPEVT = 0x160;
  take_exception(*c, *m, kTrapVector);
  update_poll_deadline(*c);
}

void System::rte(sh4::Context* c, Memory* m) {
  const bool framed = !exception_frames.spc.empty();
  const u32 frame_pc = framed ? exception_frames.spc.back() : 0;
  const u32 frame_sp = framed ? exception_frames.sp.back() : 0;
  // Decided before SR is restored: a handler that changed SPC or R15 returns
  // into another guest task, whose host frames do not exist.
  const bool task_switch = framed && (c->spc != frame_pc || c->r[15] != frame_sp);
  sh4::sh4_write_sr(c, c->ssr);
  c->pc = c->spc;
  if (!task_switch) return;
  ++task_switches;
  if (switch_records.size() < kMaxSwitchRecords) {
    switch_records.push_back({frame_pc, frame_sp, c->spc, c->r[15]});
  }
  sh4::nonlocal_return(c, m, c->spc);
}

void System::record_untranslated(u32 target, u32 from_pc) {
  untranslated_targets.record(target, 4, false);
  if (untranslated_calls.size() < kMaxUntranslatedCalls) untranslated_calls.push_back({target, from_pc});
}

// Untranslated code runs in the interpreter, which is not part of this
// machine yet: the target is recorded and the run ends with a fault.
void System::call_untranslated(sh4::Context* c, Memory* /*m*/, u32 target) {
  record_untranslated(target, c->pc);
  throw std::runtime_error("untranslated call target " + sh4::hex_string(target) + " from pc " +
                           sh4::hex_string(c->pc));
}

void System::resume_untranslated(sh4::Context* c, Memory* /*m*/, u32 pc) {
  record_untranslated(pc, c->pc);
  throw std::runtime_error("cannot resume translated code at " + sh4::hex_string(pc));
}

}  // namespace vexil
