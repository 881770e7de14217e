// Interpreted guest instructions per second on two small kernels (integer and
// single-precision float), running from flat RAM through the Memory
// interface exactly as the interpreter does in the machine.
#include <benchmark/benchmark.h>

#include <cstring>
#include <memory>

#include "bench_kernels.h"
#include "sh4/fpmode.h"
#include "sh4/interpreter.h"

namespace {

using namespace vexil;
namespace k = vexil::sh4asm::bench_kernels_sym;

// 16 MB of RAM at 0x0C000000, every address masked into it.
class Ram final : public Memory {
 public:
  static constexpr u32 kMask = (16u << 20) - 1;
  Ram() : ram_(new byte[kMask + 1]()) {}
  byte read8(u32 a) override { return ram_[a & kMask]; }
  u16 read16(u32 a) override { return get<u16>(a); }
  u32 read32(u32 a) override { return get<u32>(a); }
  u64 read64(u32 a) override { return get<u64>(a); }
  void write8(u32 a, byte v) override { ram_[a & kMask] = v; }
  void write16(u32 a, u16 v) override { put(a, v); }
  void write32(u32 a, u32 v) override { put(a, v); }
  void write64(u32 a, u64 v) override { put(a, v); }
  void sq_write(u32, u32) override {}
  void sq_flush(u32) override {}
  byte* data() { return ram_.get(); }

 private:
  template <class T> T get(u32 a) {
    T v;
    std::memcpy(&v, ram_.get() + (a & (kMask & ~(sizeof(T) - 1))), sizeof(T));
    return v;
  }
  template <class T> void put(u32 a, T v) {
    std::memcpy(ram_.get() + (a & (kMask & ~(sizeof(T) - 1))), &v, sizeof(T));
  }
  std::unique_ptr<byte[]> ram_;
};

void run_kernel(benchmark::State& state, u32 entry) {
  Ram ram;
  std::memcpy(ram.data() + (sh4asm::bench_kernels_address & Ram::kMask), sh4asm::bench_kernels,
              sh4asm::bench_kernels_size);
  for (u32 i = 0; i < 256; ++i) {
    const float f = 1.0f + 0.001f * static_cast<float>(i);
    std::memcpy(ram.data() + 0x100000 + 4 * i, &f, 4);
  }
  constexpr u64 kSteps = 10'000'000;
  u64 total = 0;
  for (auto _ : state) {
    sh4::Context c{};
    c.sr = sh4::kPowerOnSr;
    c.pc = entry;
    c.next_poll = sh4::kNoPoll;
    sh4::InterpreterLimits lim;
    lim.max_steps = kSteps;
    sh4::InterpreterStats st;
    sh4::interpret(c, ram, 0xFFFFFFFFu, lim, &st);
    total += st.steps;
    benchmark::DoNotOptimize(c.r[0]);
  }
  sh4::set_host_fp_mode(0);
  state.counters["guest_insns_per_s"] =
      benchmark::Counter(static_cast<double>(total), benchmark::Counter::kIsRate);
}

void BM_InterpretIntegerKernel(benchmark::State& state) { run_kernel(state, k::int_kernel); }
void BM_InterpretFloatKernel(benchmark::State& state) { run_kernel(state, k::fp_kernel); }

BENCHMARK(BM_InterpretIntegerKernel)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_InterpretFloatKernel)->Unit(benchmark::kMillisecond);

}  // namespace
