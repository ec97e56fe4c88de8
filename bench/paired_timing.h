// Times our implementation and its named peer alternately in every
// iteration, so that both see the same machine load, and reports the mean
// time of each and their ratio (ours / peer: below 1 means ours is faster).
#ifndef BENCH_PAIRED_TIMING_H_
#define BENCH_PAIRED_TIMING_H_

#include <chrono>

#include "benchmark/benchmark.h"

namespace bench {

template <typename Ours, typename Peer>
void TimePaired(benchmark::State& state, Ours&& ours, Peer&& peer) {
  using Clock = std::chrono::steady_clock;
  double ours_seconds = 0, peer_seconds = 0;
  for (auto _ : state) {
    const Clock::time_point t0 = Clock::now();
    ours();
    const Clock::time_point t1 = Clock::now();
    peer();
    const Clock::time_point t2 = Clock::now();
    ours_seconds += std::chrono::duration<double>(t1 - t0).count();
    peer_seconds += std::chrono::duration<double>(t2 - t1).count();
  }
  const double n = static_cast<double>(state.iterations());
  if (n == 0) return;
  state.counters["ours_ms"] = 1e3 * ours_seconds / n;
  state.counters["peer_ms"] = 1e3 * peer_seconds / n;
  state.counters["ratio"] = peer_seconds > 0 ? ours_seconds / peer_seconds : 0;
}

}  // namespace bench

#endif  // BENCH_PAIRED_TIMING_H_
