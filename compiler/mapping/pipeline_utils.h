// The mapping predicates asked of every buffer and stage of a pipeline:
// which get IPU resources of their own.
#ifndef COMPILER_MAPPING_PIPELINE_UTILS_H_
#define COMPILER_MAPPING_PIPELINE_UTILS_H_

class PipelineBuffer;
class PipelineStage;

namespace mapping {

// Whether the buffer gets IPU memory of its own (a line buffer or a memory
// location): INOUT unless passed to a dependent stage; ACCUM and
// GROUP_LOCAL always; LUT, CONST and BLOCK_CONST when written and not
// preloaded by DMA; LOCAL when a reader's unfixed program buffer has a
// positive size; INST never. Fatal "Unreachable code " for another kind.
bool DoesRequireMapping(const PipelineBuffer* buffer);
// Whether the stage is mapped onto an IPU node: every compute stage; a DMA
// stage with producers, or whose outputs require mapping (they must agree).
bool DoesRequireMapping(const PipelineStage* stage);

}  // namespace mapping

#endif  // COMPILER_MAPPING_PIPELINE_UTILS_H_
