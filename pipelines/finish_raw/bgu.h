// Box downsampling and bilateral guided upsampling, with which the raw HDR
// stage runs its tone mapping on a small copy of the image.
#ifndef PIPELINES_FINISH_RAW_BGU_H_
#define PIPELINES_FINISH_RAW_BGU_H_

#include <cstdint>

#include "HalideBuffer.h"

namespace bgu {

// Shrinks `input` (int16, x, y, c) into `output`: each output pixel is the
// half-up rounded mean of a factor x factor block, factor =
// max(ceil(W_in / W_out), ceil(H_in / H_out)); blocks past the input's edge
// repeat its edge pixels. `output` must be at least 8 x 8.
// Returns false, leaving `output` unspecified, when the channel counts
// differ, an extent is not positive, the factor exceeds 256 (the 32-bit
// block sum could overflow) or the pipeline fails (its message is logged
// with tag "halide"). Both buffers stay owned by the caller.
bool BoxDownsample(Halide::Runtime::Buffer<int16_t> input, Halide::Runtime::Buffer<int16_t> output,
                   void* user_context);

// Fits an affine colour transform per bilateral-grid cell of spatial size
// `s_sigma` and luminance bin `r_sigma` mapping `small_input` to
// `small_output` (both int16, x, y, c with 3 channels, equal size), then
// applies the interpolated transforms to `full_input`, writing `full_output`
// (same size as `full_input`, exactly channels 0-2, at least 4 wide).
// Levels are per channel red, green, blue; images are normalised between
// black and white before fitting. Returns true when the pipeline ran and
// succeeded; false, without running it, for s_sigma < 1, r_sigma outside
// (0, 1), mismatched sizes or channel counts, curve_alpha outside [0, 1],
// lambda <= 0 or small images without exactly 3 channels; false also when
// the pipeline fails (message logged with tag "halide").
bool FitAndSlice(int32_t s_sigma, const int16_t input_black[3], const int16_t input_white[3],
                 const int16_t output_black[3], const int16_t output_white[3],
                 const float color2luma[3], Halide::Runtime::Buffer<int16_t> small_input,
                 Halide::Runtime::Buffer<int16_t> small_output, float r_sigma, float curve_alpha,
                 float lambda, Halide::Runtime::Buffer<int16_t> full_input,
                 Halide::Runtime::Buffer<int16_t> full_output, void* user_context);

}  // namespace bgu

#endif  // PIPELINES_FINISH_RAW_BGU_H_
