// call_indirect through the dispatch cache: a hit (the target's slot holds
// it) and a miss (two targets share a slot and evict each other, so every
// call searches the table of 9126 entries, the title's size). Both are timed
// against their floor in the same run: the same calls made as plain indirect
// calls through function pointers. "x_floor" is the figure to compare.
#include <benchmark/benchmark.h>

#include <vector>

#include "bench/floor.h"
#include "sh4/dispatch.h"
#include "sh4/runtime.h"

namespace {

using namespace vexil;
using namespace vexil::sh4;

u64 g_calls = 0;
void entry(Context*, Memory*) { ++g_calls; }

constexpr u32 kFunctions = 9126;
constexpr u32 kBase = 0x0C010000u;
constexpr int kCalls = 256;

void ensure_table() {
  static const bool done = [] {
    std::vector<FunctionEntry> t;
    // Starts 2 bytes apart fill every slot once before wrapping at 8 KB.
    for (u32 i = 0; i < kFunctions; ++i) {
      t.push_back({kBase + 2 * i, entry, nullptr, 0, kBase + 2 * i + 2, nullptr});
    }
    register_translated_functions(t.data(), t.size());
    return true;
  }();
  (void)done;
}

void run(benchmark::State& state, const u32 (&targets)[kCalls]) {
  ensure_table();
  Context c{};
  EntryFn fns[kCalls];
  for (EntryFn& f : fns) f = entry;
  benchmark::DoNotOptimize(fns);
  bench::against_floor(
      state, kCalls,
      [&] {
        for (u32 t : targets) call_indirect(&c, nullptr, t);
      },
      [&] {
        for (EntryFn f : fns) f(&c, nullptr);
        benchmark::ClobberMemory();
      });
  benchmark::DoNotOptimize(g_calls);
}

void BM_CallIndirectHit(benchmark::State& state) {
  u32 targets[kCalls];
  for (u32 i = 0; i < kCalls; ++i)
    targets[i] = (kBase + 2 * ((i * 37) % 4096)) | 0x80000000u;
  run(state, targets);
}
BENCHMARK(BM_CallIndirectHit)->UseManualTime();

void BM_CallIndirectMiss(benchmark::State& state) {
  // a and a + 0x2000 map to the same slot.
  u32 targets[kCalls];
  for (u32 i = 0; i < kCalls; ++i)
    targets[i] = kBase + 2 * ((i / 2) % 512) + ((i & 1) ? 0x2000u : 0u);
  run(state, targets);
}
BENCHMARK(BM_CallIndirectMiss)->UseManualTime();

}  // namespace
