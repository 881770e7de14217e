// A statistical profiler of the host code (VEXIL_PROFILE=ms): a second thread
// interrupts the main thread every interval, reads its instruction pointer
// and counts it in a fixed table; after the run the most frequent addresses
// are printed as an offset into the executable or as module + offset.
#pragma once
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <string>
#include <thread>
#include <vector>

#include "sh4/types.h"

namespace vexil {

class Profiler {
 public:
  static constexpr size_t kSlotCount = 262144;
  static constexpr u32 kSlotMask = kSlotCount - 1;
  static constexpr int kMaxProbes = 32;
  static constexpr size_t kReportedAddresses = 40;
  // How long the sampler waits for the main thread to answer one sample.
  static constexpr int kSampleTimeoutMs = 50;

  struct Slot {
    u64 address = 0;  // 0 = free
    u32 count = 0;
  };
  // Addresses in [start, start + size) belong to the module; offsets are
  // taken from base (the load bias on ELF hosts, the load address on others).
  struct Module {
    uintptr_t base = 0;
    uintptr_t start = 0;
    u32 size = 0;
    std::string name;
  };

  Profiler() = default;
  Profiler(const Profiler&) = delete;
  Profiler& operator=(const Profiler&) = delete;
  ~Profiler();

  // Starts sampling the calling thread every interval_ms (at least 1). When
  // the thread cannot be sampled the profiler stays off.
  void start(int interval_ms);
  // start(atoi(value)) when VEXIL_PROFILE is set to anything; true when the
  // profiler now runs.
  bool start_from_environment();
  // Stops and joins the sampler; the table is kept for the report.
  void stop();
  bool running() const { return running_.load(); }

  // Prints report_text on standard output.
  void report(u64 frames) const;
  // The summary and the 40 most frequent addresses; empty when nothing was
  // sampled.
  std::string report_text(u64 frames) const;

  // Counts one sample (the sampler thread; tests call it directly).
  void count(u64 address);
  // Fills the module list from the loaded modules.
  void load_modules();

  const std::vector<Slot>& slots() const { return slots_; }
  std::vector<Module>& modules() { return modules_; }
  uintptr_t executable_base() const { return executable_base_; }
  void set_executable_base(uintptr_t base) { executable_base_ = base; }
  // An empty table of kSlotCount slots, as start makes it.
  void reset_table() { slots_.assign(kSlotCount, Slot{}); }
  s64 interval_ms() const { return interval_; }

 private:
  void sample_loop();

  bool attached_ = false;
  s64 interval_ = 1;
  std::vector<Slot> slots_;
  std::thread sampler_;
  uintptr_t executable_base_ = 0;
  std::vector<Module> modules_;
  std::atomic<bool> running_{false};
};

}  // namespace vexil
