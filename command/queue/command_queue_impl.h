// The command queue over one command issuer.
#ifndef COMMAND_QUEUE_COMMAND_QUEUE_IMPL_H_
#define COMMAND_QUEUE_COMMAND_QUEUE_IMPL_H_

#include <stdint.h>

#include <memory>

#include "command/queue/command_issuer.h"
#include "command/queue/command_queue.h"

namespace ipu {

// A new queue on `issuer` (not owned; it must outlive the queue), or null
// after logging "CommandQueueImpl AllocateQueue failed." when the issuer
// refuses a queue id. A null issuer is fatal.
std::unique_ptr<CommandQueueInterface> CreateCommandQueue(CommandIssuerInterface* issuer);

// Turns operations into commands: a message for the wire plus the local state that the message
// cannot carry, such as out-pointers. Creating a command sends nothing. Its Issue hands it to the
// issuer, and Submit then sends what was issued as a batch marked with this queue's id. Results
// reach the out-variables when the answer is applied, so those variables must stay alive until the
// command has completed.
class CommandQueueImpl : public CommandQueueInterface {
 public:
  // `q_id` must be an id that `issuer` has already granted, because the destructor gives it back.
  CommandQueueImpl(CommandIssuerInterface* issuer, uint32_t q_id);
  // Not copyable, because two objects holding one id would both free it.
  CommandQueueImpl(const CommandQueueImpl&) = delete;
  CommandQueueImpl& operator=(const CommandQueueImpl&) = delete;
  // Calls the issuer's FreeQueue.
  ~CommandQueueImpl() override;

  CommandPtr CreateCtrlFlushStatuses() override;
  CommandPtr CreateIpuInit(const std::string& path) override;
  CommandPtr CreateIpuCleanup() override;
  CommandPtr CreateIpuGetHwConfig(proto::HardwareConfig* config) override;
  CommandPtr CreateIpuReset() override;
  CommandPtr CreateIpuAcquireResources(uint64_t stp_mask, uint64_t lbp_mask,
                                       uint64_t dma_channel_mask, uint64_t irq_mask,
                                       uint64_t timeout_ns) override;
  // The size goes into a 32-bit wire field, so 2^32 + 16 is sent as 16. `handle` is written only
  // if the answer has its buf_alloc member.
  CommandPtr CreateBufferAlloc(uint64_t size, uint64_t alignment, int32_t* handle) override;
  CommandPtr CreateBufferFree(int32_t handle) override;
  CommandPtr CreateBufferRead(int32_t handle, uint64_t offset, void* destination,
                              uint64_t size) override;
  // The message holds just handle, size and offset. `source` is kept as a pointer beside it, so
  // the bytes must stay valid until the command is done.
  CommandPtr CreateBufferWrite(int32_t handle, uint64_t offset, const void* source,
                               uint64_t size) override;
  CommandPtr CreateDmaAcquire(int32_t channel) override;
  CommandPtr CreateDmaRelease(int32_t channel) override;
  CommandPtr CreateDmaBindIrq(int32_t channel, int32_t irq) override;
  CommandPtr CreateDmaUnbindIrq(int32_t channel) override;
  CommandPtr CreateDmaSetup(int32_t channel, const DmaChannelConfig& config, bool auto_start,
                            bool notify_on_done) override;
  CommandPtr CreateDmaStart(int32_t channel) override;
  CommandPtr CreateIrqAcquire(int32_t irq) override;
  CommandPtr CreateIrqRelease(int32_t irq) override;
  // The mask travels as a signed 64-bit field; setting bit 63 makes the sent number negative but
  // keeps the bits.
  CommandPtr CreateIrqAck(uint64_t irq_mask) override;
  // With a null `triggered` no status handler is installed, and the interrupts in the answer are
  // dropped.
  CommandPtr CreateIrqWait(const osk_hal::WaitInterrupts& wait,
                           osk_hal::TriggeredInterrupts* triggered) override;
  CommandPtr CreateLbpAcquire(int32_t pool) override;
  CommandPtr CreateLbpRelease(int32_t pool) override;
  CommandPtr CreateLbSetup(int32_t pool, int32_t line_buffer,
                           const LinebufferConfig& config) override;
  CommandPtr CreateStpAcquire(int32_t processor) override;
  CommandPtr CreateStpRelease(int32_t processor) override;
  CommandPtr CreateStpBindIrq(int32_t processor, int32_t irq) override;
  CommandPtr CreateStpUnbindIrq(int32_t processor) override;
  CommandPtr CreateStpStart(int32_t processor) override;
  CommandPtr CreateStpGetState(int32_t processor, ProcessorState* state) override;
  CommandPtr CreateStpGetAllState(uint64_t* enabled_mask, uint64_t* stalled_mask) override;
  CommandPtr CreateStpSetProgramName(int32_t processor, const std::string& name) override;
  CommandPtr CreateStpReset(int32_t processor) override;
  CommandPtr CreateStpResetAll() override;
  CommandPtr CreateStpResumeOrStart(int32_t processor) override;
  CommandPtr CreateStpWaitAll() override;
  // Unlike in CreateBufferWrite, the bytes themselves go inside the message.
  CommandPtr CreateStpWriteScram(int32_t processor, uint64_t offset, const void* data,
                                 uint64_t size) override;
  CommandPtr CreatePmonAcquire(PerformanceMonitorBlock block) override;
  CommandPtr CreatePmonRelease(PerformanceMonitorBlock block) override;
  // A mode with no wire counterpart is fatal here, at creation: 7 is one such value, while 6 is
  // sent as PMON_MODE_INCREMENT.
  CommandPtr CreatePmonWriteConfig(PerformanceMonitorBlock block, int32_t core, int32_t counter,
                                   const PerformanceMonitorCounterConfig& config) override;
  CommandPtr CreatePmonReadVal(PerformanceMonitorBlock block, int32_t core, int32_t counter,
                               PerformanceMonitorValue* value) override;
  CommandPtr CreatePmonWriteVal(PerformanceMonitorBlock block, int32_t core, int32_t counter,
                                const PerformanceMonitorValue& value) override;
  CommandPtr CreatePmonEnable(PerformanceMonitorBlock block, int32_t core, bool enable,
                              int32_t channel_0, int32_t channel_1, int32_t read_pointer) override;
  CommandPtr CreateStpWriteSdram(int32_t processor, uint64_t offset, const void* data,
                                 uint64_t size) override;
  CommandPtr CreateStpWriteIram(int32_t processor, uint64_t offset, const void* data,
                                uint64_t size) override;
  CommandPtr CreateLbpWriteRam(int32_t pool, uint64_t offset, const void* data,
                               uint64_t size) override;
  // `size` is read twice: for the request, and again when the answer is applied. If the answer
  // does not have exactly that many bytes, the result is kCommandInvalid and `destination` is left
  // untouched.
  CommandPtr CreateStpReadScram(int32_t processor, uint64_t offset, void* destination,
                                uint64_t* size) override;
  CommandPtr CreateStpReadSdram(int32_t processor, uint64_t offset, void* destination,
                                uint64_t* size) override;
  CommandPtr CreateStpReadIram(int32_t processor, uint64_t offset, void* destination,
                               uint64_t* size) override;
  CommandPtr CreateLbpReadRam(int32_t pool, uint64_t offset, void* destination,
                              uint64_t* size) override;
  // `timestamp_ns` may be null, but the answer must still have its ctrl_get_timestamp member or
  // the command fails.
  CommandPtr CreateCtrlGetTimestamp(int64_t* timestamp_ns) override;

  bool Submit() override;

 private:
  // Through `state` the issuer gets the data pointers, sizes and status handler that are not in
  // the message.
  CommandPtr MakeCommand(std::shared_ptr<CommandState> state);
  // SCRAM, SDRAM and IRAM writes differ only in `type`; they fill the same stp_write_ram member.
  CommandPtr CreateStpWriteRam(CommandMessage::Type type, int32_t processor, uint64_t offset,
                               const void* data, uint64_t size);
  CommandPtr CreateStpReadRam(CommandMessage::Type type, int32_t processor, uint64_t offset,
                              void* destination, uint64_t* size);

  CommandIssuerInterface* const issuer_;
  // Marks the batches this queue submits and goes back to the issuer on destruction.
  const uint32_t q_id_;
};

}  // namespace ipu

#endif  // COMMAND_QUEUE_COMMAND_QUEUE_IMPL_H_
