// The IPU command queue: the host-side programming interface of an IPU that
// is driven by commands instead of direct hardware access. Every operation
// builds one command (the message, and for commands that return data a
// handler that copies the result out of the answering status into the
// caller's variables) and returns it unissued; the caller issues it, submits
// the queue and waits.
//
// Numbers of processors, pools, channels, interrupts, cores and counters and
// buffer handles are 32-bit; offsets are sent as their low 32 bits; sizes are
// 64-bit. Out-pointers given to an operation must stay valid until the
// command's status has been applied or the command has been destroyed; apart
// from CreateCtrlGetTimestamp's and CreateIrqWait's, they must not be null.
// Out-variables keep their contents when the result is missing or has the
// wrong size; the command's GetStatus then tells.
#ifndef COMMAND_QUEUE_COMMAND_QUEUE_H_
#define COMMAND_QUEUE_COMMAND_QUEUE_H_

#include <stdint.h>

#include <memory>
#include <string>

#include "command/queue/command.h"
#include "compiler/common/interrupt_config.h"
#include "compiler/common/linebuffer_config.h"
#include "hardware/hal/hal_interface.h"
#include "hardware/proto/hardware_config.pb.h"

namespace ipu {

// One performance-monitor counter to program.
struct PerformanceMonitorCounterConfig {
  int32_t mode = 0;  // 0-6, as PerformanceMonitorConfig::mode
  std::string label;
  PerformanceMonitorOperation decrement;
  PerformanceMonitorOperation increment;
  int32_t threshold = 0;
};

// Performance-monitor blocks (0-4) are sent as block + 1 and modes (0-6) as
// mode + 1; any other value is fatal "Unimplemented code ".
class CommandQueueInterface {
 public:
  using CommandPtr = std::unique_ptr<CommandInterface>;

  // Gives the queue id back to the issuer. Commands must not outlive it.
  virtual ~CommandQueueInterface() = default;

  virtual CommandPtr CreateCtrlFlushStatuses() = 0;
  virtual CommandPtr CreateIpuInit(const std::string& path) = 0;
  virtual CommandPtr CreateIpuCleanup() = 0;
  // The answer's hardware configuration is copied into *config.
  virtual CommandPtr CreateIpuGetHwConfig(proto::HardwareConfig* config) = 0;
  virtual CommandPtr CreateIpuReset() = 0;
  virtual CommandPtr CreateIpuAcquireResources(uint64_t stp_mask, uint64_t lbp_mask,
                                               uint64_t dma_channel_mask, uint64_t irq_mask,
                                               uint64_t timeout_ns) = 0;
  // Sends the low 32 bits of size and alignment; the new handle goes to
  // *handle.
  virtual CommandPtr CreateBufferAlloc(uint64_t size, uint64_t alignment, int32_t* handle) = 0;
  virtual CommandPtr CreateBufferFree(int32_t handle) = 0;
  // The issuer places the bytes read at `destination`.
  virtual CommandPtr CreateBufferRead(int32_t handle, uint64_t offset, void* destination,
                                      uint64_t size) = 0;
  // The issuer sends the bytes at `source` with the command.
  virtual CommandPtr CreateBufferWrite(int32_t handle, uint64_t offset, const void* source,
                                       uint64_t size) = 0;
  virtual CommandPtr CreateDmaAcquire(int32_t channel) = 0;
  virtual CommandPtr CreateDmaRelease(int32_t channel) = 0;
  virtual CommandPtr CreateDmaBindIrq(int32_t channel, int32_t irq) = 0;
  // Not provided: the schema has no command for it. Fatal "Unimplemented code ".
  virtual CommandPtr CreateDmaUnbindIrq(int32_t channel) = 0;
  // Fatal for out-of-range enumerations in `config` (see setup_commands.h).
  virtual CommandPtr CreateDmaSetup(int32_t channel, const DmaChannelConfig& config,
                                    bool auto_start, bool notify_on_done) = 0;
  virtual CommandPtr CreateDmaStart(int32_t channel) = 0;
  virtual CommandPtr CreateIrqAcquire(int32_t irq) = 0;
  virtual CommandPtr CreateIrqRelease(int32_t irq) = 0;
  virtual CommandPtr CreateIrqAck(uint64_t irq_mask) = 0;
  // Sends the wait's time-out and entries. With `triggered` the answer's
  // interrupts are added to it in order; without, they are dropped.
  virtual CommandPtr CreateIrqWait(const osk_hal::WaitInterrupts& wait,
                                   osk_hal::TriggeredInterrupts* triggered) = 0;
  virtual CommandPtr CreateLbpAcquire(int32_t pool) = 0;
  virtual CommandPtr CreateLbpRelease(int32_t pool) = 0;
  // Fatal for out-of-range enumerations in `config` (see setup_commands.h).
  virtual CommandPtr CreateLbSetup(int32_t pool, int32_t line_buffer,
                                   const LinebufferConfig& config) = 0;
  virtual CommandPtr CreateStpAcquire(int32_t processor) = 0;
  virtual CommandPtr CreateStpRelease(int32_t processor) = 0;
  virtual CommandPtr CreateStpBindIrq(int32_t processor, int32_t irq) = 0;
  virtual CommandPtr CreateStpUnbindIrq(int32_t processor) = 0;
  virtual CommandPtr CreateStpStart(int32_t processor) = 0;
  virtual CommandPtr CreateStpGetState(int32_t processor, ProcessorState* state) = 0;
  virtual CommandPtr CreateStpGetAllState(uint64_t* enabled_mask, uint64_t* stalled_mask) = 0;
  virtual CommandPtr CreateStpSetProgramName(int32_t processor, const std::string& name) = 0;
  virtual CommandPtr CreateStpReset(int32_t processor) = 0;
  virtual CommandPtr CreateStpResetAll() = 0;
  virtual CommandPtr CreateStpResumeOrStart(int32_t processor) = 0;
  virtual CommandPtr CreateStpWaitAll() = 0;
  // The `size` bytes at `data` are copied into the command.
  virtual CommandPtr CreateStpWriteScram(int32_t processor, uint64_t offset, const void* data,
                                         uint64_t size) = 0;
  virtual CommandPtr CreatePmonAcquire(PerformanceMonitorBlock block) = 0;
  virtual CommandPtr CreatePmonRelease(PerformanceMonitorBlock block) = 0;
  virtual CommandPtr CreatePmonWriteConfig(PerformanceMonitorBlock block, int32_t core,
                                           int32_t counter,
                                           const PerformanceMonitorCounterConfig& config) = 0;
  virtual CommandPtr CreatePmonReadVal(PerformanceMonitorBlock block, int32_t core, int32_t counter,
                                       PerformanceMonitorValue* value) = 0;
  virtual CommandPtr CreatePmonWriteVal(PerformanceMonitorBlock block, int32_t core,
                                        int32_t counter, const PerformanceMonitorValue& value) = 0;
  virtual CommandPtr CreatePmonEnable(PerformanceMonitorBlock block, int32_t core, bool enable,
                                      int32_t channel_0, int32_t channel_1,
                                      int32_t read_pointer) = 0;
  virtual CommandPtr CreateStpWriteSdram(int32_t processor, uint64_t offset, const void* data,
                                         uint64_t size) = 0;
  virtual CommandPtr CreateStpWriteIram(int32_t processor, uint64_t offset, const void* data,
                                        uint64_t size) = 0;
  // The `size` bytes at `data` are copied into the command; its size field
  // stays 0.
  virtual CommandPtr CreateLbpWriteRam(int32_t pool, uint64_t offset, const void* data,
                                       uint64_t size) = 0;
  // Reads of *size bytes. When the answer holds exactly *size bytes (as *size
  // reads when the status is applied) they go to `destination`; otherwise
  // nothing is copied and the result code is kCommandInvalid.
  virtual CommandPtr CreateStpReadScram(int32_t processor, uint64_t offset, void* destination,
                                        uint64_t* size) = 0;
  virtual CommandPtr CreateStpReadSdram(int32_t processor, uint64_t offset, void* destination,
                                        uint64_t* size) = 0;
  virtual CommandPtr CreateStpReadIram(int32_t processor, uint64_t offset, void* destination,
                                       uint64_t* size) = 0;
  virtual CommandPtr CreateLbpReadRam(int32_t pool, uint64_t offset, void* destination,
                                      uint64_t* size) = 0;
  // `timestamp_ns` may be null.
  virtual CommandPtr CreateCtrlGetTimestamp(int64_t* timestamp_ns) = 0;

  // Sends the commands issued since the previous Submit; the issuer's result.
  virtual bool Submit() = 0;
};

}  // namespace ipu

#endif  // COMMAND_QUEUE_COMMAND_QUEUE_H_
