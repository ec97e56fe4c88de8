// CityHash128 against FarmHash's Fingerprint128 (the same function) and
// against memcpy bandwidth, on the sizes the result cache hashes: model
// names and one line item (112 x 24 bytes, or floats).
#include <benchmark/benchmark.h>
#include <farmhash.h>
#include <string.h>

#include <random>
#include <vector>

#include "util/hash/city128.h"

namespace {

std::vector<char> Bytes(size_t n) {
  std::mt19937 rng(128);
  std::vector<char> v(n);
  for (char& c : v) c = static_cast<char>(rng());
  return v;
}

void Sizes(benchmark::internal::Benchmark* b) {
  for (int n : {15, 64, 200, 2688, 10752, 65536}) b->Arg(n);
}

void BM_CityHash128(benchmark::State& state) {
  const std::vector<char> s = Bytes(state.range(0));
  for (auto _ : state) benchmark::DoNotOptimize(util_hash::CityHash128(s.data(), s.size()));
  state.SetBytesProcessed(state.iterations() * s.size());
}
BENCHMARK(BM_CityHash128)->Apply(Sizes);

void BM_FarmHashFingerprint128(benchmark::State& state) {
  const std::vector<char> s = Bytes(state.range(0));
  for (auto _ : state) benchmark::DoNotOptimize(util::Fingerprint128(s.data(), s.size()));
  state.SetBytesProcessed(state.iterations() * s.size());
}
BENCHMARK(BM_FarmHashFingerprint128)->Apply(Sizes);

void BM_Memcpy(benchmark::State& state) {
  const std::vector<char> s = Bytes(state.range(0));
  std::vector<char> d(s.size());
  for (auto _ : state) {
    memcpy(d.data(), s.data(), s.size());
    benchmark::DoNotOptimize(d.data());
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(state.iterations() * s.size());
}
BENCHMARK(BM_Memcpy)->Apply(Sizes);

}  // namespace
