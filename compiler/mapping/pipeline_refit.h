// Re-fitting a pipeline's regions to new transfer regions: the regions of
// its stages and buffers recomputed from the DMA stages', with or without the
// alignment phases of the shape it was compiled for, and a transfer pointed
// at its new region.
#ifndef COMPILER_MAPPING_PIPELINE_REFIT_H_
#define COMPILER_MAPPING_PIPELINE_REFIT_H_

#include <string>

#include "base/image_region.h"
#include "compiler/mapping/pipeline_shape_record.h"

class Pipeline;
struct DmaOperation;
struct TranslatorOptions;

namespace mapping {

// Recomputes the region of every stage and buffer from the DMA stages'
// regions (ImageRegionCalculator), then matches the access boundaries
// between producers and consumers (AccessBoundaryMatcher with the options'
// match_boundaries, allow_shifted_dma_stages and cover_input_regions).
void CalculatePipelineShape(Pipeline* pipeline, const TranslatorOptions& options);

// As CalculatePipelineShape, but between the two steps every stage that does
// not read its own padded output gets back the alignment phase of its start
// in `original` (the shape the pipeline was compiled for): left (not for DMA
// stages) and top move down to the nearest value with the original's
// remainder modulo the stage's stride. Consumers are then not shifted
// (match_boundaries off). Fatal "stage_shape_map_.count(stage->stage_id())
// > 0" (with the stage, as ApplyToPipeline) for a stage the shape lacks and
// "stride.x > 0" / "stride.y > 0" (with the stage) for a stride below 1.
void CalculatePipelineShapeWithOriginal(Pipeline* pipeline, const TranslatorOptions& options,
                                        const PipelineShape& original);

// A transfer's name with its new region.
struct NamedRegion {
  std::string name;
  base::ImageRegion region;
};

// Points `dma_operation` at the region: a new linear 16-bit description of
// the region's width and height with as many planes as the old description
// had planes x components (fatal "planes fits in int32" beyond), copied into
// the second description when there is one, and the origin (left, top).
// Fatal "Check failed: dma_operation->buffer_desc != nullptr " without a
// description.
void UpdateTransferRegion(const NamedRegion& named_region, DmaOperation* dma_operation);

}  // namespace mapping

#endif  // COMPILER_MAPPING_PIPELINE_REFIT_H_
