// A path measured against its floor in the same run: every iteration times
// one batch of the path and then one batch of the floor, so both see the same
// machine load. The benchmark's own time is the path's; the counters give
// ns per operation of each and "x_floor", the path's time over the floor's.
#pragma once
#include <benchmark/benchmark.h>

#include <chrono>

namespace bench {

template <typename Path, typename Floor>
void against_floor(benchmark::State& state, int ops_per_batch, Path&& path, Floor&& floor) {
  using Clock = std::chrono::steady_clock;
  double path_s = 0;
  double floor_s = 0;
  for (auto _ : state) {
    const auto t0 = Clock::now();
    path();
    const auto t1 = Clock::now();
    floor();
    const auto t2 = Clock::now();
    const double p = std::chrono::duration<double>(t1 - t0).count();
    path_s += p;
    floor_s += std::chrono::duration<double>(t2 - t1).count();
    state.SetIterationTime(p);
  }
  const double ops = double(state.iterations()) * ops_per_batch;
  if (ops == 0 || floor_s == 0) return;
  state.counters["ns_per_op"] = path_s * 1e9 / ops;
  state.counters["floor_ns"] = floor_s * 1e9 / ops;
  state.counters["x_floor"] = path_s / floor_s;
}

}  // namespace bench
