// Re-fitting a statically compiled graph to the image sizes bound to its
// nodes: the target pipeline shape of the nodes, the scale factors of the
// IR's coordinate transforms, one stripe configuration per stripe of the
// target shape, and the transfer nodes' channels from the first stripe.
// Graph static compilation and the hand-out of prepared graphs call the
// pieces; a job calls the whole before every run. No locks: a graph must not
// be re-fitted while a job of it runs.
#ifndef HOST_SW_API_STATIC_IMAGE_RESIZER_H_
#define HOST_SW_API_STATIC_IMAGE_RESIZER_H_

#include "compiler/pipeline_ir/proto/pipeline_ir.pb.h"
#include "hardware/interfaces/ipu_description.h"
#include "host_sw/api/compiled_graph.h"
#include "host_sw/api/osk_api.h"

// Re-fits the job's compiled graph when the target shape of its nodes
// differs from the one it was last fitted to; the re-fit's time goes to the
// profiler as "Image resizer" (event kind 11). Always OSK_SUCCESS; every
// inconsistency of the graph is fatal.
OskError OskQuarnStaticUpdateImageDimensionsIfNecessary(OskJobHandle job);

// The shape each node asks for: its transfer stage's ranges (and those of
// the global reduction stages it feeds), the buffers its padding node names.
// Fatal "stage_id >= 0" with "Cannot find stage with name: " for a node
// named after no stage, and when a node range's end does not fit int32.
pipeline_ir::PipelineShape ComputeTargetPipelineShape(const OskCompiledGraph& compiled_graph);

// Writes the scale factor parameters of the data blobs into the scales of
// the edges that each parameter patch lists. Fatal for a patch of another
// kind, a missing blob or an edge index outside the edge list.
void UpdateScaleFactors(OskCompiledGraph* compiled_graph);

// Replaces the graph's stripe configurations with one per stripe of
// `target_shape`, with late-bound symbols resolved against its compiled
// application; remembers the shape for a graph that keeps its IR.
void RefitStripeConfigurations(const pipeline_ir::PipelineShape& target_shape,
                               const hardware::IpuDescription& ipu_desc,
                               OskCompiledGraph* compiled_graph);

// The graph's line buffers become the first stripe's; every mapped transfer
// stage's node gets its DMA node id, terminals and channels. Fatal without
// stripe configurations.
void SetUpTransferNodes(OskCompiledGraph* compiled_graph);

#endif  // HOST_SW_API_STATIC_IMAGE_RESIZER_H_
