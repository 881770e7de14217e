// Tile-accelerator input throughput: a display-list stream of polygon
// headers, 32-byte vertices and list ends, sent as a title sends it (store
// queues filled word by word and flushed into area 4) or by channel-2 DMA.
// The TA is reset every 4096 blocks, as a frame would, so the word list
// stays at its steady-state capacity.
#include <benchmark/benchmark.h>

#include <cstring>

#include "holly/intc.h"
#include "holly/sysblock.h"
#include "mem/dc_memory.h"
#include "pvr/core.h"
#include "pvr/spg.h"
#include "sched/scheduler.h"
#include "sh4/onchip/dmac.h"
#include "sh4/onchip/intc.h"

namespace {

using namespace vexil;

constexpr u32 kBlocksPerFrame = 4096;

struct Machine {
  Machine() : spg(scheduler, holly), core(scheduler, holly, spg, memory), dmac(memory),
              sb(dmac, holly, memory, core) {
    memory.map_region(pvr::Core::kRegBase, pvr::Core::kRegEnd, &core);
    memory.map_region(pvr::Core::kTaBase, pvr::Core::kTaEnd, &core);
    memory.map_region(holly::SysBlock::kBase, holly::SysBlock::kEnd, &sb);
    memory.map_p4_region(sh4::Dmac::kBase, sh4::Dmac::kEnd, &dmac);
    memory.write32(0xFF000038u, 0x10);
    memory.write32(0xFF00003Cu, 0x10);
    memory.sync_hook = [this] { ++syncs; };
  }
  sched::Scheduler scheduler;
  sh4::Intc sh4_intc;
  holly::Intc holly{&sh4_intc};
  pvr::Spg spg;
  mem::DcMemory memory;
  pvr::Core core;
  sh4::Dmac dmac;
  holly::SysBlock sb;
  u64 syncs = 0;
};

// Block k of a frame: a header every 64 blocks, an end of list before it.
void make_block(u32 k, u32 w[8]) {
  const u32 phase = k % 64;
  w[0] = phase == 0 ? 0x80840000u : phase == 63 ? 0 : (phase % 8 == 7 ? 0xF0000000u : 0xE0000000u);
  for (u32 i = 1; i < 8; ++i) w[i] = 0x3F800000u + k + i;
}

void BM_TaStoreQueueBursts(benchmark::State& state) {
  Machine m;
  u32 frame[kBlocksPerFrame][8];
  for (u32 k = 0; k < kBlocksPerFrame; ++k) make_block(k, frame[k]);
  Memory& guest = m.memory;  // the translated code's view: virtual slots
  u32 k = 0;
  for (auto _ : state) {
    const u32 q = (k & 1) << 5;
    const u32* w = frame[k];
    for (u32 i = 0; i < 8; ++i) guest.write32(0xE0000000u | q | (i * 4), w[i]);
    guest.sq_flush(0xE0000000u | q);
    if (++k == kBlocksPerFrame) {
      k = 0;
      guest.write32(0xA05F8144u, 0x80000000u);  // TA_LIST_INIT
    }
  }
  benchmark::DoNotOptimize(m.core.fifo.blocks);
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * 32);
}
BENCHMARK(BM_TaStoreQueueBursts);

void BM_TaChannel2Dma(benchmark::State& state) {
  Machine m;
  constexpr u32 kBytes = kBlocksPerFrame * 32;
  for (u32 k = 0; k < kBlocksPerFrame; ++k) make_block(k, reinterpret_cast<u32*>(m.memory.main_ram() + 32 * k));
  m.memory.write32(0xFFA00040u, 0x8201);       // DMAOR
  m.memory.write32(0xFFA00020u, 0x0C000000u);  // SAR2
  for (auto _ : state) {
    m.memory.write32(0xA05F8144u, 0x80000000u);
    m.memory.write32(0xA05F6804u, kBytes);  // C2DLEN
    m.memory.write32(0xA05F6808u, 1);       // C2DST
  }
  benchmark::DoNotOptimize(m.core.fifo.blocks);
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * kBytes);
}
BENCHMARK(BM_TaChannel2Dma);

}  // namespace
