/*
 * Derives DMA stripe heights, sheet sizes and per-channel image regions from a pipeline stage, and
 * writes node borders into the pipeline's buffers as paddings. The direction of a transfer is read
 * from the stage's buffers: one with input buffers moves them out, one with only output buffers
 * fills them. Region bounds are inclusive throughout, so widths and right edges carry a one-column
 * correction. The stage queries leave the stage unchanged, while ApplyNodePaddings modifies the
 * pipeline.
 */
#include "host_sw/api/api_common_dma.h"

#include <algorithm>
#include <map>

#include "base/logging.h"
#include "compiler/common/mipi_parameter_values_calculator.h"
#include "compiler/mapping/image_region_split.h"
#include "compiler/mapping/pipeline_refit.h"
#include "compiler/representation/pipeline.h"
#include "host_sw/api/buffer_name.h"
#include "host_sw/api/node.h"

namespace {

int64_t Width(const base::ImageRegion& region) { return region.right - region.left + 1; }

// Rounds towards minus infinity. Integer division truncates towards zero, so negative values need
// their own branch: 6 gives 4, while -5 gives -8 rather than -4.
int64_t RoundDownTo4(int64_t x) { return x >= 0 ? x / 4 * 4 : -((-x + 3) / 4 * 4); }

// The region of the outside image the operation moves: its origin and the
// size of its buffer description.
base::ImageRegion OperationRegion(const DmaOperation& dma) {
  // The message names the operation, which the failed condition alone would not. For an origin of
  // (8, 4) and a 100 x 20 description the region is columns 8 to 107 and rows 4 to 23.
  CHECK(dma.buffer_desc != nullptr) << "DMA operation without buffer description: " << dma.name;
  return base::ImageRegion(dma.origin_x, dma.origin_x + dma.buffer_desc->width_ - 1, dma.origin_y,
                           dma.origin_y + dma.buffer_desc->height_ - 1);
}

base::ImageRegion Union(const base::ImageRegion& a, const base::ImageRegion& b) {
  // An invalid region counts as empty, which lets callers accumulate a union starting from a
  // region that holds nothing.
  if (!a.IsValid()) return b;
  if (!b.IsValid()) return a;
  return base::ImageRegion(std::min(a.left, b.left), std::max(a.right, b.right),
                           std::min(a.top, b.top), std::max(a.bottom, b.bottom));
}

}  // namespace

int32_t DmaStripeHeight(const PipelineStage& stage) {
  const DmaOperation& dma = *stage.dma_operation();
  // The order is the precedence: an overridden sheet wins even when a stripe height is set, and a
  // stripe height of 0 means that none was chosen.
  if (dma.override_sheet_size) return dma.sheet_height;
  if (dma.dma_stripe_height != 0) return dma.dma_stripe_height;
  return dma.default_sheet_height;
}

void ComputeDmaSheetDimensions(const PipelineStage& stage, bool mipi_is_input,
                               const CoordinatePair& default_sheet_size,
                               CoordinatePair* sheet_dimensions) {
  CHECK(sheet_dimensions != nullptr);
  const DmaOperation& dma = *stage.dma_operation();
  // MIPI transfers return early, so neither the sheet override nor the narrowing to a buffer
  // applies to them.
  if (stage.IsMipiDmaStage()) {
    CHECK(dma.buffer_desc != nullptr) << "MIPI transfer without buffer description: " << dma.name;
    MipiParameterValuesCalculator calculator;
    calculator.Calculate(*dma.buffer_desc);
    sheet_dimensions->x = calculator.GetSheetWidth(mipi_is_input);
    sheet_dimensions->y = default_sheet_size.y;
    return;
  }
  *sheet_dimensions = dma.override_sheet_size ? CoordinatePair{dma.sheet_width, dma.sheet_height}
                                              : default_sheet_size;
  if (stage.input_buffers().empty() && !stage.output_buffers().empty()) {
    // The lower bound of 4 matters for buffers of 1 to 3 columns, which round down to 0. The sheet
    // is only ever narrowed: a 30-column buffer turns a width of 64 into 28, a 200-column one
    // leaves it at 64.
    const int64_t buffer_width =
        std::max<int64_t>(4, RoundDownTo4(Width(stage.output_buffers()[0]->image_region())));
    if (buffer_width < sheet_dimensions->x) {
      sheet_dimensions->x = static_cast<int32_t>(buffer_width);
      VLOG(1) << "Shrinking sheet width to " << sheet_dimensions->x << "\n";
    }
  }
}

std::vector<DmaChannelRegion> ComputeDmaChannelRegions(const PipelineStage* stage) {
  CHECK(stage->IsDmaStage());
  const DmaOperation& dma = *stage->dma_operation();
  std::vector<DmaChannelRegion> regions;
  // Accumulates the union of the regions, whose top-left corner is the reference for the shift at
  // the end.
  base::ImageRegion united;
  if (!stage->input_buffers().empty()) {
    const std::vector<PipelineBuffer*>& inputs = stage->input_buffers();
    const base::ImageRegion operation_region = OperationRegion(dma);
    std::vector<base::ImageRegion> split;
    if (inputs.size() == 1) {
      split.push_back(operation_region);
    } else {
      // Splitting needs both values, so they are required only when several buffers share the
      // operation; a single buffer takes the whole region.
      CHECK_GT(dma.split_width, 0);
      CHECK_GT(dma.split_boundary, 0);
      split = mapping::SplitImageRegion(operation_region, static_cast<int32_t>(inputs.size()),
                                        dma.split_width, dma.split_boundary, false);
    }
    for (size_t i = 0; i < inputs.size(); ++i) {
      PipelineBuffer* input_buffer = inputs[i];
      const base::ImageRegion& channel_region = split[i];
      // Tested before the shift, while the channel region and the buffer region are still in the
      // same coordinates.
      CHECK(input_buffer->image_region().DoesInclude(channel_region))
          << "Buffer region: " << input_buffer->image_region()
          << ", channel region: " << channel_region;
      regions.push_back({input_buffer, channel_region});
      united = Union(united, channel_region);
    }
  } else {
    // The union is taken over the buffers' own regions, before they are widened or cut, so neither
    // step affects the shift.
    for (PipelineBuffer* output : stage->output_buffers()) {
      united = Union(united, output->image_region());
    }
    base::ImageRegion operation_region = OperationRegion(dma);
    // Aligns the left limit to a multiple of 4, so that cutting does not remove columns between
    // that boundary and the operation's origin.
    operation_region.left = RoundDownTo4(operation_region.left);
    for (PipelineBuffer* output : stage->output_buffers()) {
      base::ImageRegion region = output->image_region();
      // Rounds the width up to a multiple of 4 by moving only the right edge: columns 6 to 30 are
      // 25 wide and become 6 to 33.
      region.right = region.left + (Width(region) + 3) / 4 * 4 - 1;
      regions.push_back({output, base::Intersect(region, operation_region)});
    }
  }
  const base::ImageRegion& stage_region = stage->image_region();
  for (DmaChannelRegion& entry : regions) {
    base::ImageRegion& channel_region = entry.region;
    channel_region.left += stage_region.left - united.left;
    channel_region.top += stage_region.top - united.top;
    // Catches an output buffer that does not overlap the operation, whose intersection has its
    // left edge beyond its right.
    CHECK(channel_region.IsValid()) << channel_region;
  }
  return regions;
}

void ApplyNodePaddings(const std::vector<OskNode*>& nodes, const std::vector<std::string>& names,
                       Pipeline* pipeline) {
  CHECK_EQ(nodes.size(), names.size());
  std::map<std::string, OskNode*> node_by_name;
  for (size_t i = 0; i < nodes.size(); ++i) {
    OskNode* node = nodes[i];
    // Write nodes are left out of the map, so a buffer that shares a name with one is treated as
    // having no node.
    if (IsTransferNode(*node) && node->transfer_type() != OskNode::kTransferRead) continue;
    // emplace keeps an existing entry, which is what makes the first of two equal names win.
    node_by_name.emplace(names[i], node);
  }
  constexpr OskNode::Kind kInternal = OskNode::kInternal;
  for (PipelineBuffer* buffer : pipeline->buffers()) {
    if (buffer->kind() != PipelineBuffer::INOUT) continue;
    const std::string& name = buffer->program_buffer_name();
    // Starts without a padding and is assigned to the buffer even when no node is found, so any
    // earlier padding is replaced.
    hardware::PaddingParameter padding;
    auto it = node_by_name.find(StripSplitSuffix(name));
    if (it != node_by_name.end()) {
      const OskNode* node = it->second;
      padding = PaddingFromNode(*node);
      VLOG(1) << "Find padding parameter in Osknode for buffer " << name << ": " << padding;
      // The buffer's writer decides which kind of node may describe it.
      if (buffer->GetUniqueWriter()->IsDmaStage()) {
        CHECK(IsTransferNode(*node));
      } else {
        CHECK_EQ(node->kind(), kInternal);
      }
    }
    buffer->SetPadding(padding);
  }
  // Has to come last: the translator options override the paddings set from the nodes, and the
  // loop above would overwrite them.
  pipeline->EnforcePaddingMethod();
}
