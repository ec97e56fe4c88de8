// The cluster models on the twin kit's recording runtime, for tests and the
// bench: what a cluster run binds, as the models read it. The recording
// runtime keeps the entries of one-row tables; a table of more dimensions
// (the dither blocks) is read here from the twin's live buffer, densely, as
// the IPU receives it.
#ifndef PIPELINES_DEPTH_BLUR_IPU_DEPTH_BLUR_TEST_MODELS_H_
#define PIPELINES_DEPTH_BLUR_IPU_DEPTH_BLUR_TEST_MODELS_H_

#include <cstring>
#include <string>
#include <vector>

#include "pipelines/depth_blur/ipu_depth_blur_models.h"
#include "pipelines/ipu_twin/testing/recording_twin_runtime.h"
#include "pipelines/ipu_twin/twin_call.h"

namespace depth_blur {

inline ClusterData DataOf(const ipu_twin::RecordingTwinRuntime& runtime,
                          const ipu_twin::ModelCall& call) {
  ClusterData data{call.buffers, call.values};
  // The rows of the cluster being run: those after its last begin.
  const std::vector<ipu_twin::RecordedCall>& calls = runtime.calls();
  size_t first = calls.size();
  while (first > 0 && calls[first - 1].entry != "halide_ipu_cluster_begin") --first;
  for (size_t i = first; i < calls.size(); ++i) {
    const ipu_twin::RecordedCall& c = calls[i];
    if (c.entry != "halide_ipu_set_parameter" || c.buffer.dimensions < 2) continue;
    if (c.ints[7] != ipu_twin::kLut && c.ints[7] != ipu_twin::kBlock) continue;
    const auto* b = reinterpret_cast<const halide_buffer_t*>(c.value);
    std::string key = "__" + c.name.substr(0, c.name.size() - std::strlen(".buffer"));
    std::vector<int64_t>& entries = data.values[key];
    entries.clear();
    int64_t count = 1;
    for (int d = 0; d < b->dimensions; ++d) count *= b->dim[d].extent;
    for (int64_t e = 0; e < count; ++e) {
      if (b->type.bits == 16) {
        const uint16_t v = reinterpret_cast<const uint16_t*>(b->host)[e];
        entries.push_back(b->type.code == halide_type_int ? static_cast<int16_t>(v) : v);
      } else {
        entries.push_back(b->host[e]);
      }
    }
  }
  return data;
}

// Runs each depth-blur model for the runs of its cluster.
inline void InstallDepthBlurModels(ipu_twin::RecordingTwinRuntime& runtime) {
  for (const auto& [cluster, model] : DepthBlurClusterModels()) {
    ClusterModelFunction f = model;
    const ipu_twin::RecordingTwinRuntime* r = &runtime;
    runtime.SetModel(cluster, [f, r](const ipu_twin::ModelCall& call) { f(DataOf(*r, call)); });
  }
}

}  // namespace depth_blur

#endif  // PIPELINES_DEPTH_BLUR_IPU_DEPTH_BLUR_TEST_MODELS_H_
