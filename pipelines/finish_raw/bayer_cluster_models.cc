/*
 * Runs the Bayer clusters' models either directly on Halide buffers or as the fake driver's
 * cluster models. Cluster 0 has its own Halide model, while clusters 1 to 5 reuse the non-Bayer
 * models after their values are renamed. On the driver's path the transfer images are first
 * wrapped as Halide buffers, and errors go back through the call's Fail. The non-Bayer models are
 * looked up when a cluster runs, so they must be registered by then.
 */
#include "pipelines/finish_raw/bayer_cluster_models.h"

#include <algorithm>
#include <cstdio>
#include <string>

#include "ZavCluster0Halide.h"
#include "pipelines/finish_raw/bayer_tables.h"
#include "pipelines/finish_raw/cluster_model_inputs.h"
#include "pipelines/finish_raw/finish_clusters.h"
#include "pipelines/finish_raw/finish_raw_tables.h"
#include "platform/fake_mosaro/cluster_model.h"

namespace finish_raw {
namespace {

// Bounds the walk over Constant in ToRgbNames; a constant numbered 20 or higher would keep its
// Bayer name.
constexpr int kConstants = 20;

template <typename T>
using Table = ModelTable<T>;

halide_buffer_t* Image(const ClusterImages& images, const char* name) {
  return ModelImage(images, name);
}

// Loads the constants into local tables that live until the model returns; a missing image or a
// table that does not load gives -1 before the model writes anything.
int Cluster0(const ClusterValues& v, const ClusterImages& images) {
  Table<uint16_t> exponent, mantissa;
  Table<int16_t> rooter, lambda;
  Table<int32_t> pattern;
  halide_buffer_t* raw = Image(images, "__raw_");
  halide_buffer_t* yuv = Image(images, "__yuv");
  if (raw == nullptr || yuv == nullptr || !exponent.Load(v, "__ceil_log2_gain", kBayerPlanes) ||
      !rooter.Load(v, "__computer_rooter", 1) ||
      !mantissa.Load(v, "__fractional_gain", kBayerPlanes) ||
      !lambda.Load(v, "__lambda_0", kBayerPlanes) || !pattern.Load(v, "__late_bayer_pattern", 1)) {
    return -1;
  }
  // The order is that of the generator's inputs, then its output. The tables are all passed as
  // plain halide_buffer_t pointers, so the compiler would not notice two of them swapped.
  return ZavCluster0Halide(raw, &exponent.buffer, &rooter.buffer, &mantissa.buffer, &lambda.buffer,
                           pattern.data[0], yuv);
}

// --- The fake driver's side ---------------------------------------------------

// The model runs once, on STP 1, which every cluster uses.
constexpr int32_t kModelStp = 1;

// A planar transfer image as a Halide buffer with its absolute mins.
bool Describe(const platform::ClusterImage& image, halide_type_t type, int32_t x_min, int32_t y_min,
              halide_buffer_t* buffer, halide_dimension_t* dims) {
  // Only the width is compared; signedness comes from the caller's `type`. The strides below are
  // divided by this type's size, so a mismatch would address wrong pixels.
  if (image.bits != type.bits) {
    std::fprintf(stderr, "Bayer finish model: a %d-bit image for %d bits\n", image.bits, type.bits);
    return false;
  }
  const int32_t bytes = type.bytes();
  // The channels are counted by planes or by components: 3 planes of 1 component and 1 plane of 3
  // components both give 3.
  const int32_t channels = std::max(image.planes, image.components);
  const bool interleaved = image.planes <= 1 && image.components > 1;
  *buffer = halide_buffer_t{};
  // Halide's host is the address of the element at the mins, so the image's first byte stands for
  // (x_min, y_min, 0) and no pixels are copied.
  buffer->host = image.first_byte;
  buffer->type = type;
  buffer->dimensions = 3;
  // The buffer keeps pointing at the caller's array, which must outlive it.
  buffer->dim = dims;
  // Halide strides count elements, not bytes: a row stride of 256 bytes is 128 for 16-bit samples.
  // With 3 interleaved components x steps by 3 and the channel by 1.
  dims[0] = halide_dimension_t(x_min, image.width, interleaved ? channels : 1);
  dims[1] = halide_dimension_t(y_min, image.height, static_cast<int32_t>(image.row_stride / bytes));
  dims[2] = halide_dimension_t(0, channels,
                               interleaved ? 1 : static_cast<int32_t>(image.plane_stride / bytes));
  return true;
}

// Takes the first element of the named value; on failure `out` is left unset.
bool Scalar(const ClusterValues& v, const std::string& name, int32_t* out) {
  auto it = v.find(name);
  if (it == v.end() || it->second.empty()) {
    std::fprintf(stderr, "Bayer finish model: no value %s\n", name.c_str());
    return false;
  }
  *out = static_cast<int32_t>(it->second[0]);
  return true;
}

void FakeCluster0(const platform::ClusterCall& call) {
  // Calls for other STPs return without an error, so the frame is computed once.
  if (call.stp_id != kModelStp) return;
  // The mins are found by position in this list, so its order matters: 0 and 1 for raw_, 4 and 5
  // for yuv.
  const std::vector<const char*>& names = SymbolsOf(Pipeline::kBayer).scalars[0];
  int32_t raw_x, raw_y, yuv_x, yuv_y;
  // raw_ from "raw_.min.0/1", yuv from its x and y mins (t14643, t14644).
  if (!Scalar(call.values, std::string("__") + names[0], &raw_x) ||
      !Scalar(call.values, std::string("__") + names[1], &raw_y) ||
      !Scalar(call.values, std::string("__") + names[4], &yuv_x) ||
      !Scalar(call.values, std::string("__") + names[5], &yuv_y)) {
    call.Fail(-1);
    return;
  }
  auto raw_it = call.inputs.find("__raw_");
  auto yuv_it = call.outputs.find("__yuv");
  if (raw_it == call.inputs.end() || yuv_it == call.outputs.end()) {
    std::fprintf(stderr, "Bayer finish model: %s without raw_ or yuv\n", call.cluster.c_str());
    call.Fail(-1);
    return;
  }
  halide_buffer_t raw, yuv;
  halide_dimension_t raw_dims[3], yuv_dims[3];
  if (!Describe(raw_it->second, halide_type_t(halide_type_uint, 16), raw_x, raw_y, &raw,
                raw_dims) ||
      !Describe(yuv_it->second, halide_type_t(halide_type_int, 16), yuv_x, yuv_y, &yuv, yuv_dims)) {
    call.Fail(-1);
    return;
  }
  const ClusterImages images = {{"__raw_", &raw}, {"__yuv", &yuv}};
  if (int e = Cluster0(call.values, images)) {
    std::fprintf(stderr, "Bayer finish model: %s failed (%d)\n", call.cluster.c_str(), e);
    call.Fail(e);
  }
}

// Has no STP test of its own; the non-Bayer model receives the call's stp_id unchanged.
void FakeRenamed(int cluster, const platform::ClusterCall& call) {
  const platform::ClusterModel rgb =
      platform::FindClusterModel(SymbolsOf(Pipeline::kRgb).cluster_name[cluster]);
  if (!rgb) {
    std::fprintf(stderr, "Bayer finish model: no non-Bayer model of cluster %d\n", cluster);
    call.Fail(-1);
    return;
  }
  // The call is const, so the renamed values go into a copy; the model's error lands there too and
  // is passed back below.
  platform::ClusterCall renamed = call;
  renamed.values = ToRgbNames(cluster, call.values);
  rgb(renamed);
  if (renamed.error != 0) call.Fail(renamed.error);
}

}  // namespace

// Pairs scalars by their position in the two pipelines' lists and constants by their enum value; a
// name without a counterpart passes through unchanged. `cluster` must be a valid index into both
// lists.
ClusterValues ToRgbNames(int cluster, const ClusterValues& bayer_values) {
  std::map<std::string, std::string> names;
  const std::vector<const char*>& from = SymbolsOf(Pipeline::kBayer).scalars[cluster];
  const std::vector<const char*>& to = SymbolsOf(Pipeline::kRgb).scalars[cluster];
  for (size_t i = 0; i < from.size() && i < to.size(); ++i) {
    names[std::string("__") + from[i]] = std::string("__") + to[i];
  }
  for (int k = 0; k < kConstants; ++k) {
    const char* bayer = ConstantName(Pipeline::kBayer, static_cast<Constant>(k));
    const char* rgb = ConstantName(Pipeline::kRgb, static_cast<Constant>(k));
    // A constant that either pipeline lacks has no name there and gets no mapping.
    if (bayer != nullptr && rgb != nullptr) {
      names[std::string("__") + bayer] = std::string("__") + rgb;
    }
  }
  ClusterValues out;
  for (const auto& [name, value] : bayer_values) {
    auto it = names.find(name);
    out[it == names.end() ? name : it->second] = value;
  }
  return out;
}

// Only the values are renamed; the images keep the names the caller gave them.
int RunZavCluster(int cluster, const ClusterValues& values, const ClusterImages& images) {
  if (cluster == 0) return Cluster0(values, images);
  return RunFinishRgbCluster(cluster, ToRgbNames(cluster, values), images);
}

void RegisterZavClusterModels() {
  RegisterFinishRgbClusterModels();
  const ClusterSymbols& symbols = SymbolsOf(Pipeline::kBayer);
  platform::RegisterClusterModel(symbols.cluster_name[0], &FakeCluster0);
  // `n` is captured by value because the lambda is called after the loop has ended.
  for (int n = 1; n < 6; ++n) {
    platform::RegisterClusterModel(symbols.cluster_name[n],
                                   [n](const platform::ClusterCall& c) { FakeRenamed(n, c); });
  }
}

}  // namespace finish_raw
