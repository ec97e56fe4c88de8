// What identifies one programmed performance counter: the block instance,
// what it watches and how it counts. Maps of the performance monitor are
// keyed by it, ordered by PerformanceMonitorKeyLess.
#ifndef HOST_SW_API_PERFORMANCE_MONITOR_KEY_H_
#define HOST_SW_API_PERFORMANCE_MONITOR_KEY_H_

#include <cstdint>

struct PerformanceMonitorOpKey {
  bool inv = false;
  int32_t sel = 0;
  int32_t match = 0;
  int32_t mask = 0;
};

struct PerformanceMonitorKey {
  // proto::PerformanceMonitorBlock.
  int32_t block = 0;
  // Instance of the block (STP id for the STP block).
  int32_t core = 0;
  int32_t channel_id_0 = 0;
  int32_t channel_id_1 = 0;
  int32_t rd_pointer = 0;
  // proto::PerformanceMonitorMode.
  int32_t mode = 0;
  PerformanceMonitorOpKey dec;
  PerformanceMonitorOpKey inc;
  int32_t threshold = 0;
};

// Strict lexicographic order of performance-monitor keys: block, core,
// channel_id_0, channel_id_1, rd_pointer, mode, the decrement operation (inv,
// sel, match, mask), the increment operation likewise, threshold.
bool PerformanceMonitorKeyLess(const PerformanceMonitorKey& a, const PerformanceMonitorKey& b);

#endif  // HOST_SW_API_PERFORMANCE_MONITOR_KEY_H_
