// CPU models of ZavAroredOraZozevi's six clusters, for the fake IPU driver:
// cluster 0 is the Bayer demosaic's Halide host pipeline (equal to its
// reference of cluster_arithmetic.md); clusters 1 to 5 are the non-Bayer
// pipeline's models (finish_rgb_cluster_models.h), which the Bayer clusters
// equal, run on the call's late values renamed from the Bayer parameter
// names to the non-Bayer ones.
#ifndef PIPELINES_FINISH_RAW_BAYER_CLUSTER_MODELS_H_
#define PIPELINES_FINISH_RAW_BAYER_CLUSTER_MODELS_H_

#include "pipelines/finish_raw/finish_rgb_cluster_models.h"

namespace finish_raw {

// The late values of Bayer cluster `cluster` (1 to 5) under the non-Bayer
// names: the region scalars by position, the single-entry constants through
// both name maps; every other value as it is.
ClusterValues ToRgbNames(int cluster, const ClusterValues& bayer_values);

// Runs Bayer cluster `cluster` (0 to 5) on `images` (by transfer name,
// unpacked, with their absolute mins), writing the whole of its outputs.
// Returns 0, -1 when a value or an image is missing or a table too short
// (nothing written), else the pipeline's code.
int RunZavCluster(int cluster, const ClusterValues& values, const ClusterImages& images);

// Registers the six models under "ZavAroredOraZozevi_cluster0" … "_cluster5"
// in the fake IPU driver's model registry, with the non-Bayer ones they
// call. Idempotent.
void RegisterZavClusterModels();

}  // namespace finish_raw

#endif  // PIPELINES_FINISH_RAW_BAYER_CLUSTER_MODELS_H_
