// The kit's translated mini-programs run as translated code should: these
// tests pin their results, guest time and poll points, so that other suites
// can compare them with the interpreter.
#include <gtest/gtest.h>

#include "sh4/routines.h"
#include "support/kit_programs.h"

namespace vexil::sh4 {
namespace {

using testkit::FakeHooks;
using testkit::FlatMemory;
using testkit::HookEvent;
using testkit::ScopedHooks;
namespace kit = testkit::kit;

class Kit : public testing::Test {
 protected:
  void SetUp() override {
    reset_dispatch_state();
    testkit::register_kit_functions();
    testkit::load_kit_code(mem);
    c.pr = kHeldPr;
    c.r[15] = 0x8C0FFF00u;
  }
  void TearDown() override {
    EXPECT_EQ(active_frame_depth(), 0u);
    reset_dispatch_state();
  }
  static constexpr u32 kHeldPr = 0x0C0F0000u;
  Context c = testkit::power_on_context();
  FlatMemory mem;
};

TEST_F(Kit, CodeIsTheAssembledSource) {
  EXPECT_EQ(mem.read16(kit::sum_to), 0xE000u);       // mov #0,r0
  EXPECT_EQ(mem.read16(kit::sum_done), 0x000Bu);     // rts
  EXPECT_EQ(mem.read32(kit::udiv_p1), 0x8C100010u);  // the P1 literal
  EXPECT_EQ(kit::udiv, 0x0C100010u);
  EXPECT_EQ(testkit::kit_functions().size(), 6u);
  // Registering twice adds nothing.
  const auto before = function_table().size();
  testkit::register_kit_functions();
  EXPECT_EQ(function_table().size(), before);
}

TEST_F(Kit, SumToCountsCyclesAndPollsAtTheBackEdge) {
  FakeHooks hooks;
  hooks.on_poll = [](Context* ctx, Memory*) { ctx->next_poll = ctx->cycles + 10; };
  ScopedHooks scope(&hooks);
  for (u32 n : {0u, 1u, 10u}) {
    hooks.events.clear();
    c.cycles = 0;
    c.next_poll = 0;
    c.r[4] = n;
    run_guest_at(&c, &mem, kit::sum_to | 0x80000000u);
    EXPECT_EQ(c.r[0], n * (n + 1) / 2);
    EXPECT_EQ(c.r[4], 0u);
    EXPECT_EQ(c.cycles, testkit::kit_cycles_sum_to(n)) << n;
    // One poll at the first back-edge (deadline 0), then every 10 cycles.
    const std::size_t want = n <= 1 ? 0 : (n == 10 ? 3 : 1);
    EXPECT_EQ(hooks.count(HookEvent::kPoll), want) << n;
    for (const auto& e : hooks.events) EXPECT_EQ(e.value, kit::sum_loop);
  }
}

TEST_F(Kit, SumToResumedInsideItsLoopReturnsToItsHostCaller) {
  c.r[0] = 100;
  c.r[4] = 3;
  c.pr = 0x0C0E0000u;  // not the PR held anywhere
  c.next_poll = kNoPoll;
  resume(&c, &mem, kit::sum_loop);
  EXPECT_EQ(c.r[0], 106u);
  EXPECT_EQ(c.cycles, 3u * 3u + 2u + 2u);
}

TEST_F(Kit, UdivDividesIn69Cycles) {
  c.r[4] = 1000000007u;
  c.r[5] = 97u;
  run_guest_at(&c, &mem, kit::udiv);
  EXPECT_EQ(c.r[0], 1000000007u / 97u);
  EXPECT_EQ(c.cycles, 69u);
}

TEST_F(Kit, CallerMakesDirectAndComputedCalls) {
  FakeHooks hooks;
  ScopedHooks scope(&hooks);
  c.r[4] = 4;
  c.r[5] = 100;
  c.r[6] = 7;
  c.r[8] = 0xABCDu;
  c.next_poll = 0;
  run_guest_at(&c, &mem, kit::caller);
  EXPECT_EQ(c.r[0], 10u + 14u);
  EXPECT_EQ(c.r[8], 0xABCDu);
  EXPECT_EQ(c.r[15], 0x8C0FFF00u);
  EXPECT_EQ(c.pr, kHeldPr);
  EXPECT_EQ(c.cycles, 4u + testkit::kit_cycles_sum_to(4) + 6u + 69u + 5u);
  // The poll after the computed call continues at its return point; the
  // first poll was at sum_to's back-edge.
  ASSERT_EQ(hooks.count(HookEvent::kPoll), 1u);
  EXPECT_EQ(hooks.events[0].value, kit::sum_loop);
  EXPECT_EQ(hooks.count(HookEvent::kCallUntranslated), 0u);
  c.next_poll = 25;
  hooks.events.clear();
  c.cycles = 0;
  c.r[4] = 4;
  c.r[5] = 100;
  c.r[6] = 7;
  run_guest_at(&c, &mem, kit::caller);
  ASSERT_EQ(hooks.count(HookEvent::kPoll), 1u);
  EXPECT_EQ(hooks.events[0].value, kit::caller_ret2);
}

TEST_F(Kit, FpuMixUsesTheSharedRoutines) {
  for (u32 i = 0; i < 8; ++i) c.fr[i] = sh4_float_to_bits(static_cast<float>(i + 1));
  for (u32 i = 0; i < 16; ++i) c.xf[i] = sh4_float_to_bits(i % 5 == 0 ? 2.0f : 0.0f);
  c.fr[8] = sh4_float_to_bits(3.5f);
  c.r[4] = 0x00040001u;
  run_guest_at(&c, &mem, kit::fpu_mix);
  set_host_fp_mode(0);
  EXPECT_EQ(c.r[0], 1u * 5 + 2u * 6 + 3u * 7 + 4u * 8);
  EXPECT_EQ(c.r[1], 7u);  // 2 * 3.5
  EXPECT_EQ(c.fpscr, 0x00040001u);
  EXPECT_EQ(c.xf[0], sh4_float_to_bits(2.0f));
  EXPECT_EQ(c.cycles, 11u);
}

}  // namespace
}  // namespace vexil::sh4
