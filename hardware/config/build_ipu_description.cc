/*
 * Turns a runtime hardware configuration into a description of the unit's limits, channels and
 * interrupts. BuildIpuDescription runs the whole sequence: helpers copy most values block by
 * block, while stream, DMA channel and interrupt numbers are worked out by adding up counts. The
 * order matters, because the interrupt step reads DMA, stencil processor and MIPI values already
 * stored in the description. A MIPI channel number beyond the DMA channel count ends in a fatal
 * check, not in an error result.
 */
#include "hardware/config/build_ipu_description.h"

#include <algorithm>
#include <cstdint>

#include "base/logging.h"

namespace hardware {
namespace {

// Truncates toward zero. A value that no int32 holds (or NaN) would make the
// plain conversion undefined; it saturates instead.
int32_t FloatToInt32(float value) {
  // NaN is the one value that differs from itself; it gives 0, not one of the limits.
  if (!(value == value)) return 0;
  // The bound is 2^31 because INT32_MAX has no exact float: its neighbours are 2147483520 and
  // 2147483648. Any float below the bound therefore fits.
  if (value >= 2147483648.0f) return INT32_MAX;
  if (value <= -2147483648.0f) return INT32_MIN;
  return static_cast<int32_t>(value);
}

void BuildStpDescription(const RuntimeHardwareConfig& config, StpDescription* stp) {
  const RuntimeStencilProcessorConfig& c = config.stencil_processor_config;
  const RuntimeSheetGeneratorConfig& sg = c.sheet_generator_config;
  // Slots 0, 6, 7, 8 and 12 are not written here and keep what the description held before.
  stp->storage_class_sizes_[1] = c.num_temp_registers;
  stp->storage_class_sizes_[2] = c.num_shift_registers;
  // The sum of slots 1 and 2, widened before adding so that two large counts cannot overflow 32
  // bits.
  stp->storage_class_sizes_[3] = int64_t{c.num_temp_registers} + c.num_shift_registers;
  stp->storage_class_sizes_[4] = c.num_scalar_temp_registers;
  stp->storage_class_sizes_[5] = c.num_scalar_temp_registers;
  stp->storage_class_sizes_[9] = c.num_interlock_registers;
  // The difference is taken in 32 bits, as the unit itself counts entries.
  stp->storage_class_sizes_[10] =
      static_cast<int32_t>(static_cast<uint32_t>(c.private_memory_entries) -
                           static_cast<uint32_t>(c.private_memory_halo_entries));
  stp->storage_class_sizes_[11] = c.scalar_memory_entries;
  // The halo is counted apart from slot 10: 256 private entries with a halo of 32 give 224 there
  // and 32 here.
  stp->storage_class_sizes_[13] = c.private_memory_halo_entries;
  stp->storage_class_sizes_[14] = sg.num_sheet_generator_registers;
  stp->scalar_memory_entries_ = c.scalar_memory_entries;
  stp->const_memory_entries_ = c.const_memory_entries;
  stp->private_memory_entries_ = c.private_memory_entries;
  stp->private_memory_halo_entries_ = c.private_memory_halo_entries;
  stp->instruction_memory_entries_ = c.instruction_memory_entries;
  stp->instruction_width_in_words_ = c.instruction_width_in_words;
  stp->lane_group_width_ = c.group_width;
  stp->lane_group_height_ = c.group_height;
  // Multiplied as unsigned, where overflow wraps instead of being undefined: 4 by 4 gives 16,
  // while 65536 by 65536 gives 0.
  stp->lanes_per_group_ = static_cast<int32_t>(static_cast<uint32_t>(c.group_width) *
                                               static_cast<uint32_t>(c.group_height));
  stp->simd_width_ = c.alu_array_width;
  stp->simd_height_ = c.alu_array_height;
  stp->halo_width_ = c.halo_width;
  stp->halo_height_ = c.halo_height;
  stp->max_shift_x_ = c.max_shift_x;
  stp->max_shift_y_ = c.max_shift_y;
  stp->num_channels_ = c.num_channels;
  stp->max_outstanding_reads_ = c.max_outstanding_reads;
  stp->max_outstanding_writes_ = c.max_outstanding_writes;
  stp->request_throttle_rate_ = c.request_throttle_rate;
  stp->request_throttle_window_ = FloatToInt32(c.request_throttle_window);
  stp->linebuffer_latency_ = config.compiler_config.linebuffer_latency;
  stp->transaction_register_base_ = sg.transaction_register_base;
  stp->sheet_request_delay_ = sg.sheet_request_delay;
  stp->lbp_spanning_supported_ = sg.lbp_spanning_supported;
  stp->padding_supported_ = sg.padding_supported;
  stp->flip_scale_supported_ = sg.flip_scale_supported;
  stp->check_unimplemented_fields_ = sg.check_unimplemented_fields;
  stp->vote_delay_cycles_ = c.vote_delay_cycles;
}

void BuildLbpDescription(const RuntimeLineBufferPoolConfig& c, LbpDescription* lbp) {
  lbp->max_num_line_buffers = c.max_num_line_buffers;
  lbp->max_num_line_buffer_consumers = c.max_num_line_buffer_consumers;
  lbp->max_num_line_buffer_channels = c.max_num_line_buffer_channels;
  lbp->max_num_line_buffer_fb_rows = c.max_num_line_buffer_fb_rows;
  lbp->size_kbytes = c.size_kbytes;
  lbp->lbp_version = c.lbp_version;
}

void BuildDmaDescription(const RuntimeDmaConfig& c, DmaDescription* dma) {
  dma->num_channels = c.num_channels;
  dma->storage_enable = c.storage_enable;
  dma->supports_multiple_linebuffers = c.supports_multiple_linebuffers;
  dma->max_components_per_plane = c.max_components_per_plane;
  dma->max_planes = c.max_planes;
  dma->max_noc_outstanding = c.max_noc_outstanding;
  dma->mipi_dma_sheet_height = c.mipi_dma_sheet_height;
  dma->max_mipi_input_stripe_height = c.max_mipi_input_stripe_height;
  dma->max_mipi_output_stripe_height = c.max_mipi_output_stripe_height;
  dma->max_dram_input_stripe_height = c.max_dram_input_stripe_height;
  dma->max_dram_output_stripe_height = c.max_dram_output_stripe_height;
  dma->mipi_dma_retry_interval = c.mipi_dma_retry_interval;
  dma->default_retry_interval = c.default_retry_interval;
  dma->mipi_input_noc_outstanding = c.mipi_input_noc_outstanding;
  dma->lbp_spanning_supported = c.lbp_spanning_supported;
  dma->aligned_offsets = c.aligned_offsets;
  dma->enable_overfetch_read = c.enable_overfetch_read;
  dma->enable_partial_write = c.enable_partial_write;
}

}  // namespace

// Appends to the two interface lists, so a second call on the same description would add the
// interfaces again. Inputs get consecutive blocks: three inputs of 2 streams from channel 4 start
// at streams 0, 2, 4 and channels 4, 6, 8.
void BuildMipiDescription(const RuntimeHardwareConfig& config, MipiDescription* mipi_desc) {
  const RuntimeMipiConfig& c = config.mipi_config;
  mipi_desc->max_row_length_pixels = c.max_row_length_pixels;
  mipi_desc->num_mipi_input_interfaces = c.num_mipi_input_interfaces;
  mipi_desc->max_num_mipi_input_interfaces_active = c.max_num_mipi_input_interfaces_active;
  mipi_desc->num_mipi_output_interfaces = c.num_mipi_output_interfaces;
  mipi_desc->max_num_mipi_output_interfaces_active = c.max_num_mipi_output_interfaces_active;
  mipi_desc->mipi_output_interfaces_share_dma_channels =
      c.mipi_output_interfaces_share_dma_channels;

  int32_t channel = c.mipi_input_first_dma_channel_id;
  int32_t stream = 0;
  const int32_t in_streams = c.num_streams_per_mipi_input_interface;
  for (int32_t i = 0; i < c.num_mipi_input_interfaces; ++i) {
    mipi_desc->input_interfaces.push_back({i, in_streams, stream, channel});
    stream += in_streams;
    channel += in_streams;
  }
  // The counter now stands one past the last block, at 10 in that example, so the highest id is 9.
  const int32_t max_input_dma_channel_id = channel - 1;

  // Output streams are numbered from 0 again and advance in both modes; only the channels differ.
  // Two outputs of 3 streams from channel 6 both cover 6 to 8 when shared; otherwise they start at
  // 6 and 9 and end at 11.
  const bool shared = c.mipi_output_interfaces_share_dma_channels;
  const int32_t out_streams = c.num_streams_per_mipi_output_interface;
  channel = c.mipi_output_first_dma_channel_id;
  stream = 0;
  for (int32_t i = 0; i < c.num_mipi_output_interfaces; ++i) {
    mipi_desc->output_interfaces.push_back({i, out_streams, stream, channel});
    stream += out_streams;
    if (!shared) channel += out_streams;
  }
  const int32_t max_output_dma_channel_id =
      shared ? c.mipi_output_first_dma_channel_id + out_streams - 1 : channel - 1;

  const auto& hw_cfg = config;
  // Channel ids count from 0, so the number of channels must be strictly larger than the highest
  // id: id 11 needs at least 12 channels.
  CHECK_GT(hw_cfg.dma_config.num_channels,
           std::max(max_input_dma_channel_id, max_output_dma_channel_id));
}

// Lays the ids out without gaps: DMA channels, stencil processors, one for bif, one for mmu, input
// streams, output streams. With 16 channels, 8 processors, 4 input and 2 output streams the bases
// are 0, 16, 24, 25, 26 and 30, and there are 32 ids.
void AssignInterruptRanges(IpuDescription* description) {
  common::hardware::InterruptDescription& irq = description->interrupt_desc;
  const int32_t dma = description->dma_desc.num_channels;
  const int32_t stps = description->num_stencil_processors;
  int32_t inputs = 0;
  for (const MipiInterfaceDescription& i : description->mipi_desc.input_interfaces) {
    inputs += i.num_streams;
  }
  int32_t outputs = 0;
  for (const MipiInterfaceDescription& o : description->mipi_desc.output_interfaces) {
    outputs += o.num_streams;
  }
  irq.dma_channel_interrupt_base = 0;
  irq.stp_interrupt_base = dma;
  irq.bif_interrupt_base = dma + stps;
  irq.mmu_interrupt_base = dma + stps + 1;
  // With no input streams the base is left as it was, since the id computed here would be the
  // first output's or past the end.
  if (inputs > 0) irq.mipi_input_interrupt_base = dma + stps + 2;
  if (outputs > 0) irq.mipi_output_interrupt_base = dma + stps + 2 + inputs;
  irq.num_interrupt_ids = dma + stps + 2 + inputs + outputs;
}

void BuildIpuDescription(const RuntimeHardwareConfig& config,
                         RuntimeCompilerConfig* compiler_settings, IpuDescription* description) {
  *compiler_settings = config.compiler_config;
  BuildStpDescription(config, &description->stp_desc);
  description->hardware_id = config.hardware_id;
  description->isa_version = config.isa_version;
  description->stp_desc.isa_version_ = config.isa_version;
  description->hardware_version_major = config.hardware_version_major;
  description->hardware_version_minor = config.hardware_version_minor;
  description->hardware_version_increment = config.hardware_version_increment;
  description->num_stencil_processors = config.num_stencil_processors;
  description->num_line_buffer_pools = config.num_line_buffer_pools;
  description->clock_period_ps = config.clock_period_ps;
  description->num_interrupts = config.interrupt_controller_config.num_interrupts;
  BuildLbpDescription(config.line_buffer_pool_config, &description->lbp_desc);
  BuildDmaDescription(config.dma_config, &description->dma_desc);
  // Without MIPI nothing is added to the interface lists and the channel check is not run.
  if (config.has_mipi) BuildMipiDescription(config, &description->mipi_desc);

  if (config.noc_config.type == "wide_mesh") {
    description->noc_desc.reset(new WideMeshNocDescription());
  } else {
    // Any type other than the exact text above gets the ring, unknown names included.
    description->noc_desc.reset(new BidirRingNocDescription());
  }
  // Node 0 is the DMA engine; the stencil processors take the nodes from 1.
  description->noc_desc->num_noc_nodes_ =
      std::max(config.num_stencil_processors + 1, config.num_line_buffer_pools);
  // The node count is stored before this call, which takes no arguments. With 8 stencil processors
  // and 2 line buffer pools it is max(8 + 1, 2) = 9.
  description->noc_desc->InitializeClockwiseIds();

  AssignInterruptRanges(description);
  description->has_jqs = config.has_jqs;
}

}  // namespace hardware
