// The run loop's shortcuts. On the console's memory it takes DcMemory's
// main-RAM fast path itself: stores into the code are seen by the next fetch,
// and every access is observed while the write hash or a watch is on,
// including when a device or a poll turns the hash on in the middle of a run.
// On any memory, straight-line code skips the per-instruction checks only as
// far as the step limit and the native range allow.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>

#include "mem/dc_memory.h"
#include "sh4/dispatch.h"
#include "sh4/interpreter.h"
#include "sh4/runtime.h"
#include "support/test_kit.h"

namespace vexil::sh4 {
namespace {

constexpr u32 kCode = 0x8C010000u;

void put_code(mem::DcMemory& dc, u32 at, std::initializer_list<u16> words) {
  u32 off = at & 0xFFFFFFu;
  for (u16 w : words) {
    std::memcpy(dc.main_ram() + off, &w, 2);
    off += 2;
  }
}

// A loop that patches its own first instruction on the first pass:
//   0: mov #0,r3
//   2: add #1,r3        (patched through r2 to add #16,r3 = r1)
//   4: mov.w r1,@r2
//   6: dt r4
//   8: bf 2
// Two passes, 9 steps: r3 = 1 + 16 only if the second pass fetched the new
// word.
constexpr std::initializer_list<u16> kSelfPatching = {0xE300, 0x7301, 0x2211, 0x4410, 0x8BFB};

struct Observed {
  const char* name;
  bool hash;
  bool watch;
};

TEST(InterpFastPath, SelfModifyingCodeAndObservedStores) {
  for (const Observed o : {Observed{"plain", false, false}, Observed{"write hash", true, false},
                           Observed{"watch on the code", false, true}}) {
    SCOPED_TRACE(o.name);
    auto dc = std::make_unique<mem::DcMemory>();
    put_code(*dc, kCode, kSelfPatching);
    dc->write_hash_enabled = o.hash;
    int watched = 0;
    if (o.watch) {
      dc->watch_begin = kCode & kAddr29;
      dc->watch_end = (kCode & kAddr29) + 0x10;
      dc->watch_hook = [&](u32 a, u32 v, u32 size) {
        EXPECT_EQ(a, kCode + 2);
        EXPECT_EQ(v, 0x7310u);
        EXPECT_EQ(size, 2u);
        ++watched;
      };
    }
    Context c = testkit::power_on_context();
    c.next_poll = kNoPoll;
    c.pc = kCode;
    c.r[1] = 0x7310;  // add #16,r3
    c.r[2] = kCode + 2;
    c.r[4] = 2;
    InterpreterLimits lim;
    lim.max_steps = 9;
    InterpreterStats st;
    EXPECT_EQ(interpret(c, *dc, 0xFFFFFFFFu, lim, &st), InterpreterResult::StepLimit);
    EXPECT_EQ(c.r[3], 17u);
    EXPECT_EQ(c.pc, kCode + 10);
    EXPECT_EQ(c.cycles, 10u);
    EXPECT_EQ(st.steps, 9u);
    EXPECT_EQ(dc->write_count, o.hash ? 2u : 0u);
    EXPECT_EQ(watched, o.watch ? 2 : 0);
  }
}

// A device register whose read turns the write hash on.
class HashSwitch final : public mem::MmioHandler {
 public:
  explicit HashSwitch(mem::DcMemory& dc) : dc_(dc) {}
  u32 read(u32, u32) override {
    dc_.write_hash_enabled = true;
    return 0x1234;
  }
  void write(u32, u32, u32) override {}

 private:
  mem::DcMemory& dc_;
};

TEST(InterpFastPath, HashTurnedOnByADeviceMidRunSeesTheNextStore) {
  auto dc = std::make_unique<mem::DcMemory>();
  HashSwitch device(*dc);
  dc->map_region(0x005F7000u, 0x005F7100u, &device);
  //   mov.l @r5,r6    (the device: the hash goes on)
  //   mov.w r1,@r2    (main RAM: must be hashed)
  //   mov.w r1,@r2
  put_code(*dc, kCode, {0x6652, 0x2211, 0x2211});
  Context c = testkit::power_on_context();
  c.next_poll = kNoPoll;
  c.pc = kCode;
  c.r[1] = 0xBEEF;
  c.r[2] = 0x8C020000u;
  c.r[5] = 0xA05F7000u;
  InterpreterLimits lim;
  lim.max_steps = 3;
  EXPECT_EQ(interpret(c, *dc, 0xFFFFFFFFu, lim, nullptr), InterpreterResult::StepLimit);
  EXPECT_EQ(c.r[6], 0x1234u);
  EXPECT_EQ(dc->write_count, 2u);
  u16 stored = 0;
  std::memcpy(&stored, dc->main_ram() + 0x20000, 2);
  EXPECT_EQ(stored, 0xBEEF);
}

// Where the hash goes on: a device read in a delay slot, or the poll of a
// backward branch. The store after it must be hashed either way.
TEST(InterpFastPath, HashTurnedOnInASlotOrAPollSeesTheNextStore) {
  struct Case {
    const char* name;
    std::initializer_list<u16> code;
    u32 max_steps;
    u64 next_poll;
    u64 want_writes;
  };
  const Case cases[] = {
      //   bra 4 / mov.l @r5,r6 (slot: the device) / mov.w r1,@r2 / mov.w r1,@r2
      {"delay slot", {0xA000, 0x6652, 0x2211, 0x2211}, 4, kNoPoll, 2},
      //   0: mov.w r1,@r2 / dt r4 / bf 0 (its poll turns the hash on); twice.
      //   next_poll 1: no poll at entry, one at the first back-edge.
      {"poll", {0x2211, 0x4410, 0x8BFC}, 6, 1, 1},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    auto dc = std::make_unique<mem::DcMemory>();
    HashSwitch device(*dc);
    dc->map_region(0x005F7000u, 0x005F7100u, &device);
    testkit::FakeHooks hooks;
    hooks.on_poll = [&](Context* ctx, Memory*) {
      dc->write_hash_enabled = true;
      ctx->next_poll = kNoPoll;
    };
    testkit::ScopedHooks scoped(&hooks);
    put_code(*dc, kCode, k.code);
    Context c = testkit::power_on_context();
    c.next_poll = k.next_poll;
    c.pc = kCode;
    c.r[1] = 0xBEEF;
    c.r[2] = 0x8C020000u;
    c.r[4] = 2;
    c.r[5] = 0xA05F7000u;
    InterpreterLimits lim;
    lim.max_steps = k.max_steps;
    EXPECT_EQ(interpret(c, *dc, 0xFFFFFFFFu, lim, nullptr), InterpreterResult::StepLimit);
    EXPECT_EQ(dc->write_count, k.want_writes);
  }
}

void native_sets_r7(Context* ctx, Memory*) { ctx->r[7] = 8; }

// Straight-line code (add #1,r0 throughout, at kCode and at the PR the native
// function returns to) run into the step limit or the native range, on both
// kinds of memory: it stops, or enters the native function, at exactly the
// instruction the per-instruction checks would have caught.
TEST(InterpFastPath, StraightLineMeetsTheStepLimitAndTheNativeRange) {
  constexpr u32 kPr = 0x8C030000u;
  struct Case {
    const char* name;
    u32 native_lo;  // offset from kCode; native_hi = native_lo + 2
    bool native_fn; // a native function at kCode + 0x20
    u64 max_steps;
    u32 want_pc;
  };
  const Case cases[] = {
      {"step limit", 0x1000, false, 5, kCode + 10},
      // 16 instructions, the native function, then one more at PR.
      {"native range at an even address", 0x20, true, 17, kPr + 2},
      {"native range from an odd address", 0x1F, true, 17, kPr + 2},
      {"native range without a function", 0x20, false, 20, kCode + 40},
  };
  const FunctionEntry entry{kCode + 0x20, native_sets_r7, nullptr, 0, kCode + 0x22, nullptr};
  for (const bool console : {false, true}) {
    for (const Case& k : cases) {
      SCOPED_TRACE(std::string(k.name) + (console ? " on DcMemory" : " on flat memory"));
      reset_dispatch_state();
      if (k.native_fn) register_translated_functions(&entry, 1);
      auto dc = std::make_unique<mem::DcMemory>();
      testkit::FlatMemory flat;
      const u16 add = 0x7001;
      for (const u32 base : {kCode, kPr}) {
        for (u32 i = 0; i < 64; ++i) {
          std::memcpy(dc->main_ram() + (base & 0xFFFFFFu) + 2 * i, &add, 2);
          flat.load(base + 2 * i, &add, 2);
        }
      }
      Memory& m = console ? static_cast<Memory&>(*dc) : flat;
      Context c = testkit::power_on_context();
      c.next_poll = kNoPoll;
      c.pc = kCode;
      c.pr = kPr;
      InterpreterLimits lim;
      lim.native_lo = kCode + k.native_lo;
      lim.native_hi = kCode + k.native_lo + 2;
      lim.max_steps = k.max_steps;
      InterpreterStats st;
      EXPECT_EQ(interpret(c, m, 0xFFFFFFFFu, lim, &st), InterpreterResult::StepLimit);
      EXPECT_EQ(c.r[0], k.max_steps);
      EXPECT_EQ(c.pc, k.want_pc);
      EXPECT_EQ(st.steps, k.max_steps);
      EXPECT_EQ(c.cycles, k.max_steps);
      EXPECT_EQ(st.translated_calls, k.native_fn ? 1u : 0u);
      EXPECT_EQ(c.r[7], k.native_fn ? 8u : 0u);
    }
  }
  reset_dispatch_state();
}

}  // namespace
}  // namespace vexil::sh4
