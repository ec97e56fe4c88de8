// The IPU twins of the depth-blur pipelines: each has its CPU pipeline's
// exact signature, so the driver calls either through one function pointer.
// They run their work as the embedded cluster programs through the IPU
// twin kit's runtime seam, and leave their outputs device dirty.
#ifndef PIPELINES_DEPTH_BLUR_IPU_DEPTH_BLUR_H_
#define PIPELINES_DEPTH_BLUR_IPU_DEPTH_BLUR_H_

#include <cstdint>

#include "HalideRuntime.h"

int ipu_DepthBlurBandAcceleratedHalideFxp(
    void const* user_context, halide_buffer_t* image, halide_buffer_t* disparity,
    halide_buffer_t* radius_lut, bool initialize_result, uint32_t initial_value,
    uint8_t band_falloff_min, uint8_t band_min, uint8_t band_max, uint8_t band_falloff_max,
    int16_t maximum_disk_radius, halide_buffer_t* previous_result, halide_buffer_t* result);

int ipu_DepthBlurBandBruteForceHalideFxp(void const* user_context, halide_buffer_t* image_,
                                         halide_buffer_t* disparity, halide_buffer_t* radius_lut,
                                         bool initialize_result, uint32_t initial_value,
                                         uint8_t band_falloff_min, uint8_t band_min,
                                         uint8_t band_max, uint8_t band_falloff_max,
                                         int16_t maximum_disk_radius,
                                         halide_buffer_t* previous_result, halide_buffer_t* result);

#endif  // PIPELINES_DEPTH_BLUR_IPU_DEPTH_BLUR_H_
