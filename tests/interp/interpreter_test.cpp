// The interpreter's run loop: stops, delay slots, polls and the hand-over to
// translated code, on small assembled programs.
#include <gtest/gtest.h>

#include <cstdlib>
#include <stdexcept>
#include <string>

#include "sh4/interpreter.h"
#include "snippets.h"
#include "support/kit_programs.h"
#include "support/test_kit.h"
#include "support/env.h"

namespace vexil::sh4 {
namespace {

namespace s = ::vexil::sh4asm::snippets_sym;
using testkit::FakeHooks;
using testkit::FlatMemory;
using testkit::HookEvent;

constexpr u32 kSentinel = 0x0CFFFF00u;

class InterpreterTest : public ::testing::Test {
 protected:
  void SetUp() override {
    reset_dispatch_state();
    testkit::register_kit_functions();
    mem.load(sh4asm::snippets_address, sh4asm::snippets, sh4asm::snippets_size);
    testkit::load_kit_code(mem);
    c = testkit::power_on_context();
    c.next_poll = kNoPoll;
    c.pr = kSentinel;
    c.r[15] = 0x0C800000u;
  }
  void TearDown() override { reset_dispatch_state(); }

  InterpreterResult run(u32 pc, u32 return_to, InterpreterLimits lim = {}) {
    c.pc = pc;
    return interpret(c, mem, return_to, lim, &stats);
  }

  FlatMemory mem;
  FakeHooks hooks;
  testkit::ScopedHooks scoped{&hooks};
  Context c{};
  InterpreterStats stats;
};

// One row per stop rule or delay-slot rule.
TEST_F(InterpreterTest, BranchesAndSlots) {
  // A taken BT whose target is return_to: +2 cycles.
  c.t = 1;
  EXPECT_EQ(run(s::bt_ret, s::bt_ret_target), InterpreterResult::Returned);
  EXPECT_EQ(c.pc, s::bt_ret_target);
  EXPECT_EQ(c.cycles, 2u);
  EXPECT_EQ(stats.steps, 1u);

  // Not taken: the next instruction.
  c.t = 0;
  c.cycles = 0;
  EXPECT_EQ(run(s::bt_ret, kSentinel, {.max_steps = stats.steps + 1}), InterpreterResult::StepLimit);
  EXPECT_EQ(c.pc, s::bt_ret + 2);
  EXPECT_EQ(c.cycles, 1u);

  // A not-taken BF/S still runs its slot and continues at pc + 4.
  c.t = 1;
  c.r[0] = 0;
  stats = {};
  EXPECT_EQ(run(s::bfs_not_taken, kSentinel, {.max_steps = 2}), InterpreterResult::StepLimit);
  EXPECT_EQ(c.pc, s::bfs_next);
  EXPECT_EQ(c.r[0], 1u);

  // JSR @R1 whose slot clears R1 jumps to the old R1; PR = pc + 4.
  c.r[1] = s::bsr_target;
  stats = {};
  EXPECT_EQ(run(s::jsr_slot, kSentinel, {.max_steps = 2}), InterpreterResult::StepLimit);
  EXPECT_EQ(c.pc, s::bsr_target);
  EXPECT_EQ(c.pr, s::jsr_slot + 4);
  EXPECT_EQ(c.r[1], 0u);

  // BSR's slot sees the new PR.
  stats = {};
  EXPECT_EQ(run(s::bsr_slot, kSentinel, {.max_steps = 2}), InterpreterResult::StepLimit);
  EXPECT_EQ(c.r[2], s::bsr_slot + 4);
  EXPECT_EQ(c.pc, s::bsr_target);

  // RTS returns to the PR read before its slot loaded a new one.
  c.pr = kSentinel;
  c.r[2] = 0x0C123456u;
  EXPECT_EQ(run(s::rts_lds, kSentinel), InterpreterResult::Returned);
  EXPECT_EQ(c.pc, kSentinel);
  EXPECT_EQ(c.pr, 0x0C123456u);

  // max_steps 1 with a delayed branch: the slot still runs, 2 steps.
  stats = {};
  EXPECT_EQ(run(s::bra_fwd, kSentinel, {.max_steps = 1}), InterpreterResult::StepLimit);
  EXPECT_EQ(stats.steps, 2u);
  EXPECT_EQ(c.pc, s::bra_fwd_target);
}

TEST_F(InterpreterTest, SlotUsesItsOwnAddressForPcRelativeLoads) {
  EXPECT_EQ(run(s::pcrel_slot, s::pcrel_slot_done), InterpreterResult::Returned);
  EXPECT_EQ(c.r[3], 0xFFFF8123u);
}

TEST_F(InterpreterTest, BranchInDelaySlotFails) {
  try {
    run(s::branch_in_slot, kSentinel);
    FAIL() << "no error";
  } catch (const std::runtime_error& e) {
    char want[64];
    std::snprintf(want, sizeof want, "unimplemented instruction 0x%04x at 0x%08x", 0x89FD,
                  s::branch_in_slot + 2);
    EXPECT_STREQ(e.what(), want);
  }
}

TEST_F(InterpreterTest, PollRules) {
  // The poll leaves next_poll at 0, so every poll point that polls is seen.
  hooks.on_poll = [](Context* ctx, Memory*) { ctx->next_poll = 0; };
  c.next_poll = 0;
  // Entry polls; a forward BRA never does.
  EXPECT_EQ(run(s::bra_fwd, kSentinel, {.max_steps = 3}), InterpreterResult::StepLimit);
  EXPECT_EQ(hooks.count(HookEvent::kPoll), 1u);

  // After LDC R0,SR the first backward branch skips its poll, the next polls.
  hooks.events.clear();
  stats = {};
  c.r[0] = 0x700000E0u;  // only IMASK changes: no bank switch
  c.r[1] = 3;
  c.pr = kSentinel;
  EXPECT_EQ(run(s::ldc_loop, kSentinel), InterpreterResult::Returned);
  ASSERT_EQ(hooks.count(HookEvent::kPoll), 2u);  // entry, second back-edge
  EXPECT_EQ(hooks.events[1].value, s::ldc_loop_head);
  EXPECT_EQ(c.sr, 0x700000E0u);
}

TEST_F(InterpreterTest, RteOutsideAndInsideHandler) {
  // Outside a handler it continues at SPC, entering translated code there;
  // SPC is not compared with return_to.
  c.ssr = 0x700000F0u;
  c.spc = testkit::kit::sum_to;
  c.r[4] = 3;
  c.pr = kSentinel;
  EXPECT_EQ(run(s::rte_cont, kSentinel, {.enter_translated = true}), InterpreterResult::Returned);
  EXPECT_EQ(c.r[0], 6u);
  EXPECT_EQ(stats.translated_calls, 1u);
  EXPECT_EQ(c.pc, kSentinel);

  stats = {};
  c.spc = kSentinel;
  EXPECT_EQ(run(s::rte_cont, kSentinel, {.max_steps = 2}), InterpreterResult::StepLimit);
  EXPECT_EQ(c.pc, kSentinel);

  // Inside a handler it ends the interpreter call.
  hooks.in_exception_result = true;
  c.spc = s::bt_ret;
  EXPECT_EQ(run(s::rte_cont, kSentinel), InterpreterResult::Rte);
  EXPECT_EQ(c.pc, s::bt_ret);
}

// A "translated" function that changes PR and returns normally.
void sets_pr(Context* ctx, Memory*) { ctx->pr = 0x0C0DEAD0u; ctx->r[7] = 7; }
void sets_r7(Context* ctx, Memory*) { ctx->r[7] = 8; }

TEST_F(InterpreterTest, HandOverToTranslatedCode) {
  static const FunctionEntry entry{0x0C020000u, sets_pr, nullptr, 0, 0x0C020002u, nullptr};
  register_translated_functions(&entry, 1);
  // A call continues after the delay slot whatever PR holds.
  c.r[1] = 0x8C020000u;
  EXPECT_EQ(run(s::call_tr, kSentinel, {.enter_translated = true, .max_steps = 2}),
            InterpreterResult::StepLimit);
  EXPECT_EQ(c.pc, s::call_tr_after);
  EXPECT_EQ(c.r[7], 7u);
  EXPECT_EQ(stats.translated_calls, 1u);

  // Without enter_translated the callee is interpreted.
  stats = {};
  c.r[1] = testkit::kit::sum_to;
  EXPECT_EQ(run(s::call_tr, kSentinel, {.max_steps = 2}), InterpreterResult::StepLimit);
  EXPECT_EQ(c.pc, testkit::kit::sum_to);
  EXPECT_EQ(stats.translated_calls, 0u);

  // A register jump into translated code is a tail call: PR == return_to stops.
  c.r[1] = testkit::kit::sum_to;
  c.r[4] = 4;
  c.pr = kSentinel;
  EXPECT_EQ(run(s::jmp_tr, kSentinel, {.enter_translated = true}), InterpreterResult::Returned);
  EXPECT_EQ(c.r[0], 10u);
  EXPECT_EQ(c.pc, kSentinel);

  // A non-local return out of translated code: caught when asked, else passes.
  c.r[1] = testkit::kit::jumper;
  c.r[4] = s::bt_ret;
  stats = {};
  EXPECT_EQ(run(s::call_tr, kSentinel,
                {.enter_translated = true, .catch_nonlocal = true, .max_steps = 2}),
            InterpreterResult::StepLimit);
  EXPECT_EQ(c.pc, s::bt_ret);
  EXPECT_THROW(run(s::call_tr, kSentinel, {.enter_translated = true}), NonLocalReturn);
}

TEST_F(InterpreterTest, NativeRangeAlwaysRunsTheNativeFunction) {
  static const FunctionEntry entry{s::native_stub, sets_r7, nullptr, 0, s::native_stub + 2,
                                   nullptr};
  register_translated_functions(&entry, 1);
  // BSR into the native range: entered even with enter_translated off.
  EXPECT_EQ(run(s::native_caller, kSentinel,
                {.native_lo = s::native_stub, .native_hi = s::native_stub + 2, .max_steps = 2}),
            InterpreterResult::StepLimit);
  EXPECT_EQ(c.pc, s::native_caller + 4);
  EXPECT_EQ(c.r[7], 8u);
  // Reaching the range by pc: runs it and continues at PR, like an RTS.
  c.pr = s::bt_ret;
  c.r[7] = 0;
  c.t = 0;
  stats = {};
  EXPECT_EQ(run(s::native_stub, kSentinel,
                {.native_lo = s::native_stub, .native_hi = s::native_stub + 2, .max_steps = 1}),
            InterpreterResult::StepLimit);
  EXPECT_EQ(stats.translated_calls, 1u);
  EXPECT_EQ(c.r[7], 8u);
  EXPECT_EQ(c.pc, s::bt_ret + 2);
}

class SwitchGuard {
 public:
  SwitchGuard(const char* name, const char* value) : name_(name) {
    ::testkit::set_env(name, value);
    reload_interpreter_switches();
  }
  ~SwitchGuard() {
    ::testkit::unset_env(name_);
    reload_interpreter_switches();
  }

 private:
  const char* name_;
};

TEST_F(InterpreterTest, BalanceTraceKeepsAtMost4096Calls) {
  SwitchGuard on("VEXIL_TRACE_BALANCE", "1");
  c.r[4] = 4097;  // 4096 nested calls, all paired
  ::testing::internal::CaptureStderr();
  EXPECT_EQ(run(s::rec, kSentinel), InterpreterResult::Returned);
  std::string err = ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(err, "balance: paired 4096, unbalanced 0\n");

  // One call deeper: the deepest call is not kept, so each RTS (all return
  // to the same address) pairs with the entry of the call one level up.
  c.r[4] = 4098;
  c.pr = kSentinel;
  ::testing::internal::CaptureStderr();
  EXPECT_EQ(run(s::rec, kSentinel), InterpreterResult::Returned);
  err = ::testing::internal::GetCapturedStderr();
  const std::string tail = "balance: paired 4096, unbalanced 4096\n";
  ASSERT_GE(err.size(), tail.size());
  EXPECT_EQ(err.substr(err.size() - tail.size()), tail);
  EXPECT_NE(err.find("(-4)\n"), std::string::npos);

  c.pr = kSentinel;
  ::testing::internal::CaptureStderr();
  EXPECT_EQ(run(s::unbal, kSentinel), InterpreterResult::Returned);
  err = ::testing::internal::GetCapturedStderr();
  char want[160];
  std::snprintf(want, sizeof want,
                "unbalanced: call 0x%08x -> 0x%08x r15 in 0x%08x out 0x%08x (+4)\n"
                "balance: paired 1, unbalanced 1\n",
                s::unbal + 2, s::unbal + 12, 0x0C800000u, 0x0C800004u);
  EXPECT_EQ(err, want);
}

TEST_F(InterpreterTest, BalanceLineWhenAnExceptionLeaves) {
  SwitchGuard on("VEXIL_TRACE_BALANCE", "1");
  ::testing::internal::CaptureStderr();
  EXPECT_THROW(run(s::branch_in_slot, kSentinel), std::runtime_error);
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "balance: paired 0, unbalanced 0\n");
}

TEST_F(InterpreterTest, DevinterpTraceLine) {
  SwitchGuard on("VEXIL_DEVINTERP_TRACE", "1");
  c.t = 1;
  ::testing::internal::CaptureStderr();
  run(s::bt_ret, s::bt_ret_target);
  char want[200];
  std::snprintf(want, sizeof want,
                "  interp %08x  8900  %-28s r0=00000000 r15=0c800000 pr=%08x sr=700000f1 "
                "spc=00000000 ssr=00000000\n",
                s::bt_ret, ("bt 0x" + [] {
                  char b[16];
                  std::snprintf(b, sizeof b, "%x", s::bt_ret_target);
                  return std::string(b);
                }()).c_str(), kSentinel);
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), want);
}

// The dump must not go through the memory interface.
TEST_F(InterpreterTest, DebugDumpDoesNotReadThroughMemory) {
  char value[32];
  std::snprintf(value, sizeof value, "0x%x:2", s::bt_ret | 0x80000000u);
  SwitchGuard on("VEXIL_DEBUG_PC", value);
  c.t = 1;
  mem.log_accesses = true;
  ::testing::internal::CaptureStderr();
  run(s::bt_ret, s::bt_ret_target);
  const std::string err = ::testing::internal::GetCapturedStderr();
  EXPECT_NE(err.find("debug pc "), std::string::npos);
  EXPECT_NE(err.find("stack: -------- --------"), std::string::npos);
  ASSERT_EQ(mem.accesses.size(), 1u);  // the fetch only
  EXPECT_EQ(mem.accesses[0].address, s::bt_ret);
}

}  // namespace
}  // namespace vexil::sh4
