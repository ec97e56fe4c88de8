// CPU models of IpuFinishRawRgbHalide's six clusters, for the fake IPU
// driver, which has no IPU to run the cluster programs on: each model is
// the cluster's Halide host pipeline (equal to its reference of
// cluster_arithmetic.md) run on the cluster's images and late values.
//
// The packed `corrected` and `hdr` (layout 2) are read and written through
// the twin kit's 12-bit rows (packed12.h); every other image as it is.
#ifndef PIPELINES_FINISH_RAW_FINISH_RGB_CLUSTER_MODELS_H_
#define PIPELINES_FINISH_RAW_FINISH_RGB_CLUSTER_MODELS_H_

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "HalideRuntime.h"

namespace finish_raw {

// Late values by name ("__t9784"), as the cluster's tag names them: scalars
// as one entry, tables with all their entries, each the signed value of its
// bits.
using ClusterValues = std::map<std::string, std::vector<int64_t>>;
// Images by transfer name ("__yuv"): unpacked, with their absolute mins.
using ClusterImages = std::map<std::string, halide_buffer_t*>;

// Runs cluster `cluster` (0 to 5) on `images`, writing the whole of its
// outputs. Returns 0, -1 when a value or an image is missing or a table is
// too short (nothing written), else the pipeline's code.
int RunFinishRgbCluster(int cluster, const ClusterValues& values, const ClusterImages& images);

// Registers the six models under their clusters' names in the fake IPU
// driver's model registry. Idempotent.
void RegisterFinishRgbClusterModels();

}  // namespace finish_raw

#endif  // PIPELINES_FINISH_RAW_FINISH_RGB_CLUSTER_MODELS_H_
