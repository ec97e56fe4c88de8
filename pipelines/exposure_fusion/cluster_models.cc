/*
 * Adapts cluster launches of the fake driver to Halide pipelines that compute the same images on
 * the CPU. Registration hands the driver one callback per cluster; a callback ignores every STP
 * but one, wraps the launch's DRAM images as Halide buffers without copying them, gives them
 * absolute coordinates, and calls its Run function. The Run functions take what scalars and tables
 * their pipeline needs from the late values and return a code, which the callback prints. Order
 * matters in the callbacks: images are reshaped to one row before their mins are set, since the
 * mins and the crop test depend on the final extents.
 */
#include "pipelines/exposure_fusion/cluster_models.h"

#include <algorithm>
#include <cstdio>

#include "BeginExposureFusionClusterModel.h"
#include "CollapseLaplacianPyramidClusterModel.h"
#include "ContinueExposureFusionClusterModel.h"
#include "EndExposureFusionClusterModel.h"
#include "platform/fake_mosaro/cluster_model.h"

namespace exposure_fusion {
namespace {

// Entries in one table row, and so also the distance between the starts of two rows in the dense
// buffer that Table builds.
constexpr int kKnots = 64;

// Takes the first entry of a late value, narrowed to 32 bits. On a missing or empty value it
// prints the name and leaves `out` unset, so callers must stop on false before they use it.
bool Scalar(const ClusterValues& values, const char* name, int32_t* out) {
  auto it = values.find(name);
  if (it == values.end() || it->second.empty()) {
    std::fprintf(stderr, "exposure-fusion model: no value %s\n", name);
    return false;
  }
  *out = static_cast<int32_t>(it->second[0]);
  return true;
}

// A table of `planes` rows of 64 entries as a dense int16 buffer.
bool Table(const ClusterValues& values, const char* name, int32_t planes,
           std::vector<int16_t>* entries, halide_buffer_t* buffer, halide_dimension_t* dims) {
  auto it = values.find(name);
  // The product is taken in 64 bits so that a large `planes` cannot wrap and pass the test. A
  // longer table is accepted and its tail ignored: 9 planes need 576 entries.
  if (it == values.end() || static_cast<int64_t>(it->second.size()) < int64_t{kKnots} * planes) {
    std::fprintf(stderr, "exposure-fusion model: table %s too short\n", name);
    return false;
  }
  // Narrows the 64-bit late values to int16 in storage the caller owns. The buffer points into
  // `entries` and `dims`, so both must outlive the pipeline call and `entries` must not be resized
  // meanwhile.
  entries->assign(it->second.begin(), it->second.begin() + kKnots * planes);
  *buffer = halide_buffer_t{};
  // Each dimension is min, extent and stride in elements: entry k of row p lies at 64 * p + k.
  dims[0] = halide_dimension_t(0, kKnots, 1);
  dims[1] = halide_dimension_t(0, planes, kKnots);
  buffer->host = reinterpret_cast<uint8_t*>(entries->data());
  buffer->type = halide_type_t(halide_type_int, 16);
  buffer->dimensions = 2;
  buffer->dim = dims;
  return true;
}

// A transfer's DRAM image as a Halide buffer with the given mins.
struct ImageBuffer {
  // FromImage makes `buffer.dim` point at `dims` of the same object, so a filled ImageBuffer must
  // be passed by pointer: a copy would still refer to the dimensions of the original.
  halide_buffer_t buffer{};
  halide_dimension_t dims[3];
};
bool FromImage(const platform::ClusterCall& call, const std::string& name, bool output,
               halide_type_t type, int dimensions, ImageBuffer* out) {
  const auto& images = output ? call.outputs : call.inputs;
  auto it = images.find(name);
  // Only the sample width is compared with the image; whether samples are signed comes from the
  // type the caller asks for.
  if (it == images.end() || it->second.bits != type.bits) {
    std::fprintf(stderr, "exposure-fusion model: no %d-bit image %s\n", type.bits, name.c_str());
    return false;
  }
  const platform::ClusterImage& image = it->second;
  const int32_t bytes = type.bytes();
  // Channels come either as separate planes or as components of one pixel. One plane with 3
  // components gives 3 channels, an x stride of 3 and a channel stride of 1; with several planes,
  // x has stride 1 and channels are a plane stride apart.
  const int32_t channels = std::max(image.planes, image.components);
  const bool interleaved = image.planes <= 1 && image.components > 1;
  out->dims[0] = halide_dimension_t(0, image.width, interleaved ? image.components : 1);
  // Image strides are in bytes and Halide's in elements, so a row stride of 256 bytes becomes 128
  // for int16 samples. All mins start at 0 and the callers move them.
  out->dims[1] =
      halide_dimension_t(0, image.height, static_cast<int32_t>(image.row_stride / bytes));
  // Filled for 2-D images too, where `dimensions` keeps Halide from looking at it.
  out->dims[2] = halide_dimension_t(
      0, channels, interleaved ? 1 : static_cast<int32_t>(image.plane_stride / bytes));
  // The buffer aliases the image's memory, so what a pipeline writes to an output lands in the
  // image directly.
  out->buffer.host = image.first_byte;
  out->buffer.type = type;
  out->buffer.dimensions = dimensions;
  out->buffer.dim = out->dims;
  return true;
}

// A cluster of several kernels ends one launch per STP, each with the same
// images and values: its model computes at the end of the launch of the STP
// that every program's table gives its first kernel's first instance.
constexpr int32_t kComputingStp = 1;

// An input of one row travels as four rows of its bytes: read it back as
// the row of `width` samples it is, from the image's first byte.
void AsOneRow(int32_t width, int32_t rows, ImageBuffer* b) {
  halide_dimension_t* d = b->dims;
  // Reshapes only when the rows lie back to back and together hold the width; otherwise the buffer
  // stays as it is. For a width of 100, an image of 32 by 4 with row stride 32 holds 128 samples
  // and becomes 100 by 1. With padding between rows, a single long row would run into the padding.
  if (rows != 1 || d[1].extent == 1 || width < 1 ||
      int64_t{width} > int64_t{d[0].extent} * d[1].extent || d[1].stride != d[0].extent) {
    return;
  }
  d[0].extent = width;
  d[1].extent = 1;
}

// The images one step down the pyramid (begin or continue) reads and writes.
struct StepImages {
  ImageBuffer input, lerp, level0, level1;
};
bool FromStepImages(const platform::ClusterCall& call, StepImages* s) {
  const halide_type_t i16(halide_type_int, 16), u8(halide_type_uint, 8);
  // Stops at the first image that is missing or of the wrong width, so on false the later members
  // have no host pointer or dimensions.
  return FromImage(call, "__input", false, i16, 3, &s->input) &&
         FromImage(call, "__lcf_lerp_map", false, u8, 2, &s->lerp) &&
         FromImage(call, "__l_pyramid_fused_0", true, i16, 2, &s->level0) &&
         FromImage(call, "__g_pyramid_1_copy", true, i16, 3, &s->level1);
}

// DRAM images start at their buffers' mins: the band (level 0) ends before
// (`level0_x_end`, `level0_y_end`), the next level ends at (`level1_x_last`,
// `level1_y_last`); the lerp map lies as the band where it is as large.
void PlaceBandAndLevel(int32_t level0_x_end, int32_t level0_y_end, int32_t level1_x_last,
                       int32_t level1_y_last, StepImages* s) {
  halide_dimension_t *level0 = s->level0.dims, *level1 = s->level1.dims, *lerp = s->lerp.dims;
  // The level 0 ends are exclusive: an end of 640 with an extent of 128 gives min 512, covering
  // 512 to 639.
  level0[0].min = level0_x_end - level0[0].extent;
  level0[1].min = level0_y_end - level0[1].extent;
  // The level 1 ends are the last coordinates themselves, hence the + 1: last 319 with extent 64
  // gives min 256.
  level1[0].min = level1_x_last - level1[0].extent + 1;
  level1[1].min = level1_y_last - level1[1].extent + 1;
  // Each axis is matched on its own; where the extents differ, the map keeps min 0 on that axis.
  if (lerp[0].extent == level0[0].extent) lerp[0].min = level0[0].min;
  if (lerp[1].extent == level0[1].extent) lerp[1].min = level0[1].min;
}

void BeginModel(const platform::ClusterCall& call) {
  if (call.stp_id != kComputingStp) return;
  StepImages s;
  if (!FromStepImages(call, &s)) return;
  int32_t w, input_x0, input_y0, level0_x_end, level0_y_end, level1_y_last, level1_x_last;
  if (!Scalar(call.values, "__input.extent.0", &w) || !Scalar(call.values, "__t609", &input_x0) ||
      !Scalar(call.values, "__t606", &input_y0) || !Scalar(call.values, "__t628", &level0_x_end) ||
      !Scalar(call.values, "__t629", &level0_y_end) ||
      !Scalar(call.values, "__t621", &level1_y_last) ||
      !Scalar(call.values, "__t623", &level1_x_last)) {
    return;
  }
  int32_t h;
  if (!Scalar(call.values, "__input.extent.1", &h)) return;
  // Has to come before the width comparison below: a row of 100 samples sent as 4 rows of 32 would
  // otherwise look like a crop.
  AsOneRow(w, h, &s.input);
  // The lerp map is reshaped by the band's size, which also lets its extents match the band's in
  // PlaceBandAndLevel.
  AsOneRow(s.level0.dims[0].extent, s.level0.dims[1].extent, &s.lerp);
  // Level 0 ends at "t628" and "t629", level 1 at "t623" and "t621"; an
  // input as wide as the image starts at 0, a cropped one at the first pixel
  // the cluster reads.
  if (s.input.dims[0].extent != w) {
    // The width alone decides both mins; an input of full width keeps 0 on both axes.
    s.input.dims[0].min = input_x0;
    s.input.dims[1].min = input_y0;
  }
  PlaceBandAndLevel(level0_x_end, level0_y_end, level1_x_last, level1_y_last, &s);
  // The callback returns nothing, so a failure shows only as this message on stderr.
  int e = RunBeginExposureFusionCluster(call.values, &s.input.buffer, &s.lerp.buffer,
                                        &s.level0.buffer, &s.level1.buffer);
  if (e != 0)
    std::fprintf(stderr, "exposure-fusion model: %s failed (%d)\n", call.cluster.c_str(), e);
}

void ContinueModel(const platform::ClusterCall& call) {
  if (call.stp_id != kComputingStp) return;
  StepImages s;
  if (!FromStepImages(call, &s)) return;
  int32_t level0_x_end, level0_y_end, level1_y_last, level1_x_last;
  if (!Scalar(call.values, "__t344", &level0_x_end) ||
      !Scalar(call.values, "__t345", &level0_y_end) ||
      !Scalar(call.values, "__t336", &level1_y_last) ||
      !Scalar(call.values, "__t338", &level1_x_last)) {
    return;
  }
  int32_t w, h;
  if (!Scalar(call.values, "__input.extent.0", &w) ||
      !Scalar(call.values, "__input.extent.1", &h)) {
    return;
  }
  // Unlike in BeginModel, the input's mins stay 0 here, so its first sample is taken as pixel (0,
  // 0) of the level.
  AsOneRow(w, h, &s.input);
  AsOneRow(s.level0.dims[0].extent, s.level0.dims[1].extent, &s.lerp);
  // The band ends at "t344" and "t345", the next level at "t338" and "t336".
  PlaceBandAndLevel(level0_x_end, level0_y_end, level1_x_last, level1_y_last, &s);
  int e = RunContinueExposureFusionCluster(call.values, &s.input.buffer, &s.lerp.buffer,
                                           &s.level0.buffer, &s.level1.buffer);
  if (e != 0)
    std::fprintf(stderr, "exposure-fusion model: %s failed (%d)\n", call.cluster.c_str(), e);
}

void CollapseModel(const platform::ClusterCall& call) {
  if (call.stp_id != kComputingStp) return;
  const halide_type_t i16(halide_type_int, 16);
  ImageBuffer level1, band, output;
  if (!FromImage(call, "__g_pyramid_1", false, i16, 2, &level1) ||
      !FromImage(call, "__l_pyramid_0", false, i16, 2, &band) ||
      !FromImage(call, "__output", true, i16, 2, &output)) {
    return;
  }
  // `gx1` and `gy1` are exclusive ends, so the differences below are the coarse level's width and
  // height: 10 to 110 is a row of 100.
  int32_t gx0, gy0, gx1, gy1;
  if (!Scalar(call.values, "__g_pyramid_1.min.0", &gx0) ||
      !Scalar(call.values, "__g_pyramid_1.min.1", &gy0) || !Scalar(call.values, "__t133", &gx1) ||
      !Scalar(call.values, "__t134", &gy1)) {
    return;
  }
  AsOneRow(gx1 - gx0, gy1 - gy0, &level1);
  // The band is read at the output's own coordinates, so the output's size tells whether it is a
  // single row.
  AsOneRow(output.dims[0].extent, output.dims[1].extent, &band);
  // As the end model: the fine images at twice the coarse level's mins.
  level1.dims[0].min = gx0;
  level1.dims[1].min = gy0;
  for (ImageBuffer* b : {&band, &output}) {
    // Coarse sample x lines up with fine pixel 2 * x: a coarse min of 100 puts the band and the
    // output at 200.
    b->dims[0].min = 2 * gx0;
    b->dims[1].min = 2 * gy0;
  }
  int e = RunCollapseLaplacianPyramidCluster(&level1.buffer, &band.buffer, &output.buffer);
  if (e != 0)
    std::fprintf(stderr, "exposure-fusion model: %s failed (%d)\n", call.cluster.c_str(), e);
}

void EndModel(const platform::ClusterCall& call) {
  if (call.stp_id != kComputingStp) return;
  const halide_type_t i16(halide_type_int, 16);
  ImageBuffer input, level1, level0, output;
  if (!FromImage(call, "__input", false, i16, 3, &input) ||
      !FromImage(call, "__g_pyramid_1", false, i16, 2, &level1) ||
      !FromImage(call, "__l_pyramid_0", false, i16, 2, &level0) ||
      !FromImage(call, "__output", true, i16, 3, &output)) {
    return;
  }
  int32_t gx0, gy0, gx1, gy1;
  if (!Scalar(call.values, "__g_pyramid_1.min.0", &gx0) ||
      !Scalar(call.values, "__g_pyramid_1.min.1", &gy0) || !Scalar(call.values, "__t291", &gx1) ||
      !Scalar(call.values, "__t292", &gy1)) {
    return;
  }
  AsOneRow(gx1 - gx0, gy1 - gy0, &level1);
  // Input and band are reshaped by the output's size because all three share the full-resolution
  // grid.
  AsOneRow(output.dims[0].extent, output.dims[1].extent, &input);
  AsOneRow(output.dims[0].extent, output.dims[1].extent, &level0);
  // Level 1 starts at its buffer's mins; the full-resolution images are
  // taken as starting at twice that, the driver's layout.
  level1.dims[0].min = gx0;
  level1.dims[1].min = gy0;
  for (ImageBuffer* b : {&input, &level0, &output}) {
    b->dims[0].min = 2 * gx0;
    b->dims[1].min = 2 * gy0;
  }
  int e = RunEndExposureFusionCluster(call.values, &input.buffer, &level1.buffer, &level0.buffer,
                                      &output.buffer);
  if (e != 0)
    std::fprintf(stderr, "exposure-fusion model: %s failed (%d)\n", call.cluster.c_str(), e);
}

}  // namespace

int RunContinueExposureFusionCluster(const ClusterValues& values, halide_buffer_t* input,
                                     halide_buffer_t* lcf_lerp_map,
                                     halide_buffer_t* l_pyramid_fused_0,
                                     halide_buffer_t* g_pyramid_1_copy) {
  int32_t curves, w, h, apply_lcf, apply_dhs;
  if (!Scalar(values, "__t347", &curves) || !Scalar(values, "__input.extent.0", &w) ||
      !Scalar(values, "__input.extent.1", &h) || !Scalar(values, "__apply_lcf", &apply_lcf) ||
      !Scalar(values, "__apply_dhs", &apply_dhs)) {
    return -1;
  }
  // The pipeline takes the exposure count unchecked, so it is limited to 1 to 5 here. Of each flag
  // only the lowest bit counts: 3 is on, 2 is off.
  return ContinueExposureFusionClusterModel(nullptr, input, lcf_lerp_map, std::clamp(curves, 1, 5),
                                            w, h, apply_lcf & 1, apply_dhs & 1, l_pyramid_fused_0,
                                            g_pyramid_1_copy);
}

int RunCollapseLaplacianPyramidCluster(halide_buffer_t* g_pyramid_1, halide_buffer_t* l_pyramid_0,
                                       halide_buffer_t* output) {
  return CollapseLaplacianPyramidClusterModel(nullptr, g_pyramid_1, l_pyramid_0, output);
}

int RunEndExposureFusionCluster(const ClusterValues& values, halide_buffer_t* input,
                                halide_buffer_t* g_pyramid_1, halide_buffer_t* l_pyramid_0,
                                halide_buffer_t* output) {
  constexpr int kSamples = 142;
  auto it = values.find("__ext_curve_downsampled");
  // Fails without a message of its own, unlike Scalar and Table; EndModel reports the code.
  if (it == values.end() || it->second.size() < static_cast<size_t>(kSamples)) return -1;
  // `entries` and `dim` are locals that `samples` points to, which holds because the pipeline has
  // finished when the call returns.
  std::vector<int16_t> entries(it->second.begin(), it->second.begin() + kSamples);
  halide_dimension_t dim(0, kSamples, 1);
  halide_buffer_t samples{};
  samples.host = reinterpret_cast<uint8_t*>(entries.data());
  samples.type = halide_type_t(halide_type_int, 16);
  samples.dimensions = 1;
  samples.dim = &dim;
  return EndExposureFusionClusterModel(nullptr, input, g_pyramid_1, l_pyramid_0, &samples, output);
}

int RunBeginExposureFusionCluster(const ClusterValues& values, halide_buffer_t* input,
                                  halide_buffer_t* lcf_lerp_map, halide_buffer_t* l_pyramid_fused_0,
                                  halide_buffer_t* g_pyramid_1_copy) {
  int32_t curves, planes, w, h, apply_lcf, apply_dhs;
  if (!Scalar(values, "__t633", &curves) || !Scalar(values, "__t612", &planes) ||
      !Scalar(values, "__input.extent.0", &w) || !Scalar(values, "__input.extent.1", &h) ||
      !Scalar(values, "__apply_lcf", &apply_lcf) || !Scalar(values, "__apply_dhs", &apply_dhs)) {
    return -1;
  }
  const int32_t n = std::clamp(curves, 1, 5);
  // The base table must have exactly one row per plane of the level, 2 * n - 1. The test uses the
  // clamped count: 3 curves need 5 planes, and 7 curves count as 5 and need 9.
  if (planes != 2 * n - 1) return -1;
  std::vector<int16_t> knot_entries, shadow_entries;
  halide_buffer_t knots, shadow;
  halide_dimension_t knot_dims[2], shadow_dims[2];
  // The two tables differ in height: the base table has a row per plane, the shadow table a row
  // per exposure.
  if (!Table(values, "__linear_to_pyramid_base_downsampled.reduced", planes, &knot_entries, &knots,
             knot_dims) ||
      !Table(values, "__linear_to_pyramid_shadow.reduced", n, &shadow_entries, &shadow,
             shadow_dims)) {
    return -1;
  }
  return BeginExposureFusionClusterModel(nullptr, input, lcf_lerp_map, &knots, &shadow, n, w, h,
                                         apply_lcf & 1, apply_dhs & 1, l_pyramid_fused_0,
                                         g_pyramid_1_copy);
}

void RegisterExposureFusionClusterModels() {
  // The callbacks keep no state between launches, so plain function pointers are enough.
  platform::RegisterClusterModel("IpuBeginExposureFusionHalide_cluster0", &BeginModel);
  platform::RegisterClusterModel("IpuContinueExposureFusionHalide_cluster0", &ContinueModel);
  platform::RegisterClusterModel("IpuCollapseLaplacianPyramidHalide_cluster0", &CollapseModel);
  platform::RegisterClusterModel("IpuEndExposureFusionHalide_cluster0", &EndModel);
}

}  // namespace exposure_fusion
