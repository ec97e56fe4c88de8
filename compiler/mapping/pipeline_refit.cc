/*
 * Recomputes a pipeline's regions from its DMA stages, and redescribes one transfer for a new
 * region. Both shape functions run the region calculator first and the boundary matcher last; the
 * variant with an original shape moves the stage starts in between, so the matcher works on the
 * moved regions. UpdateTransferRegion writes to the DMA operation alone.
 */
#include "compiler/mapping/pipeline_refit.h"

#include <limits>
#include <string>

#include "base/logging.h"
#include "base/math_helpers.h"
#include "compiler/mapping/access_boundary_matcher.h"
#include "compiler/mapping/image_region_calculator.h"
#include "compiler/mapping/pipeline_helpers.h"
#include "compiler/representation/arithmetic.h"
#include "compiler/representation/dma_operation.h"
#include "compiler/representation/pipeline.h"
#include "compiler/translation/translator_options.h"

namespace mapping {
void CalculatePipelineShape(Pipeline* pipeline, const TranslatorOptions& options) {
  VLOG(1) << "Calcuating pipeline shape";
  {
    // The block ends the calculator's lifetime before the matcher is built on the same pipeline.
    ImageRegionCalculator calculator(pipeline, options);
    calculator.Calculate();
  }
  AccessBoundaryMatcher matcher(pipeline, true, false, options.match_boundaries,
                                options.allow_shifted_dma_stages, options.cover_input_regions);
  static_cast<BaseTransformation&>(matcher).Apply();
}

void CalculatePipelineShapeWithOriginal(Pipeline* pipeline, const TranslatorOptions& options,
                                        const PipelineShape& original) {
  VLOG(1) << "Calcuating pipeline shape";
  {
    ImageRegionCalculator calculator(pipeline, options);
    calculator.Calculate();
  }
  VLOG(2) << "Original shape: " << original;
  for (PipelineStage* stage : pipeline->stages()) {
    // The skip comes before the lookup, so such a stage may be absent from the original shape
    // without a fatal error.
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
    // The phase is a floored remainder, so it lies in 0 .. stride - 1 for negative starts too:
    // with stride 4, left 6 gives 6 - 4 * 1 = 2 and left -1 gives -1 - 4 * -1 = 3.
    const int32_t px =
        base::CheckedInt32(o.left - int64_t{stride.x} * representation::FloorDiv(o.left, stride.x));
    const int32_t py =
        base::CheckedInt32(o.top - int64_t{stride.y} * representation::FloorDiv(o.top, stride.y));
    base::ImageRegion region = stage->image_region();
    // DMA transfers keep their columns; only their row phase comes back.
    if (!stage->IsDmaStage())
      region.left = base::round_down_to_remainder(region.left, stride.x, px);
    // Moving the start down while the end stays can only enlarge the region: top 0 with stride 4
    // and phase 2 becomes -2.
    region.top = base::round_down_to_remainder(region.top, stride.y, py);
    stage->set_image_region(region);
  }
  AccessBoundaryMatcher matcher(pipeline, true, false, false, options.allow_shifted_dma_stages,
                                options.cover_input_regions);
  static_cast<BaseTransformation&>(matcher).Apply();
}

void UpdateTransferRegion(const NamedRegion& named_region, DmaOperation* dma_operation) {
  CHECK(dma_operation->buffer_desc != nullptr) << named_region.name;
  const base::ImageRegion& region = named_region.region;
  // This is a reference, so the plane product has to be formed before the description is
  // overwritten below.
  const hardware::BufferDescription& old_desc = *dma_operation->buffer_desc;
  // Sizes from requests and stored descriptions: form the product wide.
  const int64_t planes =
      representation::CheckedMulAdd(old_desc.planes_, old_desc.components_per_plane_, 0);
  CHECK(planes >= 0 && planes <= std::numeric_limits<int32_t>::max())
      << "planes fits in int32: " << planes << " for " << named_region.name;
  // Region bounds are inclusive, hence the + 1: columns -8..119 are 128 wide.
  hardware::BufferDescription desc = hardware::MakeBufferDescription(
      region.right - region.left + 1, region.bottom - region.top + 1, planes, 16);
  // No sharing state is carried over from the old description; a share_fd of 7 there becomes -1.
  desc.shareable = false;
  desc.share_fd = -1;
  desc.share_offset = 0;
  *dma_operation->buffer_desc = desc;
  if (dma_operation->second_buffer_desc != nullptr) *dma_operation->second_buffer_desc = desc;
  dma_operation->origin_x = base::CheckedInt32(region.left);
  dma_operation->origin_y = base::CheckedInt32(region.top);
}

}  // namespace mapping
