// The IPU twins of the depth-blur pipelines: each has its CPU pipeline's
// exact signature, so the driver calls either through one function pointer.
// They run their work as the embedded cluster programs through the IPU
// twin kit's runtime seam, and leave their outputs device dirty.
#ifndef PIPELINES_DEPTH_BLUR_IPU_DEPTH_BLUR_H_
#define PIPELINES_DEPTH_BLUR_IPU_DEPTH_BLUR_H_

#include <cstdint>

#include "HalideRuntime.h"

// Returns 0 or the Halide error code of the first refusal. previous_result and result may be the
// same buffer, which accumulates in place. A buffer without memory turns the call into a bounds
// query that runs no cluster.
int ipu_DepthBlurBandAcceleratedHalideFxp(
    void const* user_context, halide_buffer_t* image, halide_buffer_t* disparity,
    halide_buffer_t* radius_lut, bool initialize_result, uint32_t initial_value,
    uint8_t band_falloff_min, uint8_t band_min, uint8_t band_max, uint8_t band_falloff_max,
    int16_t maximum_disk_radius, halide_buffer_t* previous_result, halide_buffer_t* result);

// Its reports name the image "image_", and radius_lut must hold exactly entries 0 to 255, where
// the accelerated twin accepts a larger table that covers them.
int ipu_DepthBlurBandBruteForceHalideFxp(void const* user_context, halide_buffer_t* image_,
                                         halide_buffer_t* disparity, halide_buffer_t* radius_lut,
                                         bool initialize_result, uint32_t initial_value,
                                         uint8_t band_falloff_min, uint8_t band_min,
                                         uint8_t band_max, uint8_t band_falloff_max,
                                         int16_t maximum_disk_radius,
                                         halide_buffer_t* previous_result, halide_buffer_t* result);

// The buffers share one pointer type, so two swapped arguments still compile; noise_sigma_max
// stands between the first noise patch and the other two.
int ipu_DepthBlurFinishHalideFxp(void const* user_context, halide_buffer_t* downsampled_background,
                                 halide_buffer_t* image, halide_buffer_t* mask,
                                 halide_buffer_t* downsampled_foreground,
                                 halide_buffer_t* preblur_lut, halide_buffer_t* postblur_lut,
                                 halide_buffer_t* noise_patch_0, float noise_sigma_max,
                                 halide_buffer_t* noise_patch_1, halide_buffer_t* noise_patch_2,
                                 uint8_t noise_luma_cutoff, bool foreground_initialized,
                                 halide_buffer_t* noisy_result);

// maximum_disk_radius is unsigned here but int16_t in both band blurs, so a value above 32767
// would turn negative on its way to them: 40000 becomes -25536.
int ipu_DepthBlurPreambleHalideFxp(
    void const* user_context, halide_buffer_t* image, halide_buffer_t* disparity,
    halide_buffer_t* mask, halide_buffer_t* preblur_lut, halide_buffer_t* radius_lut,
    uint8_t mask_augment_falloff_min, uint8_t mask_augment_min, uint8_t mask_augment_max,
    uint8_t mask_augment_falloff_max, uint16_t maximum_disk_radius,
    halide_buffer_t* downsampled_linear_image, halide_buffer_t* effective_disparity,
    halide_buffer_t* augmented_mask, halide_buffer_t* normalized_kernels,
    halide_buffer_t* envelopes, halide_buffer_t* discrete_kernel_weights,
    halide_buffer_t* disparity_min_max);

#endif  // PIPELINES_DEPTH_BLUR_IPU_DEPTH_BLUR_H_
