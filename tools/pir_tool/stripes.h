// The stripe configurations of a serialised pipeline IR fitted to an output
// size: what a compiled graph would hold after being fitted to that image.
#ifndef TOOLS_PIR_TOOL_STRIPES_H_
#define TOOLS_PIR_TOOL_STRIPES_H_

#include <cstdint>
#include <string>
#include <vector>

#include "compiler/pipeline_ir/proto/pipeline_ir.pb.h"
#include "hardware/interfaces/ipu_description.h"
#include "host_sw/api/stripe_configuration.h"

namespace pir_tool {

// The IR's pipeline shape refitted so that every seed stage produces columns
// 0 .. width - 1 and rows 0 .. height - 1, with the shape calculator; stages
// and buffers that the reshape info does not map keep their compiled
// ranges. A repeat-image buffer (sized by its input image, not by the
// output) grows by as much as the first seed stage grows. Needs positive
// sizes and an IR with seed stages; every inconsistency of the IR is fatal.
pipeline_ir::PipelineShape FitPipelineShape(const pipeline_ir::PipelineIr& ir, int32_t width,
                                            int32_t height);

// One configuration per stripe of `target` (as the shape splitter cuts it),
// stripe 0 first, generated for `desc`.
std::vector<StripeConfiguration> GenerateStripeConfigurations(
    const pipeline_ir::PipelineIr& ir, const hardware::IpuDescription& desc,
    const pipeline_ir::PipelineShape& target);

// "# stripe <i> of <n>" and the configuration as a
// precompiled_graph_proto.StripeConfiguration in text format, per stripe.
std::string StripeConfigurationsText(const std::vector<StripeConfiguration>& stripes);

}  // namespace pir_tool

#endif  // TOOLS_PIR_TOOL_STRIPES_H_
