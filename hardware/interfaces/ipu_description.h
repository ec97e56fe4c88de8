// The shape of one IPU as the rest of the system reads it: unit counts, per
// unit limits, the MIPI layout, the network on chip and the interrupt ids.
// Built from a hardware configuration by BuildIpuDescription
// (hardware/config/build_ipu_description.h); the values below are those of a
// description that has not been built yet.
#ifndef HARDWARE_INTERFACES_IPU_DESCRIPTION_H_
#define HARDWARE_INTERFACES_IPU_DESCRIPTION_H_

#include <array>
#include <cstdint>
#include <vector>

#include "base/clone_ptr.h"
#include "hardware/interfaces/interrupt_description.h"
#include "hardware/interfaces/noc_description.h"

namespace hardware {

struct StpDescription {
  // Width of a sheet: the lane array, plus the halo when `has_halo`.
  int32_t GetSheetWidth(bool has_halo) const {
    return has_halo ? simd_width_ + halo_width_ : simd_width_;
  }
  int32_t GetSheetHeight(bool has_halo) const {
    return has_halo ? simd_height_ + halo_height_ : simd_height_;
  }

  // Sizes of the storage classes, by class number; unset classes stay 0.
  std::array<int64_t, 17> storage_class_sizes_ = {};
  int32_t scalar_memory_entries_ = 0;
  int32_t const_memory_entries_ = 0;
  int32_t private_memory_entries_ = 0;
  int32_t private_memory_halo_entries_ = 0;
  int32_t instruction_memory_entries_ = 0;
  int32_t instruction_width_in_words_ = 1;
  int32_t lane_group_width_ = 1;
  int32_t lane_group_height_ = 1;
  int32_t lanes_per_group_ = 1;
  int32_t simd_width_ = 1;
  int32_t simd_height_ = 1;
  int32_t halo_width_ = 0;
  int32_t halo_height_ = 0;
  int32_t max_shift_x_ = 1;
  int32_t max_shift_y_ = 1;
  int32_t num_channels_ = 1;
  int32_t max_outstanding_reads_ = 1;
  int32_t max_outstanding_writes_ = 1;
  float request_throttle_rate_ = 1.0f;
  int32_t request_throttle_window_ = 10;
  int32_t linebuffer_latency_ = 6;
  // Not derived from the configuration; keeps its initial value.
  int32_t reserved_ = 5;
  int32_t transaction_register_base_ = 2048;
  int32_t sheet_request_delay_ = 0;
  bool lbp_spanning_supported_ = false;
  bool padding_supported_ = false;
  bool flip_scale_supported_ = false;
  bool check_unimplemented_fields_ = true;
  int32_t vote_delay_cycles_ = 0;
  int32_t isa_version_ = 0;
};

struct LbpDescription {
  // Pools of version 1 and later can chain line buffers.
  bool DoesSupportLineBufferChaining() const { return lbp_version > 0; }

  int32_t max_num_line_buffers = 8;
  int32_t max_num_line_buffer_consumers = 8;
  int32_t max_num_line_buffer_channels = 1;
  int32_t max_num_line_buffer_fb_rows = 4095;
  int32_t size_kbytes = 128;
  int32_t lbp_version = 1;
};

struct DmaDescription {
  int32_t num_channels = 0;
  // Not derived from the configuration; keeps its initial value.
  int32_t reserved = 64;
  bool storage_enable = true;
  bool supports_multiple_linebuffers = false;
  int32_t max_components_per_plane = 4;
  int32_t max_planes = 64;
  int32_t max_noc_outstanding = 0;
  int32_t mipi_dma_sheet_height = 0;
  int32_t max_mipi_input_stripe_height = 0;
  int32_t max_mipi_output_stripe_height = 0;
  int32_t max_dram_input_stripe_height = 0;
  int32_t max_dram_output_stripe_height = 0;
  int32_t mipi_dma_retry_interval = 0;
  int32_t default_retry_interval = 0;
  int32_t mipi_input_noc_outstanding = 0;
  bool lbp_spanning_supported = false;
  bool aligned_offsets = true;
  bool enable_overfetch_read = false;
  bool enable_partial_write = false;
};

struct MipiInterfaceDescription {
  int32_t interface_index = 0;
  int32_t num_streams = 0;
  int32_t first_stream_index = 0;
  int32_t first_dma_channel_id = 0;

  bool operator==(const MipiInterfaceDescription& o) const {
    return interface_index == o.interface_index && num_streams == o.num_streams &&
           first_stream_index == o.first_stream_index &&
           first_dma_channel_id == o.first_dma_channel_id;
  }
};

struct MipiDescription {
  int32_t max_row_length_pixels = 0;
  int32_t num_mipi_input_interfaces = 0;
  int32_t max_num_mipi_input_interfaces_active = 0;
  int32_t num_mipi_output_interfaces = 0;
  int32_t max_num_mipi_output_interfaces_active = 0;
  bool mipi_output_interfaces_share_dma_channels = false;
  std::vector<MipiInterfaceDescription> input_interfaces;
  std::vector<MipiInterfaceDescription> output_interfaces;
};

struct IpuDescription {
  int32_t hardware_id = 0;
  int32_t isa_version = 0;
  int32_t hardware_version_major = 0;
  int32_t hardware_version_minor = 0;
  int32_t hardware_version_increment = 0;
  int32_t num_stencil_processors = 0;
  int32_t num_line_buffer_pools = 0;
  StpDescription stp_desc;
  LbpDescription lbp_desc;
  DmaDescription dma_desc;
  // Owned; copying the description copies the NoC description.
  base::clone_ptr<NocDescription> noc_desc{new BidirRingNocDescription()};
  MipiDescription mipi_desc;
  int32_t clock_period_ps = 2000;
  int32_t num_interrupts = 0;
  common::hardware::InterruptDescription interrupt_desc;
  bool has_jqs = false;
};

}  // namespace hardware

#endif  // HARDWARE_INTERFACES_IPU_DESCRIPTION_H_
