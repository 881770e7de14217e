// ARM7 interpreter throughput on small sound-driver-like loops: loads,
// multiply-accumulate, shifts, stores, a conditional branch; and calls that
// push and pop registers. Reports emulated instructions and cycle units per
// host second; the machine needs 22.58 M cycle units per guest second (44,100
// runs of 512).
#include <benchmark/benchmark.h>

#include <vector>

#include "aica/arm7.h"

namespace {

using vexil::u32;
using vexil::u8;

class Bus : public vexil::aica::ArmBus {
 public:
  std::vector<u8> ram = std::vector<u8>(2 * 1024 * 1024);
  u8* sound_ram() override { return ram.data(); }
  u32 read(u32, u32) override { return 0; }
  void write(u32, u32, u32) override {}
};

void put(Bus& bus, u32 address, std::initializer_list<u32> words) {
  for (u32 w : words) {
    for (int i = 0; i < 4; ++i) bus.ram[address + i] = u8(w >> (8 * i));
    address += 4;
  }
}

// Runs the program at 0 for one guest hundredth of a second (441 samples of
// 512 cycle units) per iteration; `result` is the register the loop leaves
// its work in, kept alive so the run cannot be optimised away.
void run_program(benchmark::State& state, Bus& bus, int result) {
  vexil::aica::Arm7 cpu;
  cpu.init(&bus);
  cpu.reset();
  cpu.set_enabled(true);
  for (auto _ : state) {
    for (int sample = 0; sample < 441; ++sample) cpu.run(512);
    benchmark::DoNotOptimize(cpu.r[result]);
  }
  const double instructions = double(cpu.instructions);
  const double cycles = double(state.iterations()) * 441 * 512;
  state.counters["instructions/s"] = benchmark::Counter(instructions, benchmark::Counter::kIsRate);
  state.counters["cycles/s"] = benchmark::Counter(cycles, benchmark::Counter::kIsRate);
  state.counters["x_realtime"] =
      benchmark::Counter(cycles / 22579200.0, benchmark::Counter::kIsRate);
}

void BM_Arm7MixLoop(benchmark::State& state) {
  Bus bus;
  put(bus, 0x0, {
      0xE3A00A01,  //    MOV   r0, #0x1000        ; source
      0xE3A01A02,  //    MOV   r1, #0x2000        ; destination
      0xE3A02040,  //    MOV   r2, #64            ; count
      0xE3A03C01,  //    MOV   r3, #0x100         ; gain
      0xE4904004,  // 1: LDR   r4, [r0], #4
      0xE0050394,  //    MUL   r5, r4, r3
      0xE1A05845,  //    MOV   r5, r5, ASR #16
      0xE0866005,  //    ADD   r6, r6, r5
      0xE2522001,  //    SUBS  r2, r2, #1
      0xE4815004,  //    STR   r5, [r1], #4
      0x1AFFFFF8,  //    BNE   1b
      0xEAFFFFF3,  //    B     start
  });
  for (u32 i = 0; i < 64; ++i) put(bus, 0x1000 + 4 * i, {i * 0x01010101u});
  run_program(state, bus, 6);
}
BENCHMARK(BM_Arm7MixLoop)->Unit(benchmark::kMicrosecond);

// A driver's calls: BL into a routine that pushes and pops its registers with
// STMFD/LDMFD (the pop returns through pc) around a block load, an add, a
// shift and a store. Reported apart from the mix loop so that its figures
// stay comparable with earlier ones.
void BM_Arm7CallLoop(benchmark::State& state) {
  Bus bus;
  put(bus, 0x0, {
      0xE3A00A01,  //    MOV   r0, #0x1000        ; source
      0xE3A01A02,  //    MOV   r1, #0x2000        ; destination
      0xE3A02040,  //    MOV   r2, #64            ; count
      0xE3A0D902,  //    MOV   sp, #0x8000
      0xEB000002,  // 1: BL    mix
      0xE2522001,  //    SUBS  r2, r2, #1
      0x1AFFFFFC,  //    BNE   1b
      0xEAFFFFF7,  //    B     start
      0xE92D4070,  // mix: STMFD sp!, {r4-r6, lr}
      0xE8B00030,  //    LDMIA r0!, {r4, r5}
      0xE0846005,  //    ADD   r6, r4, r5
      0xE1A060A6,  //    MOV   r6, r6, LSR #1
      0xE4816004,  //    STR   r6, [r1], #4
      0xE8BD8070,  //    LDMFD sp!, {r4-r6, pc}
  });
  for (u32 i = 0; i < 128; ++i) put(bus, 0x1000 + 4 * i, {i * 0x01010101u});
  run_program(state, bus, 1);
}
BENCHMARK(BM_Arm7CallLoop)->Unit(benchmark::kMicrosecond);

}  // namespace


