// The IPU's hardware performance counters as one job uses them. The IPU has
// monitors in five blocks (bus interface, MMU, DMA engine, line-buffer pools,
// stencil processors); each core of a block has 4 counters in the DMA block
// and 2 in every other. A job adds the counters it wants per core, arms them
// in one shot before a stripe runs, reads them back after it, and the device
// collects the values. The monitor is used by the thread that runs its job.
#ifndef HOST_SW_API_PERFORMANCE_MONITOR_H_
#define HOST_SW_API_PERFORMANCE_MONITOR_H_

#include <cstdint>
#include <map>
#include <set>
#include <tuple>
#include <utility>
#include <vector>

#include "hardware/hal/hal_interface.h"
#include "host_sw/api/osk_api.h"
#include "host_sw/api/proto/performance_monitor_config.pb.h"

class DeviceAccess;

// One counter setting. Ordered member by member in declaration order.
struct CounterConfig {
  int32_t block = 0;
  int32_t core = 0;
  int32_t mode = 0;
  int32_t dec_inv = 0;
  int32_t dec_sel = 0;
  int32_t dec_match = 0;
  int32_t dec_mask = 0;
  int32_t inc_inv = 0;
  int32_t inc_sel = 0;
  int32_t inc_match = 0;
  int32_t inc_mask = 0;
  int32_t threshold = 0;
  int32_t channel_id_0 = 0;
  int32_t channel_id_1 = 0;
  int32_t rd_pointer = 0;

  // The setting of `config` on `core`: a block outside 0-4 and a mode
  // outside 0-6 become -1; an absent operation reads as its defaults.
  static CounterConfig FromProto(const proto::PerformanceMonitorConfig& config, int32_t core);

  auto Key() const {
    return std::make_tuple(block, core, mode, dec_inv, dec_sel, dec_match, dec_mask, inc_inv,
                           inc_sel, inc_match, inc_mask, threshold, channel_id_0, channel_id_1,
                           rd_pointer);
  }
  bool operator<(const CounterConfig& o) const { return Key() < o.Key(); }
  bool operator==(const CounterConfig& o) const { return Key() == o.Key(); }
};

// What a block's core is enabled with: one per core per shot.
struct BlockConfig {
  int32_t channel_id_0 = 0;
  int32_t channel_id_1 = 0;
  int32_t rd_pointer = 0;
  bool operator<(const BlockConfig& o) const {
    return std::tie(channel_id_0, channel_id_1, rd_pointer) <
           std::tie(o.channel_id_0, o.channel_id_1, o.rd_pointer);
  }
};

struct CounterValue {
  int64_t count = 0;
  int32_t accumulator = 0;
  bool count_overflow = false;
  bool accumulator_overflow = false;
  bool accumulator_underflow = false;
};

class PerformanceMonitor {
 public:
  // `device` (the job's device) is not owned and must outlive the monitor.
  explicit PerformanceMonitor(DeviceAccess* device) : device_(device) {}
  PerformanceMonitor(const PerformanceMonitor&) = delete;
  PerformanceMonitor& operator=(const PerformanceMonitor&) = delete;
  // Gives back the blocks claimed from the driver.
  ~PerformanceMonitor();

  // Cores of `block` on the device's target: its STP count for STP (ids 1
  // to n), its LBP count for LBP (ids 0 to n - 1), 1 otherwise (id 0).
  int32_t NumCores(int32_t block) const;
  // Claims the block's monitor from the driver once (LBP and STP need no
  // claim): 0, or 1 after an ERROR line when the driver refuses.
  OskError AllocateBlock(int32_t block);
  // Queues a counter for the next shot: 0, or 1 with nothing stored when a
  // setting is outside its range or the core is not one of the block's.
  OskError AddCounter(const CounterConfig& config);
  // The value last read for `config`: 0, or 6 when it was never read.
  OskError GetValue(const CounterConfig& config, CounterValue* value) const;
  // Arms the queued counters of the blocks in `block_mask` (bit per block)
  // and enables their cores: 0, or 1 with the ERROR "Specified performance
  // monitor configs cannot be configured in a single shot." when a core
  // was asked for more counters, or more than one block setting, than fits.
  OskError ConfigureBlocks(int32_t block_mask);
  // Disables the enabled cores and reads every armed counter: 0.
  OskError ReadValues();

  // The walk of one configuration over its block's cores. `cores` lists
  // them in walk order; bit i of the configuration's core mask selects
  // cores[i], and a selected core counts only when the job uses it.
  // AddCounters queues the configuration's counter on each such core, in
  // order, and returns the first failure of AddCounter (later cores are not
  // queued) or 0.
  OskError AddCounters(const proto::PerformanceMonitorConfig& config,
                       const std::vector<int32_t>& cores);
  // ReadCounters appends to `config` (not null) a value per such core, in
  // order: the count, the core id when the block has more than one core,
  // `job_id`, `stripe_id`, and the accumulator and overflow flags where set.
  // Returns the first failure of GetValue (nothing appended for that core or
  // later ones) or 0.
  OskError ReadCounters(const std::vector<int32_t>& cores, int32_t job_id, int32_t stripe_id,
                        proto::PerformanceMonitorConfig* config) const;

  // The cores the job uses, per block; a block absent here uses core 0.
  std::map<int32_t, std::set<int32_t>>* cores_in_use() { return &cores_in_use_; }

 private:
  using BlockCore = std::pair<int32_t, int32_t>;
  void CheckInitialized() const;
  std::vector<int32_t> SelectedCores(const proto::PerformanceMonitorConfig& config,
                                     const std::vector<int32_t>& cores) const;

  DeviceAccess* device_;
  std::map<int32_t, std::set<int32_t>> cores_in_use_;
  int32_t allocated_blocks_ = 0;
  std::map<BlockCore, std::map<BlockConfig, std::set<CounterConfig>>> block_config_map_;
  std::map<BlockCore, BlockConfig> configured_blocks_;
  std::map<CounterConfig, int32_t> configured_counters_;
  std::map<CounterConfig, CounterValue> values_;
};

#endif  // HOST_SW_API_PERFORMANCE_MONITOR_H_
