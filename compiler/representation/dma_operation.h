// One DMA transfer of a pipeline: between a buffer outside the IPU (DRAM or a
// MIPI interface) and a line buffer. A DMA stage of the compiler's pipeline
// points to one; the graph that built the pipeline owns it.
#ifndef COMPILER_REPRESENTATION_DMA_OPERATION_H_
#define COMPILER_REPRESENTATION_DMA_OPERATION_H_

#include <cstdint>
#include <string>

#include "hardware/interfaces/buffer_description.h"

struct GatherChannelInfo {
  // The transfer carries the coordinates of a gather, or the data it gathers.
  enum Type : int32_t {
    kGatherCoordinate = 0,
    kGatherData = 1,
  };
  Type type = kGatherCoordinate;
  int32_t gather_step_x = 0;
  int32_t gather_step_y = 0;
  // The gather FIFO that pairs a coordinate transfer with its data transfer.
  int32_t fifo_id = 0;
};

struct DmaOperation {
  std::string name;
  // The outside buffer's layout; null when the transfer has none. Not owned.
  hardware::BufferDescription* buffer_desc = nullptr;
  // A second description of the same transfer; a re-fit to a new image size
  // copies the new layout into it. Not owned.
  hardware::BufferDescription* second_buffer_desc = nullptr;
  // The outside buffer read (input transfer) or written (output transfer).
  std::string input_name;
  std::string output_name;
  // Image offset of the transfer.
  int32_t origin_x = 0;
  int32_t origin_y = 0;
  int32_t stride_x = 0;
  int32_t stride_y = 0;
  // Set by the image region calculator when the transfer is split; 0 before.
  int32_t split_width = 0;
  int32_t split_boundary = 0;
  bool gather_mode = false;
  GatherChannelInfo gather_channel_info;
  // The transfer's channel is configured elsewhere: a buffer may have such
  // writers beside its one real writer.
  bool skip_configure = false;
  // The channel assignment passes over this transfer, like a MIPI or a
  // gather transfer.
  bool exempt_from_channel_assignment = false;
  int32_t num_dimensions = 0;
  // A sheet size of this transfer's own in place of the default one.
  bool override_sheet_size = false;
  int32_t sheet_width = 0;
  int32_t sheet_height = 0;
  // Rows a DMA channel of this transfer moves at a time; 0: not given.
  int32_t dma_stripe_height = 0;
  // The stripe height taken when neither an override nor a stripe height
  // is given.
  int32_t default_sheet_height = 0;
};

#endif  // COMPILER_REPRESENTATION_DMA_OPERATION_H_
