// The hardware configuration of one IPU as a plain record: the fields of
// proto::HardwareConfig (hardware/proto/hardware_config.proto) in field-number
// order, with the same names and declared defaults, but without has-bits and
// with one setting for all stencil processors and one for all line-buffer
// pools. Enum fields hold the schema's enum numbers.
#ifndef HARDWARE_CONFIG_RUNTIME_HARDWARE_CONFIG_H_
#define HARDWARE_CONFIG_RUNTIME_HARDWARE_CONFIG_H_

#include <cstdint>
#include <string>

namespace hardware {

// Holds the settings of one IPU as nested plain records in which each field has a default, so a
// default-constructed RuntimeHardwareConfig is already complete. BuiltinHardwareConfig starts from
// such a record and writes one variant's values over it, and BuildIpuDescription reads the result
// to derive the description. The records check nothing themselves: a value out of range is stored
// as it is and shows up, if at all, in the build. Changing a default here changes each variant
// that does not set that field.
struct RuntimeSheetGeneratorConfig {
  int32_t transaction_register_base = 2048;
  int32_t sheet_request_delay = 0;
  int32_t num_sheet_generator_registers = 8;
  bool lbp_spanning_supported = false;
  bool flip_scale_supported = false;
  bool padding_supported = false;
  bool check_unimplemented_fields = true;
};

struct RuntimeStencilProcessorConfig {
  std::string name = "STP";
  std::string type = "managed";
  RuntimeSheetGeneratorConfig sheet_generator_config;
  int32_t alu_array_width = 16;
  int32_t alu_array_height = 16;
  int32_t halo_width = 4;
  int32_t halo_height = 4;
  int32_t max_shift_x = 4;
  int32_t max_shift_y = 4;
  int32_t group_width = 4;
  int32_t group_height = 2;
  int32_t num_temp_registers = 6;
  int32_t num_shift_registers = 4;
  // Includes the halo entries below. The build derives the part outside the halo by subtraction,
  // 128 - 64 = 64, and lets it go negative when the halo is larger.
  int32_t private_memory_entries = 128;
  int32_t private_memory_halo_entries = 64;
  int32_t scalar_memory_entries = 1024;
  int32_t const_memory_entries = 1024;
  int32_t instruction_memory_entries = 2048;
  int32_t instruction_width_in_words = 8;
  int32_t num_interlock_registers = 8;
  int32_t num_scalar_temp_registers = 14;
  int32_t vote_delay_cycles = 6;
  int32_t num_channels = 1;
  int32_t max_outstanding_reads = 2;
  int32_t max_outstanding_writes = 2;
  float request_throttle_rate = 1.0f;
  // Cut to a whole number towards zero in the description, so 2.5 acts as 2; a value above the
  // int32_t range becomes INT32_MAX.
  float request_throttle_window = 10.0f;
};

// Enum numbers of LineBufferPoolConfig.LbpVersion.
enum RuntimeLbpVersion : int32_t { kLbpQuarn = 0, kLbpSilthorn = 1, kLbpQuillbank = 2 };

struct RuntimeLineBufferPoolConfig {
  std::string name = "LBP";
  std::string type = "infinite";
  int32_t size_kbytes = 128;
  int32_t max_num_line_buffers = 15;
  int32_t max_num_line_buffer_consumers = 8;
  int32_t max_num_line_buffer_channels = 255;
  int32_t max_num_line_buffer_fb_rows = 4095;
  int32_t lbp_version = kLbpSilthorn;
};

struct RuntimeNocConfig {
  std::string name = "NOC";
  // The build looks for exactly "wide_mesh", case included; other text gives the non-mesh NoC and
  // no error.
  std::string type = "simple";
};

struct RuntimeDmaConfig {
  std::string name = "DMA";
  std::string type = "simple";
  // With MIPI this must be greater than the highest channel number in use. The default of 16 just
  // covers the default outputs, which use channels 14 and 15.
  int32_t num_channels = 16;
  bool storage_enable = true;
  bool supports_multiple_linebuffers = false;
  int32_t max_components_per_plane = 4;
  int32_t max_noc_outstanding = 8;
  int32_t mipi_dma_retry_interval = 5;
  int32_t default_retry_interval = 100;
  int32_t mipi_dma_sheet_height = 4;
  int32_t max_mipi_input_stripe_height = 28;
  int32_t max_mipi_output_stripe_height = 32;
  int32_t max_dram_input_stripe_height = 32;
  int32_t max_dram_output_stripe_height = 32;
  int32_t mipi_input_noc_outstanding = 2;
  bool lbp_spanning_supported = false;
  bool aligned_offsets = true;
  int32_t max_planes = 64;
  bool enable_overfetch_read = false;
  bool enable_partial_write = false;
};

struct RuntimeInterruptControllerConfig {
  std::string name = "interrupt controller";
  std::string type = "simple";
  // Passed on as given; the build works out the number of interrupt ids separately from the unit
  // counts. Id 16 has 60 here and 46 there.
  int32_t num_interrupts = 48;
};

struct RuntimeDramConfig {
  std::string name = "DRAM";
  std::string type = "simple";
  int32_t burst_length_in_bytes = 64;
  int32_t latency_in_cycles = 128;
  int32_t requests_in_flight = 128;
  bool enable_shadow_memory = false;
};

struct RuntimeMmuConfig {
  std::string name = "MMU";
  std::string type = "complex";
};

struct RuntimeSystemInterconnectConfig {
  std::string name = "SYSTEM_INTERCONNECT";
  std::string type = "simple";
};

// Enum numbers of CompilerConfig.TranslatorConfig.
enum RuntimeTranslatorConfig : int32_t {
  kTranslatorDefault = 0,
  kTranslatorStandard = 1,
  kTranslatorRelease = 2,
  kTranslatorApiDefault = 3,
  kTranslatorQuarn = 4,
  kTranslatorHybrid = 5,
  kTranslatorMorvell = 6,
  kTranslatorQuillbank = 7,
};

// Two 32-bit values, handed on whole as the compiler settings.
struct RuntimeCompilerConfig {
  int32_t linebuffer_latency = 6;
  int32_t osk_api_translator_config = kTranslatorApiDefault;
};
static_assert(sizeof(RuntimeCompilerConfig) == 8, "compiler settings travel as 8 bytes");

struct RuntimeMipiConfig {
  std::string name = "MIPI";
  std::string type = "simple";
  int32_t max_row_length_pixels = 16384;
  int32_t num_mipi_input_interfaces = 3;
  int32_t max_num_mipi_input_interfaces_active = 2;
  int32_t num_mipi_output_interfaces = 2;
  int32_t max_num_mipi_output_interfaces_active = 2;
  // Streams are numbered on across the interfaces: 3 inputs with 4 streams each make 12, on DMA
  // channels 0 to 11.
  int32_t num_streams_per_mipi_input_interface = 4;
  int32_t num_streams_per_mipi_output_interface = 1;
  int32_t mipi_input_first_dma_channel_id = 0;
  int32_t mipi_output_first_dma_channel_id = 14;
  // When set, each output interface starts at the first output channel instead of after the
  // interface before it. With 4 streams from channel 12, two outputs then use 12 to 15 rather than
  // 12 to 19; their stream numbers stay distinct.
  bool mipi_output_interfaces_share_dma_channels = false;
};

struct RuntimeCacheConfig {
  std::string name = "Cache";
  std::string type = "bypass";
  int32_t num_ways = 4;
  int32_t cache_size_in_kilobytes = 1024;
  int32_t cache_line_size_in_bytes = 64;
  int32_t cache_latency = 1;
  int32_t max_cache_requests = 8;
  int32_t max_simultaneous_cache_misses = 32;
};

// Enum numbers of HardwareConfig.IsaVersion.
enum RuntimeIsaVersion : int32_t {
  kIsaQuarn = 0,
  kIsaMorvell = 1,
  kIsaSilthorn = 2,
  kIsaQuillbank = 3,
};

// Enum numbers of HardwareConfig.ExecutionPlatform.
enum RuntimeExecutionPlatform : int32_t {
  kPlatformUnknown = 0,
  kPlatformDirectLinkedSimulator = 1,
  kPlatformEmulation = 2,
  kPlatformFpga = 3,
  kPlatformDevice = 4,
};

struct RuntimeHardwareConfig {
  // Also affects the NoC size: the node count is the larger of this plus one and the pool count,
  // and must come out above 0. The defaults give 2.
  int32_t num_stencil_processors = 1;
  RuntimeStencilProcessorConfig stencil_processor_config;
  int32_t num_line_buffer_pools = 1;
  RuntimeLineBufferPoolConfig line_buffer_pool_config;
  RuntimeNocConfig noc_config;
  RuntimeDmaConfig dma_config;
  RuntimeInterruptControllerConfig interrupt_controller_config;
  RuntimeDramConfig dram_config;
  RuntimeMmuConfig mmu_config;
  RuntimeSystemInterconnectConfig system_interconnect_config;
  RuntimeCompilerConfig compiler_config;
  int32_t clock_period_ps = 2000;
  // -1 matches no built-in variant, so a record that was not given an id can be told apart.
  int32_t hardware_id = -1;
  // When false, the build ignores `mipi_config` and leaves the description's MIPI lists empty,
  // whatever the record holds.
  bool has_mipi = false;
  RuntimeMipiConfig mipi_config;
  int32_t hardware_version_major = 0;
  int32_t hardware_version_minor = 0;
  int32_t hardware_version_increment = 0;
  int32_t isa_version = kIsaQuarn;
  bool has_jqs = false;
  RuntimeCacheConfig cache_config;
  int32_t execution_platform = kPlatformUnknown;
  int64_t memory_base_addr = 0x20000000;
  int64_t memory_space_size = 512;
};

}  // namespace hardware

#endif  // HARDWARE_CONFIG_RUNTIME_HARDWARE_CONFIG_H_
