// IpuContinueExposureFusionHalide: one step down the pyramid, all of it in
// cluster 0; the tone curves give only their count.
#include <algorithm>
#include <cstdint>
#include <vector>

#include "pipelines/exposure_fusion/ipu_exposure_fusion.h"
#include "pipelines/exposure_fusion/ipu_fusion_step_twin.h"
#include "pipelines/ipu_twin/argument_checks.h"
#include "pipelines/ipu_twin/twin_call.h"

extern "C" const unsigned char cluster_program_IpuContinueExposureFusionHalide_cluster0[];
extern "C" const int32_t cluster_program_IpuContinueExposureFusionHalide_cluster0_size;

namespace {

using ipu_twin::Arg;
using ipu_twin::Buffer;
using ipu_twin::Int32;
using ipu_twin::kInt16;
using ipu_twin::kUint8;
using ipu_twin::NamedBuffer;
using ipu_twin::Range;
using ipu_twin::TwinCall;
using ipu_twin::Uint8;

}  // namespace

// The tone curves supply a count and a shape to check; their samples are neither copied to the
// device nor passed as a parameter. The lerp map is checked and copied even when apply_lcf is
// false, so callers have to supply a valid one in either case. Both outputs, the band and the next
// level, come from the same cluster run.
extern "C" int IpuContinueExposureFusionHalide(const void* user_context, halide_buffer_t* input,
                                               halide_buffer_t* tonemap_curves,
                                               halide_buffer_t* /*weight_curves*/, bool apply_lcf,
                                               halide_buffer_t* lcf_lerp_map, bool apply_dhs,
                                               halide_buffer_t* l_pyramid_fused_0,
                                               halide_buffer_t* g_pyramid_1) {
  TwinCall call(user_context, "IpuContinueExposureFusionHalide");
  // weight_curves is never read, so never checked.
  const NamedBuffer arguments[] = {{tonemap_curves, "tonemap_curves"},
                                   {lcf_lerp_map, "lcf_lerp_map"},
                                   {l_pyramid_fused_0, "l_pyramid_fused_0"},
                                   {input, "input"},
                                   {g_pyramid_1, "g_pyramid_1_copy"}};
  if (int e = call.NotNull(arguments)) return call.End(e);

  // The next level's region the cluster computes, and the level's pixels
  // it reads.
  const exposure_fusion::FusionStepRegion r =
      exposure_fusion::FusionStepRegionOf(input, tonemap_curves, l_pyramid_fused_0, g_pyramid_1);
  // planes is 2 * n - 1: five curves mean nine planes in the input and in the next level.
  const int32_t w = r.width, h = r.height, f = r.curves, n = r.n, planes = r.planes;
  const halide_dimension_t* g = g_pyramid_1->dim;
  const Range band_x = r.band_x, band_y = r.band_y;
  const Range curves_x{tonemap_curves->dim[0].min, tonemap_curves->dim[0].extent};
  const Range curves_y{tonemap_curves->dim[1].min, n};

  // The regions in r were computed from the dims that these fills may replace, so r has to be
  // complete by now. For a 40 x 30 input, band 6 .. 33 by 4 .. 23 and next level 2 .. 17 by 1 ..
  // 11, the input request is 3 .. 36 by 1 .. 26 by nine planes.
  if (TwinCall::AnyBoundsQuery(arguments)) {
    TwinCall::FillBoundsQuery(g_pyramid_1, kInt16, {r.level_x, r.level_y, {0, planes}});
    TwinCall::FillBoundsQuery(input, kInt16, {r.input_x, r.input_y, {0, planes}});
    TwinCall::FillBoundsQuery(l_pyramid_fused_0, kInt16, {band_x, band_y});
    TwinCall::FillBoundsQuery(lcf_lerp_map, kUint8, {band_x, band_y});
    TwinCall::FillBoundsQuery(tonemap_curves, kInt16, {curves_x, curves_y});
    return call.End(0);
  }

  const exposure_fusion::FusionStepArgs step = exposure_fusion::FusionStepArgsOf(
      g_pyramid_1, input, l_pyramid_fused_0, lcf_lerp_map, tonemap_curves);
  const Arg &g1 = step.g_pyramid_1_copy, &in = step.input, &l0 = step.l_pyramid_fused_0,
            &lerp = step.lcf_lerp_map, &tone = step.tonemap_curves;
  // Constraints are tested ahead of coverage, which decides the error a caller sees when both
  // fail. Messages name the next level g_pyramid_1_copy, not g_pyramid_1.
  if (int e = ipu_twin::CheckArguments(
          call, {g1, in, l0, lerp, tone},
          {{&g1, 0, r.level_x},
           {&g1, 1, r.level_y},
           {&g1, 2, {0, planes}},
           {&in, 0, r.input_x},
           {&in, 1, r.input_y},
           {&in, 2, {0, planes}},
           {&l0, 0, band_x},
           {&l0, 1, band_y},
           {&lerp, 0, band_x},
           {&lerp, 1, band_y},
           {&tone, 0, curves_x},
           {&tone, 1, curves_y}},
          // Read once the dimension counts have passed.
          [&] {
            return exposure_fusion::FusionStepRules(g_pyramid_1, input, l_pyramid_fused_0,
                                                    lcf_lerp_map, tonemap_curves);
          },
          ipu_twin::CheckOrder::kConstraintsFirst)) {
    return call.End(e);
  }
  // CheckArguments has made sure that planes 0 .. planes - 1 are present; this is the opposite
  // test, that the buffer has no plane beyond them. With five curves, a next level of ten planes
  // fails, as 0 .. 8 does not cover 0 .. 9.
  if (int e = call.ExplicitBound("g_pyramid_1_copy", "c", 0, planes - 1, g[2].min,
                                 g[2].min + g[2].extent - 1)) {
    return call.End(e);
  }
  for (halide_buffer_t* b : {g_pyramid_1, input, l_pyramid_fused_0, lcf_lerp_map}) {
    if (int e = call.CopyToDevice(b)) return call.End(e);
  }

  ipu_twin::Cluster cluster;
  cluster.function_list = "g_pyramid_1,g_pyramid_1_copy,l_pyramid_fused_0,repeat_edge,";
  // List order fixes the index under which each parameter is set. Several values look alike but
  // differ: t322 comes from r.level_y_max and t336 from r.level_y.max(), which are 12 and 11 in
  // the example above, because band row 23 reaches one coarse row past the requested next level.
  // t344 and t345 are exclusive ends, 34 and 24, whereas t342 and t343 are the last input column
  // and row, 39 and 29.
  cluster.parameters = {
      Uint8("apply_dhs", apply_dhs),
      Uint8("apply_lcf", apply_lcf),
      Int32("g_pyramid_1.s0.c.max", 2 * n - 2),
      Int32("g_pyramid_1.s0.x.min", r.level_x_min),
      Int32("g_pyramid_1.s0.y.min", r.level_y_min),
      Int32("input.extent.0", w),
      Int32("input.extent.1", h),
      Int32("t322", r.level_y_max),
      Int32("t323", r.level_x_max),
      Int32("t326", planes),
      Int32("t327", 2 * r.level_x_min - 1),
      Int32("t328", 2 * r.level_y_min - 1),
      Uint8("t331", 2 * n >= (2 * n - 2) + 2),
      Int32("t332", 2 * n - 2),
      Uint8("t333", std::min(f, 5) < 2 * n),
      Int32("t336", r.level_y.max()),
      Int32("t338", r.level_x.max()),
      Int32("t339", (w - 1) >> 1),
      Int32("t340", (h - 1) >> 1),
      Int32("t342", w - 1),
      Int32("t343", h - 1),
      Int32("t344", band_x.end()),
      Int32("t345", band_y.end()),
      Int32("t346", std::min(f, 5)),
      Int32("t347", f),
      Buffer("g_pyramid_1_copy.buffer", ipu_twin::kOutputBuffer, g_pyramid_1, 256,
             ipu_twin::kInout),
      Buffer("input.buffer", ipu_twin::kInputBuffer, input, 0, ipu_twin::kInout),
      Buffer("l_pyramid_fused_0.buffer", ipu_twin::kOutputBuffer, l_pyramid_fused_0, 512,
             ipu_twin::kInout),
      Buffer("lcf_lerp_map.buffer", ipu_twin::kInputBuffer, lcf_lerp_map, 0, ipu_twin::kInout),
  };
  // Limits are inclusive and start at 0. The second record describes the whole next level at half
  // size rounded up, not the region the caller asked for: w = 40 gives 0 .. 19 and w = 33 gives 0
  // .. 16. It applies to g_pyramid_1, which the function list keeps apart from the output
  // g_pyramid_1_copy.
  cluster.clamping_records = {
      {"input", 0, 0, 0, w - 1, 0, h - 1},
      {"g_pyramid_1", 0, 0, 0, (w - 1) >> 1, 0, (h - 1) >> 1},
  };
  cluster.program = {cluster_program_IpuContinueExposureFusionHalide_cluster0,
                     cluster_program_IpuContinueExposureFusionHalide_cluster0_size,
                     "IpuContinueExposureFusionHalide_cluster0"};
  call.RunCluster(cluster);
  // Both outputs were written on the device and need the flag; leaving one out would let a host
  // reader take old samples for current ones.
  TwinCall::SetDeviceDirty(l_pyramid_fused_0);
  TwinCall::SetDeviceDirty(g_pyramid_1);
  return call.End(0);
}
