// IpuFinishRawRgbHalide: the finish pipeline for raw frames that already
// carry three colour channels, on the IPU through the twin kit.
//
// Arguments are those of the Bayer finish pipeline, in its order; the
// pipeline ignores `bayer_pattern_`, `white_level_` and
// `green_imbalance_factor`. It returns 0 or the Halide error code of its
// first failed check (the runtime's reporter has printed the message), or
// the non-zero result of the raw HDR extern stage. A call in which any
// buffer has neither host memory nor a device allocation is a bounds query:
// those buffers receive the shapes the pipeline needs and it returns 0.
//
// Only `ca_radius_` 6 is built: any other value runs the bounds inference
// and the checks and then fails with -31 before allocating anything.
//
// The pipeline runs its six clusters (finish_clusters.h) with the raw HDR
// stage between clusters 3 and 4; `dithered` is left on the IPU, marked
// device-dirty, for the caller to read.
#ifndef PIPELINES_FINISH_RAW_IPU_FINISH_RAW_RGB_H_
#define PIPELINES_FINISH_RAW_IPU_FINISH_RAW_RGB_H_

#include <cstdint>

#include "HalideRuntime.h"
#include "pipelines/finish_raw/finish_raw_tables.h"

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
    halide_buffer_t* dithered);

namespace finish_raw {

// The host function the two finish pipelines share (IpuFinishRawRgbHalide
// here, ZavAroredOraZozevi in bayer_finish_raw.h): `pipeline` chooses the IPU
// pipeline's name, the plane count of the per-plane arguments (3 channels,
// or 4 Bayer planes, `raw_` then at half the output resolution) and the
// Bayer pipeline's cluster-0 tables. Arguments and results are the entries'.
int FinishRawHost(Pipeline pipeline, void* user_context, halide_buffer_t* raw_,
                  int32_t bayer_pattern_, int32_t white_level_, float green_imbalance_factor,
                  halide_buffer_t* black_levels_, halide_buffer_t* channel_gains_,
                  halide_buffer_t* gain_map_, halide_buffer_t* shot_noise_factor_,
                  halide_buffer_t* var_read_noise_, halide_buffer_t* luma_denoise_strength_,
                  halide_buffer_t* chroma_denoise_strength_,
                  halide_buffer_t* denoise_revert_factor_, halide_buffer_t* sharpen_curves_,
                  halide_buffer_t* ccm_, halide_buffer_t* tonemap_curves_,
                  halide_buffer_t* weight_curves_, halide_buffer_t* raw_sat_curve_,
                  halide_buffer_t* raw_sat_curve_inverse_, halide_buffer_t* lcf_lerp_map_,
                  bool use_bgu_, int32_t ca_radius_, float ca_luma_threshold_,
                  float ca_chroma_threshold_, float ca_suppression_, halide_buffer_t* chroma_lut_,
                  float highlight_saturation_, float shadow_saturation_,
                  float normalized_max_exposure_, int32_t output_width_, int32_t output_height_,
                  halide_buffer_t* dithered);

// The raw HDR extern stage as the pipeline calls it.
using RawHdrStage = int32_t (*)(void* user_context, int32_t use_ipu, int32_t use_bgu,
                                halide_buffer_t* input, int32_t width, int32_t height,
                                int32_t curve_count, halide_buffer_t* tonemap_curves,
                                halide_buffer_t* weight_curves,
                                halide_buffer_t* inverse_raw_tonemap_curve,
                                halide_buffer_t* lcf_lerp_map, int32_t lerp_map_width,
                                int32_t lerp_map_height, halide_buffer_t* output);
// Replaces the stage (tests); returns the one replaced. Not thread-safe:
// set it before any call.
RawHdrStage SetRawHdrStage(RawHdrStage stage);

// The constant buffers compiled into the pipeline: `b0`, `b1` (float 3 x 3)
// and the 16 x 16 dither matrix `b2`.
const halide_buffer_t* ConstantBuffer(int index);

}  // namespace finish_raw

#endif  // PIPELINES_FINISH_RAW_IPU_FINISH_RAW_RGB_H_
