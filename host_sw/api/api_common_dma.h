// The host API's rules on the compiler's pipeline: how a DMA stage's
// channels divide its image, how its sheet is sized and how tall its
// stripes are, and how node borders become buffer paddings. Apart from the
// padding, which is written into the pipeline's buffers, nothing here keeps
// state; every violated rule is a fatal check.
#ifndef HOST_SW_API_API_COMMON_DMA_H_
#define HOST_SW_API_API_COMMON_DMA_H_

#include <cstdint>
#include <string>
#include <vector>

#include "base/image_region.h"
#include "host_sw/api/stripe_configuration.h"

class Pipeline;
class PipelineBuffer;
class PipelineStage;
struct OskNode;

// The stripe height of every DMA channel of a DMA stage: the override's
// height when the operation's sheet size is overridden, else its non-zero
// stripe height, else its default height. Fatal "Check failed: IsDmaStage() "
// for a compute stage.
int32_t DmaStripeHeight(const PipelineStage& stage);

// The sheet (x width, y height) of a DMA stage into `*sheet_dimensions`
// (fatal "Check failed: sheet_dimensions != nullptr " for null). A MIPI
// transfer takes the MIPI calculator's width for its buffer
// (`mipi_is_input` picks the input or output count) and the default height.
// Any other takes the override or `default_sheet_size`; a stage that fills
// pipeline buffers then narrows the width to its first output buffer's
// width rounded down to a multiple of 4, never below 4.
void ComputeDmaSheetDimensions(const PipelineStage& stage, bool mipi_is_input,
                               const CoordinatePair& default_sheet_size,
                               CoordinatePair* sheet_dimensions);

// The image region one DMA channel of the stage moves for one of its
// pipeline buffers.
struct DmaChannelRegion {
  PipelineBuffer* buffer = nullptr;
  base::ImageRegion region;
};

// One entry per pipeline buffer of a DMA stage, in the stage's buffer order:
// the input buffers of a stage that moves them out (the operation's region,
// split when there are several), else its output buffers (each widened to
// whole words and cut to the operation's region). Every region is then moved
// so the entries' union starts at the stage's own origin. Fatal for a
// compute stage, for a split without a width or boundary, for an input
// buffer that does not include its region, and for an invalid result.
std::vector<DmaChannelRegion> ComputeDmaChannelRegions(const PipelineStage* stage);

// Sets the padding of every INOUT buffer of `pipeline` from the node of its
// (unsplit) name: read transfer nodes and internal nodes count, the first of
// two equal names wins, a buffer without a node gets no padding. A buffer
// written by a DMA stage needs a transfer node, any other an internal node
// (fatal otherwise). Then the stages' padding-method translator options are
// applied. `nodes` and `names` are parallel.
void ApplyNodePaddings(const std::vector<OskNode*>& nodes, const std::vector<std::string>& names,
                       Pipeline* pipeline);

#endif  // HOST_SW_API_API_COMMON_DMA_H_
