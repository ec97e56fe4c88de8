/*
 * Turns stored counter settings into programmed hardware counters and carries the readings back
 * into the same protos. Settings are range-checked and queued per block and core; ConfigureBlocks
 * moves them from the queue into hardware slots and enables the cores. ReadValues disables those
 * cores, reads the armed slots and files the results under the full setting, where ReadCounters
 * finds them by building the same setting again. The calls therefore run in the order AddCounters,
 * ConfigureBlocks, ReadValues, ReadCounters, and the setting fields of the proto must not change
 * in between.
 */
#include "host_sw/api/performance_monitor.h"

#include <cstring>

#include "base/logging.h"
#include "compiler/mapping/ipu_target.h"
#include "host_sw/api/device_access.h"

namespace {

constexpr int32_t kNumBlocks = 5;
// Inclusive, unlike kNumBlocks: mode 6 is accepted and mode 7 is not.
constexpr int32_t kMaxMode = 6;

int32_t CountersPerCore(int32_t block) { return block == DMA ? 4 : 2; }

PerformanceMonitorOperation Operation(int32_t inv, int32_t sel, int32_t match, int32_t mask) {
  PerformanceMonitorOperation op;
  op.inv = inv != 0;
  op.sel = sel;
  op.match = match;
  op.mask = mask;
  return op;
}

}  // namespace

// A bad block or mode becomes -1 instead of failing here, so the conversion has no error path and
// AddCounter does the refusing. Mode 7, for example, gives c.mode = -1, which AddCounter rejects.
CounterConfig CounterConfig::FromProto(const proto::PerformanceMonitorConfig& config,
                                       int32_t core) {
  CounterConfig c;
  c.block = config.block() >= 0 && config.block() < kNumBlocks ? config.block() : -1;
  c.core = core;
  c.mode = config.mode() >= 0 && config.mode() <= kMaxMode ? config.mode() : -1;
  c.dec_inv = config.dec().inv();
  c.dec_sel = config.dec().sel();
  c.dec_match = config.dec().match();
  c.dec_mask = config.dec().mask();
  c.inc_inv = config.inc().inv();
  c.inc_sel = config.inc().sel();
  c.inc_match = config.inc().match();
  c.inc_mask = config.inc().mask();
  c.threshold = config.threshold();
  c.channel_id_0 = config.channel_id_0();
  c.channel_id_1 = config.channel_id_1();
  c.rd_pointer = config.rd_pointer();
  return c;
}

// Bits are set just for blocks that AllocateBlock claimed, so LBP and STP are never released here.
// With no claim held the loop does not touch the device; with one, the device must still be
// initialized.
PerformanceMonitor::~PerformanceMonitor() {
  for (int32_t block = 0; block < kNumBlocks; ++block) {
    if ((allocated_blocks_ & (1 << block)) == 0) continue;
    CheckInitialized();
    device_->hal()->PerformanceMonitorRelease(static_cast<PerformanceMonitorBlock>(block));
  }
}

void PerformanceMonitor::CheckInitialized() const { device_->CheckInitialized(); }

int32_t PerformanceMonitor::NumCores(int32_t block) const {
  if (block == STP) return device_->target()->GetNumComputeNodes();
  if (block == LBP) return device_->target()->GetNumStorageNodes();
  return 1;
}

OskError PerformanceMonitor::AllocateBlock(int32_t block) {
  if (block == LBP || block == STP) return OSK_SUCCESS;
  if ((allocated_blocks_ & (1 << block)) != 0) return OSK_SUCCESS;
  if (block >= kNumBlocks || block < 0) LOG_UNREACHABLE();
  CheckInitialized();
  const int r =
      device_->hal()->PerformanceMonitorAllocate(static_cast<PerformanceMonitorBlock>(block), 0);
  if (r != 0) {
    LOG(ERROR) << "PerformanceMonitorAllocate(" << block << ")==" << strerror(-r);
    return OSK_FAILURE;
  }
  // Recorded after success alone, so a refused claim is tried again by the next AddCounter on this
  // block and the destructor releases nothing it does not hold.
  allocated_blocks_ |= 1 << block;
  return OSK_SUCCESS;
}

OskError PerformanceMonitor::AddCounter(const CounterConfig& c) {
  CheckInitialized();
  const int32_t num_channels = device_->target()->ipu_desc().dma_desc.num_channels;
  auto channel_ok = [num_channels](int32_t id) { return id >= 0 && id < num_channels; };
  auto nibble_ok = [](int32_t v) { return v >= 0 && v <= 15; };
  auto sel_ok = [](int32_t v) { return v >= 0 && v <= 63; };
  auto byte_ok = [](int32_t v) { return v >= 0 && v <= 255; };
  // STP cores count from 1 and the others from 0: with 16 compute nodes, ids 1 to 16 pass while 0
  // and 17 fail.
  const int32_t first_core = c.block == STP ? 1 : 0;
  // A block outside 0-4 has no cores at all; a mode of -1 is one that was
  // outside 0-6.
  const bool core_ok = c.block >= 0 && c.block < kNumBlocks && c.core >= first_core &&
                       c.core < first_core + NumCores(c.block);
  // Checked in full before the claim, so a refused setting neither takes a block from the driver
  // nor enters the queue.
  if (c.mode < 0 || c.mode > kMaxMode || !sel_ok(c.dec_sel) || !sel_ok(c.inc_sel) ||
      !nibble_ok(c.dec_match) || !nibble_ok(c.dec_mask) || !nibble_ok(c.inc_match) ||
      !nibble_ok(c.inc_mask) || !byte_ok(c.threshold) || !byte_ok(c.rd_pointer) ||
      !channel_ok(c.channel_id_0) || !channel_ok(c.channel_id_1) || !core_ok) {
    return OSK_FAILURE;
  }
  const OskError r = AllocateBlock(c.block);
  if (r != OSK_SUCCESS) return r;
  BlockConfig block_config;
  block_config.channel_id_0 = c.channel_id_0;
  block_config.channel_id_1 = c.channel_id_1;
  block_config.rd_pointer = c.rd_pointer;
  // Counters are grouped by the block setting they need, since a core is enabled with one such
  // setting per shot. The innermost set drops duplicates: adding an equal counter twice uses one
  // hardware slot.
  block_config_map_[{c.block, c.core}][block_config].insert(c);
  return OSK_SUCCESS;
}

OskError PerformanceMonitor::GetValue(const CounterConfig& config, CounterValue* value) const {
  auto it = values_.find(config);
  if (it == values_.end()) return OSK_NOT_FOUND;
  *value = it->second;
  return OSK_SUCCESS;
}

OskError PerformanceMonitor::ConfigureBlocks(int32_t block_mask) {
  CheckInitialized();
  HalInterface* hal = device_->hal();
  for (auto it = block_config_map_.begin(); it != block_config_map_.end();) {
    const auto [block, core] = it->first;
    if ((block_mask & (1 << block)) == 0) {
      ++it;
      continue;
    }
    auto& block_configs = it->second;
    CHECK(!block_configs.empty());
    // Takes the lowest-ordered block setting; a second one for the same core stays queued and
    // makes the check after the loop fail.
    auto first = block_configs.begin();
    configured_blocks_[it->first] = first->first;
    auto& counter_config_set = first->second;
    CHECK(!counter_config_set.empty());
    // Slots are filled in CounterConfig order. Five different counters on one DMA core fill slots
    // 0 to 3 and leave one queued, so the call fails; on another block the third is already too
    // many.
    for (int32_t i = 0; i < CountersPerCore(block) && !counter_config_set.empty(); ++i) {
      const CounterConfig counter = *counter_config_set.begin();
      if (counter.mode > kMaxMode || counter.mode < 0) LOG_UNREACHABLE();
      PerformanceMonitorConfig config;
      config.mode = counter.mode;
      config.decrement =
          Operation(counter.dec_inv, counter.dec_sel, counter.dec_match, counter.dec_mask);
      config.increment =
          Operation(counter.inc_inv, counter.inc_sel, counter.inc_match, counter.inc_mask);
      config.threshold = counter.threshold;
      const auto hal_block = static_cast<PerformanceMonitorBlock>(block);
      hal->PerformanceMonitorConfigWrite(hal_block, core, i, config);
      // Written before the core is enabled, so counting starts from the default value and not from
      // what the previous shot left.
      hal->PerformanceMonitorValueWrite(hal_block, core, i, PerformanceMonitorValue());
      configured_counters_[counter] = i;
      counter_config_set.erase(counter_config_set.begin());
    }
    if (counter_config_set.empty()) block_configs.erase(first);
    it = block_configs.empty() ? block_config_map_.erase(it) : std::next(it);
  }
  // Tested before the enabling loop, so a queue that does not fit returns without this call
  // starting any core.
  if (!block_config_map_.empty()) {
    LOG(ERROR) << "Specified performance monitor configs cannot be configured in a single shot.";
    return OSK_FAILURE;
  }
  for (const auto& [block_core, block_config] : configured_blocks_) {
    hal->PerformanceMonitorEnable(static_cast<PerformanceMonitorBlock>(block_core.first),
                                  block_core.second, true, block_config.channel_id_0,
                                  block_config.channel_id_1, block_config.rd_pointer);
  }
  return OSK_SUCCESS;
}

OskError PerformanceMonitor::ReadValues() {
  CheckInitialized();
  HalInterface* hal = device_->hal();
  // The enabled cores are stopped before the first read, so the values do not keep moving while
  // they are collected.
  for (const auto& entry : configured_blocks_) {
    const int32_t block = entry.first.first;
    if (block < 0 || block >= kNumBlocks) LOG_UNREACHABLE();
    hal->PerformanceMonitorEnable(static_cast<PerformanceMonitorBlock>(block), entry.first.second,
                                  false, 0, 0, 0);
  }
  configured_blocks_.clear();
  for (const auto& [counter, index] : configured_counters_) {
    if (counter.block < 0 || counter.block >= kNumBlocks) LOG_UNREACHABLE();
    PerformanceMonitorValue v;
    // A failed read keeps the previous value: the HAL has logged it.
    if (hal->PerformanceMonitorValueRead(static_cast<PerformanceMonitorBlock>(counter.block),
                                         counter.core, index, &v) != 0) {
      continue;
    }
    CounterValue& value = values_[counter];
    value.count = v.count;
    value.accumulator = v.accumulator;
    value.count_overflow = v.count_overflow;
    value.accumulator_overflow = v.accumulator_overflow;
    value.accumulator_underflow = v.accumulator_underflow;
  }
  // The armed slots belong to one shot and are forgotten here; values_ is kept, and a later shot
  // overwrites the entry of an equal counter.
  configured_counters_.clear();
  return OSK_SUCCESS;
}

std::vector<int32_t> PerformanceMonitor::SelectedCores(
    const proto::PerformanceMonitorConfig& config, const std::vector<int32_t>& cores) const {
  std::vector<int32_t> selected;
  const auto in_use = cores_in_use_.find(config.block());
  uint64_t m = static_cast<uint64_t>(config.core_mask());
  // Bit i belongs to cores[i], not to core id i. With cores {1, 2, 3, 4}, mask 5 picks cores 1 and
  // 3; if the job uses just 1 and 2, the result is {1}. The loop ends early once no mask bits
  // remain.
  for (size_t i = 0; i < cores.size() && m != 0; ++i, m >>= 1) {
    // A block the job names no cores of uses core 0.
    const bool used =
        in_use == cores_in_use_.end() ? cores[i] == 0 : in_use->second.count(cores[i]) > 0;
    if ((m & 1) != 0 && used) selected.push_back(cores[i]);
  }
  return selected;
}

OskError PerformanceMonitor::AddCounters(const proto::PerformanceMonitorConfig& config,
                                         const std::vector<int32_t>& cores) {
  for (int32_t core : SelectedCores(config, cores)) {
    const OskError r = AddCounter(CounterConfig::FromProto(config, core));
    if (r != OSK_SUCCESS) return r;
  }
  return OSK_SUCCESS;
}

OskError PerformanceMonitor::ReadCounters(const std::vector<int32_t>& cores, int32_t job_id,
                                          int32_t stripe_id,
                                          proto::PerformanceMonitorConfig* config) const {
  for (int32_t core : SelectedCores(*config, cores)) {
    CounterValue v;
    // Rebuilds the key that AddCounters queued, which works because the values appended below are
    // not part of the setting.
    const OskError result = GetValue(CounterConfig::FromProto(*config, core), &v);
    if (result != OSK_SUCCESS) return result;
    proto::PerformanceMonitorValue* value = config->add_value();
    value->set_count(v.count);
    if (cores.size() > 1) value->set_core_id(core);
    value->set_job_id(job_id);
    value->set_stripe_id(stripe_id);
    if (v.accumulator != 0) value->set_accumulator(v.accumulator);
    if (v.count_overflow) value->set_count_overflow(true);
    if (v.accumulator_overflow) value->set_accumulator_overflow(true);
    if (v.accumulator_underflow) value->set_accumulator_underflow(true);
  }
  return OSK_SUCCESS;
}
