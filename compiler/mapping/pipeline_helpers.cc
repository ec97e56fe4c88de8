/*
 * Answers questions about the stages and buffers of a pipeline and gathers the numbers that a
 * compute stage's program takes by symbol name. CollectStageParameters is the main path: it writes
 * the loop bounds, then walks the image inputs and lets UpdateBound, AddInputRegion and
 * AddPaddingAmounts supply the rest, the last two chosen by padding method. Image regions include
 * their last row and column, while the end symbols are exclusive, hence the many additions of one.
 * Regions and preferred sizes are read as they stand, so they must be set before the real values
 * are collected. Only Pipeline::ComputeComponentRanges changes the pipeline.
 */
#include "compiler/mapping/pipeline_helpers.h"

#include <algorithm>

#include "base/logging.h"
#include "base/math_helpers.h"
#include "compiler/representation/arithmetic.h"
#include "hardware/interfaces/symbol_names.h"

namespace mapping {
namespace {

using common::hardware::BoundSymbolName;
using common::hardware::InputSymbolName;
using common::hardware::PaddingSymbolName;
using common::hardware::UpdateBoundSymbolName;
using representation::FloorDiv;

// These pick the bound in BoundSymbolName, whose last argument is the axis: start on axis 0 of
// "blur" is "__blur.start.0", end on axis 1 is "__blur.end.1".
constexpr int32_t kBoundStart = 0;
constexpr int32_t kBoundEnd = 1;

// Rounds up to a multiple of 16 and keeps a value that is one already: 4 gives 16, 64 stays 64.
int64_t RoundUp16(int64_t value) { return base::round_up_to_remainder(value, 16, 0); }

// The last program coordinate of the divisor block that holds `p`, when
// the buffer is not scaled up on that axis.
int32_t LastOfDivisorBlock(int32_t p, int64_t min_offset, int64_t divisor) {
  // With divisor 2 and min_offset 0, p = 30 lies in block 15, which ends at 15 * 2 + 1 = 31. With
  // divisor 1 the result is p itself. The division must round down: for p = -1 it gives block -1
  // and the end -1, where truncation would give block 0 and the end 1.
  return base::CheckedInt32(FloorDiv(p + min_offset, divisor) * divisor + divisor - 1 - min_offset);
}

// The update bound of an input buffer: the first buffer row that the next
// step of the stage may overwrite, in program coordinates.
int64_t UpdateBound(const PipelineBuffer* input, const ProgramBuffer* buffer,
                    bool collect_name_only) {
  const LinebufferSize& size = input->preferred_size();
  const int64_t top = input->image_region().top;
  int64_t y;
  // A size that has not been chosen yet matches none of these conditions and falls through to the
  // last branch. The rows are added in 64 bits so that the sum cannot overflow.
  if (size.buffer_type == LinebufferSize::MAPPING_SLIDING && size.sb_cols() > 0 &&
      int64_t{size.fb_rows()} + size.sb_rows() >= 1) {
    y = top + size.fb_offset() + size.reuse_rows();
  } else if (size.buffer_type == LinebufferSize::MAPPING_FULLWIDTH && size.fb_rows() > 0) {
    // A full-width buffer has no fb_offset term: top 16 and 3 reused rows give row 19.
    y = top + size.reuse_rows();
  } else if (size.buffer_type == LinebufferSize::MAPPING_CONSTANT && size.num_entries() > 0) {
    // A constant buffer with entries has no row to derive a bound from. This is fatal even when
    // only names are collected.
    LOG(FATAL) << "Invalid line buffer size: " << size;
    return 0;
  } else {
    // Without a usable size there is no bound; 0 merely fills the entry so that the symbol name
    // still gets collected.
    CHECK(collect_name_only);
    return 0;
  }
  // Only y is used, so the x passed in does not matter. Through a divisor of 2, buffer row 22
  // becomes program row 44.
  return buffer->UnmapPoint(0, y).y;
}

void AddInputRegion(const std::string& program_name, const PipelineBuffer* input,
                    const ProgramBuffer* buffer, bool collect_name_only, bool one_dimensional,
                    std::map<std::string, int64_t>* parameters) {
  const hardware::PaddingParameter& padding = input->padding();
  // A plain padding may leave its padding region unset, and it gets the left and top symbols
  // whatever its method.
  const bool plain = padding.method == hardware::PERIODIC || padding.value_or_period == 0;
  if (!plain && !padding.padding_region.IsValid()) {
    CHECK(collect_name_only) << input->DebugString();
  }
  const base::ImageRegion& buffer_region = input->image_region();
  const Point32 top_left = buffer->UnmapPoint(buffer_region.left, buffer_region.top);
  Point32 bottom_right = buffer->UnmapPoint(buffer_region.right, buffer_region.bottom);
  // With a divisor, several program coordinates share one buffer column, and the end must cover
  // the last of them. For divisor 2 and no offset, column 15 unmaps to 30 and is moved to 31, so
  // the "right" symbol becomes 32.
  if (buffer->scale_x_ == 1) {
    bottom_right.x = LastOfDivisorBlock(bottom_right.x, buffer->min_offset_x_, buffer->divisor_x_);
  }
  if (buffer->scale_y_ == 1) {
    bottom_right.y = LastOfDivisorBlock(bottom_right.y, buffer->min_offset_y_, buffer->divisor_y_);
  }
  // Together these checks pin the corner down: it still maps into the buffer region, and one step
  // further on either axis leaves it. The second half is not asked of fractionally resampled
  // buffers.
  CHECK_LE(buffer->MapExecutionToBufferCoord(bottom_right.x, 0).x, buffer_region.right);
  CHECK_LE(buffer->MapExecutionToBufferCoord(0, bottom_right.y).y, buffer_region.bottom);
  if (!buffer->IsFractionallyResampled()) {
    CHECK_GT(buffer->MapExecutionToBufferCoord(bottom_right.x + 1, 0).x, buffer_region.right);
    CHECK_GT(buffer->MapExecutionToBufferCoord(0, bottom_right.y + 1).y, buffer_region.bottom);
  }
  const std::string& name = input->program_buffer_name();
  // This relies on the numeric order of the padding methods: one below MIRROR_IMAGE that is not
  // plain, such as SYMMETRIC with value 2, gets only the right and bottom symbols.
  const bool with_start = padding.method >= hardware::MIRROR_IMAGE || plain;
  if (with_start) parameters->emplace(InputSymbolName(program_name, name, "left"), top_left.x);
  // Widening before the addition keeps the exclusive end from overflowing 32 bits.
  parameters->emplace(InputSymbolName(program_name, name, "right"), int64_t{bottom_right.x} + 1);
  if (one_dimensional) return;
  if (with_start) parameters->emplace(InputSymbolName(program_name, name, "top"), top_left.y);
  parameters->emplace(InputSymbolName(program_name, name, "bottom"), int64_t{bottom_right.y} + 1);
}

void AddPaddingAmounts(const std::string& program_name, const base::ImageRegion& stage_region,
                       const PipelineBuffer* input, const ProgramBuffer* buffer,
                       std::map<std::string, int64_t>* parameters) {
  // The stage region widened by one block of 16 beyond its rounded width:
  // what the stage may read past its region.
  base::ImageRegion widened = stage_region;
  // For a stage region of 0 to 63, the 64 columns stay 64 and right becomes 0 + 64 + 15 = 79, one
  // block more. Only x gets the extra block; rows 0 to 31 just stay rounded, ending at 31.
  widened.right = stage_region.left + RoundUp16(stage_region.right + 1 - stage_region.left) + 15;
  widened.bottom = stage_region.top + RoundUp16(stage_region.bottom + 1 - stage_region.top) - 1;
  const base::ImageRegion access = buffer->AccessRegion(widened);
  const hardware::PaddingParameter& padding = input->padding();
  // The amount is how far the access goes past the padding region, but at least 1, so the rounding
  // below never yields 0. An access up to 80 with a padding region up to 77 gives 3,
  // MIRROR_INTERIOR makes it 4, and the symbol gets 16.
  int64_t dx = std::max<int64_t>(access.right - padding.padding_region.right, 1);
  int64_t dy = std::max<int64_t>(access.bottom - padding.padding_region.bottom, 1);
  if (padding.method == hardware::MIRROR_INTERIOR) ++dx, ++dy;
  const std::string& name = input->program_buffer_name();
  parameters->emplace(PaddingSymbolName(program_name, name, "right"), RoundUp16(dx));
  parameters->emplace(PaddingSymbolName(program_name, name, "bottom"), RoundUp16(dy));
}

}  // namespace

base::Range ComputeComponentRange(const PipelineBuffer* buffer, bool emulate_32bit) {
  const PipelineStage* writer = buffer->GetUniqueWriter();
  if (writer->IsComputeStage()) return buffer->GetWriterProgramBuffer(writer)->ComponentRange();
  CHECK(writer->IsDmaStage());
  const hardware::BufferDescription* dma_desc = writer->dma_operation()->buffer_desc;
  if (dma_desc != nullptr) {
    if (buffer->kind() == PipelineBuffer::CONST) CHECK_EQ(dma_desc->planes_, 1);
    int64_t n = dma_desc->planes_ * dma_desc->components_per_plane_;
    // Under emulation a 32-bit component takes two entries, so two planes of one component give 0
    // to 3 instead of 0 to 1. This is accepted for the linear layout only.
    if (emulate_32bit && dma_desc->bits_per_component_ == 32) {
      CHECK_EQ(dma_desc->layout_, hardware::BUFFER_LAYOUT_LINEAR) << *dma_desc;
      n *= 2;
    }
    return base::Range(0, base::CheckedInt32(n - 1));
  }
  base::Range component_range;
  // The first range is taken as it is, since joining it with a default Range could distort it. A
  // buffer without readers returns that default.
  bool first = true;
  for (const PipelineStage* reader : buffer->readers()) {
    const base::Range range = buffer->GetReaderProgramBuffer(reader)->ComponentRange();
    if (first) {
      component_range = range;
      first = false;
      continue;
    }
    // The check looks at the range gathered so far, not at the new one, so the order of the
    // readers counts: (0, 3) then (2, 5) gives (0, 5), but (1, 3) then (0, 2) is fatal. A single
    // reader may start anywhere.
    CHECK_AS(component_range.start == 0, "component_range.start() == 0")
        << "(" << component_range.start << " vs. 0) ";
    component_range = base::Range(std::min(component_range.start, range.start),
                                  std::max(component_range.end, range.end));
  }
  return component_range;
}

bool HasGlobalReductions(const PipelineStage* stage) {
  if (stage->IsDmaStage()) return false;
  size_t num_global_reductions = 0;
  for (const PipelineBuffer* output : stage->output_buffers()) {
    if (output->kind() != PipelineBuffer::ACCUM) continue;
    const ProgramBuffer* buffer = output->GetWriterProgramBuffer(stage);
    if (buffer->divisor_x_ >= 256 && buffer->divisor_y_ >= 256) ++num_global_reductions;
  }
  if (num_global_reductions == 0) return false;
  // The count is compared with all outputs, including those skipped above for their kind, so one
  // global reduction beside an ordinary output is fatal rather than false.
  CHECK_EQ(num_global_reductions, stage->output_buffers().size()) << "stage: " << stage->name();
  return true;
}

namespace {

bool IsGatherDmaStage(const PipelineStage* stage, GatherChannelInfo::Type type) {
  // The stage kind is tested first because only a DMA stage has a DMA operation to look into.
  if (!stage->IsDmaStage()) return false;
  const DmaOperation* op = stage->dma_operation();
  return op->buffer_desc != nullptr && op->gather_mode && op->gather_channel_info.type == type;
}

}  // namespace

bool IsGatherOutputTransfer(const PipelineStage* stage) {
  return IsGatherDmaStage(stage, GatherChannelInfo::kGatherCoordinate) &&
         stage->output_buffers().empty();
}

bool IsGatherInputTransfer(const PipelineStage* stage) {
  return IsGatherDmaStage(stage, GatherChannelInfo::kGatherData) && stage->input_buffers().empty();
}

bool IsGatherTransfer(const PipelineStage* stage) {
  return IsGatherOutputTransfer(stage) || IsGatherInputTransfer(stage);
}

std::string MakeInternalNodeName(const std::string& name, bool is_input) {
  // No separator goes before the name: "img" as an input becomes "__osk_internal_node_inimg".
  return std::string("__osk_internal_node") + (is_input ? "_in" : "_out") + name;
}

std::map<std::string, int64_t> CollectStageParameters(const PipelineStage* stage,
                                                      bool collect_name_only,
                                                      bool one_dimensional) {
  CHECK(stage->IsComputeStage());
  const std::string& program_name = stage->program()->name();
  const base::ImageRegion& region = stage->image_region();
  // Entries are added with emplace, so if a symbol name came up twice, the first value would stay.
  std::map<std::string, int64_t> parameters;
  parameters.emplace(BoundSymbolName(program_name, kBoundStart, 0), region.left);
  parameters.emplace(BoundSymbolName(program_name, kBoundEnd, 0), region.right + 1);
  if (!one_dimensional) {
    parameters.emplace(BoundSymbolName(program_name, kBoundStart, 1), region.top);
    parameters.emplace(BoundSymbolName(program_name, kBoundEnd, 1), region.bottom + 1);
  }
  for (const PipelineBuffer* input : stage->input_buffers()) {
    if (!input->IsImageBuffer()) continue;
    const ProgramBuffer* buffer = input->GetReaderProgramBuffer(stage);
    if (!one_dimensional) {
      // The update bound is written for image inputs of any padding method, even unpadded ones.
      parameters.emplace(UpdateBoundSymbolName(program_name, input->program_buffer_name(), "top"),
                         UpdateBound(input, buffer, collect_name_only));
    }
    // The method is compared as a number, so the enum order matters: no padding and CONSTANT lie
    // below PERIODIC and add no input symbols, and the range from MIRROR_IMAGE to REPEAT_IMAGE
    // adds padding amounts as well.
    const int32_t method = input->padding().method;
    if (method >= hardware::PERIODIC) {
      AddInputRegion(program_name, input, buffer, collect_name_only, one_dimensional, &parameters);
    }
    if (method >= hardware::MIRROR_IMAGE && method <= hardware::REPEAT_IMAGE) {
      AddPaddingAmounts(program_name, region, input, buffer, &parameters);
    }
  }
  return parameters;
}

bool ReadsOwnPaddedOutput(const PipelineStage* stage) {
  for (const PipelineBuffer* output : stage->output_buffers()) {
    if (output->IsReadByWriter() && output->padding().method >= hardware::PERIODIC) return true;
  }
  return false;
}

std::map<const PipelineStage*, StartAddressAlignment> CollectStartAddressAlignments(
    const Pipeline& pipeline) {
  std::map<const PipelineStage*, StartAddressAlignment> alignments;
  for (const PipelineStage* stage : pipeline.compute_stages()) {
    CHECK(!stage->IsDmaStage());
    // A stage without an alignment gets no entry, so lookups must allow for a missing key. The map
    // is ordered by pointer, not by stage id.
    if (stage->program()->HasStartAddressAlignment()) {
      alignments[stage] = stage->program()->GetStartAddressAlignment();
    }
  }
  return alignments;
}

}  // namespace mapping

// Each range is derived from program buffers and DMA descriptions, not from the ranges stored
// here, so the order of the buffers does not matter. Every buffer needs its unique writer by now.
void Pipeline::ComputeComponentRanges(bool emulate_32bit) {
  for (PipelineBuffer* buffer : buffers_) {
    buffer->set_components(mapping::ComputeComponentRange(buffer, emulate_32bit));
  }
}
