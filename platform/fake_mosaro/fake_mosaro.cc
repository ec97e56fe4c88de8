/*
 * Emulates an IPU driver behind open, close and ioctl calls, with the device's memories held as
 * byte arrays. Ioctl is the way in: it journals the request, applies scripted failures, and lets
 * Dispatch offer the command to five handlers until one answers. Device state is guarded by mu_,
 * and cv_ wakes both interrupt waits and waits for free units. Program instructions are not
 * executed: a start runs a hook, and cluster models compute outputs when a wait completes. Clients
 * allocate units first when ownership is required, and a transfer must be set up before it runs.
 */
#include "platform/fake_mosaro/fake_mosaro.h"

#include <errno.h>
#include <stdlib.h>
#include <string.h>
#include <sys/eventfd.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <optional>
#include <tuple>

#include "base/logging.h"
#include "hardware/config/builtin_hardware_config.h"

namespace platform {
namespace {

// The driver's command numbers, written out independently of the HAL's header
// so that the two check each other.
enum : unsigned long {
  kGetCapabilities = 0x80247001,
  kAllocateDmaChannel = 0x40047002,
  kSetupDmaTransfer = 0x40887003,
  kStartDmaTransfer = 0x40047004,
  kBindDmaInterrupt = 0x40087005,
  kUnbindDmaInterrupt = 0x40047006,
  kReleaseDmaChannel = 0x40047007,
  kAllocateInterrupt = 0x40047008,
  kWaitForInterrupt = 0xC018700B,
  kReleaseInterrupt = 0x4004700C,
  kAllocateLineBufferPool = 0x4004700D,
  kSetupLineBuffer = 0x402C700E,
  kReleaseLineBufferPool = 0x40047011,
  kAllocateProcessor = 0x40047012,
  kSetupProcessor = 0x40187013,
  kStartProcessor = 0x40047014,
  kReleaseProcessor = 0x40047015,
  kGetProcessorIdle = 0x40047016,
  kWaitForAllProcessorsIdle = 0x00007017,
  kWriteLbpMemory = 0x40207018,
  kReadLbpMemory = 0xC0207019,
  kWriteStpMemory = 0x4020701A,
  kReadStpMemory = 0xC020701B,
  kStopProcessor = 0x4004701C,
  kResumeProcessor = 0x4004701D,
  kResetProcessor = 0x4004701E,
  kGetProgramState = 0xC008701F,
  kWriteVectorMemory = 0x40287020,
  kWriteVectorMemoryReplicated = 0x40207021,
  kReadVectorMemory = 0x40287022,
  kReadDmaTransfer = 0x40187023,
  kAllocateMipiIn = 0x40047024,
  kReleaseMipiIn = 0x40047025,
  kSetupMipiIn = 0x40387026,
  kCleanupMipiIn = 0x4004702A,
  kAllocateMipiOut = 0x4004702D,
  kReleaseMipiOut = 0x4004702E,
  kSetupMipiOut = 0x4038702F,
  kCleanupMipiOut = 0x40047033,
  kBindMipiIn = 0x40087036,
  kUnbindMipiIn = 0x40047037,
  kBindMipiOut = 0x40087038,
  kUnbindMipiOut = 0x40047039,
  kGetDmaTransferStatus = 0x4004703A,
  kResetAllProcessors = 0x0000703B,
  kGetAllProcessorStates = 0x8010703C,
  kBindStpInterrupt = 0x4008703E,
  kUnbindStpInterrupt = 0x4004703F,
  kHistogramEnable = 0x40087042,
  kHistogramRead = 0xC00C7043,
  kHistogramClear = 0x40087044,
  kPmonAllocate = 0x80047047,
  kPmonRelease = 0x80047048,
  kPmonConfigWrite = 0x80347049,
  kPmonValueRead = 0xC020704A,
  kPmonValueWrite = 0x4020704B,
  kPmonEnable = 0x4018704C,
  kEnableMipiIn = 0x400C704D,
  kDisableMipiIn = 0x4008704E,
  kEnableMipiOut = 0x400C704F,
  kDisableMipiOut = 0x40087050,
  kResetIpu = 0x00007052,
  kAllocateResources = 0x40287053,
  kResetDma = 0x00007401,
  kResetDmaChannel = 0x40047402,
  kResetMipiIn = 0x40047403,
  kResetMipiOut = 0x40047404,
  kSetupLineBufferV2 = 0x40306101,
  kSetupDmaTransferV2 = 0x40986102,
};

// How a command's argument is read. kValue means the pointer itself is the number, kRecord a
// record whose size is in the command number, kWait a header with a variable count of entries, and
// kHistogram a record that is longer on the way out than on the way in.
enum class Arg { kNone, kValue, kRecord, kWait, kHistogram };

// The size bits alone cannot decide this: kAllocateDmaChannel encodes 4 bytes but passes its
// channel number in place of a pointer. Unlisted commands count as kValue, so a new command with a
// record must be listed here, or Ioctl skips its null check and journals the pointer as a number.
Arg ArgumentOf(unsigned long command) {
  switch (command) {
    case kGetCapabilities:
    case kSetupDmaTransfer:
    case kBindDmaInterrupt:
    case kSetupLineBuffer:
    case kSetupProcessor:
    case kWriteLbpMemory:
    case kReadLbpMemory:
    case kWriteStpMemory:
    case kReadStpMemory:
    case kGetProgramState:
    case kWriteVectorMemory:
    case kWriteVectorMemoryReplicated:
    case kReadVectorMemory:
    case kReadDmaTransfer:
    case kSetupMipiIn:
    case kSetupMipiOut:
    case kBindMipiIn:
    case kBindMipiOut:
    case kGetAllProcessorStates:
    case kBindStpInterrupt:
    case kPmonConfigWrite:
    case kPmonValueRead:
    case kPmonValueWrite:
    case kPmonEnable:
    case kEnableMipiIn:
    case kDisableMipiIn:
    case kEnableMipiOut:
    case kDisableMipiOut:
    case kAllocateResources:
    case kSetupLineBufferV2:
    case kSetupDmaTransferV2:
      return Arg::kRecord;
    case kWaitForInterrupt:
      return Arg::kWait;
    case kHistogramRead:
      return Arg::kHistogram;
    case kWaitForAllProcessorsIdle:
    case kResetAllProcessors:
    case kResetIpu:
    case kResetDma:
      return Arg::kNone;
    default:
      return Arg::kValue;
  }
}

// Bits 16 to 29 of a command number hold the record size: kSetupDmaTransfer, 0x40887003, gives
// 0x88, so 136 bytes.
size_t SizeOf(unsigned long command) { return (command >> 16) & 0x3fff; }

// Copies through memcpy because a field's offset in a raw record need not suit the alignment of T.
template <typename T>
T Get(const uint8_t* p, size_t offset) {
  T v;
  memcpy(&v, p + offset, sizeof(T));
  return v;
}
template <typename T>
void Put(uint8_t* p, size_t offset, T v) {
  memcpy(p + offset, &v, sizeof(T));
}

constexpr uint32_t kMaxWaitEntries = 64;

}  // namespace

FakeMosaroOptions FakeMosaroOptionsForHardwareId(uint32_t hardware_id) {
  const hardware::RuntimeHardwareConfig c = hardware::BuiltinHardwareConfig(hardware_id);
  FakeMosaroOptions o;
  o.version_major = static_cast<uint32_t>(c.hardware_version_major);
  o.version_minor = static_cast<uint32_t>(c.hardware_version_minor);
  o.hardware_id = hardware_id;
  o.num_stps = static_cast<uint32_t>(c.num_stencil_processors);
  o.num_interrupts = static_cast<uint32_t>(c.interrupt_controller_config.num_interrupts);
  o.num_lbps = static_cast<uint32_t>(c.num_line_buffer_pools);
  o.num_dma_channels = static_cast<uint32_t>(c.dma_config.num_channels);
  const hardware::RuntimeStencilProcessorConfig& s = c.stencil_processor_config;
  o.instruction_memory_entries = static_cast<uint32_t>(s.instruction_memory_entries);
  o.instruction_width_in_words = static_cast<uint32_t>(s.instruction_width_in_words);
  o.scalar_memory_entries = static_cast<uint32_t>(s.scalar_memory_entries);
  o.const_memory_entries = static_cast<uint32_t>(s.const_memory_entries);
  // Private memory, its halo, shift registers and temporaries are added into one count, because
  // vector accesses name a single word number that must stay below this sum.
  o.vector_memory_words =
      static_cast<uint32_t>(s.private_memory_entries + s.private_memory_halo_entries +
                            s.num_shift_registers + s.num_temp_registers);
  o.simd_width = static_cast<uint32_t>(s.alu_array_width);
  o.simd_height = static_cast<uint32_t>(s.alu_array_height);
  o.lane_group_width = static_cast<uint32_t>(s.group_width);
  o.lane_group_height = static_cast<uint32_t>(s.group_height);
  // The sheet is the ALU array plus its halo, so an array of 16 with a halo of 4 gives 20. Lane
  // groups are counted over the sheet, not over the array alone.
  o.sheet_width = static_cast<uint32_t>(s.alu_array_width + s.halo_width);
  o.sheet_height = static_cast<uint32_t>(s.alu_array_height + s.halo_height);
  o.lbp_size_bytes = static_cast<uint32_t>(c.line_buffer_pool_config.size_kbytes) * 1024u;
  o.max_line_buffers = static_cast<uint32_t>(c.line_buffer_pool_config.max_num_line_buffers);
  if (c.has_mipi) {
    o.num_mipi_input_streams =
        static_cast<uint32_t>(c.mipi_config.num_mipi_input_interfaces *
                              c.mipi_config.num_streams_per_mipi_input_interface);
    o.num_mipi_output_streams =
        static_cast<uint32_t>(c.mipi_config.num_mipi_output_interfaces *
                              c.mipi_config.num_streams_per_mipi_output_interface);
  } else {
    o.num_mipi_input_streams = 0;
    o.num_mipi_output_streams = 0;
  }
  return o;
}

namespace {
// Only the exact value "1" starts the journal at construction; otherwise it stays off until
// ClearJournal or SetJournaling turns it on.
bool CaptureFromEnvironment() {
  const char* e = getenv("ANDROID_LOG_CAPTURE");
  return e != nullptr && strcmp(e, "1") == 0;
}
}  // namespace

FakeMosaro::FakeMosaro(const FakeMosaroOptions& options)
    : options_(options),
      journaling_(CaptureFromEnvironment()),
      cluster_launches_({static_cast<int32_t>(options.simd_width),
                         static_cast<int32_t>(options.simd_height),
                         static_cast<int32_t>(options.lane_group_width),
                         static_cast<int32_t>(options.lane_group_height)}) {
  lbp_memory_.assign(options_.num_lbps, std::vector<uint8_t>(options_.lbp_size_bytes, 0));
  transfers_.resize(options_.num_dma_channels);
  processors_.resize(options_.num_stps);
  // Each lane holds 2 bytes, so a 4 by 4 lane group takes 32. A 20 by 20 sheet then has 5 * 5 = 25
  // groups, and one vector word takes 800 bytes. The max calls keep a group size of zero from
  // dividing by zero here.
  const size_t group_bytes = 2u * options_.lane_group_width * options_.lane_group_height;
  const size_t groups = (options_.sheet_width / std::max(1u, options_.lane_group_width)) *
                        (options_.sheet_height / std::max(1u, options_.lane_group_height));
  for (Processor& p : processors_) {
    // Instruction width is counted in 16-bit words, hence the factor 2 to reach bytes.
    p.instruction.assign(
        size_t{options_.instruction_memory_entries} * options_.instruction_width_in_words * 2, 0);
    p.scalar_constant.assign(size_t{options_.const_memory_entries} * 2, 0);
    p.scalar_data.assign(size_t{options_.scalar_memory_entries} * 2, 0);
    p.vector.assign(size_t{options_.vector_memory_words} * groups * group_bytes, 0);
    p.registers.assign(size_t{options_.vector_memory_words} * groups * group_bytes, 0);
    p.hist_stalled.assign(options_.instruction_memory_entries, 0);
  }
}

FakeMosaro::~FakeMosaro() = default;

// An eventfd is a real descriptor with no device behind it. Its number is unique among the open
// descriptors of the process, which lets owners_ use it as the key of a client.
int FakeMosaro::Open(int) { return eventfd(0, EFD_CLOEXEC); }

// Units of the descriptor are given up before the number is closed. In the other order, a new Open
// could receive the same number and inherit them. The notify lets a waiting AllocateBulk look
// again.
int FakeMosaro::Close(int fd) {
  {
    std::lock_guard<std::mutex> lock(mu_);
    for (auto it = owners_.begin(); it != owners_.end();) {
      it = it->second == fd ? owners_.erase(it) : std::next(it);
    }
    cv_.notify_all();
  }
  return FakeDevice::Close(fd);
}

// Returns a copy, so the caller can walk the entries while other threads go on adding to the
// journal.
std::vector<FakeMosaro::JournalEntry> FakeMosaro::Journal() const {
  std::lock_guard<std::mutex> lock(mu_);
  return std::vector<JournalEntry>(journal_.begin(), journal_.end());
}

std::vector<FakeMosaro::JournalEntry> FakeMosaro::JournalOf(unsigned long command) const {
  std::lock_guard<std::mutex> lock(mu_);
  std::vector<JournalEntry> out;
  for (const JournalEntry& e : journal_) {
    if (e.command == command) out.push_back(e);
  }
  return out;
}

// Clearing also switches journaling on, so a caller that clears and then issues requests will find
// them recorded.
void FakeMosaro::ClearJournal() {
  std::lock_guard<std::mutex> lock(mu_);
  journal_.clear();
  journal_bytes_ = 0;
  journaling_ = true;
}

void FakeMosaro::SetJournaling(bool on) {
  std::lock_guard<std::mutex> lock(mu_);
  journaling_ = on;
  if (!on) {
    journal_.clear();
    journal_bytes_ = 0;
  }
}

// Needs mu_ held. The oldest entries go first until both limits are met. The byte limit leaves the
// newest entry in place even when its record alone is larger than the limit.
void FakeMosaro::AddToJournal(JournalEntry entry) {
  journal_bytes_ += entry.record.size();
  journal_.push_back(std::move(entry));
  while (journal_.size() > kMaxJournalEntries ||
         (journal_bytes_ > kMaxJournalBytes && journal_.size() > 1)) {
    journal_bytes_ -= journal_.front().record.size();
    journal_.pop_front();
  }
}

// `err` is a positive errno value that Ioctl negates. A second call for the same command replaces
// the remaining count instead of adding to it, and a count of zero or less has no effect.
void FakeMosaro::FailNext(unsigned long command, int err, int times) {
  std::lock_guard<std::mutex> lock(mu_);
  failures_[command] = {err, times};
}

void FakeMosaro::RaiseInterrupt(uint32_t interrupt_id, int32_t error, uint16_t data) {
  std::lock_guard<std::mutex> lock(mu_);
  RaiseLocked(interrupt_id, error, data);
}

// Needs mu_ held. Timestamps come from a counter that advances 1000 per raise, so their order
// follows the raises and not real time. One entry is kept per interrupt: a second raise before a
// wait collects the first overwrites it.
void FakeMosaro::RaiseLocked(uint32_t interrupt_id, int32_t error, uint16_t data) {
  clock_ns_ += 1000;
  pending_[interrupt_id] = {clock_ns_, error, data};
  cv_.notify_all();
}

// A unit without a binding raises nothing; its completion can then be seen only by asking for its
// status.
void FakeMosaro::RaiseBound(const std::map<uint32_t, int32_t>& bindings, uint32_t unit) {
  auto it = bindings.find(unit);
  if (it != bindings.end()) RaiseLocked(static_cast<uint32_t>(it->second), 0, 0);
}

// Two signals are needed. The new generation ends waits that are already asleep, while
// cancel_next_ stays set for the next wait if none is asleep. A sleeping wait clears the flag as
// it leaves, so the same cancel does not also end a later one.
void FakeMosaro::CancelWaits() {
  std::lock_guard<std::mutex> lock(mu_);
  ++cancel_generation_;
  cancel_next_ = true;
  cv_.notify_all();
}

// Applies to one start: the next run of this processor ends stalled at a debug point, raises its
// bound interrupt with `code` as data, and uses the script up.
void FakeMosaro::ScriptStpInterrupt(int32_t stp_id, uint16_t code) {
  std::lock_guard<std::mutex> lock(mu_);
  scripted_stp_interrupts_[stp_id] = code;
}

void FakeMosaro::SetProgramStartHook(ProgramStartHook hook) {
  std::lock_guard<std::mutex> lock(mu_);
  hook_ = std::move(hook);
}

uint8_t* FakeMosaro::LbpMemory(uint32_t pool_id, size_t* size) {
  if (pool_id >= lbp_memory_.size()) return nullptr;
  *size = lbp_memory_[pool_id].size();
  return lbp_memory_[pool_id].data();
}

// Kinds are 1 for instructions, 2 for constants, 3 for scalar data and 4 for vector memory; others
// give null and leave *size alone. The lock is not taken here, because RunTransfer calls this with
// mu_ held and locking again would deadlock.
uint8_t* FakeMosaro::StpMemory(int32_t stp_id, int kind, size_t* size) {
  Processor* p = ProcessorFor(static_cast<uint32_t>(stp_id));
  if (p == nullptr) return nullptr;
  std::vector<uint8_t>* m = nullptr;
  switch (kind) {
    case 1:
      m = &p->instruction;
      break;
    case 2:
      m = &p->scalar_constant;
      break;
    case 3:
      m = &p->scalar_data;
      break;
    case 4:
      m = &p->vector;
      break;
    default:
      return nullptr;
  }
  *size = m->size();
  return m->data();
}

// Processor ids start at 1, so id 1 is element 0. A negative id becomes a huge unsigned number, -1
// turning into 4294967295, and gives null like 0 does.
FakeMosaro::Processor* FakeMosaro::ProcessorFor(uint32_t stp_id) {
  if (stp_id < 1 || stp_id > processors_.size()) return nullptr;
  return &processors_[stp_id - 1];
}

int FakeMosaro::OwnerOfProcessor(int32_t stp_id) const {
  std::lock_guard<std::mutex> lock(mu_);
  auto it = owners_.find({static_cast<int>(Unit::kStp), static_cast<uint32_t>(stp_id)});
  return it == owners_.end() ? -1 : it->second;
}

int FakeMosaro::OwnerOfDmaChannel(int32_t channel_id) const {
  std::lock_guard<std::mutex> lock(mu_);
  auto it = owners_.find({static_cast<int>(Unit::kDma), static_cast<uint32_t>(channel_id)});
  return it == owners_.end() ? -1 : it->second;
}

// A list shorter than the instruction memory leaves the remaining counters at zero, and a longer
// one is cut.
void FakeMosaro::SetHistogram(int32_t stp_id, uint32_t disabled, uint32_t running,
                              const std::vector<uint32_t>& stalled) {
  std::lock_guard<std::mutex> lock(mu_);
  Processor* p = ProcessorFor(static_cast<uint32_t>(stp_id));
  if (p == nullptr) return;
  p->hist_disabled = disabled;
  p->hist_running = running;
  std::fill(p->hist_stalled.begin(), p->hist_stalled.end(), 0);
  std::copy_n(stalled.begin(), std::min(stalled.size(), p->hist_stalled.size()),
              p->hist_stalled.begin());
}

// A counter that was not written yet reads as a default one, without being added to the map.
FakeMosaro::PmonCounter FakeMosaro::GetPmonCounter(int32_t block, int32_t core,
                                                   int32_t counter) const {
  std::lock_guard<std::mutex> lock(mu_);
  auto it = pmon_counters_.find({block, core, counter});
  return it == pmon_counters_.end() ? PmonCounter() : it->second;
}

void FakeMosaro::SetPmonCounter(int32_t block, int32_t core, int32_t counter,
                                const PmonCounter& value) {
  std::lock_guard<std::mutex> lock(mu_);
  pmon_counters_[{block, core, counter}] = value;
}

uint64_t FakeMosaro::EnabledMipiInputStreams() const {
  std::lock_guard<std::mutex> lock(mu_);
  return mipi_in_enabled_;
}

uint64_t FakeMosaro::EnabledMipiOutputStreams() const {
  std::lock_guard<std::mutex> lock(mu_);
  return mipi_out_enabled_;
}

// Processors count from 1, the other units from 0. The extra bound of 64 on interrupts matches the
// one in Wait and the 64-bit mask in AllocateBulk.
bool FakeMosaro::InRange(Unit unit, uint32_t id) const {
  switch (unit) {
    case Unit::kStp:
      return id >= 1 && id <= options_.num_stps;
    case Unit::kLbp:
      return id < options_.num_lbps;
    case Unit::kDma:
      return id < options_.num_dma_channels;
    case Unit::kInterrupt:
      return id < options_.num_interrupts && id < 64;
    case Unit::kMipiIn:
      return id < options_.num_mipi_input_streams;
    case Unit::kMipiOut:
      return id < options_.num_mipi_output_streams;
  }
  return false;
}

// The range is checked even when ownership is not required, so after a result of 0 a caller may
// index its arrays with the id. An unknown unit gives -EINVAL, one held by another client or by
// nobody -EPERM.
int FakeMosaro::CheckOwner(int fd, Unit unit, uint32_t id) const {
  if (!InRange(unit, id)) return -EINVAL;
  if (!options_.require_ownership) return 0;
  auto it = owners_.find({static_cast<int>(unit), id});
  return it != owners_.end() && it->second == fd ? 0 : -EPERM;
}

// A second request by the present owner also gives -EBUSY, whereas AllocateBulk counts the
// caller's own units as free.
int FakeMosaro::Allocate(int fd, Unit unit, uint32_t id) {
  if (!InRange(unit, id)) return -EINVAL;
  auto key = std::make_pair(static_cast<int>(unit), id);
  if (owners_.count(key)) return -EBUSY;
  owners_[key] = fd;
  return 0;
}

// Only the owning descriptor can release a unit. The notify wakes bulk allocations that may be
// waiting for it.
int FakeMosaro::Release(int fd, Unit unit, uint32_t id) {
  if (!InRange(unit, id)) return -EINVAL;
  auto it = owners_.find({static_cast<int>(unit), id});
  if (it == owners_.end() || it->second != fd) return -EINVAL;
  owners_.erase(it);
  cv_.notify_all();
  return 0;
}

// Takes all wanted units or none. Nothing is recorded until every one is free, so two clients
// cannot each hold half of what the other waits for. The record is four 64-bit masks followed by a
// timeout in nanoseconds.
int FakeMosaro::AllocateBulk(std::unique_lock<std::mutex>& lock, int fd, const uint8_t* r) {
  std::vector<std::pair<Unit, uint32_t>> wanted;
  const uint64_t stp = Get<uint64_t>(r, 0), lbp = Get<uint64_t>(r, 8), dma = Get<uint64_t>(r, 16),
                 irq = Get<uint64_t>(r, 24), timeout_ns = Get<uint64_t>(r, 32);
  for (uint32_t n = 0; n < 64; ++n) {
    // Bit 0 of the processor mask is processor 1, so mask 0x5 asks for processors 1 and 3. In the
    // other three masks bit n is simply id n.
    if (stp >> n & 1) wanted.push_back({Unit::kStp, n + 1});
    if (lbp >> n & 1) wanted.push_back({Unit::kLbp, n});
    if (dma >> n & 1) wanted.push_back({Unit::kDma, n});
    if (irq >> n & 1) wanted.push_back({Unit::kInterrupt, n});
  }
  for (const auto& w : wanted) {
    // This must come before the wait: a unit that does not exist has no owner, so all_free would
    // accept it and it would be recorded as taken.
    if (!InRange(w.first, w.second)) return -EINVAL;
  }
  auto all_free = [&] {
    for (const auto& w : wanted) {
      auto it = owners_.find({static_cast<int>(w.first), w.second});
      if (it != owners_.end() && it->second != fd) return false;
    }
    return true;
  };
  // The cap keeps the conversion to signed nanoseconds and the addition to the present time from
  // overflowing; a timeout of UINT64_MAX becomes about 146 years.
  const auto deadline = std::chrono::steady_clock::now() +
                        std::chrono::nanoseconds(std::min<uint64_t>(timeout_ns, INT64_MAX / 2));
  // The wait lets go of mu_ while asleep, so other threads can release units. The predicate is
  // tested first, so a timeout of 0 still succeeds when everything is free.
  if (!cv_.wait_until(lock, deadline, all_free)) return -ETIMEDOUT;
  for (const auto& w : wanted) owners_[{static_cast<int>(w.first), w.second}] = fd;
  return 0;
}

// Gives the first byte of a DRAM range, either a host address (kind 1) or a part of a shared
// descriptor (kind 2). Only the second kind sets *mapping, which the caller must unmap. A null
// host address with length 0 returns null without setting an error.
uint8_t* FakeMosaro::MapDram(const Dram& dram, void** mapping, size_t* mapping_size, int* error) {
  *mapping = nullptr;
  if (dram.kind == 1) {
    if (dram.host_address == 0 && dram.length != 0) {
      *error = -EFAULT;
      return nullptr;
    }
    return reinterpret_cast<uint8_t*>(static_cast<uintptr_t>(dram.host_address));
  }
  if (dram.kind != 2 || dram.share_offset < 0) {
    *error = -EINVAL;
    return nullptr;
  }
  const long page = sysconf(_SC_PAGESIZE);
  // mmap needs a page-aligned offset. With pages of 4096 bytes, offset 5000 maps from 4096, the
  // mapping is 904 bytes longer than the range, and the result points 904 bytes into it.
  const int64_t aligned = dram.share_offset / page * page;
  *mapping_size = static_cast<size_t>(dram.share_offset - aligned + dram.length);
  void* m = mmap(nullptr, *mapping_size, PROT_READ | PROT_WRITE, MAP_SHARED, dram.share_fd,
                 static_cast<off_t>(aligned));
  if (m == MAP_FAILED) {
    *error = -errno;
    return nullptr;
  }
  // The buffer must hold the whole range, or touching it would fault.
  struct stat st;
  if (fstat(dram.share_fd, &st) != 0 ||
      static_cast<uint64_t>(st.st_size) < static_cast<uint64_t>(dram.share_offset) + dram.length) {
    munmap(m, *mapping_size);
    *error = -EINVAL;
    return nullptr;
  }
  *mapping = m;
  return static_cast<uint8_t*>(m) + (dram.share_offset - aligned);
}

// Decodes a set-up record into a fresh Transfer and replaces whatever the channel had. A refused
// record leaves the old transfer in place. With auto_start set, the transfer also runs before this
// returns, so the result may be an error of the run.
int FakeMosaro::SetupTransfer(int fd, const uint8_t* r, bool v2) {
  const int32_t channel = Get<int32_t>(r, 0);
  int ret = CheckOwner(fd, Unit::kDma, static_cast<uint32_t>(channel));
  if (ret != 0) return ret;
  Transfer t;
  t.type = Get<int32_t>(r, 4);
  if (t.type < 0 || t.type > 5) return -EINVAL;
  // The source lies at byte 48 in both layouts. The second version's destination starts 8 bytes
  // later, and its auto-start flag sits at 149 instead of 133.
  const size_t src = 48, dst = v2 ? 88 : 80;
  auto dram_at = [&](size_t off) {
    Dram d;
    d.kind = Get<int32_t>(r, off);
    if (d.kind == 1) {
      d.host_address = Get<uint64_t>(r, off + 8);
    } else {
      d.share_fd = Get<int32_t>(r, off + 8);
      d.share_offset = Get<int64_t>(r, off + 16);
    }
    d.length = Get<uint64_t>(r, off + 24);
    return d;
  };
  auto lbp_at = [&](size_t off) {
    Lbp l;
    l.pool_id = Get<int32_t>(r, off);
    l.lb_id = Get<int32_t>(r, off + 4);
    l.ptr_id = Get<int32_t>(r, off + 8);
    return l;
  };
  // The type decides what each slot means. In types 0 and 1 the source is DRAM, in types 2 and 5
  // the destination is; types 3 and 4 join MIPI and a line buffer and use no DRAM.
  switch (t.type) {
    case 0:
      t.dram = dram_at(src);
      t.lbp = lbp_at(dst);
      break;
    case 1:
      t.dram = dram_at(src);
      t.stp = {Get<int32_t>(r, dst), Get<int32_t>(r, dst + 4), Get<int32_t>(r, dst + 8)};
      break;
    case 2:
      t.lbp = lbp_at(src);
      t.dram = dram_at(dst);
      break;
    case 3:
      t.lbp = lbp_at(dst);
      break;
    case 4:
      t.lbp = lbp_at(src);
      break;
    case 5:
      t.dram = dram_at(dst);
      break;
  }
  // Types 3 and 4 leave the DRAM part unfilled, so its kind is checked only for the others.
  if (t.type != 3 && t.type != 4 && t.dram.kind != 1 && t.dram.kind != 2) return -EINVAL;
  t.auto_start = Get<uint8_t>(r, v2 ? 149 : 133) != 0;
  t.set_up = true;
  const ClusterDram dram = {t.dram.kind, t.dram.host_address, t.dram.share_fd, t.dram.share_offset,
                            t.dram.length};
  // The launch tracker gets the set-up before a possible automatic run, since RunTransfer asks it
  // whether a cluster is open. The DRAM description was copied above because `t` is moved away
  // next.
  cluster_launches_.TransferSetUp(channel, t.type, ClusterDmaImage::FromRecord(r + 8), dram);
  transfers_[channel] = std::move(t);
  return transfers_[channel].auto_start ? RunTransfer(static_cast<uint32_t>(channel)) : 0;
}

// Runs a transfer to its end within the call, with mu_ held. On success the bytes have moved,
// `done` is set and the bound interrupt is pending; on failure neither of the last two happens.
int FakeMosaro::RunTransfer(uint32_t channel) {
  Transfer& t = transfers_[channel];
  if (!t.set_up) return -EINVAL;
  // DRAM to STP transfers are left out of this shortcut, so processor memories are still loaded
  // while a cluster is open.
  if (cluster_launches_.Open() && (t.type == 0 || t.type == 2)) {
    // A cluster's model computes the outputs: the transfer only completes.
    t.done = true;
    RaiseBound(dma_bindings_, channel);
    return 0;
  }
  void* mapping = nullptr;
  size_t mapping_size = 0;
  int error = 0;
  uint8_t* host = nullptr;
  if (t.type != 3 && t.type != 4) {
    host = MapDram(t.dram, &mapping, &mapping_size, &error);
    // A null pointer is accepted for an empty transfer, because the copies below are skipped when
    // the length is 0.
    if (host == nullptr && t.dram.length != 0) return error;
  }
  const uint64_t length = t.dram.length;
  // The line buffer's bytes lie at its full-buffer base address in the pool.
  auto lbp_span = [&](uint8_t** p) -> int {
    if (t.lbp.pool_id < 0 || static_cast<uint32_t>(t.lbp.pool_id) >= lbp_memory_.size()) {
      return -EINVAL;
    }
    auto it = line_buffers_.find({t.lbp.pool_id, t.lbp.lb_id});
    if (it == line_buffers_.end()) return -EINVAL;
    std::vector<uint8_t>& pool = lbp_memory_[t.lbp.pool_id];
    const uint64_t base = static_cast<uint32_t>(it->second.fb_base_addr);
    // Testing the base first keeps the subtraction from wrapping, and subtracting avoids an
    // overflow of base + length. In a pool of 1000 bytes with base 900, a length of 200 exceeds
    // the remaining 100 and is refused.
    if (it->second.fb_base_addr < 0 || base > pool.size() || length > pool.size() - base) {
      return -EINVAL;
    }
    *p = pool.data() + base;
    return 0;
  };
  int ret = 0;
  uint8_t* lb = nullptr;
  switch (t.type) {
    case 0:  // DRAM to LBP.
      ret = lbp_span(&lb);
      if (ret == 0 && length) memcpy(lb, host, length);
      break;
    case 1: {  // DRAM to STP.
      size_t size = 0;
      uint8_t* m = StpMemory(t.stp.stp_id, t.stp.memory_type, &size);
      if (m == nullptr || t.stp.address < 0 || static_cast<uint64_t>(t.stp.address) > size ||
          length > size - static_cast<uint64_t>(t.stp.address)) {
        ret = -EINVAL;
      } else if (length) {
        memcpy(m + t.stp.address, host, length);
        // After a load of instruction memory the tracker is shown the whole memory, not only the
        // bytes that this transfer wrote.
        if (t.stp.memory_type == 1) {
          cluster_launches_.InstructionMemoryLoaded(t.stp.stp_id, m, size);
        }
      }
      break;
    }
    case 2:  // LBP to DRAM.
      ret = lbp_span(&lb);
      if (ret != 0) break;
      // Shared memory is written directly through the mapping. For a host address the bytes are
      // kept in `staged` until kReadDmaTransfer names a destination.
      if (t.dram.kind == 2) {
        if (length) memcpy(host, lb, length);
      } else {
        t.staged.assign(lb, lb + length);  // Copied out by the read-back.
      }
      break;
    case 5:  // MIPI to DRAM: no camera here; the frame is blank.
      if (t.dram.kind == 2) {
        if (length) memset(host, 0, length);
      } else {
        t.staged.assign(length, 0);
      }
      break;
    default:  // MIPI to LBP, LBP to MIPI: nothing observable moves.
      break;
  }
  // Unmapping comes before the error return, so a refused transfer does not leak its mapping.
  if (mapping != nullptr) munmap(mapping, mapping_size);
  if (ret != 0) return ret;
  t.done = true;
  RaiseBound(dma_bindings_, channel);
  return 0;
}

// The record is a 24-byte header, with the count at 0 and the time budget at 8, followed by
// 24-byte entries. In an entry, byte 20 holds flags: bit value 2 marks an interrupt the wait
// needs, 1 a priority one that ends it early. Byte 21 says whether the interrupt was delivered.
int FakeMosaro::Wait(std::unique_lock<std::mutex>& lock, uint8_t* r) {
  const uint32_t n = Get<uint32_t>(r, 0);
  for (uint32_t i = 0; i < n; ++i) {
    // All ids are checked before anything is collected, so a bad last entry cannot use up the
    // interrupts of the earlier ones.
    const uint32_t id = Get<uint32_t>(r, 24 + 24 * i + 16);
    if (id >= options_.num_interrupts || id >= 64) return -EINVAL;
  }
  int64_t budget = Get<int64_t>(r, 8);
  // Tells Ioctl whether all needed interrupts arrived or only a priority one. It is reset here
  // because a cancelled wait can return without running `collect`.
  wait_complete_ = false;
  // Collects what is pending; true when the wait may end.
  auto collect = [&](bool* any) {
    bool complete = true;
    *any = false;
    for (uint32_t i = 0; i < n; ++i) {
      uint8_t* e = r + 24 + 24 * i;
      const uint32_t id = Get<uint32_t>(e, 16);
      // An entry that the caller already marked as delivered counts toward completion but takes
      // nothing, so a newer pending interrupt with its id stays for a later wait.
      const bool held = Get<uint8_t>(e, 21) != 0;
      auto p = pending_.find(id);
      if (!held && p != pending_.end()) {
        Put<uint64_t>(e, 0, p->second.timestamp);
        Put<int32_t>(e, 8, p->second.error);
        Put<uint16_t>(e, 12, p->second.data);
        Put<uint8_t>(e, 21, 2);  // Delivered by this call; answered as 1 below.
        pending_.erase(p);
        *any = true;
      }
    }
    for (uint32_t i = 0; i < n; ++i) {
      const uint8_t* e = r + 24 + 24 * i;
      // If no entry carries this flag, or the count is 0, `complete` stays true and the wait ends
      // at once.
      if ((Get<uint8_t>(e, 20) & 2) && Get<uint8_t>(e, 21) == 0) complete = false;
    }
    bool priority = false;
    for (uint32_t i = 0; i < n; ++i) {
      const uint8_t* e = r + 24 + 24 * i;
      // Only the mark 2 counts, so a priority interrupt delivered by an earlier call does not end
      // this wait again.
      if ((Get<uint8_t>(e, 20) & 1) && Get<uint8_t>(e, 21) == 2) priority = true;
    }
    wait_complete_ = complete;
    return complete || priority;
  };
  // The answer marks only what this call delivered.
  auto answer = [&] {
    for (uint32_t i = 0; i < n; ++i) {
      uint8_t* e = r + 24 + 24 * i;
      Put<uint8_t>(e, 21, Get<uint8_t>(e, 21) == 2 ? 1 : 0);
    }
  };
  // A cancel left over from before this wait ends it once, ahead of interrupts that are already
  // pending; those remain for the next wait.
  if (cancel_next_) {
    cancel_next_ = false;
    answer();
    return -ECANCELED;
  }
  bool any = false;
  if (collect(&any)) {
    // Without any sleep a fixed cost is charged instead of measured time, which makes the
    // remaining budget repeatable. It stops at zero: a budget of 500 with a cost of 800 leaves 0.
    Put<int64_t>(r, 8, std::max<int64_t>(0, budget - options_.wait_cost_ns));
    answer();
    return 0;
  }
  // Read with mu_ held before the first sleep, so a cancel that comes during the sleep always
  // shows as a changed number.
  const uint64_t generation = cancel_generation_;
  const auto start = std::chrono::steady_clock::now();
  const auto deadline = start + std::chrono::nanoseconds(std::max<int64_t>(0, budget));
  bool done = false;
  while (!done) {
    if (cancel_generation_ != generation) {
      cancel_next_ = false;
      answer();
      return -ECANCELED;
    }
    // The deadline is absolute, so wake-ups for other interrupts do not lengthen the wait. After a
    // timeout one last collection picks up an interrupt raised just before the lock was regained.
    if (cv_.wait_until(lock, deadline) == std::cv_status::timeout) {
      done = collect(&any);
      break;
    }
    done = collect(&any);
  }
  // The loop can also end by completion or timeout in the same wake-up that brought a cancel, so
  // the generation is compared once more. Interrupts collected by then are still marked in the
  // answer.
  if (cancel_generation_ != generation) {
    cancel_next_ = false;
    answer();
    return -ECANCELED;
  }
  const int64_t spent =
      std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now() - start)
          .count();
  answer();
  // Entries delivered before the timeout keep their marks and data and have left pending_, so the
  // caller has to note them even though the call fails.
  if (!done) {
    Put<int64_t>(r, 8, 0);
    return -ETIMEDOUT;
  }
  Put<int64_t>(r, 8, std::max<int64_t>(0, budget - spent));
  return 0;
}

// Handles one request from start to end: journal copy, scripted failure or dispatch, cluster
// models, then the program start. The handlers return negative errno values, which become -1 and
// errno only at the end. The lock is dropped while models and the hook run, so other requests may
// change state in between.
int FakeMosaro::Ioctl(int fd, unsigned long request, void* arg) {
  std::unique_lock<std::mutex> lock(mu_);
  JournalEntry entry{fd, request, 0, {}, 0};
  const Arg kind = ArgumentOf(request);
  uint8_t* rec = static_cast<uint8_t*>(arg);
  size_t length = 0;
  switch (kind) {
    case Arg::kValue:
      entry.value = reinterpret_cast<uintptr_t>(arg);
      break;
    case Arg::kNone:
      break;
    case Arg::kRecord:
      length = SizeOf(request);
      break;
    case Arg::kWait: {
      if (rec == nullptr) break;
      // A count above 64 is refused later; until then only the 24-byte header is copied.
      const uint32_t n = Get<uint32_t>(rec, 0);
      // Bounded before the entries are touched.
      length = n <= kMaxWaitEntries ? 24 + 24 * size_t{n} : 24;
      break;
    }
    case Arg::kHistogram:
      length = 12;  // Only the id travels in; the counters come out.
      break;
  }
  // The copy is taken before dispatch, so the journal shows the record as the client sent it and
  // not the answer written over it.
  if (length != 0 && rec != nullptr) entry.record.assign(rec, rec + length);

  int ret;
  bool run_program = false;
  int32_t started_stp = 0;
  auto failure = failures_.find(request);
  // Scripted failures come before the argument checks and the dispatch, so the failing request
  // itself does not reach a handler. With `times` 2, two calls fail and the entry is erased on the
  // second.
  if (failure != failures_.end() && failure->second.second > 0) {
    ret = -failure->second.first;
    if (--failure->second.second == 0) failures_.erase(failure);
    // The delivered marks are cleared, as a real answer would do, so the caller's own input marks
    // are not read back as new deliveries.
    if (kind == Arg::kWait && rec != nullptr && Get<uint32_t>(rec, 0) <= kMaxWaitEntries) {
      for (uint32_t i = 0; i < Get<uint32_t>(rec, 0); ++i) Put<uint8_t>(rec, 24 + 24 * i + 21, 0);
    }
  } else if ((kind == Arg::kRecord || kind == Arg::kWait || kind == Arg::kHistogram) &&
             rec == nullptr) {
    ret = -EFAULT;
  } else if (kind == Arg::kWait && Get<uint32_t>(rec, 0) > kMaxWaitEntries) {
    ret = -EINVAL;
  } else {
    ret = Dispatch(lock, fd, request, arg, &run_program, &started_stp);
  }
  entry.result = ret;
  // Remembered because journaling_ can be switched while the lock is released for the models.
  const bool journaled = journaling_;
  if (journaled) AddToJournal(std::move(entry));
  const ClusterLaunches::MemoryReader read = [this](int32_t stp_id, int memory_kind,
                                                    size_t* size) -> const uint8_t* {
    return StpMemory(stp_id, memory_kind, size);
  };
  // A wait that ended early for a priority interrupt also returns 0, but it leaves wait_complete_
  // false and does not count as the job's end.
  if (kind == Arg::kWait && ret == 0 && wait_complete_) {
    // The job's end: its models compute now, so that one that fails fails
    // this wait and the host sees a failed job.
    std::vector<ClusterLaunches::ModelCall> calls = cluster_launches_.WaitEnded(read);
    if (!calls.empty()) {
      // Models run without mu_, so they do not block other clients and may use functions of the
      // fake that lock it.
      lock.unlock();
      int32_t error = 0;
      for (const ClusterLaunches::ModelCall& call : calls) {
        const int32_t e = call();
        // The remaining models still run after a failure, and the first nonzero code is the one
        // logged: results 0, -5, -7 report -5.
        if (error == 0) error = e;
      }
      lock.lock();
      if (error != 0) {
        LOG(ERROR) << "A cluster model failed (" << error << "); the wait fails";
        ret = -EIO;
        if (journaled && !journal_.empty()) journal_.back().result = ret;
        cluster_launches_.WaitFailed();
      }
    }
  }
  // Timeouts, cancels, bad arguments and scripted errors all pass here, so the tracker hears of
  // each wait that did not succeed.
  if (kind == Arg::kWait && ret < 0) cluster_launches_.WaitFailed();
  // Unbinding a processor's interrupt can also yield a model to run. Its error is only logged,
  // because the unbind itself has already succeeded and keeps its result.
  if (request == kUnbindStpInterrupt && ret == 0) {
    ClusterLaunches::ModelCall model_call = cluster_launches_.StpInterruptUnbound(
        static_cast<int32_t>(reinterpret_cast<uintptr_t>(arg)), read);
    if (model_call) {
      lock.unlock();
      if (const int32_t e = model_call()) {
        LOG(ERROR) << "A cluster model failed (" << e << ") at the end of its launch";
      }
      lock.lock();
    }
  }

  // Dispatch only notes the start, and the run happens here because the hook must be called
  // without mu_: it receives this fake and may call its locking methods. The hook is copied first,
  // so SetProgramStartHook can replace it meanwhile.
  if (run_program) {
    ProgramStart start{started_stp, processors_[started_stp - 1].program, this};
    ProgramStartHook hook = hook_;
    lock.unlock();
    if (hook) hook(start);
    lock.lock();
    Processor& p = processors_[started_stp - 1];
    // Bit n of the mask stands for processor n, so bit 0 is unused. An enabled processor counts
    // one per run.
    if (histogram_mask_ >> started_stp & 1) ++p.hist_running;
    auto scripted = scripted_stp_interrupts_.find(started_stp);
    if (scripted == scripted_stp_interrupts_.end()) {
      // Without a script the run is over once the hook has returned, and the processor reads as
      // idle.
      p.enabled = false;
    } else {
      // Stopped at a debug point: the processor waits for a resume.
      p.enabled = true;
      p.stalled = true;
      auto bound = stp_bindings_.find(static_cast<uint32_t>(started_stp));
      if (bound != stp_bindings_.end()) {
        RaiseLocked(static_cast<uint32_t>(bound->second), 0, scripted->second);
      }
      scripted_stp_interrupts_.erase(scripted);
    }
  }
  if (ret < 0) {
    errno = -ret;
    return -1;
  }
  return ret;
}

// The capabilities, the ownership of units and the resets.
std::optional<int> FakeMosaro::DispatchUnits(std::unique_lock<std::mutex>& lock, int fd,
                                             unsigned long request, void* arg) {
  uint8_t* r = static_cast<uint8_t*>(arg);
  // Commands that pass a number put it in the pointer itself: releasing channel 3 passes 3 as
  // `arg`. For those `r` is not an address and must not be read.
  const uint32_t value = static_cast<uint32_t>(reinterpret_cast<uintptr_t>(arg));
  switch (request) {
    case kGetCapabilities: {
      // The record is 36 bytes, 0x24 in the command number. Clearing it first gives the two bytes
      // after the flags a defined value.
      memset(r, 0, 36);
      Put<uint32_t>(r, 0, options_.version_major);
      Put<uint32_t>(r, 4, options_.version_minor);
      Put<uint32_t>(r, 8, options_.version_increment);
      Put<uint32_t>(r, 12, options_.hardware_id);
      Put<uint32_t>(r, 16, options_.num_stps);
      Put<uint32_t>(r, 20, options_.num_interrupts);
      Put<uint32_t>(r, 24, options_.num_lbps);
      Put<uint32_t>(r, 28, options_.num_dma_channels);
      Put<uint8_t>(r, 32, options_.is_simulator);
      Put<uint8_t>(r, 33, options_.is_fpga);
      return 0;
    }
    // Ownership.
    case kAllocateProcessor:
      return Allocate(fd, Unit::kStp, value);
    case kAllocateLineBufferPool:
      return Allocate(fd, Unit::kLbp, value);
    case kAllocateDmaChannel:
      return Allocate(fd, Unit::kDma, value);
    case kAllocateInterrupt:
      return Allocate(fd, Unit::kInterrupt, value);
    case kAllocateMipiIn:
      return Allocate(fd, Unit::kMipiIn, value);
    case kAllocateMipiOut:
      return Allocate(fd, Unit::kMipiOut, value);
    case kReleaseProcessor:
      return Release(fd, Unit::kStp, value);
    case kReleaseLineBufferPool:
      return Release(fd, Unit::kLbp, value);
    case kReleaseDmaChannel:
      return Release(fd, Unit::kDma, value);
    case kReleaseInterrupt:
      return Release(fd, Unit::kInterrupt, value);
    case kReleaseMipiIn:
      return Release(fd, Unit::kMipiIn, value);
    case kReleaseMipiOut:
      return Release(fd, Unit::kMipiOut, value);
    case kAllocateResources:
      return AllocateBulk(lock, fd, r);

    // Resets.
    case kResetIpu:
      // A device reset drops transfers, pending interrupts and running states. Owners, interrupt
      // bindings and memory contents stay, so clients need not allocate their units again.
      cluster_launches_.Reset();
      for (Transfer& t : transfers_) t = Transfer();
      pending_.clear();
      for (Processor& p : processors_) p.enabled = false;
      return 0;
    case kResetDma:
      for (Transfer& t : transfers_) t = Transfer();
      return 0;
    case kResetDmaChannel:
      if (!InRange(Unit::kDma, value)) return -EINVAL;
      transfers_[value] = Transfer();
      return 0;
    default:
      // An empty result means that the command belongs to another group, which keeps it apart from
      // 0 and from error codes.
      return std::nullopt;
  }
}

// DMA transfers, the bindings of interrupts and the wait for one.
std::optional<int> FakeMosaro::DispatchDma(std::unique_lock<std::mutex>& lock, int fd,
                                           unsigned long request, void* arg) {
  uint8_t* r = static_cast<uint8_t*>(arg);
  const uint32_t value = static_cast<uint32_t>(reinterpret_cast<uintptr_t>(arg));
  switch (request) {
    // DMA.
    case kSetupDmaTransfer:
      return SetupTransfer(fd, r, false);
    case kSetupDmaTransferV2:
      return SetupTransfer(fd, r, true);
    case kStartDmaTransfer: {
      const int ret = CheckOwner(fd, Unit::kDma, value);
      if (ret != 0) return ret;
      // The tracker learns of the start before RunTransfer asks it whether a cluster is open.
      cluster_launches_.TransferStarted(static_cast<int32_t>(value));
      return RunTransfer(value);
    }
    case kGetDmaTransferStatus:
      if (!InRange(Unit::kDma, value)) return -EINVAL;
      // Asking does not use up the completion; the read-back below, a new set-up or a reset clears
      // it.
      return transfers_[value].done ? 1 : 0;
    case kReadDmaTransfer: {
      const int32_t channel = Get<int32_t>(r, 0);
      if (!InRange(Unit::kDma, static_cast<uint32_t>(channel))) return -EINVAL;
      Transfer& t = transfers_[channel];
      if (!t.done) return -EAGAIN;
      uint8_t* dest = reinterpret_cast<uint8_t*>(static_cast<uintptr_t>(Get<uint64_t>(r, 8)));
      // Never more than the caller said its buffer holds.
      const uint64_t n = std::min<uint64_t>(Get<uint64_t>(r, 16), t.staged.size());
      if (n != 0 && dest == nullptr) return -EFAULT;
      if (n) memcpy(dest, t.staged.data(), n);
      // The read-back works once per run. Staged bytes beyond the caller's size are dropped here:
      // with 256 staged and room for 100, the other 156 are gone, and a second read gives -EAGAIN.
      t.staged.clear();
      t.done = false;
      return 0;
    }
    case kBindDmaInterrupt:
    case kBindStpInterrupt:
    case kBindMipiIn:
    case kBindMipiOut: {
      const uint32_t id = Get<uint32_t>(r, 0);
      const int32_t irq = Get<int32_t>(r, 4);
      const Unit unit = request == kBindDmaInterrupt   ? Unit::kDma
                        : request == kBindStpInterrupt ? Unit::kStp
                        : request == kBindMipiIn       ? Unit::kMipiIn
                                                       : Unit::kMipiOut;
      // The unit must pass the ownership check, while the interrupt id only has to be in range.
      // Binding a bound unit again replaces its interrupt.
      int ret = CheckOwner(fd, unit, id);
      if (ret != 0) return ret;
      if (!InRange(Unit::kInterrupt, static_cast<uint32_t>(irq))) return -EINVAL;
      auto& bindings = request == kBindDmaInterrupt   ? dma_bindings_
                       : request == kBindStpInterrupt ? stp_bindings_
                       : request == kBindMipiIn       ? mipi_in_bindings_
                                                      : mipi_out_bindings_;
      bindings[id] = irq;
      return 0;
    }
    case kUnbindDmaInterrupt:
    case kUnbindStpInterrupt:
    case kUnbindMipiIn:
    case kUnbindMipiOut: {
      auto& bindings = request == kUnbindDmaInterrupt   ? dma_bindings_
                       : request == kUnbindStpInterrupt ? stp_bindings_
                       : request == kUnbindMipiIn       ? mipi_in_bindings_
                                                        : mipi_out_bindings_;
      // erase returns how many bindings it removed, so a unit that had none gives -ENOENT.
      return bindings.erase(value) ? 0 : -ENOENT;
    }

    // Interrupts.
    case kWaitForInterrupt:
      return Wait(lock, r);
    default:
      return std::nullopt;
  }
}

// Line buffers and the memories of the pools and processors.
std::optional<int> FakeMosaro::DispatchMemories(int fd, unsigned long request, void* arg) {
  uint8_t* r = static_cast<uint8_t*>(arg);
  switch (request) {
    case kSetupLineBuffer:
    case kSetupLineBufferV2: {
      const int32_t pool = Get<uint8_t>(r, 12), lb = Get<uint8_t>(r, 13);
      int ret = CheckOwner(fd, Unit::kLbp, static_cast<uint32_t>(pool));
      if (ret != 0) return ret;
      if (static_cast<uint32_t>(lb) >= options_.max_line_buffers) return -EINVAL;
      LineBuffer& b = line_buffers_[{pool, lb}];
      // The base address is stored unchecked, because whether a transfer fits depends on its
      // length; RunTransfer compares both with the pool size. The offsets used here are the same
      // in both record versions.
      b.fb_base_addr = Get<int32_t>(r, 28);
      b.fb_rows = Get<uint16_t>(r, 18);
      b.image_width = Get<uint16_t>(r, 20);
      return 0;
    }
    case kWriteLbpMemory:
    case kReadLbpMemory:
    case kWriteStpMemory:
    case kReadStpMemory: {
      // The four requests share one record layout; only the processor ones add a memory kind at
      // byte 24.
      const bool lbp = request == kWriteLbpMemory || request == kReadLbpMemory;
      const bool write = request == kWriteLbpMemory || request == kWriteStpMemory;
      uint8_t* host = reinterpret_cast<uint8_t*>(static_cast<uintptr_t>(Get<uint64_t>(r, 0)));
      const int64_t len = Get<int64_t>(r, 8);
      const int32_t offset = Get<int32_t>(r, 16), node = Get<int32_t>(r, 20);
      size_t size = 0;
      uint8_t* mem;
      if (lbp) {
        mem = node >= 0 ? LbpMemory(static_cast<uint32_t>(node), &size) : nullptr;
      } else {
        const int32_t kind = Get<int32_t>(r, 24);
        // Kind 4, the vector memory, is refused here, as it is addressed by word and lane group
        // through its own requests.
        mem = kind >= 1 && kind <= 3 ? StpMemory(node, kind, &size) : nullptr;
      }
      // The offset is tested before it is subtracted, so the remaining size cannot wrap around. An
      // access that ends exactly at the end of the memory is allowed.
      if (mem == nullptr || len < 0 || offset < 0 || static_cast<uint64_t>(offset) > size ||
          static_cast<uint64_t>(len) > size - static_cast<uint64_t>(offset)) {
        return -EINVAL;
      }
      if (len != 0 && host == nullptr) return -EFAULT;
      if (len == 0) return 0;
      if (write) {
        memcpy(mem + offset, host, static_cast<size_t>(len));
      } else {
        memcpy(host, mem + offset, static_cast<size_t>(len));
      }
      return 0;
    }
    case kWriteVectorMemory:
    case kReadVectorMemory: {
      uint8_t* host = reinterpret_cast<uint8_t*>(static_cast<uintptr_t>(Get<uint64_t>(r, 0)));
      const int64_t len = Get<int64_t>(r, 8);
      const int32_t gx = Get<int32_t>(r, 16), gy = Get<int32_t>(r, 20);
      const int32_t word = Get<int32_t>(r, 24), stp = Get<int32_t>(r, 32);
      Processor* p = ProcessorFor(static_cast<uint32_t>(stp));
      const int64_t group_bytes = 2 * options_.lane_group_width * options_.lane_group_height;
      const int32_t groups_x =
          static_cast<int32_t>(options_.sheet_width / options_.lane_group_width);
      const int32_t groups_y =
          static_cast<int32_t>(options_.sheet_height / options_.lane_group_height);
      // A transfer must be exactly one lane group, 32 bytes for groups of 4 by 4.
      if (p == nullptr || len != group_bytes || gx < 0 || gx >= groups_x || gy < 0 ||
          gy >= groups_y || word < 0 ||
          static_cast<uint32_t>(word) >= options_.vector_memory_words) {
        return -EINVAL;
      }
      if (host == nullptr) return -EFAULT;
      // Byte 36 selects between registers and memory. Both arrays have the same size, so one
      // bounds check serves both.
      std::vector<uint8_t>& mem = Get<uint8_t>(r, 36) ? p->registers : p->vector;
      // Groups are stored word by word, then by row, then by column. With 5 by 5 groups of 32
      // bytes, word 2, row 1, column 3 lies at ((2 * 5 + 1) * 5 + 3) * 32 = 1856.
      const size_t at = ((static_cast<size_t>(word) * groups_y + gy) * groups_x + gx) * group_bytes;
      if (request == kWriteVectorMemory) {
        memcpy(mem.data() + at, host, group_bytes);
      } else {
        memcpy(host, mem.data() + at, group_bytes);
      }
      return 0;
    }
    case kWriteVectorMemoryReplicated: {
      const uint8_t* host =
          reinterpret_cast<const uint8_t*>(static_cast<uintptr_t>(Get<uint64_t>(r, 0)));
      const int64_t len = Get<int64_t>(r, 8);
      const int32_t word = Get<int32_t>(r, 16), stp = Get<int32_t>(r, 24);
      Processor* p = ProcessorFor(static_cast<uint32_t>(stp));
      const int64_t group_bytes = 2 * options_.lane_group_width * options_.lane_group_height;
      const size_t groups = (options_.sheet_width / options_.lane_group_width) *
                            (options_.sheet_height / options_.lane_group_height);
      if (p == nullptr || len < 0 || word < 0 ||
          static_cast<uint32_t>(word) >= options_.vector_memory_words) {
        return -EINVAL;
      }
      if (len != 0 && host == nullptr) return -EFAULT;
      // Every lane group of the word receives the same values.
      const size_t n = static_cast<size_t>(std::min<int64_t>(len, group_bytes));
      for (size_t g = 0; g < groups; ++g) {
        // The groups of one word lie next to each other, in the layout that the single-group
        // request uses. A shorter input changes only the front of each group, and a longer one is
        // cut to the group size.
        memcpy(p->vector.data() + (word * groups + g) * group_bytes, host, n);
      }
      return 0;
    }
    default:
      return std::nullopt;
  }
}

// Stencil processors: programs, runs, states and histograms.
std::optional<int> FakeMosaro::DispatchProcessors(int fd, unsigned long request, void* arg,
                                                  bool* run_program, int32_t* started_stp) {
  uint8_t* r = static_cast<uint8_t*>(arg);
  const uint32_t value = static_cast<uint32_t>(reinterpret_cast<uintptr_t>(arg));
  switch (request) {
    case kSetupProcessor: {
      const int32_t stp = Get<int32_t>(r, 0);
      int ret = CheckOwner(fd, Unit::kStp, static_cast<uint32_t>(stp));
      if (ret != 0) return ret;
      const uint8_t* program =
          reinterpret_cast<const uint8_t*>(static_cast<uintptr_t>(Get<uint64_t>(r, 8)));
      const uint64_t len = Get<uint64_t>(r, 16);
      Processor* p = ProcessorFor(static_cast<uint32_t>(stp));
      // The size of the instruction memory limits the program, but the bytes go to `program`, and
      // this request leaves the instruction memory itself unchanged. `p` cannot be null here
      // because CheckOwner has checked the range.
      if (len > p->instruction.size()) return -EINVAL;
      if (len != 0 && program == nullptr) return -EFAULT;
      p->program.assign(program, program + len);
      // The tracker is given the fake's own copy, so the client's buffer is not needed after this
      // call.
      cluster_launches_.ProgramLoaded(stp, p->program.data(), p->program.size());
      return 0;
    }
    case kStartProcessor:
    case kResumeProcessor: {
      int ret = CheckOwner(fd, Unit::kStp, value);
      if (ret != 0) return ret;
      Processor* p = ProcessorFor(value);
      // Resuming a stalled processor finishes its run without calling the hook again. Resuming one
      // that is not stalled goes on below and acts as a start.
      if (request == kResumeProcessor && p->stalled) {
        // The rest of a run stopped at a debug point.
        p->enabled = false;
        p->stalled = false;
        return 0;
      }
      // The run itself is left to Ioctl through the two output arguments, since the hook needs the
      // lock released.
      p->enabled = true;
      cluster_launches_.ProcessorStarted(static_cast<int32_t>(value));
      *run_program = true;
      *started_stp = static_cast<int32_t>(value);
      return 0;
    }
    case kStopProcessor:
    case kResetProcessor: {
      int ret = CheckOwner(fd, Unit::kStp, value);
      if (ret != 0) return ret;
      Processor* p = ProcessorFor(value);
      p->enabled = false;
      p->stalled = false;
      // A stop keeps the program counter readable through kGetProgramState; only a reset sets it
      // back.
      if (request == kResetProcessor) p->pc = 0;
      return 0;
    }
    case kResetAllProcessors:
      for (Processor& p : processors_) p.enabled = p.stalled = false, p.pc = 0;
      return 0;
    case kGetProcessorIdle: {
      Processor* p = ProcessorFor(value);
      if (p == nullptr) return -EINVAL;
      return p->enabled ? 0 : 1;
    }
    case kWaitForAllProcessorsIdle:
      // Unless it stops at a debug point, a run ends inside the Ioctl call that started it. This
      // request therefore answers at once, without looking at the processors.
      return 0;
    case kGetProgramState: {
      Processor* p = ProcessorFor(Get<uint8_t>(r, 4));
      if (p == nullptr) return -EINVAL;
      Put<uint32_t>(r, 0, p->pc);
      Put<uint8_t>(r, 5, p->enabled);
      Put<uint8_t>(r, 6, p->stalled);
      return 0;
    }
    case kGetAllProcessorStates: {
      uint64_t enabled = 0, stalled = 0;
      for (size_t i = 0; i < processors_.size(); ++i) {
        // Bit n is processor n, so processors 1 and 3 give 2 + 8 = 10. This differs from the mask
        // of AllocateBulk, where processor 1 is bit 0.
        if (processors_[i].enabled) enabled |= uint64_t{1} << (i + 1);
        if (processors_[i].stalled) stalled |= uint64_t{1} << (i + 1);
      }
      Put<uint64_t>(r, 0, enabled);
      Put<uint64_t>(r, 8, stalled);
      return 0;
    }
    case kHistogramEnable:
      histogram_mask_ = reinterpret_cast<uintptr_t>(arg);
      return 0;
    case kHistogramClear: {
      const uint64_t mask = reinterpret_cast<uintptr_t>(arg);
      for (size_t i = 0; i < processors_.size(); ++i) {
        if (mask >> (i + 1) & 1) {
          Processor& p = processors_[i];
          p.hist_disabled = p.hist_running = 0;
          std::fill(p.hist_stalled.begin(), p.hist_stalled.end(), 0);
        }
      }
      return 0;
    }
    case kHistogramRead: {
      Processor* p = ProcessorFor(static_cast<uint32_t>(Get<int32_t>(r, 0)));
      if (p == nullptr) return -EINVAL;
      // One counter per instruction address of this IPU: the record length
      // that the instruction memory size gives.
      Put<uint32_t>(r, 4, p->hist_disabled);
      Put<uint32_t>(r, 8, p->hist_running);
      // The command number names only the 12-byte head, but 4 more bytes follow per instruction
      // address: 2048 addresses make 12 + 8192 = 8204 bytes. The caller's buffer must be large
      // enough for the configured instruction memory.
      memcpy(r + 12, p->hist_stalled.data(), 4 * p->hist_stalled.size());
      return 0;
    }
    default:
      return std::nullopt;
  }
}

// Performance monitors and MIPI streams.
std::optional<int> FakeMosaro::DispatchMonitorsAndStreams(int fd, unsigned long request,
                                                          void* arg) {
  uint8_t* r = static_cast<uint8_t*>(arg);
  const uint32_t value = static_cast<uint32_t>(reinterpret_cast<uintptr_t>(arg));
  switch (request) {
    // Performance monitors.
    case kPmonAllocate:
      if (value > 4) return -EINVAL;
      // insert reports whether the block was new, so a block that is already allocated gives
      // -EBUSY.
      return pmon_allocated_.insert(static_cast<int32_t>(value)).second ? 0 : -EBUSY;
    case kPmonRelease:
      if (value > 4) return -EINVAL;
      return pmon_allocated_.erase(static_cast<int32_t>(value)) ? 0 : -EINVAL;
    case kPmonConfigWrite:
    case kPmonEnable: {
      const int32_t block = Get<int32_t>(r, 0);
      // Only the block number is looked at; the settings in the record are not kept and start no
      // counting.
      return PmonUsable(block) ? 0 : -EPERM;
    }
    case kPmonValueRead:
    case kPmonValueWrite: {
      const int32_t block = Get<int32_t>(r, 0), core = Get<int32_t>(r, 4),
                    counter = Get<int32_t>(r, 8);
      if (!PmonUsable(block)) return -EPERM;
      // Reading a counter that was never written creates a default one. Reads and writes use the
      // same offsets, so a value that is written comes back in the same form.
      PmonCounter& c = pmon_counters_[{block, core, counter}];
      if (request == kPmonValueWrite) {
        c.count = Get<int64_t>(r, 16);
        c.accumulator = Get<int32_t>(r, 24);
        c.accumulator_overflow = Get<uint8_t>(r, 28);
        c.accumulator_underflow = Get<uint8_t>(r, 29);
        c.count_overflow = Get<uint8_t>(r, 30);
      } else {
        Put<int64_t>(r, 16, c.count);
        Put<int32_t>(r, 24, c.accumulator);
        Put<uint8_t>(r, 28, c.accumulator_overflow);
        Put<uint8_t>(r, 29, c.accumulator_underflow);
        Put<uint8_t>(r, 30, c.count_overflow);
      }
      return 0;
    }

    // MIPI streams.
    case kSetupMipiIn:
    case kSetupMipiOut: {
      // The whole 56-byte record, 0x38 in both command numbers, is kept under the stream id, and a
      // later set-up replaces it.
      const bool in = request == kSetupMipiIn;
      const uint32_t id = Get<uint32_t>(r, 0);
      int ret = CheckOwner(fd, in ? Unit::kMipiIn : Unit::kMipiOut, id);
      if (ret != 0) return ret;
      (in ? mipi_in_setup_ : mipi_out_setup_)[id].assign(r, r + 56);
      return 0;
    }
    case kEnableMipiIn:
    case kEnableMipiOut:
    case kDisableMipiIn:
    case kDisableMipiOut: {
      const bool in = request == kEnableMipiIn || request == kDisableMipiIn;
      const bool enable = request == kEnableMipiIn || request == kEnableMipiOut;
      const uint32_t streams =
          in ? options_.num_mipi_input_streams : options_.num_mipi_output_streams;
      // Shifting a 64-bit value by 64 is undefined, hence the separate case. Six streams give (1
      // << 6) - 1 = 0x3f.
      const uint64_t all = streams >= 64 ? ~uint64_t{0} : (uint64_t{1} << streams) - 1;
      // The cast to unsigned keeps a set bit 31 from spreading into the upper 32 bits.
      uint64_t mask = static_cast<uint32_t>(Get<int32_t>(r, 0));
      // A flag for all streams overrides the mask; it sits at byte 9 of the enable record and at
      // byte 4 of the shorter disable record.
      if (Get<uint8_t>(r, enable ? 9 : 4)) mask = all;
      // One bit beyond the existing streams refuses the whole request before any stream changes.
      if (mask & ~all) return -EINVAL;
      uint64_t& enabled = in ? mipi_in_enabled_ : mipi_out_enabled_;
      enabled = enable ? (enabled | mask) : (enabled & ~mask);
      return 0;
    }
    case kResetMipiIn:
    case kCleanupMipiIn:
      // Reset and cleanup check the id only; the stored set-up and the enabled bits stay as they
      // are.
      return InRange(Unit::kMipiIn, value) ? 0 : -EINVAL;
    case kResetMipiOut:
    case kCleanupMipiOut:
      return InRange(Unit::kMipiOut, value) ? 0 : -EINVAL;
    default:
      return std::nullopt;
  }
}

// The groups share no command, so the order in which they are asked does not change a result. A
// command that none of them knows gives -ENOTTY, the usual answer to an unknown ioctl.
int FakeMosaro::Dispatch(std::unique_lock<std::mutex>& lock, int fd, unsigned long request,
                         void* arg, bool* run_program, int32_t* started_stp) {
  // Each group answers only its own requests.
  if (std::optional<int> ret = DispatchUnits(lock, fd, request, arg)) return *ret;
  if (std::optional<int> ret = DispatchDma(lock, fd, request, arg)) return *ret;
  if (std::optional<int> ret = DispatchMemories(fd, request, arg)) return *ret;
  if (std::optional<int> ret = DispatchProcessors(fd, request, arg, run_program, started_stp)) {
    return *ret;
  }
  if (std::optional<int> ret = DispatchMonitorsAndStreams(fd, request, arg)) return *ret;
  return -ENOTTY;
}

// Built on the first call, which C++ makes thread-safe, and not deleted, so it still exists while
// other static objects are destroyed at exit. The environment is therefore read once.
FakeMosaro& FakeMosaroInstance() {
  static FakeMosaro* instance = [] {
    uint32_t hardware_id = 6;
    const char* named = getenv("CALYRA_FAKE_MOSARO_HARDWARE_ID");
    // An empty value is excluded before parsing, because strtoul would return 0 with `end` at the
    // terminator and look like a valid id 0. For "12abc" `end` stops at the "a", so the default 6
    // stays.
    if (named != nullptr && *named != '\0') {
      char* end = nullptr;
      const unsigned long id = strtoul(named, &end, 10);
      // A malformed value keeps the default rather than naming id 0.
      if (*end == '\0' && id <= UINT32_MAX) hardware_id = static_cast<uint32_t>(id);
    }
    return new FakeMosaro(FakeMosaroOptionsForHardwareId(hardware_id));
  }();
  return *instance;
}

}  // namespace platform

// C linkage keeps the symbol name unmangled, so a loader can find it by name in the library.
// Calling it builds the instance if needed and ties it to the device path.
extern "C" void CalyraRegisterFakeDriver() {
  platform::RegisterFakeDevice("/dev/mosaro", &platform::FakeMosaroInstance());
}
