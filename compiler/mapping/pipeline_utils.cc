/*
 * Compares two pipelines, records and restores regions and buffer sizes, and re-fits a pipeline to
 * new regions. Ids tie the parts together: the comparison pairs stages and buffers by id, and
 * PipelineShape keeps its records under the same ids. A record taken by GetPipelineShape can be
 * put back with ApplyToPipeline, supply sizes to ComputeLinebufferSizes, or give
 * CalculatePipelineShapeWithOriginal the stride phases to keep. Inconsistent input ends in a fatal
 * check, not in an error return, and the re-fit functions change the pipeline in place.
 */
#include "compiler/mapping/pipeline_utils.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <sstream>

#include "base/logging.h"
#include "base/math_helpers.h"
#include "compiler/analysis/sliding_buffer_analyzer.h"
#include "compiler/mapping/access_boundary_matcher.h"
#include "compiler/mapping/buffer_size_calculator.h"
#include "compiler/mapping/image_region_calculator.h"
#include "compiler/mapping/pipeline_helpers.h"
#include "compiler/representation/arithmetic.h"
#include "compiler/representation/dma_operation.h"
#include "compiler/representation/pipeline.h"
#include "compiler/representation/program_properties.h"
#include "compiler/translation/translator_options.h"
#include "hardware/interfaces/ipu_description.h"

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

// Joins the lower and upper write offset of one axis, so a mismatch in either prints both as
// (min:max).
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

// Pairs by id the stages and buffers of `one` that require mapping with their counterparts in
// `two`; a counterpart that is absent or needs no mapping is fatal. The result holds plain
// pointers into both pipelines, so it must not outlive them.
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

// Sizing factors alone do not settle it: the write offsets of both axes have to agree as well.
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

// Works in three passes over one matching: stage identity and alignment, then buffer identity and
// padding, then the sizing seen by each compute stage. The first difference is fatal, so returning
// at all means that these properties agree.
void CheckProgramsEquivalent(const Pipeline& pipeline_one, const Pipeline& pipeline_two) {
  const PipelineMatching matching = MatchPipelines(pipeline_one, pipeline_two);
  for (const auto& [stage_one, stage_two] : matching.stages) {
    const PipelineStage& one = *stage_one;
    const PipelineStage& two = *stage_two;
    CHECK_EQ(one.kind(), two.kind()) << one.name();
    CHECK_EQ(one.stage_id(), two.stage_id()) << one.name();
    CHECK_EQ(one.GetProgramOrDmaName(), two.GetProgramOrDmaName()) << one.name();
    // The checks below go through program(), which is consulted for compute stages only.
    if (!one.IsComputeStage()) continue;
    // Presence has to agree first, so that testing `one` alone is enough before reading the
    // alignment of both.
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
  // Sizing is held by the program buffer of a reader or writer, not by the pipeline buffer, so it
  // is compared for each pair of stage and buffer and needs both maps of the matching.
  for (const auto& [stage_one, stage_two] : matching.stages) {
    if (stage_one->IsDmaStage()) continue;
    for (const PipelineBuffer* input : stage_one->input_buffers()) {
      const auto it = matching.buffers.find(input);
      // Buffers that require no mapping were left out of the matching, so they are passed over
      // here and not treated as an error.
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

// Image buffers are recorded even if they require no mapping. GetPipelineShape and ApplyToPipeline
// must share this test: if applying accepted more buffers than recording, its lookup check would
// fail.
bool IsInShape(const PipelineBuffer* buffer) {
  return buffer->IsImageBuffer() || DoesRequireMapping(buffer);
}

}  // namespace

// Takes a snapshot by id: the region of every stage, mapped or not, and for the buffers in the
// shape also their components and preferred size. ApplyToPipeline is the inverse.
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

// The pipeline needs a record for each of its stages and each buffer in the shape, though it may
// be another pipeline with the same ids. Records with ids that the pipeline lacks are ignored.
void PipelineShape::ApplyToPipeline(Pipeline* pipeline, bool with_linebuffer_sizes) const {
  for (PipelineStage* stage : pipeline->stages()) {
    // Checked ahead of at() so that a missing record is reported together with the stage it
    // belongs to.
    CHECK_GT(stage_shape_map_.count(stage->stage_id()), 0) << stage->DebugString();
    stage->set_image_region(stage_shape_map_.at(stage->stage_id()));
  }
  for (PipelineBuffer* buffer : pipeline->buffers()) {
    if (!IsInShape(buffer)) continue;
    CHECK_GT(buffer_shape_map_.count(buffer->buffer_id()), 0) << buffer->DebugString();
    const BufferShape& buffer_shape = buffer_shape_map_.at(buffer->buffer_id());
    buffer->set_image_region(buffer_shape.image_region);
    buffer->set_components(buffer_shape.components);
    // Without the flag the buffer keeps its present size. ComputeLinebufferSizes is the other way
    // to bring in the recorded sizes, and it also works out slot4 anew.
    if (with_linebuffer_sizes) buffer->set_preferred_size(buffer_shape.lb_size);
  }
}

std::ostream& operator<<(std::ostream& os, const PipelineShape& shape) {
  os << "PipelineShape: " << std::endl;
  for (const auto& [id, region] : shape.stage_shape_map_) {
    os << "  " << id << " : " << region << std::endl;
  }
  for (const auto& [id, buffer_shape] : shape.buffer_shape_map_) {
    // The byte count is not part of the record; it is worked out while printing from the size,
    // region and components.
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

// Takes over the recorded line buffer sizes for the buffers that require mapping and leaves
// regions and components alone. A missing record or an invalid size is fatal.
void Pipeline::ComputeLinebufferSizes(const mapping::PipelineShape& shape) {
  const std::map<int32_t, mapping::BufferShape>& buffer_map = shape.buffer_shape_map_;
  SlidingBufferAnalyzer analyzer(false);
  for (PipelineBuffer* buffer : buffers_) {
    if (!mapping::DoesRequireMapping(buffer)) continue;
    CHECK_GT(buffer_map.count(buffer->buffer_id()), 0) << buffer->DebugString();
    // A copy, so adjusting slot4 below leaves the record in the shape unchanged.
    LinebufferSize lb_size = buffer_map.at(buffer->buffer_id()).lb_size;
    CHECK(lb_size.IsValid());
    // For sliding buffers the recorded slot4 is not reused: the offset is calculated from this
    // pipeline's buffer and the recorded row count.
    if (lb_size.IsSlidingBufferSize()) {
      lb_size.slot4 = analyzer.CalculateFbOffset(buffer, lb_size.sb_rows());
    }
    buffer->set_preferred_size(lb_size);
  }
}

// ------------------------------------------- region re-fit: padding
// enforcement and the shape entry points

namespace mapping {
// Works in two steps whose order matters: the calculator sets the regions, and the matcher then
// adjusts the boundaries of those regions.
void CalculatePipelineShape(Pipeline* pipeline, const TranslatorOptions& options) {
  VLOG(1) << "Calcuating pipeline shape";
  {
    // The inner scope destroys the calculator before the matcher is built on the same pipeline.
    ImageRegionCalculator calculator(pipeline, options);
    calculator.Calculate();
  }
  AccessBoundaryMatcher matcher(pipeline, true, false, options.match_boundaries,
                                options.allow_shifted_dma_stages, options.cover_input_regions);
  static_cast<BaseTransformation&>(matcher).Apply();
}

// Like CalculatePipelineShape, but between the two steps it moves each region's left and top back
// to the position within the stride that the original region had. The original must hold a record
// for every stage that is not skipped below.
void CalculatePipelineShapeWithOriginal(Pipeline* pipeline, const TranslatorOptions& options,
                                        const PipelineShape& original) {
  VLOG(1) << "Calcuating pipeline shape";
  {
    ImageRegionCalculator calculator(pipeline, options);
    calculator.Calculate();
  }
  VLOG(2) << "Original shape: " << original;
  for (PipelineStage* stage : pipeline->stages()) {
    // These stages keep the region the calculator gave them and need no record in the original.
    if (ReadsOwnPaddedOutput(stage)) continue;
    // The shape comes with the pipeline, but from a stored graph: check it
    // before dividing by its strides.
    // The same check, in the same words, as ApplyToPipeline's.
    CHECK_AS(original.stage_shape_map_.count(stage->stage_id()) > 0,
             "stage_shape_map_.count(stage->stage_id()) > 0")
        << "(0 vs. 0) " << stage->DebugString();
    const base::ImageRegion& o = original.stage_shape_map_.at(stage->stage_id());
    const Point32 stride = stage->GetStride();
    CHECK_GT(stride.x, 0) << stage->DebugString();
    CHECK_GT(stride.y, 0) << stage->DebugString();
    // The phase is what remains of the original left edge after whole strides: left 6 at stride 4
    // gives 6 - 4 * 1 = 2. The product is formed in int64 so that it cannot wrap before the check.
    const int32_t px =
        base::CheckedInt32(o.left - int64_t{stride.x} * representation::FloorDiv(o.left, stride.x));
    const int32_t py =
        base::CheckedInt32(o.top - int64_t{stride.y} * representation::FloorDiv(o.top, stride.y));
    base::ImageRegion region = stage->image_region();
    // DMA transfers keep their columns; only their row phase comes back.
    if (!stage->IsDmaStage())
      region.left = base::round_down_to_remainder(region.left, stride.x, px);
    // Rounding goes down to the nearest value with the wanted phase: with stride 4 and phase 2, a
    // top of 9 becomes 6. Bottom and right are not touched, so the region grows and still covers
    // what was calculated.
    region.top = base::round_down_to_remainder(region.top, stride.y, py);
    stage->set_image_region(region);
  }
  // The fourth argument is fixed to false here, where CalculatePipelineShape passes
  // options.match_boundaries.
  AccessBoundaryMatcher matcher(pipeline, true, false, false, options.allow_shifted_dma_stages,
                                options.cover_input_regions);
  static_cast<BaseTransformation&>(matcher).Apply();
}

// Rebuilds the transfer's buffer description for the new region and moves its origin to the
// region's top left corner. The description is overwritten in place, so the pointer held by the
// operation stays the same, and it must not be null.
void UpdateTransferRegion(const NamedRegion& named_region, DmaOperation* dma_operation) {
  CHECK(dma_operation->buffer_desc != nullptr) << named_region.name;
  const base::ImageRegion& region = named_region.region;
  // This refers to the object that is overwritten further down, so the plane count has to be taken
  // from it before that.
  const hardware::BufferDescription& old_desc = *dma_operation->buffer_desc;
  // Sizes from requests and stored descriptions: form the product wide.
  const int64_t planes =
      representation::CheckedMulAdd(old_desc.planes_, old_desc.components_per_plane_, 0);
  CHECK(planes >= 0 && planes <= std::numeric_limits<int32_t>::max())
      << "planes fits in int32: " << planes << " for " << named_region.name;
  // Region bounds include both ends, hence the + 1: left 0 and right 4031 make a width of 4032.
  hardware::BufferDescription desc = hardware::MakeBufferDescription(
      region.right - region.left + 1, region.bottom - region.top + 1, planes, 16);
  // Sharing is reset explicitly, so the new description carries over no descriptor or offset from
  // the old one.
  desc.shareable = false;
  desc.share_fd = -1;
  desc.share_offset = 0;
  *dma_operation->buffer_desc = desc;
  // A second description is optional; if there is one, it gets the same contents as the first.
  if (dma_operation->second_buffer_desc != nullptr) *dma_operation->second_buffer_desc = desc;
  dma_operation->origin_x = base::CheckedInt32(region.left);
  dma_operation->origin_y = base::CheckedInt32(region.top);
}

}  // namespace mapping

// Replaces the padding of compute stage inputs as told by a program property whose items have the
// form name:method. Items are applied in order, so if two match the same buffer, the later one is
// set last.
void Pipeline::EnforcePaddingMethod() {
  for (PipelineStage* stage : compute_stages_) {
    const ProgramProperties& properties = stage->program()->properties();
    if (!properties.HasStringProperty(representation::kTranslatorOptionEnforcePaddingMethod)) {
      continue;
    }
    for (const std::string& item :
         properties.GetStringProperty(representation::kTranslatorOptionEnforcePaddingMethod)) {
      const std::vector<std::string> tokens = SplitString(item, ':', true);
      // An item must split into exactly a name and a method; anything else is fatal.
      CHECK_EQ(tokens.size(), 2);
      for (PipelineBuffer* buffer : stage->input_buffers()) {
        // This is a prefix match, not equality: the name "in" selects both "in" and "input".
        if (buffer->program_buffer_name().compare(0, tokens[0].size(), tokens[0]) != 0) continue;
        const std::string& method = tokens[1];
        // Starts from a fresh parameter, so nothing of the buffer's old padding survives unless a
        // branch copies it.
        hardware::PaddingParameter padding;
        if (method == "none") {
          padding.method = hardware::DO_NOT_PAD;
        } else if (method == "zero") {
          // Only the method is set; the constant itself stays at the default of value_or_period.
          padding.method = hardware::CONSTANT;
        } else if (method == "repeat") {
          padding.method = hardware::PERIODIC;
          padding.value_or_period = 1;
        } else if (method == "repeat_image") {
          // Periodic with period 0, not the repeat_image method.
          padding.method = hardware::PERIODIC;
        } else if (method == "mirror_image" || method == "mirror_interior") {
          padding.method =
              method == "mirror_image" ? hardware::MIRROR_IMAGE : hardware::MIRROR_INTERIOR;
          // The mirror methods keep the buffer's present padding region, which the fresh parameter
          // would otherwise drop.
          padding.padding_region = buffer->padding().padding_region;
        } else {
          LOG_UNREACHABLE() << "Invalid padding method option: " << method;
        }
        buffer->SetPadding(padding);
      }
    }
  }
}
