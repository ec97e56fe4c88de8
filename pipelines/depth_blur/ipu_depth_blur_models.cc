#include "pipelines/depth_blur/ipu_depth_blur_models.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>

#include "HalideBuffer.h"
#include "pipelines/depth_blur/band_tables.h"
#include "pipelines/depth_blur/depth_blur_reference.h"
#include "pipelines/depth_blur/running_sum_blur.h"

namespace depth_blur {
namespace {

template <typename T>
using Buffer = Halide::Runtime::Buffer<T>;

// A missing value or buffer is a model that does not fit its program: a
// fatal fault of the test set-up, not an input.
int64_t Value(const ClusterData& data, const std::string& name) {
  auto it = data.values.find(name);
  if (it == data.values.end() || it->second.empty()) {
    fprintf(stderr, "cluster model: no value %s\n", name.c_str());
    abort();
  }
  return it->second.front();
}
const std::vector<int64_t>& Table(const ClusterData& data, const std::string& name,
                                  size_t entries) {
  auto it = data.values.find(name);
  if (it == data.values.end() || it->second.size() < entries) {
    fprintf(stderr, "cluster model: table %s lacks entries\n", name.c_str());
    abort();
  }
  return it->second;
}
halide_buffer_t* BufferOf(const ClusterData& data, const std::string& name) {
  auto it = data.buffers.find(name);
  if (it == data.buffers.end() || it->second == nullptr || it->second->host == nullptr) {
    fprintf(stderr, "cluster model: no buffer %s\n", name.c_str());
    abort();
  }
  return it->second;
}
uint8_t U8(const ClusterData& data, const char* name) {
  return static_cast<uint8_t>(Value(data, name) & 0xff);
}

// Band weight, premultiplied planes and radius per pixel.
void BandAcceleratedCluster0(const ClusterData& data) {
  Buffer<const uint8_t> disparity(*BufferOf(data, "__disparity"));
  Buffer<const uint16_t> image(*BufferOf(data, "__image"));
  Buffer<uint16_t> premultiplied(*BufferOf(data, "__premultiplied_image"));
  Buffer<uint16_t> radius_at_xy(*BufferOf(data, "__radius_at_xy"));
  reference::BandScalars s{};
  s.band_falloff_min = U8(data, "__band_falloff_min");
  s.band_min = U8(data, "__band_min");
  s.band_max = U8(data, "__band_max");
  s.band_falloff_max = U8(data, "__band_falloff_max");
  const int32_t dx0 = static_cast<int32_t>(Value(data, "__disparity.min.0"));
  const int32_t dy0 = static_cast<int32_t>(Value(data, "__disparity.min.1"));
  const int32_t dx1 = static_cast<int32_t>(Value(data, "__t1808"));
  const int32_t dy1 = static_cast<int32_t>(Value(data, "__t1809"));
  const int cap = static_cast<int>(Value(data, "__t1817") & 0xffff);
  const std::vector<int64_t>& totals = Table(data, "__discrete_kernel_totals", kTableEntries);
  const std::vector<int64_t>& disk_radius = Table(data, "__disk_radius", kTableEntries);
  const std::vector<int64_t>& random = Table(data, "__random", 256);
  auto code = [&](int x, int y) {
    return disparity(std::min(std::max(x, dx0), dx1), std::min(std::max(y, dy0), dy1));
  };
  radius_at_xy.for_each_element([&](int x, int y) {
    const uint16_t g = static_cast<uint16_t>(disk_radius[code(x, y)]);
    radius_at_xy(x, y) = static_cast<uint16_t>(std::min<int>(g, cap));
  });
  premultiplied.for_each_element([&](int x, int y, int c) {
    const uint8_t d = code(x, y);
    const uint32_t a = reference::BandWeight(d, s);
    const uint32_t t = static_cast<uint16_t>(totals[d]);
    const uint32_t rho = static_cast<uint16_t>(random[(y & 15) * 16 + (x & 15)]);
    const uint32_t v = c < 3 ? ((uint32_t{image(x, y, c)} * a + 16) >> 5) : a * 64;
    premultiplied(x, y, c) = static_cast<uint16_t>(t == 0 ? 0 : (v + rho % t) / t);
  });
}

// The disk blur of the four planes from running sums, composited over the
// accumulator or the initial value.
void BandAcceleratedCluster1(const ClusterData& data) {
  halide_buffer_t* planes = BufferOf(data, "__premultiplied_image");
  halide_buffer_t* radius = BufferOf(data, "__radius_at_xy");
  Buffer<const uint32_t> previous(*BufferOf(data, "__previous_result"));
  Buffer<uint32_t> result(*BufferOf(data, "__result"));
  const std::vector<int64_t>& table = Table(data, "__sqrt_table", kTableEntries);
  int16_t sqrt_table[kTableEntries];
  for (int i = 0; i < kTableEntries; ++i) sqrt_table[i] = static_cast<int16_t>(table[i]);
  const bool initialize = (Value(data, "__initialize_result") & 0xff) != 0;
  const uint32_t initial = static_cast<uint32_t>(Value(data, "__initial_value"));

  Buffer<uint16_t> blurred(result.dim(0).extent(), result.dim(1).extent(), 4);
  blurred.set_min(result.dim(0).min(), result.dim(1).min(), 0);
  RunningSumDiskBlur(planes, radius, sqrt_table, kTableEntries, blurred.raw_buffer());
  // Each element reads only its own previous value: in place works.
  result.for_each_element([&](int x, int y, int c) {
    const int coverage = (blurred(x, y, 3) + 8) >> 4;
    const uint32_t w = static_cast<uint32_t>(std::min(std::max(1020 - coverage, 0), 1020));
    const uint32_t shift = c < 3 ? 15 : 4;
    const uint32_t base = initialize ? initial : previous(x, y, c);
    result(x, y, c) = ((uint32_t{blurred(x, y, std::min(c, 3))} << shift) + base * w + 512) >> 10;
  });
}

}  // namespace

const std::map<std::string, ClusterModelFunction>& DepthBlurClusterModels() {
  static const auto* models = new std::map<std::string, ClusterModelFunction>{
      {"ipu_DepthBlurBandAcceleratedHalideFxp_cluster0", &BandAcceleratedCluster0},
      {"ipu_DepthBlurBandAcceleratedHalideFxp_cluster1", &BandAcceleratedCluster1},
  };
  return *models;
}

}  // namespace depth_blur
