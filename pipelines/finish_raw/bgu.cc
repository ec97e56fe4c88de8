/*
 * Checks the arguments of two Halide image pipelines, runs them on the callers' buffers and turns
 * their result codes into a bool. Each function rejects bad shapes and parameters first, then
 * installs the error handler, then runs its pipeline. The handler has to come before the run,
 * since Halide's default one aborts the process on an error instead of letting a code return.
 */
#include "pipelines/finish_raw/bgu.h"

#include <cmath>

#include "FitAndSliceAffineGridHalide.h"
#include "LegacyBoxDownsampleHalide.h"
#include "pipelines/halide_error_handler.h"

namespace bgu {
namespace {

// A dimension that a buffer lacks counts as extent 1.
int Extent(const Halide::Runtime::Buffer<int16_t>& buffer, int d) {
  return d < buffer.dimensions() ? buffer.dim(d).extent() : 1;
}

// 35 over 9 gives 4. The denominator must not be 0, which BoxDownsample() ensures by testing the
// extents first.
int CeilRatio(int numerator, int denominator) {
  return static_cast<int>(
      std::ceil(static_cast<float>(numerator) / static_cast<float>(denominator)));
}

// Beyond this factor a block of int16 samples may overflow the 32-bit sum.
constexpr int kMaxBoxFactor = 256;

}  // namespace

bool BoxDownsample(Halide::Runtime::Buffer<int16_t> input, Halide::Runtime::Buffer<int16_t> output,
                   void* user_context) {
  if (Extent(input, 2) != Extent(output, 2)) return false;
  for (int d = 0; d < 2; ++d) {
    if (Extent(input, d) <= 0 || Extent(output, d) <= 0) return false;
  }
  // One factor serves both axes, so the larger ratio wins: 40 x 48 into 8 x 8 gives max(5, 6) = 6,
  // and the blocks then run past the input's width.
  int factor = std::max(CeilRatio(Extent(input, 0), Extent(output, 0)),
                        CeilRatio(Extent(input, 1), Extent(output, 1)));
  // At 256 a block of 65536 samples of 32767 sums to 2147418112, which still fits int32; at 257 it
  // would not.
  if (factor > kMaxBoxFactor) return false;
  pipelines::InstallHalideErrorHandler();
  return LegacyBoxDownsampleHalide(user_context, factor, input.raw_buffer(), output.raw_buffer()) ==
         0;
}

bool FitAndSlice(int32_t s_sigma, const int16_t input_black[3], const int16_t input_white[3],
                 const int16_t output_black[3], const int16_t output_white[3],
                 const float color2luma[3], Halide::Runtime::Buffer<int16_t> small_input,
                 Halide::Runtime::Buffer<int16_t> small_output, float r_sigma, float curve_alpha,
                 float lambda, Halide::Runtime::Buffer<int16_t> full_input,
                 Halide::Runtime::Buffer<int16_t> full_output, void* user_context) {
  // The negated range makes a NaN r_sigma fail too.
  if (s_sigma < 1 || !(r_sigma > 0.0f && r_sigma < 1.0f)) return false;
  for (int d = 0; d < 2; ++d) {
    if (Extent(small_input, d) != Extent(small_output, d)) return false;
  }
  for (int d = 0; d < 2; ++d) {
    if (Extent(full_input, d) != Extent(full_output, d)) return false;
  }
  if (Extent(small_input, 2) != Extent(full_input, 2) ||
      Extent(small_output, 2) != Extent(full_output, 2)) {
    return false;
  }
  if (!(curve_alpha >= 0.0f && curve_alpha <= 1.0f)) return false;
  if (!(lambda > 0.0f)) return false;
  // The dimension count is tested before dim(2) is read, since a two-dimensional buffer has no
  // such dimension. With the channel match above, this also fixes the full-size images at 3
  // channels.
  if (small_input.dimensions() < 3 || small_output.dimensions() < 3 ||
      small_input.dim(2).extent() != 3 || small_output.dim(2).extent() != 3) {
    return false;
  }

  // The channel runs fastest, then black/white, then input/output, so levels(1, 1, 0), the green
  // input white, is packed[4]. The Halide buffer refers to this array without copying it, so the
  // array must outlive the pipeline call.
  int16_t packed[12];
  for (int c = 0; c < 3; ++c) {
    packed[c] = input_black[c];
    packed[3 + c] = input_white[c];
    packed[6 + c] = output_black[c];
    packed[9 + c] = output_white[c];
  }
  // levels(c, black/white, input/output), dense.
  Halide::Runtime::Buffer<int16_t> levels(packed, 3, 2, 2);

  pipelines::InstallHalideErrorHandler();
  return FitAndSliceAffineGridHalide(
             user_context, s_sigma, levels.raw_buffer(), small_input.raw_buffer(),
             small_output.raw_buffer(), full_input.raw_buffer(), r_sigma, color2luma[0],
             color2luma[1], color2luma[2], curve_alpha, lambda, full_output.raw_buffer()) == 0;
}

}  // namespace bgu
