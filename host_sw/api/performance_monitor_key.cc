/*
 * Orders performance-counter keys by comparing them as nested tuples; a key field left out of the
 * tuples would make counters differing just there share one map entry.
 */
#include "host_sw/api/performance_monitor_key.h"

#include <tuple>

namespace {

auto OpKeyTie(const PerformanceMonitorOpKey& op) {
  return std::make_tuple(op.inv, op.sel, op.match, op.mask);
}

auto KeyTie(const PerformanceMonitorKey& key) {
  return std::make_tuple(key.block, key.core, key.channel_id_0, key.channel_id_1, key.rd_pointer,
                         key.mode, OpKeyTie(key.dec), OpKeyTie(key.inc), key.threshold);
}

}  // namespace

bool PerformanceMonitorKeyLess(const PerformanceMonitorKey& a, const PerformanceMonitorKey& b) {
  return KeyTie(a) < KeyTie(b);
}
