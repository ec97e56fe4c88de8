// The pinning LRU cache against a plain std::unordered_map + std::list LRU of
// the same capacity, on the result cache's pattern: a lookup (and release)
// per item, an insertion per miss, values of one line item's output.
#include <benchmark/benchmark.h>

#include <list>
#include <random>
#include <unordered_map>
#include <vector>

#include "absl/numeric/int128.h"
#include "util/cache/simple_lru_cache.h"
#include "util/hash/city128.h"

namespace {

using Value = const std::vector<uint8_t>;
using Cache = util::cache::SimpleLRUCache<absl::uint128, Value, util_hash::HashUint128ToSizeT>;

constexpr size_t kValueBytes = 1792;  // 28 steps x 64 features
constexpr int64_t kMaxUnits = 5000000;

std::vector<absl::uint128> Keys() {
  // About 4,000 distinct keys over a cache of ~2,800 values: hits and
  // evictions both occur.
  std::mt19937_64 rng(7);
  std::vector<absl::uint128> keys(1 << 16);
  for (auto& k : keys) {
    // Keys as the client makes them: CityHash128 of an item's bytes.
    uint64_t v = rng() % 4000;
    k = util_hash::CityHash128(reinterpret_cast<const char*>(&v), sizeof(v));
  }
  return keys;
}

class PlainLru {
 public:
  explicit PlainLru(size_t max_bytes) : max_bytes_(max_bytes) {}
  const std::vector<uint8_t>* Lookup(absl::uint128 key) {
    auto it = map_.find(key);
    if (it == map_.end()) return nullptr;
    order_.splice(order_.end(), order_, it->second.second);
    return &it->second.first;
  }
  void Insert(absl::uint128 key, std::vector<uint8_t> value) {
    auto it = map_.find(key);
    if (it != map_.end()) {
      bytes_ -= it->second.first.size();
      order_.erase(it->second.second);
      map_.erase(it);
    }
    bytes_ += value.size();
    order_.push_back(key);
    map_.emplace(key, std::make_pair(std::move(value), std::prev(order_.end())));
    while (bytes_ > max_bytes_ && !order_.empty()) {
      auto old = map_.find(order_.front());
      bytes_ -= old->second.first.size();
      map_.erase(old);
      order_.pop_front();
    }
  }

 private:
  struct Hash {
    size_t operator()(absl::uint128 k) const { return util_hash::HashUint128ToSizeT()(k); }
  };
  size_t max_bytes_, bytes_ = 0;
  std::list<absl::uint128> order_;
  std::unordered_map<absl::uint128,
                     std::pair<std::vector<uint8_t>, std::list<absl::uint128>::iterator>, Hash>
      map_;
};

void BM_SimpleLRUCache(benchmark::State& state) {
  const std::vector<absl::uint128> keys = Keys();
  Cache cache(kMaxUnits);
  size_t i = 0;
  uint8_t sink = 0;
  for (auto _ : state) {
    const absl::uint128 key = keys[i++ & (keys.size() - 1)];
    Value* v = cache.Lookup(key);
    if (v != nullptr) {
      sink ^= (*v)[0];
      cache.Release(key, v);
    } else {
      cache.Insert(key, new std::vector<uint8_t>(kValueBytes, 1), kValueBytes);
    }
  }
  benchmark::DoNotOptimize(sink);
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_SimpleLRUCache);

void BM_PlainMapAndListLru(benchmark::State& state) {
  const std::vector<absl::uint128> keys = Keys();
  PlainLru cache(kMaxUnits);
  size_t i = 0;
  uint8_t sink = 0;
  for (auto _ : state) {
    const absl::uint128 key = keys[i++ & (keys.size() - 1)];
    const std::vector<uint8_t>* v = cache.Lookup(key);
    if (v != nullptr) {
      sink ^= (*v)[0];
    } else {
      cache.Insert(key, std::vector<uint8_t>(kValueBytes, 1));
    }
  }
  benchmark::DoNotOptimize(sink);
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_PlainMapAndListLru);

}  // namespace
