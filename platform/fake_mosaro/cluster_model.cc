/*
 * Keeps a mutex-guarded table from cluster name to model function, and supplies a stock model that
 * copies images. A lookup hands back its own copy of the function, so the model runs after the
 * lock is released. The copy model pairs images by position, not by name.
 */
#include "platform/fake_mosaro/cluster_model.h"

#include <algorithm>
#include <cstring>
#include <mutex>

namespace platform {
namespace {

struct Registry {
  std::mutex mu;
  std::map<std::string, ClusterModel> models;
};

Registry& TheRegistry() {
  static Registry* registry = new Registry;
  return *registry;
}

}  // namespace

void RegisterClusterModel(const std::string& cluster, ClusterModel model) {
  Registry& r = TheRegistry();
  std::lock_guard<std::mutex> lock(r.mu);
  if (model) {
    r.models[cluster] = std::move(model);
  } else {
    r.models.erase(cluster);
  }
}

ClusterModel FindClusterModel(const std::string& cluster) {
  Registry& r = TheRegistry();
  std::lock_guard<std::mutex> lock(r.mu);
  auto it = r.models.find(cluster);
  return it == r.models.end() ? ClusterModel() : it->second;
}

void CopyClusterModel(const ClusterCall& call) {
  auto in = call.inputs.begin();
  auto out = call.outputs.begin();
  for (; in != call.inputs.end() && out != call.outputs.end(); ++in, ++out) {
    const ClusterImage& src = in->second;
    const ClusterImage& dst = out->second;
    // Widths are compared in bytes, so formats may differ: 10 pixels of 3 bytes into 8 pixels of 4
    // bytes copies min(30, 32) = 30 bytes per row. A memory-only image has width 0 and is skipped
    // below.
    const int64_t row_bytes =
        std::min(src.width * src.pixel_bytes(), dst.width * dst.pixel_bytes());
    const int32_t rows = std::min(src.height, dst.height);
    const int32_t planes = std::min(src.planes, dst.planes);
    if (row_bytes <= 0) continue;
    for (int32_t p = 0; p < planes; ++p) {
      for (int32_t y = 0; y < rows; ++y) {
        memmove(dst.first_byte + p * dst.plane_stride + y * dst.row_stride,
                src.first_byte + p * src.plane_stride + y * src.row_stride,
                static_cast<size_t>(row_bytes));
      }
    }
  }
}

}  // namespace platform
