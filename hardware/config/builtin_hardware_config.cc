/*
 * Selects one IPU variant by its id and expands it into a full configuration record. A constant
 * table holds one row per variant; BuiltinHardwareConfig finds the row, starts from a
 * default-constructed record and copies the row over it along with values shared by all ids, then
 * gives a few ids their own MIPI layout. Fields that are not written keep their declared defaults,
 * so changing such a default changes each variant. The table is constant and each call returns its
 * own record, so calls share no changing state.
 */
#include "hardware/config/builtin_hardware_config.h"

#include "base/logging.h"

namespace hardware {
namespace {

// What sets one IPU variant apart from the declared defaults.
struct Variant {
  // The table rows fill these fields by position, so a field added, removed or moved here needs
  // the same change in each row. Many neighbours have the same type, and swapping two of them
  // would compile without complaint.
  int32_t id;
  int32_t stps;
  int32_t lbps;
  const char* noc_type;
  const char* dma_type;
  int32_t dma_channels;
  int32_t clock_period_ps;
  int32_t isa_version;
  int32_t lbp_version;
  int32_t translator;
  int32_t linebuffer_latency;
  // Major, minor and increment, in that order.
  int32_t version[3];
  bool has_mipi;
  bool has_jqs;
  int32_t lbp_kbytes;
  int32_t lb_channels;
  int32_t fb_rows;
  int32_t sheet_request_delay;
  bool sg_spanning;
  bool sg_flip_scale;
  bool sg_padding;
  int32_t stp_reads;
  int32_t stp_writes;
  float throttle_rate;
  float throttle_window;
  int32_t dma_mipi_in_noc;
  bool dma_lbp_spanning;
  bool aligned_offsets;
  int32_t interrupts;
  int32_t dram_burst;
  int32_t dram_latency;
  int32_t dram_requests;
  int64_t memory_base;
};

constexpr int32_t kQ = kIsaQuarn, kM = kIsaMorvell, kS = kIsaSilthorn, kQb = kIsaQuillbank;
// 0x80000000 is 2147483648, one more than int32_t can hold, so the base addresses are 64-bit
// throughout.
constexpr int64_t kLow = 0x20000000, kHigh = 0x80000000;

// clang-format off
const Variant kVariants[] = {
// id stp lbp noc          dma               ch  clock  isa  lbp           translator            lat  version   mipi   jqs   KiB  lbch fbrows dly span   flip   pad    rd wr rate  win  mipiNoc dmaSpan align  irq burst lat  req  base
  {3,  2,  3, "ring",      "simple_adapter",  2, 10000, kQ,  kLbpSilthorn, kTranslatorQuarn,      6, {0, 0, 0}, false, false, 128,   6,  255,  0, false, false, false, 2, 2, 1.0f, 10, 2, false, true,  48,   64, 128, 128, kLow},
  {5,  2,  3, "ring",      "simple_adapter",  2, 10000, kQ,  kLbpSilthorn, kTranslatorApiDefault, 6, {0, 0, 0}, true,  false, 512,   6,  255,  0, false, false, false, 2, 2, 1.0f, 10, 2, false, true,  48,   64, 128, 128, kLow},
  {6,  8,  9, "ring",      "complex",        16,  2346, kQ,  kLbpQuarn,    kTranslatorQuarn,     12, {0, 0, 0}, true,  false, 128, 256, 4095, 29, false, false, false, 1, 1, 1.0f, 10, 2, false, true,  48,   64,  85,  20, kLow},
  {7,  8,  9, "ring",      "simple_adapter",  2, 10000, kQ,  kLbpSilthorn, kTranslatorQuarn,      6, {0, 0, 0}, false, false, 512,   6,  255,  0, false, false, false, 2, 2, 1.0f, 10, 2, false, true,  48,   64, 128, 128, kLow},
  {8,  8,  9, "wide_mesh", "complex",        16,  1666, kM,  kLbpQuarn,    kTranslatorMorvell,   12, {1, 0, 0}, true,  false, 256, 256, 4095, 29, false, false, false, 2, 2, 0.5f,  2, 8, false, true,  48,   32,  88,  40, kLow},
  {9, 12, 13, "wide_mesh", "complex",        16,  1666, kM,  kLbpSilthorn, kTranslatorQuarn,     12, {1, 0, 0}, true,  false, 128, 256, 4095,  5, false, false, false, 2, 2, 0.5f,  2, 2, false, true,  48,   64,  88,  20, kLow},
  {10, 8,  9, "wide_mesh", "complex",        16,  1666, kM,  kLbpSilthorn, kTranslatorMorvell,   12, {1, 0, 0}, true,  false, 256, 256, 4095, 29, false, false, false, 2, 2, 0.5f,  2, 2, false, true,  48, 4096,  88,  40, kLow},
  {11, 14, 16, "wide_mesh", "complex",       32,  1388, kS,  kLbpSilthorn, kTranslatorMorvell,   12, {2, 1, 0}, false, true,  256, 256, 4095, 29, true,  false, false, 2, 2, 0.5f,  2, 8, true,  false, 60,   64, 119,  26, kLow},
  {12, 14, 16, "wide_mesh", "complex",       16,  1388, kS,  kLbpSilthorn, kTranslatorMorvell,   12, {2, 1, 0}, true,  true,  256, 256, 4095, 29, false, false, false, 2, 2, 0.5f,  2, 2, false, false, 56,   64, 119,  26, kLow},
  {13,  2,  3, "wide_mesh", "complex",       32,  1388, kS,  kLbpSilthorn, kTranslatorMorvell,   12, {2, 1, 0}, false, true,  256, 256, 4095, 29, true,  false, false, 2, 2, 0.5f,  2, 8, true,  false, 60,   64, 119,  26, kLow},
  {14,  8,  9, "wide_mesh", "complex",       32,  1388, kS,  kLbpSilthorn, kTranslatorMorvell,   12, {2, 1, 0}, false, true,  256, 256, 4095, 29, true,  false, false, 2, 2, 0.5f,  2, 8, true,  false, 60,   64, 119,  26, kLow},
  {15,  2,  3, "ring",      "complex",        16,  2346, kQ,  kLbpQuarn,    kTranslatorQuarn,     12, {0, 0, 0}, true,  false, 128, 256, 4095, 29, false, false, false, 1, 1, 1.0f, 10, 2, false, true,  48,   64,  85,  20, kLow},
  {16, 12, 14, "wide_mesh", "complex",       32,  1250, kQb, kLbpSilthorn, kTranslatorQuillbank, 12, {3, 0, 0}, false, true,  256, 256, 4095, 29, true,  true,  true,  2, 2, 0.5f,  2, 8, true,  false, 60,   64, 273, 128, kHigh},
  {17, 12, 14, "wide_mesh", "complex",       32,  1250, kQb, kLbpSilthorn, kTranslatorQuillbank, 12, {3, 0, 0}, false, true,  256, 256, 4095, 29, true,  true,  true,  2, 2, 0.5f,  2, 8, true,  false, 60,   64, 273, 128, kHigh},
  {18, 12, 14, "wide_mesh", "complex",       32,  1250, kQb, kLbpSilthorn, kTranslatorQuillbank, 12, {4, 0, 0}, false, true,  256, 256, 4095, 29, true,  true,  true,  2, 2, 0.5f,  2, 8, true,  false, 60,   64, 273, 128, kHigh},
  {19, 12, 14, "wide_mesh", "complex",       32,  1250, kQb, kLbpSilthorn, kTranslatorQuillbank, 12, {5, 0, 0}, false, true,  256, 256, 4095, 29, true,  true,  true,  2, 2, 0.5f,  2, 8, true,  false, 60,   64, 273, 128, kHigh},
};
// clang-format on

const Variant* FindVariant(uint32_t hardware_id) {
  for (const Variant& v : kVariants) {
    // Both sides are compared as unsigned. Table ids are positive, so an id of -1 passed by a
    // caller, which arrives as 4294967295, matches no row.
    if (static_cast<uint32_t>(v.id) == hardware_id) return &v;
  }
  return nullptr;
}

}  // namespace

RuntimeHardwareConfig BuiltinHardwareConfig(uint32_t hardware_id) {
  const Variant* v = FindVariant(hardware_id);
  if (v == nullptr) {
    // An unknown id ends the process here, before `v` is dereferenced below.
    CHECK(false) << "invalid hardware id";
    return RuntimeHardwareConfig();  // Not reached: the check aborts.
  }
  RuntimeHardwareConfig c;
  c.hardware_id = v->id;
  c.num_stencil_processors = v->stps;
  c.num_line_buffer_pools = v->lbps;
  c.clock_period_ps = v->clock_period_ps;
  c.isa_version = v->isa_version;
  c.hardware_version_major = v->version[0];
  c.hardware_version_minor = v->version[1];
  c.hardware_version_increment = v->version[2];
  // Decides whether the MIPI settings filled in below are used: the description build skips them
  // when this is false.
  c.has_mipi = v->has_mipi;
  c.has_jqs = v->has_jqs;
  c.memory_base_addr = v->memory_base;

  // A reference, as for the other sections below, so the writes land in the record that is
  // returned; a copy would lose them.
  RuntimeStencilProcessorConfig& stp = c.stencil_processor_config;
  stp.type = "managed_adapter";
  stp.max_outstanding_reads = v->stp_reads;
  stp.max_outstanding_writes = v->stp_writes;
  stp.request_throttle_rate = v->throttle_rate;
  stp.request_throttle_window = v->throttle_window;
  RuntimeSheetGeneratorConfig& sg = stp.sheet_generator_config;
  sg.sheet_request_delay = v->sheet_request_delay;
  // Stored apart from the DMA flag of the same name below, though the two agree in each row of the
  // table.
  sg.lbp_spanning_supported = v->sg_spanning;
  sg.flip_scale_supported = v->sg_flip_scale;
  sg.padding_supported = v->sg_padding;

  RuntimeLineBufferPoolConfig& lbp = c.line_buffer_pool_config;
  lbp.type = "streaming_fullwidth_adapter";
  lbp.max_num_line_buffers = 8;
  lbp.size_kbytes = v->lbp_kbytes;
  lbp.max_num_line_buffer_channels = v->lb_channels;
  lbp.max_num_line_buffer_fb_rows = v->fb_rows;
  lbp.lbp_version = v->lbp_version;

  c.noc_config.type = v->noc_type;

  RuntimeDmaConfig& dma = c.dma_config;
  dma.type = v->dma_type;
  // With MIPI, this has to exceed the highest channel used by the layout chosen at the end of this
  // function, or the description build aborts.
  dma.num_channels = v->dma_channels;
  dma.mipi_input_noc_outstanding = v->dma_mipi_in_noc;
  dma.lbp_spanning_supported = v->dma_lbp_spanning;
  dma.aligned_offsets = v->aligned_offsets;

  c.interrupt_controller_config.num_interrupts = v->interrupts;

  c.dram_config.type = "host";
  c.dram_config.burst_length_in_bytes = v->dram_burst;
  c.dram_config.latency_in_cycles = v->dram_latency;
  c.dram_config.requests_in_flight = v->dram_requests;

  c.compiler_config.linebuffer_latency = v->linebuffer_latency;
  c.compiler_config.osk_api_translator_config = v->translator;

  RuntimeMipiConfig& mipi = c.mipi_config;
  // This variant has MIPI but 2 DMA channels, too few for the default layout, which reaches
  // channel 15. One input stream takes channel 0 and one output stream takes channel 1; the output
  // stream count is already 1 by default.
  if (v->id == 5) {
    mipi.num_mipi_input_interfaces = 1;
    mipi.max_num_mipi_input_interfaces_active = 1;
    mipi.num_mipi_output_interfaces = 1;
    mipi.max_num_mipi_output_interfaces_active = 1;
    mipi.num_streams_per_mipi_input_interface = 1;
    mipi.mipi_output_first_dma_channel_id = 1;
  } else if (v->id == 8 || v->id == 10 || v->id == 12) {
    mipi.num_streams_per_mipi_output_interface = 4;
    mipi.mipi_output_first_dma_channel_id = 12;
    mipi.mipi_output_interfaces_share_dma_channels = true;
  }
  return c;
}

}  // namespace hardware
