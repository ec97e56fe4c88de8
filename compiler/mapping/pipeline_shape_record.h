// The pipeline shape record: a snapshot of a pipeline's regions, component
// ranges and line-buffer sizes that can be written back, and the two ways of
// giving a re-fitted pipeline its line-buffer sizes.
#ifndef COMPILER_MAPPING_PIPELINE_SHAPE_RECORD_H_
#define COMPILER_MAPPING_PIPELINE_SHAPE_RECORD_H_

#include <cstdint>
#include <map>
#include <ostream>

#include "base/image_region.h"
#include "base/range.h"
#include "compiler/common/hardware/linebuffer_size.h"

class Pipeline;
struct TranslatorOptions;
namespace hardware {
struct IpuDescription;
}  // namespace hardware

namespace mapping {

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

}  // namespace mapping

#endif  // COMPILER_MAPPING_PIPELINE_SHAPE_RECORD_H_
