// The equivalence check of two mapped pipelines: the matching of their
// mapped stages and buffers, and the checks that they were mapped alike.
#ifndef COMPILER_MAPPING_PIPELINE_EQUIVALENCE_H_
#define COMPILER_MAPPING_PIPELINE_EQUIVALENCE_H_

#include <map>

#include "compiler/representation/pipeline.h"

class Pipeline;
class PipelineBuffer;
class PipelineStage;
class ProgramBuffer;

namespace mapping {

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

}  // namespace mapping

#endif  // COMPILER_MAPPING_PIPELINE_EQUIVALENCE_H_
