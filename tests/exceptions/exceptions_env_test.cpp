// The exception model's switches that are read once per process. ctest runs
// each group in a process of its own with its variable set; run directly
// without it, a group is skipped.
#include <string>

#include "exc_fixture.h"

namespace vexil::exctest {
namespace {

TEST_F(ExcTest, RepairSwitchWindowEdges) {
  if (!System::switches().repair_switch) GTEST_SKIP() << "VEXIL_REPAIR_SWITCH is not set";
  use({kTranslatedIrqEntry});
  struct Case {
    u32 spc;
    bool repaired;
  };
  // The window is tested on the 29-bit form: P1 and P2 alike.
  const Case cases[] = {
      {0x0C000000, false}, {0x0C2FFFFF, false}, {0x8C2FFFFF, false}, {0xAC2FFFFF, false},
      {0x0C300000, true},  {0x8C300000, true},  {0xAC300000, true},  {0x0BFFFFFE, true},
  };
  u64 switches = 0;
  for (const Case& k : cases) {
    SCOPED_TRACE(sh4::hex_string(k.spc));
    ctx().pc = kTaskPc;
    ctx().r[15] = kTaskSp;
    g_body = [&k](Context* c, Memory* m) {
      m->write32(kIstnrm, 1u << kLevel6);
      c->spc = k.spc;
      c->r[15] = kTaskBSp;
      c->r[9] = 0x99;
    };
    testing::internal::CaptureStderr();
    const u32 target = interrupt_at_poll();
    const std::string text = testing::internal::GetCapturedStderr();
    expect_no_handler_running();
    EXPECT_EQ(ctx().r[9], 0x99u);
    EXPECT_EQ(sh4::sh4_read_sr(&ctx()), kUserSr);
    if (k.repaired) {
      // Back to the interrupted pc and stack by a normal return.
      EXPECT_EQ(target, 0u);
      EXPECT_EQ(ctx().pc, kTaskPc);
      EXPECT_EQ(ctx().r[15], kTaskSp);
      EXPECT_EQ(ctx().spc, k.spc);
      char want[128];
      std::snprintf(want, sizeof want,
                    "repair: implausible spc 0x%08x at sp 0x%08x, resuming frame pc 0x%08x sp "
                    "0x%08x\n",
                    k.spc, kTaskBSp, kTaskPc, kTaskSp);
      EXPECT_EQ(text, want);
    } else {
      ++switches;
      EXPECT_EQ(target, k.spc);
      EXPECT_EQ(ctx().r[15], kTaskBSp);
      EXPECT_EQ(text, "");
    }
    EXPECT_EQ(sys().task_switches, switches);
  }
  EXPECT_EQ(sys().switch_records.size(), 4u);
}

TEST_F(ExcTest, HandlerNoNativeKeepsHandlersInTheInterpreter) {
  if (!System::switches().handler_no_native) GTEST_SKIP() << "VEXIL_HANDLER_NO_NATIVE is not set";
  use({kTranslatedIrqEntry, kMarkEntry});
  // Outside a handler the callee's translation is used...
  ctx().pc = 0x0C050000;
  ctx().pr = 0x0C050004;
  sh4::call_indirect(&ctx(), &mem(), g::u_calls);
  EXPECT_EQ(ctx().r[9], 0x77u);
  // ...inside one its guest code is interpreted.
  g_body = [](Context* c, Memory* m) {
    m->write32(kIstnrm, 1u << kLevel6);
    c->pc = kVbr + 0x700;
    c->pr = kVbr + 0x704;
    c->r[9] = 0;
    sh4::call_indirect(c, m, g::u_calls);
    EXPECT_EQ(c->r[9], 0x66u);
    EXPECT_EQ(c->pc, kVbr + 0x704);
  };
  EXPECT_EQ(interrupt_at_poll(), 0u);
  EXPECT_EQ(g_seen.size(), 1u);
  expect_no_handler_running();
}

TEST_F(ExcTest, HandlerInterpRunsHandlersInTheInterpreter) {
  if (!System::switches().handler_interp) GTEST_SKIP() << "VEXIL_HANDLER_INTERP is not set";
  ASSERT_FALSE(sys().interpret_handlers);
  use({kTranslatedIrqEntry});  // present, but not used
  EXPECT_EQ(interrupt_at_poll(), 0u);
  EXPECT_TRUE(g_seen.empty());
  EXPECT_EQ(mem().read32(g::irq_count), 1u);
  EXPECT_TRUE(sys().untranslated_calls.empty());
  expect_no_handler_running();
}

}  // namespace
}  // namespace vexil::exctest
