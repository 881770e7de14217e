// Cost of the real AICA device per output sample: the "aica.sample" event
// with 0, 16 or 64 channels keyed on (ARM7 held in reset), optionally with a
// 128-step DSP program. One measurement renders ten guest seconds (441,000
// samples); "per_sample" is the wall time of one sample (u = µs, n = ns).
// `--samples=N` renders N samples per measurement instead, for runs under
// callgrind.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#include "aica/aica.h"
#include "holly/intc.h"
#include "sched/scheduler.h"

namespace {

using namespace vexil;

u64 samples_per_measurement = 441000;

struct Rig {
  sched::Scheduler sched;
  holly::Intc intc{nullptr};
  std::vector<u8> ram = std::vector<u8>(aica::kSoundRamSize, 0);
  std::unique_ptr<aica::Aica> chip;

  void w(u32 offset, u32 value) { static_cast<mem::MmioHandler&>(*chip).write(aica::kAicaRegBase + offset, value, 2); }

  Rig(u32 voices, bool dsp) {
    sh4_clock_hz = 200000000;
    chip = std::make_unique<aica::Aica>(sched, intc, ram.data());
    // A 1024-sample sine-ish ramp in 16-bit PCM, 8-bit PCM and ADPCM areas.
    for (u32 i = 0; i < 0x10000; ++i) ram[0x10000 + i] = u8((i * 37) ^ (i >> 3));
    w(0x2800, 0x000F);
    for (u32 n = 0; n < voices; ++n) {
      const u32 b = n * 0x80;
      const u32 pcms = n % 4;  // 16-bit, 8-bit, ADPCM, ADPCM stream
      w(b + 0x04, 0x0000);
      w(b + 0x08, 0x0010);
      w(b + 0x0C, 0x0400);
      w(b + 0x10, 0x001F);                          // AR 31
      w(b + 0x14, 0x3C00 | 0x0F);                   // KRS off, RR 15
      w(b + 0x18, (u32(n % 3) << 11) | (n * 13 & 0x3FF));
      w(b + 0x1C, 0x4000 | 0x0200 | 0x60 | 0x10 | 0x3);  // both LFOs on
      w(b + 0x20, 0x00F0 | (n & 15));               // effect send
      w(b + 0x24, 0x0F00 | (n & 0x1F));
      w(b + 0x28, 0x0004);                          // filter on, Q 4
      w(b + 0x2C, 0x1000);
      w(b + 0x30, 0x0800);
      w(b + 0x34, 0x0400);
      w(b + 0x38, 0x0400);
      w(b + 0x3C, 0x0200);
      w(b + 0x40, 0x0808);
      w(b + 0x44, 0x0808);
      w(b + 0x00, 0x4000 | 0x0200 | (pcms << 7) | 0x01);  // loop, SA 0x10000
    }
    if (voices) w(0x0000, chip->reg16(0x0000) | 0x8000);
    if (dsp) {
      // 128 steps mixing the sends through TEMP and the ring buffer.
      w(0x2804, 0x0010);
      for (u32 s = 0; s < 128; ++s) {
        const u32 base = 0x3400 + 16 * s;
        w(0x3000 + 4 * s, 0x0800 + s);
        w(0x3200 + 4 * (s & 63), s * 5);
        w(base + 0, (s << 9) | 0x100 | ((s & 0x7F) << 1));
        w(base + 4, 0x8000 | 0x2000 | ((0x20 + (s & 15)) << 7) | 0x40 | ((s & 31) << 1));
        w(base + 8, ((s & 1) ? 0x6000 : 0) | 0x1000 | ((s & 15) << 8) | 0x0001);
        w(base + 12, (s & 63) << 9);
      }
    }
  }
  void sample() { sched.run_until(sched.next_deadline()); }
};

void BM_AicaTenSeconds(benchmark::State& state) {
  Rig rig(u32(state.range(0)), state.range(1) != 0);
  const u64 n = samples_per_measurement;
  for (auto _ : state) {
    for (u64 i = 0; i < n; ++i) rig.sample();
    benchmark::DoNotOptimize(rig.chip->last_left);
  }
  state.counters["active"] = double(rig.chip->core.active_channels());
  state.counters["per_sample"] =
      benchmark::Counter(double(n), benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
  state.SetItemsProcessed(int64_t(state.iterations() * n));
}
BENCHMARK(BM_AicaTenSeconds)
    ->ArgNames({"voices", "dsp"})
    ->Args({0, 0})
    ->Args({16, 0})
    ->Args({64, 0})
    ->Args({64, 1})
    ->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  // Our own flag first; Google Benchmark rejects what it does not know.
  int out = 1;
  for (int i = 1; i < argc; ++i) {
    if (std::strncmp(argv[i], "--samples=", 10) == 0) {
      char* end = nullptr;
      const unsigned long long v = std::strtoull(argv[i] + 10, &end, 10);
      if (end == argv[i] + 10 || *end != '\0' || v == 0) {
        std::fprintf(stderr, "bench_aica: bad %s\n", argv[i]);
        return 2;
      }
      samples_per_measurement = v;
    } else {
      argv[out++] = argv[i];
    }
  }
  argc = out;
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
