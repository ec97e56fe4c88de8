// The convolution kernels of the compiled models, over tensors laid out as a
// Dims<4> record describes them: depth fastest, then width, then height, then
// batch, densely packed. Shapes are trusted (the models fix them); every index
// is formed in size_t, so any batch whose byte span fits memory is safe.
//
// Eight-bit arithmetic: a layer reads its input as (byte + input_offset) and
// its filter as (byte + filter_offset), sums the products into an int32 that
// starts at the layer's bias, and requantises the sum s to
//   clamp(RoundingDivideByPOT(SaturatingRoundingDoublingHighMul(s, multiplier),
//                             shift) + output_offset, act_min, act_max).
// The models bound every bias (see compax_model_base.h) so that no sum can
// overflow.
#ifndef OCR_SCENE_SEGMENTATION_KERNELS_CONV_KERNELS_H_
#define OCR_SCENE_SEGMENTATION_KERNELS_CONV_KERNELS_H_

#include <stdint.h>

namespace gemmlowp {
class GemmContext;
}  // namespace gemmlowp

namespace ocr {
namespace scene {
namespace kernels {

struct QuantizedParams {
  int32_t input_offset = 0;
  int32_t filter_offset = 0;
  int32_t output_offset = 0;
  int32_t multiplier = 0;  // Q31, below 1.
  int32_t shift = 0;       // right shift after the multiply
  int32_t act_min = 0;
  int32_t act_max = 255;
};

// A tensor of `batch` items of height x width x depth.
struct Shape {
  int depth = 0;
  int width = 0;
  int height = 0;
  int batch = 0;
};

// The requantisation of one int32 sum, as stated above.
int32_t Requantize(int32_t sum, const QuantizedParams& params);
// The same for n sums, into bytes; the activation range must lie in 0..255.
void RequantizeRow(const int32_t* sums, int n, const QuantizedParams& params, uint8_t* out);

// 3x3 depthwise convolution, depth multiplier 1, stride 1, padding 1 (the
// spatial size is kept; taps outside the grid contribute nothing). `filter`
// holds 3 x 3 x depth values (depth fastest, then column, then row), `bias`
// one per channel. Input and output have `shape`; they must not overlap.
void DepthwiseConv3x3(const uint8_t* input, const Shape& shape, const uint8_t* filter,
                      const int32_t* bias, const QuantizedParams& params, uint8_t* output);
// The float form, output clamped to [0, 6].
void DepthwiseConv3x3(const float* input, const Shape& shape, const float* filter,
                      const float* bias, float* output);

// 1x1 convolution from shape.depth to `output_depth` channels. `filter` holds
// output_depth rows of shape.depth values (input channel fastest). The
// eight-bit form runs as gemmlowp products on `gemm` (the caller's; not
// owned): filter (output_depth x depth) times input (depth x positions), a
// block of positions at a time, each block's sums requantised as stated
// above (the bytes of gemmlowp's bias, fixed-point and clamp stages). It
// keeps a per-thread scratch of up to max(64, 32768 / output_depth) x
// output_depth sums. `output_depth` x positions int32 sums must not
// overflow (see above).
void PointwiseConv(const uint8_t* input, const Shape& shape, const uint8_t* filter,
                   int output_depth, const int32_t* bias, const QuantizedParams& params,
                   gemmlowp::GemmContext* gemm, uint8_t* output);
// The float form, a single-threaded Eigen product, output clamped to [0, 6].
void PointwiseConv(const float* input, const Shape& shape, const float* filter, int output_depth,
                   const float* bias, float* output);

// filter (rows x depth, row-major, read as byte + filter_offset) times input
// (depth x cols, column-major, byte + input_offset) into int16, column-major:
// each sum plus bias[row], shifted left by max(0, exponent) modulo 2^32,
// SaturatingRoundingDoublingHighMul by `multiplier`, RoundingDivideByPOT by
// max(0, -exponent), saturated to int16 (gemmlowp's bias, scale-by-exponent
// and int16 cast stages). Runs on `gemm` (the caller's; not owned), with
// the per-thread scratch of PointwiseConv.
void ProductToInt16(const uint8_t* filter, int rows, int depth, const uint8_t* input, int cols,
                    int32_t filter_offset, int32_t input_offset, const int32_t* bias,
                    int32_t multiplier, int32_t exponent, gemmlowp::GemmContext* gemm,
                    int16_t* output);

}  // namespace kernels
}  // namespace scene
}  // namespace ocr

#endif  // OCR_SCENE_SEGMENTATION_KERNELS_CONV_KERNELS_H_
