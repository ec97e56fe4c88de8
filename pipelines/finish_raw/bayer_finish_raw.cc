/*
 * Exports the Bayer finish pipeline as a C entry point that does no work of its own: it passes its
 * arguments on to the shared host function, with the pipeline kind added in front, and returns
 * that function's result unchanged.
 */
#include "pipelines/finish_raw/bayer_finish_raw.h"

#include "pipelines/finish_raw/ipu_finish_raw_rgb.h"

// The header declares this symbol through the FinishEntry type, so a parameter list that departs
// from that type does not compile.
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
    halide_buffer_t* dithered) {
  // Many neighbouring arguments share the type `halide_buffer_t*`, so two exchanged here would
  // still compile; the order has to follow the parameter list exactly.
  return finish_raw::FinishRawHostOver(
      finish_raw::Pipeline::kBayer, user_context, raw_, bayer_pattern_, white_level_,
      green_imbalance_factor, black_levels_, channel_gains_, gain_map_, shot_noise_factor_,
      var_read_noise_, luma_denoise_strength_, chroma_denoise_strength_, denoise_revert_factor_,
      sharpen_curves_, ccm_, tonemap_curves_, weight_curves_, raw_sat_curve_,
      raw_sat_curve_inverse_, lcf_lerp_map_, use_bgu_, ca_radius_, ca_luma_threshold_,
      ca_chroma_threshold_, ca_suppression_, chroma_lut_, highlight_saturation_, shadow_saturation_,
      normalized_max_exposure_, output_width_, output_height_, dithered);
}
