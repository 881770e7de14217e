// The test kit's translated mini-programs run once as translated code (from
// run_guest_at) and once interpreted from the same state: the whole context,
// cycles included, the memory and the hooks' event lists must agree.
#include <gtest/gtest.h>

#include <bit>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "sh4/fpmode.h"
#include "sh4/interpreter.h"
#include "support/kit_programs.h"
#include "support/test_kit.h"

namespace vexil::sh4 {
namespace {

using testkit::FakeHooks;
using testkit::FlatMemory;
namespace kit = testkit::kit;

// Each Case becomes one start state in start_context, and run_case takes that state through one of
// the two engines with its own FlatMemory and FakeHooks, so neither run sees the other's writes.
// The test body then compares the two Outcomes piece by piece. The dispatch state outlives a
// single run, so the fixture resets it and registers the kit's functions before a case and resets
// it again afterwards. The address below is the return address for both runs, and reaching it ends
// the interpreted one.
constexpr u32 kSentinel = 0x0CFFFF00u;

struct Case {
  const char* name;
  u32 entry;
  u32 r4, r5, r6;
  u64 poll_every;  // 0: no polls after entry
  u32 fpscr;
};

struct Outcome {
  Context c;
  std::vector<testkit::HookEvent> events;
  std::unique_ptr<FlatMemory> mem;
};

Context start_context(const Case& k) {
  Context c = testkit::power_on_context();
  c.fpscr = 0;
  c.r[4] = k.r4;
  c.r[5] = k.r5;
  c.r[6] = k.r6;
  c.r[15] = 0x0C800000u;
  c.pr = kSentinel;
  c.pc = k.entry;
  c.next_poll = k.poll_every ? k.poll_every : kNoPoll;
  for (u32 i = 0; i < 16; ++i) {
    // Both banks get exact binary fractions, so the start state has no rounding in it: fr0 is 0.25
    // and fr15 is 4.0, xf3 is 0.375, and xf0, xf5, xf10 and xf15 are 1.0.
    c.fr[i] = std::bit_cast<u32>(0.25f * static_cast<float>(i + 1));
    c.xf[i] = std::bit_cast<u32>(i % 5 == 0 ? 1.0f : 0.125f * static_cast<float>(i));
  }
  return c;
}

Outcome run_case(const Case& k, bool translated) {
  Outcome o;
  o.mem = std::make_unique<FlatMemory>();
  testkit::load_kit_code(*o.mem);
  FakeHooks hooks;
  // The next poll counts from the cycle at which this one is served, not from the old deadline:
  // with poll_every 7, a poll served at cycle 9 sets the next to 16. An engine that polls at a
  // different point therefore drifts in next_poll too.
  hooks.on_poll = [&](Context* c, Memory*) { c->next_poll = c->cycles + k.poll_every; };
  testkit::ScopedHooks scoped(&hooks);
  o.c = start_context(k);
  if (translated) {
    run_guest_at(&o.c, o.mem.get(), k.entry);
  } else {
    const InterpreterResult r = interpret(o.c, *o.mem, kSentinel, InterpreterLimits{}, nullptr);
    EXPECT_EQ(r, InterpreterResult::Returned);
  }
  // Guest code can change the host's floating-point mode through FPSCR; without this the mode
  // would carry over into the second run.
  set_host_fp_mode(0);
  o.events = hooks.events;
  return o;
}

class Conformance : public ::testing::TestWithParam<Case> {
 protected:
  void SetUp() override {
    reset_dispatch_state();
    testkit::register_kit_functions();
  }
  void TearDown() override { reset_dispatch_state(); }
};

#define EXPECT_FIELD(f) EXPECT_EQ(a.c.f, b.c.f) << #f
TEST_P(Conformance, TranslatedAndInterpretedAgree) {
  const Case k = GetParam();
  const Outcome a = run_case(k, true);
  const Outcome b = run_case(k, false);
  for (int i = 0; i < 16; ++i) EXPECT_EQ(a.c.r[i], b.c.r[i]) << "r" << i;
  for (int i = 0; i < 8; ++i) EXPECT_EQ(a.c.r_bank[i], b.c.r_bank[i]) << "r_bank" << i;
  // Floating-point registers are compared as raw bits, so 0.0 and -0.0 differ and identical NaNs
  // agree.
  for (int i = 0; i < 16; ++i) EXPECT_EQ(a.c.fr[i], b.c.fr[i]) << "fr" << i;
  for (int i = 0; i < 16; ++i) EXPECT_EQ(a.c.xf[i], b.c.xf[i]) << "xf" << i;
  EXPECT_FIELD(pr);
  EXPECT_FIELD(gbr);
  EXPECT_FIELD(vbr);
  EXPECT_FIELD(sr);
  EXPECT_FIELD(ssr);
  EXPECT_FIELD(spc);
  EXPECT_FIELD(sgr);
  EXPECT_FIELD(dbr);
  EXPECT_FIELD(mach);
  EXPECT_FIELD(macl);
  EXPECT_FIELD(fpul);
  EXPECT_FIELD(fpscr);
  EXPECT_FIELD(t);
  EXPECT_FIELD(cycles);
  EXPECT_FIELD(next_poll);
  // Translated code leaves pc at its last call, poll or return point; the
  // interpreter leaves it where execution continues, the return address.
  EXPECT_EQ(b.c.pc, kSentinel);
  EXPECT_EQ(std::memcmp(a.mem->data(), b.mem->data(), FlatMemory::kSize), 0);
  // The loop indexes both lists by a's size, so unequal lengths must end the test here.
  ASSERT_EQ(a.events.size(), b.events.size());
  for (size_t i = 0; i < a.events.size(); ++i) {
    EXPECT_EQ(a.events[i].kind, b.events[i].kind) << i;
    EXPECT_EQ(a.events[i].value, b.events[i].value) << i;
  }
}
#undef EXPECT_FIELD

// After the entry come r4, r5, r6 and then poll_every, which only sum_to_polls sets. jumper takes
// its target in r4 and the sentinel in r5; fpu_mix_rtz differs from fpu_mix in r4 alone.
INSTANTIATE_TEST_SUITE_P(
    KitPrograms, Conformance,
    ::testing::Values(Case{"sum_to_0", kit::sum_to, 0, 0, 0, 0, 0},
                      Case{"sum_to_10", kit::sum_to, 10, 0, 0, 0, 0},
                      Case{"sum_to_polls", kit::sum_to, 50, 0, 0, 7, 0},
                      Case{"udiv", kit::udiv, 1000, 7, 0, 0, 0},
                      Case{"udiv_zero_divisor", kit::udiv, 0xFFFFFFFF, 0, 0, 0, 0},
                      Case{"caller", kit::caller, 6, 100, 9, 0, 0},
                      Case{"jumper", kit::jumper, kit::landing, kSentinel, 0, 0, 0},
                      Case{"fpu_mix", kit::fpu_mix, 0, 0, 0, 0, 0},
                      Case{"fpu_mix_rtz", kit::fpu_mix, 0x00040001, 0, 0, 0, 0}),
    [](const ::testing::TestParamInfo<Case>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace vexil::sh4
