// The equivalence check of two mapped pipelines, the pipeline shape record
// with the line-buffer sizing of a re-fitted pipeline, and the entry points
// that re-fit a pipeline's regions to new transfer regions. The mapping
// predicates (DoesRequireMapping) live with the pipeline they ask about, the
// splitting of regions into slices in image_region_split.h.
#ifndef COMPILER_MAPPING_PIPELINE_UTILS_H_
#define COMPILER_MAPPING_PIPELINE_UTILS_H_

#include <cstdint>
#include <map>
#include <ostream>
#include <string>
#include <vector>

#include "base/image_region.h"
#include "base/range.h"
#include "compiler/common/hardware/linebuffer_size.h"
#include "compiler/representation/pipeline.h"

class Pipeline;
class PipelineBuffer;
class PipelineStage;
class ProgramBuffer;
struct DmaOperation;
struct TranslatorOptions;
namespace hardware {
struct IpuDescription;
}  // namespace hardware

namespace mapping {

// The equivalence check of two mapped pipelines.

// The stages and buffers of two pipelines that must have been mapped alike:
// each mapped stage (buffer) of `one` with the stage (buffer) of `two` that
// has the same id, keyed in id order. Nothing is owned; both pipelines must
// outlive the matching.
struct PipelineMatching {
  const Pipeline* one = nullptr;
  const Pipeline* two = nullptr;
  std::map<const PipelineStage*, const PipelineStage*, StageIdLess> stages;
  std::map<const PipelineBuffer*, const PipelineBuffer*, BufferIdLess> buffers;
};

// Matches every mapped stage and buffer of `one`. Fatal when `two` has no
// stage (buffer) of that id ("Check failed: other_stage != nullptr ") or
// does not map it ("Check failed: mapping::DoesRequireMapping(other_buffer) "
// and the name). Mapped stages and buffers of `two` without a partner in
// `one` are not noticed: callers compare the stage counts first.
PipelineMatching MatchPipelines(const Pipeline& one, const Pipeline& two);

// Returns only when the two pipelines agree in all their mapping depends on:
// per matched stage its kind, id, program or DMA name and the program's
// start-address alignment; per matched buffer its kind, id, program-buffer
// name and padding method (the padding value may differ); and the sizing of
// every program buffer through which a compute stage reads or writes a
// matched buffer. The first difference is fatal, naming both values.
void CheckProgramsEquivalent(const Pipeline& one, const Pipeline& two);

// Fatal unless the two program buffers have the same sizing factors
// ("Check failed: one.HasSameSizingFactors(two) ") and write offsets in x and
// y (both pairs printed as "(min:max)", then the text of `one`).
void CheckSameSizing(const ProgramBuffer& one, const ProgramBuffer& two);

// The pipeline shape record: a snapshot of a pipeline's regions, component
// ranges and line-buffer sizes that can be written back, and the two ways of
// giving a re-fitted pipeline its line-buffer sizes.
struct BufferShape {
  base::ImageRegion image_region;
  base::Range components;
  LinebufferSize lb_size;
};

// A plain value, ordered by ascending stage and buffer id.
class PipelineShape {
 public:
  // Writes every stage's region, and every INOUT, ACCUM or mapped buffer's
  // region and components (and, with `with_linebuffer_sizes`, its size)
  // back into `pipeline`. Fatal
  // "stage_shape_map_.count(stage->stage_id()) > 0" (with the stage) or
  // "buffer_shape_map_.count(buffer->buffer_id()) > 0" for a missing id.
  void ApplyToPipeline(Pipeline* pipeline, bool with_linebuffer_sizes) const;

  std::map<int32_t, base::ImageRegion> stage_shape_map_;
  std::map<int32_t, BufferShape> buffer_shape_map_;
};

// Every stage, and every buffer that is INOUT, ACCUM or requires mapping;
// a repeated id keeps its first entry.
PipelineShape GetPipelineShape(const Pipeline& pipeline);

// "PipelineShape: " and a line per stage ("  <id> : <region>") and per
// buffer ("  <id> : <region> (<components>) <size>, bytes <line-buffer bytes>").
std::ostream& operator<<(std::ostream& os, const PipelineShape& shape);

// Recomputes the line-buffer size of every buffer with a BufferSizeCalculator
// over the stencil processor of `ipu_desc`.
void CalculatePipelineBufferSizes(Pipeline* pipeline, const hardware::IpuDescription& ipu_desc,
                                  const TranslatorOptions& options);

// Re-fitting a pipeline's regions to new transfer regions.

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

#endif  // COMPILER_MAPPING_PIPELINE_UTILS_H_
