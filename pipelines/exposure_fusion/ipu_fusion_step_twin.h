// What the begin and continue twins share besides the argument checks of
// every twin (pipelines/ipu_twin/argument_checks.h): the constraints of the
// arguments both have.
#ifndef PIPELINES_EXPOSURE_FUSION_IPU_FUSION_STEP_TWIN_H_
#define PIPELINES_EXPOSURE_FUSION_IPU_FUSION_STEP_TWIN_H_

#include <algorithm>
#include <vector>

#include "pipelines/ipu_twin/argument_checks.h"

namespace exposure_fusion {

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
