// Random input to the tile accelerator: whole blocks, single stores of any
// size anywhere in the FIFO, YUV and texture ranges, and the registers that
// reset, render or restart the converter. Run under the sanitizers this
// proves that no guest stream reaches outside a host array.
#include <gtest/gtest.h>

#include <random>

#include "holly/intc.h"
#include "mem/dc_memory.h"
#include "pvr/core.h"
#include "pvr/spg.h"
#include "sched/scheduler.h"
#include "sh4/onchip/intc.h"

namespace vexil::pvr {
namespace {

struct FuzzRig {
  FuzzRig() : spg(scheduler, holly), core(scheduler, holly, spg, memory) {
    memory.map_region(Core::kRegBase, Core::kRegEnd, &core);
    memory.map_region(Core::kTaBase, Core::kTaEnd, &core);
    memory.write32(0xFF000038u, 0x10);  // QACR0 and QACR1: area 4
    memory.write32(0xFF00003Cu, 0x10);
    auto inner = std::move(core.fifo.list_end_callback);
    core.fifo.list_end_callback = [this, inner](u32 t) {
      ++list_end_calls;
      EXPECT_LT(t, kListTypes);
      inner(t);
    };
    core.start_render_hook = [this](const std::vector<u32>& w) {
      EXPECT_EQ(w.size(), core.fifo.words.size());
      ++renders;
    };
  }
  sched::Scheduler scheduler;
  sh4::Intc sh4;
  holly::Intc holly{&sh4};
  Spg spg;
  mem::DcMemory memory;
  Core core;
  u64 list_end_calls = 0;
  u64 renders = 0;
};

u32 random_pcw(std::mt19937& rng) {
  const u32 r = rng();
  // Mostly well-formed-looking control words, so every state is reached.
  switch (r & 3) {
    case 0: return rng();
    default: return (r & 0xE7000000u) | (rng() & 0x7Fu);
  }
}

void fuzz(u32 seed, size_t max_words, int steps) {
  SCOPED_TRACE(seed);
  std::mt19937 rng(seed);
  FuzzRig r;
  r.core.fifo.max_words = max_words;
  static constexpr u32 kRegs[] = {Core::TA_LIST_INIT, Core::TA_LIST_CONT, Core::SOFTRESET,
                                  Core::STARTRENDER, Core::TA_YUV_TEX_BASE, Core::TA_YUV_TEX_CTRL,
                                  Core::FB_R_CTRL};
  for (int step = 0; step < steps; ++step) {
    const u32 op = rng() % 16;
    if (op < 9) {
      u32 w[8];
      w[0] = random_pcw(rng);
      for (u32 i = 1; i < 8; ++i) w[i] = rng();
      r.core.write_block(Core::kTaBase + (rng() & 0x7FFFE0u), w);
    } else if (op < 11) {
      // A store-queue burst to anywhere in area 4's device range.
      for (u32 i = 0; i < 8; ++i) r.memory.sq_write(0xE0000000u + 4 * i, i == 0 ? random_pcw(rng) : rng());
      r.memory.sq_flush(0xE0000000u | (rng() & 0x01FFFFE0u));
    } else if (op < 14) {
      const u32 a = 0x10000000u + (rng() & 0x01FFFFFFu);
      switch (rng() % 4) {
        case 0: r.memory.write8(a, static_cast<u8>(rng())); break;
        case 1: r.memory.write16(a, static_cast<u16>(rng())); break;
        case 2: r.memory.write32(a, rng()); break;
        default: r.memory.write64(a, (u64{rng()} << 32) | rng()); break;
      }
    } else if (op < 15) {
      const u32 reg = kRegs[rng() % std::size(kRegs)];
      r.memory.write32(reg, rng() % 4 == 0 ? rng() : (rng() & 0x80000001u));
    } else {
      r.scheduler.run_until(r.scheduler.now + (rng() % 300000));
    }
    const TaFifo& f = r.core.fifo;
    ASSERT_LT(f.state, 8u);
    ASSERT_LE(f.list, kNoList);
    ASSERT_EQ(f.words.size() % 8, 0u);
    ASSERT_LE(f.words.size(), max_words);
    ASSERT_LE(r.core.yuv_position, Core::kYuvBufferSize);
    u64 ends = 0;
    for (const ListCounts& c : f.lists) ends += c.ends;
    ASSERT_LE(ends, r.list_end_calls);
  }
  EXPECT_EQ(r.core.counters.ta_chunks, r.core.fifo.blocks);
  EXPECT_EQ(r.core.counters.renders, r.renders);
}

TEST(TaFuzz, RandomBlocksAndStores) {
  for (u32 seed = 1; seed <= 6; ++seed) fuzz(seed, TaFifo::kMaxWords, 20000);
}

TEST(TaFuzz, RandomBlocksAgainstASmallWordCap) {
  testing::internal::CaptureStderr();
  for (u32 seed = 100; seed <= 102; ++seed) fuzz(seed, 512, 20000);
  testing::internal::GetCapturedStderr();
}

}  // namespace
}  // namespace vexil::pvr
