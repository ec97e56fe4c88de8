// What the begin and continue twins share besides the argument checks of
// every twin (pipelines/ipu_twin/argument_checks.h): the regions one step
// down the pyramid computes and reads, and the constraints of the arguments
// both have.
#ifndef PIPELINES_EXPOSURE_FUSION_IPU_FUSION_STEP_TWIN_H_
#define PIPELINES_EXPOSURE_FUSION_IPU_FUSION_STEP_TWIN_H_

#include <algorithm>
#include <cstdint>
#include <vector>

#include "pipelines/ipu_twin/argument_checks.h"

namespace exposure_fusion {

// What one step computes and reads, from the sizes of its arguments as the
// generated bounds inference finds them: the band it writes at full
// resolution (`l_pyramid_fused_0`), the half-resolution level it writes
// (`g_pyramid_1_copy`) grown to what that band is made from, and the input
// both are made from.
struct FusionStepRegion {
  int32_t width, height;             // The input's extents.
  int32_t curves;                    // The tone curves given,
  int32_t n;                         // and those used: 1 to 5.
  int32_t planes;                    // Of the level and of the input: 2n - 1.
  ipu_twin::Range band_x, band_y;    // l_pyramid_fused_0's own region.
  ipu_twin::Range level_x, level_y;  // g_pyramid_1_copy's own region.
  // The level's region the cluster computes, bounds inclusive.
  int32_t level_x_min, level_y_min, level_x_max, level_y_max;
  ipu_twin::Range input_x, input_y;  // The input's pixels read.
};

// The region of a step over these (non-null) arguments.
inline FusionStepRegion FusionStepRegionOf(const halide_buffer_t* input,
                                           const halide_buffer_t* tonemap_curves,
                                           const halide_buffer_t* l_pyramid_fused_0,
                                           const halide_buffer_t* g_pyramid_1_copy) {
  using ipu_twin::Half;
  using ipu_twin::Span;
  FusionStepRegion r;
  r.width = input->dim[0].extent;
  r.height = input->dim[1].extent;
  r.curves = tonemap_curves->dim[1].extent;
  r.n = std::clamp(r.curves, 1, 5);
  r.planes = 2 * r.n - 1;
  const halide_dimension_t* l = l_pyramid_fused_0->dim;
  const halide_dimension_t* g = g_pyramid_1_copy->dim;
  r.band_x = {l[0].min, l[0].extent};
  r.band_y = {l[1].min, l[1].extent};
  r.level_x = {g[0].min, g[0].extent};
  r.level_y = {g[1].min, g[1].extent};
  const int32_t w = r.width, h = r.height;
  r.level_x_min = std::min(Half(std::max(std::min(r.band_x.min - 2, w - 1), 0)), r.level_x.min);
  r.level_y_min = std::min(Half(std::max(std::min(r.band_y.min - 2, h - 1), 0)), r.level_y.min);
  r.level_x_max = std::max(Half(std::min(r.band_x.end() + 1, w - 1)), r.level_x.max());
  r.level_y_max = std::max(Half(std::min(r.band_y.end() + 1, h - 1)), r.level_y.max());
  r.input_x =
      Span(std::min(std::max(std::min(2 * r.level_x_min, w) - 1, 0), r.band_x.min),
           std::max({std::min(2 * std::max(r.level_x_max, 0) + 2, w - 1), r.band_x.max(), 0}));
  r.input_y =
      Span(std::min(std::max(std::min(2 * r.level_y_min, h) - 1, 0), r.band_y.min),
           std::max({std::min(2 * std::max(r.level_y_max, 0) + 2, h - 1), r.band_y.max(), 0}));
  return r;
}

// The buffer arguments both steps have, with their texts and types.
struct FusionStepArgs {
  ipu_twin::Arg g_pyramid_1_copy, input, l_pyramid_fused_0, lcf_lerp_map, tonemap_curves;
};

// `g_pyramid_1_copy` is the output level, which both steps name so.
inline FusionStepArgs FusionStepArgsOf(halide_buffer_t* g_pyramid_1_copy, halide_buffer_t* input,
                                       halide_buffer_t* l_pyramid_fused_0,
                                       halide_buffer_t* lcf_lerp_map,
                                       halide_buffer_t* tonemap_curves) {
  using ipu_twin::kInt16;
  return {{g_pyramid_1_copy, "Output buffer g_pyramid_1_copy", "g_pyramid_1_copy", kInt16, 3},
          {input, "Input buffer input", "input", kInt16, 3},
          {l_pyramid_fused_0, "Output buffer l_pyramid_fused_0", "l_pyramid_fused_0", kInt16, 2},
          {lcf_lerp_map, "Input buffer lcf_lerp_map", "lcf_lerp_map", ipu_twin::kUint8, 2},
          {tonemap_curves, "Input buffer tonemap_curves", "tonemap_curves", kInt16, 2}};
}

// Unit x strides, the planes of the output level ("g_pyramid_1_copy" in
// both) and of `input` from 0, and at most five tone curves (at least one),
// in the generated order. The buffers must have their checked dimension
// counts; the rules' texts are static.
inline std::vector<ipu_twin::Rule> FusionStepRules(const halide_buffer_t* g_pyramid_1_copy,
                                                   const halide_buffer_t* input,
                                                   const halide_buffer_t* l_pyramid_fused_0,
                                                   const halide_buffer_t* lcf_lerp_map,
                                                   const halide_buffer_t* tonemap_curves) {
  const halide_dimension_t* g = g_pyramid_1_copy->dim;
  const int32_t curves = tonemap_curves->dim[1].extent;
  return {{"g_pyramid_1_copy.stride.0", g[0].stride, "1", 1},
          {"g_pyramid_1_copy.min.2", g[2].min, "0", 0},
          {"input.min.2", input->dim[2].min, "0", 0},
          {"l_pyramid_fused_0.stride.0", l_pyramid_fused_0->dim[0].stride, "1", 1},
          {"lcf_lerp_map.stride.0", lcf_lerp_map->dim[0].stride, "1", 1},
          {"tonemap_curves.stride.0", tonemap_curves->dim[0].stride, "1", 1},
          {"tonemap_curves.extent.1", curves, "max(min(tonemap_curves.extent.1, 5), 1)",
           std::clamp(curves, 1, 5)}};
}

}  // namespace exposure_fusion

#endif  // PIPELINES_EXPOSURE_FUSION_IPU_FUSION_STEP_TWIN_H_
