#include "compiler/mapping/pipeline_utils.h"

#include <sstream>

#include "base/logging.h"
#include "base/math_helpers.h"
#include "compiler/analysis/sliding_buffer_analyzer.h"
#include "compiler/mapping/buffer_size_calculator.h"
#include "compiler/representation/arithmetic.h"
#include "compiler/representation/pipeline.h"
#include "hardware/interfaces/ipu_description.h"

namespace mapping {

bool DoesRequireMapping(const PipelineBuffer* buffer) {
  switch (buffer->kind()) {
    case PipelineBuffer::INOUT:
      return !buffer->IsPassedToDependentStage();
    case PipelineBuffer::ACCUM:
    case PipelineBuffer::GROUP_LOCAL:
      return true;
    case PipelineBuffer::LUT:
    case PipelineBuffer::CONST:
    case PipelineBuffer::BLOCK_CONST:
      if (buffer->writers().empty()) return false;
      return !buffer->IsDmaPreloaded();
    case PipelineBuffer::LOCAL:
      for (const PipelineStage* reader : buffer->readers()) {
        const ProgramBuffer* program_buffer = buffer->GetReaderProgramBuffer(reader);
        if (program_buffer->fixed_storage_ != 0) continue;
        // Formed in 64 bits and checked to fit: scales come from stored graphs.
        const int32_t size = base::CheckedInt32(representation::CheckedMulAdd(
            representation::CheckedMulAdd(program_buffer->ComponentRange().length(),
                                          program_buffer->scale_x_, 0),
            program_buffer->scale_y_, 0));
        if (size > 0) return true;
      }
      return false;
    case PipelineBuffer::INST:
      return false;
    default:
      LOG_UNREACHABLE();
      return false;
  }
}

bool DoesRequireMapping(const PipelineStage* stage) {
  if (stage->IsComputeStage()) return true;
  if (!stage->GetProducerStages().empty()) {
    if (stage->dependent_stages().empty()) {
      for (const PipelineBuffer* buffer : stage->input_buffers()) {
        CHECK(DoesRequireMapping(buffer));
      }
    }
    return true;
  }
  bool require_line_buffer = false;
  bool first = true;
  for (const PipelineBuffer* buffer : stage->output_buffers()) {
    if (first) {
      require_line_buffer = DoesRequireMapping(buffer);
      first = false;
    } else {
      CHECK_EQ(require_line_buffer, DoesRequireMapping(buffer));
    }
  }
  return require_line_buffer;
}

}  // namespace mapping

// ------------------------------------------- equivalence of two pipelines

namespace mapping {
namespace {

// Comparison operands with the text forms the equivalence check prints.
struct AlignmentText {
  StartAddressAlignment alignment;
  bool operator==(const AlignmentText& o) const { return alignment == o.alignment; }
};

std::ostream& operator<<(std::ostream& os, const AlignmentText& text) {
  return os << text.alignment.x << ":" << text.alignment.y << "/" << text.alignment.x_offset << ":"
            << text.alignment.y_offset;
}

struct OffsetPairText {
  int32_t first;
  int32_t second;
  bool operator==(const OffsetPairText& o) const { return first == o.first && second == o.second; }
};

std::ostream& operator<<(std::ostream& os, const OffsetPairText& text) {
  return os << "(" << text.first << ":" << text.second << ")";
}

}  // namespace

// A comparison check whose text names an expression other than the operands
// compared (wrapped for printing, or read through another accessor).
#define EQUIVALENCE_CHECK_EQ(expression, val1, val2)                  \
  while (std::string* equivalence_check_result =                      \
             ::base_logging::CheckEqImpl((val1), (val2), expression)) \
  ::base_logging::LogMessageFatal(__FILE__, __LINE__, equivalence_check_result)

bool StageIdLess::operator()(const PipelineStage* a, const PipelineStage* b) const {
  return a->stage_id() < b->stage_id();
}

bool BufferIdLess::operator()(const PipelineBuffer* a, const PipelineBuffer* b) const {
  return a->buffer_id() < b->buffer_id();
}

PipelineMatching MatchPipelines(const Pipeline& one, const Pipeline& two) {
  PipelineMatching matching;
  matching.one = &one;
  matching.two = &two;
  for (const PipelineStage* stage : one.stages()) {
    if (!DoesRequireMapping(stage)) continue;
    const PipelineStage* other_stage = two.FindStageById(stage->stage_id());
    CHECK(other_stage != nullptr) << stage->name();
    CHECK(mapping::DoesRequireMapping(other_stage)) << stage->name();
    matching.stages[stage] = other_stage;
  }
  for (const PipelineBuffer* buffer : one.buffers()) {
    if (!DoesRequireMapping(buffer)) continue;
    const PipelineBuffer* other_buffer = two.FindBufferById(buffer->buffer_id());
    CHECK(other_buffer != nullptr) << buffer->name();
    CHECK(mapping::DoesRequireMapping(other_buffer)) << buffer->name();
    matching.buffers[buffer] = other_buffer;
  }
  return matching;
}

void CheckSameSizing(const ProgramBuffer& one, const ProgramBuffer& two) {
  CHECK(one.HasSameSizingFactors(two));
  EQUIVALENCE_CHECK_EQ("one.write_offset_x_ == two.write_offset_x_",
                       (OffsetPairText{one.write_min_x_, one.write_max_x_}),
                       (OffsetPairText{two.write_min_x_, two.write_max_x_}))
      << one.DebugString();
  EQUIVALENCE_CHECK_EQ("one.write_offset_y_ == two.write_offset_y_",
                       (OffsetPairText{one.write_min_y_, one.write_max_y_}),
                       (OffsetPairText{two.write_min_y_, two.write_max_y_}))
      << one.DebugString();
}

void CheckProgramsEquivalent(const Pipeline& pipeline_one, const Pipeline& pipeline_two) {
  const PipelineMatching matching = MatchPipelines(pipeline_one, pipeline_two);
  for (const auto& [stage_one, stage_two] : matching.stages) {
    const PipelineStage& one = *stage_one;
    const PipelineStage& two = *stage_two;
    CHECK_EQ(one.kind(), two.kind()) << one.name();
    CHECK_EQ(one.stage_id(), two.stage_id()) << one.name();
    CHECK_EQ(one.GetProgramOrDmaName(), two.GetProgramOrDmaName()) << one.name();
    if (!one.IsComputeStage()) continue;
    CHECK_EQ(one.program()->HasStartAddressAlignment(), two.program()->HasStartAddressAlignment())
        << one.name();
    if (one.program()->HasStartAddressAlignment()) {
      EQUIVALENCE_CHECK_EQ(
          "one.program()->GetStartAddressAlignment() == two.program()->GetStartAddressAlignment()",
          AlignmentText{one.program()->GetStartAddressAlignment()},
          AlignmentText{two.program()->GetStartAddressAlignment()})
          << one.name();
    }
  }
  for (const auto& [buffer_one, buffer_two] : matching.buffers) {
    const PipelineBuffer& one = *buffer_one;
    const PipelineBuffer& two = *buffer_two;
    CHECK_EQ(one.kind(), two.kind()) << one.name();
    CHECK_EQ(one.buffer_id(), two.buffer_id()) << one.name();
    CHECK_EQ(one.program_buffer_name(), two.program_buffer_name()) << one.name();
    EQUIVALENCE_CHECK_EQ("one.padding_parameter().method == two.padding_parameter().method",
                         one.padding().method, two.padding().method)
        << one.name();
  }
  for (const auto& [stage_one, stage_two] : matching.stages) {
    if (stage_one->IsDmaStage()) continue;
    for (const PipelineBuffer* input : stage_one->input_buffers()) {
      const auto it = matching.buffers.find(input);
      if (it == matching.buffers.end()) continue;
      CheckSameSizing(*input->GetReaderProgramBuffer(stage_one),
                      *it->second->GetReaderProgramBuffer(stage_two));
    }
    for (const PipelineBuffer* output : stage_one->output_buffers()) {
      const auto it = matching.buffers.find(output);
      if (it == matching.buffers.end()) continue;
      CheckSameSizing(*output->GetWriterProgramBuffer(stage_one),
                      *it->second->GetWriterProgramBuffer(stage_two));
    }
  }
}

#undef EQUIVALENCE_CHECK_EQ

}  // namespace mapping

// ------------------------------------------- the pipeline shape record and
// the line-buffer sizes of a re-fitted pipeline

namespace mapping {
namespace {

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
    if (with_linebuffer_sizes) buffer->set_preferred_size(buffer_shape.lb_size);
  }
}

std::ostream& operator<<(std::ostream& os, const PipelineShape& shape) {
  os << "PipelineShape: " << std::endl;
  for (const auto& [id, region] : shape.stage_shape_map_) {
    os << "  " << id << " : " << region << std::endl;
  }
  for (const auto& [id, buffer_shape] : shape.buffer_shape_map_) {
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
    if (!mapping::DoesRequireMapping(buffer)) continue;
    CHECK_GT(buffer_map.count(buffer->buffer_id()), 0) << buffer->DebugString();
    LinebufferSize lb_size = buffer_map.at(buffer->buffer_id()).lb_size;
    CHECK(lb_size.IsValid());
    if (lb_size.IsSlidingBufferSize()) {
      lb_size.slot4 = analyzer.CalculateFbOffset(buffer, lb_size.sb_rows());
    }
    buffer->set_preferred_size(lb_size);
  }
}
