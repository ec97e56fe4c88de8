// Questions about stages and buffers that the region calculator, the
// boundary matcher and the host API all ask: component ranges, global
// reductions and gather transfers, internal node names, the bound parameters
// of a compute stage for its current region, and start-address alignments.
#ifndef COMPILER_MAPPING_PIPELINE_HELPERS_H_
#define COMPILER_MAPPING_PIPELINE_HELPERS_H_

#include <cstdint>
#include <map>
#include <string>

#include "base/range.h"
#include "compiler/representation/pipeline.h"

namespace mapping {

// The component range of a buffer: its compute writer's program buffer; for
// a DMA writer with a buffer description (0, planes x components - 1)
// (doubled for 32-bit components under emulate_32bit; a CONST buffer must
// have one plane); for a DMA writer without one the union of its readers'
// ranges, each join needing the range so far to start at 0.
base::Range ComputeComponentRange(const PipelineBuffer* buffer, bool emulate_32bit);

// An ACCUM output reduced over the whole image (divisors of at least 256);
// then every output of the stage must be one.
bool HasGlobalReductions(const PipelineStage* stage);
// DMA stages in gather mode with a buffer description: an output transfer
// of the coordinates, an input transfer of the data.
bool IsGatherOutputTransfer(const PipelineStage* stage);
bool IsGatherInputTransfer(const PipelineStage* stage);
bool IsGatherTransfer(const PipelineStage* stage);

// "__osk_internal_node" + "_in" or "_out" + name.
std::string MakeInternalNodeName(const std::string& name, bool is_input);

// The bound parameters of a compute stage for its region: loop bounds,
// update bounds, input regions and padding amounts of its image inputs, by
// symbol name. With collect_name_only, values that need line-buffer sizes
// not known yet are 0 instead of fatal. With one_dimensional the
// y-dependent symbols are left out (padding amounts stay).
std::map<std::string, int64_t> CollectStageParameters(const PipelineStage* stage,
                                                      bool collect_name_only, bool one_dimensional);

// Some output is read back by its writer and padded by a method other than
// no_pad or constant.
bool ReadsOwnPaddedOutput(const PipelineStage* stage);

// The start-address alignment of every compute stage whose program has one.
std::map<const PipelineStage*, StartAddressAlignment> CollectStartAddressAlignments(
    const Pipeline& pipeline);

}  // namespace mapping

#endif  // COMPILER_MAPPING_PIPELINE_HELPERS_H_
