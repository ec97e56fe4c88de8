// Construction, resets, host-memory copies, stencil processors, interrupt
// waits and resource ownership of the hardware access layer.
#include "hardware/hal/ipu_hardware_hal.h"

#include <errno.h>
#include <stdlib.h>
#include <string.h>

#include <ios>

#include "base/logging.h"
#include "hardware/hal/ioctl_result.h"
#include "hardware/hal/ipu_driver_commands.h"
#include "platform/device/device.h"

namespace hardware {

using namespace mosaro_driver;  // NOLINT: the driver's command names.
using internal::IoctlResult;

// These checks fail the build when a record and the size encoded in its command drift apart. For
// this one, 0x80247001 holds 0x24, which is 36 bytes.
static_assert(CommandSize(MO_GET_IPU_CAPABILITIES) == sizeof(IpuCapabilities), "");
static_assert(CommandSize(MO_SETUP_DMA_TRANSFER) == sizeof(DmaTransferV1), "");
static_assert(CommandSize(MO_SETUP_DMA_TRANSFER_V2) == sizeof(DmaTransferV2), "");
static_assert(CommandSize(MO_SETUP_LINE_BUFFER) == sizeof(LineBufferV1), "");
static_assert(CommandSize(MO_SETUP_LINE_BUFFER_V2) == sizeof(LineBufferV2), "");
// Only the fixed head is encoded for this command and for the histogram read; the variable part
// behind it has to be allocated by the caller.
static_assert(CommandSize(MO_WAIT_FOR_INTERRUPT) == sizeof(WaitHeader), "");
static_assert(CommandSize(MO_STP_PC_HISTOGRAM_READ) == sizeof(HistogramHeader), "");
static_assert(CommandSize(MO_ALLOCATE_RESOURCES) == sizeof(AllocateResources), "");
static_assert(CommandSize(MO_SETUP_MIPI_IN_STREAM) == sizeof(MipiStream), "");
static_assert(CommandSize(MO_PMON_CONFIG_WRITE) == sizeof(PmonConfig), "");

// Takes over fd, which the destructor closes. The description is kept as a bare pointer and read
// later, so it must outlive this object.
IpuHardwareHal::IpuHardwareHal(int fd, const IpuDescription* ipu_desc)
    : ipu_desc_(ipu_desc), fd_(fd) {
  CHECK_NE(fd_, -1);
}

IpuHardwareHal::~IpuHardwareHal() {
  platform::dev::Close(fd_);
  // Null until the first wait has built a record. The record is released through the function
  // stored beside it, which is free for the calloc in WaitForInterrupts.
  if (wait_record_ != nullptr) wait_record_free_(wait_record_);
}

// Turns the -1 and errno convention into a single value: negative is a negated errno, and 0 or
// more is the driver's own answer. errno is read straight after the call, before anything else can
// overwrite it.
int IpuHardwareHal::Ioctl(unsigned long command, void* arg) {
  const int ret = platform::dev::Ioctl(fd_, command, arg);
  return ret < 0 ? -errno : ret;
}

// For commands whose argument is the number itself. Callers convert a signed id to uint32_t first,
// so that -1 arrives as 0xFFFFFFFF and is not sign-extended to 64 bits.
int IpuHardwareHal::IoctlByValue(unsigned long command, uint64_t value) {
  return Ioctl(command, reinterpret_cast<void*>(static_cast<uintptr_t>(value)));
}

// Sizes the DMA read-back table from the driver's channel count, so it has to run before channels
// are used. On failure the table and count stay as they were.
int IpuHardwareHal::Initialize() {
  IpuCapabilities caps = {};
  const int ret = Ioctl(MO_GET_IPU_CAPABILITIES, &caps);
  if (ret < 0) {
    LOG(ERROR) << "unable to get IPU capabilities, error = " << ret;
    return ret;
  }
  num_dma_channels_ = caps.num_dma_channels;
  dma_channels_.assign(num_dma_channels_, DmaReadBack());
  return 0;
}

// A reset abandons the transfers in flight: their data will never be read
// back, so their registrations go too (else the channel could never be
// attached again).
int IpuHardwareHal::ResetIpu() {
  const int ret = IoctlResult(Ioctl(MO_RESET_IPU, nullptr), "IPU reset");
  // Assigning the current size clears each registration but keeps one slot per channel. If the
  // driver refused the reset, the transfers may still be running, so the registrations stay.
  if (ret == 0) dma_channels_.assign(dma_channels_.size(), DmaReadBack());
  return ret;
}

int IpuHardwareHal::ResetDma() {
  const int ret = IoctlResult(Ioctl(MO_RESET_DMA, nullptr), "DMA reset");
  if (ret == 0) dma_channels_.assign(dma_channels_.size(), DmaReadBack());
  return ret;
}

int IpuHardwareHal::ResetDmaChannel(int32_t channel_id) {
  const int ret = IoctlResult(
      IoctlByValue(MO_RESET_DMA_CHANNEL, static_cast<uint32_t>(channel_id)), "dma channel reset");
  // Only this channel's registration is dropped, and only after a successful reset. The range
  // check keeps an id outside the table from being used as an index, whatever the driver answered.
  if (ret == 0 && channel_id >= 0 && static_cast<size_t>(channel_id) < dma_channels_.size()) {
    dma_channels_[channel_id] = DmaReadBack();
  }
  return ret;
}

// Host memory is written directly, without a driver command; the first argument is ignored. The
// size must not be negative, since the cast would turn it into a huge count.
int IpuHardwareHal::WriteToBuffer(int32_t, void* dst_address, int64_t size, const void* data) {
  CHECK(dst_address != nullptr);
  CHECK(data != nullptr);
  // A caller may have filled the buffer in place, so equal pointers mean there is nothing to copy.
  // Ranges that overlap only in part are not allowed by memcpy.
  if (dst_address != data) memcpy(dst_address, data, static_cast<size_t>(size));
  return 0;
}

int IpuHardwareHal::ReadFromBuffer(int32_t, const void* src_address, int64_t size, void* data) {
  CHECK(src_address != nullptr);
  CHECK(data != nullptr);
  // Equal pointers mean the data is already where the caller wants it.
  if (src_address != data) memcpy(data, src_address, static_cast<size_t>(size));
  return 0;
}

// Stencil processors.

int IpuHardwareHal::StartProcessor(int32_t stp_id) {
  return IoctlResult(IoctlByValue(MO_START_PROCESSOR, static_cast<uint32_t>(stp_id)),
                     "start processor");
}

int IpuHardwareHal::StopProcessor(int32_t stp_id) {
  return IoctlResult(IoctlByValue(MO_STOP_PROCESSOR, static_cast<uint32_t>(stp_id)),
                     "stop processor");
}

int IpuHardwareHal::ResumeProcessor(int32_t stp_id) {
  return IoctlResult(IoctlByValue(MO_RESUME_PROCESSOR, static_cast<uint32_t>(stp_id)),
                     "resume processor");
}

int IpuHardwareHal::ResetProcessor(int32_t stp_id) {
  return IoctlResult(IoctlByValue(MO_RESET_PROCESSOR, static_cast<uint32_t>(stp_id)),
                     "reset processor");
}

int IpuHardwareHal::ResetAllProcessors() {
  return IoctlResult(Ioctl(MO_RESET_ALL_PROCESSORS, nullptr), "reset all processors");
}

int IpuHardwareHal::GetProcessorState(int32_t stp_id, ProcessorState* state) {
  ProgramState record = {};
  // The record has one byte for the id, so ids above 255 would be cut: 256 would ask about 0.
  record.stp_id = static_cast<uint8_t>(stp_id);
  const int ret = IoctlResult(Ioctl(MO_GET_PROGRAM_STATE, &record), "get program state");
  // On failure the caller's state is left untouched.
  if (ret < 0) return ret;
  state->enabled = record.enabled != 0;
  state->stalled = record.stalled != 0;
  state->pc = static_cast<int32_t>(record.program_counter);
  return 0;
}

// Fetches the full state through GetProcessorState and keeps only the pc; on failure the output is
// not written.
int IpuHardwareHal::GetProgramCounter(int32_t stp_id, int32_t* program_counter) {
  CHECK(program_counter != nullptr);
  ProcessorState state;
  const int ret = GetProcessorState(stp_id, &state);
  if (ret != 0) return ret;
  *program_counter = state.pc;
  return 0;
}

int IpuHardwareHal::GetAllProcessorStates(uint64_t* enabled_mask, uint64_t* stalled_mask) {
  AllProcessorStates record = {};
  const int ret =
      IoctlResult(Ioctl(MO_GET_ALL_PROCESSOR_STATES, &record), "get all processor states");
  if (ret < 0) return ret;
  // Either output may be null when the caller wants only the other mask. The masks are passed on
  // as the driver gives them.
  if (enabled_mask != nullptr) *enabled_mask = record.enabled_mask;
  if (stalled_mask != nullptr) *stalled_mask = record.stalled_mask;
  return 0;
}

bool IpuHardwareHal::IsProcessorIdle(int32_t stp_id) {
  // Calls IoctlByValue without IoctlResult, which would turn the driver's 1 for idle into 0.
  const int ret = IoctlByValue(MO_GET_PROCESSOR_IDLE, static_cast<uint32_t>(stp_id));
  if (ret < 0) {
    LOG(ERROR) << "get processor idle failed, error = " << ret;
    // A failed query also reads as not idle; only the log tells the two apart.
    return false;
  }
  return ret == 1;
}

bool IpuHardwareHal::WaitForAllProcessorsIdle() {
  const int ret = Ioctl(MO_WAIT_FOR_ALL_PROCESSORS_IDLE, nullptr);
  if (ret < 0) {
    LOG(ERROR) << "wait for all stps to go idle failed, error = " << ret;
    return false;
  }
  return true;
}

int IpuHardwareHal::BindStpInterrupt(int32_t stp_id, int32_t interrupt_id) {
  // An interrupt id of -1 means unbind, which needs only the STP id and sends it by value. Binding
  // needs both ids and so sends a record by pointer.
  if (interrupt_id == -1) {
    return IoctlResult(IoctlByValue(MO_UNBIND_STP_INTERRUPT, static_cast<uint32_t>(stp_id)),
                       "unbind stp interrupt");
  }
  IdBinding record = {static_cast<uint32_t>(stp_id), interrupt_id};
  return IoctlResult(Ioctl(MO_BIND_STP_INTERRUPT, &record), "bind stp interrupt");
}

int IpuHardwareHal::SetupStencilProcessor(int32_t stp_id, const std::string& program) {
  ProcessorSetup record = {};
  record.stp_id = stp_id;
  record.address = reinterpret_cast<uintptr_t>(program.c_str());
  // The driver gets the text as a C string: "abc" is sent with length 4.
  record.length = program.size() + 1;  // With the terminating zero.
  return IoctlResult(Ioctl(MO_SETUP_PROCESSOR, &record), "setup stencil processor");
}

int IpuHardwareHal::SetupStencilProcessorImage(int32_t stp_id, const StencilProcessorImage& image) {
  ProcessorSetup record = {};
  record.stp_id = stp_id;
  record.address = reinterpret_cast<uintptr_t>(image.bytes.data());
  // A binary image is sent at its exact length, with no terminator, through the same command as
  // the text form.
  record.length = image.bytes.size();
  return IoctlResult(Ioctl(MO_SETUP_PROCESSOR, &record), "setup stencil processor");
}

// Takes a mask, so one call can cover several processors, while reading is done one processor at a
// time.
int IpuHardwareHal::StencilProcessorPcHistogramEnable(uint64_t stp_mask) {
  return IoctlResult(IoctlByValue(MO_STP_PC_HISTOGRAM_ENABLE, stp_mask),
                     "MO_STP_PC_HISTOGRAM_ENABLE");
}

int IpuHardwareHal::StencilProcessorPcHistogramClear(uint64_t stp_mask) {
  return IoctlResult(IoctlByValue(MO_STP_PC_HISTOGRAM_CLEAR, stp_mask),
                     "MO_STP_PC_HISTOGRAM_CLEAR");
}

int IpuHardwareHal::StencilProcessorPcHistogramRead(int32_t stp_id, PcHistogram* histogram) {
  // The record is longer than the command's size field: the driver fills one
  // counter per instruction address.
  const int32_t entries = ipu_desc_->stp_desc.instruction_memory_entries_;
  CHECK_GE(entries, 0);
  // Held as 32-bit words: with 4 instruction entries the record is 28 bytes, or 7 words, of which
  // the first 3 are the header. Sizing it by the header alone would let the driver write past the
  // end.
  std::vector<uint32_t> record(HistogramRecordSize(static_cast<uint32_t>(entries)) / 4, 0);
  record[0] = static_cast<uint32_t>(stp_id);
  const int ret =
      IoctlResult(Ioctl(MO_STP_PC_HISTOGRAM_READ, record.data()), "MO_STP_PC_HISTOGRAM_READ");
  if (ret < 0) return ret;
  // The words follow HistogramHeader: 0 is the STP id, 1 disabled, 2 running, and from 3 on one
  // stalled counter per instruction address.
  histogram->disabled = record[1];
  histogram->running = record[2];
  histogram->stalled.assign(record.begin() + 3, record.end());
  return 0;
}

// Interrupts.

int IpuHardwareHal::PollInterrupts() {
  LOG(ERROR) << "poll interrupt unimplemented";
  CHECK(false);
  return 0;
}

// Waits with a record that is kept between calls and rebuilt only when the id of the wait list
// changes. A list must therefore keep its length and contents under one id, since n and the
// indexes are applied to the cached entries. Interrupts already in triggered are marked as such
// for the driver, new ones are added, and a successful wait ends with the DMA read-back.
int IpuHardwareHal::WaitForInterrupts(const osk_hal::WaitInterrupts& wait,
                                      osk_hal::TriggeredInterrupts* triggered) {
  const std::vector<osk_hal::WaitInterrupts::WaitInterrupt>& list = wait.wait_interrupts();
  const size_t n = list.size();
  const uint64_t identity = wait.id();
  const int64_t timeout_ns = absl::ToInt64Nanoseconds(wait.timeout());

  // The null test covers the first call, when the cached id means nothing yet.
  if (wait_record_ == nullptr || identity != wait_cache_id_) {
    // calloc leaves the flags, counts and reserved fields at zero, which the loop below relies on
    // when it ORs flags and increments num_required.
    void* record = calloc(1, sizeof(WaitHeader) + sizeof(WaitEntry) * n);
    if (record == nullptr) return -ENOMEM;
    auto* header = static_cast<WaitHeader*>(record);
    auto* entries = reinterpret_cast<WaitEntry*>(header + 1);
    for (size_t i = 0; i < n; ++i) {
      entries[i].interrupt_id = static_cast<uint32_t>(list[i].interrupt_id);
      if (list[i].required >= 1) {
        entries[i].flags |= kWaitRequired;
        ++header->num_required;
      }
      if (list[i].priority) entries[i].flags |= kWaitPriority;
    }
    header->num_entries = static_cast<uint32_t>(n);
    header->budget_ns = timeout_ns;
    // The old record is released only once the new one is complete, so a failed allocation leaves
    // the cached record usable.
    if (wait_record_ != nullptr) wait_record_free_(wait_record_);
    wait_record_ = record;
    wait_record_free_ = free;
    wait_cache_id_ = identity;
  } else {
    auto* header = static_cast<WaitHeader*>(wait_record_);
    // A budget left by a partial wait is kept: successive waits on one list
    // share one time-out.
    if (header->budget_ns == 0) {
      header->budget_ns = timeout_ns;
      header->refresh_word = 0;
    }
  }

  auto* header = static_cast<WaitHeader*>(wait_record_);
  auto* entries = reinterpret_cast<WaitEntry*>(header + 1);
  int ret;
  for (;;) {
    // Also before a retry: the interrupted call may have delivered some.
    for (size_t i = 0; i < n; ++i) {
      // Written for each entry, set or clear, because the cached record still holds the marks of
      // the previous call.
      entries[i].triggered = triggered->HasInterrupt(list[i].interrupt_id) ? 1 : 0;
    }
    ret = Ioctl(MO_WAIT_FOR_INTERRUPT, wait_record_);
    // Results are collected before ret is looked at, so interrupts delivered by a call that then
    // failed or was interrupted still reach the caller.
    triggered->set_remaining_time(absl::Nanoseconds(header->budget_ns));
    for (size_t i = 0; i < n; ++i) {
      if (entries[i].triggered) {
        triggered->AddInterrupt(static_cast<int32_t>(entries[i].interrupt_id),
                                entries[i].timestamp_ns, entries[i].error, entries[i].data);
      }
    }
    // Only an interrupted call is repeated. It continues with the budget now in the record, so
    // signals do not restart the time-out.
    if (ret != -EINTR) break;
  }
  if (ret == -ECANCELED) {
    // A cancelled wait ends the sharing of the budget: the next wait on this list gets the full
    // time-out. Other errors leave the budget as the driver left it.
    header->budget_ns = 0;
    return ret;
  }
  if (ret < 0) return ret;
  // Once all required interrupts are in, this wait is over and the next one starts with a fresh
  // budget. If some are missing, the rest of the budget stays for the next call.
  if (triggered->ContainsAll(wait.required_interrupts_mask())) header->budget_ns = 0;
  // The read-back also runs when only some interrupts have arrived, and its result becomes the
  // result of the wait.
  return ReadBackDmaChannels();
}

// Resource ownership.

namespace {
// Added to the messages for processors, pools, DMA channels and interrupts, which are warnings;
// the MIPI stream allocations log errors without it.
constexpr char kRecoverNote[] = " (Note: IPU Runtime may be able to recover)";
}  // namespace

// Logs on its own and not through IoctlResult, since a refused claim is a warning here and names
// the processor. A positive driver answer is reduced to 0, as in the other allocation methods.
int IpuHardwareHal::AllocateProcessor(int32_t stp_id) {
  const int ret = IoctlByValue(MO_ALLOCATE_PROCESSOR, static_cast<uint32_t>(stp_id));
  if (ret < 0) {
    LOG(WARNING) << "stp" << stp_id << ": unable to allocate processor"
                 << " , error = " << ret << kRecoverNote;
    return ret;
  }
  return 0;
}

int IpuHardwareHal::AllocateLineBufferPool(int32_t pool_id) {
  const int ret = IoctlByValue(MO_ALLOCATE_LINE_BUFFER_POOL, static_cast<uint32_t>(pool_id));
  if (ret < 0) {
    LOG(WARNING) << "lbp" << pool_id << ": unable to allocate"
                 << " line buffer pool, error = " << ret << kRecoverNote;
    return ret;
  }
  return 0;
}

int IpuHardwareHal::AllocateDmaChannel(int32_t channel_id) {
  const int ret = IoctlByValue(MO_ALLOCATE_DMA_CHANNEL, static_cast<uint32_t>(channel_id));
  if (ret < 0) {
    LOG(WARNING) << "dma_ch" << channel_id << ": unable to allocate dma"
                 << " channel, error = " << ret << kRecoverNote;
    return ret;
  }
  return 0;
}

int IpuHardwareHal::AllocateInterrupt(int32_t interrupt_id) {
  const int ret = IoctlByValue(MO_ALLOCATE_INTERRUPT, static_cast<uint32_t>(interrupt_id));
  if (ret < 0) {
    LOG(WARNING) << "int" << interrupt_id << ": unable to allocate interrupt"
                 << " , error = " << ret << kRecoverNote;
    return ret;
  }
  return 0;
}

int IpuHardwareHal::AllocateMipiInputStream(int32_t stream_id) {
  const int ret = IoctlByValue(MO_ALLOCATE_MIPI_IN_STREAM, static_cast<uint32_t>(stream_id));
  if (ret < 0) {
    LOG(ERROR) << "mipi input stream" << stream_id << ": unable to allocate stream"
               << " , error = " << ret;
    return ret;
  }
  return 0;
}

int IpuHardwareHal::AllocateMipiOutputStream(int32_t stream_id) {
  const int ret = IoctlByValue(MO_ALLOCATE_MIPI_OUT_STREAM, static_cast<uint32_t>(stream_id));
  if (ret < 0) {
    LOG(ERROR) << "mipi output stream" << stream_id << ": unable to allocate stream"
               << " , error = " << ret;
    return ret;
  }
  return 0;
}

// Claims the whole set in one command, with one time-out for all of it; an id mask of zero asks
// for nothing of that kind.
int IpuHardwareHal::AllocateResources(uint64_t stp_id_mask, uint64_t lbp_id_mask,
                                      uint64_t dma_channel_id_mask, uint64_t interrupt_id_mask,
                                      uint64_t timeout_ns) {
  // The qualified name is needed because inside this method the plain name means the method
  // itself.
  mosaro_driver::AllocateResources bulk = {};
  // The caller's bit n is STP id n, with ids from 1: a mask of 6, for ids 1 and 2, becomes 3. Bit
  // 0 stands for no processor and is shifted out.
  bulk.stp_mask = stp_id_mask >> 1;  // The driver numbers STPs from 0.
  bulk.lbp_mask = lbp_id_mask;
  bulk.dma_channel_mask = dma_channel_id_mask;
  bulk.interrupt_mask = interrupt_id_mask;
  bulk.timeout_ns = timeout_ns;
  const int ret = Ioctl(MO_ALLOCATE_RESOURCES, &bulk);
  if (ret >= 0) return 0;
  // std::hex stays in force for the rest of the line, so the time-out and the error are in
  // hexadecimal as well, without a prefix: -16 appears as fffffff0. The STP mask is shown as the
  // caller gave it, before the shift.
  LOG(WARNING) << "Unable to allocate bulk resources;"
               << " stp_id_mask = " << std::hex << std::noshowbase << stp_id_mask
               << " lbp_id_mask = " << lbp_id_mask
               << " dma_channel_id_mask = " << dma_channel_id_mask
               << " interrupt_id_mask = " << interrupt_id_mask << " timeout_ns = " << timeout_ns
               << " , error = " << static_cast<uint32_t>(ret);
  return ret;
}

namespace {
// Logs a failed release and hands the error back, so each Free method can be a single conditional
// expression. For STP 3 and -22 the line reads "stp3: unable to release processor , error = -22".
int FreeFailed(int ret, const char* kind, int32_t id, const char* text) {
  LOG(ERROR) << kind << id << text << " , error = " << ret;
  return ret;
}
}  // namespace

int IpuHardwareHal::FreeProcessor(int32_t stp_id) {
  const int ret = IoctlByValue(MO_RELEASE_PROCESSOR, static_cast<uint32_t>(stp_id));
  return ret < 0 ? FreeFailed(ret, "stp", stp_id, ": unable to release processor") : 0;
}

int IpuHardwareHal::FreeLineBufferPool(int32_t pool_id) {
  const int ret = IoctlByValue(MO_RELEASE_LINE_BUFFER_POOL, static_cast<uint32_t>(pool_id));
  return ret < 0 ? FreeFailed(ret, "lbp", pool_id, ": unable to release line buffer pool") : 0;
}

int IpuHardwareHal::FreeDmaChannel(int32_t channel_id) {
  // Gives up only the driver's claim on the channel; its entry in dma_channels_ is not touched
  // here.
  const int ret = IoctlByValue(MO_RELEASE_DMA_CHANNEL, static_cast<uint32_t>(channel_id));
  return ret < 0 ? FreeFailed(ret, "dma_ch", channel_id, ": unable to release dma channel") : 0;
}

int IpuHardwareHal::FreeInterrupt(int32_t interrupt_id) {
  const int ret = IoctlByValue(MO_RELEASE_INTERRUPT, static_cast<uint32_t>(interrupt_id));
  return ret < 0 ? FreeFailed(ret, "int", interrupt_id, ": unable to release interrupt") : 0;
}

int IpuHardwareHal::FreeMipiInputStream(int32_t stream_id) {
  const int ret = IoctlByValue(MO_RELEASE_MIPI_IN_STREAM, static_cast<uint32_t>(stream_id));
  return ret < 0 ? FreeFailed(ret, "mipi input stream", stream_id, ": unable to release stream")
                 : 0;
}

int IpuHardwareHal::FreeMipiOutputStream(int32_t stream_id) {
  const int ret = IoctlByValue(MO_RELEASE_MIPI_OUT_STREAM, static_cast<uint32_t>(stream_id));
  return ret < 0 ? FreeFailed(ret, "mipi output stream", stream_id, ": unable to release stream")
                 : 0;
}

// Operations of other implementations.

void IpuHardwareHal::ReservedFatal() { LOG_UNIMPLEMENTED(); }

int IpuHardwareHal::ReservedNotImplemented() {
  // Nothing happens beyond this log line, and the 0 that follows reads as success to the caller.
  LOG(ERROR) << "Not implemented";
  return 0;
}

void IpuHardwareHal::NamedBuffer() {
  LOG_UNIMPLEMENTED() << "Named buffers are not supported in hardware HAL";
}

}  // namespace hardware
