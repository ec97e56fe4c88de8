// Re-fitting a compiled graph loaded from a precompiled graph to the image
// sizes of the nodes bound to it. Such a graph keeps the pipeline restored
// from its stored pipeline graph only until the first job of it runs: that
// job's update rebuilds the stripe configurations on the restored pipeline
// for the bound sizes and then frees the pipeline. Runs on the thread that
// prepares the job, without locks: a graph must not be re-fitted while a job
// of it runs. Every inconsistency is fatal.
#ifndef HOST_SW_API_IMAGE_DIMENSION_UPDATER_H_
#define HOST_SW_API_IMAGE_DIMENSION_UPDATER_H_

#include <string>
#include <vector>

#include "host_sw/api/compiled_graph.h"
#include "host_sw/api/osk_api.h"

// For a job about to run. A compiled graph whose flag that the image
// dimensions must be updated is clear returns OSK_SUCCESS at once (fatal
// "Check failed: !compiled_graph->has_pipeline_bundle() " while it still
// holds a restored pipeline bundle). Otherwise the graph is re-fitted
// (UpdateImageDimensions over its transfer nodes in handle order, then its
// internal nodes in name order), the flag is cleared and the restored
// pipeline and its bundle are freed; the time goes to the profiler as
// "Image resizer" (event type 11) with the job's profiler description.
// Returns OSK_SUCCESS.
OskError OskQuarnUpdateImageDimensionsIfNecessary(OskJobHandle job);

// The re-fit itself, over parallel lists of node handles and names (the
// parameter name of a transfer node, the name of an internal node): the
// stripe configurations are dropped; the restored pipeline's buffers get
// the nodes' paddings and its transfers the nodes' regions; late-bound
// scale factors of the programs are read from their STPs' data blobs; then
// the pipeline is striped for the device and one stripe configuration per
// stripe is built, and the graph is marked as having rebuilt stripes.
// Fatal without a restored pipeline, for a transfer node without a DMA
// stage of its name ("Cannot find DMA stage with name "), for a late-bound
// scale factor without a data blob, not above 0, or in a graph compiled
// without late-bound pipeline symbols, and for an uninitialised device.
void UpdateImageDimensions(const std::vector<OskNodeHandle>& nodes,
                           const std::vector<std::string>& names, OskCompiledGraph* compiled_graph);

#endif  // HOST_SW_API_IMAGE_DIMENSION_UPDATER_H_
