/*
 * Checks where guest execution continues when translated code does not return the way the host
 * call stack expects, and what RTE, TRAPA and unimplemented instructions leave behind. The
 * resumption tests register small hand-written functions that append to a shared log, start them
 * through run_guest, run_guest_at or resume, and compare the log with the expected path. An
 * address that no body recognises ends at the installed hooks, or in an exception when there are
 * none. The other tests make single runtime calls and compare registers, hook events or trace
 * text. Dispatch state outlives a test, so the fixture resets it on both sides.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "sh4/routines.h"
#include "sh4/runtime.h"
#include "sh4/trace.h"
#include "support/kit_programs.h"
#include "support/test_kit.h"
#include "support/env.h"

namespace vexil::sh4 {
namespace {

using testkit::FakeHooks;
using testkit::FlatMemory;
using testkit::HookEvent;
using testkit::ScopedHooks;

// Global because the entry and resume functions are plain function pointers with no place for test
// data; SetUp empties it so that one test's lines cannot reach the next.
std::vector<std::string> g_log;
void log(const char* what, u32 v) {
  char buf[64];
  std::snprintf(buf, sizeof buf, "%s %08x", what, v);
  g_log.emplace_back(buf);
}

// Sets an environment switch for a scope and re-reads the trace switches.
class ScopedEnv {
 public:
  // The variable has to be set before the reload, since the reload is what makes the runtime see
  // it. Only the pointer to the name is kept, so the string must outlive this object; the tests
  // pass literals.
  ScopedEnv(const char* name, const char* value) : name_(name) {
    ::testkit::set_env(name, value);
    reload_trace_switches();
  }
  // Removes the variable instead of restoring an earlier value, so a switch set outside the test
  // run is gone afterwards.
  ~ScopedEnv() {
    ::testkit::unset_env(name_);
    reload_trace_switches();
  }

 private:
  const char* name_;
};

// A file that cannot be opened gives an empty string, the same as an empty file, so a comparison
// with "" does not prove that the file exists.
std::string read_file(const std::string& path) {
  std::ifstream in(path);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// The process id keeps test processes that run at the same time from sharing a file.
std::string temp_path(const char* name) {
  return testing::TempDir() + "/vexil_rt_" + std::to_string(getpid()) + "_" + name;
}

class Runtime : public testing::Test {
 protected:
  void SetUp() override {
    reset_dispatch_state();
    g_log.clear();
    testkit::register_kit_functions();
    testkit::load_kit_code(mem);
  }
  // Each function entered must also have been left, even when a test ended through an exception. A
  // depth other than zero here means that a frame was leaked, which would make later lookups skip
  // that function.
  void TearDown() override {
    EXPECT_EQ(active_frame_depth(), 0u);
    reset_dispatch_state();
  }
  Context c = testkit::power_on_context();
  FlatMemory mem;
};

TEST_F(Runtime, NonLocalReturnIsResumedUntilTheHeldPrComesBack) {
  // jumper returns to landing instead of its caller; landing returns to the
  // PR run_guest held, by a second non-local return.
  c.pr = 0x0C0F0000u;
  c.r[4] = testkit::kit::landing;
  c.r[5] = 0x0C0F0000u;
  // Starting through the P1 alias shows that the lookup ignores the top address bits. The value
  // 0x55 and the total of 3 + 4 cycles show that both functions ran, once each.
  run_guest_at(&c, &mem, testkit::kit::jumper | 0x80000000u);
  EXPECT_EQ(c.r[0], 0x55u);
  EXPECT_EQ(c.pc, 0x0C0F0000u);
  EXPECT_EQ(c.cycles, 3u + 4u);
}

TEST_F(Runtime, NonLocalTargetEqualToHeldPrEndsWithoutResuming) {
  c.pr = 0x0C0F0000u;
  FakeHooks hooks;
  ScopedHooks scope(&hooks);
  int steps = 0;
  // The body runs once and asks for exactly the PR that run_guest held on entry, so the call ends
  // there: no lookup takes place and the hooks see nothing.
  run_guest(&c, &mem, [&] {
    ++steps;
    nonlocal_return(&c, &mem, 0x0C0F0000u);
  });
  EXPECT_EQ(steps, 1);
  EXPECT_TRUE(hooks.events.empty());
  EXPECT_EQ(c.pc, 0x0C0F0000u);
  // The comparison is exact: the P1 form of the same address is resumed.
  c.r[5] = 0x0C0F0000u;
  run_guest(&c, &mem, [&] { nonlocal_return(&c, &mem, testkit::kit::landing | 0x80000000u); });
  EXPECT_EQ(c.r[0], 0x55u);
}

// Two hand-written functions for the resumption paths. outer covers
// [0x0C200000, 0x0C200100) with blocks 0x0C200000 and 0x0C200040; inner
// starts inside it at 0x0C200020 with blocks 0x0C200020 and 0x0C200030.
constexpr u32 kOuter = 0x0C200000u, kOuterBlock = 0x0C200040u;
constexpr u32 kInner = 0x0C200020u, kInnerBlock = 0x0C200030u, kInnerEnd = 0x0C200038u;

// A resume function receives the block address to continue at, with 0 standing for a normal start.
// An address it does not know has to be handed on, not ignored, or the guest would silently lose
// its place.
void outer_resume(Context* c, Memory* m, u32 rp) {
  switch (rp) {
    case 0:
    case kOuter: log("outer start", rp); return;
    case kOuterBlock: log("outer block", rp); return;
    default: log("outer default", rp); resume_in_other_function(c, m, rp); return;
  }
}
void outer_entry(Context* c, Memory* m) { log("outer entry", 0); }
void inner_resume(Context* c, Memory* m, u32 rp) {
  switch (rp) {
    case 0:
    case kInner: log("inner start", rp); return;
    case kInnerBlock: log("inner block", rp); return;
    default: log("inner default", rp); resume_in_other_function(c, m, rp); return;
  }
}
void inner_entry(Context* c, Memory* m) { log("inner entry", 0); }

// The two ranges overlap on purpose. 0x0C200030 lies in both, while 0x0C200040 is past the end of
// inner and can only be found in outer.
const FunctionEntry kPair[] = {
    {kOuter, outer_entry, nullptr, 0, 0x0C200100u, outer_resume},
    {kInner, inner_entry, nullptr, 0, kInnerEnd, inner_resume},
};

TEST_F(Runtime, ResumeChoosesEntryInsideOrOtherFunction) {
  register_translated_functions(kPair, 2);
  resume(&c, &mem, 0x8C200020u);  // exact start: the EntryFn
  resume(&c, &mem, 0x8C200030u);  // inside inner, reduced to 29 bits
  EXPECT_EQ(c.pc, 0x0C200030u);
  resume(&c, &mem, 0x0C200040u);  // inside outer only
  // Between two blocks of inner: inner's default case, then the outer
  // function covering the address (which does not know it either, so it
  // goes on to the hooks).
  FakeHooks hooks;
  ScopedHooks scope(&hooks);
  // Both functions cover 0x0C200024 but neither has a block there. Inner is asked first, as the
  // one starting nearest below the address, then outer; each stays active while it passes the
  // address on, hence depth 2 at the hook.
  resume(&c, &mem, 0x0C200024u);
  const std::vector<std::string> want = {
      "inner entry 00000000", "inner block 0c200030", "outer block 0c200040",
      "inner default 0c200024", "outer default 0c200024"};
  EXPECT_EQ(g_log, want);
  ASSERT_EQ(hooks.events.size(), 1u);
  EXPECT_EQ(hooks.events[0].kind, HookEvent::kResumeUntranslated);
  EXPECT_EQ(hooks.events[0].value, 0x0C200024u);
  EXPECT_EQ(hooks.events[0].depth, 2u);  // both bodies still active
}

TEST_F(Runtime, ResumeInOtherFunctionAtDepthZeroGoesToTheHooksOrFails) {
  register_translated_functions(kPair, 2);
  {
    FakeHooks hooks;
    ScopedHooks scope(&hooks);
    // Called with no active frame, it tries neither body although both cover the address, so the
    // log stays empty and the hooks are asked at once.
    resume_in_other_function(&c, &mem, 0x0C200024u);
    ASSERT_EQ(hooks.events.size(), 1u);
    EXPECT_EQ(hooks.events[0].kind, HookEvent::kResumeUntranslated);
    EXPECT_TRUE(g_log.empty());
  }
  try {
    // The direct call reports the address as given, 0x8c200024, whereas resume below reduces it to
    // 29 bits first and so reports 0x0c200024.
    resume_in_other_function(&c, &mem, 0x8C200024u);
    FAIL();
  } catch (const std::runtime_error& e) {
    EXPECT_STREQ(e.what(), "cannot resume translated code at 0x8c200024");
  }
  // Through resume: both bodies tried, frames unwound.
  try {
    resume(&c, &mem, 0x8C200024u);
    FAIL();
  } catch (const std::runtime_error& e) {
    EXPECT_STREQ(e.what(), "cannot resume translated code at 0x0c200024");
  }
  EXPECT_EQ(active_frame_depth(), 0u);
}

// A chain of 40 nested functions all covering one address that none of them
// knows: each is entered exactly once, at any depth, then the hooks get it.
void chain_resume(Context* c, Memory* m, u32 rp) {
  // Logs the depth before passing the address on, so the number of log lines equals the number of
  // functions entered.
  log("chain", active_frame_depth());
  resume_in_other_function(c, m, rp);
}
void chain_entry(Context*, Memory*) {}

TEST_F(Runtime, NoFunctionIsReenteredAtAnyDepth) {
  std::vector<FunctionEntry> t;
  for (u32 i = 0; i < 40; ++i) {
    // Starts run from 0x0C300000 to 0x0C30004E in steps of 2 and all share the end 0x0C301000, so
    // 0x0C300800 is inside each of the 40 ranges but is the start of none.
    t.push_back({0x0C300000u + 2 * i, chain_entry, nullptr, 0, 0x0C301000u, chain_resume});
  }
  register_translated_functions(t.data(), t.size());
  FakeHooks hooks;
  ScopedHooks scope(&hooks);
  resume(&c, &mem, 0x0C300800u);
  EXPECT_EQ(g_log.size(), 40u);
  ASSERT_EQ(hooks.count(HookEvent::kResumeUntranslated), 1u);
  EXPECT_EQ(hooks.events.back().depth, 40u);
}

// A body that, resumed at a block, returns normally with a PR whose host
// frame no longer exists; run_guest continues at that PR.
constexpr u32 kOrphan = 0x0C400000u, kOrphanBlock = 0x0C400010u;
void orphan_resume(Context* c, Memory* m, u32 rp) {
  if (rp == 0 || rp == kOrphan) {
    log("orphan start", rp);
    // Gives the trace a known origin: the expected "rts from pc 0x0c400004" is kOrphan + 4.
    c->pc = kOrphan + 4;
    // Control does not come back to this point. run_guest picks up the target and enters this
    // function again with rp equal to kOrphanBlock, which is why the log holds a start line and
    // then a block line.
    nonlocal_return(c, m, kOrphanBlock);  // e.g. a task switch
  }
  if (rp == kOrphanBlock) {
    log("orphan block", rp);
    c->pr = testkit::kit::landing;  // the RTS of a resumed body returns
    return;
  }
  resume_in_other_function(c, m, rp);
}
void orphan_entry(Context* c, Memory* m) { orphan_resume(c, m, 0); }

TEST_F(Runtime, ResumedCodeReturningToADeadFrameContinuesAtPr) {
  const FunctionEntry e{kOrphan, orphan_entry, nullptr, 0, 0x0C400020u, orphan_resume};
  register_translated_functions(&e, 1);
  c.pr = 0x0C0F0000u;
  c.r[5] = 0x0C0F0000u;  // landing returns to the held PR
  testing::internal::CaptureStderr();
  {
    ScopedEnv trace("VEXIL_TRACE_NONLOCAL", "1");
    // The path is start, non-local return to the block, plain return with PR set to landing, then
    // landing, which goes to r5. As r5 equals the PR held at the start, the run ends there;
    // another value would be resumed as well.
    run_guest_at(&c, &mem, kOrphan);
  }
  const std::string err = testing::internal::GetCapturedStderr();
  const std::vector<std::string> want = {"orphan start 00000000", "orphan block 0c400010"};
  EXPECT_EQ(g_log, want);
  EXPECT_EQ(c.r[0], 0x55u);
  EXPECT_NE(err.find("nonlocal: rts from pc 0x0c400004 to 0x0c400010 (r15 0x00000000 pr "
                     "0x0c0f0000)\nnonlocal-stack:"),
            std::string::npos)
      << err;
  EXPECT_NE(err.find("resume: 0x0c400010 -> inside 0x0c400000 (pr 0x0c0f0000 r15 0x00000000)\n"),
            std::string::npos);
  EXPECT_NE(err.find("run_guest: resumed code returned (pc 0x0c400010), continuing at pr "
                     "0x0c1000c2\n"),
            std::string::npos);
  EXPECT_NE(err.find("resume: 0x0c1000c2 -> entry 0x0c1000c2"), std::string::npos);
}

TEST_F(Runtime, OtherExceptionsLeaveRunGuestWithFramesUnwound) {
  const FunctionEntry e{kOuter, outer_entry, nullptr, 0, 0x0C200100u,
                        [](Context*, Memory*, u32) { throw std::logic_error("stop"); }};
  register_translated_functions(&e, 1);
  // kOuter + 8 is not a function start, so the throwing resume function is called and not
  // outer_entry. The second call reaches the same function through a non-local return, which must
  // let foreign exceptions out too.
  EXPECT_THROW(run_guest_at(&c, &mem, kOuter + 8), std::logic_error);
  EXPECT_EQ(active_frame_depth(), 0u);
  EXPECT_THROW(run_guest(&c, &mem, [&] { nonlocal_return(&c, &mem, kOuter + 8); }),
               std::logic_error);
  EXPECT_EQ(active_frame_depth(), 0u);
}

TEST_F(Runtime, RteWithoutHooksWritesSrFromSsrWithOneTraceLine) {
  c.pc = 0x0C001234u;
  c.ssr = 0x400000F1u;
  c.spc = 0x0C005678u;
  // Any nonzero value will do, so that the reset to 0 can be seen. BL is bit 28, set in the old
  // word 0x700000F0 and clear in 0x400000F1; bit 0 of the new word becomes T.
  c.next_poll = 99;
  testing::internal::CaptureStderr();
  bool nested;
  {
    ScopedEnv trace("VEXIL_TRACE_SR", "1");
    nested = sh4_rte(&c, &mem);
  }
  const std::string err = testing::internal::GetCapturedStderr();
  EXPECT_FALSE(nested);
  EXPECT_EQ(sh4_read_sr(&c), 0x400000F1u);
  EXPECT_EQ(c.t, 1u);
  EXPECT_EQ(c.pc, 0x0C005678u);
  EXPECT_EQ(c.next_poll, 0u);  // BL changed
  EXPECT_EQ(err, "sr-write pc 0x0c001234 value 0x400000f1 old 0x700000f0\n");
}

TEST_F(Runtime, RteWithHooksReturnsTheirAnswerAndTraces) {
  const std::string path = temp_path("rte.txt");
  ::testkit::set_env("VEXIL_TRACE_RTE", path.c_str());
  reload_trace_switches();
  FakeHooks hooks;
  hooks.in_exception_result = true;
  ScopedHooks scope(&hooks);
  for (u32 i = 0; i < 16; ++i) c.r[i] = i;
  c.pc = 0x0C000010u;
  c.spc = 0x0C000020u;
  c.ssr = 0x40000001u;
  c.pr = 0x0C000030u;
  c.t = 1;
  EXPECT_TRUE(sh4_rte(&c, &mem));
  hooks.in_exception_result = false;
  EXPECT_FALSE(sh4_rte(&c, &mem));
  ::testkit::unset_env("VEXIL_TRACE_RTE");
  // Pushes buffered trace text out to the file; without it the read below could miss lines.
  std::fflush(rte_trace_file());
  const std::string text = read_file(path);
  reload_trace_switches();
  // Each RTE produces two events, first the question whether an exception is active and then the
  // RTE itself, so two calls give four.
  ASSERT_EQ(hooks.events.size(), 4u);
  EXPECT_EQ(hooks.events[0].kind, HookEvent::kInException);
  EXPECT_EQ(hooks.events[1].kind, HookEvent::kRte);
  // The columns are pc, spc, ssr, sr, pr, r15 and then r0 to r15. The sr column reads 700000f1
  // because T, kept apart in c.t, is merged into bit 0. Only the first line is compared, as the
  // second RTE is traced too.
  const std::string first =
      "0c000010 0c000020 40000001 700000f1 0c000030 0000000f 00000000 00000001 00000002 "
      "00000003 00000004 00000005 00000006 00000007 00000008 00000009 0000000a 0000000b "
      "0000000c 0000000d 0000000e 0000000f\n";
  EXPECT_EQ(text.substr(0, first.size()), first);
  std::remove(path.c_str());
}

TEST_F(Runtime, TrapaAndUnimplementedInstructionMessages) {
  c.pc = 0x0C00ABCDu;
  try {
    sh4_trapa(&c, &mem, 36);
    FAIL();
  } catch (const std::runtime_error& e) {
    EXPECT_STREQ(e.what(), "TRAPA #36 at 0x0c00abcd (no exception model in the bare harness)");
  }
  FakeHooks hooks;
  {
    ScopedHooks scope(&hooks);
    sh4_trapa(&c, &mem, 200);
  }
  ASSERT_EQ(hooks.events.size(), 1u);
  EXPECT_EQ(hooks.events[0].kind, HookEvent::kTrapa);
  EXPECT_EQ(hooks.events[0].value, 200u);
  try {
    unimplemented_instruction(&c, 0x8C22, 0x0C1B340Au);
    FAIL();
  } catch (const std::runtime_error& e) {
    EXPECT_STREQ(e.what(), "unimplemented instruction 0x8c22 at 0x0c1b340a");
  }
  // The failing address is stored in the context before the throw, so a handler can find it there
  // as well as in the message.
  EXPECT_EQ(c.pc, 0x0C1B340Au);
  ::testkit::set_env("VEXIL_FAULT_TRACE", "1");
  testing::internal::CaptureStderr();
  EXPECT_THROW(unimplemented_instruction(&c, 0xFFFD, 0x0C000000u), std::runtime_error);
  const std::string err = testing::internal::GetCapturedStderr();
  ::testkit::unset_env("VEXIL_FAULT_TRACE");
  // rfind with position 0 matches only at the beginning, so this asks whether the text starts with
  // the prefix.
  EXPECT_EQ(err.rfind("fault-stack: ", 0), 0u) << err;
  EXPECT_EQ(err.back(), '\n');
}

TEST_F(Runtime, ReturnTraceLine) {
  const std::string path = temp_path("returns.txt");
  ::testkit::set_env("VEXIL_TRACE_RETURNS", path.c_str());
  reload_trace_switches();
  for (u32 i = 0; i < 16; ++i) c.r[i] = 0x100 + i;
  c.pr = 0x0C000004u;
  c.t = 1;
  // The address is printed unmasked, followed by r0 to r15, pr and sr with T merged in, here
  // 700000f0 plus 1.
  trace_return(&c, &mem, 0x8C001234u);
  std::fflush(return_trace_file());
  ::testkit::unset_env("VEXIL_TRACE_RETURNS");
  const std::string text = read_file(path);
  reload_trace_switches();
  EXPECT_EQ(text,
            "8c001234 00000100 00000101 00000102 00000103 00000104 00000105 00000106 00000107 "
            "00000108 00000109 0000010a 0000010b 0000010c 0000010d 0000010e 0000010f 0c000004 "
            "700000f1\n");
  std::remove(path.c_str());
  // Unset: nothing is written, nothing fails.
  trace_return(&c, &mem, 0);
}

}  // namespace
}  // namespace vexil::sh4
