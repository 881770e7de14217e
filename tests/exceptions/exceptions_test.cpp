// The exception model and untranslated code of a real System: nested
// handlers, task switches, TRAPA, RTE outside handlers, interpreted handlers,
// untranslated calls and resumptions, and the state every unwind restores.
#include <cstdlib>
#include <stdexcept>
#include <string>

#include "exc_fixture.h"
#include "sh4/trace.h"
#include "support/env.h"

namespace vexil::exctest {
namespace {

using sh4::kSrBl;
using sh4::kSrMd;
using sh4::kSrRb;

TEST_F(ExcTest, ANestedInterruptReturnsNormallyToBothLevels) {
  use({kTranslatedIrqEntry});
  sys().holly_intc.raise(kLevel4);
  g_body = [](Context* c, Memory* m) {
    if (m->read32(kIntevt) != 0x360) {
      m->write32(kIstnrm, 1u << kLevel6);
      return;
    }
    // The outer handler acknowledges, saves SSR and SPC as a nesting-aware
    // handler does, and unblocks; a level-6 source arrives meanwhile.
    m->write32(kIstnrm, 1u << kLevel4);
    g_sys->holly_intc.raise(kLevel6);
    const u32 ssr = c->ssr, spc = c->spc;
    sh4::sh4_write_sr(c, kSrMd | kSrRb | (4u << 4));
    sh4::poll_point(c, m, kVbr + 0x640);
    sh4::sh4_write_sr(c, kSrMd | kSrRb | kSrBl | (4u << 4));
    c->ssr = ssr;
    c->spc = spc;
  };
  sh4::poll_interrupts(&ctx(), &mem());

  ASSERT_EQ(g_seen.size(), 2u);
  EXPECT_EQ(g_seen[0].intevt, 0x360u);
  EXPECT_EQ(g_seen[0].nesting, 1u);
  EXPECT_EQ(g_seen[0].frames, 1u);
  EXPECT_EQ(g_seen[0].spc, kTaskPc);
  EXPECT_TRUE(g_seen[0].native_flag);
  EXPECT_EQ(g_seen[1].intevt, 0x320u);
  EXPECT_EQ(g_seen[1].nesting, 2u);
  EXPECT_EQ(g_seen[1].frames, 2u);
  EXPECT_EQ(g_seen[1].spc, kVbr + 0x640);  // the outer handler's poll point
  EXPECT_EQ(g_seen[1].sp, kTaskSp);
  expect_no_handler_running();
  EXPECT_EQ(sys().max_nesting, 2u);
  EXPECT_EQ(sys().interrupts, 2u);
  EXPECT_EQ(sys().task_switches, 0u);
  EXPECT_EQ(ctx().pc, kTaskPc);
  EXPECT_EQ(ctx().r[15], kTaskSp);
  EXPECT_EQ(sh4::sh4_read_sr(&ctx()), kUserSr);
  EXPECT_EQ(ctx().r[3], 0x103u);  // bank 0 back
}

TEST_F(ExcTest, ATaskSwitchIsResumedByRunGuestInTheOtherTask) {
  use({kTranslatedIrqEntry, kTaskAEntry, kTaskBEntry});
  sys().holly_intc.raise(kLevel6);
  g_body = [](Context* c, Memory* m) {
    m->write32(kIstnrm, 1u << kLevel6);
    c->spc = kTaskB;
    c->r[15] = kTaskBSp;
  };
  ctx().next_poll = 0;
  sh4::run_guest_at(&ctx(), &mem(), 0x8C020000);

  EXPECT_EQ(g_a_after_poll, 0u);  // task A's host frame was abandoned
  EXPECT_TRUE(g_b.ran);
  EXPECT_EQ(g_b.sp, kTaskBSp);
  EXPECT_EQ(g_b.nesting, 0u);
  expect_no_handler_running();
  EXPECT_EQ(sys().task_switches, 1u);
  ASSERT_EQ(sys().switch_records.size(), 1u);
  const SwitchRecord& r = sys().switch_records[0];
  EXPECT_EQ(r.frame_pc, kTaskPc);
  EXPECT_EQ(r.frame_sp, kTaskSp);
  EXPECT_EQ(r.spc, kTaskB);
  EXPECT_EQ(r.sp, kTaskBSp);
  EXPECT_EQ(sh4::sh4_read_sr(&ctx()), kUserSr);

  // The translated handler made no untranslated call, and the non-local
  // return left it: the next untranslated call still returns to its PR.
  ctx().pc = 0x0C040004;
  ctx().pr = 0x0C040008;
  ctx().r[4] = 40;
  ctx().r[5] = 2;
  sh4::call_indirect(&ctx(), &mem(), g::u_add);
  EXPECT_EQ(ctx().r[0], 42u);
  EXPECT_EQ(ctx().pc, 0x0C040008u);
}

TEST_F(ExcTest, ASwitchIsAChangedSpcOrR15AtTheRte) {
  use({kTranslatedIrqEntry});
  struct Case {
    const char* name;
    bool new_spc;
    bool new_sp;
    bool switched;
  };
  const Case cases[] = {
      {"other registers only", false, false, false},
      {"spc", true, false, true},
      {"r15 only", false, true, true},
      {"both", true, true, true},
  };
  u64 switches = 0;
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    ctx().pc = kTaskPc;
    ctx().r[15] = kTaskSp;
    g_body = [&k](Context* c, Memory* m) {
      m->write32(kIstnrm, 1u << kLevel6);
      for (u32 i = 8; i < 15; ++i) c->r[i] = 0xDEAD0000 + i;
      c->pr = 0x0C0DDDD0;
      c->macl = 1;
      if (k.new_spc) c->spc = kTaskB;
      if (k.new_sp) c->r[15] = kTaskBSp;
    };
    const u32 target = interrupt_at_poll();
    expect_no_handler_running();
    const u32 want_pc = k.new_spc ? kTaskB : kTaskPc;
    EXPECT_EQ(ctx().pc, want_pc);
    EXPECT_EQ(target, k.switched ? want_pc : 0u);
    if (k.switched) ++switches;
    EXPECT_EQ(sys().task_switches, switches);
    EXPECT_EQ(ctx().r[15], k.new_sp ? kTaskBSp : kTaskSp);
  }
  EXPECT_EQ(sys().max_nesting, 1u);
}

TEST_F(ExcTest, AnRteWithNoFrameIsAJumpToSpc) {
  ctx().spc = 0x0C044440;
  ctx().ssr = kUserSr | 0x31;  // T set, IMASK 3
  sh4::sh4_write_sr(&ctx(), kSrMd | kSrRb | kSrBl);
  ctx().r[15] = 0x12345678;
  EXPECT_FALSE(sh4::sh4_rte(&ctx(), &mem()));
  EXPECT_EQ(ctx().pc, 0x0C044440u);
  EXPECT_EQ(sh4::sh4_read_sr(&ctx()), kUserSr | 0x31);
  EXPECT_EQ(ctx().r[3], 0x103u);  // RB cleared: bank 0 back
  EXPECT_EQ(sys().task_switches, 0u);
  EXPECT_TRUE(sys().switch_records.empty());
}

TEST_F(ExcTest, WithoutTheRepairSwitchAnySpcIsASwitch) {
  ASSERT_FALSE(System::switches().repair_switch);
  use({kTranslatedIrqEntry});
  g_body = [](Context* c, Memory* m) {
    m->write32(kIstnrm, 1u << kLevel6);
    c->spc = 0x0C300000;
  };
  EXPECT_EQ(interrupt_at_poll(), 0x0C300000u);
  EXPECT_EQ(sys().task_switches, 1u);
}

TEST_F(ExcTest, TheNinthAndLaterSwitchesAreCountedButNotRecorded) {
  use({kTranslatedIrqEntry});
  u32 next = kTaskB;
  g_body = [&next](Context* c, Memory* m) {
    m->write32(kIstnrm, 1u << kLevel6);
    c->spc = next;
  };
  for (u32 i = 0; i < 10; ++i) {
    next = kTaskB + 0x100 * i;
    EXPECT_EQ(interrupt_at_poll(), next);
  }
  EXPECT_EQ(sys().task_switches, 10u);
  ASSERT_EQ(sys().switch_records.size(), 8u);
  EXPECT_EQ(sys().switch_records[0].frame_pc, kTaskPc);
  EXPECT_EQ(sys().switch_records[1].frame_pc, kTaskB);  // interrupted in the task switched to
  EXPECT_EQ(sys().switch_records[7].spc, kTaskB + 0x700);
  expect_no_handler_running();
}

TEST_F(ExcTest, TrapaStoresTraAndExpevtAndReturnsAfterTheTrap) {
  sys().interpret_handlers = true;
  ctx().pc = g::trap_program;
  sh4::InterpreterLimits limits;
  EXPECT_EQ(sh4::interpret(ctx(), mem(), kHostPr, limits, nullptr),
            sh4::InterpreterResult::Returned);
  EXPECT_EQ(ctx().r[8], 0x42u << 2);   // TRA as the handler read it
  EXPECT_EQ(ctx().r[9], 0x160u);       // EXPEVT
  EXPECT_EQ(ctx().r[11], 4u);          // went on after the TRAPA
  EXPECT_EQ(ctx().spc, g::trap_insn + 2);  // the address after the TRAPA
  EXPECT_EQ(sys().traps, 1u);
  EXPECT_EQ(sys().max_nesting, 1u);
  expect_no_handler_running();

  // Only the low 8 bits of the immediate reach TRA.
  ctx().pc = g::trap_insn;
  sys().trapa(&ctx(), &mem(), 0x1FF);
  EXPECT_EQ(sys().memory.TRA, 0x3FCu);
  EXPECT_EQ(sys().memory.EXPEVT, 0x160u);
  EXPECT_EQ(ctx().r[8], 0x3FCu);
  EXPECT_EQ(sys().traps, 2u);
  EXPECT_EQ(ctx().next_poll, sh4::kNoPoll);  // nothing pending, nothing armed
}

TEST_F(ExcTest, ATaskSwitchedOutOfATrapaHandlerResumesAfterTheTrapa) {
  // Task A traps into a switcher that saves its SPC and R15 and runs task B;
  // B traps back to A's saved SPC. Resumed there, A must go on after its
  // TRAPA (to the translated stop), not take the trap a second time.
  sys().interpret_handlers = true;
  use({kStopEntry});
  mem().write32(g::trap_mode, 1);
  ctx().r[15] = kTaskSp;
  try {
    sh4::run_guest_at(&ctx(), &mem(), g::switch_task_a);
    FAIL() << "no stop";
  } catch (const StopRun& s) {
    EXPECT_EQ(s.reason, kTestStop);
  }
  EXPECT_EQ(mem().read32(g::a_traps), 1u);
  EXPECT_EQ(sys().traps, 2u);
  EXPECT_EQ(sys().task_switches, 2u);
  EXPECT_EQ(ctx().r[15], kTaskSp);
  expect_no_handler_running();
}

TEST_F(ExcTest, AnInterpretedHandlerRunsInItsOwnBankAndReturns) {
  sys().interpret_handlers = true;
  use({kTranslatedIrqEntry});  // not used: handlers are interpreted
  EXPECT_EQ(interrupt_at_poll(), 0u);
  EXPECT_TRUE(g_seen.empty());
  EXPECT_EQ(mem().read32(g::irq_count), 1u);
  EXPECT_FALSE(sys().holly_intc.is_raised(kLevel6));
  EXPECT_EQ(sys().interrupts, 1u);
  EXPECT_EQ(sys().max_nesting, 1u);
  expect_no_handler_running();
  EXPECT_EQ(ctx().pc, kTaskPc);
  EXPECT_EQ(sh4::sh4_read_sr(&ctx()), kUserSr);
  for (u32 i = 0; i < 8; ++i) EXPECT_EQ(ctx().r[i], 0x100 + i) << i;

  // The same handler switching tasks leaves through the interpreter.
  mem().write32(g::irq_mode, 1);
  mem().write32(g::irq_new_spc, kTaskB);
  mem().write32(g::irq_new_sp, kTaskBSp);
  EXPECT_EQ(interrupt_at_poll(), kTaskB);
  EXPECT_EQ(ctx().r[15], kTaskBSp);
  EXPECT_EQ(sys().task_switches, 1u);
  expect_no_handler_running();
}

TEST_F(ExcTest, AnUntranslatedHandlerIsInterpretedUpToItsRte) {
  // Nothing at VBR + 0x600 is translated: the dispatcher hands the handler
  // address to the interpreter, which runs it up to its RTE.
  EXPECT_EQ(interrupt_at_poll(), 0u);
  EXPECT_EQ(mem().read32(g::irq_count), 1u);
  ASSERT_EQ(sys().untranslated_calls.size(), 1u);
  EXPECT_EQ(sys().untranslated_calls[0].target, kVbr + 0x600);
  EXPECT_EQ(sys().untranslated_calls[0].from_pc, kVbr + 0x600);
  EXPECT_EQ(ctx().pc, kTaskPc);
  expect_no_handler_running();
}

// A translated subroutine whose code is an RTE.
constexpr u32 kSubRte = 0x0C040100;
inline void sub_rte(Context* c, Memory* m) {
  c->cycles += 2;
  c->pc = kSubRte;
  sh4::rte_point(c, m);
}

TEST_F(ExcTest, AnRteInASubroutineOfATranslatedHandlerEndsTheException) {
  use({kTranslatedIrqEntry});
  for (const bool translated : {true, false}) {
    SCOPED_TRACE(translated ? "translated subroutine" : "untranslated subroutine");
    bool tail_ran = false;
    g_body = [&](Context* c, Memory* m) {
      m->write32(kIstnrm, 1u << kLevel6);
      c->pc = kVbr + 0x700;
      c->pr = kVbr + 0x704;
      if (translated) sub_rte(c, m);
      else sh4::call_indirect(c, m, g::u_rte);
      // The interpreter stops at that RTE; translated code must not run on.
      tail_ran = true;
    };
    ctx().pc = kTaskPc;
    ctx().pr = kHostPr;
    const u64 interrupts = sys().interrupts;
    EXPECT_EQ(interrupt_at_poll(), 0u);
    EXPECT_FALSE(tail_ran);
    EXPECT_EQ(sys().interrupts, interrupts + 1);
    EXPECT_EQ(ctx().pc, kTaskPc);
    EXPECT_EQ(sh4::sh4_read_sr(&ctx()), kUserSr);
    EXPECT_EQ(sys().task_switches, 0u);
    expect_no_handler_running();
  }
}

TEST_F(ExcTest, AnUntranslatedCallFromATranslatedHandlerReturnsToItsCaller) {
  use({kTranslatedIrqEntry});
  u32 after_call = 0;
  g_body = [&after_call](Context* c, Memory* m) {
    m->write32(kIstnrm, 1u << kLevel6);
    c->r[4] = 7;
    c->r[5] = 5;
    c->pc = kVbr + 0x700;
    c->pr = kVbr + 0x704;
    sh4::call_indirect(c, m, g::u_add);
    after_call = c->r[0];
    EXPECT_EQ(c->pc, kVbr + 0x704);  // stopped at the callee's RTS
    EXPECT_EQ(g_sys->nesting, 1u);   // the handler still runs
  };
  EXPECT_EQ(interrupt_at_poll(), 0u);
  ASSERT_EQ(g_seen.size(), 1u);
  EXPECT_TRUE(g_seen[0].native_flag);
  EXPECT_EQ(after_call, 12u);
  EXPECT_EQ(ctx().pc, kTaskPc);
  EXPECT_EQ(sh4::sh4_read_sr(&ctx()), kUserSr);
  expect_no_handler_running();
}

// A translated function whose range covers u_add but whose only block is its
// start: a computed call to u_add enters it, and its block dispatch passes
// the address on.
constexpr u32 kCoverStart = g::u_add - 0x20;
inline void cover_resume(Context* c, Memory* m, u32 rp) {
  if (rp != 0 && rp != (kCoverStart & sh4::kAddr29)) {
    sh4::resume_in_other_function(c, m, rp);
    return;
  }
  FAIL() << "the function's start is never called here";
}
inline void cover_entry(Context* c, Memory* m) { cover_resume(c, m, 0); }

TEST_F(ExcTest, ACallIntoTheMiddleOfAFunctionEndsAtTheCalleesReturn) {
  use({{kCoverStart, cover_entry, nullptr, 0, g::u_add + 0x20, cover_resume}, kStopEntry,
       kTranslatedIrqEntry});
  // PR leads to code that stops the run: interpreting past the callee's RTS
  // would reach it.
  const auto call_u_add = [](Context* c, Memory* m) {
    c->pc = 0x0C040004;
    c->pr = g::u_to_stop;
    c->r[4] = 40;
    c->r[5] = 2;
    sh4::call_indirect(c, m, g::u_add);
    EXPECT_EQ(c->r[0], 42u);
    EXPECT_EQ(c->pc, g::u_to_stop);  // stopped at the callee's return
  };
  call_u_add(&ctx(), &mem());
  ASSERT_EQ(sys().untranslated_calls.size(), 1u);
  EXPECT_EQ(sys().untranslated_calls[0].target, g::u_add);
  EXPECT_EQ(sys().untranslated_calls[0].from_pc, 0x0C040004u);

  // The same call made by a translated interrupt handler returns into it.
  bool after_call = false;
  g_body = [&](Context* c, Memory* m) {
    m->write32(kIstnrm, 1u << kLevel6);
    call_u_add(c, m);
    after_call = true;
  };
  ctx().pc = kTaskPc;
  EXPECT_EQ(interrupt_at_poll(), 0u);
  EXPECT_TRUE(after_call);
  EXPECT_EQ(ctx().pc, kTaskPc);
  expect_no_handler_running();
}

TEST_F(ExcTest, UntranslatedCallsRunInTheInterpreterAndAreRecorded) {
  use({kMarkEntry});
  for (u32 i = 0; i < 33; ++i) {
    ctx().pc = 0x0C040004 + 0x10 * i;
    ctx().pr = 0x0C040008 + 0x10 * i;
    ctx().r[4] = i;
    ctx().r[5] = 100;
    sh4::call_indirect(&ctx(), &mem(), g::u_add);
    ASSERT_EQ(ctx().r[0], 100 + i);
    ASSERT_EQ(ctx().pc, 0x0C040008 + 0x10 * i);
  }
  EXPECT_EQ(sys().untranslated_targets.total, 33u);
  ASSERT_EQ(sys().untranslated_calls.size(), 32u);
  EXPECT_EQ(sys().untranslated_calls[0].target, g::u_add);
  EXPECT_EQ(sys().untranslated_calls[0].from_pc, 0x0C040004u);
  EXPECT_EQ(sys().untranslated_calls[31].from_pc, 0x0C040004u + 0x10 * 31);
  const auto entries = sys().untranslated_targets.sorted();
  ASSERT_EQ(entries.size(), 1u);
  EXPECT_EQ(entries[0].address, g::u_add);
  EXPECT_EQ(entries[0].size, 4u);
  EXPECT_EQ(entries[0].is_write, 0u);
  EXPECT_EQ(entries[0].count, 33u);

  // Interpreted code enters translated code it calls.
  ctx().pc = 0x0C050000;
  ctx().pr = 0x0C050004;
  ctx().r[4] = 9;
  ctx().r[15] = kTaskSp;
  sh4::call_indirect(&ctx(), &mem(), g::u_calls);
  EXPECT_EQ(ctx().r[9], 0x77u);
  EXPECT_EQ(ctx().r[0], 10u);
  EXPECT_EQ(ctx().pc, 0x0C050004u);
  EXPECT_EQ(ctx().r[15], kTaskSp);
  EXPECT_EQ(sys().untranslated_targets.total, 34u);
  EXPECT_EQ(sys().untranslated_calls.size(), 32u);
}

TEST_F(ExcTest, FaultsAndStopsInsideUntranslatedCodeKeepTheRecords) {
  use({kStopEntry});
  ctx().pc = 0x0C050000;
  try {
    sh4::call_indirect(&ctx(), &mem(), g::u_bad);
    FAIL() << "no fault";
  } catch (const std::runtime_error& e) {
    EXPECT_EQ(std::string(e.what()),
              "unimplemented instruction 0x0000 at " + sh4::hex_string(g::u_bad));
  }
  // A resumption never ends at a return address: its RTS goes on to PR,
  // which jumps into translated code that stops the run.
  ctx().pc = 0x0C060000;
  ctx().pr = g::u_to_stop;
  try {
    sys().resume_untranslated(&ctx(), &mem(), g::u_resume);
    FAIL() << "no stop";
  } catch (const StopRun& s) {
    EXPECT_EQ(s.reason, kTestStop);
  }
  EXPECT_EQ(ctx().r[10], 0x5Au);
  ASSERT_EQ(sys().untranslated_calls.size(), 2u);
  EXPECT_EQ(sys().untranslated_calls[0].target, g::u_bad);
  EXPECT_EQ(sys().untranslated_calls[1].target, g::u_resume);
  EXPECT_EQ(sys().untranslated_calls[1].from_pc, 0x0C060000u);
  EXPECT_EQ(sys().untranslated_targets.total, 2u);
}

// A stop request thrown inside a handler, from three places, two handlers
// deep: every frame is popped, nesting restored, in_native_handler and
// syncing cleared, and the next interrupt is taken normally.
TEST_F(ExcTest, AStopInsideNestedHandlersRestoresTheirState) {
  enum Where { kHandler, kSchedulerEvent, kUntranslatedCallee };
  use({kTranslatedIrqEntry, kStopEntry});
  const u32 stopper =
      sys().scheduler.add_event("stopper", [](u64, u64) { throw StopRun{kTestStop}; });
  for (Where where : {kHandler, kSchedulerEvent, kUntranslatedCallee}) {
    SCOPED_TRACE(where);
    g_seen.clear();
    ctx().pc = kTaskPc;
    ctx().r[15] = kTaskSp;
    g_body = [&](Context* c, Memory* m) {
      if (m->read32(kIntevt) == 0x360) {  // outer: unblock for the inner one
        m->write32(kIstnrm, 1u << kLevel4);
        g_sys->holly_intc.raise(kLevel6);
        sh4::sh4_write_sr(c, kSrMd | kSrRb | (4u << 4));
        sh4::poll_point(c, m, kVbr + 0x640);
        ADD_FAILURE() << "the outer handler went on";
        return;
      }
      EXPECT_TRUE(g_sys->in_native_handler);
      switch (where) {
        case kHandler:
          throw StopRun{kTestStop};
        case kSchedulerEvent:
          g_sys->scheduler.schedule(stopper, 1);
          c->cycles += 10;
          m->read32(kIstnrm);  // a device access catches the scheduler up
          break;
        case kUntranslatedCallee:
          c->pc = kVbr + 0x700;
          sh4::call_indirect(c, m, g::u_to_stop);
          break;
      }
      ADD_FAILURE() << "no stop";
    };
    sys().holly_intc.raise(kLevel4);
    try {
      sys().poll(&ctx(), &mem());
      ADD_FAILURE() << "the stop did not come out";
    } catch (const StopRun& s) {
      EXPECT_EQ(s.reason, kTestStop);
    }
    ASSERT_EQ(g_seen.size(), 2u);
    EXPECT_EQ(g_seen[1].nesting, 2u);
    expect_no_handler_running();
    EXPECT_EQ(sys().max_nesting, 2u);

    // Still sound: a plain interrupt now nests one deep and returns.
    g_seen.clear();
    g_body = [](Context*, Memory* m) { m->write32(kIstnrm, 1u << kLevel6); };
    sh4::sh4_write_sr(&ctx(), kUserSr);
    ctx().pc = kTaskPc;
    EXPECT_EQ(interrupt_at_poll(), 0u);
    ASSERT_EQ(g_seen.size(), 1u);
    EXPECT_EQ(g_seen[0].nesting, 1u);
    EXPECT_EQ(g_seen[0].frames, 1u);
    EXPECT_EQ(ctx().pc, kTaskPc);
    expect_no_handler_running();
  }
}

// A handler that unmasks a source it never acknowledges re-enters without
// end; the entry past the limit is a fault, and the unwind through every
// level leaves no handler running. The host stack the levels took is
// measured so that the main thread's stack size can be checked against it.
TEST_F(ExcTest, EndlessNestingStopsAtTheLimitWithAFault) {
  for (bool interpreted : {false, true}) {
    SCOPED_TRACE(interpreted ? "interpreted" : "translated");
    sh4::reset_dispatch_state();
    use({kTranslatedIrqEntry, kProbeEntry});
    g_seen.clear();
    g_probe_sp.clear();
    sys().max_nesting = 0;
    sys().interpret_handlers = interpreted;
    mem().write32(g::irq_mode, 2);
    g_body = [](Context* c, Memory* m) {
      sh4::sh4_write_sr(c, kSrMd | kSrRb);
      for (;;) {
        c->cycles += 2;
        sh4::poll_point(c, m, kVbr + 0x640);
      }
    };
    sh4::sh4_write_sr(&ctx(), kUserSr);
    ctx().pc = kTaskPc;
    sys().holly_intc.raise(kLevel6);
    try {
      sys().poll(&ctx(), &mem());
      ADD_FAILURE() << "no fault";
    } catch (const std::runtime_error& e) {
      EXPECT_EQ(std::string(e.what()),
                "exception nesting exceeds " + std::to_string(System::kMaxNesting) +
                    " handlers at pc " + sh4::hex_string(interpreted ? g::irq_spin : kVbr + 0x640) +
                    " (vector 0x600)");
    }
    EXPECT_EQ(sys().max_nesting, System::kMaxNesting);
    expect_no_handler_running();
    const std::vector<const void*>& sp = interpreted ? g_probe_sp : [] {
      std::vector<const void*> v;
      for (const Seen& s : g_seen) v.push_back(s.host_sp);
      return v;
    }();
    ASSERT_EQ(sp.size(), System::kMaxNesting);
    const auto per_level =
        (static_cast<const char*>(sp.front()) - static_cast<const char*>(sp.back())) /
        static_cast<std::ptrdiff_t>(System::kMaxNesting - 1);
    RecordProperty(interpreted ? "interpreted_stack_per_level" : "translated_stack_per_level",
                   static_cast<int>(per_level));
    EXPECT_GT(per_level, 0);
  }
}

class ScopedEnv {
 public:
  ScopedEnv(const char* name, const char* value) : name_(name) { ::testkit::set_env(name, value); }
  ~ScopedEnv() { ::testkit::unset_env(name_); }

 private:
  const char* name_;
};

TEST_F(ExcTest, TraceLinesOfEntryReturnAndSwitch) {
  use({kTranslatedIrqEntry});
  std::string text;
  {
    ScopedEnv a("VEXIL_TRACE_SWITCH", "1"), b("VEXIL_TRACE_NONLOCAL", "1"),
        c("VEXIL_TRACE_HOOK", "1");
    sh4::reload_trace_switches();
    g_body = [](Context* c, Memory* m) {
      m->write32(kIstnrm, 1u << kLevel6);
      c->spc = kTaskB;
      c->pr = 0x0C0E0000;
    };
    ctx().pr = 0x0C0D0000;
    testing::internal::CaptureStderr();
    EXPECT_EQ(interrupt_at_poll(), kTaskB);
    text = testing::internal::GetCapturedStderr();
  }
  sh4::reload_trace_switches();
  auto has = [&text](const std::string& line) {
    EXPECT_NE(text.find(line), std::string::npos) << line << "\nin:\n" << text;
  };
  has("exc: vec 0x600 pc 0x0c020010 spc 0x0c020010 pr 0x0c0d0000 r15 0x8c00f000 nesting 1 depth "
      "1\n");
  has("irq: vector 0x600 at pc 0x0c020010 pr 0x0c0d0000 r15 0x8c00f000 nesting 1\n");
  has("rte: spc 0x8c030000 frame_pc 0x0c020010 r15 0x8c00f000 frame_sp 0x8c00f000 sr 0x70000000 "
      "ssr 0x40000000\n");
  has("switch: spc 0x8c030000 sp 0x8c00f000 frame_pc 0x0c020010 frame_sp 0x8c00f000 nesting 1\n");
  has("irq done: pr 0x0c0d0000 -> 0x0c0e0000, r15 0x8c00f000 -> 0x8c00f000\n");
  // The switch line comes before the unwind's "irq done".
  EXPECT_LT(text.find("switch:"), text.find("irq done:"));
}

TEST_F(ExcTest, TraceLinesOfUntranslatedCalls) {
  ScopedEnv a("VEXIL_TRACE_HANDLER", "1");
  System::reload_switches();
  ctx().pc = 0x0C040004;
  ctx().pr = 0x0C040008;
  testing::internal::CaptureStderr();
  sh4::call_indirect(&ctx(), &mem(), g::u_add);
  EXPECT_EQ(interrupt_at_poll(), 0u);  // the untranslated handler at VBR + 0x600
  const std::string text = testing::internal::GetCapturedStderr();
  ::testkit::unset_env("VEXIL_TRACE_HANDLER");
  System::reload_switches();
  EXPECT_EQ(text,
            "untranslated: target 0x8c010800 return_to(pr) 0x0c040008 r15 0x8c00f000\n"
            "untranslated: target 0x8c010800 ended Returned(early) pc 0x0c040008 r15 0x8c00f000\n"
            "untranslated: target 0x8c010600 return_to(pr) 0x00000000 r15 0x8c00f000\n"
            "untranslated: target 0x8c010600 ended Rte pc 0x0c040008 r15 0x8c00f000\n");
}

}  // namespace
}  // namespace vexil::exctest
