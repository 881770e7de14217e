// call_indirect through the dispatch cache: a hit (the target's slot holds
// it) and a miss (two targets share a slot and evict each other, so every
// call searches the table of 9126 entries, the title's size). Time per
// iteration is ns per call.
#include <benchmark/benchmark.h>

#include <vector>

#include "sh4/dispatch.h"
#include "sh4/runtime.h"

namespace {

using namespace vexil;
using namespace vexil::sh4;

u64 g_calls = 0;
void entry(Context*, Memory*) { ++g_calls; }

constexpr u32 kFunctions = 9126;
constexpr u32 kBase = 0x0C010000u;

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

void BM_CallIndirectHit(benchmark::State& state) {
  ensure_table();
  Context c{};
  u32 targets[256];
  for (u32 i = 0; i < 256; ++i) targets[i] = (kBase + 2 * ((i * 37) % 4096)) | 0x80000000u;
  u32 i = 0;
  for (auto _ : state) {
    call_indirect(&c, nullptr, targets[i++ & 255]);
  }
  benchmark::DoNotOptimize(g_calls);
}
BENCHMARK(BM_CallIndirectHit);

void BM_CallIndirectMiss(benchmark::State& state) {
  ensure_table();
  Context c{};
  // a and a + 0x2000 map to the same slot.
  u32 targets[256];
  for (u32 i = 0; i < 256; ++i) {
    targets[i] = kBase + 2 * ((i / 2) % 512) + ((i & 1) ? 0x2000u : 0u);
  }
  u32 i = 0;
  for (auto _ : state) {
    call_indirect(&c, nullptr, targets[i++ & 255]);
  }
  benchmark::DoNotOptimize(g_calls);
}
BENCHMARK(BM_CallIndirectMiss);

}  // namespace
