/*
 * Builds a test pipeline piece by piece: stages and buffers are added first, Read and Write then
 * join them, and Finish orders the stages. Both link calls end in ApplyEdge, which finds or
 * creates the buffer's counterpart inside the stage's own program and fills it from the edge.
 * Programs, DMA operations and buffer descriptions are held through unique_ptr, so the raw
 * pointers given to the pipeline stay valid while the vectors grow. Two maps by name let tests
 * fetch stages and buffers later.
 */
#include "compiler/representation/testing/pipeline_builder.h"

#include "base/logging.h"

namespace representation_testing {

// Scale and divisor stay 1 and z stays 0..0. OffsetEdge(-1, 1, -1, 1) describes a 3 x 3
// neighbourhood. A non-zero x or y minimum makes the edge unusable on a DMA stage, where ApplyEdge
// checks for it.
Edge OffsetEdge(int32_t x_min, int32_t x_max, int32_t y_min, int32_t y_max) {
  Edge edge;
  edge.offset_x[0] = x_min;
  edge.offset_x[1] = x_max;
  edge.offset_y[0] = y_min;
  edge.offset_y[1] = y_max;
  return edge;
}

// Arguments run axis by axis, while Edge groups them by field: ScaledEdge(2, 1, 4, 3) stores scale
// {2, 4} and divisor {1, 3}. Offsets stay 0..0.
Edge ScaledEdge(int32_t scale_x, int32_t divisor_x, int32_t scale_y, int32_t divisor_y) {
  Edge edge;
  edge.scale[0] = scale_x;
  edge.scale[1] = scale_y;
  edge.divisor[0] = divisor_x;
  edge.divisor[1] = divisor_y;
  return edge;
}

PipelineBuilder::PipelineBuilder() : pipeline_(std::make_unique<Pipeline>()) {}

// The pipeline goes first: its stages point into the programs and operations.
PipelineBuilder::~PipelineBuilder() { pipeline_.reset(); }

PipelineStage* PipelineBuilder::AddComputeStage(const std::string& program_name, int32_t stage_id,
                                                int32_t stride_x, int32_t stride_y) {
  // The vector owns the program and the stage only gets a raw pointer, which is why the destructor
  // drops the pipeline first.
  programs_.push_back(std::make_unique<Program>(program_name));
  Program* program = programs_.back().get();
  TraversalMethod method;
  method.stride_x = stride_x;
  method.stride_y = stride_y;
  program->set_traversal_method(method);
  PipelineStage* stage = pipeline_->AddProgramStage(program, stage_id);
  stage->GetBufferDependencies()->Reset(stage);
  // Compute and DMA stages share this map, and emplace keeps the first entry. Names must therefore
  // be distinct across both kinds, or stage() keeps returning the earlier stage.
  stages_by_name_.emplace(program_name, stage);
  return stage;
}

PipelineStage* PipelineBuilder::AddDmaStage(const DmaSpec& dma, int32_t stage_id) {
  dma_operations_.push_back(std::make_unique<DmaOperation>());
  DmaOperation* op = dma_operations_.back().get();
  op->name = dma.name;
  (dma.is_input ? op->input_name : op->output_name) = dma.outside_name;
  op->stride_x = dma.stride_x;
  op->stride_y = dma.stride_y;
  op->origin_x = dma.origin_x;
  op->origin_y = dma.origin_y;
  op->skip_configure = dma.skip_configure;
  op->num_dimensions = 2;
  // With a width of 0 or less both description pointers are left as the new operation has them,
  // and ApplyEdge then has no component count to set if the pointer is null.
  if (dma.width > 0) {
    // Each pointer gets a separate object of the same size, so the component count that ApplyEdge
    // stores in buffer_desc does not reach the second one.
    for (hardware::BufferDescription** desc : {&op->buffer_desc, &op->second_buffer_desc}) {
      buffer_descs_.push_back(
          std::make_unique<hardware::BufferDescription>(hardware::MakeBufferDescription(
              dma.width, dma.height, dma.planes, dma.bits_per_component)));
      *desc = buffer_descs_.back().get();
    }
  }
  PipelineStage* stage = pipeline_->AddDmaStage(op, stage_id);
  stages_by_name_.emplace(dma.name, stage);
  return stage;
}

void PipelineBuilder::SetAlignment(PipelineStage* stage, int32_t x, int32_t y, int32_t x_offset,
                                   int32_t y_offset) {
  // The values live in the program's properties and linking does not look at them, so this may be
  // called before or after Read and Write.
  ProgramProperties& properties = stage->program()->properties();
  properties.SetIntegerProperty(representation::kStartAddressAlignmentX, x);
  properties.SetIntegerProperty(representation::kStartAddressAlignmentY, y);
  properties.SetIntegerProperty(representation::kStartAddressAlignmentXOffset, x_offset);
  properties.SetIntegerProperty(representation::kStartAddressAlignmentYOffset, y_offset);
}

PipelineBuffer* PipelineBuilder::AddBuffer(const BufferSpec& fields) {
  // The program buffer name is what ties this buffer to the programs: ApplyEdge looks up the same
  // name in the program of each linked compute stage.
  PipelineBuffer* buffer =
      pipeline_->AddBuffer(fields.program_buffer_name, fields.kind, fields.buffer_id);
  buffer->set_is_cloned(fields.is_cloned);
  buffer->SetPadding(fields.padding);
  buffer->SetSliceIds(fields.slice_id_width, fields.slice_id_lsb);
  buffer->ResizeIpuNodes();
  buffers_by_name_.emplace(fields.program_buffer_name, buffer);
  return buffer;
}

ProgramBuffer* PipelineBuilder::Read(PipelineStage* stage, PipelineBuffer* buffer,
                                     const Edge& edge) {
  // The link is recorded on the stage and on the buffer, so the graph can be followed from either
  // end. Both happen before the edge is applied.
  stage->AddInputBuffer(buffer);
  buffer->AddReader(stage);
  return ApplyEdge(stage, buffer, edge, /*is_write=*/false);
}

ProgramBuffer* PipelineBuilder::Write(PipelineStage* stage, PipelineBuffer* buffer,
                                      const Edge& edge) {
  stage->AddOutputBuffer(buffer);
  buffer->AddWriter(stage);
  return ApplyEdge(stage, buffer, edge, /*is_write=*/true);
}

ProgramBuffer* PipelineBuilder::ApplyEdge(PipelineStage* stage, PipelineBuffer* buffer,
                                          const Edge& edge, bool is_write) {
  if (stage->IsDmaStage()) {
    // A DMA transfer has no program that could scale or shift its accesses, so only the identity
    // mapping is accepted here. The z maximum is left free because it carries the number of
    // components.
    CHECK(edge.scale[0] == 1 && edge.scale[1] == 1 && edge.divisor[0] == 1 &&
          edge.divisor[1] == 1 && edge.offset_x[0] == 0 && edge.offset_y[0] == 0);
    CHECK_EQ(edge.offset_z[0], 0);
    // The inclusive z range gives the component count: offsets 0..2 make 3 components per plane.
    // Only a write link sets it.
    if (is_write && stage->dma_operation()->buffer_desc != nullptr) {
      stage->dma_operation()->buffer_desc->components_per_plane_ =
          edge.offset_z[1] - edge.offset_z[0] + 1;
    }
    return nullptr;
  }
  Program* program = stage->program();
  ProgramBuffer* program_buffer = program->FindBuffer(buffer->program_buffer_name());
  // The first link between this program and this buffer name creates the program buffer. A second
  // one in the opposite direction takes the else branch and turns it into an accumulator.
  if (program_buffer == nullptr) {
    ProgramBufferDescription description;
    description.name = buffer->program_buffer_name();
    description.type = is_write ? ProgramBuffer::IO_OUTPUT : ProgramBuffer::IO_INPUT;
    // The index means two things here: the axis (x, y) for scale and divisor, but the end of the
    // range (min, max) for the offsets.
    for (int i = 0; i < 2; ++i) {
      description.scale[i] = edge.scale[i];
      description.divisor[i] = edge.divisor[i];
      description.offset_x[i] = edge.offset_x[i];
      description.offset_y[i] = edge.offset_y[i];
      description.offset_z[i] = edge.offset_z[i];
    }
    // Write offsets are one flat list, x range then y range: OffsetEdge(-1, 1, 0, 2) gives {-1, 1,
    // 0, 2}. An output gets them in addition to the general offsets above.
    if (is_write) {
      description.write_offsets[0] = edge.offset_x[0];
      description.write_offsets[1] = edge.offset_x[1];
      description.write_offsets[2] = edge.offset_y[0];
      description.write_offsets[3] = edge.offset_y[1];
    }
    program_buffer = program->AddBuffer(ProgramBuffer(description));
  } else {
    // The existing buffer must have the opposite direction. Write then Read finds IO_OUTPUT and
    // passes, while two reads, or a third link once the type is IO_ACCUM, are fatal.
    CHECK_EQ(program_buffer->type_, is_write ? ProgramBuffer::IO_INPUT : ProgramBuffer::IO_OUTPUT);
    program_buffer->type_ = ProgramBuffer::IO_ACCUM;
    // An accumulator has one scale, divisor and z range for both directions, so the second edge
    // has to repeat those of the first. The x and y offsets may differ.
    CHECK(program_buffer->scale_x_ == edge.scale[0] && program_buffer->scale_y_ == edge.scale[1] &&
          program_buffer->divisor_x_ == edge.divisor[0] &&
          program_buffer->divisor_y_ == edge.divisor[1] &&
          program_buffer->min_offset_z_ == edge.offset_z[0] &&
          program_buffer->max_offset_z_ == edge.offset_z[1]);
    // Only the offsets of the new direction are replaced. If the write came first, the read puts
    // its own range over the general offsets and leaves the write range alone.
    if (is_write) {
      program_buffer->write_min_x_ = edge.offset_x[0];
      program_buffer->write_max_x_ = edge.offset_x[1];
      program_buffer->write_min_y_ = edge.offset_y[0];
      program_buffer->write_max_y_ = edge.offset_y[1];
    } else {
      program_buffer->min_offset_x_ = edge.offset_x[0];
      program_buffer->max_offset_x_ = edge.offset_x[1];
      program_buffer->min_offset_y_ = edge.offset_y[0];
      program_buffer->max_offset_y_ = edge.offset_y[1];
    }
  }
  (is_write ? program_buffer->out_access_region_ : program_buffer->in_access_region_) =
      edge.access_region;
  (is_write ? program_buffer->out_min_iteration_ : program_buffer->in_min_iteration_) =
      edge.min_iteration;
  // An empty name changes nothing, so a late-bound scale set by the first link of an accumulator
  // survives a second link without one.
  if (!edge.scale_buffer_name_x.empty())
    program_buffer->SetScaleBufferName(0, edge.scale_buffer_name_x);
  if (!edge.scale_buffer_name_y.empty())
    program_buffer->SetScaleBufferName(1, edge.scale_buffer_name_y);
  return program_buffer;
}

Pipeline* PipelineBuilder::Finish() {
  // The order is derived from the links, so every stage and link must be in place by now. A cycle
  // among unmapped stages is fatal here.
  pipeline_->ComputeTopologicalOrder();
  return pipeline_.get();
}

PipelineStage* PipelineBuilder::stage(const std::string& name) const {
  const auto it = stages_by_name_.find(name);
  CHECK(it != stages_by_name_.end()) << "no stage " << name;
  return it->second;
}

PipelineBuffer* PipelineBuilder::buffer(const std::string& program_buffer_name) const {
  const auto it = buffers_by_name_.find(program_buffer_name);
  CHECK(it != buffers_by_name_.end()) << "no buffer " << program_buffer_name;
  return it->second;
}

}  // namespace representation_testing
