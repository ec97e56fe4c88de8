// The interface through which the IPU host API drives the image processing
// unit, and the value records that cross it. Results are 0 or a negated errno
// value unless an operation says otherwise. Implementations take no lock: the
// owner serialises calls.
#ifndef HARDWARE_HAL_HAL_INTERFACE_H_
#define HARDWARE_HAL_HAL_INTERFACE_H_

#include <cstdint>
#include <ostream>
#include <string>
#include <vector>

#include "compiler/common/interrupt_config.h"
#include "compiler/common/ipu_memory_type.h"
#include "compiler/common/linebuffer_config.h"
#include "hardware/interfaces/buffer_description.h"
#include "hardware/interfaces/ipu_description.h"
#include "hardware/interfaces/linebuffer_address.h"

enum DmaChannelTerminal : int32_t {
  DMA_CHANNEL_TERMINAL_LBP = 0,
  DMA_CHANNEL_TERMINAL_STP = 1,
  DMA_CHANNEL_TERMINAL_DRAM = 2,
  DMA_CHANNEL_TERMINAL_MIPI = 3,
};

struct Int2 {
  int32_t x = 0;
  int32_t y = 0;
};

// One DMA transfer of a job.
struct DmaChannelConfig {
  int32_t source_terminal = DMA_CHANNEL_TERMINAL_DRAM;
  int32_t destination_terminal = DMA_CHANNEL_TERMINAL_LBP;
  // For an STP terminal pool_id holds the STP id.
  hardware::LinebufferAddress linebuffer_address;
  hardware::BufferDescription buffer_description;
  // For an STP terminal: x the address in the STP memory, y the memory selector.
  Int2 linebuffer_offset;
  Int2 image_offset;
  Int2 sheet_size;
  int32_t stripe_height = 0;
  bool gather_mode = false;
  // 0: the buffer description's whole size.
  int64_t length_in_bytes = 0;
  int32_t noc_outstanding = 0;
  int32_t retry_interval = 0;
  int32_t noc_terminal_index = 0;
};

// "LBP", "STP", "DRAM", "MIPI"; "UNKNOWN" for any other value.
inline const char* DmaChannelTerminalName(int32_t terminal) {
  static constexpr const char* kNames[] = {"LBP", "STP", "DRAM", "MIPI"};
  return terminal >= 0 && terminal < 4 ? kNames[terminal] : "UNKNOWN";
}

// The configuration's one-line text form for logs.
inline std::ostream& operator<<(std::ostream& os, const DmaChannelConfig& c) {
  return os << " src: " << DmaChannelTerminalName(c.source_terminal)
            << " dst: " << DmaChannelTerminalName(c.destination_terminal)
            << " lb_address: " << c.linebuffer_address << " buffer: " << c.buffer_description
            << " lb offset: " << c.linebuffer_offset.x << ":" << c.linebuffer_offset.y
            << " image offset: " << c.image_offset.x << ":" << c.image_offset.y
            << " sheet_size: " << c.sheet_size.x << ":" << c.sheet_size.y
            << " stripe height: " << c.stripe_height << " gather_mode: " << c.gather_mode
            << " length_in_bytes: " << c.length_in_bytes
            << " noc_outstanding: " << c.noc_outstanding << " retry_interval: " << c.retry_interval
            << " noc_terminal_index: " << c.noc_terminal_index;
}

// Fatal checks of the offset alignment that the DMA engine needs (network-on-
// chip blocks of 4 x 4 elements) against the IPU's DMA description.
void CheckAlignment(const DmaChannelConfig& dma_channel_config,
                    const hardware::DmaDescription& dma_desc);

// The compiled application's node and memory numbering, one definition for both.
using mapping::DMA_NODE;
using mapping::IpuMemoryType;
using mapping::IpuNodeType;
using mapping::LBP_MEMORY;
using mapping::LBP_NODE;
using mapping::STP_INSTRUCTION_MEMORY;
using mapping::STP_NODE;
using mapping::STP_SCALAR_CONSTANT_MEMORY;
using mapping::STP_SCALAR_DATA_MEMORY;
using mapping::STP_SHEET_MEMORY;
using mapping::STP_SHIFT_REGISTER;
using mapping::STP_SPILL_MEMORY;
using mapping::STP_TEMP_REGISTER;
using mapping::STP_VECTOR_BROADCAST_MEMORY;
using mapping::STP_VECTOR_MEMORY;
using mapping::STP_VECTOR_REGISTER;

// An IPU memory: the node that holds it and where inside it.
struct IpuNode {
  IpuNodeType type = STP_NODE;
  int32_t id = 0;
};
struct IpuMemory {
  IpuMemoryType type = STP_INSTRUCTION_MEMORY;
  int32_t offset = 0;  // Bytes.
};
struct MemoryIdentifier {
  IpuNode node;
  IpuMemory memory;
};

// Bytes per entry of a memory type: 1 for instruction memory, 2 otherwise.
int32_t MemoryEntrySizeInBytes(IpuMemoryType type);

enum DramType : int32_t { HOST_DRAM = 0, DEVICE_DRAM = 1 };
// The destination of a memory read.
struct DramBuffer {
  DramType dram_type = HOST_DRAM;
  void* address = nullptr;
  int64_t reserved = 0;
};
// HOST_DRAM for host memory, DEVICE_DRAM otherwise.
DramBuffer MakeDramBuffer(const hardware::BufferDescription& desc);

struct ProcessorState {
  bool enabled = false;
  bool stalled = false;
  int32_t pc = 0;
};

struct PcHistogram {
  uint32_t disabled = 0;
  uint32_t running = 0;
  std::vector<uint32_t> stalled;  // One counter per instruction address.
};

// A stencil processor's instruction RAM image.
struct StencilProcessorImage {
  std::vector<uint8_t> bytes;
};

enum PerformanceMonitorBlock : int32_t { BIF = 0, MMU = 1, DMA = 2, LBP = 3, STP = 4 };

struct PerformanceMonitorOperation {
  bool inv = false;
  int32_t sel = 0;
  int32_t match = 0;
  int32_t mask = 0;
};

struct PerformanceMonitorConfig {
  int32_t mode = 0;  // 0-6.
  PerformanceMonitorOperation decrement;
  PerformanceMonitorOperation increment;
  int32_t threshold = 0;
};

struct PerformanceMonitorValue {
  int64_t count = 0;
  int32_t accumulator = 0;
  bool count_overflow = false;
  bool accumulator_overflow = false;
  bool accumulator_underflow = false;
};

namespace osk_hal {

// The configuration of one MIPI stream; the values are passed through.
class MipiStreamConfig {
 public:
  virtual ~MipiStreamConfig() = default;
  int32_t stripe_height() const { return stripe_height_; }

  int32_t value1 = 0;
  int32_t value2 = 0;
  int64_t value3 = 0;
  int64_t value4 = 0;
  int32_t value5 = 0;
  int32_t stripe_height_ = 0;
  int32_t value7 = 0;
  int32_t value8 = 0;
  int32_t value9 = 0;
  int32_t value10 = 0;
};

}  // namespace osk_hal

class HalInterface {
 public:
  virtual ~HalInterface() = default;

  virtual int Initialize() = 0;
  virtual int ResetIpu() = 0;
  virtual int ResetDma() = 0;
  virtual int ResetDmaChannel(int32_t channel_id) = 0;

  // DMA.
  virtual int AttachDmaBuffer(int32_t dma_id, int32_t channel_id, const DmaChannelConfig& config,
                              bool auto_start, bool notify) = 0;
  virtual int StartDmaTransfer(int32_t dma_id, int32_t channel_id) = 0;
  virtual int BindDmaChannelInterrupt(int32_t dma_id, int32_t channel_id, int32_t interrupt_id) = 0;

  // Copies between host memory and buffers that live in host memory.
  virtual int WriteToBuffer(int32_t buffer_id, void* dst_address, int64_t size,
                            const void* data) = 0;
  virtual int ReadFromBuffer(int32_t buffer_id, const void* src_address, int64_t size,
                             void* data) = 0;

  // Stencil processors.
  virtual int StartProcessor(int32_t stp_id) = 0;
  virtual int StopProcessor(int32_t stp_id) = 0;
  virtual int GetProcessorState(int32_t stp_id, ProcessorState* state) = 0;
  virtual int GetProgramCounter(int32_t stp_id, int32_t* program_counter) = 0;
  // Either pointer may be null.
  virtual int GetAllProcessorStates(uint64_t* enabled_mask, uint64_t* stalled_mask) = 0;
  virtual int ResumeProcessor(int32_t stp_id) = 0;
  virtual int ResetProcessor(int32_t stp_id) = 0;
  virtual int ResetAllProcessors() = 0;
  virtual bool IsProcessorIdle(int32_t stp_id) = 0;
  virtual bool WaitForAllProcessorsIdle() = 0;
  // interrupt_id -1 unbinds.
  virtual int BindStpInterrupt(int32_t stp_id, int32_t interrupt_id) = 0;
  virtual int SetupStencilProcessor(int32_t stp_id, const std::string& program) = 0;
  virtual int SetupStencilProcessorImage(int32_t stp_id, const StencilProcessorImage& image) = 0;
  virtual int StencilProcessorPcHistogramClear(uint64_t stp_mask) = 0;
  virtual int StencilProcessorPcHistogramEnable(uint64_t stp_mask) = 0;
  virtual int StencilProcessorPcHistogramRead(int32_t stp_id, PcHistogram* histogram) = 0;

  // Interrupts.
  virtual int PollInterrupts() = 0;
  virtual int WaitForInterrupts(const osk_hal::WaitInterrupts& wait,
                                osk_hal::TriggeredInterrupts* triggered) = 0;
  virtual int AcknowledgeInterrupts(uint64_t interrupt_mask) = 0;

  // Performance monitors.
  virtual int PerformanceMonitorAllocate(PerformanceMonitorBlock block, int32_t unused) = 0;
  virtual int PerformanceMonitorRelease(PerformanceMonitorBlock block) = 0;
  virtual int PerformanceMonitorConfigWrite(PerformanceMonitorBlock block, int32_t core_id,
                                            int32_t counter_id,
                                            const PerformanceMonitorConfig& config) = 0;
  virtual int PerformanceMonitorValueRead(PerformanceMonitorBlock block, int32_t core_id,
                                          int32_t counter_id, PerformanceMonitorValue* value) = 0;
  virtual int PerformanceMonitorValueWrite(PerformanceMonitorBlock block, int32_t core_id,
                                           int32_t counter_id,
                                           const PerformanceMonitorValue& value) = 0;
  virtual int PerformanceMonitorEnable(PerformanceMonitorBlock block, int32_t core_id, bool enable,
                                       int32_t channel_id0, int32_t channel_id1,
                                       int32_t read_pointer) = 0;

  // Line buffers and memories.
  virtual int SetupLineBuffer(int32_t pool_id, int32_t lb_id, const LinebufferConfig& config) = 0;
  virtual int WriteBlobToMemory(const hardware::BufferDescription& blob,
                                const MemoryIdentifier& memory_identifier) = 0;
  virtual int WriteBlobToLineBufferMemory(const hardware::BufferDescription& blob,
                                          const MemoryIdentifier& memory_identifier) = 0;
  virtual int ReadBlobFromMemory(const MemoryIdentifier& memory_identifier, int64_t size,
                                 const DramBuffer& dram_buffer) = 0;

  // MIPI streams.
  virtual int SetupMipiInputStream(int32_t stream_id, const osk_hal::MipiStreamConfig& config,
                                   bool enable) = 0;
  virtual int EnableMipiInputStream(int32_t stream_id, int32_t count, bool flag) = 0;
  virtual int EnableMipiInputStreams(const std::vector<int32_t>& stream_ids, int32_t count,
                                     bool flag) = 0;
  virtual int EnableAllMipiInputStreams(int32_t count, bool flag) = 0;
  virtual int DisableMipiInputStream(int32_t stream_id) = 0;
  virtual int DisableMipiInputStreams(const std::vector<int32_t>& stream_ids) = 0;
  virtual int DisableAllMipiInputStreams() = 0;
  virtual int ResetMipiInputStream(int32_t stream_id) = 0;
  virtual int CleanupMipiInputStream(int32_t stream_id) = 0;
  virtual int PrepareMipiInputInterrupt(int32_t stream_id) = 0;
  virtual int ReleaseMipiInputInterrupt(int32_t stream_id) = 0;
  virtual int ArmMipiInputInterrupt(int32_t stream_id) = 0;
  virtual int DisarmMipiInputInterrupt(int32_t stream_id) = 0;
  virtual int BindMipiInputStreamInterrupt(int32_t stream_id, int32_t interrupt_id) = 0;
  virtual int SetupMipiOutputStream(int32_t stream_id, const osk_hal::MipiStreamConfig& config,
                                    bool enable) = 0;
  virtual int EnableMipiOutputStream(int32_t stream_id, int32_t count) = 0;
  virtual int EnableMipiOutputStreams(const std::vector<int32_t>& stream_ids, int32_t count) = 0;
  virtual int EnableAllMipiOutputStreams(int32_t count) = 0;
  virtual int DisableMipiOutputStream(int32_t stream_id) = 0;
  virtual int DisableMipiOutputStreams(const std::vector<int32_t>& stream_ids) = 0;
  virtual int DisableAllMipiOutputStreams() = 0;
  virtual int ResetMipiOutputStream(int32_t stream_id) = 0;
  virtual int CleanupMipiOutputStream(int32_t stream_id) = 0;
  virtual int PrepareMipiOutputInterrupt(int32_t stream_id) = 0;
  virtual int ReleaseMipiOutputInterrupt(int32_t stream_id) = 0;
  virtual int BindMipiOutputStreamInterrupt(int32_t stream_id, int32_t interrupt_id) = 0;

  // Resource ownership.
  virtual int AllocateProcessor(int32_t stp_id) = 0;
  virtual int AllocateLineBufferPool(int32_t pool_id) = 0;
  virtual int AllocateDmaChannel(int32_t channel_id) = 0;
  virtual int AllocateInterrupt(int32_t interrupt_id) = 0;
  virtual int AllocateMipiInputStream(int32_t stream_id) = 0;
  virtual int AllocateMipiOutputStream(int32_t stream_id) = 0;
  // `stp_id_mask` has bit n for STP id n (bit 0 unused).
  virtual int AllocateResources(uint64_t stp_id_mask, uint64_t lbp_id_mask,
                                uint64_t dma_channel_id_mask, uint64_t interrupt_id_mask,
                                uint64_t timeout_ns) = 0;
  virtual int FreeProcessor(int32_t stp_id) = 0;
  virtual int FreeLineBufferPool(int32_t pool_id) = 0;
  virtual int FreeDmaChannel(int32_t channel_id) = 0;
  virtual int FreeInterrupt(int32_t interrupt_id) = 0;
  virtual int FreeMipiInputStream(int32_t stream_id) = 0;
  virtual int FreeMipiOutputStream(int32_t stream_id) = 0;

  // Operations of other implementations of this interface. On the hardware
  // HAL each is fatal, inert or returns a fixed value.
  virtual void ReservedFatal() = 0;
  virtual int ReservedNotImplemented() = 0;
  virtual int ReservedZero() = 0;
  virtual void* ReservedNull() = 0;
  virtual void ReservedNoOp() = 0;
  virtual void NamedBuffer() = 0;
};

#endif  // HARDWARE_HAL_HAL_INTERFACE_H_
