// CPU models of the depth-blur cluster programs. A model computes what its
// cluster's kernels compute, from the same scalar definitions as the CPU
// pipelines (band weight, tables, the splat's disks), so that a twin run on
// the emulated IPU equals its CPU pipeline bit for bit.
//
// A model reads its buffers by transfer name ("__image", with the buffer's
// own mins) and its late scalars and by-value tables by "__" + name, the
// way the twin kit's recording runtime and the fake IPU driver hand them
// over. Scalars arrive as the signed value of their bits; a model takes the
// bits of each scalar's own type.
#ifndef PIPELINES_DEPTH_BLUR_IPU_DEPTH_BLUR_MODELS_H_
#define PIPELINES_DEPTH_BLUR_IPU_DEPTH_BLUR_MODELS_H_

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "HalideRuntime.h"

namespace depth_blur {

struct ClusterData {
  std::map<std::string, halide_buffer_t*> buffers;
  std::map<std::string, std::vector<int64_t>> values;
};

using ClusterModelFunction = void (*)(const ClusterData& data);

// The models by cluster name ("ipu_DepthBlurBandAcceleratedHalideFxp_cluster0").
const std::map<std::string, ClusterModelFunction>& DepthBlurClusterModels();

}  // namespace depth_blur

#endif  // PIPELINES_DEPTH_BLUR_IPU_DEPTH_BLUR_MODELS_H_
