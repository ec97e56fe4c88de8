// CPU models of the exposure-fusion twins' clusters, for the fake IPU
// driver, which has no IPU to run the cluster programs on: each model is a
// Halide host pipeline sharing its definitions with the CPU pipeline of the
// same step, and computes exactly the regions the cluster's late values
// name.
#ifndef PIPELINES_EXPOSURE_FUSION_CLUSTER_MODELS_H_
#define PIPELINES_EXPOSURE_FUSION_CLUSTER_MODELS_H_

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "HalideRuntime.h"

namespace exposure_fusion {

// Late values by name ("__t612"), as the cluster's tag names them: scalars
// as one entry, tables with all their entries.
using ClusterValues = std::map<std::string, std::vector<int64_t>>;

// Cluster 0 of IpuBeginExposureFusionHalide on buffers that carry their
// absolute mins: reads `input` and `lcf_lerp_map`, writes the whole of
// `l_pyramid_fused_0` and `g_pyramid_1_copy`. Returns 0, or -1 when a value
// is missing or out of range (nothing written), else the pipeline's code.
int RunBeginExposureFusionCluster(const ClusterValues& values, halide_buffer_t* input,
                                  halide_buffer_t* lcf_lerp_map,
                                  halide_buffer_t* l_pyramid_fused_0,
                                  halide_buffer_t* g_pyramid_1_copy);

// Cluster 0 of IpuContinueExposureFusionHalide on buffers with their
// absolute mins: reads `input` and `lcf_lerp_map`, writes the whole of both
// outputs. Returns 0, -1 when a value is missing, else the pipeline's code.
int RunContinueExposureFusionCluster(const ClusterValues& values, halide_buffer_t* input,
                                     halide_buffer_t* lcf_lerp_map,
                                     halide_buffer_t* l_pyramid_fused_0,
                                     halide_buffer_t* g_pyramid_1_copy);

// Cluster 0 of IpuCollapseLaplacianPyramidHalide on buffers with their
// absolute mins: writes the whole of `output`; the pipeline's code.
int RunCollapseLaplacianPyramidCluster(halide_buffer_t* g_pyramid_1, halide_buffer_t* l_pyramid_0,
                                       halide_buffer_t* output);

// Cluster 0 of IpuEndExposureFusionHalide on buffers with their absolute
// mins: writes the whole of `output`. Returns 0, -1 when the curve samples
// are missing, else the pipeline's code.
int RunEndExposureFusionCluster(const ClusterValues& values, halide_buffer_t* input,
                                halide_buffer_t* g_pyramid_1, halide_buffer_t* l_pyramid_0,
                                halide_buffer_t* output);

// Registers every model under its cluster's name in the fake IPU driver's
// model registry. Idempotent.
void RegisterExposureFusionClusterModels();

}  // namespace exposure_fusion

#endif  // PIPELINES_EXPOSURE_FUSION_CLUSTER_MODELS_H_
