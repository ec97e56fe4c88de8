// What a job keeps of one transfer node of its compiled graph: the DMA
// channels and terminals copied from the graph, the node's shape and element
// layout, and the buffer the caller bound late. Plain value, owned by the job.
#ifndef HOST_SW_API_JOB_TRANSFER_H_
#define HOST_SW_API_JOB_TRANSFER_H_

#include <cstdint>
#include <string>
#include <vector>

#include "hardware/hal/hal_interface.h"
#include "hardware/interfaces/buffer_description.h"
#include "host_sw/api/osk_api.h"
#include "host_sw/api/stripe_configuration.h"

// The compiled graph also names a transfer that stays inside the IPU.
constexpr int32_t DMA_CHANNEL_TERMINAL_INTERNAL = 4;

enum DmaDirection : int32_t { DMA_DIRECTION_FROM_IPU = 0, DMA_DIRECTION_TO_IPU = 1 };

// A transfer is an input when it reads DRAM or a MIPI stream.
inline bool IsInputTerminal(int32_t source_terminal) {
  return source_terminal == DMA_CHANNEL_TERMINAL_DRAM ||
         source_terminal == DMA_CHANNEL_TERMINAL_MIPI;
}

struct MipiStreamInfo {
  static constexpr int32_t INVALID_STREAM_ID = -1;
  int64_t image_width = 0;
  int64_t image_height = 0;
  int32_t stream_id = INVALID_STREAM_ID;
  int32_t processor_data_type = 0;
  int32_t stripe_height = 0;
  int32_t segment_start = 0;
  int32_t segment_end = 0;
  int32_t segment_words_per_row = 0;
  int32_t segments_per_row = 0;
};

struct JobTransfer {
  int32_t source_terminal() const { return source; }
  int32_t external_terminal() const { return IsInputTerminal(source) ? source : destination; }
  bool is_input() const { return IsInputTerminal(source); }

  std::string pipeline_node_name;
  std::string parameter_name;
  int32_t dma_pool_id = 0;
  std::vector<DmaChannelInfo> dma_channels;
  int32_t source = DMA_CHANNEL_TERMINAL_LBP;
  int32_t destination = DMA_CHANNEL_TERMINAL_DRAM;
  OskShape shape{};
  OskNumericType kernel_element_type = OSK_UINT16;
  OskNumericType storage_element_type = OSK_UINT16;
  OskConversion conversion = OSK_CONVERT_NONE;
  OskLayout layout = OSK_LAYOUT_LINEAR;
  bool bound = false;
  // The bound buffer is an internal gather buffer the job allocated.
  bool owns_internal_buffer = false;
  OskLateBufferConfig late_buffer{};
  MipiStreamInfo mipi_stream;
  bool is_mipi_direct_to_dram_transfer = false;
  bool gather_mode = false;
  // The DMA buffer description the graph stored for a gather input.
  hardware::BufferDescription dma_buffer_description;
};

#endif  // HOST_SW_API_JOB_TRANSFER_H_
