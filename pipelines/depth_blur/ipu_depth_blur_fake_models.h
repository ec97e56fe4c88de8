// The depth-blur cluster models in the fake IPU driver's model registry: a
// tagged cluster program that ran on the fake calls its model with the DRAM
// images of its transfers, which this adapter describes as Halide buffers at
// the coordinates the twin bound them with.
#ifndef PIPELINES_DEPTH_BLUR_IPU_DEPTH_BLUR_FAKE_MODELS_H_
#define PIPELINES_DEPTH_BLUR_IPU_DEPTH_BLUR_FAKE_MODELS_H_

#include "platform/fake_mosaro/cluster_model.h"

namespace depth_blur {

// Registers every depth-blur model under its cluster's name.
void RegisterDepthBlurFakeModels();

// The adapter itself, for one call (exposed for its test).
void RunDepthBlurFakeModel(const platform::ClusterCall& call);

}  // namespace depth_blur

#endif  // PIPELINES_DEPTH_BLUR_IPU_DEPTH_BLUR_FAKE_MODELS_H_
