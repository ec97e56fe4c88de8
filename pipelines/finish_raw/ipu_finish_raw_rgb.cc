// IpuFinishRawRgbHalide: null checks, bounds inference with the raw HDR
// stage's two bounds queries, the pipeline's own bounds query, the argument
// checks in the generated order, the specialisation on `ca_radius_`, then
// the host tables and the six clusters with the raw HDR stage between
// clusters 3 and 4.
#include "pipelines/finish_raw/ipu_finish_raw_rgb.h"

#include <algorithm>
#include <cstring>
#include <tuple>
#include <vector>

#include "finish_raw/finish_raw/finish_raw_externs.h"
#include "pipelines/finish_raw/bayer_clusters.h"
#include "pipelines/finish_raw/bayer_gain_map.h"
#include "pipelines/finish_raw/bayer_tables.h"
#include "pipelines/finish_raw/finish_clusters.h"
#include "pipelines/finish_raw/finish_raw_tables.h"
#include "pipelines/finish_raw/gain_map.h"
#include "pipelines/ipu_twin/argument_checks.h"
#include "pipelines/ipu_twin/packed12.h"
#include "pipelines/ipu_twin/twin_call.h"

#define FINISH_RGB_PROGRAM(n)                                                        \
  extern "C" const unsigned char cluster_program_IpuFinishRawRgbHalide_cluster##n[]; \
  extern "C" const int32_t cluster_program_IpuFinishRawRgbHalide_cluster##n##_size;
FINISH_RGB_PROGRAM(0)
FINISH_RGB_PROGRAM(1)
FINISH_RGB_PROGRAM(2)
FINISH_RGB_PROGRAM(3)
FINISH_RGB_PROGRAM(4)
FINISH_RGB_PROGRAM(5)
#undef FINISH_RGB_PROGRAM
#define FINISH_BAYER_PROGRAM(n)                                                   \
  extern "C" const unsigned char cluster_program_ZavAroredOraZozevi_cluster##n[]; \
  extern "C" const int32_t cluster_program_ZavAroredOraZozevi_cluster##n##_size;
FINISH_BAYER_PROGRAM(0)
FINISH_BAYER_PROGRAM(1)
FINISH_BAYER_PROGRAM(2)
FINISH_BAYER_PROGRAM(3)
FINISH_BAYER_PROGRAM(4)
FINISH_BAYER_PROGRAM(5)
#undef FINISH_BAYER_PROGRAM

namespace finish_raw {
namespace {

using ipu_twin::kFloat32;
using ipu_twin::kInt16;
using ipu_twin::kInt32;
using ipu_twin::kUint16;
using ipu_twin::kUint32;
using ipu_twin::kUint8;
using ipu_twin::Range;
using ipu_twin::Span;
using ipu_twin::TwinCall;

RawHdrStage g_raw_hdr_stage = &tavik::ApplyRawHDR;

constexpr int32_t kSupportedCaRadius = 6;
// Beyond this a frame's planes pass 2^31 - 1 bytes anyway; below it the
// region arithmetic cannot overflow.
constexpr int32_t kMaxFrameExtent = 1 << 28;
// The widest rows cluster 4's line buffers hold (its compile width): a
// multiple of 4 that divides the 8192 columns of a histogram tile.
constexpr int32_t kHistogramColumns = 4096;

// The ordered-dither thresholds, rows y = 0..15.
const uint8_t kDither[256] = {
    11, 5,  1,  11, 8,  14, 11, 1,  7,  6,  5,  8,  11, 2,  7,  15,  //
    3,  13, 9,  12, 3,  2,  9,  5,  13, 2,  12, 3,  13, 6,  10, 4,   //
    10, 0,  7,  4,  15, 6,  13, 3,  10, 15, 0,  9,  7,  0,  14, 6,   //
    12, 5,  14, 10, 1,  8,  11, 7,  2,  8,  4,  11, 15, 3,  11, 1,   //
    15, 8,  2,  3,  12, 5,  0,  14, 5,  12, 6,  1,  8,  5,  9,  4,   //
    0,  9,  11, 6,  14, 8,  13, 2,  10, 1,  14, 10, 2,  13, 12, 7,   //
    2,  14, 4,  9,  0,  3,  9,  7,  12, 4,  9,  13, 4,  0,  6,  14,  //
    11, 6,  1,  13, 11, 15, 4,  1,  15, 7,  2,  6,  8,  15, 10, 5,   //
    8,  12, 7,  3,  5,  7,  12, 5,  9,  0,  10, 12, 1,  9,  3,  1,   //
    13, 0,  15, 10, 9,  0,  14, 2,  11, 13, 4,  15, 5,  12, 14, 6,   //
    4,  9,  2,  4,  12, 2,  10, 8,  3,  7,  1,  8,  3,  7,  0,  11,  //
    14, 8,  5,  13, 6,  14, 6,  15, 0,  12, 14, 10, 2,  13, 10, 3,   //
    1,  10, 15, 0,  9,  4,  1,  11, 5,  9,  6,  0,  15, 4,  8,  6,   //
    12, 5,  2,  7,  11, 3,  13, 7,  13, 8,  3,  11, 7,  12, 1,  14,  //
    7,  9,  12, 3,  14, 10, 8,  2,  4,  1,  15, 4,  9,  5,  10, 4,   //
    8,  2,  15, 6,  5,  0,  6,  15, 11, 10, 13, 1,  14, 3,  13, 0,   //
};

halide_dimension_t g_matrix_dims[2][2] = {{{0, 3, 1, 0}, {0, 3, 3, 0}},
                                          {{0, 3, 1, 0}, {0, 3, 3, 0}}};
halide_dimension_t g_dither_dims[2] = {{0, 16, 1, 0}, {0, 16, 16, 0}};

halide_buffer_t MakeConstant(const void* host, halide_type_t type, halide_dimension_t* dims) {
  halide_buffer_t b{};
  b.host = const_cast<uint8_t*>(static_cast<const uint8_t*>(host));
  b.type = type;
  b.dimensions = 2;
  b.dim = dims;
  return b;
}

// The constant buffers gain device allocations on the IPU and lose them at
// every exit, so they are mutable records over read-only data.
halide_buffer_t g_constants[3] = {
    MakeConstant(kYuvToRaw, kFloat32, g_matrix_dims[0]),
    MakeConstant(kRawToYuv, kFloat32, g_matrix_dims[1]),
    MakeConstant(kDither, kUint8, g_dither_dims),
};

// [first, last] clamped into the buffer's dimension; an empty dimension
// still asks for its min, so that the check reports it.
Range ClampedSpan(int32_t first, int32_t last, const halide_dimension_t& d) {
  const int32_t lo = d.min;
  const int32_t hi = std::max(
      d.min, static_cast<int32_t>(std::min<int64_t>(int64_t{d.min} + d.extent - 1, INT32_MAX)));
  return Span(std::clamp(first, lo, hi), std::clamp(last, lo, hi));
}

// A bounds-query buffer of `type` and `dimensions`, for the extern stage.
struct QueryBuffer {
  QueryBuffer(halide_type_t type, int dimensions, std::initializer_list<Range> region = {}) {
    buffer.type = type;
    buffer.dimensions = dimensions;
    buffer.dim = dims;
    int d = 0;
    int32_t stride = 1;
    for (const Range& r : region) {
      dims[d] = {r.min, r.extent, stride, 0};
      stride *= r.extent;
      ++d;
    }
  }
  Range range(int d) const { return Range{dims[d].min, dims[d].extent}; }
  halide_dimension_t dims[4] = {};
  halide_buffer_t buffer{};
};

struct Arg {
  halide_buffer_t* buffer;
  const char* name;
  halide_type_t type;
  int dimensions;
  bool host_read;
  Range region[4];
};

// The name's Halide argument text.
std::string Text(const Arg& a) {
  return std::string(std::strcmp(a.name, "dithered") == 0 ? "Output buffer " : "Input buffer ") +
         a.name;
}

// Element (coordinates) of a float buffer on the host.
float At(const halide_buffer_t* b, std::initializer_list<int32_t> coordinates) {
  int64_t offset = 0;
  int d = 0;
  for (int32_t c : coordinates) {
    offset += int64_t{c - b->dim[d].min} * b->dim[d].stride;
    ++d;
  }
  return reinterpret_cast<const float*>(b->host)[offset];
}

// The host-and-IPU tables of the supported path, alive until the exit.
struct Table {
  halide_buffer_t buffer{};
  halide_dimension_t dims[4] = {};
};

// The embedded program of cluster n of the Bayer pipeline.
ipu_twin::ClusterProgram BayerProgram(int n) {
  static const unsigned char* const kData[6] = {
      cluster_program_ZavAroredOraZozevi_cluster0, cluster_program_ZavAroredOraZozevi_cluster1,
      cluster_program_ZavAroredOraZozevi_cluster2, cluster_program_ZavAroredOraZozevi_cluster3,
      cluster_program_ZavAroredOraZozevi_cluster4, cluster_program_ZavAroredOraZozevi_cluster5};
  const int32_t sizes[6] = {cluster_program_ZavAroredOraZozevi_cluster0_size,
                            cluster_program_ZavAroredOraZozevi_cluster1_size,
                            cluster_program_ZavAroredOraZozevi_cluster2_size,
                            cluster_program_ZavAroredOraZozevi_cluster3_size,
                            cluster_program_ZavAroredOraZozevi_cluster4_size,
                            cluster_program_ZavAroredOraZozevi_cluster5_size};
  return {kData[n], sizes[n], SymbolsOf(Pipeline::kBayer).cluster_name[n]};
}

// The embedded program of cluster n.
ipu_twin::ClusterProgram Program(Pipeline pipeline, int n) {
  if (pipeline == Pipeline::kBayer) return BayerProgram(n);
  static const unsigned char* const kData[6] = {cluster_program_IpuFinishRawRgbHalide_cluster0,
                                                cluster_program_IpuFinishRawRgbHalide_cluster1,
                                                cluster_program_IpuFinishRawRgbHalide_cluster2,
                                                cluster_program_IpuFinishRawRgbHalide_cluster3,
                                                cluster_program_IpuFinishRawRgbHalide_cluster4,
                                                cluster_program_IpuFinishRawRgbHalide_cluster5};
  const int32_t sizes[6] = {cluster_program_IpuFinishRawRgbHalide_cluster0_size,
                            cluster_program_IpuFinishRawRgbHalide_cluster1_size,
                            cluster_program_IpuFinishRawRgbHalide_cluster2_size,
                            cluster_program_IpuFinishRawRgbHalide_cluster3_size,
                            cluster_program_IpuFinishRawRgbHalide_cluster4_size,
                            cluster_program_IpuFinishRawRgbHalide_cluster5_size};
  return {kData[n], sizes[n], SymbolsOf(Pipeline::kRgb).cluster_name[n]};
}

// An IPU-only intermediate.
struct DeviceOnly {
  struct Layout {
    int dimensions;
    halide_dimension_t dims[3];
  };
  halide_buffer_t buffer{};
  halide_dimension_t dims[3] = {};
  bool held = false;
};

// Dense planar x, y (and `planes` planes when not 0) over the ranges.
DeviceOnly::Layout Planar(Range x, Range y, int32_t planes) {
  DeviceOnly::Layout l{planes == 0 ? 2 : 3, {}};
  l.dims[0] = {x.min, x.extent, 1, 0};
  l.dims[1] = {y.min, y.extent, x.extent, 0};
  l.dims[2] = {0, planes, x.extent * y.extent, 0};
  return l;
}

DeviceOnly::Layout Shape(const halide_dimension_t* dims, int dimensions) {
  DeviceOnly::Layout l{dimensions, {}};
  std::copy(dims, dims + dimensions, l.dims);
  return l;
}

int Finish(TwinCall& call, int code) {
  for (halide_buffer_t& b : g_constants) {
    const int e = call.runtime().DeviceFree(call.user_context(), &b);
    if (code == 0) code = e;
  }
  return call.End(code);
}

}  // namespace

RawHdrStage SetRawHdrStage(RawHdrStage stage) {
  RawHdrStage previous = g_raw_hdr_stage;
  g_raw_hdr_stage = stage;
  return previous;
}

const halide_buffer_t* ConstantBuffer(int index) { return &g_constants[index]; }

}  // namespace finish_raw

using finish_raw::Arg;

extern "C" int IpuFinishRawRgbHalide(
    void* user_context, halide_buffer_t* raw_, int32_t bayer_pattern_, int32_t white_level_,
    float green_imbalance_factor, halide_buffer_t* black_levels_, halide_buffer_t* channel_gains_,
    halide_buffer_t* gain_map_, halide_buffer_t* shot_noise_factor_,
    halide_buffer_t* var_read_noise_, halide_buffer_t* luma_denoise_strength_,
    halide_buffer_t* chroma_denoise_strength_, halide_buffer_t* denoise_revert_factor_,
    halide_buffer_t* sharpen_curves_, halide_buffer_t* ccm_, halide_buffer_t* tonemap_curves_,
    halide_buffer_t* weight_curves_, halide_buffer_t* raw_sat_curve_,
    halide_buffer_t* raw_sat_curve_inverse_, halide_buffer_t* lcf_lerp_map_, bool use_bgu_,
    int32_t ca_radius_, float ca_luma_threshold_, float ca_chroma_threshold_, float ca_suppression_,
    halide_buffer_t* chroma_lut_, float highlight_saturation_, float shadow_saturation_,
    float normalized_max_exposure_, int32_t output_width_, int32_t output_height_,
    halide_buffer_t* dithered) {
  return finish_raw::FinishRawHostOver(
      finish_raw::Pipeline::kRgb, user_context, raw_, bayer_pattern_, white_level_,
      green_imbalance_factor, black_levels_, channel_gains_, gain_map_, shot_noise_factor_,
      var_read_noise_, luma_denoise_strength_, chroma_denoise_strength_, denoise_revert_factor_,
      sharpen_curves_, ccm_, tonemap_curves_, weight_curves_, raw_sat_curve_,
      raw_sat_curve_inverse_, lcf_lerp_map_, use_bgu_, ca_radius_, ca_luma_threshold_,
      ca_chroma_threshold_, ca_suppression_, chroma_lut_, highlight_saturation_, shadow_saturation_,
      normalized_max_exposure_, output_width_, output_height_, dithered);
}

namespace finish_raw {
namespace {

// One row of the argument table's constraints, texts owned.
struct Constraint {
  std::string var;
  int32_t value;
  std::string constrained_var;
  int32_t constrained_value;
};

// One call of FinishRawHost: its arguments (the record, so under the
// entries' names), the regions inferred from them, and the tables and
// intermediates of the IPU path, in named steps. Each step returns 0 or the code to leave with
// through Exit(), which releases what is still held.
struct FinishRun : FinishArguments {
  FinishRun(Pipeline pipeline, const FinishArguments& arguments)
      : FinishArguments(arguments),
        pipeline(pipeline),
        bayer(pipeline == Pipeline::kBayer),
        call(user_context, bayer ? "ZavAroredOraZozevi" : "IpuFinishRawRgbHalide") {}
  FinishRun(const FinishRun&) = delete;
  FinishRun& operator=(const FinishRun&) = delete;

  int Run();

  // The steps, in their order.
  int CheckNulls();
  int InferBounds();
  void InferRegions();
  bool IsBoundsQuery() const;
  int AnswerBoundsQuery();
  std::vector<Constraint> MakeConstraints() const;
  int CheckArgumentTable();
  int CheckIntermediateSizes();
  int MakeCurveTables();
  int MakeGainRows();
  int MakeGainConstants();
  int RunCluster0();
  int RunCluster1();
  int RunCluster2();
  int RunCluster3();
  int RunRawHdr();
  int RunCluster4();
  int MakeCluster5Tables();
  int RunCluster5();

  // The helpers of the steps.
  int Release(DeviceOnly& d);
  int Exit(int code);
  int MallocDeviceOnly(DeviceOnly& d, halide_type_t type, const DeviceOnly::Layout& layout);
  int MallocTable(Table& t, halide_type_t type, std::initializer_list<int32_t> extents);
  int HostWritable(Table& t);
  int ScalarTable(Constant k, halide_type_t type, int64_t value);
  int LutTable(int i);

  const Pipeline pipeline;
  const bool bayer;
  TwinCall call;

  // Bounds inference and the regions of the arguments.
  int32_t width = 0, height = 0, curve_count = 0, lerp_width = 0, lerp_height = 0;
  QueryBuffer corrected_q{kInt16, 3}, tone_q{kInt16, 2}, weight_q{kInt16, 2}, inverse_q{kInt16, 1},
      lerp_q{kUint8, 2};
  Range corrected_x{}, corrected_y{}, yuv_x{}, yuv_y{}, planes{}, raw_x{}, raw_y{}, gain_x{},
      gain_y{}, output_x{}, output_y{};
  const Range three{0, 3};
  halide_dimension_t out_x{}, out_y{};
  std::vector<Arg> constants, args;

  // The IPU path.
  FinishGeometry g{};
  // The image-sized intermediates live on the IPU only; each is released
  // after its last reader, and at every exit.
  DeviceOnly yuv, down, luma, next, corrected, hdr;
  // Host tables of the supported path, in the order the clusters need them.
  Table saturation[2], lines[3], sat_curve, ccm_q, gain_rows, lambda_0, exponent, mantissa;
  Table late_bayer_pattern, green_imbalance;  // Bayer only
  Table constant[20], div_lut[5], revert_q16, lines1[3], lines2[3], scale_curve, lut_q;
  FinishConstants finish_k{};
  DenoiseConstants denoise{};
  ClusterBuffers buffers;
  halide_buffer_t ccm_view{};
  halide_dimension_t ccm_view_dim{};
  int black_point = 0;
};

int FinishRun::Release(DeviceOnly& d) {
  if (!d.held) return 0;
  d.held = false;
  return call.runtime().DeviceFree(call.user_context(), &d.buffer);
}

int FinishRun::Exit(int code) {
  for (DeviceOnly* d : {&yuv, &down, &luma, &next, &corrected, &hdr}) {
    const int e = Release(*d);
    if (code == 0) code = e;
  }
  return Finish(call, code);
}

int FinishRun::MallocDeviceOnly(DeviceOnly& d, halide_type_t type,
                                const DeviceOnly::Layout& layout) {
  d.buffer = halide_buffer_t{};
  d.buffer.type = type;
  d.buffer.dimensions = layout.dimensions;
  d.buffer.dim = d.dims;
  std::copy(layout.dims, layout.dims + layout.dimensions, d.dims);
  const int e =
      call.runtime().DeviceMalloc(call.user_context(), &d.buffer, call.runtime().DeviceInterface());
  d.held = e == 0;
  return e;
}

int FinishRun::MallocTable(Table& t, halide_type_t type, std::initializer_list<int32_t> extents) {
  return call.DeviceAndHostMalloc(&t.buffer, t.dims, type, extents);
}

int FinishRun::HostWritable(Table& t) {
  if (t.buffer.host == nullptr && t.buffer.dim[0].extent > 0) {
    return halide_error_out_of_memory(user_context);
  }
  t.buffer.flags |= halide_buffer_flag_host_dirty;
  return 0;
}

int FinishRun::ScalarTable(Constant k, halide_type_t type, int64_t value) {
  Table& t = constant[static_cast<int>(k)];
  if (int e = MallocTable(t, type, {1})) return e;
  if (int e = HostWritable(t)) return e;
  if (type.bits == 32) {
    reinterpret_cast<int32_t*>(t.buffer.host)[0] = static_cast<int32_t>(value);
  } else {
    reinterpret_cast<uint16_t*>(t.buffer.host)[0] = static_cast<uint16_t>(value);
  }
  return call.CopyToDevice(&t.buffer);
}

int FinishRun::LutTable(int i) {
  Table& t = div_lut[i];
  if (int e = MallocTable(t, kUint16, {kDivLutLengths[i]})) return e;
  if (int e = HostWritable(t)) return e;
  for (int k = 0; k < kDivLutLengths[i]; ++k) {
    reinterpret_cast<uint16_t*>(t.buffer.host)[k] = DivLutEntry(k);
  }
  return call.CopyToDevice(&t.buffer);
}

int FinishRun::CheckNulls() {
  // Reverse byte order of the names.
  const ipu_twin::NamedBuffer nulls[] = {
      {weight_curves_, "weight_curves_"},
      {var_read_noise_, "var_read_noise_"},
      {tonemap_curves_, "tonemap_curves_"},
      {shot_noise_factor_, "shot_noise_factor_"},
      {sharpen_curves_, "sharpen_curves_"},
      {raw_sat_curve_inverse_, "raw_sat_curve_inverse_"},
      {raw_sat_curve_, "raw_sat_curve_"},
      {raw_, "raw_"},
      {luma_denoise_strength_, "luma_denoise_strength_"},
      {lcf_lerp_map_, "lcf_lerp_map_"},
      {gain_map_, "gain_map_"},
      {dithered, "dithered"},
      {denoise_revert_factor_, "denoise_revert_factor_"},
      {chroma_lut_, "chroma_lut_"},
      {chroma_denoise_strength_, "chroma_denoise_strength_"},
      {channel_gains_, "channel_gains_"},
      {ccm_, "ccm_"},
      {black_levels_, "black_levels_"},
  };
  return call.NotNull(nulls);
}

int FinishRun::InferBounds() {
  // Bounds inference. The extern stage writes `hdr` over the frame from 0
  // and tells what it reads of `corrected` and of the curves.
  width = output_width_, height = output_height_;
  // The extents of a buffer whose dimension count is wrong are read from
  // its first dimension only; the type checks below refuse it.
  auto extent = [](const halide_buffer_t* b, int d) {
    return d < b->dimensions ? b->dim[d].extent : 0;
  };
  curve_count = extent(tonemap_curves_, 1);
  lerp_width = extent(lcf_lerp_map_, 0), lerp_height = extent(lcf_lerp_map_, 1);
  for (int pass = 0; pass < 2; ++pass) {
    QueryBuffer hdr_q(kInt16, 3, {Range{0, width}, Range{0, height}, Range{0, 3}});
    const int32_t r =
        g_raw_hdr_stage(user_context, 1, use_bgu_ ? 1 : 0, &corrected_q.buffer, width, height,
                        curve_count, &tone_q.buffer, &weight_q.buffer, &inverse_q.buffer,
                        &lerp_q.buffer, lerp_width, lerp_height, &hdr_q.buffer);
    if (r != 0) {
      return halide_error_bounds_inference_call_failed(user_context, "tavik::ApplyRawHDR", r);
    }
  }
  // The frame's size sets every intermediate: refused before any region is
  // formed from it.
  for (const auto& [extent, d] : {std::pair{width, 0}, std::pair{height, 1}}) {
    if (extent < 0) {
      return halide_error_buffer_extents_negative(user_context, "corrected", d, extent);
    }
    if (extent > kMaxFrameExtent) {
      return halide_error_buffer_extents_too_large(user_context, "corrected", extent,
                                                   kMaxFrameExtent);
    }
  }
  return 0;
}

void FinishRun::InferRegions() {
  corrected_x = corrected_q.range(0), corrected_y = corrected_q.range(1);
  yuv_x = Span(corrected_x.min - kYuvMarginX, corrected_x.max() + kYuvMarginX);
  yuv_y = Span(corrected_y.min - kYuvMarginY, corrected_y.max() + kYuvMarginY);
  // Per-plane arguments: three channels, or the four Bayer planes.
  planes = Range{0, bayer ? kBayerPlanes : 3};
  const auto dim_or_empty = [](const halide_buffer_t* b, int d) {
    return d < b->dimensions ? b->dim[d] : halide_dimension_t{0, 0, 0, 0};
  };
  // `raw_` is read clamped to its edge (a bounds query, which has no edge
  // yet, gets the whole region); the gain map is taken whole.
  const bool raw_query = TwinCall::IsBoundsQuery(raw_);
  // Bayer planes have half the resolution; the demosaic reaches 16 cells
  // before and 11 after the cells of its output.
  const Range raw_want_x = bayer ? Span((yuv_x.min >> 1) - 16, (yuv_x.max() >> 1) + 11) : yuv_x;
  const Range raw_want_y = bayer ? Span((yuv_y.min >> 1) - 16, (yuv_y.max() >> 1) + 11) : yuv_y;
  raw_x =
      raw_query ? raw_want_x : ClampedSpan(raw_want_x.min, raw_want_x.max(), dim_or_empty(raw_, 0));
  raw_y =
      raw_query ? raw_want_y : ClampedSpan(raw_want_y.min, raw_want_y.max(), dim_or_empty(raw_, 1));
  const halide_dimension_t gm_x = dim_or_empty(gain_map_, 0), gm_y = dim_or_empty(gain_map_, 1);
  gain_x = ClampedSpan(gm_x.min, INT32_MAX, gm_x);
  gain_y = ClampedSpan(gm_y.min, INT32_MAX, gm_y);
  out_x = dim_or_empty(dithered, 0), out_y = dim_or_empty(dithered, 1);
  output_x = Range{out_x.min, out_x.extent}, output_y = Range{out_y.min, out_y.extent};

  constants = {
      {&g_constants[0], "b0", kFloat32, 2, false, {three, three}},
      {&g_constants[1], "b1", kFloat32, 2, false, {three, three}},
      {&g_constants[2], "b2", kUint8, 2, false, {Range{0, 16}, Range{0, 16}}},
  };
  args = {
      {raw_, "raw_", kUint16, 3, false, {raw_x, raw_y, planes}},
      {black_levels_, "black_levels_", kUint16, 1, true, {planes}},
      {channel_gains_, "channel_gains_", kFloat32, 1, true, {planes}},
      {gain_map_, "gain_map_", kFloat32, 3, true, {gain_x, gain_y, planes}},
      {shot_noise_factor_, "shot_noise_factor_", kFloat32, 1, true, {planes}},
      {var_read_noise_, "var_read_noise_", kFloat32, 1, true, {planes}},
      {luma_denoise_strength_, "luma_denoise_strength_", kFloat32, 1, true, {three}},
      {chroma_denoise_strength_, "chroma_denoise_strength_", kFloat32, 1, true, {three}},
      {denoise_revert_factor_, "denoise_revert_factor_", kFloat32, 1, true, {three}},
      {sharpen_curves_, "sharpen_curves_", kFloat32, 3, true, {Range{0, 4}, three, Range{0, 2}}},
      {ccm_, "ccm_", kFloat32, 2, true, {three, three}},
      {tonemap_curves_, "tonemap_curves_", kInt16, 2, false, {tone_q.range(0), tone_q.range(1)}},
      {weight_curves_, "weight_curves_", kInt16, 2, false, {weight_q.range(0), weight_q.range(1)}},
      {raw_sat_curve_, "raw_sat_curve_", kInt16, 1, true, {Range{0, 4096}}},
      {raw_sat_curve_inverse_, "raw_sat_curve_inverse_", kInt16, 1, false, {inverse_q.range(0)}},
      {lcf_lerp_map_, "lcf_lerp_map_", kUint8, 2, false, {lerp_q.range(0), lerp_q.range(1)}},
      {chroma_lut_,
       "chroma_lut_",
       kFloat32,
       4,
       true,
       {Range{0, 5}, Range{-4, 9}, Range{-4, 9}, Range{0, 2}}},
      {dithered, "dithered", kUint8, 3, false, {output_x, output_y, three}},
  };
}

bool FinishRun::IsBoundsQuery() const {
  bool query = false;
  for (const Arg& a : args) query = query || TwinCall::IsBoundsQuery(a.buffer);
  return query;
}

// The pipeline's own bounds query.
int FinishRun::AnswerBoundsQuery() {
  for (const Arg& a : args) {
    if (!TwinCall::IsBoundsQuery(a.buffer)) continue;
    // The shape goes into the caller's own dimension records: only as
    // many as it declared.
    const std::string text = Text(a);
    if (int e = call.Dimensions(a.buffer, text.c_str(), a.dimensions)) return e;
  }
  for (const Arg& a : args) {
    if (!TwinCall::IsBoundsQuery(a.buffer)) continue;
    switch (a.dimensions) {
      case 1:
        TwinCall::FillBoundsQuery(a.buffer, a.type, {a.region[0]});
        break;
      case 2:
        TwinCall::FillBoundsQuery(a.buffer, a.type, {a.region[0], a.region[1]});
        break;
      case 3:
        TwinCall::FillBoundsQuery(a.buffer, a.type, {a.region[0], a.region[1], a.region[2]});
        break;
      default:
        TwinCall::FillBoundsQuery(a.buffer, a.type,
                                  {a.region[0], a.region[1], a.region[2], a.region[3]});
    }
  }
  return 0;
}

// The constraints of the argument table.
std::vector<Constraint> FinishRun::MakeConstraints() const {
  std::vector<Constraint> constraints;
  auto equal = [&constraints](const halide_buffer_t* b, const char* name, const char* field, int d,
                              int32_t want) {
    const halide_dimension_t& dim = b->dim[d];
    const int32_t value = std::strcmp(field, "stride") == 0
                              ? dim.stride
                              : (std::strcmp(field, "min") == 0 ? dim.min : dim.extent);
    constraints.push_back({std::string(name) + "." + field + "." + std::to_string(d), value,
                           std::to_string(want), want});
  };
  auto multiple_of_4 = [&constraints](const halide_buffer_t* b, const char* name, const char* field,
                                      int d) {
    const halide_dimension_t& dim = b->dim[d];
    const int32_t value = std::strcmp(field, "stride") == 0
                              ? dim.stride
                              : (std::strcmp(field, "min") == 0 ? dim.min : dim.extent);
    const std::string var = std::string(name) + "." + field + "." + std::to_string(d);
    constraints.push_back({var, value, "((" + var + "/4)*4)", (value >> 2) * 4});
  };
  for (int i = 0; i < 2; ++i) {
    const char* name = i == 0 ? "b0" : "b1";
    equal(&g_constants[i], name, "stride", 0, 1);
    equal(&g_constants[i], name, "min", 0, 0);
    equal(&g_constants[i], name, "extent", 0, 3);
    equal(&g_constants[i], name, "stride", 1, 3);
    equal(&g_constants[i], name, "min", 1, 0);
    equal(&g_constants[i], name, "extent", 1, 3);
  }
  equal(&g_constants[2], "b2", "stride", 0, 1);
  equal(&g_constants[2], "b2", "min", 0, 0);
  equal(&g_constants[2], "b2", "extent", 0, 16);
  equal(&g_constants[2], "b2", "stride", 1, 16);
  equal(&g_constants[2], "b2", "min", 1, 0);
  equal(&g_constants[2], "b2", "extent", 1, 16);
  equal(raw_, "raw_", "stride", 0, 1);
  equal(raw_, "raw_", "min", 2, 0);
  for (const Arg& a : args) {
    if (a.buffer == raw_ || a.buffer == dithered) continue;
    equal(a.buffer, a.name, "stride", 0, 1);
    if (a.buffer == sharpen_curves_) {
      equal(a.buffer, a.name, "min", 0, 0);
      equal(a.buffer, a.name, "extent", 0, 4);
      equal(a.buffer, a.name, "min", 2, 0);
      equal(a.buffer, a.name, "extent", 2, 2);
    } else if (a.buffer == raw_sat_curve_) {
      equal(a.buffer, a.name, "min", 0, 0);
      equal(a.buffer, a.name, "extent", 0, 4096);
    } else if (a.buffer == chroma_lut_) {
      const int32_t mins[4] = {0, -4, -4, 0}, extents[4] = {5, 9, 9, 2};
      for (int d = 0; d < 4; ++d) {
        equal(a.buffer, a.name, "min", d, mins[d]);
        equal(a.buffer, a.name, "extent", d, extents[d]);
      }
    }
  }
  equal(dithered, "dithered", "stride", 0, 3);
  multiple_of_4(dithered, "dithered", "min", 0);
  multiple_of_4(dithered, "dithered", "extent", 0);
  multiple_of_4(dithered, "dithered", "stride", 1);
  equal(dithered, "dithered", "min", 1, 0);
  equal(dithered, "dithered", "stride", 2, 1);
  equal(dithered, "dithered", "min", 2, 0);
  equal(dithered, "dithered", "extent", 2, 3);
  return constraints;
}

int FinishRun::CheckArgumentTable() {
  // The constraints read dimensions, so they are made once the dimension
  // counts have passed.
  std::vector<Constraint> constraints;
  std::vector<ipu_twin::Rule> rules;
  auto make_rules = [&]() -> const std::vector<ipu_twin::Rule>& {
    constraints = MakeConstraints();
    for (const Constraint& c : constraints) {
      rules.push_back({c.var.c_str(), c.value, c.constrained_var.c_str(), c.constrained_value});
    }
    return rules;
  };
  // The argument checks, the constant buffers first; the constraints read
  // dimensions, so they are made once the dimension counts have passed.
  std::vector<const Arg*> all;
  for (const Arg& a : constants) all.push_back(&a);
  for (const Arg& a : args) all.push_back(&a);
  std::vector<std::string> texts;
  for (const Arg* a : all) texts.push_back(Text(*a));
  std::vector<ipu_twin::Arg> checked;
  for (size_t i = 0; i < all.size(); ++i) {
    checked.push_back(
        {all[i]->buffer, texts[i].c_str(), all[i]->name, all[i]->type, all[i]->dimensions});
  }
  std::vector<ipu_twin::Cover> covers;
  for (size_t i = 0; i < all.size(); ++i) {
    for (int d = 0; d < all[i]->dimensions; ++d)
      covers.push_back({&checked[i], d, all[i]->region[d]});
  }
  if (int e = ipu_twin::CheckArguments(call, checked, covers, make_rules)) return e;
  for (const Arg& a : args) {
    if (!a.host_read) continue;
    const std::string text = Text(a);
    if (int e = call.HostNotNull(a.buffer, text.c_str())) return e;
  }
  return 0;
}

// Sizes: the image-sized intermediates.
int FinishRun::CheckIntermediateSizes() {
  const GainMapGeometry g = GainMapGeometryFor(width - 1, height - 1);
  const struct {
    const char* name;
    int64_t extents[3];
    int bytes;
  } intermediates[] = {
      {"yuv", {yuv_x.extent, yuv_y.extent, 3}, 2},
      {"corrected", {corrected_x.extent, corrected_y.extent, 3}, 2},
      {"hdr", {width, height, 3}, 2},
      {"gain_map_resampled_x", {g.row_stride, g.y_last - g.y_first + 1, 3}, 2},
  };
  for (const auto& m : intermediates) {
    int64_t elements = 1;
    for (int d = 0; d < 3; ++d) {
      if (m.extents[d] < 0) {
        return halide_error_buffer_extents_negative(user_context, m.name, d,
                                                    static_cast<int>(m.extents[d]));
      }
      elements *= m.extents[d];
      if (elements > INT32_MAX) {
        return halide_error_buffer_extents_too_large(user_context, m.name, elements, INT32_MAX);
      }
    }
    if (elements * m.bytes > INT32_MAX) {
      return halide_error_buffer_allocation_too_large(user_context, m.name, elements * m.bytes,
                                                      INT32_MAX);
    }
  }
  return 0;
}

int FinishRun::MakeCurveTables() {
  finish_k = ComputeFinishConstants(ca_luma_threshold_, ca_chroma_threshold_, ca_suppression_,
                                    highlight_saturation_, shadow_saturation_);
  const int16_t saturations[2] = {finish_k.highlight_saturation, finish_k.shadow_saturation};
  for (int i = 0; i < 2; ++i) {
    if (int e = MallocTable(saturation[i], kInt16, {1})) return e;
    if (int e = HostWritable(saturation[i])) return e;
    reinterpret_cast<int16_t*>(saturation[i].buffer.host)[0] = saturations[i];
  }
  if (int e = call.CopyToHost(sharpen_curves_)) return e;
  {
    float x[4], y[4];
    for (int k = 0; k < 4; ++k) {
      x[k] = At(sharpen_curves_, {k, 0, 0});
      y[k] = At(sharpen_curves_, {k, 0, 1});
    }
    const SharpenSegments seg = ComputeSharpenSegments(x, y);
    const std::array<int16_t, 3>* parts[3] = {&seg.end_point, &seg.slope, &seg.intercept};
    for (int t = 0; t < 3; ++t) {
      if (int e = MallocTable(lines[t], kInt16, {3})) return e;
      if (int e = HostWritable(lines[t])) return e;
      std::memcpy(lines[t].buffer.host, parts[t]->data(), 6);
    }
  }
  if (int e = call.CopyToHost(raw_sat_curve_)) return e;
  {
    const auto curve = DownsampleSatCurve(reinterpret_cast<const int16_t*>(raw_sat_curve_->host));
    if (int e = MallocTable(sat_curve, kInt16, {256})) return e;
    if (int e = HostWritable(sat_curve)) return e;
    std::memcpy(sat_curve.buffer.host, curve.data(), sizeof(curve));
  }
  if (int e = call.CopyToHost(ccm_)) return e;
  {
    float m[9];
    for (int yy = 0; yy < 3; ++yy)
      for (int xx = 0; xx < 3; ++xx) m[xx + 3 * yy] = At(ccm_, {xx, yy});
    const auto q = ComputeCcm(m);
    if (int e = MallocTable(ccm_q, kInt16, {3, 3})) return e;
    if (int e = HostWritable(ccm_q)) return e;
    std::memcpy(ccm_q.buffer.host, q.data(), sizeof(q));
  }
  return 0;
}

int FinishRun::MakeGainRows() {
  // The gain map: quantised, resampled in x, then in y, each scratch
  // freed once the next step has read it, then upsampled x16 along x.
  if (int e = call.CopyToHost(gain_map_)) return e;
  {
    const halide_dimension_t* d = gain_map_->dim;
    const GainMapView view{reinterpret_cast<const float*>(gain_map_->host),
                           {d[0].min, d[1].min, 0},
                           {d[0].extent, d[1].extent, 3},
                           {d[0].stride, d[1].stride, d[2].stride}};
    const float* origin = view.host + int64_t{-d[2].min} * d[2].stride;
    GainMapView map = view;
    map.host = origin;  // channel 0
    const GainMapGeometry g = GainMapGeometryFor(width - 1, height - 1);
    const int32_t cols = g.x_last - g.x_first + 1, rows = g.y_last - g.y_first + 1;
    auto scratch = [this](const Planes& p) {
      return static_cast<uint16_t*>(call.Malloc(static_cast<size_t>(p.size()) * 2));
    };
    Planes q{nullptr, d[0].min, d[0].extent, d[1].min, d[1].extent};
    if ((q.data = scratch(q)) == nullptr) return halide_error_out_of_memory(user_context);
    if (bayer) {
      QuantizeBayerGainMap(map, q);
    } else {
      QuantizeGainMap(map, q);
    }
    Planes x{nullptr, g.x_first, cols, d[1].min, d[1].extent};
    if ((x.data = scratch(x)) == nullptr) return halide_error_out_of_memory(user_context);
    ResampleGainMapX(q, ResampleStep(d[0].extent, width), x);
    call.Free(q.data);
    Planes yq{nullptr, g.x_first, cols, g.y_first, rows};
    if ((yq.data = scratch(yq)) == nullptr) return halide_error_out_of_memory(user_context);
    ResampleGainMapY(x, ResampleStep(d[1].extent, height), yq);
    call.Free(x.data);
    if (int e = MallocTable(gain_rows, kUint16, {g.row_stride, rows, 3})) return e;
    if (int e = HostWritable(gain_rows)) return e;
    gain_rows.dims[0].extent = g.out_width;
    gain_rows.dims[1].min = g.y_first;
    const int64_t channel_stride = int64_t{g.row_stride} * rows;
    if (int e =
            UpsampleGainMapX(user_context, yq, width - 1, height - 1,
                             reinterpret_cast<uint16_t*>(gain_rows.buffer.host), channel_stride)) {
      return e;
    }
    call.Free(yq.data);
  }
  return 0;
}

int FinishRun::MakeGainConstants() {
  // Cluster 0's gain constants.
  if (int e = call.CopyToHost(black_levels_)) return e;
  if (int e = call.CopyToHost(channel_gains_)) return e;
  if (bayer) {
    // Four planes, the pattern and the green-imbalance threshold from the
    // noise of the two green planes.
    if (int e = call.CopyToHost(shot_noise_factor_)) return e;
    if (int e = call.CopyToHost(var_read_noise_)) return e;
    auto plane = [](const halide_buffer_t* b, int p) { return p - b->dim[0].min; };
    uint16_t black[kBayerPlanes];
    float gains[kBayerPlanes], shot[kBayerPlanes], read[kBayerPlanes];
    for (int p = 0; p < kBayerPlanes; ++p) {
      black[p] = reinterpret_cast<const uint16_t*>(black_levels_->host)[plane(black_levels_, p)];
      gains[p] = reinterpret_cast<const float*>(channel_gains_->host)[plane(channel_gains_, p)];
      shot[p] =
          reinterpret_cast<const float*>(shot_noise_factor_->host)[plane(shot_noise_factor_, p)];
      read[p] = reinterpret_cast<const float*>(var_read_noise_->host)[plane(var_read_noise_, p)];
    }
    const BayerGainConstants k =
        ComputeBayerGainConstants(bayer_pattern_, black, gains, green_imbalance_factor, shot, read);
    for (auto [t, data, type, entries] :
         {std::tuple{&late_bayer_pattern, static_cast<const void*>(&k.late_bayer_pattern), kInt32,
                     1},
          {&lambda_0, k.lambda_0.data(), kInt16, kBayerPlanes},
          {&exponent, k.ceil_log2_gain.data(), kUint16, kBayerPlanes},
          {&mantissa, k.fractional_gain.data(), kUint16, kBayerPlanes},
          {&green_imbalance, &k.green_imbalance, kInt16, 1}}) {
      if (int e = MallocTable(*t, type, {entries})) return e;
      if (int e = HostWritable(*t)) return e;
      std::memcpy(t->buffer.host, data, static_cast<size_t>(entries) * (type.bits / 8));
    }
  } else {
    uint16_t black[3];
    float gains[3];
    for (int c = 0; c < 3; ++c) {
      black[c] =
          reinterpret_cast<const uint16_t*>(black_levels_->host)[c - black_levels_->dim[0].min];
      gains[c] =
          reinterpret_cast<const float*>(channel_gains_->host)[c - channel_gains_->dim[0].min];
    }
    const GainConstants k = ComputeGainConstants(black, gains);
    for (auto [t, data, type] :
         {std::tuple{&lambda_0, static_cast<const void*>(k.lambda_0.data()), kInt16},
          {&exponent, k.ceil_log2_gain.data(), kUint16},
          {&mantissa, k.fractional_gain.data(), kUint16}}) {
      if (int e = MallocTable(*t, type, {3})) return e;
      if (int e = HostWritable(*t)) return e;
      std::memcpy(t->buffer.host, data, 6);
    }
  }
  return 0;
}

int FinishRun::RunCluster0() {
  // Cluster 0: black level, gain and the denoise space into `yuv`.
  if (int e = MallocDeviceOnly(yuv, kInt16, Planar(g.yuv_x, g.yuv_y, 3))) return e;
  if (bayer) {
    // With the demosaic in between, and its own constants.
    for (halide_buffer_t* b : {&late_bayer_pattern.buffer, &lambda_0.buffer, &exponent.buffer,
                               &mantissa.buffer, &green_imbalance.buffer, raw_}) {
      if (int e = call.CopyToDevice(b)) return e;
    }
    BayerCluster0Buffers b0{};
    b0.raw = raw_;
    b0.ceil_log2_gain = &exponent.buffer;
    b0.computer_rooter = &green_imbalance.buffer;
    b0.fractional_gain = &mantissa.buffer;
    b0.lambda_0 = &lambda_0.buffer;
    b0.late_bayer_pattern = &late_bayer_pattern.buffer;
    b0.yuv = &yuv.buffer;
    if (int e = call.RunCluster(MakeBayerCluster0(g, b0, Program(pipeline, 0)))) return e;
    TwinCall::SetDeviceDirty(&yuv.buffer);
  } else {
    for (halide_buffer_t* b : {&mantissa.buffer, &exponent.buffer, &lambda_0.buffer, raw_}) {
      if (int e = call.CopyToDevice(b)) return e;
    }
    const halide_dimension_t* r = raw_->dim;
    const int32_t raw_last_x = r[0].min + r[0].extent - 1, raw_last_y = r[1].min + r[1].extent - 1;
    ipu_twin::Cluster c;
    c.id = 0;
    c.function_list = "gained,yuv,";
    const char* const* names = SymbolsOf(Pipeline::kRgb).scalars[0].data();
    const int32_t values[8] = {r[0].min,    r[1].min,    raw_last_x,    raw_last_y,
                               g.yuv_x.min, g.yuv_y.min, g.yuv_x.max(), g.yuv_y.max()};
    for (int i = 0; i < 8; ++i) c.parameters.push_back(ipu_twin::Int32(names[i], values[i]));
    using ipu_twin::kConst;
    using ipu_twin::kInout;
    using ipu_twin::kInputBuffer;
    c.parameters.push_back(
        ipu_twin::Buffer("ceil_log2_gain.buffer", kInputBuffer, &exponent.buffer, 0, kConst));
    c.parameters.push_back(
        ipu_twin::Buffer("fractional_gain.buffer", kInputBuffer, &mantissa.buffer, 0, kConst));
    c.parameters.push_back(
        ipu_twin::Buffer("lambda_0.buffer", kInputBuffer, &lambda_0.buffer, 0, kConst));
    c.parameters.push_back(ipu_twin::Buffer("raw_.buffer", kInputBuffer, raw_, 0, kInout));
    c.parameters.push_back(
        ipu_twin::Buffer("yuv.buffer", ipu_twin::kOutputBuffer, &yuv.buffer, 1024, kInout));
    c.clamping_records.push_back({"raw_", 0, 0, r[0].min, raw_last_x, r[1].min, raw_last_y});
    c.program = Program(pipeline, 0);
    if (int e = call.RunCluster(c)) return e;
    TwinCall::SetDeviceDirty(&yuv.buffer);
  }
  if (int e = call.runtime().DeviceFree(user_context, raw_)) return e;
  return 0;
}

int FinishRun::RunCluster1() {
  // Cluster 1: the noise model and the full-resolution luma filter.
  for (halide_buffer_t* b :
       {channel_gains_, &g_constants[0], &g_constants[1], shot_noise_factor_, var_read_noise_,
        denoise_revert_factor_, luma_denoise_strength_, chroma_denoise_strength_}) {
    if (int e = call.CopyToHost(b)) return e;
  }
  {
    float gains[3], shot[3], read[3], revert[3], luma[3], chroma[3];
    for (int c = 0; c < 3; ++c) {
      gains[c] = At(channel_gains_, {c});
      shot[c] = At(shot_noise_factor_, {c});
      read[c] = At(var_read_noise_, {c});
      revert[c] = At(denoise_revert_factor_, {c});
      luma[c] = At(luma_denoise_strength_, {c});
      chroma[c] = At(chroma_denoise_strength_, {c});
    }
    if (bayer) {
      // The three colours of the four planes.
      auto colours = [](const halide_buffer_t* b, float* out) {
        float p[kBayerPlanes];
        for (int i = 0; i < kBayerPlanes; ++i) p[i] = At(b, {i});
        const std::array<float, 3> c = BayerColours(p);
        std::copy(c.begin(), c.end(), out);
      };
      colours(channel_gains_, gains);
      colours(shot_noise_factor_, shot);
      colours(var_read_noise_, read);
    }
    const NoiseModel noise =
        ComputeNoiseModel(gains, shot, read, reinterpret_cast<const float*>(g_constants[0].host),
                          reinterpret_cast<const float*>(g_constants[1].host));
    denoise = ComputeDenoiseConstants(noise, luma, chroma, revert);
  }
  if (int e = ScalarTable(Constant::kShotLuma0, kInt16, denoise.shot_luma0)) return e;
  if (int e = ScalarTable(Constant::kReadLuma0, kInt32, denoise.read_luma0)) return e;
  if (int e = LutTable(0)) return e;
  if (int e = MallocTable(revert_q16, kUint16, {3})) return e;
  if (int e = HostWritable(revert_q16)) return e;
  std::memcpy(revert_q16.buffer.host, denoise.luma_revert_factor_q16.data(), 6);
  if (int e = call.CopyToDevice(&revert_q16.buffer)) return e;
  if (int e = MallocDeviceOnly(down, kInt16, Planar(g.down_x, g.down_y, 3))) return e;
  if (int e = MallocDeviceOnly(luma, kInt16, Planar(g.frame_x, g.frame_y, 0))) return e;
  buffers.yuv = &yuv.buffer;
  buffers.downsample_x = &down.buffer;
  buffers.blf_luma_in_next_y = &luma.buffer;
  buffers.luma_revert_factor_q16 = &revert_q16.buffer;
  for (int k = 0; k < 20; ++k) buffers.constant[k] = &constant[k].buffer;
  for (int i = 0; i < 5; ++i) buffers.div_lut[i] = &div_lut[i].buffer;
  if (int e = call.RunCluster(MakeCluster(pipeline, 1, g, buffers, Program(pipeline, 1)))) return e;
  TwinCall::SetDeviceDirty(&down.buffer);
  TwinCall::SetDeviceDirty(&luma.buffer);
  if (int e = Release(yuv)) return e;
  return 0;
}

int FinishRun::RunCluster2() {
  // Cluster 2: both coarser levels.
  for (const auto& [k, type, value] :
       {std::tuple{Constant::kRatioU, kUint16, int64_t{denoise.ratio_u}},
        {Constant::kRatioV, kUint16, int64_t{denoise.ratio_v}},
        {Constant::kShotLuma1, kInt16, int64_t{denoise.shot_luma1}},
        {Constant::kReadLuma1, kInt32, int64_t{denoise.read_luma1}},
        {Constant::kShotChroma1, kInt16, int64_t{denoise.shot_chroma1}},
        {Constant::kReadChroma1, kInt32, int64_t{denoise.read_chroma1}},
        {Constant::kShotLuma2, kInt16, int64_t{denoise.shot_luma2}},
        {Constant::kReadLuma2, kInt32, int64_t{denoise.read_luma2}},
        {Constant::kShotChroma2, kInt16, int64_t{denoise.shot_chroma2}},
        {Constant::kReadChroma2, kInt32, int64_t{denoise.read_chroma2}}}) {
    if (int e = ScalarTable(k, type, value)) return e;
  }
  for (int i = 1; i < 5; ++i) {
    if (int e = LutTable(i)) return e;
  }
  if (int e = MallocDeviceOnly(next, kInt16, Planar(g.down_x, g.down_y, 3))) return e;
  buffers.next_yuv = &next.buffer;
  if (int e = call.RunCluster(MakeCluster(pipeline, 2, g, buffers, Program(pipeline, 2)))) return e;
  TwinCall::SetDeviceDirty(&next.buffer);
  return 0;
}

int FinishRun::RunCluster3() {
  // Cluster 3: back to full resolution and the raw channels, with the
  // gain map and the colour matrix, into the packed `corrected`.
  {
    const Range c = corrected_q.range(2);
    if (c.min < 0 || c.max() > 2) {
      return call.ExplicitBound("corrected", "c", 0, 2, c.min, c.max());
    }
  }
  {
    // Rows of the 3 x width interleaved samples, packed: the row stride
    // counts the 16-bit elements of the packed row.
    const int32_t row = ipu_twin::Packed12RowStride(3 * int64_t{g.frame_x.extent});
    const halide_dimension_t shape[3] = {{g.frame_x.min, g.frame_x.extent, 3, 0},
                                         {g.frame_y.min, g.frame_y.extent, row, 0},
                                         {0, 3, 1, 0}};
    if (int e = MallocDeviceOnly(corrected, kInt16, Shape(shape, 3))) return e;
    if (int e = call.runtime().SetPackedType(user_context, &corrected.buffer, 2)) {
      return e;
    }
  }
  for (halide_buffer_t* b : {&ccm_q.buffer, &gain_rows.buffer}) {
    if (int e = call.CopyToDevice(b)) return e;
  }
  TwinCall::ReducedView(&ccm_q.buffer, 9, &ccm_view, &ccm_view_dim);
  buffers.ccm_q_reduced = &ccm_view;
  buffers.gain_map_resampled_x = &gain_rows.buffer;
  buffers.corrected = &corrected.buffer;
  if (int e = call.RunCluster(MakeCluster(pipeline, 3, g, buffers, Program(pipeline, 3)))) return e;
  TwinCall::SetDeviceDirty(&corrected.buffer);
  for (DeviceOnly* b : {&down, &luma, &next}) {
    if (int e = Release(*b)) return e;
  }
  return 0;
}

int FinishRun::RunRawHdr() {
  // The raw HDR stage, from the packed `corrected` into the packed `hdr`.
  {
    const int32_t row = ipu_twin::Packed12RowStride(width);
    // Cluster 4 reads a wide frame through views from inside its rows,
    // and a transfer spans whole rows from its start: the memory goes on
    // past the last row by the last view's offset (allocated as more
    // columns, then described as the frame's).
    const int32_t last_view = (width - 1) / kHistogramColumns * kHistogramColumns;
    const halide_dimension_t shape[3] = {
        {0, width + last_view, 1, 0}, {0, height, row, 0}, {0, 3, row * height, 0}};
    if (int e = MallocDeviceOnly(hdr, kInt16, Shape(shape, 3))) return e;
    hdr.dims[0].extent = width;
    if (int e = call.runtime().SetPackedType(user_context, &hdr.buffer, 2)) return e;
  }
  {
    const int32_t r =
        g_raw_hdr_stage(user_context, 1, use_bgu_ ? 1 : 0, &corrected.buffer, width, height,
                        curve_count, tonemap_curves_, weight_curves_, raw_sat_curve_inverse_,
                        lcf_lerp_map_, lerp_width, lerp_height, &hdr.buffer);
    if (r != 0) {
      return halide_error_extern_stage_failed(user_context, "tavik::ApplyRawHDR", r);
    }
  }
  if (int e = Release(corrected)) return e;
  return 0;
}

int FinishRun::RunCluster4() {
  // Cluster 4: the luma histogram, and the black point from its first
  // tile. The program's line buffers hold rows of kHistogramColumns
  // columns and, as a reduction over the whole frame, it is never cut into
  // stripes; a wider frame is counted in slices of that many columns
  // (each inside one tile of 8192), each through a view of `hdr`'s
  // columns into a histogram of its own, and the counts added up here.
  const int32_t tiles_x = std::max(1, (width + 8191) / 8192);
  const int32_t tiles_y = std::max(1, (height + 8191) / 8192);
  std::vector<uint32_t> counts(static_cast<size_t>(tiles_x) * tiles_y * 256, 0);
  for (int32_t x0 = 0; x0 < width; x0 += kHistogramColumns) {
    const int32_t columns = std::min(kHistogramColumns, width - x0);
    struct View {
      ipu_twin::TwinRuntime* runtime = nullptr;
      void* user_context = nullptr;
      halide_buffer_t buffer{};
      halide_dimension_t dims[3] = {};
      ~View() {
        if (runtime != nullptr) runtime->ReleaseDeviceView(user_context, &buffer);
      }
    } view;
    halide_buffer_t* input = &hdr.buffer;
    if (columns != width) {
      view.buffer.type = kInt16;
      view.buffer.dimensions = 3;
      view.buffer.dim = view.dims;
      std::copy(hdr.dims, hdr.dims + 3, view.dims);
      view.dims[0].extent = columns;
      // 12-bit rows: every two samples take three bytes, and x0 is even.
      if (int e = call.runtime().DeviceView(user_context, &hdr.buffer, int64_t{x0} / 2 * 3,
                                            &view.buffer)) {
        return e;
      }
      view.runtime = &call.runtime();
      view.user_context = user_context;
      if (int e = call.runtime().SetPackedType(user_context, &view.buffer, 2)) return e;
      input = &view.buffer;
    }
    Table histogram;
    if (int e = call.DeviceAndHostMalloc(&histogram.buffer, histogram.dims, kUint32,
                                         {1, tiles_y, 256})) {
      return e;
    }
    if (int e = HostWritable(histogram)) return e;
    std::memset(histogram.buffer.host, 0, static_cast<size_t>(tiles_y) * 256 * 4);
    if (int e = call.CopyToDevice(&histogram.buffer)) return e;
    buffers.hdr = input;
    buffers.histogram = &histogram.buffer;
    FinishGeometry slice = g;
    slice.width = columns;
    if (int e = call.RunCluster(MakeCluster(pipeline, 4, slice, buffers, Program(pipeline, 4))))
      return e;
    TwinCall::SetDeviceDirty(&histogram.buffer);
    if (int e = call.CopyToHost(&histogram.buffer)) return e;
    const uint32_t* got = reinterpret_cast<const uint32_t*>(histogram.buffer.host);
    for (int32_t b = 0; b < 256; ++b) {
      for (int32_t ty = 0; ty < tiles_y; ++ty) {
        counts[(int64_t{b} * tiles_y + ty) * tiles_x + (x0 >> 13)] += got[b * tiles_y + ty];
      }
    }
    if (int e = call.DeviceAndHostFree(&histogram.buffer)) return e;
  }
  buffers.hdr = &hdr.buffer;
  uint32_t tile[256];
  for (int b = 0; b < 256; ++b) tile[b] = counts[int64_t{b} * tiles_x * tiles_y];
  black_point = BlackPoint(tile);
  return 0;
}

int FinishRun::MakeCluster5Tables() {
  // The remaining tables of cluster 5.
  const auto scale = bayer ? ComputeBayerScaleCurve(black_point, normalized_max_exposure_)
                           : ComputeScaleCurve(black_point, normalized_max_exposure_);
  if (int e = MallocTable(scale_curve, kInt16, {kScaleCurveEntries})) return e;
  if (int e = HostWritable(scale_curve)) return e;
  std::memcpy(scale_curve.buffer.host, scale.data(), sizeof(scale));
  for (int curve = 1; curve < 3; ++curve) {
    float x[4], y[4];
    for (int k = 0; k < 4; ++k) {
      x[k] = At(sharpen_curves_, {k, curve, 0});
      y[k] = At(sharpen_curves_, {k, curve, 1});
    }
    const SharpenSegments seg = ComputeSharpenSegments(x, y);
    const std::array<int16_t, 3>* parts[3] = {&seg.end_point, &seg.slope, &seg.intercept};
    for (int t = 0; t < 3; ++t) {
      Table& table = curve == 1 ? lines1[t] : lines2[t];
      if (int e = MallocTable(table, kInt16, {3})) return e;
      if (int e = HostWritable(table)) return e;
      std::memcpy(table.buffer.host, parts[t]->data(), 6);
    }
  }
  if (int e = ScalarTable(Constant::kInterpolationBitsU, kInt16, finish_k.interpolation_bits_u)) {
    return e;
  }
  if (int e = ScalarTable(Constant::kInterpolationBitsV, kInt16, finish_k.interpolation_bits_v)) {
    return e;
  }
  if (int e = call.CopyToHost(chroma_lut_)) return e;
  {
    const auto q = ComputeChromaLut([&](int l, int i, int j, int k) {
      return At(chroma_lut_, {l, i, j, k});
    });
    if (int e = MallocTable(lut_q, kInt16, {3, 9, 9, 2})) return e;
    if (int e = HostWritable(lut_q)) return e;
    std::memcpy(lut_q.buffer.host, q.data(), sizeof(q));
  }
  if (int e = ScalarTable(Constant::kCaChromaThreshold, kInt16, finish_k.ca_chroma_threshold)) {
    return e;
  }
  if (int e = ScalarTable(Constant::kCaLumaThreshold, kInt16, finish_k.ca_luma_threshold)) {
    return e;
  }
  if (int e = ScalarTable(Constant::kCaSuppression, kUint16, finish_k.ca_suppression)) {
    return e;
  }
  return 0;
}

int FinishRun::RunCluster5() {
  // Cluster 5: curves, sharpening, aberration, chroma table, saturation and
  // the dither into `dithered`, which stays on the IPU for the caller.
  for (halide_buffer_t* b : {&saturation[0].buffer, &saturation[1].buffer, &sat_curve.buffer,
                             &scale_curve.buffer, &lut_q.buffer, &g_constants[2], dithered}) {
    if (int e = call.CopyToDevice(b)) return e;
  }
  for (Table* t : {&lines[0], &lines[1], &lines[2], &lines1[0], &lines1[1], &lines1[2], &lines2[0],
                   &lines2[1], &lines2[2]}) {
    if (int e = call.CopyToDevice(&t->buffer)) return e;
  }
  halide_buffer_t lut_view;
  halide_dimension_t lut_view_dim;
  TwinCall::ReducedView(&lut_q.buffer, kChromaLutEntries, &lut_view, &lut_view_dim);
  // The cluster reads the 16 x 16 dither as a table of its 256 entries.
  halide_buffer_t b2_view;
  halide_dimension_t b2_view_dim;
  TwinCall::ReducedView(&g_constants[2], 256, &b2_view, &b2_view_dim);
  {
    ClusterBuffers buffers;
    buffers.hdr = &hdr.buffer;
    buffers.dithered = dithered;
    buffers.b2 = &b2_view;
    for (int k = 0; k < 20; ++k) buffers.constant[k] = &constant[k].buffer;
    buffers.constant[static_cast<int>(Constant::kHighlightSaturation)] = &saturation[0].buffer;
    buffers.constant[static_cast<int>(Constant::kShadowSaturation)] = &saturation[1].buffer;
    for (int t = 0; t < 3; ++t) {
      buffers.lines[0][t] = &lines[t].buffer;
      buffers.lines[1][t] = &lines1[t].buffer;
      buffers.lines[2][t] = &lines2[t].buffer;
    }
    buffers.raw_sat_curve_im_downsampled = &sat_curve.buffer;
    buffers.scale_curve_q_downsampled = &scale_curve.buffer;
    buffers.lut_q_reduced_normalized = &lut_view;
    if (int e = call.RunCluster(MakeCluster(pipeline, 5, g, buffers, Program(pipeline, 5))))
      return e;
  }
  return 0;
}

int FinishRun::Run() {
  if (int e = CheckNulls()) return Exit(e);
  if (int e = InferBounds()) return Exit(e);
  InferRegions();
  if (IsBoundsQuery()) return Exit(AnswerBoundsQuery());
  if (int e = CheckArgumentTable()) return Exit(e);
  if (int e = CheckIntermediateSizes()) return Exit(e);
  // The IPU path exists for the one aberration radius it was built for.
  const bool supported = ca_radius_ == kSupportedCaRadius;
  g = GeometryFor(corrected_x, corrected_y, width, height, output_x, output_y);
  g.gain_y_first = GainMapGeometryFor(width - 1, height - 1).y_first;
  if (supported) {
    for (int (FinishRun::*step)() :
         {&FinishRun::MakeCurveTables, &FinishRun::MakeGainRows, &FinishRun::MakeGainConstants,
          &FinishRun::RunCluster0, &FinishRun::RunCluster1, &FinishRun::RunCluster2,
          &FinishRun::RunCluster3, &FinishRun::RunRawHdr, &FinishRun::RunCluster4,
          &FinishRun::MakeCluster5Tables}) {
      if (int e = (this->*step)()) return Exit(e);
    }
  }

  // Checks before cluster 5.
  if (static_cast<uint32_t>(out_x.min) >= 4) {
    const int32_t end = static_cast<int32_t>((int64_t{out_x.min} + out_x.extent) & ~int64_t{3});
    return Exit(call.ExplicitBound("dithered", "x", 0, 3, out_x.min, end - 1));
  }
  if (!supported) {
    return Exit(halide_error_specialize_fail(
        user_context, "Only ca_radius_ == kDefaultIpuCaRadius(6) is supported on IPU"));
  }
  if (int e = RunCluster5()) return Exit(e);
  TwinCall::SetDeviceDirty(dithered);
  if (int e = Release(hdr)) return Exit(e);
  return Exit(0);
}

}  // namespace
}  // namespace finish_raw

int finish_raw::FinishRawHost(Pipeline pipeline, const FinishArguments& arguments) {
  FinishRun run(pipeline, arguments);
  return run.Run();
}
