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

// Declares the program bytes of cluster n and their size with C linkage, so that the names match
// unmangled symbols. The macro is undefined again after the six uses.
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

// Indexed by cluster id: Header() takes kPrograms[id], so the entries must stay in the order 0 to
// 5. The #n pastes the id into the name, which gives "ipu_DepthBlurPreambleHalideFxp_cluster3" for
// entry 3.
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

// Division that answers 0 for a zero divisor instead of trapping, and otherwise truncates toward
// zero as C++ does. MakeSlopes() relies on this, since its divisors come from the caller's
// scalars.
int32_t TruncDiv(int32_t a, int32_t b) { return b == 0 ? 0 : a / b; }

// Dimension d as the caller described it. The bounds query uses this for the output dimensions on
// which the pipeline puts no demand of its own.
Range Own(const halide_buffer_t* b, int d) { return Range{b->dim[d].min, b->dim[d].extent}; }

// Fills the part of a cluster that depends on its id alone; each RunClusterN() adds the
// parameters, and cluster 1 also a clamping record. The id is not checked and must be 0 to 5.
Cluster Header(int id, const char* functions) {
  Cluster c;
  c.id = id;
  c.function_list = functions;
  c.program = kPrograms[id];
  return c;
}
// A host constant of the preamble and its reduced view for the cluster.
struct Constant {
  // The zero-dimensional buffer that holds the value. Cluster 4 is given the view instead, whose
  // one dimension is kept in view_dim, so the whole Constant has to outlive that cluster's run.
  halide_buffer_t buffer{};
  halide_buffer_t view{};
  halide_dimension_t view_dim{};
};

// One call of ipu_DepthBlurPreambleHalideFxp: its arguments, the regions
// inferred from them, and the intermediates of the six clusters, in named
// steps. Each step returns 0 or the code to leave with; the steps from
// cluster 3 to cluster 5 leave through Fail(), which releases the two
// IPU-only intermediates, the others through End().
struct PreambleRun {
  explicit PreambleRun(void* user_context) : call(user_context, kName) {}
  // Not copyable: the buffer descriptors work with dimension arrays held in this same object, and
  // a copy would also release the same host blocks a second time.
  PreambleRun(const PreambleRun&) = delete;
  PreambleRun& operator=(const PreambleRun&) = delete;

  int Run();

  // The steps, in their order.
  void InferRegions();
  void AnswerBoundsQuery();
  int CheckArgumentTable();
  int RunCluster0();
  int RunCluster1();
  int RunCluster2();
  int MakeSlopes();
  void DescribeIpuOnly();
  int RunCluster3();
  int RunCluster4();
  int RunCluster5();
  int ZeroOutputs();
  int WriteDisparityRange();

  // The helpers of the steps.
  int MakeConstant(Constant* k, halide_type_t type);
  int Release(halide_buffer_t* b, void** block);
  int Fail(int e);

  TwinCall call;
  const halide_type_t u8{halide_type_uint, 8}, u16{halide_type_uint, 16}, i16{halide_type_int, 16},
      i32{halide_type_int, 32}, f32{halide_type_float, 32};

  // The arguments.
  halide_buffer_t *image = nullptr, *disparity = nullptr, *mask = nullptr, *preblur_lut = nullptr;
  uint8_t mask_augment_falloff_min = 0, mask_augment_min = 0, mask_augment_max = 0,
          mask_augment_falloff_max = 0;
  halide_buffer_t *downsampled_linear_image = nullptr, *effective_disparity = nullptr,
                  *augmented_mask = nullptr, *normalized_kernels = nullptr, *envelopes = nullptr,
                  *discrete_kernel_weights = nullptr, *disparity_min_max = nullptr;

  // The regions of the outputs and of the intermediates.
  int32_t w = 0, h = 0, w2 = 0, h2 = 0;
  // Pointers into the dimension arrays of the caller's buffers, not copies. They may be set only
  // once Run() has found the arguments to be non-null.
  const halide_dimension_t *am = nullptr, *ed = nullptr, *dl = nullptr, *dd = nullptr;
  // Half-open ranges: xmin to xend - 1 are the columns of augmented_mask, exmin to exend - 1 those
  // of effective_disparity, and likewise for the rows.
  int32_t xmin = 0, xend = 0, ymin = 0, yend = 0, exmin = 0, exend = 0, eymin = 0, eyend = 0;
  geometry::Axis x_axis{}, y_axis{};
  int32_t xm = 0, half_w = 0, x_reach = 0, ym = 0, half_h = 0, y_reach = 0;
  // The last valid column and row of disparity, inclusive, unlike the ends above.
  int32_t d_last0 = 0, d_last1 = 0;

  // The intermediates and the host constants.
  halide_buffer_t half{};
  halide_dimension_t half_dims[2] = {};
  // The rounded mean of mask_augment_min and mask_augment_max. RunCluster2() sets it and
  // WriteDisparityRange() starts from it, so that order of steps matters.
  int mid = 0;
  Constant slope_max, slope_min, augment_max, augment_min;
  // The two IPU-only buffers each come with a 0-byte host block, taken
  // before the device allocation and released after it.
  halide_buffer_t quarter_res{}, augment_half_res{};
  halide_dimension_t quarter_dims[2] = {}, augment_dims[2] = {};
  // Null while no block is held. Release() sets it back to null, which lets Fail() run after a
  // step that has already released the buffer.
  void* quarter_block = nullptr;
  void* augment_block = nullptr;
};

// Allocates a single element, as the empty extent list means zero dimensions, on both device and
// host. A null host is turned into an out-of-memory code here because the callers write through
// the pointer straight away.
int PreambleRun::MakeConstant(Constant* k, halide_type_t type) {
  if (int e = call.DeviceAndHostMalloc(&k->buffer, nullptr, type, {})) return e;
  return k->buffer.host == nullptr ? halide_error_out_of_memory(call.user_context()) : 0;
}

// Gives back the device allocation and then the host block, the reverse of the order in which they
// were taken. A buffer without a device handle and a null block are skipped, so it may be called
// for something never allocated.
int PreambleRun::Release(halide_buffer_t* b, void** block) {
  void* uc = call.user_context();
  const int e = b->device != 0 ? call.runtime().DeviceFree(uc, b) : 0;
  // Runs even if DeviceFree failed, so a device error does not leak the host block; the device's
  // code is still returned.
  if (*block != nullptr) call.runtime().Free(uc, *block);
  *block = nullptr;
  return e;
}

// Can follow a failure at any point of clusters 3 to 5, because Release() skips what is not held.
// The codes of the two releases are dropped, so that the caller sees the error that stopped the
// run.
int PreambleRun::Fail(int e) {
  Release(&quarter_res, &quarter_block);
  Release(&augment_half_res, &augment_block);
  return call.End(e);
}

// Only reads dimensions and never touches pixel data, which is why it can run before the bounds
// query is answered and before the arguments are checked.
void PreambleRun::InferRegions() {
  w = disparity->dim[0].extent, h = disparity->dim[1].extent;
  // Rounds down, so an odd last column or row has no half-resolution pixel of its own: w = 101
  // gives w2 = 50.
  w2 = w / 2, h2 = h / 2;
  am = augmented_mask->dim, ed = effective_disparity->dim, dl = downsampled_linear_image->dim;
  xmin = am[0].min, xend = am[0].min + am[0].extent;
  ymin = am[1].min, yend = am[1].min + am[1].extent;
  exmin = ed[0].min, exend = ed[0].min + ed[0].extent;
  eymin = ed[1].min, eyend = ed[1].min + ed[1].extent;
  // The intermediates' regions: what their consumers read, and for the
  // reduction columns 0 to W/2 - 1 and rows 0 to H/2 - 1.
  x_axis = geometry::Axis{xmin, xend, exmin, exend, w2};
  y_axis = geometry::Axis{ymin, yend, eymin, eyend, h2};
  // WriteDisparityRange() reads columns 0 to w2 - 1, rounded up to a multiple of 64, and rows 0 to
  // h2 - 1 of the half-resolution map. These spans must keep containing that area.
  const geometry::Span half_columns = geometry::HalfResColumns(x_axis, w);
  const geometry::Span half_rows = geometry::HalfResRows(y_axis);
  xm = half_columns.min, half_w = half_columns.extent;
  x_reach = geometry::HalfResReach(x_axis);
  ym = half_rows.min, half_h = half_rows.extent;
  y_reach = geometry::HalfResReach(y_axis);
  dd = disparity->dim;
  d_last0 = dd[0].min + dd[0].extent - 1, d_last1 = dd[1].min + dd[1].extent - 1;
}

// Describes the region needed of each buffer and computes nothing. The regions must agree with the
// ones CheckArgumentTable() demands, or a caller that allocates by this answer would be turned
// away by the real call.
void PreambleRun::AnswerBoundsQuery() {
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
  // A half-resolution pixel x takes the image columns 2x and 2x + 1. With dl[0].min = 0 and an
  // extent of 100, the span is 0 to 199, both ends included.
  TwinCall::FillBoundsQuery(image, u8,
                            {ipu_twin::Span(2 * dl[0].min, 2 * (dl[0].min + dl[0].extent) - 1),
                             ipu_twin::Span(2 * dl[1].min, 2 * (dl[1].min + dl[1].extent) - 1),
                             {0, 3}});
  // The mask is read at full resolution by cluster 5 and at twice the effective disparity's
  // coordinates by cluster 2, so the span is the union of both. With xmin = 0, xend = 96, exmin =
  // 4 and exend = 50 it runs from min(8, 0) = 0 to max(100, 96) - 1 = 99.
  TwinCall::FillBoundsQuery(
      mask, u8,
      {ipu_twin::Span(std::min(2 * exmin, xmin), std::max(2 * exend, xend) - 1),
       ipu_twin::Span(std::min(2 * eymin, ymin), std::max(2 * eyend, yend) - 1)});
  // The upper limit is applied last, so hi wins if an empty disparity makes hi smaller than lo.
  auto clamp = [](int32_t v, int32_t lo, int32_t hi) { return std::min(std::max(v, lo), hi); };
  // Reads outside the disparity are clamped to its edge in cluster 1, so the request never grows
  // past the buffer. With min 0, w = 200, xm = -3 and x_reach = 110, the start is clamp(-6, 0,
  // 199) = 0 and the end clamp(220, 1, 200) - 1 = 199.
  TwinCall::FillBoundsQuery(disparity, u8,
                            {ipu_twin::Span(clamp(2 * xm, dd[0].min, d_last0),
                                            clamp(2 * x_reach, dd[0].min + 1, dd[0].min + w) - 1),
                             ipu_twin::Span(clamp(2 * ym, dd[1].min, d_last1),
                                            clamp(2 * y_reach, dd[1].min + 1, dd[1].min + h) - 1)});
  TwinCall::FillBoundsQuery(preblur_lut, u16, {{0, 256}});
}

// The first step of a real call, ahead of any allocation or device copy. The later steps lean on
// what it establishes, such as the unit stride of disparity_min_max and the three channels of the
// image.
int PreambleRun::CheckArgumentTable() {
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
  // Here end is the dimension array of envelopes, not the end of a range.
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
    return e;
  }
  // The range passed is inclusive: min 0 and extent 3 give channels 0 to 2, exactly the declared
  // bound.
  return call.ExplicitBound("downsampled_linear_image", "c", 0, 2, dl[2].min,
                            dl[2].min + dl[2].extent - 1);
}

// The linear half-resolution image.
int PreambleRun::RunCluster0() {
  // The output is in the list as well, because it needs device memory before the cluster can write
  // to it.
  for (halide_buffer_t* b : {downsampled_linear_image, image, preblur_lut}) {
    if (int e = call.CopyToDevice(b)) return e;
  }
  Cluster c0 = Header(0, "downsampled_linear_image,");
  c0.parameters = {
      Buffer("downsampled_linear_image.buffer", ipu_twin::kOutputBuffer, downsampled_linear_image,
             4096, ipu_twin::kInout),
      Buffer("image.buffer", ipu_twin::kInputBuffer, image, 0, ipu_twin::kInout),
      Buffer("preblur_lut.buffer", ipu_twin::kInputBuffer, preblur_lut, 0, ipu_twin::kLut)};
  call.RunCluster(c0);
  // From here the device holds the current pixels; the flag makes a later copy to the host fetch
  // them.
  TwinCall::SetDeviceDirty(downsampled_linear_image);
  return 0;
}

// Into disparity_half_res.
int PreambleRun::RunCluster1() {
  // Unlike the two IPU-only intermediates, this buffer has host memory too, because
  // WriteDisparityRange() reads it on the CPU.
  if (int e = call.DeviceAndHostMalloc(&half, half_dims, u8, {half_w, half_h})) return e;
  if (half.host == nullptr) return halide_error_out_of_memory(call.user_context());
  // The allocation is given extents only, so the origin is moved afterwards. The first element of
  // half then stands for column xm and row ym, and both the clusters and WriteDisparityRange()
  // address it that way.
  half_dims[0].min = xm;
  half_dims[1].min = ym;
  if (int e = call.CopyToDevice(disparity)) return e;
  Cluster c1 = Header(1, "disparity_half_res,");
  c1.parameters = {
      Int32("disparity.min.0", dd[0].min),
      Int32("disparity.min.1", dd[1].min),
      Int32("t840", d_last0),
      Int32("t841", d_last1),
      Buffer("disparity.buffer", ipu_twin::kInputBuffer, disparity, 0, ipu_twin::kInout),
      Buffer("disparity_half_res.buffer", ipu_twin::kOutputBuffer, &half, 2048, ipu_twin::kInout)};
  // Columns and rows of disparity_half_res can lie beyond the picture; with this record, reads
  // outside the inclusive limits stay on the disparity's edge.
  c1.clamping_records = {
      ipu_twin::ClampingRecord{"disparity", 0, 0, dd[0].min, d_last0, dd[1].min, d_last1}};
  call.RunCluster(c1);
  TwinCall::SetDeviceDirty(&half);
  return 0;
}

// The effective disparity.
int PreambleRun::RunCluster2() {
  // This also puts the mask on the device for cluster 5, which does not copy it again.
  for (halide_buffer_t* b : {effective_disparity, mask}) {
    if (int e = call.CopyToDevice(b)) return e;
  }
  // The mean, rounded up at one half: 10 and 21 give 32 >> 1 = 16. The sum is computed in int, so
  // even 255 + 255 + 1 = 511 does not wrap, and the result of at most 255 always fits the 8-bit
  // parameter.
  mid = (mask_augment_min + mask_augment_max + 1) >> 1;
  Cluster c2 = Header(2, "effective_disparity,");
  c2.parameters = {
      Unsigned("t846", 8, static_cast<uint64_t>(mid & 0xff)),
      Buffer("disparity_half_res.buffer", ipu_twin::kInputBuffer, &half, 2048, ipu_twin::kInout),
      Buffer("effective_disparity.buffer", ipu_twin::kOutputBuffer, effective_disparity, 2048,
             ipu_twin::kInout),
      Buffer("mask.buffer", ipu_twin::kInputBuffer, mask, 0, ipu_twin::kInout)};
  call.RunCluster(c2);
  TwinCall::SetDeviceDirty(effective_disparity);
  return 0;
}

// The slopes of the mask's augmentation.
int PreambleRun::MakeSlopes() {
  // The + 1 keeps the divisor at 1 or more as long as mask_augment_max does not exceed
  // mask_augment_falloff_max. With 200 and 231 the slope is 65280 / 32 = 2040; with equal values
  // it is 65280, which is too large for 16 signed bits, hence the i32.
  if (int e = MakeConstant(&slope_max, i32)) return e;
  *reinterpret_cast<int32_t*>(slope_max.buffer.host) =
      TruncDiv(65280, mask_augment_falloff_max - mask_augment_max + 1);
  // The value was written on the host only. Without this flag, the CopyToDevice in RunCluster4()
  // would see nothing to transfer.
  slope_max.buffer.flags |= halide_buffer_flag_host_dirty;
  // The mirrored slope below mask_augment_min: with mask_augment_min = 40 and
  // mask_augment_falloff_min = 25 it is 65280 / 16 = 4080.
  if (int e = MakeConstant(&slope_min, i32)) return e;
  *reinterpret_cast<int32_t*>(slope_min.buffer.host) =
      TruncDiv(65280, mask_augment_min - mask_augment_falloff_min + 1);
  slope_min.buffer.flags |= halide_buffer_flag_host_dirty;
  return 0;
}

// Sets up the two descriptors without allocating anything. It has to come before clusters 3 and 4,
// whose device allocations are sized from these descriptors.
void PreambleRun::DescribeIpuOnly() {
  const geometry::Span qx = geometry::QuarterRes(x_axis), qy = geometry::QuarterRes(y_axis);
  const geometry::Span ax = geometry::AugmentHalfRes(x_axis), ay = geometry::AugmentHalfRes(y_axis);
  Describe(&quarter_res, quarter_dims, u8, {{qx.min, qx.extent}, {qy.min, qy.extent}});
  Describe(&augment_half_res, augment_dims, u8, {{ax.min, ax.extent}, {ay.min, ay.extent}});
}

// Into disparity_quarter_res.
int PreambleRun::RunCluster3() {
  ipu_twin::TwinRuntime& runtime = call.runtime();
  // Stored in the member before the device allocation is tried, so that Fail() can free it if that
  // allocation fails.
  quarter_block = runtime.Malloc(call.user_context(), 0);
  // Device memory only: the buffer is written by cluster 3 and read by cluster 4, and the host
  // never looks at it.
  if (int e = runtime.DeviceMalloc(call.user_context(), &quarter_res, runtime.DeviceInterface())) {
    return e;
  }
  Cluster c3 = Header(3, "disparity_quarter_res,");
  c3.parameters = {
      Buffer("disparity_half_res.buffer", ipu_twin::kInputBuffer, &half, 2048, ipu_twin::kInout),
      Buffer("disparity_quarter_res.buffer", ipu_twin::kOutputBuffer, &quarter_res, 2048,
             ipu_twin::kInout)};
  call.RunCluster(c3);
  TwinCall::SetDeviceDirty(&quarter_res);
  return 0;
}

// The band limits; the pyramid back up with the in-focus trapezoid into
// augment_half_res.
int PreambleRun::RunCluster4() {
  ipu_twin::TwinRuntime& runtime = call.runtime();
  // The limits are 8-bit values widened to i16, so 0 to 255 keep their value and sign.
  if (int e = MakeConstant(&augment_max, i16)) return e;
  *reinterpret_cast<int16_t*>(augment_max.buffer.host) = mask_augment_max;
  augment_max.buffer.flags |= halide_buffer_flag_host_dirty;
  if (int e = MakeConstant(&augment_min, i16)) return e;
  *reinterpret_cast<int16_t*>(augment_min.buffer.host) = mask_augment_min;
  augment_min.buffer.flags |= halide_buffer_flag_host_dirty;
  augment_block = runtime.Malloc(call.user_context(), 0);
  if (int e =
          runtime.DeviceMalloc(call.user_context(), &augment_half_res, runtime.DeviceInterface())) {
    return e;
  }
  // The two slopes were made by MakeSlopes() and are transferred only here. Each view is taken
  // after its buffer has been copied, so it is derived from a buffer that is already on the
  // device.
  for (Constant* k : {&augment_min, &augment_max, &slope_min, &slope_max}) {
    if (int e = call.CopyToDevice(&k->buffer)) return e;
    TwinCall::ReducedView(&k->buffer, 1, &k->view, &k->view_dim);
  }
  Cluster c4 = Header(4, "augment,augment_half_res,blurred_disparity,blurred_disparity_half_res,");
  // Bounds rounded outward to multiples of 8. For ymin = 0 and yend = 100, t863 is 8 *
  // FloorDiv(-2, 8) = -8 and t861 is 8 * (13 + 1) = 112, so the rows run from -8 to 103 and
  // contain 0 to 99. Mind the order: t851 and t852 belong to y and t853 and t854 to x, but t860
  // and t862 belong to x and t861 and t863 to y.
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
  // Cluster 4 is the last reader of the quarter-resolution disparity, so its memory goes back
  // before cluster 5 runs. If this fails, Fail() follows and finds the host block already cleared.
  if (int e = Release(&quarter_res, &quarter_block)) return e;
  TwinCall::SetDeviceDirty(&augment_half_res);
  return 0;
}

// The augmented mask.
int PreambleRun::RunCluster5() {
  // Only the output needs preparing: augment_half_res exists on the device alone, and the mask was
  // copied for cluster 2.
  if (int e = call.CopyToDevice(augmented_mask)) return e;
  Cluster c5 = Header(5, "augmented_mask,");
  c5.parameters = {Buffer("augment_half_res.buffer", ipu_twin::kInputBuffer, &augment_half_res,
                          1024, ipu_twin::kInout),
                   Buffer("augmented_mask.buffer", ipu_twin::kOutputBuffer, augmented_mask, 1024,
                          ipu_twin::kInout),
                   Buffer("mask.buffer", ipu_twin::kInputBuffer, mask, 0, ipu_twin::kInout)};
  call.RunCluster(c5);
  TwinCall::SetDeviceDirty(augmented_mask);
  // With this the second IPU-only buffer is gone too, so the steps after cluster 5 can leave
  // through End() directly.
  return Release(&augment_half_res, &augment_block);
}

// Clears each buffer with one memset over its whole span, from the first element to the last,
// instead of row by row. Gaps between rows are therefore zeroed as well: extents 10 and 4 with
// strides 1 and 16 give last = 9 + 48 = 57, so 58 elements.
int PreambleRun::ZeroOutputs() {
  for (halide_buffer_t* b : {normalized_kernels, envelopes, discrete_kernel_weights}) {
    // Brings the host copy up to date first, so that marking it dirty below does not clash with
    // newer data on the device.
    if (int e = call.CopyToHost(b)) return e;
    if (int e = call.HostNotNull(b, "Output buffer")) return e;
    int64_t last = 0;
    for (int d = 0; d < b->dimensions; ++d) {
      // An empty dimension makes last negative for good, since the next line adds only to values
      // of 0 or more, and the memset is then skipped.
      if (b->dim[d].extent <= 0) last = -1;
      if (last >= 0) last += int64_t{b->dim[d].extent - 1} * b->dim[d].stride;
    }
    if (last >= 0) std::memset(b->host, 0, static_cast<size_t>(last + 1) * b->type.bytes());
    b->flags |= halide_buffer_flag_host_dirty;
  }
  return 0;
}

// The disparity range over the half-resolution map, from mid: per-column
// extremes first, over whole vectors of 64 columns (which
// disparity_half_res covers), then the columns of the picture.
int PreambleRun::WriteDisparityRange() {
  void* uc = call.user_context();
  // Rounds w2 up to a multiple of 64: 100 gives 128 and 64 stays 64. The extra byte in the
  // allocations below keeps their size above zero when w2 is 0.
  const int32_t columns = 64 * FloorDiv(w2 + 63, 64);
  auto* column_max = static_cast<uint8_t*>(call.Malloc(static_cast<size_t>(columns) + 1));
  if (column_max == nullptr) return halide_error_out_of_memory(uc);
  auto* column_min = static_cast<uint8_t*>(call.Malloc(static_cast<size_t>(columns) + 1));
  if (column_min == nullptr) return halide_error_out_of_memory(uc);
  // The neutral starting values, 0 for a maximum and 255 for a minimum, so the first row read
  // replaces them.
  std::memset(column_max, 0, static_cast<size_t>(columns));
  std::memset(column_min, 255, static_cast<size_t>(columns));
  // Cluster 1 left the current pixels on the device; the loops below need them on the host.
  if (int e = call.CopyToHost(&half)) return e;
  for (int32_t y = 0; y < h2; ++y) {
    // Shifts the pointer so that row[x] takes a picture column: half.host stands for column xm, so
    // with xm = -8 column 0 is the ninth element of the row.
    const uint8_t* row = half.host + int64_t{y - ym} * half_dims[1].stride - xm;
    for (int32_t x = 0; x < columns; ++x) {
      column_max[x] = std::max(column_max[x], row[x]);
      column_min[x] = std::min(column_min[x], row[x]);
    }
  }
  // The last use of half, after clusters 1, 2 and 3 and the loop above.
  if (int e = call.DeviceAndHostFree(&half)) return e;
  // Starting both extremes from mid guarantees lowest <= mid <= highest. With mid = 128 and map
  // values from 140 to 200, the range is 128 to 200; with no rows at all it is 128 to 128.
  uint32_t highest = mid & 0xff;
  // Stops at w2, so the padding columns up to the multiple of 64 do not affect the result.
  for (int32_t x = 0; x < w2; ++x) highest = std::max<uint32_t>(highest, column_max[x]);
  call.Free(column_max);
  uint32_t lowest = mid & 0xff;
  for (int32_t x = 0; x < w2; ++x) lowest = std::min<uint32_t>(lowest, column_min[x]);
  call.Free(column_min);
  const halide_dimension_t& mm = disparity_min_max->dim[0];
  if (int e = call.ExplicitBound("disparity_min_max", "c", 0, 1, mm.min, mm.min + mm.extent - 1)) {
    return e;
  }
  if (int e = call.CopyToHost(disparity_min_max)) return e;
  if (int e = call.HostNotNull(disparity_min_max, "Output buffer disparity_min_max")) return e;
  // Moves the pointer to the element with index 0, whatever the buffer's min. The lowest value
  // goes to index 0 and the highest to index 1.
  uint8_t* range = disparity_min_max->host - int64_t{mm.min} * mm.stride;
  range[0] = static_cast<uint8_t>(lowest);
  range[mm.stride] = static_cast<uint8_t>(highest);
  disparity_min_max->flags |= halide_buffer_flag_host_dirty;
  return 0;
}

// Drives the call. The first step to return a nonzero code ends it, and that code is the result;
// which exit is taken depends on whether the IPU-only buffers may be held.
int PreambleRun::Run() {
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
  // Must precede InferRegions(), which reads through the dimension pointers of several arguments.
  if (int e = call.NotNull(arguments)) return call.End(e);
  InferRegions();
  // A single buffer passed as a query turns the whole call into one: the regions are filled in, no
  // cluster runs, and the result is 0.
  if (TwinCall::AnyBoundsQuery(arguments)) {
    AnswerBoundsQuery();
    return call.End(0);
  }
  // The order carries data: cluster 1 makes the half-resolution map that cluster 2 reads, and
  // MakeSlopes() makes constants for cluster 4. No IPU-only buffer exists yet, so End() is enough.
  for (int (PreambleRun::*step)() :
       {&PreambleRun::CheckArgumentTable, &PreambleRun::RunCluster0, &PreambleRun::RunCluster1,
        &PreambleRun::RunCluster2, &PreambleRun::MakeSlopes}) {
    if (int e = (this->*step)()) return call.End(e);
  }
  DescribeIpuOnly();
  // From the first of these steps on, an IPU-only buffer may be held, so errors go through Fail().
  for (int (PreambleRun::*step)() :
       {&PreambleRun::RunCluster3, &PreambleRun::RunCluster4, &PreambleRun::RunCluster5}) {
    if (int e = (this->*step)()) return Fail(e);
  }
  // WriteDisparityRange() needs both half and mid from the earlier steps, and it frees half.
  for (int (PreambleRun::*step)() :
       {&PreambleRun::ZeroOutputs, &PreambleRun::WriteDisparityRange}) {
    if (int e = (this->*step)()) return call.End(e);
  }
  return call.End(0);
}

}  // namespace

// The entry point: it moves the arguments into a PreambleRun on the stack and runs it. radius_lut
// and maximum_disk_radius take no part in the computation; radius_lut is not checked either, so it
// may be null and is not filled in by a bounds query.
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
  PreambleRun run(const_cast<void*>(user_context));
  run.image = image;
  run.disparity = disparity;
  run.mask = mask;
  run.preblur_lut = preblur_lut;
  run.mask_augment_falloff_min = mask_augment_falloff_min;
  run.mask_augment_min = mask_augment_min;
  run.mask_augment_max = mask_augment_max;
  run.mask_augment_falloff_max = mask_augment_falloff_max;
  run.downsampled_linear_image = downsampled_linear_image;
  run.effective_disparity = effective_disparity;
  run.augmented_mask = augmented_mask;
  run.normalized_kernels = normalized_kernels;
  run.envelopes = envelopes;
  run.discrete_kernel_weights = discrete_kernel_weights;
  run.disparity_min_max = disparity_min_max;
  return run.Run();
}
