// The hardware access layer over the IPU driver's node: nearly every operation
// fills one driver record (ipu_driver_commands.h) and issues one ioctl.
// Driver failures log one line and return -errno; programming errors are
// fatal checks. No lock: the owning device serialises calls.
#ifndef HARDWARE_HAL_IPU_HARDWARE_HAL_H_
#define HARDWARE_HAL_IPU_HARDWARE_HAL_H_

#include <cstdint>
#include <string>
#include <vector>

#include "hardware/hal/hal_interface.h"
#include "hardware/interfaces/ipu_description.h"

namespace hardware {

// Offers every HalInterface operation on one driver node, with state kept between calls only where
// a later call needs it. Attaching a transfer into plain host memory registers the destination in
// dma_channels_, and WaitForInterrupts later has ReadBackDmaChannels copy the data there and clear
// the entry. That makes the order attach, start, wait part of the contract, and the destination
// memory must stay valid until the wait has returned success. The private MIPI helpers take an
// `input` flag, so one signature covers both directions.
class IpuHardwareHal : public HalInterface {
 public:
  // Owns `fd` (must not be -1); `ipu_desc` is not owned and must outlive the HAL.
  IpuHardwareHal(int fd, const IpuDescription* ipu_desc);
  ~IpuHardwareHal() override;
  // Copying is ruled out because two objects would each hold the same descriptor and the same raw
  // wait_record_, and both could release them.
  IpuHardwareHal(const IpuHardwareHal&) = delete;
  IpuHardwareHal& operator=(const IpuHardwareHal&) = delete;

  int Initialize() override;
  int ResetIpu() override;
  int ResetDma() override;
  // Abandons a read-back still registered for the channel, as ResetDma and ResetIpu do too.
  // Without this the next attach into host memory on that channel would die on the check that its
  // entry is empty.
  int ResetDmaChannel(int32_t channel_id) override;

  // `dma_id` must be 0. With `auto_start` false the transfer waits for StartDmaTransfer. Returns
  // -EINVAL, before any ioctl, for a tiled DRAM destination on hardware that cannot write one. A
  // destination that is not shareable is borrowed until it has been read back or the channel has
  // been reset.
  int AttachDmaBuffer(int32_t dma_id, int32_t channel_id, const DmaChannelConfig& config,
                      bool auto_start, bool notify) override;
  int StartDmaTransfer(int32_t dma_id, int32_t channel_id) override;
  // An `interrupt_id` of -1 removes the binding. Removing one that does not exist logs a warning
  // and still returns 0, so a caller may unbind twice.
  int BindDmaChannelInterrupt(int32_t dma_id, int32_t channel_id, int32_t interrupt_id) override;

  int WriteToBuffer(int32_t buffer_id, void* dst_address, int64_t size, const void* data) override;
  int ReadFromBuffer(int32_t buffer_id, const void* src_address, int64_t size, void* data) override;

  int StartProcessor(int32_t stp_id) override;
  int StopProcessor(int32_t stp_id) override;
  int GetProcessorState(int32_t stp_id, ProcessorState* state) override;
  int GetProgramCounter(int32_t stp_id, int32_t* program_counter) override;
  int GetAllProcessorStates(uint64_t* enabled_mask, uint64_t* stalled_mask) override;
  int ResumeProcessor(int32_t stp_id) override;
  int ResetProcessor(int32_t stp_id) override;
  int ResetAllProcessors() override;
  bool IsProcessorIdle(int32_t stp_id) override;
  bool WaitForAllProcessorsIdle() override;
  int BindStpInterrupt(int32_t stp_id, int32_t interrupt_id) override;
  int SetupStencilProcessor(int32_t stp_id, const std::string& program) override;
  int SetupStencilProcessorImage(int32_t stp_id, const StencilProcessorImage& image) override;
  int StencilProcessorPcHistogramClear(uint64_t stp_mask) override;
  int StencilProcessorPcHistogramEnable(uint64_t stp_mask) override;
  int StencilProcessorPcHistogramRead(int32_t stp_id, PcHistogram* histogram) override;

  int PollInterrupts() override;
  // Also the point where finished transfers reach host memory, even when `wait` names no
  // interrupt. An error from that copy is returned here, so a negative result need not mean that
  // the waiting itself failed.
  int WaitForInterrupts(const osk_hal::WaitInterrupts& wait,
                        osk_hal::TriggeredInterrupts* triggered) override;
  // Issues no ioctl: the mask is ignored and the result is always 0.
  int AcknowledgeInterrupts(uint64_t) override { return 0; }

  int PerformanceMonitorAllocate(PerformanceMonitorBlock block, int32_t unused) override;
  int PerformanceMonitorRelease(PerformanceMonitorBlock block) override;
  int PerformanceMonitorConfigWrite(PerformanceMonitorBlock block, int32_t core_id,
                                    int32_t counter_id,
                                    const PerformanceMonitorConfig& config) override;
  int PerformanceMonitorValueRead(PerformanceMonitorBlock block, int32_t core_id,
                                  int32_t counter_id, PerformanceMonitorValue* value) override;
  int PerformanceMonitorValueWrite(PerformanceMonitorBlock block, int32_t core_id,
                                   int32_t counter_id,
                                   const PerformanceMonitorValue& value) override;
  int PerformanceMonitorEnable(PerformanceMonitorBlock block, int32_t core_id, bool enable,
                               int32_t channel_id0, int32_t channel_id1,
                               int32_t read_pointer) override;

  int SetupLineBuffer(int32_t pool_id, int32_t lb_id, const LinebufferConfig& config) override;
  int WriteBlobToMemory(const BufferDescription& blob,
                        const MemoryIdentifier& memory_identifier) override;
  int WriteBlobToLineBufferMemory(const BufferDescription& blob,
                                  const MemoryIdentifier& memory_identifier) override;
  int ReadBlobFromMemory(const MemoryIdentifier& memory_identifier, int64_t size,
                         const DramBuffer& dram_buffer) override;

  int SetupMipiInputStream(int32_t stream_id, const osk_hal::MipiStreamConfig& config,
                           bool enable) override;
  int EnableMipiInputStream(int32_t stream_id, int32_t count, bool flag) override;
  int EnableMipiInputStreams(const std::vector<int32_t>& stream_ids, int32_t count,
                             bool flag) override;
  int EnableAllMipiInputStreams(int32_t count, bool flag) override;
  int DisableMipiInputStream(int32_t stream_id) override;
  int DisableMipiInputStreams(const std::vector<int32_t>& stream_ids) override;
  int DisableAllMipiInputStreams() override;
  int ResetMipiInputStream(int32_t stream_id) override;
  int CleanupMipiInputStream(int32_t stream_id) override;
  // The four MIPI input interrupt steps need nothing from the driver here and report success for
  // any stream id; BindMipiInputStreamInterrupt is the call with work to do.
  int PrepareMipiInputInterrupt(int32_t) override { return 0; }
  int ReleaseMipiInputInterrupt(int32_t) override { return 0; }
  int ArmMipiInputInterrupt(int32_t) override { return 0; }
  int DisarmMipiInputInterrupt(int32_t) override { return 0; }
  int BindMipiInputStreamInterrupt(int32_t stream_id, int32_t interrupt_id) override;
  int SetupMipiOutputStream(int32_t stream_id, const osk_hal::MipiStreamConfig& config,
                            bool enable) override;
  int EnableMipiOutputStream(int32_t stream_id, int32_t count) override;
  int EnableMipiOutputStreams(const std::vector<int32_t>& stream_ids, int32_t count) override;
  int EnableAllMipiOutputStreams(int32_t count) override;
  int DisableMipiOutputStream(int32_t stream_id) override;
  int DisableMipiOutputStreams(const std::vector<int32_t>& stream_ids) override;
  int DisableAllMipiOutputStreams() override;
  int ResetMipiOutputStream(int32_t stream_id) override;
  int CleanupMipiOutputStream(int32_t stream_id) override;
  int PrepareMipiOutputInterrupt(int32_t) override { return 0; }
  int ReleaseMipiOutputInterrupt(int32_t) override { return 0; }
  int BindMipiOutputStreamInterrupt(int32_t stream_id, int32_t interrupt_id) override;

  int AllocateProcessor(int32_t stp_id) override;
  int AllocateLineBufferPool(int32_t pool_id) override;
  int AllocateDmaChannel(int32_t channel_id) override;
  int AllocateInterrupt(int32_t interrupt_id) override;
  int AllocateMipiInputStream(int32_t stream_id) override;
  int AllocateMipiOutputStream(int32_t stream_id) override;
  // Takes one mask per kind of resource, so a single call can ask for several kinds at once. MIPI
  // streams have no mask here and are allocated by their own calls. The timeout is in nanoseconds.
  int AllocateResources(uint64_t stp_id_mask, uint64_t lbp_id_mask, uint64_t dma_channel_id_mask,
                        uint64_t interrupt_id_mask, uint64_t timeout_ns) override;
  int FreeProcessor(int32_t stp_id) override;
  int FreeLineBufferPool(int32_t pool_id) override;
  int FreeDmaChannel(int32_t channel_id) override;
  int FreeInterrupt(int32_t interrupt_id) override;
  int FreeMipiInputStream(int32_t stream_id) override;
  int FreeMipiOutputStream(int32_t stream_id) override;

  void ReservedFatal() override;
  int ReservedNotImplemented() override;
  int ReservedZero() override { return 0; }
  void* ReservedNull() override { return nullptr; }
  void ReservedNoOp() override {}
  void NamedBuffer() override;

 private:
  // The host memory one channel still has to fill. The default value means that nothing is
  // pending, so assigning DmaReadBack() frees the channel.
  struct DmaReadBack {
    // Borrowed from the buffer description given to AttachDmaBuffer; null marks the entry as
    // empty.
    void* buf = nullptr;
    // Equals the length in the transfer record, not the one requested: asking for 4096 bytes of a
    // 64-byte buffer stores 64.
    int64_t len_bytes = 0;
  };

  // The ioctl; -errno on failure (errno kept), else its result.
  int Ioctl(unsigned long command, void* arg);
  // Passes `value` itself as the ioctl argument, not a pointer to a record. A result of zero or
  // more can carry information, such as a transfer status, so callers must not treat it as plain
  // success.
  int IoctlByValue(unsigned long command, uint64_t value);
  // Stops at the first error and leaves that channel registered, so the next call tries it again.
  int ReadBackDmaChannels();
  int SetupMipiStream(bool input, int32_t stream_id, const osk_hal::MipiStreamConfig& config,
                      bool enable);
  // `flag` comes from the public input calls; the public output calls have no such parameter.
  int EnableMipiStreams(bool input, uint64_t mask, bool all, int32_t count, bool flag);
  int DisableMipiStreams(bool input, uint64_t mask, bool all);
  int BindMipiInterrupt(bool input, int32_t stream_id, int32_t interrupt_id);
  int WriteVectorMemory(const BufferDescription& blob, const MemoryIdentifier& id);
  int ReadVectorMemory(const MemoryIdentifier& id, int64_t size, void* dest);
  int32_t VectorAddress(const MemoryIdentifier& id, int32_t entry_size, int32_t plane) const;

  // Its hardware and ISA versions decide which transfer record is sent and whether tiled DRAM
  // writes are allowed; its DMA limits bound the channel configuration.
  const IpuDescription* ipu_desc_;
  // Indexed by channel id. It must already have an entry for a channel when a transfer into host
  // memory is attached, or the range check there is fatal.
  std::vector<DmaReadBack> dma_channels_;
  int fd_;
  // Read-back visits ids below both this and the size of dma_channels_, so while it is 0 no data
  // is copied back.
  uint32_t num_dma_channels_ = 0;
  // The wait record built for the wait list with identity wait_cache_id_.
  uint64_t wait_cache_id_ = 0;
  void* wait_record_ = nullptr;
  // Must match the way wait_record_ was allocated; the two are to be changed together.
  void (*wait_record_free_)(void*) = free;
};

}  // namespace hardware

#endif  // HARDWARE_HAL_IPU_HARDWARE_HAL_H_
