#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

#include "sh4/runtime.h"
#include "sh4/trace.h"
#include "support/test_kit.h"
#include "support/env.h"

namespace vexil::sh4 {
namespace {

using testkit::FakeHooks;
using testkit::FlatMemory;
using testkit::HookEvent;
using testkit::ScopedHooks;

std::vector<std::string> g_log;

void entry_a(Context*, Memory*) { g_log.push_back("A"); }
void entry_b(Context*, Memory*) { g_log.push_back("B"); }
void entry_signed(Context*, Memory*) { g_log.push_back("S"); }

class Dispatch : public testing::Test {
 protected:
  void SetUp() override {
    reset_dispatch_state();
    g_log.clear();
  }
  void TearDown() override {
    reset_dispatch_state();
    EXPECT_EQ(active_frame_depth(), 0u);
  }
  Context c = testkit::power_on_context();
  FlatMemory mem;
};

TEST_F(Dispatch, StartsAreStored29BitAndEveryAliasReachesThem) {
  for (u32 start : {0x0C001000u, 0x8C001000u, 0xAC001000u}) {
    reset_dispatch_state();
    const FunctionEntry e{start, entry_a, nullptr, 0, start + 0x10, nullptr};
    register_translated_functions(&e, 1);
    EXPECT_EQ(function_table().at(0).start, 0x0C001000u);
    EXPECT_EQ(function_table().at(0).end, 0x0C001010u);
    for (u32 target : {0x0C001000u, 0x8C001000u, 0xAC001000u}) {
      EXPECT_EQ(lookup_translated(target, nullptr), entry_a) << std::hex << start << " " << target;
      EXPECT_EQ(lookup_translated(target, &mem), entry_a);
    }
  }
  // End 0 stays 0.
  const FunctionEntry e{0x8C002000u, entry_b, nullptr, 0, 0, nullptr};
  register_translated_functions(&e, 1);
  EXPECT_EQ(function_table().back().end, 0u);
}

TEST_F(Dispatch, TableIsSortedByStartSignedFirst) {
  static const u16 sig[] = {0x0009};
  const FunctionEntry t[] = {
      {0x0C000300u, entry_a, nullptr, 0, 0, nullptr},
      {0x0C000100u, entry_a, nullptr, 0, 0, nullptr},
      {0x0C000300u, entry_signed, sig, 1, 0, nullptr},
      {0x0C000200u, entry_b, nullptr, 0, 0, nullptr},
  };
  register_translated_functions(t, 4);
  const auto& f = function_table();
  ASSERT_EQ(f.size(), 4u);
  EXPECT_EQ(f[0].start, 0x0C000100u);
  EXPECT_EQ(f[1].start, 0x0C000200u);
  EXPECT_EQ(f[2].entry, entry_signed);
  EXPECT_EQ(f[3].entry, entry_a);
}

TEST_F(Dispatch, SignedVariantsMatchGuestMemoryAndAreNeverCached) {
  static const u16 sig[] = {0x6043, 0x000B};
  const FunctionEntry t[] = {
      {0x0C010000u, entry_a, nullptr, 0, 0, nullptr},
      {0x0C010000u, entry_signed, sig, 2, 0, nullptr},
  };
  register_translated_functions(t, 2);
  // Guest memory differs: the unsigned default.
  EXPECT_EQ(lookup_translated(0x8C010000u, &mem), entry_a);
  // Memory now matches (an overlay was loaded): the signed variant wins,
  // although the default was found before.
  mem.write16(0x0C010000u, 0x6043);
  mem.write16(0x0C010002u, 0x000B);
  EXPECT_EQ(lookup_translated(0x8C010000u, &mem), entry_signed);
  // The read goes to the address as given, halfword by halfword.
  mem.log_accesses = true;
  EXPECT_EQ(lookup_translated(0xAC010000u, &mem), entry_signed);
  ASSERT_EQ(mem.accesses.size(), 2u);
  EXPECT_EQ(mem.accesses[0].address, 0xAC010000u);
  EXPECT_EQ(mem.accesses[1].address, 0xAC010002u);
  // No memory: a signed entry never matches.
  EXPECT_EQ(lookup_translated(0x0C010000u, nullptr), entry_a);
  // A mismatch in the second halfword stops there.
  mem.write16(0x0C010002u, 0x0009);
  EXPECT_EQ(lookup_translated(0x0C010000u, &mem), entry_a);
}

TEST_F(Dispatch, EmptySignatureMatchesWithMemoryOnly) {
  static const u16 sig[] = {0};
  const FunctionEntry e{0x0C020000u, entry_signed, sig, 0, 0, nullptr};
  register_translated_functions(&e, 1);
  EXPECT_EQ(lookup_translated(0x0C020000u, &mem), entry_signed);
  EXPECT_EQ(lookup_translated(0x0C020000u, nullptr), nullptr);
}

TEST_F(Dispatch, InterpretedRangeOverridesAFilledCache) {
  FakeHooks hooks;
  ScopedHooks scope(&hooks);
  const FunctionEntry e{0x0C030000u, entry_a, nullptr, 0, 0x0C030100u, nullptr};
  register_translated_functions(&e, 1);
  call_indirect(&c, &mem, 0x8C030000u);  // fills the cache
  ASSERT_EQ(g_log.size(), 1u);
  set_interpreted_range(0x8C030000u, 0x8C030002u);
  EXPECT_EQ(lookup_translated(0x0C030000u, &mem), nullptr);
  call_indirect(&c, &mem, 0x8C030000u);
  EXPECT_EQ(g_log.size(), 1u);
  ASSERT_EQ(hooks.count(HookEvent::kCallUntranslated), 1u);
  EXPECT_EQ(hooks.events.back().value, 0x8C030000u);
  set_interpreted_range(0, 0);
  EXPECT_EQ(lookup_translated(0x0C030000u, &mem), entry_a);
}

TEST_F(Dispatch, InterpretedFunctionsMergeNestedAndAdjacentPairs) {
  set_interpreted_functions({{0x0C000100u, 0x0C001000u},
                             {0x0C000200u, 0x0C000300u},   // nested in the first
                             {0x8C001000u, 0x8C002000u},   // adjacent after masking
                             {0x0C005000u, 0x0C005000u},   // empty: dropped
                             {0x0C006000u, 0x0C004000u}}); // hi < lo: dropped
  struct Case {
    u32 address;
    bool interpreted;
  } cases[] = {
      {0x0C0000FFu, false}, {0x0C000100u, true},  {0x0C000250u, true}, {0x0C000400u, true},
      {0x0C000FFFu, true},  {0x0C001800u, true},  {0x0C002000u, false}, {0x0C004800u, false},
      {0x0C005000u, false},
  };
  for (const auto& k : cases) {
    EXPECT_EQ(is_interpreted_address(k.address), k.interpreted) << std::hex << k.address;
  }
  set_interpreted_functions({});
  EXPECT_FALSE(is_interpreted_address(0x0C000400u));
}

TEST_F(Dispatch, ContainingLookupPrefersTheInnermostAndIgnoresEndZero) {
  const FunctionEntry t[] = {
      {0x0C040000u, entry_a, nullptr, 0, 0x0C041000u, nullptr},  // outer
      {0x0C040200u, entry_b, nullptr, 0, 0x0C040400u, nullptr},  // inner
      {0x0C040800u, entry_signed, nullptr, 0, 0, nullptr},       // no range
  };
  register_translated_functions(t, 3);
  auto start_of = [&](u32 a) {
    const FunctionEntry* e = find_containing_function(a, &mem);
    return e == nullptr ? 0u : e->start;
  };
  EXPECT_EQ(start_of(0x8C040300u), 0x0C040200u);
  EXPECT_EQ(start_of(0x0C040200u), 0x0C040200u);
  EXPECT_EQ(start_of(0x0C040400u), 0x0C040000u);  // end is exclusive
  EXPECT_EQ(start_of(0x0C040900u), 0x0C040000u);  // end 0 covers nothing
  EXPECT_EQ(start_of(0x0C041000u), 0u);
  EXPECT_EQ(start_of(0x0C03FFFEu), 0u);
}

TEST_F(Dispatch, ContainingWalkStopsAfter1024Entries) {
  std::vector<FunctionEntry> t;
  t.push_back({0x0C100000u, entry_a, nullptr, 0, 0x0C200000u, nullptr});
  for (u32 i = 1; i <= 1024; ++i) t.push_back({0x0C100000u + 4 * i, entry_b, nullptr, 0, 0, nullptr});
  register_translated_functions(t.data(), t.size());
  // 1025 entries at or below the address: the outer one is the 1025th.
  EXPECT_EQ(find_containing_function(0x0C101000u, &mem), nullptr);
  // One entry fewer on the way and it is found.
  EXPECT_NE(find_containing_function(0x0C100FFEu, &mem), nullptr);
}

struct ResumeProbe {
  static inline std::vector<std::pair<u32, u32>> calls;  // (resume_pc, depth)
  static inline bool throw_inside = false;
  static void resume(Context* c, Memory*, u32 pc) {
    calls.emplace_back(pc, active_frame_depth());
    EXPECT_EQ(c->pc, pc);
    if (throw_inside) throw NonLocalReturn{0x0C000000u};
  }
};

TEST_F(Dispatch, CallIndirectTakesItsFourPaths) {
  ResumeProbe::calls.clear();
  ResumeProbe::throw_inside = false;
  const FunctionEntry e{0x0C050000u, entry_a, nullptr, 0, 0x0C050100u, ResumeProbe::resume};
  register_translated_functions(&e, 1);
  // 1: exact.
  call_indirect(&c, &mem, 0x8C050000u);
  EXPECT_EQ(g_log, std::vector<std::string>{"A"});
  // 2: inside a function with a ResumeFn; the address arrives 29-bit and
  // the function is on the active-frame stack while it runs.
  call_indirect(&c, &mem, 0x8C050010u);
  ASSERT_EQ(ResumeProbe::calls.size(), 1u);
  EXPECT_EQ(ResumeProbe::calls[0], std::make_pair(0x0C050010u, 1u));
  EXPECT_EQ(c.pc, 0x0C050010u);
  EXPECT_EQ(active_frame_depth(), 0u);
  // ... and popped when an exception leaves it.
  ResumeProbe::throw_inside = true;
  EXPECT_THROW(call_indirect(&c, &mem, 0x0C050020u), NonLocalReturn);
  EXPECT_EQ(active_frame_depth(), 0u);
  // 3: hooks.
  FakeHooks hooks;
  {
    ScopedHooks scope(&hooks);
    call_indirect(&c, &mem, 0x8C300000u);
  }
  ASSERT_EQ(hooks.events.size(), 1u);
  EXPECT_EQ(hooks.events[0].kind, HookEvent::kCallUntranslated);
  EXPECT_EQ(hooks.events[0].value, 0x8C300000u);
  // 4: nothing at all.
  c.pc = 0x0C0709DCu;
  try {
    call_indirect(&c, &mem, 0x0C300000u);
    FAIL() << "no exception";
  } catch (const std::runtime_error& err) {
    EXPECT_STREQ(err.what(), "untranslated call target 0x0c300000 from pc 0x0c0709dc");
  }
}

// The cache's hit test is one compare of the slot's address: an empty slot
// must match no address (0 included), two starts sharing a slot must evict
// each other, and the hook trace must still see targets whose slot hits.
TEST_F(Dispatch, CacheHitsOnlyTheExactAddressAndNeverHidesTheTrace) {
  FakeHooks hooks;
  ScopedHooks scope(&hooks);
  for (u32 target : {0x00000000u, 0xA0000000u, 0xE0000000u}) call_indirect(&c, &mem, target);
  EXPECT_EQ(hooks.count(HookEvent::kCallUntranslated), 3u);

  // 0x0C010000 and 0x0C012000 share slot 0.
  const FunctionEntry t[] = {{0x0C010000u, entry_a, nullptr, 0, 0, nullptr},
                             {0x0C012000u, entry_b, nullptr, 0, 0, nullptr},
                             {0x8C001000u, entry_signed, nullptr, 0, 0, nullptr}};
  register_translated_functions(t, 3);
  for (u32 target : {0x8C010000u, 0x8C012000u, 0x0C010000u, 0xAC012000u, 0x8C012000u})
    call_indirect(&c, &mem, target);
  EXPECT_EQ(g_log, (std::vector<std::string>{"A", "B", "A", "B", "B"}));

  call_indirect(&c, &mem, 0x8C001000u);  // fills its slot
  ::testkit::set_env("VEXIL_TRACE_HOOK", "1");
  reload_trace_switches();
  testing::internal::CaptureStderr();
  call_indirect(&c, &mem, 0x8C001000u);
  const std::string text = testing::internal::GetCapturedStderr();
  ::testkit::unset_env("VEXIL_TRACE_HOOK");
  reload_trace_switches();
  EXPECT_EQ(text.rfind("hook: call_indirect 0x8c001000 from pc ", 0), 0u) << text;
  EXPECT_EQ(g_log.back(), "S");
  EXPECT_EQ(g_log.size(), 7u);
}

TEST_F(Dispatch, CallIndirectInsideAFunctionWithoutResumeFnGoesToHooks) {
  const FunctionEntry e{0x0C060000u, entry_a, nullptr, 0, 0x0C060100u, nullptr};
  register_translated_functions(&e, 1);
  FakeHooks hooks;
  ScopedHooks scope(&hooks);
  call_indirect(&c, &mem, 0x0C060010u);
  EXPECT_EQ(hooks.count(HookEvent::kCallUntranslated), 1u);
  EXPECT_TRUE(g_log.empty());
}

// Bodies that know no block but their start pass every other address on.
void knows_nothing(Context* c, Memory* m, u32 pc) {
  g_log.push_back("body");
  resume_in_other_function(c, m, pc);
}

// A computed call to an address inside two nested functions, neither of
// which knows it: both are tried, and the call then goes to the hooks as a
// call (it ends at the callee's return), with the target as given and the
// caller's pc; without hooks it fails as an untranslated call does.
TEST_F(Dispatch, ACallIntoTheMiddleThatNoBodyKnowsIsAnUntranslatedCall) {
  const FunctionEntry outer{0x0C070000u, entry_a, nullptr, 0, 0x0C070100u, knows_nothing};
  const FunctionEntry inner{0x0C070040u, entry_b, nullptr, 0, 0x0C070080u, knows_nothing};
  const FunctionEntry both[] = {outer, inner};
  register_translated_functions(both, 2);
  FakeHooks hooks;
  u32 pc_seen = 0;
  hooks.on_call_untranslated = [&](Context* ctx, Memory*, u32) { pc_seen = ctx->pc; };
  {
    ScopedHooks scope(&hooks);
    c.pc = 0x0C0709DCu;
    call_indirect(&c, &mem, 0x8C070050u);
  }
  EXPECT_EQ(g_log, (std::vector<std::string>{"body", "body"}));
  ASSERT_EQ(hooks.events.size(), 1u);
  EXPECT_EQ(hooks.events[0].kind, HookEvent::kCallUntranslated);
  EXPECT_EQ(hooks.events[0].value, 0x8C070050u);
  EXPECT_EQ(pc_seen, 0x0C0709DCu);

  // A resumption at the same address is still one.
  g_log.clear();
  {
    ScopedHooks scope(&hooks);
    resume(&c, &mem, 0x8C070050u);
  }
  ASSERT_EQ(hooks.events.size(), 2u);
  EXPECT_EQ(hooks.events[1].kind, HookEvent::kResumeUntranslated);

  c.pc = 0x0C0709DCu;
  try {
    call_indirect(&c, &mem, 0x8C070050u);
    FAIL() << "no exception";
  } catch (const std::runtime_error& err) {
    EXPECT_STREQ(err.what(), "untranslated call target 0x8c070050 from pc 0x0c0709dc");
  }
}

TEST_F(Dispatch, PollWithoutHooksDisablesPolling) {
  c.next_poll = 5;
  poll_interrupts(&c, &mem);
  EXPECT_EQ(c.next_poll, kNoPoll);
  FakeHooks hooks;
  hooks.on_poll = [](Context* ctx, Memory*) { ctx->next_poll = 77; };
  ScopedHooks scope(&hooks);
  c.pc = 0x0C000123u;
  poll_interrupts(&c, &mem);
  EXPECT_EQ(c.next_poll, 77u);
  ASSERT_EQ(hooks.events.size(), 1u);
  EXPECT_EQ(hooks.events[0].kind, HookEvent::kPoll);
  EXPECT_EQ(hooks.events[0].value, 0x0C000123u);
}

TEST_F(Dispatch, HooksPointerAndHexString) {
  EXPECT_EQ(current_hooks(), nullptr);
  FakeHooks hooks;
  set_current_hooks(&hooks);
  EXPECT_EQ(current_hooks(), &hooks);
  set_current_hooks(nullptr);
  EXPECT_EQ(hex_string(0), "0x00000000");
  EXPECT_EQ(hex_string(0x8C0709DCu), "0x8c0709dc");
}

}  // namespace
}  // namespace vexil::sh4
