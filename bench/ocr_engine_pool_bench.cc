// One engine operation's pool discipline on 4 threads: the calling thread
// and a pool of 3 workers started for the call share 64 one-shot closures,
// and destroying the pool waits for them (RunOnEnginePool). The reference
// does the same work on 4 std::threads started and joined per call, taking
// items from a shared counter. Items spin
// for a fixed time (50 us, as a short line recognition; 0 for the bare cost
// of the discipline), so the ideal call takes 64 x 50 / 4 = 800 us and what
// lies above is the per-call overhead.
#include <benchmark/benchmark.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include "ocr/scene/utils/engine_closures.h"
#include "thread/callback.h"

namespace {

constexpr int kWorkers = 4;
constexpr int kItems = 64;

void Spin(int64_t micros, std::atomic<int>* done) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::microseconds(micros);
  while (std::chrono::steady_clock::now() < end) {
  }
  done->fetch_add(1, std::memory_order_relaxed);
}

void BM_EnginePool(benchmark::State& state) {
  const int64_t micros = state.range(0);
  std::vector<Closure*> items(kItems);
  for (auto _ : state) {
    std::atomic<int> done{0};
    for (Closure*& item : items) item = NewCallback(&Spin, micros, &done);
    ocr::scene::RunOnEnginePool(kWorkers, items);
    if (done.load() != kItems) state.SkipWithError("items lost");
  }
  state.SetItemsProcessed(state.iterations() * kItems);
}
BENCHMARK(BM_EnginePool)->Arg(50)->Arg(0)->UseRealTime()->Unit(benchmark::kMicrosecond);

void BM_StdThreadsPerCall(benchmark::State& state) {
  const int64_t micros = state.range(0);
  for (auto _ : state) {
    std::atomic<int> done{0};
    std::atomic<int> next{0};
    std::vector<std::thread> threads;
    threads.reserve(kWorkers);
    for (int t = 0; t < kWorkers; ++t) {
      threads.emplace_back([&] {
        while (next.fetch_add(1, std::memory_order_relaxed) < kItems) Spin(micros, &done);
      });
    }
    for (std::thread& t : threads) t.join();
    if (done.load() != kItems) state.SkipWithError("items lost");
  }
  state.SetItemsProcessed(state.iterations() * kItems);
}
BENCHMARK(BM_StdThreadsPerCall)->Arg(50)->Arg(0)->UseRealTime()->Unit(benchmark::kMicrosecond);

}  // namespace
