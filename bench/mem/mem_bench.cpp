// Guest memory access costs through the vexil::Memory interface, as
// translated code pays them: a virtual call per access (the loops live in
// files of their own, which cannot see the dynamic type). Each path is timed
// against its floor in the same run: the same loop through a Memory whose
// slots are one masked host load or store with no decoding at all.
// "x_floor" is the figure to compare.
#include <benchmark/benchmark.h>

#include <cstring>
#include <memory>
#include <random>
#include <vector>

#include "bench/floor.h"
#include "guest_code.h"
#include "mem/dc_memory.h"

namespace {

using bench_mem::kFloorLoops;
using bench_mem::kPathLoops;
using vexil::u32;
using vexil::mem::DcMemory;

constexpr int kBatch = 1024;

std::vector<u32> addresses(bool random, int size) {
  std::vector<u32> out(kBatch);
  std::mt19937 rng(42);
  const u32 align = ~u32(size - 1);
  for (int i = 0; i < kBatch; ++i)
    out[i] = 0x8C000000 | ((random ? rng() : u32(i) * size) & 0xFFFFFF & align);
  return out;
}

vexil::Memory* opaque(vexil::Memory* m) {
  benchmark::DoNotOptimize(m);
  return m;
}

// The floor: every slot is the bare host access main RAM's fast path must
// come down to.
class FlatMemory final : public vexil::Memory {
 public:
  vexil::byte read8(u32 a) override { return ram[a & 0xFFFFFF]; }
  vexil::u16 read16(u32 a) override { return load<vexil::u16>(a); }
  u32 read32(u32 a) override { return load<u32>(a); }
  vexil::u64 read64(u32 a) override { return load<vexil::u64>(a); }
  void write8(u32 a, vexil::byte v) override { ram[a & 0xFFFFFF] = v; }
  void write16(u32 a, vexil::u16 v) override { store(a, v); }
  void write32(u32 a, u32 v) override { store(a, v); }
  void write64(u32 a, vexil::u64 v) override { store(a, v); }
  void sq_write(u32 a, u32 v) override { sq[(a >> 2) & 15] = v; }
  void sq_flush(u32 a) override {
    std::memcpy(ram.data() + (a & 0xFFFFE0), &sq[((a >> 5) & 1) * 8], 32);
  }

 private:
  template <typename T>
  T load(u32 a) const {
    T v;
    std::memcpy(&v, ram.data() + (a & 0xFFFFFF), sizeof v);
    return v;
  }
  template <typename T>
  void store(u32 a, T v) {
    std::memcpy(ram.data() + (a & 0xFFFFFF), &v, sizeof v);
  }
  std::vector<vexil::u8> ram = std::vector<vexil::u8>(0x1000000 + 16);
  u32 sq[16] = {};
};

struct Fixture {
  explicit Fixture(const benchmark::State& state)
      : size(int(state.range(1))), addr(addresses(state.range(0) != 0, size)) {
    dc->write_hash_enabled = state.range(2) != 0;
    mem = opaque(dc.get());
    floor = opaque(&flat);
  }
  std::unique_ptr<DcMemory> dc = std::make_unique<DcMemory>();
  FlatMemory flat;
  vexil::Memory* mem;
  vexil::Memory* floor;
  int size;
  std::vector<u32> addr;
};

void BM_Read(benchmark::State& state) {
  Fixture f(state);
  bench::against_floor(
      state, kBatch,
      [&] { benchmark::DoNotOptimize(kPathLoops.read(f.mem, f.addr.data(), kBatch, f.size)); },
      [&] { benchmark::DoNotOptimize(kFloorLoops.read(f.floor, f.addr.data(), kBatch, f.size)); });
}

void BM_Write(benchmark::State& state) {
  Fixture f(state);
  u32 v = 0;
  bench::against_floor(
      state, kBatch,
      [&] {
        kPathLoops.write(f.mem, f.addr.data(), kBatch, ++v, f.size);
        benchmark::ClobberMemory();
      },
      [&] {
        kFloorLoops.write(f.floor, f.addr.data(), kBatch, v, f.size);
        benchmark::ClobberMemory();
      });
}

void access_args(benchmark::internal::Benchmark* b) {
  b->ArgNames({"random", "size", "hash"});
  for (int size : {4, 2, 1}) b->Args({0, size, 0});
  b->Args({1, 4, 0})->Args({0, 4, 1});
  b->UseManualTime();
}
BENCHMARK(BM_Read)->Apply(access_args);
BENCHMARK(BM_Write)->Apply(access_args);

// A 32-byte store-queue burst: eight SQ stores, as the title issues them,
// and the flush. Target 0: main RAM, 1: video RAM (64-bit view), 2: video
// RAM (32-bit view). The floor is the same nine calls into flat memory.
void BM_SqBurst(benchmark::State& state) {
  auto dc = std::make_unique<DcMemory>();
  static constexpr u32 kQacr[] = {0x0C, 0x04, 0x04};
  static constexpr u32 kBase[] = {0xE0000000, 0xE0000000, 0xE1000000};
  const auto target = state.range(0);
  dc->QACR0 = kQacr[target];
  dc->QACR1 = kQacr[target];
  vexil::Memory* mem = opaque(dc.get());
  FlatMemory flat;
  vexil::Memory* floor = opaque(&flat);
  constexpr int kBursts = 64;
  u32 a = kBase[target];
  auto run = [&](const bench_mem::Loops& loops, vexil::Memory* m) {
    for (int i = 0; i < kBursts; ++i) {
      loops.sq_burst(m, a);
      a = kBase[target] | ((a + 32) & 0x3FFFE0);
    }
    benchmark::ClobberMemory();
  };
  bench::against_floor(state, kBursts, [&] { run(kPathLoops, mem); }, [&] { run(kFloorLoops, floor); });
}
BENCHMARK(BM_SqBurst)->ArgName("target")->DenseRange(0, 2)->UseManualTime();

}  // namespace
