// The run loop on the console's memory, where it takes DcMemory's main-RAM
// fast path itself: stores into the code are seen by the next fetch, and
// every access is observed while the write hash or a watch is on, including
// when a device turns the hash on in the middle of a run.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>

#include "mem/dc_memory.h"
#include "sh4/interpreter.h"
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

}  // namespace
}  // namespace vexil::sh4
