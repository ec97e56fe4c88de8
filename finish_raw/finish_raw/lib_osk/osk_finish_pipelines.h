// The two raw-finish pipelines that the finish service can run. Both take the
// same arguments (user context first); they return 0 or a negative Halide
// error code.
#ifndef FINISH_RAW_FINISH_RAW_LIB_OSK_OSK_FINISH_PIPELINES_H_
#define FINISH_RAW_FINISH_RAW_LIB_OSK_OSK_FINISH_PIPELINES_H_

#include <cstdint>

#include "HalideRuntime.h"

namespace tavik {

using FinishPipelineFn = int (*)(
    void* user_context, halide_buffer_t* raw, int32_t bayer_pattern, int32_t white_level,
    float green_imbalance_factor, halide_buffer_t* black_levels, halide_buffer_t* channel_gains,
    halide_buffer_t* gain_map, halide_buffer_t* shot_noise_factor, halide_buffer_t* var_read_noise,
    halide_buffer_t* luma_denoise_strength, halide_buffer_t* chroma_denoise_strength,
    halide_buffer_t* denoise_revert_factor, halide_buffer_t* sharpen_curves, halide_buffer_t* ccm,
    halide_buffer_t* tonemap_curves, halide_buffer_t* weight_curves, halide_buffer_t* raw_sat_curve,
    halide_buffer_t* raw_sat_curve_inverse, halide_buffer_t* lcf_lerp_map, bool use_bgu,
    int32_t ca_radius, float ca_luma_threshold, float ca_chroma_threshold, float ca_suppression,
    halide_buffer_t* chroma_lut, float highlight_saturation, float shadow_saturation,
    float normalized_max_exposure, int32_t output_width, int32_t output_height,
    halide_buffer_t* dithered);

// Whether the pipelines can finish an output_width x output_height picture
// fused from `curve_count` exposures, with or without `use_bgu`.
using FinishPlanFitsFn = bool (*)(int32_t output_width, int32_t output_height, int32_t curve_count,
                                  bool use_bgu);

struct FinishPipelines {
  // `ZavAroredOraZozevi`, for a Bayer frame; null when not linked.
  FinishPipelineFn bayer = nullptr;
  // `IpuFinishRawRgbHalide`, for a frame of RGB planes; null when not linked.
  FinishPipelineFn rgb = nullptr;
  // The raw HDR stage of both pipelines fuses on the IPU, whose level plans
  // leave out small and long, thin pictures; the service refuses those
  // before it allocates. Null: every size is tried.
  FinishPlanFitsFn plan_fits = nullptr;
};

// The pipelines linked into this program. A road whose pipeline is not
// linked is null, and the finish service refuses requests for it.
FinishPipelines LinkedFinishPipelines();

}  // namespace tavik

#endif  // FINISH_RAW_FINISH_RAW_LIB_OSK_OSK_FINISH_PIPELINES_H_
