// Builds pipelines for tests the way the graph side restores a stored
// pipeline graph: stages with programs or DMA operations, buffers with
// padding and slice settings, both sides of every link, program buffers
// filled from the link's edge, then the topological order. The builder owns
// the programs, DMA operations and buffer descriptions, as the graph side
// does, and must outlive the pipeline's use.
#ifndef COMPILER_REPRESENTATION_TESTING_PIPELINE_BUILDER_H_
#define COMPILER_REPRESENTATION_TESTING_PIPELINE_BUILDER_H_

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "base/image_region.h"
#include "compiler/representation/dma_operation.h"
#include "compiler/representation/pipeline.h"
#include "compiler/representation/program.h"
#include "hardware/interfaces/buffer_description.h"

namespace representation_testing {

// The edge of one link: how the stage's program addresses the buffer.
// Pairs are (x, y) or (min, max).
struct Edge {
  int32_t scale[2] = {1, 1};
  int32_t divisor[2] = {1, 1};
  int32_t offset_x[2] = {0, 0};
  int32_t offset_y[2] = {0, 0};
  int32_t offset_z[2] = {0, 0};
  base::ImageRegion access_region;
  int32_t min_iteration = 0;
  // Empty: the scale is not late-bound.
  std::string scale_buffer_name_x;
  std::string scale_buffer_name_y;
};

// An edge with read offsets x (min, max) and y (min, max).
Edge OffsetEdge(int32_t x_min, int32_t x_max, int32_t y_min, int32_t y_max);
// An edge with scale and divisor per axis.
Edge ScaledEdge(int32_t scale_x, int32_t divisor_x, int32_t scale_y, int32_t divisor_y);

struct DmaSpec {
  std::string name;
  // An input transfer reads `outside_name` into the IPU, an output
  // transfer writes it.
  bool is_input = true;
  std::string outside_name;
  int32_t stride_x = 16;
  int32_t stride_y = 4;
  int32_t origin_x = 0;
  int32_t origin_y = 0;
  // 0 x 0: no buffer description.
  int64_t width = 0;
  int64_t height = 0;
  int64_t planes = 1;
  int64_t bits_per_component = 16;
  bool skip_configure = false;
};

struct BufferSpec {
  std::string program_buffer_name;
  PipelineBuffer::Kind kind = PipelineBuffer::INOUT;
  int32_t buffer_id = -1;
  hardware::PaddingParameter padding;
  int32_t slice_id_width = 0;
  int32_t slice_id_lsb = 0;
  bool is_cloned = false;
};

// The fields of a buffer whose program buffer is `name`, the others at their
// defaults.
inline BufferSpec BufferNamed(const std::string& name,
                              PipelineBuffer::Kind kind = PipelineBuffer::INOUT) {
  BufferSpec fields;
  fields.program_buffer_name = name;
  fields.kind = kind;
  return fields;
}

class PipelineBuilder {
 public:
  PipelineBuilder();
  ~PipelineBuilder();
  PipelineBuilder(const PipelineBuilder&) = delete;
  PipelineBuilder& operator=(const PipelineBuilder&) = delete;

  // A compute stage with a new program of that name, traversal stride
  // (stride_x, stride_y), and its buffer dependencies reset.
  PipelineStage* AddComputeStage(const std::string& program_name, int32_t stage_id = -1,
                                 int32_t stride_x = 16, int32_t stride_y = 4);
  // A DMA stage with a new DMA operation and, for a width above 0, a buffer
  // description (linear, one component per plane) and a second one.
  PipelineStage* AddDmaStage(const DmaSpec& dma, int32_t stage_id = -1);
  // Sets the four start-address alignment properties of a compute stage.
  void SetAlignment(PipelineStage* stage, int32_t x, int32_t y, int32_t x_offset, int32_t y_offset);

  // Gives the program of a compute stage ready-made buffer access lists
  // for x and y.
  void SetAccessLists(PipelineStage* stage, std::vector<BufferAccessEntry> x_list,
                      std::vector<BufferAccessEntry> y_list) {
    stage->program()->SetBufferAccessLists(std::move(x_list), std::move(y_list));
  }

  // A buffer with padding and slice settings; its slice table resized.
  PipelineBuffer* AddBuffer(const BufferSpec& fields);

  // Links `stage` as a reader (writer) of `buffer` on both sides and applies
  // the edge to the stage's program buffer of the buffer's name, adding it
  // as IO_INPUT (IO_OUTPUT) or turning an existing opposite one into
  // IO_ACCUM. A DMA stage only takes identity edges. Returns the program
  // buffer, or null for a DMA stage.
  ProgramBuffer* Read(PipelineStage* stage, PipelineBuffer* buffer, const Edge& edge = Edge());
  ProgramBuffer* Write(PipelineStage* stage, PipelineBuffer* buffer, const Edge& edge = Edge());

  // ComputeTopologicalOrder; returns the pipeline.
  Pipeline* Finish();

  Pipeline* pipeline() const { return pipeline_.get(); }
  // The stage of that program or DMA operation name; fatal when absent.
  PipelineStage* stage(const std::string& name) const;
  // The buffer of that program-buffer name; fatal when absent.
  PipelineBuffer* buffer(const std::string& program_buffer_name) const;
  // The program of a compute stage of that name.
  Program* program(const std::string& name) const { return stage(name)->program(); }

 private:
  ProgramBuffer* ApplyEdge(PipelineStage* stage, PipelineBuffer* buffer, const Edge& edge,
                           bool is_write);

  std::unique_ptr<Pipeline> pipeline_;
  std::vector<std::unique_ptr<Program>> programs_;
  std::vector<std::unique_ptr<DmaOperation>> dma_operations_;
  std::vector<std::unique_ptr<hardware::BufferDescription>> buffer_descs_;
  std::map<std::string, PipelineStage*> stages_by_name_;
  std::map<std::string, PipelineBuffer*> buffers_by_name_;
};

}  // namespace representation_testing

#endif  // COMPILER_REPRESENTATION_TESTING_PIPELINE_BUILDER_H_
