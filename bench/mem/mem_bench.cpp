// Guest memory access costs through the vexil::Memory interface, as
// translated code pays them: a virtual call per access (the loops live in
// guest_code.cpp, which cannot see the dynamic type). The "ns_per_access"
// counter is the figure to compare.
#include <benchmark/benchmark.h>

#include <cstring>
#include <memory>
#include <random>
#include <vector>

#include "guest_code.h"
#include "mem/dc_memory.h"

namespace {

using vexil::u32;
using vexil::mem::DcMemory;

constexpr int kBatch = 1024;

std::vector<u32> addresses(bool random) {
  std::vector<u32> out(kBatch);
  std::mt19937 rng(42);
  for (int i = 0; i < kBatch; ++i)
    out[i] = 0x8C000000 | (random ? (rng() & 0xFFFFFC) : (u32(i) * 4));
  return out;
}

vexil::Memory* opaque(DcMemory* m) {
  vexil::Memory* p = m;
  benchmark::DoNotOptimize(p);
  return p;
}

void per_access(benchmark::State& state, int per_iteration) {
  state.counters["ns_per_access"] = benchmark::Counter(
      double(state.iterations()) * per_iteration,
      benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

void BM_Read32(benchmark::State& state) {
  auto dc = std::make_unique<DcMemory>();
  dc->write_hash_enabled = state.range(1) != 0;
  vexil::Memory* mem = opaque(dc.get());
  const std::vector<u32> addr = addresses(state.range(0) != 0);
  for (auto _ : state) benchmark::DoNotOptimize(bench_mem::read_loop(mem, addr.data(), kBatch));
  per_access(state, kBatch);
}
BENCHMARK(BM_Read32)->ArgNames({"random", "hash"})->Args({0, 0})->Args({1, 0})->Args({0, 1});

void BM_Write32(benchmark::State& state) {
  auto dc = std::make_unique<DcMemory>();
  dc->write_hash_enabled = state.range(1) != 0;
  vexil::Memory* mem = opaque(dc.get());
  const std::vector<u32> addr = addresses(state.range(0) != 0);
  u32 v = 0;
  for (auto _ : state) {
    bench_mem::write_loop(mem, addr.data(), kBatch, v++);
    benchmark::ClobberMemory();
  }
  per_access(state, kBatch);
}
BENCHMARK(BM_Write32)->ArgNames({"random", "hash"})->Args({0, 0})->Args({1, 0})->Args({0, 1});

// The floor set by the interface itself: a Memory whose read32 is one masked
// load with no decoding at all. read32 of main RAM is measured against it.
class FlatMemory final : public vexil::Memory {
 public:
  vexil::byte read8(u32) override { return 0; }
  vexil::u16 read16(u32) override { return 0; }
  u32 read32(u32 a) override {
    u32 v;
    std::memcpy(&v, ram.data() + (a & 0xFFFFFC), 4);
    return v;
  }
  vexil::u64 read64(u32) override { return 0; }
  void write8(u32, vexil::byte) override {}
  void write16(u32, vexil::u16) override {}
  void write32(u32, u32) override {}
  void write64(u32, vexil::u64) override {}
  void sq_write(u32, u32) override {}
  void sq_flush(u32) override {}
  std::vector<vexil::u8> ram = std::vector<vexil::u8>(0x1000000);
};

void BM_Read32Floor(benchmark::State& state) {
  FlatMemory flat;
  vexil::Memory* mem = &flat;
  benchmark::DoNotOptimize(mem);
  const std::vector<u32> addr = addresses(state.range(0) != 0);
  for (auto _ : state) benchmark::DoNotOptimize(bench_mem::read_loop(mem, addr.data(), kBatch));
  per_access(state, kBatch);
}
BENCHMARK(BM_Read32Floor)->ArgName("random")->Arg(0)->Arg(1);

// A 32-byte store-queue burst: eight SQ stores, as the title issues them,
// and the flush. Target 0: main RAM, 1: video RAM (64-bit view), 2: video
// RAM (32-bit view).
void BM_SqBurst(benchmark::State& state) {
  auto dc = std::make_unique<DcMemory>();
  static constexpr u32 kQacr[] = {0x0C, 0x04, 0x04};
  static constexpr u32 kBase[] = {0xE0000000, 0xE0000000, 0xE1000000};
  dc->QACR0 = kQacr[state.range(0)];
  dc->QACR1 = kQacr[state.range(0)];
  vexil::Memory* mem = opaque(dc.get());
  u32 a = kBase[state.range(0)];
  for (auto _ : state) {
    bench_mem::sq_burst(mem, a);
    a = kBase[state.range(0)] | ((a + 32) & 0x3FFFE0);
    benchmark::ClobberMemory();
  }
  state.counters["ns_per_burst"] = benchmark::Counter(
      double(state.iterations()), benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_SqBurst)->ArgName("target")->DenseRange(0, 2);

}  // namespace
