// Interpreted guest instructions per second on two small kernels (integer and
// single-precision float), running from RAM through the Memory interface
// exactly as the interpreter does in the machine: once on a minimal flat RAM
// and once on the console's DcMemory (main RAM fast path, no devices). The
// same kernels are timed under qemu-sh4 for comparison when it is installed.
#include <benchmark/benchmark.h>

#include <cstring>
#include <memory>

#include "bench_kernels.h"
#include "mem/dc_memory.h"
#include "sh4/fpmode.h"
#include "sh4/interpreter.h"

#ifdef VEXIL_BENCH_QEMU_SH4
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>

#include <string>
extern char** environ;
#endif

namespace {

using namespace vexil;
namespace k = vexil::sh4asm::bench_kernels_sym;

constexpr u32 kTable = 0x8C100000u;  // 256 words the kernels read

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

// The kernels and their table in a 16 MB main-RAM image.
void load(byte* ram) {
  std::memcpy(ram + (sh4asm::bench_kernels_address & 0xFFFFFFu), sh4asm::bench_kernels,
              sh4asm::bench_kernels_size);
  for (u32 i = 0; i < 256; ++i) {
    const float f = 1.0f + 0.001f * static_cast<float>(i);
    std::memcpy(ram + (kTable & 0xFFFFFFu) + 4 * i, &f, 4);
  }
}

void run_kernel(benchmark::State& state, Memory& mem, u32 entry) {
  constexpr u64 kSteps = 10'000'000;
  u64 total = 0;
  for (auto _ : state) {
    sh4::Context c{};
    c.sr = sh4::kPowerOnSr;
    c.pc = entry;
    c.r[8] = kTable;
    c.r[9] = 0;  // about 2^32 outer passes: the step limit ends the run
    c.next_poll = sh4::kNoPoll;
    sh4::InterpreterLimits lim;
    lim.max_steps = kSteps;
    sh4::InterpreterStats st;
    sh4::interpret(c, mem, 0xFFFFFFFFu, lim, &st);
    total += st.steps;
    benchmark::DoNotOptimize(c.r[0]);
  }
  sh4::set_host_fp_mode(0);
  state.counters["guest_insns_per_s"] =
      benchmark::Counter(static_cast<double>(total), benchmark::Counter::kIsRate);
}

void flat(benchmark::State& state, u32 entry) {
  Ram ram;
  load(ram.data());
  run_kernel(state, ram, entry);
}

void dc(benchmark::State& state, u32 entry) {
  auto mem = std::make_unique<mem::DcMemory>();
  load(mem->main_ram());
  run_kernel(state, *mem, entry);
}

void BM_InterpretIntegerKernel(benchmark::State& state) { flat(state, k::int_kernel); }
void BM_InterpretFloatKernel(benchmark::State& state) { flat(state, k::fp_kernel); }
void BM_InterpretIntegerKernelDcMemory(benchmark::State& state) { dc(state, k::int_kernel); }
void BM_InterpretFloatKernelDcMemory(benchmark::State& state) { dc(state, k::fp_kernel); }

BENCHMARK(BM_InterpretIntegerKernel)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_InterpretFloatKernel)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_InterpretIntegerKernelDcMemory)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_InterpretFloatKernelDcMemory)->Unit(benchmark::kMillisecond);

#ifdef VEXIL_BENCH_QEMU_SH4
// Guest instructions of one outer pass (kernels.s): 256 inner iterations plus
// the four instructions around them.
constexpr u64 kIntPass = 256 * 7 + 4;
constexpr u64 kFpPass = 256 * 9 + 4;

// CPU seconds (user + system) of one qemu-sh4 run of the kernel.
double qemu_seconds(const char* kernel, u64 passes) {
  const std::string count = std::to_string(passes);
  char* argv[] = {const_cast<char*>(VEXIL_BENCH_QEMU_SH4), const_cast<char*>(VEXIL_BENCH_QEMU_ELF),
                  const_cast<char*>(kernel), const_cast<char*>(count.c_str()), nullptr};
  pid_t pid = 0;
  if (posix_spawn(&pid, VEXIL_BENCH_QEMU_SH4, nullptr, nullptr, argv, environ) != 0) return -1;
  int status = 0;
  rusage ru{};
  if (wait4(pid, &status, 0, &ru) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0)
    return -1;
  auto sec = [](const timeval& t) { return static_cast<double>(t.tv_sec) + t.tv_usec * 1e-6; };
  return sec(ru.ru_utime) + sec(ru.ru_stime);
}

// Kernel time only: the CPU time of a one-pass run (process start, code
// translation, table set-up) is subtracted.
void run_qemu(benchmark::State& state, const char* kernel, u64 passes, u64 per_pass) {
  double startup = 1e9;
  for (int i = 0; i < 3; ++i) {
    const double s = qemu_seconds(kernel, 1);
    if (s < 0) {
      state.SkipWithError("qemu-sh4 failed");
      return;
    }
    startup = std::min(startup, s);
  }
  u64 total = 0;
  for (auto _ : state) {
    const double s = qemu_seconds(kernel, passes);
    if (s < 0) {
      state.SkipWithError("qemu-sh4 failed");
      return;
    }
    state.SetIterationTime(std::max(s - startup, 1e-6));
    total += (passes - 1) * per_pass;
  }
  state.counters["guest_insns_per_s"] =
      benchmark::Counter(static_cast<double>(total), benchmark::Counter::kIsRate);
}

void BM_QemuIntegerKernel(benchmark::State& state) { run_qemu(state, "i", 200'000, kIntPass); }
void BM_QemuFloatKernel(benchmark::State& state) { run_qemu(state, "f", 20'000, kFpPass); }

BENCHMARK(BM_QemuIntegerKernel)->UseManualTime()->Iterations(3)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_QemuFloatKernel)->UseManualTime()->Iterations(3)->Unit(benchmark::kMillisecond);
#endif

}  // namespace
