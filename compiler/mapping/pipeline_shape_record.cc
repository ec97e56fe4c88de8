/*
 * Copies a pipeline's regions, component ranges and line-buffer sizes into two maps keyed by id,
 * writes them back, prints them, and gives buffers their line-buffer sizes. GetPipelineShape and
 * ApplyToPipeline select buffers with the same predicate, so a snapshot fits the pipeline it came
 * from as long as no stage or buffer has been added since. Sizes come either from
 * CalculatePipelineBufferSizes, which works them out anew, or from
 * Pipeline::ComputeLinebufferSizes, which takes the recorded ones and refreshes the offset of
 * sliding sizes.
 */
#include "compiler/mapping/pipeline_shape_record.h"

#include "base/logging.h"
#include "compiler/analysis/sliding_buffer_analyzer.h"
#include "compiler/mapping/buffer_size_calculator.h"
#include "compiler/representation/pipeline.h"
#include "compiler/translation/translator_options.h"
#include "hardware/interfaces/ipu_description.h"

namespace mapping {
namespace {

// Capture and write-back must share this filter: a buffer accepted only on write-back would have
// no entry and hit the CHECK in ApplyToPipeline.
bool IsInShape(const PipelineBuffer* buffer) {
  return buffer->IsImageBuffer() || DoesRequireMapping(buffer);
}

}  // namespace

PipelineShape GetPipelineShape(const Pipeline& pipeline) {
  PipelineShape shape;
  for (const PipelineStage* stage : pipeline.stages()) {
    shape.stage_shape_map_.emplace(stage->stage_id(), stage->image_region());
  }
  for (const PipelineBuffer* buffer : pipeline.buffers()) {
    if (!IsInShape(buffer)) continue;
    shape.buffer_shape_map_.emplace(
        buffer->buffer_id(),
        BufferShape{buffer->image_region(), buffer->components(), buffer->preferred_size()});
  }
  return shape;
}

void PipelineShape::ApplyToPipeline(Pipeline* pipeline, bool with_linebuffer_sizes) const {
  for (PipelineStage* stage : pipeline->stages()) {
    CHECK_GT(stage_shape_map_.count(stage->stage_id()), 0) << stage->DebugString();
    stage->set_image_region(stage_shape_map_.at(stage->stage_id()));
  }
  for (PipelineBuffer* buffer : pipeline->buffers()) {
    if (!IsInShape(buffer)) continue;
    CHECK_GT(buffer_shape_map_.count(buffer->buffer_id()), 0) << buffer->DebugString();
    const BufferShape& buffer_shape = buffer_shape_map_.at(buffer->buffer_id());
    buffer->set_image_region(buffer_shape.image_region);
    buffer->set_components(buffer_shape.components);
    // Without the flag the buffer keeps its earlier size, although its region and components have
    // just been replaced.
    if (with_linebuffer_sizes) buffer->set_preferred_size(buffer_shape.lb_size);
  }
}

std::ostream& operator<<(std::ostream& os, const PipelineShape& shape) {
  os << "PipelineShape: " << std::endl;
  for (const auto& [id, region] : shape.stage_shape_map_) {
    os << "  " << id << " : " << region << std::endl;
  }
  for (const auto& [id, buffer_shape] : shape.buffer_shape_map_) {
    // The byte count is not stored in the shape but computed here from the entry's size, region
    // and components.
    os << "  " << id << " : " << buffer_shape.image_region << " (" << buffer_shape.components.start
       << ":" << buffer_shape.components.end << ") " << buffer_shape.lb_size << ", bytes "
       << ComputeLinebufferSize(buffer_shape.lb_size, buffer_shape.image_region,
                                buffer_shape.components)
       << std::endl;
  }
  return os;
}

void CalculatePipelineBufferSizes(Pipeline* pipeline, const hardware::IpuDescription& ipu_desc,
                                  const TranslatorOptions& options) {
  VLOG(1) << "Calculating pipeline buffer sizes";
  BufferSizeCalculator calculator(pipeline, ipu_desc.stp_desc, options);
  calculator.Calculate();
}

}  // namespace mapping

void Pipeline::ComputeLinebufferSizes(const mapping::PipelineShape& shape) {
  const std::map<int32_t, mapping::BufferShape>& buffer_map = shape.buffer_shape_map_;
  SlidingBufferAnalyzer analyzer(false);
  for (PipelineBuffer* buffer : buffers_) {
    // This filter is narrower than the snapshot's: an image buffer that needs no mapping keeps its
    // current size and may be absent from the shape.
    if (!mapping::DoesRequireMapping(buffer)) continue;
    CHECK_GT(buffer_map.count(buffer->buffer_id()), 0) << buffer->DebugString();
    // This is a copy, so the new offset reaches the buffer while the recorded shape stays as it
    // was.
    LinebufferSize lb_size = buffer_map.at(buffer->buffer_id()).lb_size;
    CHECK(lb_size.IsValid());
    // A recorded sliding offset is always replaced by the one the analyzer finds for this buffer
    // and sb_rows; other valid sizes pass through unchanged.
    if (lb_size.IsSlidingBufferSize()) {
      lb_size.slot4 = analyzer.CalculateFbOffset(buffer, lb_size.sb_rows());
    }
    buffer->set_preferred_size(lb_size);
  }
}
