#include "pipelines/depth_blur/ipu_depth_blur_fake_models.h"

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "pipelines/depth_blur/ipu_depth_blur_models.h"
#include "pipelines/depth_blur/ipu_preamble_geometry.h"

namespace depth_blur {
namespace {

// Every kernel binary of a cluster carries its tag, so the fake ends one
// launch per STP; the models run once, on the first kernel's STP.
constexpr int32_t kFirstStp = 1;

int64_t Scalar(const platform::ClusterCall& call, const std::string& name) {
  auto it = call.values.find(name);
  return it == call.values.end() || it->second.empty() ? 0 : it->second.front();
}

// Where each transfer's first pixel lies, in the coordinates the twin bound
// the buffer with.
struct Origin {
  int32_t x = 0, y = 0;
};

Origin OriginOf(const platform::ClusterCall& call, const std::string& transfer) {
  const std::string& c = call.cluster;
  auto v = [&](const char* name) { return static_cast<int32_t>(Scalar(call, name)); };
  if (transfer == "__disparity") return {v("__disparity.min.0"), v("__disparity.min.1")};
  if (c == "ipu_DepthBlurBandAcceleratedHalideFxp_cluster0" &&
      (transfer == "__premultiplied_image" || transfer == "__radius_at_xy")) {
    return {v("__t1812"), v("__t1813")};  // the band's first column and row
  }
  if (c == "ipu_DepthBlurBandAcceleratedHalideFxp_cluster1" &&
      (transfer == "__premultiplied_image" || transfer == "__radius_at_xy")) {
    // The result's window, clamped to the disparity's extents less one.
    return {std::min(std::max(v("__result.min.0") - 16, 0), v("__t1818")),
            std::min(std::max(v("__result.min.1") - 32768, 0), v("__t1819"))};
  }
  if (transfer == "__result" || transfer == "__previous_result") {
    return {v("__result.min.0"), v("__result.min.1")};
  }
  if (transfer == "__noisy_result" || transfer == "__mask" ||
      (transfer == "__image" && c == "ipu_DepthBlurFinishHalideFxp_cluster0")) {
    return {v("__noisy_result.min.0"), v("__noisy_result.min.1")};
  }
  for (int k = 0; k < 3; ++k) {
    const std::string patch = "__noise_patch_" + std::to_string(k);
    if (transfer == patch) {
      return {v((patch + ".min.0").c_str()), v((patch + ".min.1").c_str())};
    }
  }
  return {};
}

// A Halide view of one DRAM image: x, y and, for several planes or
// components, c.
struct View {
  halide_buffer_t buffer{};
  halide_dimension_t dims[3];
};

constexpr char kPreamble[] = "ipu_DepthBlurPreambleHalideFxp_cluster";

// The preamble's intermediates as the twin allocates them for the driver's
// outputs, which all start at 0: dense rows, each in a memory of its own.
// Their clusters' DMA moves only parts of some of them (from first pixels
// that no value of the cluster gives), so their models read and write them
// whole, at regions known from the cluster's own transfers and values: the
// picture's size where the cluster moves the image, the disparity or the
// mask whole, and the augmented mask's region for cluster 4 from its
// scalars. Cluster 3 knows neither; its halving reads its input from twice
// its output's first pixel, so it runs on the images the DMA moved, each
// from its own first pixel.
struct PreambleRegions {
  bool picture = false;  // x, y and width are the picture's.
  bool augment = false;  // x and y hold the augmented mask's region only.
  preamble_geometry::Axis x{}, y{};
  int32_t width = 0;
};

PreambleRegions RegionsOf(const platform::ClusterCall& call) {
  namespace g = preamble_geometry;
  PreambleRegions r;
  for (const char* whole : {"__image", "__disparity", "__mask"}) {
    auto it = call.inputs.find(whole);
    if (it == call.inputs.end()) continue;
    const int32_t w = it->second.width, h = it->second.height;
    r.picture = true;
    r.x = {0, w, 0, w / 2, w / 2};
    r.y = {0, h, 0, h / 2, h / 2};
    r.width = w;
    return r;
  }
  if (call.values.count("__t862") != 0) {
    auto v = [&](const char* name) { return static_cast<int32_t>(Scalar(call, name)); };
    r.augment = true;
    r.x = g::AxisFromAugmentScalars(v("__t862"), v("__t854"));
    r.y = g::AxisFromAugmentScalars(v("__t863"), v("__t852"));
  }
  return r;
}

struct Intermediate {
  preamble_geometry::Span x, y;
};
bool PreambleIntermediate(const std::string& transfer, const PreambleRegions& r,
                          Intermediate* out) {
  namespace g = preamble_geometry;
  if (transfer == "__disparity_half_res" && r.picture) {
    *out = {g::HalfResColumns(r.x, r.width), g::HalfResRows(r.y)};
  } else if (transfer == "__disparity_quarter_res" && (r.picture || r.augment)) {
    *out = {g::QuarterRes(r.x), g::QuarterRes(r.y)};
  } else if (transfer == "__augment_half_res" && (r.picture || r.augment)) {
    *out = {g::AugmentHalfRes(r.x), g::AugmentHalfRes(r.y)};
  } else {
    return false;
  }
  return true;
}

void Describe(platform::ClusterImage image, Origin origin, View* view) {
  // The DMA moves 32-bit elements as two 16-bit components.
  if (image.bits == 16 && image.components == 2) {
    image.bits = 32;
    image.components = 1;
  }
  const int32_t bytes = image.bits / 8;
  halide_buffer_t& b = view->buffer;
  b.host = image.first_byte;
  b.type = halide_type_t(halide_type_uint, static_cast<uint8_t>(image.bits));
  b.dim = view->dims;
  const int32_t step = image.components > 1 ? image.components : 1;
  view->dims[0] = halide_dimension_t(origin.x, image.width, step);
  view->dims[1] =
      halide_dimension_t(origin.y, image.height, static_cast<int32_t>(image.row_stride / bytes));
  b.dimensions = 2;
  if (image.planes > 1) {
    view->dims[2] =
        halide_dimension_t(0, image.planes, static_cast<int32_t>(image.plane_stride / bytes));
    b.dimensions = 3;
  } else if (image.components > 1) {
    view->dims[2] = halide_dimension_t(0, image.components, 1);
    b.dimensions = 3;
  }
}

}  // namespace

void RunDepthBlurFakeModel(const platform::ClusterCall& call) {
  if (call.stp_id != kFirstStp) return;
  auto model = DepthBlurClusterModels().find(call.cluster);
  if (model == DepthBlurClusterModels().end()) return;
  const bool preamble = call.cluster.rfind(kPreamble, 0) == 0;
  const PreambleRegions regions = preamble ? RegionsOf(call) : PreambleRegions{};
  std::vector<View> views(call.inputs.size() + call.outputs.size());
  ClusterData data;
  data.values = call.values;
  size_t i = 0;
  for (const auto* images : {&call.inputs, &call.outputs}) {
    for (const auto& [name, image] : *images) {
      Intermediate whole;
      if (preamble && PreambleIntermediate(name, regions, &whole)) {
        const int64_t bytes = int64_t{whole.x.extent} * whole.y.extent;
        if (image.memory == nullptr || image.bits != 8 || image.components != 1 ||
            image.memory_bytes < bytes) {
          fprintf(stderr, "depth-blur fake models: %s of %s is not the %dx%d buffer expected\n",
                  name.c_str(), call.cluster.c_str(), whole.x.extent, whole.y.extent);
          return;
        }
        platform::ClusterImage all = image;
        all.first_byte = image.memory;
        all.width = whole.x.extent;
        all.height = whole.y.extent;
        all.row_stride = whole.x.extent;
        all.planes = 1;
        Describe(all, {whole.x.min, whole.y.min}, &views[i]);
      } else if (image.first_byte == nullptr) {
        fprintf(stderr, "depth-blur fake models: %s of %s is no image\n", name.c_str(),
                call.cluster.c_str());
        return;
      } else {
        Describe(image, OriginOf(call, name), &views[i]);
      }
      data.buffers[name] = &views[i].buffer;
      ++i;
    }
  }
  model->second(data);
}

void RegisterDepthBlurFakeModels() {
  for (const auto& entry : DepthBlurClusterModels()) {
    platform::RegisterClusterModel(entry.first, &RunDepthBlurFakeModel);
  }
}

}  // namespace depth_blur
