// The arguments of the two finish pipelines (IpuFinishRawRgbHalide and
// ZavAroredOraZozevi): the entries' function type, which is the generated
// pipelines' and so stays a plain argument list, and the same arguments as
// one record, which the entries hand whole to the host function they share.
#ifndef PIPELINES_FINISH_RAW_FINISH_ARGUMENTS_H_
#define PIPELINES_FINISH_RAW_FINISH_ARGUMENTS_H_

#include <cstdint>

#include "HalideRuntime.h"

namespace finish_raw {

using FinishEntry = int(void* user_context, halide_buffer_t* raw_, int32_t bayer_pattern_,
                        int32_t white_level_, float green_imbalance_factor,
                        halide_buffer_t* black_levels_, halide_buffer_t* channel_gains_,
                        halide_buffer_t* gain_map_, halide_buffer_t* shot_noise_factor_,
                        halide_buffer_t* var_read_noise_, halide_buffer_t* luma_denoise_strength_,
                        halide_buffer_t* chroma_denoise_strength_,
                        halide_buffer_t* denoise_revert_factor_, halide_buffer_t* sharpen_curves_,
                        halide_buffer_t* ccm_, halide_buffer_t* tonemap_curves_,
                        halide_buffer_t* weight_curves_, halide_buffer_t* raw_sat_curve_,
                        halide_buffer_t* raw_sat_curve_inverse_, halide_buffer_t* lcf_lerp_map_,
                        bool use_bgu_, int32_t ca_radius_, float ca_luma_threshold_,
                        float ca_chroma_threshold_, float ca_suppression_,
                        halide_buffer_t* chroma_lut_, float highlight_saturation_,
                        float shadow_saturation_, float normalized_max_exposure_,
                        int32_t output_width_, int32_t output_height_, halide_buffer_t* dithered);

// The entries' arguments in their order and under their names, so that an
// entry's argument list initialises the record as it stands.
struct FinishArguments {
  void* user_context = nullptr;
  halide_buffer_t* raw_ = nullptr;
  int32_t bayer_pattern_ = 0;
  int32_t white_level_ = 0;  // accepted and not used
  float green_imbalance_factor = 0;
  halide_buffer_t* black_levels_ = nullptr;
  halide_buffer_t* channel_gains_ = nullptr;
  halide_buffer_t* gain_map_ = nullptr;
  halide_buffer_t* shot_noise_factor_ = nullptr;
  halide_buffer_t* var_read_noise_ = nullptr;
  halide_buffer_t* luma_denoise_strength_ = nullptr;
  halide_buffer_t* chroma_denoise_strength_ = nullptr;
  halide_buffer_t* denoise_revert_factor_ = nullptr;
  halide_buffer_t* sharpen_curves_ = nullptr;
  halide_buffer_t* ccm_ = nullptr;
  halide_buffer_t* tonemap_curves_ = nullptr;
  halide_buffer_t* weight_curves_ = nullptr;
  halide_buffer_t* raw_sat_curve_ = nullptr;
  halide_buffer_t* raw_sat_curve_inverse_ = nullptr;
  halide_buffer_t* lcf_lerp_map_ = nullptr;
  bool use_bgu_ = false;
  int32_t ca_radius_ = 0;
  float ca_luma_threshold_ = 0;
  float ca_chroma_threshold_ = 0;
  float ca_suppression_ = 0;
  halide_buffer_t* chroma_lut_ = nullptr;
  float highlight_saturation_ = 0;
  float shadow_saturation_ = 0;
  float normalized_max_exposure_ = 0;
  int32_t output_width_ = 0;
  int32_t output_height_ = 0;
  halide_buffer_t* dithered = nullptr;
};

}  // namespace finish_raw

#endif  // PIPELINES_FINISH_RAW_FINISH_ARGUMENTS_H_
