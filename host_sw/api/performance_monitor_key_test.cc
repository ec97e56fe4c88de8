#include "host_sw/api/performance_monitor_key.h"

#include <functional>
#include <map>
#include <vector>

#include "gtest/gtest.h"

namespace {

// Keys that differ from the base in one field, listed in the order of
// significance; each sorts after the base and after every key that differs
// only in a later field.
TEST(PerformanceMonitorKeyLessTest, FieldOrder) {
  const std::vector<std::function<void(PerformanceMonitorKey*)>> bumps = {
      [](PerformanceMonitorKey* k) { k->block = 1; },
      [](PerformanceMonitorKey* k) { k->core = 1; },
      [](PerformanceMonitorKey* k) { k->channel_id_0 = 1; },
      [](PerformanceMonitorKey* k) { k->channel_id_1 = 1; },
      [](PerformanceMonitorKey* k) { k->rd_pointer = 1; },
      [](PerformanceMonitorKey* k) { k->mode = 1; },
      [](PerformanceMonitorKey* k) { k->dec.inv = true; },
      [](PerformanceMonitorKey* k) { k->dec.sel = 1; },
      [](PerformanceMonitorKey* k) { k->dec.match = 1; },
      [](PerformanceMonitorKey* k) { k->dec.mask = 1; },
      [](PerformanceMonitorKey* k) { k->inc.inv = true; },
      [](PerformanceMonitorKey* k) { k->inc.sel = 1; },
      [](PerformanceMonitorKey* k) { k->inc.match = 1; },
      [](PerformanceMonitorKey* k) { k->inc.mask = 1; },
      [](PerformanceMonitorKey* k) { k->threshold = 1; },
  };
  const PerformanceMonitorKey base;
  EXPECT_FALSE(PerformanceMonitorKeyLess(base, base));
  for (size_t i = 0; i < bumps.size(); ++i) {
    PerformanceMonitorKey higher;
    bumps[i](&higher);
    EXPECT_TRUE(PerformanceMonitorKeyLess(base, higher)) << i;
    EXPECT_FALSE(PerformanceMonitorKeyLess(higher, base)) << i;
    for (size_t j = i + 1; j < bumps.size(); ++j) {
      // A later field never outweighs an earlier one.
      PerformanceMonitorKey later;
      bumps[j](&later);
      EXPECT_TRUE(PerformanceMonitorKeyLess(later, higher)) << i << " " << j;
    }
  }
  using Map = std::map<PerformanceMonitorKey, int, decltype(&PerformanceMonitorKeyLess)>;
  Map map(&PerformanceMonitorKeyLess);
  PerformanceMonitorKey a, b;
  b.core = 2;
  map[b] = 2;
  map[a] = 1;
  map[a] = 3;
  ASSERT_EQ(map.size(), 2u);
  EXPECT_EQ(map.begin()->second, 3);
}

}  // namespace
