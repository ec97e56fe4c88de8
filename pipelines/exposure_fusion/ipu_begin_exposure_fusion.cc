// IpuBeginExposureFusionHalide: the curve tables on the CPU in their reduced
// form (the 64-knot table and the exact starts of the tone curves), the
// per-pixel work in cluster 0, which evaluates the full lookup table from
// the two itself.
#include <algorithm>
#include <cstdint>
#include <vector>

#include "pipelines/exposure_fusion/ipu_exposure_fusion.h"
#include "pipelines/exposure_fusion/ipu_fusion_step_twin.h"
#include "pipelines/ipu_twin/argument_checks.h"
#include "pipelines/ipu_twin/twin_call.h"

extern "C" const unsigned char cluster_program_IpuBeginExposureFusionHalide_cluster0[];
extern "C" const int32_t cluster_program_IpuBeginExposureFusionHalide_cluster0_size;

namespace {

using ipu_twin::Arg;
using ipu_twin::Buffer;
using ipu_twin::Half;
using ipu_twin::Int32;
using ipu_twin::kInt16;
using ipu_twin::kUint8;
using ipu_twin::NamedBuffer;
using ipu_twin::Range;
using ipu_twin::Span;
using ipu_twin::TwinCall;
using ipu_twin::Uint8;

constexpr int32_t kCurveEntries = 4096;
constexpr int32_t kKnots = 64;
constexpr int32_t kKnotSpacing = 65;
constexpr int32_t kMaxTablePlanes = 1 << 24;

const int16_t* Row(const halide_buffer_t* b, int32_t c) {
  return reinterpret_cast<const int16_t*>(b->host) +
         (int64_t{c} - b->dim[1].min) * b->dim[1].stride - b->dim[0].min;
}

}  // namespace

extern "C" int IpuBeginExposureFusionHalide(const void* user_context, halide_buffer_t* input,
                                            halide_buffer_t* tonemap_curves,
                                            halide_buffer_t* weight_curves, bool apply_lcf,
                                            halide_buffer_t* lcf_lerp_map, bool apply_dhs,
                                            halide_buffer_t* l_pyramid_fused_0,
                                            halide_buffer_t* g_pyramid_1_copy) {
  TwinCall call(user_context, "IpuBeginExposureFusionHalide");
  const NamedBuffer arguments[] = {{weight_curves, "weight_curves"},
                                   {tonemap_curves, "tonemap_curves"},
                                   {lcf_lerp_map, "lcf_lerp_map"},
                                   {l_pyramid_fused_0, "l_pyramid_fused_0"},
                                   {input, "input"},
                                   {g_pyramid_1_copy, "g_pyramid_1_copy"}};
  if (int e = call.NotNull(arguments)) return call.End(e);

  const int32_t w = input->dim[0].extent, h = input->dim[1].extent;
  const int32_t curves = tonemap_curves->dim[1].extent;
  const int32_t n = std::clamp(curves, 1, 5);
  const int32_t planes = 2 * n - 1;
  const halide_dimension_t* l = l_pyramid_fused_0->dim;
  const halide_dimension_t* g = g_pyramid_1_copy->dim;
  const int32_t lx0 = l[0].min, lxe = l[0].extent, ly0 = l[1].min, lye = l[1].extent;
  const int32_t gx0 = g[0].min, gxe = g[0].extent, gy0 = g[1].min, gye = g[1].extent;

  // The half-resolution region the cluster computes and the first input
  // pixel it reads.
  const int32_t mx = std::min(lx0 - 2, w - 1), my = std::min(ly0 - 2, h - 1);
  const int32_t gx_min = std::min(mx > 1 ? Half(mx) : 0, gx0);
  const int32_t gy_min = std::min(my > 1 ? Half(my) : 0, gy0);
  const int32_t gx_max = std::max(Half(std::min(lx0 + lxe + 1, w - 1)), gx0 + gxe - 1);
  const int32_t gy_max = std::max(Half(std::min(ly0 + lye + 1, h - 1)), gy0 + gye - 1);
  const int32_t input_x0 = std::min(std::max(std::min(2 * gx_min, w) - 1, 0), lx0);
  const int32_t input_y0 = std::min(std::max(std::min(2 * gy_min, h) - 1, 0), ly0);
  const Range input_x =
      Span(input_x0, std::max({std::min(2 * std::max(gx_max, 0) + 2, w - 1), lx0 + lxe - 1, 0}));
  const Range input_y =
      Span(input_y0, std::max({std::min(2 * std::max(gy_max, 0) + 2, h - 1), ly0 + lye - 1, 0}));
  const Range level0_x{lx0, lxe}, level0_y{ly0, lye};
  const Range curve_entries{0, kCurveEntries};
  const Range weight_rows{0, n < 3 ? 1 : n - 1};

  if (TwinCall::AnyBoundsQuery(arguments)) {
    TwinCall::FillBoundsQuery(g_pyramid_1_copy, kInt16, {{gx0, gxe}, {gy0, gye}, {0, planes}});
    TwinCall::FillBoundsQuery(input, kInt16, {input_x, input_y, {0, 3}});
    TwinCall::FillBoundsQuery(l_pyramid_fused_0, kInt16, {level0_x, level0_y});
    TwinCall::FillBoundsQuery(lcf_lerp_map, kUint8, {level0_x, level0_y});
    TwinCall::FillBoundsQuery(tonemap_curves, kInt16, {curve_entries, {0, n}});
    TwinCall::FillBoundsQuery(weight_curves, kInt16, {curve_entries, weight_rows});
    return call.End(0);
  }

  const exposure_fusion::FusionStepArgs step = exposure_fusion::FusionStepArgsOf(
      g_pyramid_1_copy, input, l_pyramid_fused_0, lcf_lerp_map, tonemap_curves);
  const Arg &g1 = step.g_pyramid_1_copy, &in = step.input, &l0 = step.l_pyramid_fused_0,
            &lerp = step.lcf_lerp_map, &tone = step.tonemap_curves;
  const Arg weight{weight_curves, "Input buffer weight_curves", "weight_curves", kInt16, 2};
  if (int e = ipu_twin::CheckArguments(
          call, {g1, in, l0, lerp, tone, weight},
          {{&g1, 0, {gx0, gxe}},
           {&g1, 1, {gy0, gye}},
           {&g1, 2, {0, planes}},
           {&in, 0, input_x},
           {&in, 1, input_y},
           {&in, 2, {0, 3}},
           {&l0, 0, level0_x},
           {&l0, 1, level0_y},
           {&lerp, 0, level0_x},
           {&lerp, 1, level0_y},
           {&tone, 0, curve_entries},
           {&tone, 1, {0, n}},
           {&weight, 0, curve_entries},
           {&weight, 1, weight_rows}},
          // Read once the dimension counts have passed.
          [&] {
            std::vector<ipu_twin::Rule> rules = exposure_fusion::FusionStepRules(
                g_pyramid_1_copy, input, l_pyramid_fused_0, lcf_lerp_map, tonemap_curves);
            rules.push_back({"weight_curves.stride.0", weight_curves->dim[0].stride, "1", 1});
            return rules;
          },
          ipu_twin::CheckOrder::kConstraintsFirst)) {
    return call.End(e);
  }
  if (int e = call.HostNotNull(tonemap_curves, "Input buffer tonemap_curves")) return call.End(e);
  if (int e = call.HostNotNull(weight_curves, "Input buffer weight_curves")) return call.End(e);

  // The curve tables: the full base table on the CPU only, the knots and the
  // tone curves' exact starts for the cluster.
  if (int e = call.ExplicitBound("linear_to_pyramid_base", "c", 0, planes - 1, 0, planes - 1)) {
    return call.End(e);
  }
  auto* base = static_cast<int16_t*>(call.Malloc(sizeof(int16_t) * planes * kCurveEntries));
  if (base == nullptr) return call.End(halide_error_out_of_memory(call.user_context()));
  if (int e = call.CopyToHost(tonemap_curves)) return call.End(e);
  if (int e = call.CopyToHost(weight_curves)) return call.End(e);
  for (int32_t c = 0; c < planes; ++c) {
    const int16_t* curve =
        c < n ? Row(tonemap_curves, std::min(c, n - 1)) : Row(weight_curves, std::max(c - n, 0));
    std::copy(curve, curve + kCurveEntries, base + int64_t{c} * kCurveEntries);
  }

  halide_buffer_t knots, shadow;
  halide_dimension_t knot_dims[2], shadow_dims[2];
  if (planes >= kMaxTablePlanes) {
    return call.End(halide_error_buffer_allocation_too_large(
        call.user_context(), "linear_to_pyramid_base_downsampled", int64_t{planes} * kKnots * 2,
        INT32_MAX));
  }
  if (int e = call.DeviceAndHostMalloc(&knots, knot_dims, kInt16, {kKnots, planes})) {
    return call.End(e);
  }
  if (knots.host == nullptr) return call.End(halide_error_out_of_memory(call.user_context()));
  auto* knot_entries = reinterpret_cast<int16_t*>(knots.host);
  for (int32_t c = 0; c < planes; ++c) {
    for (int32_t j = 0; j < kKnots; ++j) {
      knot_entries[c * kKnots + j] = base[int64_t{c} * kCurveEntries + kKnotSpacing * j];
    }
  }
  knots.flags |= halide_buffer_flag_host_dirty;
  if (int e = call.DeviceAndHostMalloc(&shadow, shadow_dims, kInt16, {kKnots, n})) {
    return call.End(e);
  }
  if (shadow.host == nullptr) return call.End(halide_error_out_of_memory(call.user_context()));
  auto* shadow_entries = reinterpret_cast<int16_t*>(shadow.host);
  for (int32_t c = 0; c < n; ++c) {
    std::copy(base + int64_t{c} * kCurveEntries, base + int64_t{c} * kCurveEntries + kKnots,
              shadow_entries + c * kKnots);
  }
  shadow.flags |= halide_buffer_flag_host_dirty;
  call.Free(base);

  if (int e = call.ExplicitBound("g_pyramid_1_copy", "c", 0, planes - 1, g[2].min,
                                 g[2].min + g[2].extent - 1)) {
    return call.End(e);
  }
  for (halide_buffer_t* b :
       {&shadow, &knots, g_pyramid_1_copy, input, l_pyramid_fused_0, lcf_lerp_map}) {
    if (int e = call.CopyToDevice(b)) return call.End(e);
  }
  halide_buffer_t knots_row, shadow_row;
  halide_dimension_t knots_row_dim, shadow_row_dim;
  TwinCall::ReducedView(&knots, kKnots * planes, &knots_row, &knots_row_dim);
  TwinCall::ReducedView(&shadow, kKnots * n, &shadow_row, &shadow_row_dim);

  ipu_twin::Cluster cluster;
  cluster.function_list =
      "g_pyramid_1,g_pyramid_1_copy,l_pyramid_fused_0,orig_linear_luma,repeat_edge,";
  cluster.parameters = {
      Uint8("apply_dhs", apply_dhs),
      Uint8("apply_lcf", apply_lcf),
      Int32("g_pyramid_1.s0.c.max", std::max(2 * n - 2, n - 1)),
      Int32("g_pyramid_1.s0.x.min", gx_min),
      Int32("g_pyramid_1.s0.y.min", gy_min),
      Int32("input.extent.0", w),
      Int32("input.extent.1", h),
      Int32("t602", gy_max),
      Int32("t603", gx_max),
      Int32("t606", input_y0),
      Int32("t609", input_x0),
      Int32("t612", planes),
      Int32("t613", 2 * gx_min - 1),
      Int32("t614", 2 * gy_min - 1),
      Uint8("t616", std::max(2 * n - 2, n - 1) + 2 <= 2 * n),
      Int32("t617", 2 * n - 2),
      Uint8("t618", std::min(curves, 5) < 2 * n),
      Int32("t621", gy0 + gye - 1),
      Int32("t623", gx0 + gxe - 1),
      Int32("t624", Half(w - 1)),
      Int32("t625", Half(h - 1)),
      Int32("t626", w - 1),
      Int32("t627", h - 1),
      Int32("t628", lx0 + lxe),
      Int32("t629", ly0 + lye),
      Int32("t632", std::min(curves, 5)),
      Int32("t633", curves),
      Buffer("g_pyramid_1_copy.buffer", ipu_twin::kOutputBuffer, g_pyramid_1_copy, 256,
             ipu_twin::kInout),
      Buffer("input.buffer", ipu_twin::kInputBuffer, input, 0, ipu_twin::kInout),
      Buffer("l_pyramid_fused_0.buffer", ipu_twin::kOutputBuffer, l_pyramid_fused_0, 512,
             ipu_twin::kInout),
      Buffer("lcf_lerp_map.buffer", ipu_twin::kInputBuffer, lcf_lerp_map, 0, ipu_twin::kInout),
      Buffer("linear_to_pyramid_base_downsampled.reduced.buffer", ipu_twin::kInputBuffer,
             &knots_row, 0, ipu_twin::kLut),
      Buffer("linear_to_pyramid_shadow.reduced.buffer", ipu_twin::kInputBuffer, &shadow_row, 0,
             ipu_twin::kLut),
  };
  cluster.clamping_records = {
      {"linear_to_pyramid_shadow.reduced", 0, 0, 0, kKnots - 1, 0, n - 1},
      {"orig_linear_luma", 0, 0, 0, w - 1, 0, h - 1},
      {"g_pyramid_1", 0, 0, 0, Half(w - 1), 0, Half(h - 1)},
  };
  cluster.program = {cluster_program_IpuBeginExposureFusionHalide_cluster0,
                     cluster_program_IpuBeginExposureFusionHalide_cluster0_size,
                     "IpuBeginExposureFusionHalide_cluster0"};
  call.RunCluster(cluster);

  TwinCall::SetDeviceDirty(l_pyramid_fused_0);
  TwinCall::SetDeviceDirty(g_pyramid_1_copy);
  if (int e = call.DeviceAndHostFree(&shadow)) return call.End(e);
  return call.End(0);
}
