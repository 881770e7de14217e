#include "sh4/system.h"

#include <gtest/gtest.h>

#include <cfenv>
#include <functional>
#include <stdexcept>
#include <vector>

#include "sh4/fpmode.h"
#include "sh4/routines.h"
#include "sh4/runtime.h"
#include "sh4/translated_abi.h"

namespace vexil {
namespace {

using sh4::Context;

constexpr u32 kVbr = 0x8C000000;
constexpr u32 kIntevt = 0xFF000028;
constexpr u32 kTra = 0xFF000020;
constexpr u32 kExpevt = 0xFF000024;
constexpr u32 kTcor0 = 0xFFD80008, kTcnt0 = 0xFFD8000C, kTcr0 = 0xFFD80010, kTstr = 0xFFD80004;
constexpr u32 kIpra = 0xFFD00004;
constexpr u32 kIstnrm = 0xA05F6900, kIml6nrm = 0xA05F6930;
constexpr u32 kSpgStatus = 0xA05F810C;
constexpr u32 kUserSr = 0x40000000;  // MD set, BL clear, IMASK 0

// What a hand-written translated handler sees and does; the tests fill it.
struct HandlerLog {
  struct Entry {
    u32 code;  // INTEVT, or EXPEVT for a trap
    u32 sr;
    u32 spc;
    u32 ssr;
    u64 cycles;
    u32 nesting;
  };
  std::vector<Entry> entries;
  std::function<void(Context*, Memory*)> body;  // acknowledge, switch tasks, ...
};
HandlerLog* g_log = nullptr;
System* g_sys = nullptr;

void log_entry(Context* c, Memory* m, u32 code_address) {
  g_log->entries.push_back(
      {m->read32(code_address), sh4::sh4_read_sr(c), c->spc, c->ssr, c->cycles, g_sys->nesting});
}

// VBR + 0x600: log, let the test acknowledge, RTE.
void interrupt_handler(Context* c, Memory* m) {
  log_entry(c, m, kIntevt);
  c->cycles += 6;
  if (g_log->body) g_log->body(c, m);
  c->pc = 0x0C000610;
  sh4::rte_point(c, m);
}

// VBR + 0x100: the same for TRAPA, reading EXPEVT.
void trap_handler(Context* c, Memory* m) {
  log_entry(c, m, kExpevt);
  c->r[8] = m->read32(kTra);  // outside the banked registers
  c->pc = 0x0C000104;
  sh4::rte_point(c, m);
}

const sh4::FunctionEntry kHandlers[] = {
    {0x8C000600, interrupt_handler, nullptr, 0, 0, nullptr},
    {0x8C000100, trap_handler, nullptr, 0, 0, nullptr},
};

class SystemTest : public testing::Test {
 protected:
  SystemTest() : saved_clock_(sh4_clock_hz) {
    sh4_clock_hz = 200000000;  // before any device is built
    sh4::reset_dispatch_state();
    sh4::register_translated_functions(kHandlers, std::size(kHandlers));
    sys_ = std::make_unique<System>();
    g_sys = sys_.get();
    g_log = &log_;
  }
  ~SystemTest() override {
    sys_.reset();
    g_sys = nullptr;
    g_log = nullptr;
    sh4::reset_dispatch_state();
    sh4_clock_hz = saved_clock_;
    sh4::set_host_fp_mode(0);  // reset_cpu selected the guest's mode
  }
  System& sys() { return *sys_; }
  Context& ctx() { return sys_->context; }
  // Installed, interrupts unmasked, handlers at VBR.
  void run_ready() {
    sys().install();
    ctx().vbr = kVbr;
    sh4::sh4_write_sr(&ctx(), kUserSr);
  }

  u64 saved_clock_;
  std::unique_ptr<System> sys_;
  HandlerLog log_;
};

TEST_F(SystemTest, PowerOnStateAndDeviceMap) {
  EXPECT_EQ(ctx().sr, 0x700000F0u);
  EXPECT_EQ(ctx().fpscr, 0x00040001u);
  EXPECT_EQ(ctx().next_poll, 0u);
  EXPECT_EQ(ctx().cycles, 0u);
  EXPECT_EQ(std::fegetround(), FE_TOWARDZERO);
  Memory& m = sys().memory;
  EXPECT_EQ(m.read32(kTcor0), 0xFFFFFFFFu);
  EXPECT_EQ(m.read32(0xA05F80D8), 0x01060359u);  // SPG_LOAD
  EXPECT_EQ(m.read32(kSpgStatus), 0u);
  m.write16(kIpra, 0x4321);
  EXPECT_EQ(sys().sh4_intc.ipra, 0x4321u);
  m.write32(kIml6nrm, 0x10);
  EXPECT_EQ(sys().holly_intc.iml6nrm, 0x10u);
  // The timer unit, Holly's controller and the SPG reset with the CPU; the
  // SH-4 controller does not.
  m.write32(kTcnt0, 5);
  sys().reset_cpu();
  EXPECT_EQ(sys().sh4_intc.ipra, 0x4321u);
  EXPECT_EQ(sys().holly_intc.iml6nrm, 0u);
  EXPECT_EQ(m.read32(kTcnt0), 0xFFFFFFFFu);
  EXPECT_EQ(sys().memory.area_ranges().size(), 3u);
  EXPECT_EQ(sys().memory.p4_ranges().size(), 2u);
}

TEST_F(SystemTest, PollWithBlSetAcceptsNothing) {
  sys().install();
  ctx().vbr = kVbr;
  sys().holly_intc.iml6nrm = 0x10;
  sys().holly_intc.raise(holly::HollyInterrupt::vblank_out);
  ASSERT_TRUE(sys().sh4_intc.pending(kUserSr).found);
  ctx().cycles = 10;
  sys().poll(&ctx(), &sys().memory);  // power-on SR: BL set
  EXPECT_EQ(sys().interrupts, 0u);
  EXPECT_TRUE(log_.entries.empty());
  EXPECT_EQ(ctx().next_poll, 12711u);  // the next scan line
}

TEST_F(SystemTest, ASourceNeverClearedStopsAfter65Acceptances) {
  run_ready();
  for (u32 i = 0; i < 8; ++i) ctx().r[i] = 0x100 + i;
  ctx().r[15] = 0x8C00F000;
  ctx().pc = 0x0C010010;
  sys().holly_intc.iml6nrm = 0x10;
  sys().holly_intc.raise(holly::HollyInterrupt::vblank_out);
  ctx().cycles = 100;
  sh4::poll_interrupts(&ctx(), &sys().memory);
  ASSERT_EQ(log_.entries.size(), 65u);
  EXPECT_EQ(sys().interrupts, 65u);
  EXPECT_EQ(ctx().next_poll, ctx().cycles);  // polls again at once
  EXPECT_EQ(sys().nesting, 0u);
  EXPECT_EQ(sys().max_nesting, 1u);
  for (const HandlerLog::Entry& e : log_.entries) {
    EXPECT_EQ(e.code, 0x320u);
    EXPECT_EQ(e.sr, 0x700000F0u & ~0xF0u);  // MD, RB, BL; IMASK kept at 0
    EXPECT_EQ(e.spc, 0x0C010010u);
    EXPECT_EQ(e.ssr, kUserSr);
    EXPECT_EQ(e.nesting, 1u);
  }
  // RTE restored SR, the bank and pc.
  EXPECT_EQ(sh4::sh4_read_sr(&ctx()), kUserSr);
  EXPECT_EQ(ctx().r[3], 0x103u);
  EXPECT_EQ(ctx().pc, 0x0C010010u);
  EXPECT_TRUE(sys().exception_frames.spc.empty());
}

TEST_F(SystemTest, DeadlineWithNothingArmedIsAllOnes) {
  run_ready();
  sys().scheduler.schedule(sys().spg.event, sched::kDisarmed);
  sys().poll(&ctx(), &sys().memory);
  EXPECT_EQ(ctx().next_poll, sh4::kNoPoll);
  // Masked by IMASK: the deadline is the scheduler's, not "poll again".
  sh4::sh4_write_sr(&ctx(), kUserSr | 0xF0);
  sys().holly_intc.iml6nrm = 0x10;
  sys().holly_intc.raise(holly::HollyInterrupt::vblank_out);
  sys().poll(&ctx(), &sys().memory);
  EXPECT_EQ(ctx().next_poll, sh4::kNoPoll);
  EXPECT_EQ(sys().interrupts, 0u);
}

TEST_F(SystemTest, CatchUpRunsOnlyWhenBehindAndNotNested) {
  run_ready();
  sys().scheduler.schedule(sys().spg.event, sched::kDisarmed);
  u32 runs = 0;
  const u32 ev = sys().scheduler.add_event("probe", [&](u64, u64) { ++runs; });
  sys().scheduler.run_until(1000);
  // An event left behind the scheduler's time shows whether a catch-up ran.
  sys().scheduler.events[ev].deadline = 400;
  for (u64 cycles : {500u, 1000u}) {
    ctx().cycles = cycles;
    sys().poll(&ctx(), &sys().memory);
    sys().memory.read32(kSpgStatus);
    EXPECT_EQ(runs, 0u) << cycles;
  }
  ctx().cycles = 1001;
  sys().syncing = true;
  sys().memory.read32(kSpgStatus);
  EXPECT_EQ(runs, 0u);
  sys().syncing = false;
  sys().memory.read32(kSpgStatus);
  EXPECT_EQ(runs, 1u);
  EXPECT_EQ(sys().scheduler.now, 1001u);
  // A main-RAM access is no device access and does not catch up.
  sys().scheduler.schedule(ev, 5);
  ctx().cycles = 2000;
  sys().memory.read32(0x8C000000);
  EXPECT_EQ(runs, 1u);
  sys().poll(&ctx(), &sys().memory);
  EXPECT_EQ(runs, 2u);
}

TEST_F(SystemTest, AnEventThrowingInsideTheCatchUpLeavesItWorking) {
  struct Stop {};
  run_ready();
  bool boom = true;
  u32 runs = 0;
  const u32 ev = sys().scheduler.add_event("boom", [&](u64, u64) {
    ++runs;
    if (boom) throw Stop{};
  });
  sys().scheduler.schedule(ev, 50);
  ctx().cycles = 100;
  EXPECT_THROW(sys().memory.read32(kSpgStatus), Stop);
  EXPECT_FALSE(sys().syncing);
  boom = false;
  sys().scheduler.schedule(ev, 50);
  ctx().cycles = 200;
  sys().memory.read32(kSpgStatus);
  EXPECT_EQ(runs, 2u);
  EXPECT_EQ(sys().scheduler.now, 200u);
  // The same through the poll's catch-up.
  boom = true;
  sys().scheduler.schedule(ev, 50);
  ctx().cycles = 300;
  EXPECT_THROW(sys().poll(&ctx(), &sys().memory), Stop);
  EXPECT_FALSE(sys().syncing);
}

TEST_F(SystemTest, DestroyingANonCurrentSystemLeavesTheHooks) {
  sys().install();
  {
    System other;
    EXPECT_EQ(sh4::current_hooks(), &sys());
  }
  EXPECT_EQ(sh4::current_hooks(), &sys());
  sys_.reset();
  EXPECT_EQ(sh4::current_hooks(), nullptr);
}

// A translated guest program: program the timer with stores, then spin in a
// two-cycle idle loop with a back-edge poll until `rounds` interrupts came.
u32 g_rounds = 0;
void guest_timer_main(Context* c, Memory* m) {
  m->write16(kIpra, 0x5000);      // TUNI0 at level 5
  m->write32(kTcor0, 249);
  m->write32(kTcnt0, 249);
  m->write16(kTcr0, 0x0021);      // UNIE, TPSC 1: 64 cycles per count
  m->write8(kTstr, 1);
  c->cycles += 5;
  while (g_sys->interrupts < g_rounds) {
    c->cycles += 2;
    sh4::poll_point(c, m, 0x0C010020);
  }
}
const sh4::FunctionEntry kTimerMain[] = {{0x8C010000, guest_timer_main, nullptr, 0, 0, nullptr}};

TEST_F(SystemTest, TimerUnderflowReachesTheGuestHandler) {
  sh4::register_translated_functions(kTimerMain, 1);
  run_ready();
  log_.body = [](Context*, Memory* m) { m->write16(kTcr0, 0x0021); };  // clear UNF
  g_rounds = 3;
  ctx().cycles = 1000;  // the timer starts at 1005, off its 64-cycle grid
  sh4::call_indirect(&ctx(), &sys().memory, 0x8C010000);
  ASSERT_EQ(log_.entries.size(), 3u);
  // One count every 64 cycles, 250 counts per period.
  const u64 first = (1005 / 64 + 250) * 64;
  for (u32 i = 0; i < 3; ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(log_.entries[i].code, 0x400u);
    EXPECT_EQ(log_.entries[i].spc, 0x0C010020u);
    EXPECT_GE(log_.entries[i].cycles, first + i * 16000);
    EXPECT_LT(log_.entries[i].cycles, first + i * 16000 + 8);
  }
  EXPECT_FALSE(sys().sh4_intc.source_active(sh4::kIrqTuni0));
  EXPECT_EQ(sys().memory.INTEVT, 0x400u);
}

// Holly's path: the guest unmasks vblank-out; the SPG raises it at line 21
// and calls the frame hook before the interrupt is delivered.
void guest_vblank_main(Context* c, Memory* m) {
  m->write32(kIml6nrm, 1u << holly::HollyInterrupt::vblank_out);
  while (g_sys->interrupts < 1) {
    c->cycles += 2;
    sh4::poll_point(c, m, 0x0C010040);
  }
}
const sh4::FunctionEntry kVblankMain[] = {{0x8C010000, guest_vblank_main, nullptr, 0, 0, nullptr}};

TEST_F(SystemTest, VblankOutReachesTheGuestHandlerAtLevel6) {
  sh4::register_translated_functions(kVblankMain, 1);
  run_ready();
  std::vector<u64> hooks;
  sys().spg.vblank_hook = [&] { hooks.push_back(sys().scheduler.now); };
  log_.body = [](Context*, Memory* m) { m->write32(kIstnrm, 1u << holly::HollyInterrupt::vblank_out); };
  sh4::call_indirect(&ctx(), &sys().memory, 0x8C010000);
  ASSERT_EQ(log_.entries.size(), 1u);
  EXPECT_EQ(log_.entries[0].code, 0x320u);
  ASSERT_EQ(hooks.size(), 1u);
  EXPECT_EQ(hooks[0], 21u * 12711);
  EXPECT_GE(log_.entries[0].cycles, hooks[0]);
  EXPECT_LT(log_.entries[0].cycles, hooks[0] + 2);
  EXPECT_EQ(sys().memory.read32(kIstnrm), 0u);
  EXPECT_FALSE(sys().sh4_intc.pending(kUserSr).found);
}

TEST_F(SystemTest, TrapaEntersVbrPlus0x100AndReturns) {
  run_ready();
  ctx().pc = 0x0C010100;
  ctx().cycles = 50;
  sh4::sh4_trapa(&ctx(), &sys().memory, 0x1FF);
  ASSERT_EQ(log_.entries.size(), 1u);
  EXPECT_EQ(log_.entries[0].code, 0x160u);
  EXPECT_EQ(log_.entries[0].spc, 0x0C010102u);  // the address after the TRAPA
  EXPECT_EQ(ctx().r[8], 0x3FCu);
  EXPECT_EQ(sys().traps, 1u);
  EXPECT_EQ(sys().nesting, 0u);
  EXPECT_EQ(ctx().next_poll, 12711u);
}

TEST_F(SystemTest, AHandlerThatSwitchesTasksLeavesByNonLocalReturn) {
  run_ready();
  ctx().pc = 0x0C010010;
  ctx().r[15] = 0x8C00F000;
  sys().holly_intc.iml6nrm = 0x10;
  sys().holly_intc.raise(holly::HollyInterrupt::vblank_out);
  log_.body = [](Context* c, Memory* m) {
    m->write32(kIstnrm, 0x10);
    c->spc = 0x0C020000;  // another task
    c->r[15] = 0x8C00E000;
  };
  ctx().cycles = 10;
  try {
    sys().poll(&ctx(), &sys().memory);
    FAIL() << "no non-local return";
  } catch (const sh4::NonLocalReturn& e) {
    EXPECT_EQ(e.target, 0x0C020000u);
  }
  EXPECT_EQ(sys().nesting, 0u);
  EXPECT_TRUE(sys().exception_frames.spc.empty());
  EXPECT_EQ(sys().task_switches, 1u);
  ASSERT_EQ(sys().switch_records.size(), 1u);
  EXPECT_EQ(sys().switch_records[0].frame_pc, 0x0C010010u);
  EXPECT_EQ(sys().switch_records[0].frame_sp, 0x8C00F000u);
  EXPECT_EQ(sys().switch_records[0].sp, 0x8C00E000u);
  EXPECT_EQ(sh4::sh4_read_sr(&ctx()), kUserSr);
}

TEST_F(SystemTest, UntranslatedTargetsAreRecordedAndFail) {
  run_ready();
  ctx().pc = 0x0C010200;
  try {
    sh4::call_indirect(&ctx(), &sys().memory, 0x0C300000);
    FAIL() << "no fault";
  } catch (const std::runtime_error& e) {
    // The interpreter runs the target, and RAM there holds no instruction.
    EXPECT_STREQ(e.what(), "unimplemented instruction 0x0000 at 0x0c300000");
  }
  EXPECT_EQ(sys().untranslated_targets.total, 1u);
  ASSERT_EQ(sys().untranslated_calls.size(), 1u);
  EXPECT_EQ(sys().untranslated_calls[0].target, 0x0C300000u);
  EXPECT_EQ(sys().untranslated_calls[0].from_pc, 0x0C010200u);
}

}  // namespace
}  // namespace vexil
