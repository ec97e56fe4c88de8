// The depth-blur preamble on the IPU: six clusters for the image stages
// (the linear half-resolution image; the half-resolution disparity; the
// effective disparity; the quarter-resolution disparity; the pyramid back up
// with the in-focus trapezoid; the augmented mask), and on the host the four
// augmentation constants, the zero outputs and the disparity range.
#include <algorithm>
#include <cstring>

#include "pipelines/depth_blur/ipu_band_twin.h"
#include "pipelines/depth_blur/ipu_depth_blur.h"
#include "pipelines/depth_blur/ipu_preamble_geometry.h"
#include "pipelines/ipu_twin/argument_checks.h"
#include "pipelines/ipu_twin/twin_call.h"

#define DEPTH_BLUR_PREAMBLE_PROGRAM(n)                                                        \
  extern "C" const unsigned char cluster_program_ipu_DepthBlurPreambleHalideFxp_cluster##n[]; \
  extern "C" const int32_t cluster_program_ipu_DepthBlurPreambleHalideFxp_cluster##n##_size;
DEPTH_BLUR_PREAMBLE_PROGRAM(0)
DEPTH_BLUR_PREAMBLE_PROGRAM(1)
DEPTH_BLUR_PREAMBLE_PROGRAM(2)
DEPTH_BLUR_PREAMBLE_PROGRAM(3)
DEPTH_BLUR_PREAMBLE_PROGRAM(4)
DEPTH_BLUR_PREAMBLE_PROGRAM(5)
#undef DEPTH_BLUR_PREAMBLE_PROGRAM

namespace {

using depth_blur::band_twin::Describe;
using depth_blur::band_twin::Unsigned;
using ipu_twin::Arg;
using ipu_twin::Buffer;
using ipu_twin::Cluster;
using ipu_twin::ClusterProgram;
using ipu_twin::Int32;
using ipu_twin::NamedBuffer;
using ipu_twin::Range;
using ipu_twin::TwinCall;

constexpr char kName[] = "ipu_DepthBlurPreambleHalideFxp";

const ClusterProgram kPrograms[6] = {
#define DEPTH_BLUR_PREAMBLE_ENTRY(n)                                      \
  {                                                                       \
    cluster_program_ipu_DepthBlurPreambleHalideFxp_cluster##n,            \
        cluster_program_ipu_DepthBlurPreambleHalideFxp_cluster##n##_size, \
        "ipu_DepthBlurPreambleHalideFxp_cluster" #n                       \
  }
    DEPTH_BLUR_PREAMBLE_ENTRY(0), DEPTH_BLUR_PREAMBLE_ENTRY(1), DEPTH_BLUR_PREAMBLE_ENTRY(2),
    DEPTH_BLUR_PREAMBLE_ENTRY(3), DEPTH_BLUR_PREAMBLE_ENTRY(4), DEPTH_BLUR_PREAMBLE_ENTRY(5),
#undef DEPTH_BLUR_PREAMBLE_ENTRY
};

using depth_blur::preamble_geometry::FloorDiv;
namespace geometry = depth_blur::preamble_geometry;

int32_t TruncDiv(int32_t a, int32_t b) { return b == 0 ? 0 : a / b; }

Range Own(const halide_buffer_t* b, int d) { return Range{b->dim[d].min, b->dim[d].extent}; }

Cluster Header(int id, const char* functions) {
  Cluster c;
  c.id = id;
  c.function_list = functions;
  c.program = kPrograms[id];
  return c;
}

}  // namespace

int ipu_DepthBlurPreambleHalideFxp(
    void const* user_context, halide_buffer_t* image, halide_buffer_t* disparity,
    halide_buffer_t* mask, halide_buffer_t* preblur_lut, halide_buffer_t* radius_lut,
    uint8_t mask_augment_falloff_min, uint8_t mask_augment_min, uint8_t mask_augment_max,
    uint8_t mask_augment_falloff_max, uint16_t maximum_disk_radius,
    halide_buffer_t* downsampled_linear_image, halide_buffer_t* effective_disparity,
    halide_buffer_t* augmented_mask, halide_buffer_t* normalized_kernels,
    halide_buffer_t* envelopes, halide_buffer_t* discrete_kernel_weights,
    halide_buffer_t* disparity_min_max) {
  (void)radius_lut;
  (void)maximum_disk_radius;
  TwinCall call(const_cast<void*>(user_context), kName);
  const NamedBuffer arguments[] = {{preblur_lut, "preblur_lut"},
                                   {normalized_kernels, "normalized_kernels"},
                                   {mask, "mask"},
                                   {image, "image"},
                                   {envelopes, "envelopes"},
                                   {effective_disparity, "effective_disparity"},
                                   {downsampled_linear_image, "downsampled_linear_image"},
                                   {disparity_min_max, "disparity_min_max"},
                                   {disparity, "disparity"},
                                   {discrete_kernel_weights, "discrete_kernel_weights"},
                                   {augmented_mask, "augmented_mask"}};
  if (int e = call.NotNull(arguments)) return call.End(e);
  const halide_type_t u8(halide_type_uint, 8), u16(halide_type_uint, 16), i16(halide_type_int, 16),
      i32(halide_type_int, 32), f32(halide_type_float, 32);

  const int32_t w = disparity->dim[0].extent, h = disparity->dim[1].extent;
  const int32_t w2 = w / 2, h2 = h / 2;
  const halide_dimension_t *am = augmented_mask->dim, *ed = effective_disparity->dim,
                           *dl = downsampled_linear_image->dim;
  const int32_t xmin = am[0].min, xend = am[0].min + am[0].extent;
  const int32_t ymin = am[1].min, yend = am[1].min + am[1].extent;
  const int32_t exmin = ed[0].min, exend = ed[0].min + ed[0].extent;
  const int32_t eymin = ed[1].min, eyend = ed[1].min + ed[1].extent;
  // The intermediates' regions: what their consumers read, and for the
  // reduction columns 0 to W/2 - 1 and rows 0 to H/2 - 1.
  const geometry::Axis x_axis{xmin, xend, exmin, exend, w2}, y_axis{ymin, yend, eymin, eyend, h2};
  const geometry::Span half_columns = geometry::HalfResColumns(x_axis, w);
  const geometry::Span half_rows = geometry::HalfResRows(y_axis);
  const int32_t xm = half_columns.min, half_w = half_columns.extent;
  const int32_t x_reach = geometry::HalfResReach(x_axis);
  const int32_t ym = half_rows.min, half_h = half_rows.extent;
  const int32_t y_reach = geometry::HalfResReach(y_axis);
  const halide_dimension_t* dd = disparity->dim;
  const int32_t d_last0 = dd[0].min + dd[0].extent - 1, d_last1 = dd[1].min + dd[1].extent - 1;

  if (TwinCall::AnyBoundsQuery(arguments)) {
    for (halide_buffer_t* b : {effective_disparity, augmented_mask}) {
      TwinCall::FillBoundsQuery(b, u8, {Own(b, 0), Own(b, 1)});
    }
    TwinCall::FillBoundsQuery(
        downsampled_linear_image, u16,
        {Own(downsampled_linear_image, 0), Own(downsampled_linear_image, 1), {0, 3}});
    TwinCall::FillBoundsQuery(normalized_kernels, f32,
                              {Own(normalized_kernels, 0), Own(normalized_kernels, 1), {0, 256}});
    TwinCall::FillBoundsQuery(envelopes, i16, {Own(envelopes, 0), {0, 256}, {0, 2}});
    TwinCall::FillBoundsQuery(discrete_kernel_weights, f32, {Own(discrete_kernel_weights, 0)});
    TwinCall::FillBoundsQuery(disparity_min_max, u8, {{0, 2}});
    TwinCall::FillBoundsQuery(image, u8,
                              {ipu_twin::Span(2 * dl[0].min, 2 * (dl[0].min + dl[0].extent) - 1),
                               ipu_twin::Span(2 * dl[1].min, 2 * (dl[1].min + dl[1].extent) - 1),
                               {0, 3}});
    TwinCall::FillBoundsQuery(
        mask, u8,
        {ipu_twin::Span(std::min(2 * exmin, xmin), std::max(2 * exend, xend) - 1),
         ipu_twin::Span(std::min(2 * eymin, ymin), std::max(2 * eyend, yend) - 1)});
    auto clamp = [](int32_t v, int32_t lo, int32_t hi) { return std::min(std::max(v, lo), hi); };
    TwinCall::FillBoundsQuery(
        disparity, u8,
        {ipu_twin::Span(clamp(2 * xm, dd[0].min, d_last0),
                        clamp(2 * x_reach, dd[0].min + 1, dd[0].min + w) - 1),
         ipu_twin::Span(clamp(2 * ym, dd[1].min, d_last1),
                        clamp(2 * y_reach, dd[1].min + 1, dd[1].min + h) - 1)});
    TwinCall::FillBoundsQuery(preblur_lut, u16, {{0, 256}});
    return call.End(0);
  }

  const Arg im{image, "Input buffer image", "image", u8, 3},
      di{disparity, "Input buffer disparity", "disparity", u8, 2},
      mk{mask, "Input buffer mask", "mask", u8, 2},
      pre{preblur_lut, "Input buffer preblur_lut", "preblur_lut", u16, 1},
      dli{downsampled_linear_image, "Output buffer downsampled_linear_image",
          "downsampled_linear_image", u16, 3},
      eff{effective_disparity, "Output buffer effective_disparity", "effective_disparity", u8, 2},
      aug{augmented_mask, "Output buffer augmented_mask", "augmented_mask", u8, 2},
      nk{normalized_kernels, "Output buffer normalized_kernels", "normalized_kernels", f32, 3},
      env{envelopes, "Output buffer envelopes", "envelopes", i16, 3},
      dkw{discrete_kernel_weights, "Output buffer discrete_kernel_weights",
          "discrete_kernel_weights", f32, 1},
      dmm{disparity_min_max, "Output buffer disparity_min_max", "disparity_min_max", u8, 1};
  const halide_dimension_t *nkd = normalized_kernels->dim, *end = envelopes->dim;
  // The buffers by name, as the CPU pipeline checks them.
  if (int e = ipu_twin::CheckArguments(
          call, {aug, dkw, di, dmm, dli, eff, env, im, mk, nk, pre},
          {{&dmm, 0, {0, 2}},
           {&dli, 2, {0, 3}},
           {&im, 0, ipu_twin::Span(2 * dl[0].min, 2 * (dl[0].min + dl[0].extent) - 1)},
           {&im, 1, ipu_twin::Span(2 * dl[1].min, 2 * (dl[1].min + dl[1].extent) - 1)},
           {&im, 2, {0, 3}},
           {&mk, 0, ipu_twin::Span(std::min(2 * exmin, xmin), std::max(2 * exend, xend) - 1)},
           {&mk, 1, ipu_twin::Span(std::min(2 * eymin, ymin), std::max(2 * eyend, yend) - 1)},
           {&pre, 0, {0, 256}}},
          {{"augmented_mask.stride.0", am[0].stride, "1", 1},
           {"discrete_kernel_weights.stride.0", discrete_kernel_weights->dim[0].stride, "1", 1},
           {"disparity.stride.0", dd[0].stride, "1", 1},
           {"disparity_min_max.stride.0", disparity_min_max->dim[0].stride, "1", 1},
           {"downsampled_linear_image.stride.0", dl[0].stride, "1", 1},
           {"downsampled_linear_image.min.2", dl[2].min, "0", 0},
           {"effective_disparity.stride.0", ed[0].stride, "1", 1},
           {"envelopes.stride.0", end[0].stride, "1", 1},
           {"envelopes.min.1", end[1].min, "0", 0},
           {"envelopes.extent.1", end[1].extent, "256", 256},
           {"envelopes.min.2", end[2].min, "0", 0},
           {"envelopes.extent.2", end[2].extent, "2", 2},
           {"image.stride.0", image->dim[0].stride, "3", 3},
           {"image.extent.0", image->dim[0].extent, "disparity.extent.0", w},
           {"image.extent.1", image->dim[1].extent, "disparity.extent.1", h},
           {"image.stride.2", image->dim[2].stride, "1", 1},
           {"image.min.2", image->dim[2].min, "0", 0},
           {"image.extent.2", image->dim[2].extent, "3", 3},
           {"mask.stride.0", mask->dim[0].stride, "1", 1},
           {"mask.extent.0", mask->dim[0].extent, "disparity.extent.0", w},
           {"mask.extent.1", mask->dim[1].extent, "disparity.extent.1", h},
           {"normalized_kernels.stride.0", nkd[0].stride, "1", 1},
           {"normalized_kernels.min.2", nkd[2].min, "0", 0},
           {"normalized_kernels.extent.2", nkd[2].extent, "256", 256},
           {"preblur_lut.stride.0", preblur_lut->dim[0].stride, "1", 1},
           {"preblur_lut.min.0", preblur_lut->dim[0].min, "0", 0},
           {"preblur_lut.extent.0", preblur_lut->dim[0].extent, "256", 256}})) {
    return call.End(e);
  }
  if (int e = call.ExplicitBound("downsampled_linear_image", "c", 0, 2, dl[2].min,
                                 dl[2].min + dl[2].extent - 1)) {
    return call.End(e);
  }
  void* uc = call.user_context();
  ipu_twin::TwinRuntime& runtime = call.runtime();

  // 1, 2. Cluster 0.
  for (halide_buffer_t* b : {downsampled_linear_image, image, preblur_lut}) {
    if (int e = call.CopyToDevice(b)) return call.End(e);
  }
  Cluster c0 = Header(0, "downsampled_linear_image,");
  c0.parameters = {
      Buffer("downsampled_linear_image.buffer", ipu_twin::kOutputBuffer, downsampled_linear_image,
             4096, ipu_twin::kInout),
      Buffer("image.buffer", ipu_twin::kInputBuffer, image, 0, ipu_twin::kInout),
      Buffer("preblur_lut.buffer", ipu_twin::kInputBuffer, preblur_lut, 0, ipu_twin::kLut)};
  call.RunCluster(c0);
  TwinCall::SetDeviceDirty(downsampled_linear_image);

  // 3, 4. Cluster 1 into disparity_half_res.
  halide_buffer_t half;
  halide_dimension_t half_dims[2];
  if (int e = call.DeviceAndHostMalloc(&half, half_dims, u8, {half_w, half_h})) {
    return call.End(e);
  }
  if (half.host == nullptr) return call.End(halide_error_out_of_memory(uc));
  half_dims[0].min = xm;
  half_dims[1].min = ym;
  if (int e = call.CopyToDevice(disparity)) return call.End(e);
  Cluster c1 = Header(1, "disparity_half_res,");
  c1.parameters = {
      Int32("disparity.min.0", dd[0].min),
      Int32("disparity.min.1", dd[1].min),
      Int32("t840", d_last0),
      Int32("t841", d_last1),
      Buffer("disparity.buffer", ipu_twin::kInputBuffer, disparity, 0, ipu_twin::kInout),
      Buffer("disparity_half_res.buffer", ipu_twin::kOutputBuffer, &half, 2048, ipu_twin::kInout)};
  c1.clamping_records = {
      ipu_twin::ClampingRecord{"disparity", 0, 0, dd[0].min, d_last0, dd[1].min, d_last1}};
  call.RunCluster(c1);
  TwinCall::SetDeviceDirty(&half);

  // 5, 6. Cluster 2.
  for (halide_buffer_t* b : {effective_disparity, mask}) {
    if (int e = call.CopyToDevice(b)) return call.End(e);
  }
  const int mid = (mask_augment_min + mask_augment_max + 1) >> 1;
  Cluster c2 = Header(2, "effective_disparity,");
  c2.parameters = {
      Unsigned("t846", 8, static_cast<uint64_t>(mid & 0xff)),
      Buffer("disparity_half_res.buffer", ipu_twin::kInputBuffer, &half, 2048, ipu_twin::kInout),
      Buffer("effective_disparity.buffer", ipu_twin::kOutputBuffer, effective_disparity, 2048,
             ipu_twin::kInout),
      Buffer("mask.buffer", ipu_twin::kInputBuffer, mask, 0, ipu_twin::kInout)};
  call.RunCluster(c2);
  TwinCall::SetDeviceDirty(effective_disparity);

  // 7, 8. The slopes; cluster 3 into disparity_quarter_res.
  struct Constant {
    halide_buffer_t buffer;
    halide_buffer_t view;
    halide_dimension_t view_dim;
  };
  auto make_constant = [&](Constant* k, halide_type_t type) -> int {
    if (int e = call.DeviceAndHostMalloc(&k->buffer, nullptr, type, {})) return e;
    return k->buffer.host == nullptr ? halide_error_out_of_memory(uc) : 0;
  };
  Constant slope_max, slope_min, augment_max, augment_min;
  if (int e = make_constant(&slope_max, i32)) return call.End(e);
  *reinterpret_cast<int32_t*>(slope_max.buffer.host) =
      TruncDiv(65280, mask_augment_falloff_max - mask_augment_max + 1);
  slope_max.buffer.flags |= halide_buffer_flag_host_dirty;
  if (int e = make_constant(&slope_min, i32)) return call.End(e);
  *reinterpret_cast<int32_t*>(slope_min.buffer.host) =
      TruncDiv(65280, mask_augment_min - mask_augment_falloff_min + 1);
  slope_min.buffer.flags |= halide_buffer_flag_host_dirty;

  halide_buffer_t quarter_res, augment_half_res;
  halide_dimension_t quarter_dims[2], augment_dims[2];
  const geometry::Span qx = geometry::QuarterRes(x_axis), qy = geometry::QuarterRes(y_axis);
  const geometry::Span ax = geometry::AugmentHalfRes(x_axis), ay = geometry::AugmentHalfRes(y_axis);
  Describe(&quarter_res, quarter_dims, u8, {{qx.min, qx.extent}, {qy.min, qy.extent}});
  Describe(&augment_half_res, augment_dims, u8, {{ax.min, ax.extent}, {ay.min, ay.extent}});
  // The two IPU-only buffers each come with a 0-byte host block, taken
  // before the device allocation and released after it.
  void* quarter_block = nullptr;
  void* augment_block = nullptr;
  auto release = [&](halide_buffer_t* b, void** block) {
    const int e = b->device != 0 ? runtime.DeviceFree(uc, b) : 0;
    if (*block != nullptr) runtime.Free(uc, *block);
    *block = nullptr;
    return e;
  };
  auto fail = [&](int e) {
    release(&quarter_res, &quarter_block);
    release(&augment_half_res, &augment_block);
    return call.End(e);
  };
  quarter_block = runtime.Malloc(uc, 0);
  if (int e = runtime.DeviceMalloc(uc, &quarter_res, runtime.DeviceInterface())) return fail(e);
  Cluster c3 = Header(3, "disparity_quarter_res,");
  c3.parameters = {
      Buffer("disparity_half_res.buffer", ipu_twin::kInputBuffer, &half, 2048, ipu_twin::kInout),
      Buffer("disparity_quarter_res.buffer", ipu_twin::kOutputBuffer, &quarter_res, 2048,
             ipu_twin::kInout)};
  call.RunCluster(c3);
  TwinCall::SetDeviceDirty(&quarter_res);

  // 9, 10. The band limits; cluster 4 into augment_half_res.
  if (int e = make_constant(&augment_max, i16)) return fail(e);
  *reinterpret_cast<int16_t*>(augment_max.buffer.host) = mask_augment_max;
  augment_max.buffer.flags |= halide_buffer_flag_host_dirty;
  if (int e = make_constant(&augment_min, i16)) return fail(e);
  *reinterpret_cast<int16_t*>(augment_min.buffer.host) = mask_augment_min;
  augment_min.buffer.flags |= halide_buffer_flag_host_dirty;
  augment_block = runtime.Malloc(uc, 0);
  if (int e = runtime.DeviceMalloc(uc, &augment_half_res, runtime.DeviceInterface())) {
    return fail(e);
  }
  for (Constant* k : {&augment_min, &augment_max, &slope_min, &slope_max}) {
    if (int e = call.CopyToDevice(&k->buffer)) return fail(e);
    TwinCall::ReducedView(&k->buffer, 1, &k->view, &k->view_dim);
  }
  Cluster c4 = Header(4, "augment,augment_half_res,blurred_disparity,blurred_disparity_half_res,");
  c4.parameters = {Int32("t851", 4 * FloorDiv(ymin - 10, 8)),
                   Int32("t852", FloorDiv(yend + 9, 8)),
                   Int32("t853", 4 * FloorDiv(xmin - 10, 8)),
                   Int32("t854", FloorDiv(xend + 9, 8)),
                   Int32("t860", 8 * (FloorDiv(xend + 9, 8) - FloorDiv(xmin - 2, 8))),
                   Int32("t861", 8 * (FloorDiv(yend + 9, 8) - FloorDiv(ymin - 2, 8))),
                   Int32("t862", 8 * FloorDiv(xmin - 2, 8)),
                   Int32("t863", 8 * FloorDiv(ymin - 2, 8)),
                   Buffer("augment_half_res.buffer", ipu_twin::kOutputBuffer, &augment_half_res,
                          1024, ipu_twin::kInout),
                   Buffer("augment_slope_max_side_fxp.buffer", ipu_twin::kInputBuffer,
                          &slope_max.view, 0, ipu_twin::kConst),
                   Buffer("augment_slope_min_side_fxp.buffer", ipu_twin::kInputBuffer,
                          &slope_min.view, 0, ipu_twin::kConst),
                   Buffer("disparity_quarter_res.buffer", ipu_twin::kInputBuffer, &quarter_res,
                          2048, ipu_twin::kInout),
                   Buffer("mask_augment_max_ipu.buffer", ipu_twin::kInputBuffer, &augment_max.view,
                          0, ipu_twin::kConst),
                   Buffer("mask_augment_min_ipu.buffer", ipu_twin::kInputBuffer, &augment_min.view,
                          0, ipu_twin::kConst)};
  call.RunCluster(c4);
  if (int e = release(&quarter_res, &quarter_block)) return fail(e);
  TwinCall::SetDeviceDirty(&augment_half_res);

  // 11, 12. Cluster 5.
  if (int e = call.CopyToDevice(augmented_mask)) return fail(e);
  Cluster c5 = Header(5, "augmented_mask,");
  c5.parameters = {Buffer("augment_half_res.buffer", ipu_twin::kInputBuffer, &augment_half_res,
                          1024, ipu_twin::kInout),
                   Buffer("augmented_mask.buffer", ipu_twin::kOutputBuffer, augmented_mask, 1024,
                          ipu_twin::kInout),
                   Buffer("mask.buffer", ipu_twin::kInputBuffer, mask, 0, ipu_twin::kInout)};
  call.RunCluster(c5);
  TwinCall::SetDeviceDirty(augmented_mask);
  if (int e = release(&augment_half_res, &augment_block)) return fail(e);

  // 13. The zero outputs.
  for (halide_buffer_t* b : {normalized_kernels, envelopes, discrete_kernel_weights}) {
    if (int e = call.CopyToHost(b)) return call.End(e);
    if (int e = call.HostNotNull(b, "Output buffer")) return call.End(e);
    int64_t last = 0;
    for (int d = 0; d < b->dimensions; ++d) {
      if (b->dim[d].extent <= 0) last = -1;
      if (last >= 0) last += int64_t{b->dim[d].extent - 1} * b->dim[d].stride;
    }
    if (last >= 0) std::memset(b->host, 0, static_cast<size_t>(last + 1) * b->type.bytes());
    b->flags |= halide_buffer_flag_host_dirty;
  }

  // 14, 15. The disparity range over the half-resolution map, from mid:
  // per-column extremes first, over whole vectors of 64 columns (which
  // disparity_half_res covers), then the columns of the picture.
  const int32_t columns = 64 * FloorDiv(w2 + 63, 64);
  auto* column_max = static_cast<uint8_t*>(call.Malloc(static_cast<size_t>(columns) + 1));
  if (column_max == nullptr) return call.End(halide_error_out_of_memory(uc));
  auto* column_min = static_cast<uint8_t*>(call.Malloc(static_cast<size_t>(columns) + 1));
  if (column_min == nullptr) return call.End(halide_error_out_of_memory(uc));
  std::memset(column_max, 0, static_cast<size_t>(columns));
  std::memset(column_min, 255, static_cast<size_t>(columns));
  if (int e = call.CopyToHost(&half)) return call.End(e);
  for (int32_t y = 0; y < h2; ++y) {
    const uint8_t* row = half.host + int64_t{y - ym} * half_dims[1].stride - xm;
    for (int32_t x = 0; x < columns; ++x) {
      column_max[x] = std::max(column_max[x], row[x]);
      column_min[x] = std::min(column_min[x], row[x]);
    }
  }
  if (int e = call.DeviceAndHostFree(&half)) return call.End(e);
  uint32_t highest = mid & 0xff;
  for (int32_t x = 0; x < w2; ++x) highest = std::max<uint32_t>(highest, column_max[x]);
  call.Free(column_max);
  uint32_t lowest = mid & 0xff;
  for (int32_t x = 0; x < w2; ++x) lowest = std::min<uint32_t>(lowest, column_min[x]);
  call.Free(column_min);
  const halide_dimension_t& mm = disparity_min_max->dim[0];
  if (int e = call.ExplicitBound("disparity_min_max", "c", 0, 1, mm.min, mm.min + mm.extent - 1)) {
    return call.End(e);
  }
  if (int e = call.CopyToHost(disparity_min_max)) return call.End(e);
  if (int e = call.HostNotNull(disparity_min_max, "Output buffer disparity_min_max")) {
    return call.End(e);
  }
  uint8_t* range = disparity_min_max->host - int64_t{mm.min} * mm.stride;
  range[0] = static_cast<uint8_t>(lowest);
  range[mm.stride] = static_cast<uint8_t>(highest);
  disparity_min_max->flags |= halide_buffer_flag_host_dirty;
  return call.End(0);
}
