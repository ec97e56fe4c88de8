// ZavAroredOraZozevi: the finish pipeline for Bayer raw frames, on the IPU
// through the twin kit, on the host function it shares with
// IpuFinishRawRgbHalide (ipu_finish_raw_rgb.h): the same arguments, so one
// function pointer type serves both.
//
// `raw_` holds four Bayer planes at half the output resolution (x stride 1,
// planes from 0): 0 red, 1 the green on the red rows, 2 the green on the
// blue rows, 3 blue; `bayer_pattern_` says where red sits in each 2 x 2 cell
// (cluster_arithmetic.md). `black_levels_`, `channel_gains_`,
// `shot_noise_factor_`, `var_read_noise_` and `gain_map_` carry four planes;
// the tables after cluster 0 are computed from the colours R, G, B (plane
// 0, the mean of planes 1 and 2, plane 3). `white_level_` is accepted and
// not used.
//
// Results as for IpuFinishRawRgbHalide: 0, the Halide error code of the
// first failed check (-31 for a `ca_radius_` other than 6, before any
// allocation), the raw HDR stage's non-zero result or the runtime's code;
// a call with a bounds-query buffer fills its shape and returns 0. The six
// clusters run as the programs "ZavAroredOraZozevi_cluster0" to "_cluster5"
// (cluster 0 the demosaic of bayer_clusters.h, clusters 1 to 5 those of
// finish_clusters.h under the Bayer names); `dithered` is left on the IPU,
// marked device-dirty, for the caller to copy back.
#ifndef PIPELINES_FINISH_RAW_BAYER_FINISH_RAW_H_
#define PIPELINES_FINISH_RAW_BAYER_FINISH_RAW_H_

#include <cstdint>

#include "HalideRuntime.h"

extern "C" int ZavAroredOraZozevi(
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
    halide_buffer_t* dithered);

#endif  // PIPELINES_FINISH_RAW_BAYER_FINISH_RAW_H_
