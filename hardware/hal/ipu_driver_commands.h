// The IPU driver's ioctl commands on "/dev/mosaro" and their argument
// records. Records are little-endian with natural alignment; every layout is
// pinned by a static_assert so that it stays the same on 32-bit builds.
#ifndef HARDWARE_HAL_IPU_DRIVER_COMMANDS_H_
#define HARDWARE_HAL_IPU_DRIVER_COMMANDS_H_

#include <cstddef>
#include <cstdint>

namespace mosaro_driver {

// 'p': most commands.
constexpr unsigned long MO_GET_IPU_CAPABILITIES = 0x80247001;
// The numbers follow the Linux ioctl layout: two direction bits, fourteen size bits, a type letter
// and an index. 0x40047002 thus reads as write, 4 bytes, 'p', 2. The access layer passes a lone id
// such as this one as the ioctl argument itself, not through a pointer.
constexpr unsigned long MO_ALLOCATE_DMA_CHANNEL = 0x40047002;
// The size field 0x88 is 136, the length of DmaTransferV1. Changing a record means changing its
// command number too; static_asserts in ipu_hardware_hal.cc compare several such pairs.
constexpr unsigned long MO_SETUP_DMA_TRANSFER = 0x40887003;
constexpr unsigned long MO_START_DMA_TRANSFER = 0x40047004;
constexpr unsigned long MO_BIND_DMA_INTERRUPT = 0x40087005;
constexpr unsigned long MO_UNBIND_DMA_INTERRUPT = 0x40047006;
constexpr unsigned long MO_RELEASE_DMA_CHANNEL = 0x40047007;
constexpr unsigned long MO_ALLOCATE_INTERRUPT = 0x40047008;
// Both direction bits are set because the record goes in and comes back updated. The size 0x18
// covers only the 24-byte WaitHeader, not the entries behind it.
constexpr unsigned long MO_WAIT_FOR_INTERRUPT = 0xC018700B;
constexpr unsigned long MO_RELEASE_INTERRUPT = 0x4004700C;
constexpr unsigned long MO_ALLOCATE_LINE_BUFFER_POOL = 0x4004700D;
constexpr unsigned long MO_SETUP_LINE_BUFFER = 0x402C700E;
constexpr unsigned long MO_RELEASE_LINE_BUFFER_POOL = 0x40047011;
constexpr unsigned long MO_ALLOCATE_PROCESSOR = 0x40047012;
constexpr unsigned long MO_SETUP_PROCESSOR = 0x40187013;
constexpr unsigned long MO_START_PROCESSOR = 0x40047014;
constexpr unsigned long MO_RELEASE_PROCESSOR = 0x40047015;
// The answer is the ioctl's return value, where 1 means idle, so it must not be reduced to success
// or failure.
constexpr unsigned long MO_GET_PROCESSOR_IDLE = 0x40047016;
// Neither size nor direction: the command has no argument, and the access layer passes null.
constexpr unsigned long MO_WAIT_FOR_ALL_PROCESSORS_IDLE = 0x00007017;
constexpr unsigned long MO_WRITE_LBP_MEMORY = 0x40207018;
constexpr unsigned long MO_READ_LBP_MEMORY = 0xC0207019;
constexpr unsigned long MO_WRITE_STP_MEMORY = 0x4020701A;
constexpr unsigned long MO_READ_STP_MEMORY = 0xC020701B;
constexpr unsigned long MO_STOP_PROCESSOR = 0x4004701C;
constexpr unsigned long MO_RESUME_PROCESSOR = 0x4004701D;
constexpr unsigned long MO_RESET_PROCESSOR = 0x4004701E;
constexpr unsigned long MO_GET_PROGRAM_STATE = 0xC008701F;
constexpr unsigned long MO_WRITE_VECTOR_MEMORY = 0x40287020;
constexpr unsigned long MO_WRITE_VECTOR_MEMORY_REPLICATED = 0x40207021;
// The direction bits describe the record, not the data: the record is only handed in, and the
// vector data moves through the host address it holds.
constexpr unsigned long MO_READ_VECTOR_MEMORY = 0x40287022;
constexpr unsigned long MO_READ_DMA_TRANSFER = 0x40187023;
constexpr unsigned long MO_ALLOCATE_MIPI_IN_STREAM = 0x40047024;
constexpr unsigned long MO_RELEASE_MIPI_IN_STREAM = 0x40047025;
constexpr unsigned long MO_SETUP_MIPI_IN_STREAM = 0x40387026;
constexpr unsigned long MO_CLEANUP_MIPI_IN_STREAM = 0x4004702A;
constexpr unsigned long MO_ALLOCATE_MIPI_OUT_STREAM = 0x4004702D;
constexpr unsigned long MO_RELEASE_MIPI_OUT_STREAM = 0x4004702E;
constexpr unsigned long MO_SETUP_MIPI_OUT_STREAM = 0x4038702F;
constexpr unsigned long MO_CLEANUP_MIPI_OUT_STREAM = 0x40047033;
constexpr unsigned long MO_BIND_MIPI_IN_INTERRUPT = 0x40087036;
constexpr unsigned long MO_UNBIND_MIPI_IN_INTERRUPT = 0x40047037;
constexpr unsigned long MO_BIND_MIPI_OUT_INTERRUPT = 0x40087038;
constexpr unsigned long MO_UNBIND_MIPI_OUT_INTERRUPT = 0x40047039;
constexpr unsigned long MO_GET_DMA_TRANSFER_STATUS = 0x4004703A;
constexpr unsigned long MO_RESET_ALL_PROCESSORS = 0x0000703B;
constexpr unsigned long MO_GET_ALL_PROCESSOR_STATES = 0x8010703C;
constexpr unsigned long MO_BIND_STP_INTERRUPT = 0x4008703E;
constexpr unsigned long MO_UNBIND_STP_INTERRUPT = 0x4004703F;
constexpr unsigned long MO_STP_PC_HISTOGRAM_ENABLE = 0x40087042;
// The size 0x0C counts only the 12-byte HistogramHeader; the counters behind it are not included.
constexpr unsigned long MO_STP_PC_HISTOGRAM_READ = 0xC00C7043;
constexpr unsigned long MO_STP_PC_HISTOGRAM_CLEAR = 0x40087044;
constexpr unsigned long MO_PMON_ALLOCATE = 0x80047047;
constexpr unsigned long MO_PMON_RELEASE = 0x80047048;
constexpr unsigned long MO_PMON_CONFIG_WRITE = 0x80347049;
constexpr unsigned long MO_PMON_VALUE_READ = 0xC020704A;
constexpr unsigned long MO_PMON_VALUE_WRITE = 0x4020704B;
constexpr unsigned long MO_PMON_ENABLE = 0x4018704C;
constexpr unsigned long MO_ENABLE_MIPI_IN_STREAMS = 0x400C704D;
constexpr unsigned long MO_DISABLE_MIPI_IN_STREAMS = 0x4008704E;
constexpr unsigned long MO_ENABLE_MIPI_OUT_STREAMS = 0x400C704F;
constexpr unsigned long MO_DISABLE_MIPI_OUT_STREAMS = 0x40087050;
constexpr unsigned long MO_RESET_IPU = 0x00007052;
constexpr unsigned long MO_ALLOCATE_RESOURCES = 0x40287053;
// 't': DMA and MIPI stream resets.
constexpr unsigned long MO_RESET_DMA = 0x00007401;
constexpr unsigned long MO_RESET_DMA_CHANNEL = 0x40047402;
constexpr unsigned long MO_RESET_MIPI_IN_STREAM = 0x40047403;
constexpr unsigned long MO_RESET_MIPI_OUT_STREAM = 0x40047404;
// 'a': second-generation set-up records.
constexpr unsigned long MO_SETUP_LINE_BUFFER_V2 = 0x40306101;
// The size 0x98 is 152, for DmaTransferV2. The larger record has a command number of its own, so
// the first-generation number and layout stay as they are.
constexpr unsigned long MO_SETUP_DMA_TRANSFER_V2 = 0x40986102;

// Argument size encoded in a command number.
constexpr size_t CommandSize(unsigned long command) { return (command >> 16) & 0x3fff; }

// Eight 32-bit words and two flag bytes make 34 bytes; the explicit padding brings the record to
// 36, the size encoded in its command.
struct IpuCapabilities {
  uint32_t version_major;
  uint32_t version_minor;
  uint32_t version_increment;
  uint32_t hardware_id;
  uint32_t num_stps;
  uint32_t num_interrupts;
  uint32_t num_lbps;
  uint32_t num_dma_channels;
  uint8_t is_simulator;
  uint8_t is_fpga;
  uint8_t padding[2];
};
static_assert(sizeof(IpuCapabilities) == 36, "capabilities record");

// DMA transfer types.
enum DmaTransferType : int32_t {
  DMA_DRAM_TO_LBP = 0,
  DMA_DRAM_TO_STP = 1,
  DMA_LBP_TO_DRAM = 2,
  DMA_MIPI_TO_LBP = 3,
  DMA_LBP_TO_MIPI = 4,
  DMA_MIPI_TO_DRAM = 5,
};
// Tells which arm of DramEndpoint::u is in use: host_address for a user address, shared for a
// descriptor with an offset.
enum DramEndpointKind : int32_t { DRAM_USER_ADDRESS = 1, DRAM_SHARED_FD = 2 };

// Keeping the 64-bit stride first places it at offset 8 of the transfer record, on its natural
// boundary.
struct DmaImage {  // Offsets 8-47 of both transfer records.
  uint64_t plane_stride;
  int32_t width;
  int32_t height;
  int32_t image_offset_x;
  int32_t image_offset_y;
  int32_t row_stride;
  int32_t rgba_packing;
  uint8_t bits_per_component;
  uint8_t planes;
  uint8_t components_per_plane;
  uint8_t tiled;
  uint8_t raw_packing;
  uint8_t zero[3];
};
static_assert(sizeof(DmaImage) == 40, "DMA image part");

struct DramEndpoint {
  int32_t kind;
  int32_t zero0;
  // Both arms start at offset 8. The shared arm is the longer, 16 bytes with its offset at 16, so
  // length stays at 24 whichever arm is used.
  union {
    uint64_t host_address;
    struct {
      int32_t share_fd;
      int32_t zero1;
      int64_t share_offset_bytes;
    } shared;
  } u;
  uint64_t length;
};
static_assert(sizeof(DramEndpoint) == 32, "DRAM endpoint");

// The trailing zeros pad the 21 bytes in use to 32, the size of DramEndpoint, so either can fill
// an endpoint of the first-generation record.
struct LbpEndpointV1 {
  int32_t pool_id;
  int32_t lb_id;
  int32_t ptr_id;
  int32_t offset_x;
  int32_t offset_y;
  uint8_t gather_mode;
  uint8_t zero[11];
};
static_assert(sizeof(LbpEndpointV1) == 32, "line-buffer endpoint");

// Offsets 0 to 20 match the first generation, and the added fields begin at 24. At 40 bytes this
// is the largest endpoint, so it sets the size of the union in DmaTransferV2.
struct LbpEndpointV2 {
  int32_t pool_id;
  int32_t lb_id;
  int32_t ptr_id;
  int32_t offset_x;
  int32_t offset_y;
  uint8_t gather_mode;
  uint8_t zero0[3];
  int32_t noc_terminal_index;
  int32_t slice_id_lsb;
  int32_t slice_id_width;
  int32_t zero1;
};
static_assert(sizeof(LbpEndpointV2) == 40, "line-buffer endpoint, second generation");

// Only 20 bytes long, so it never decides the size of the endpoint union.
struct StpEndpoint {
  int32_t memory_type;
  int32_t stp_id;
  int32_t address;
  uint8_t variant;
  uint8_t zero0[3];
  int32_t noc_terminal_index;  // Second generation only.
};

struct DmaControl {
  int32_t sheet_x;
  int32_t sheet_y;
  int32_t stripe_height;
  int32_t noc_outstanding;
  int32_t retry_interval;
};

// One DMA transfer; the generations differ only in their line-buffer endpoint.
template <typename LbpEndpoint>
struct DmaTransfer {
  int32_t channel_id;
  int32_t transfer_type;
  DmaImage image;
  // The transfer type decides which arm is meaningful on each side: DMA_DRAM_TO_LBP uses
  // source.dram and destination.lbp. A MIPI side has no arm of its own.
  union Endpoint {
    DramEndpoint dram;
    LbpEndpoint lbp;
    StpEndpoint stp;
  } source, destination;
  DmaControl control;
  uint8_t notify;
  uint8_t auto_start;
  uint8_t zero[2];
};
using DmaTransferV1 = DmaTransfer<LbpEndpointV1>;
// 8 bytes of ids, 40 of image, two endpoints of 32, 20 of control and 4 of flags make 136. The
// destination therefore starts at 8 + 40 + 32 = 80.
static_assert(sizeof(DmaTransferV1) == 136, "DMA transfer record");
static_assert(offsetof(DmaTransferV1, destination) == 80, "DMA transfer record");
static_assert(offsetof(DmaTransferV1, notify) == 132, "DMA transfer record");

using DmaTransferV2 = DmaTransfer<LbpEndpointV2>;
// The two endpoints grow from 32 to 40 bytes each, which moves the destination by 8 and everything
// behind it by 16, so notify goes from 132 to 148.
static_assert(sizeof(DmaTransferV2) == 152, "DMA transfer record, second generation");
static_assert(offsetof(DmaTransferV2, destination) == 88, "DMA transfer record");
static_assert(offsetof(DmaTransferV2, notify) == 148, "DMA transfer record");

struct DmaReadTransfer {
  int32_t channel_id;
  int32_t zero;
  uint64_t buffer_address;
  uint64_t length;
};
static_assert(sizeof(DmaReadTransfer) == 24, "DMA read-back record");

struct IdBinding {  // DMA, STP and MIPI interrupt bindings.
  uint32_t id;
  int32_t interrupt_id;
};
static_assert(sizeof(IdBinding) == 8, "binding record");

// The field order leaves no hidden gaps: the six single bytes end at offset 18, where the 16-bit
// fields start, and those end at 28, a boundary for the 32-bit addresses. Inserting a field would
// shift what follows and trip the size check.
struct LineBufferV1 {
  int32_t image_offset_x;
  int32_t image_offset_y;
  int32_t fb_offset;
  uint8_t pool_id;
  uint8_t lb_id;
  uint8_t num_consumers;
  uint8_t num_reuse_rows;
  uint8_t num_components;
  uint8_t image_offset_z;
  uint16_t fb_rows;
  uint16_t image_width;
  uint16_t image_height;
  uint16_t sb_rows;
  uint16_t sb_cols;
  int32_t fb_base_addr;
  int32_t sb_base_addr;
  int32_t padding_method;
  uint16_t padding_value_or_period;
  uint8_t zero[2];
};
static_assert(sizeof(LineBufferV1) == 44, "line-buffer record");

// The first-generation record is a prefix, so code that fills a LineBufferV1 can fill the v1
// member too; only the last four bytes are new.
struct LineBufferV2 {
  LineBufferV1 v1;
  uint8_t enable_chaining;
  uint8_t physical_addressing;
  uint8_t zero[2];
};
static_assert(sizeof(LineBufferV2) == 48, "line-buffer record, second generation");

struct MemoryAccess {
  uint64_t host_address;
  int64_t length;
  int32_t offset;
  int32_t node_id;
  int32_t stp_memory_kind;  // 1 instruction, 2 scalar constant, 3 scalar data; 0 LBP.
  uint8_t is_instruction;
  uint8_t pad_to_align;
  uint8_t zero[2];
};
static_assert(sizeof(MemoryAccess) == 32, "memory access record");

struct VectorAccess {
  uint64_t host_address;
  int64_t length;
  int32_t lane_group_x;
  int32_t lane_group_y;
  int32_t vector_address;
  int32_t zero0;
  int32_t stp_id;
  uint8_t is_register;
  uint8_t zero1[3];
};
static_assert(sizeof(VectorAccess) == 40, "vector access record");

struct ReplicatedVectorAccess {
  uint64_t host_address;
  int64_t length;
  int32_t vector_address;
  int32_t zero0;
  int32_t stp_id;
  uint16_t zero1;
  uint8_t zero2[2];
};
static_assert(sizeof(ReplicatedVectorAccess) == 32, "replicated vector record");

// Goes both ways: the caller sets stp_id, and the driver fills in the rest. The id has a single
// byte, so only 0 to 255 can be expressed.
struct ProgramState {
  uint32_t program_counter;
  uint8_t stp_id;
  uint8_t enabled;
  uint8_t stalled;
  uint8_t unused;
};
static_assert(sizeof(ProgramState) == 8, "program state record");

struct AllProcessorStates {
  uint64_t enabled_mask;
  uint64_t stalled_mask;
};
static_assert(sizeof(AllProcessorStates) == 16, "all-states record");

// Carries either program text or a binary image; the record itself does not say which. The address
// is 64 bits wide on 32-bit builds too.
struct ProcessorSetup {
  int32_t stp_id;
  int32_t zero;
  uint64_t address;
  uint64_t length;
};
static_assert(sizeof(ProcessorSetup) == 24, "processor set-up record");

// Followed by one uint32 per instruction address.
struct HistogramHeader {
  int32_t stp_id;
  uint32_t disabled;
  uint32_t running;
};
static_assert(sizeof(HistogramHeader) == 12, "histogram record head");
// The count is widened before it is multiplied, so on a 64-bit build 0x40000000 entries do not
// wrap to 0. For 4 entries the result is 12 + 16 = 28 bytes.
constexpr size_t HistogramRecordSize(uint32_t instruction_entries) {
  return sizeof(HistogramHeader) + 4 * static_cast<size_t>(instruction_entries);
}

// Followed by `num_entries` WaitEntry records.
struct WaitHeader {
  // Must match the number of entries that follow. A wait on three interrupts takes 24 + 3 * 24 =
  // 96 bytes.
  uint32_t num_entries;
  // The number of entries that carry kWaitRequired; whoever fills the flags must keep it in step.
  uint32_t num_required;
  // Goes in as the time allowed and is read back after the call as the time remaining.
  int64_t budget_ns;
  uint32_t refresh_word;
  uint32_t zero;
};
static_assert(sizeof(WaitHeader) == 24, "wait record head");
// The flags are separate bits: an entry that is both required and a priority holds 3.
constexpr uint8_t kWaitPriority = 1;
constexpr uint8_t kWaitRequired = 2;
struct WaitEntry {
  uint64_t timestamp_ns;
  int32_t error;
  uint16_t data;
  uint16_t zero0;
  uint32_t interrupt_id;
  uint8_t flags;
  // Used both ways: set before the call for interrupts the caller already has, and read after it
  // to find those that have triggered.
  uint8_t triggered;
  uint8_t zero1[2];
};
static_assert(sizeof(WaitEntry) == 24, "wait record entry");
// With a size of 24 and an alignment of 8, the entries can start directly behind the header.
static_assert(alignof(WaitHeader) == 8, "wait record head");

// Thirteen 32-bit values, 5 + 4 + 4, make the 52 bytes. Both arrays use the same order of
// elements.
struct PmonConfig {
  int32_t block;
  int32_t core_id;
  int32_t counter_id;
  int32_t mode;
  int32_t threshold;
  int32_t increment[4];  // sel, mask, match, inv.
  int32_t decrement[4];
};
static_assert(sizeof(PmonConfig) == 52, "monitor configuration record");

// The word in unused0 puts the 64-bit count at offset 16, on its natural boundary.
struct PmonValue {
  int32_t block;
  int32_t core_id;
  int32_t counter_id;
  int32_t unused0;
  int64_t count;
  int32_t accumulator;
  uint8_t accumulator_overflow;
  uint8_t accumulator_underflow;
  uint8_t count_overflow;
  uint8_t unused1;
};
static_assert(sizeof(PmonValue) == 32, "monitor value record");

struct PmonEnable {
  int32_t block;
  int32_t core_id;
  uint8_t enable;
  uint8_t zero[3];
  int32_t channel_id0;
  int32_t channel_id1;
  int32_t read_pointer;
};
static_assert(sizeof(PmonEnable) == 24, "monitor enable record");

// Shared by input and output streams. Eleven words take 44 bytes, then each single-byte field is
// padded to a full word, which puts the last word at offset 52.
struct MipiStream {
  int32_t stream_id;
  int32_t value1;
  int32_t value2;
  int32_t value5;
  int32_t value3;
  int32_t value4;
  int32_t value8;
  int32_t value10;
  int32_t stripe_height;
  int32_t value7;  // Input; an output stream sends 0.
  int32_t value9;  // Input; an output stream sends 0.
  uint8_t zero0;
  uint8_t zero1[3];
  uint8_t enable;
  uint8_t zero2[3];
  int32_t one;
};
static_assert(sizeof(MipiStream) == 56, "MIPI stream record");

struct MipiEnable {
  int32_t stream_mask;
  int32_t count;
  uint8_t count_is_minus_one;
  uint8_t all_streams;
  uint8_t flag;
  uint8_t zero;
};
static_assert(sizeof(MipiEnable) == 12, "stream enable record");

struct MipiDisable {
  int32_t stream_mask;
  uint8_t all_streams;
  uint8_t zero[3];
};
static_assert(sizeof(MipiDisable) == 8, "stream disable record");

// The masks select what to claim in one command. STP ids start at 1 while bits start at 0, so a
// mask indexed by STP id has to be shifted right by one before it goes in here.
struct AllocateResources {
  uint64_t stp_mask;  // Bit n: STP id n + 1.
  uint64_t lbp_mask;
  uint64_t dma_channel_mask;
  uint64_t interrupt_mask;
  uint64_t timeout_ns;
};
static_assert(sizeof(AllocateResources) == 40, "bulk allocation record");

}  // namespace mosaro_driver

#endif  // HARDWARE_HAL_IPU_DRIVER_COMMANDS_H_
