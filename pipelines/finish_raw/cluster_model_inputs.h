// What the finish pipelines' cluster models read from a cluster call: its
// late tables as dense one-row buffers and its images by transfer name.
#ifndef PIPELINES_FINISH_RAW_CLUSTER_MODEL_INPUTS_H_
#define PIPELINES_FINISH_RAW_CLUSTER_MODEL_INPUTS_H_

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "HalideBuffer.h"
#include "HalideRuntime.h"
#include "pipelines/finish_raw/finish_rgb_cluster_models.h"

namespace finish_raw {

// A one-row table of the call's values as a dense buffer of `T`.
template <typename T>
struct ModelTable {
  // False, with a line on stderr, when the call has no such table or fewer
  // than `entries` values in it.
  bool Load(const ClusterValues& values, const std::string& name, int32_t entries) {
    auto it = values.find(name);
    if (it == values.end() || static_cast<int64_t>(it->second.size()) < entries) {
      std::fprintf(stderr, "finish model: table %s too short\n", name.c_str());
      return false;
    }
    data.resize(entries);
    for (int32_t i = 0; i < entries; ++i) data[i] = static_cast<T>(it->second[i]);
    dim = halide_dimension_t(0, entries, 1);
    buffer = halide_buffer_t{};
    buffer.host = reinterpret_cast<uint8_t*>(data.data());
    buffer.type = halide_type_of<T>();
    buffer.dimensions = 1;
    buffer.dim = &dim;
    return true;
  }
  std::vector<T> data;
  halide_dimension_t dim;
  halide_buffer_t buffer{};
};

// The call's image `name`; null, with a line on stderr, when it has none.
inline halide_buffer_t* ModelImage(const ClusterImages& images, const char* name) {
  auto it = images.find(name);
  if (it == images.end() || it->second == nullptr) {
    std::fprintf(stderr, "finish model: no image %s\n", name);
    return nullptr;
  }
  return it->second;
}

}  // namespace finish_raw

#endif  // PIPELINES_FINISH_RAW_CLUSTER_MODEL_INPUTS_H_
