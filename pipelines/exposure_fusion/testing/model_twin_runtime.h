// A twin runtime for tests and benchmarks whose cluster runs are the
// exposure-fusion cluster models, called with the bound buffers as they
// are: the twins' whole path but the IPU job.
#ifndef PIPELINES_EXPOSURE_FUSION_TESTING_MODEL_TWIN_RUNTIME_H_
#define PIPELINES_EXPOSURE_FUSION_TESTING_MODEL_TWIN_RUNTIME_H_

#include "pipelines/exposure_fusion/cluster_models.h"
#include "pipelines/ipu_twin/testing/recording_twin_runtime.h"

namespace exposure_fusion {

// Binds each cluster's name to a lambda that picks the bound buffers by their "__" names, runs the
// matching model and hands its result to one shared tally. The lambdas return nothing, so a
// model's error reaches a test only through the failure count, which it has to check after running
// the twins. They also hold `this`, so they must not run once the object is gone.
class ModelTwinRuntime : public ipu_twin::RecordingTwinRuntime {
 public:
  ModelTwinRuntime() {
    SetModel("IpuBeginExposureFusionHalide_cluster0", [this](const ipu_twin::ModelCall& m) {
      Count(RunBeginExposureFusionCluster(m.values, m.buffers.at("__input"),
                                          m.buffers.at("__lcf_lerp_map"),
                                          m.buffers.at("__l_pyramid_fused_0"),
                                          m.buffers.at("__g_pyramid_1_copy")));
    });
    SetModel("IpuContinueExposureFusionHalide_cluster0", [this](const ipu_twin::ModelCall& m) {
      Count(RunContinueExposureFusionCluster(m.values, m.buffers.at("__input"),
                                             m.buffers.at("__lcf_lerp_map"),
                                             m.buffers.at("__l_pyramid_fused_0"),
                                             m.buffers.at("__g_pyramid_1_copy")));
    });
    // Unlike the other three, this model takes no scalar values, only its buffers.
    SetModel("IpuCollapseLaplacianPyramidHalide_cluster0", [this](const ipu_twin::ModelCall& m) {
      Count(RunCollapseLaplacianPyramidCluster(m.buffers.at("__g_pyramid_1"),
                                               m.buffers.at("__l_pyramid_0"),
                                               m.buffers.at("__output")));
    });
    SetModel("IpuEndExposureFusionHalide_cluster0", [this](const ipu_twin::ModelCall& m) {
      Count(RunEndExposureFusionCluster(m.values, m.buffers.at("__input"),
                                        m.buffers.at("__g_pyramid_1"),
                                        m.buffers.at("__l_pyramid_0"), m.buffers.at("__output")));
    });
  }
  // Counts failed runs too: four runs of which one returned -1 give runs() 4 and failures() 1.
  int runs() const { return runs_; }
  int failures() const { return failures_; }

 private:
  // A nonzero result, of either sign, is a failure; the code itself is not kept.
  void Count(int result) {
    ++runs_;
    if (result != 0) ++failures_;
  }
  int runs_ = 0;
  int failures_ = 0;
};

}  // namespace exposure_fusion

#endif  // PIPELINES_EXPOSURE_FUSION_TESTING_MODEL_TWIN_RUNTIME_H_
