// Eight-bit building blocks of the inference-library clients: symmetric
// quantisation of float matrices to int8 (no zero point), two interleaved
// weight layouts that feed four output units per pass, an int8 matrix
// product that accumulates scaled results into floats, and two int8 dense
// layers. Buffers are the caller's, row-major, and are not checked.
//
// Layout A (Interleave4Int8): rows in groups of four, columns in blocks of 32;
// for group g and block b one 128-byte block holds 32 values of row 4g, then
// of rows 4g+1, 4g+2 and 4g+3; blocks follow in the order g, then b.
// Layout B (ReluLayer, BiasLayer): the same with 16-column, 64-byte blocks.
#ifndef OCR_SCENE_UTILS_QUANT_UTIL_H_
#define OCR_SCENE_UTILS_QUANT_UTIL_H_

#include <stdint.h>

namespace ocr {
namespace scene {

// q = x * scale rounded half away from zero, clamped to [-128, 127]; a NaN
// becomes 0. With verbose logging at level 1 a saturation count is logged.
void QuantizeToInt8(const float* input, int32_t rows, int32_t dim, int8_t* output, float scale);

// QuantizeToInt8's values of n inputs, without its saturation count.
void QuantizeValues(const float* input, int64_t n, float scale, int8_t* output);

// Quantises row i with row_scales[i]; the result is in layout A when `dim` is
// a multiple of 32 (then `rows` must be a multiple of 4, fatal otherwise),
// else row-major.
void QuantizeRowsAndInterleave(const float* input, int32_t dim, int32_t rows,
                               const float* row_scales, int8_t* output);

// Writes `matrix` (rows x dim, dim a multiple of 32) in layout A; false when
// `rows` is not a multiple of 4.
bool Interleave4Int8(const int8_t* matrix, int32_t rows, int32_t dim, int8_t* output);

// output[b][o] += multipliers[o] * sum_i input[b][i] * weight[o][i], the sum
// exact in 32 bits and the update one fused multiply-add. Weights in layout A
// when `dim` is a multiple of 32 (`out_dim` then a multiple of 4, fatal
// otherwise), else row-major [out_dim][dim].
void Int8MatMulAccumulate(const int8_t* input, const int8_t* weights, const float* multipliers,
                          int32_t batch, int32_t dim, int32_t out_dim, float* output);

// Int8MatMulAccumulate for weights that hold no -128 (rows quantised
// symmetrically, as QuantizeRowsAndInterleave does with scales of at most
// 127 / max |row|): the same results, faster with AVX2. A weight of -128
// gives wrong sums (never out-of-bounds access); callers check their
// weights once when they prepare them.
void Int8MatMulAccumulateSymmetric(const int8_t* input, const int8_t* weights,
                                   const float* multipliers, int32_t batch, int32_t dim,
                                   int32_t out_dim, float* output);

// Dense layers over layout-B weights (`in_dim` a multiple of 16, `out_dim` of
// 4) and int32 biases in the accumulator's scale. The dot product adds the
// products of each column pair (2t, 2t+1) saturated to 16 bits, as the SIMD
// pair-add instructions do. d = acc * multiplier + bias * multiplier (one
// fused multiply-add). ReluLayer writes min(round(d), 127), 0 below 0;
// BiasLayer writes d.
void ReluLayer(const int8_t* input, const int8_t* weights, const int32_t* biases, int32_t batch,
               int32_t in_dim, int32_t out_dim, int8_t* output, float multiplier);
void BiasLayer(const int8_t* input, const int8_t* weights, const int32_t* biases, int32_t batch,
               int32_t in_dim, int32_t out_dim, float* output, float multiplier);

// Whether the processor has the 128-bit integer instructions the kernels use
// (SSE4.1 here), tested once per process.
bool CpuHasSimd();
// 3 with those instructions, 4 without.
int32_t CpuType();

namespace quant_internal {

// The kernels with an explicit choice of path; the public entry points take
// the SIMD path when CpuHasSimd(). Both give the same results bit for bit.
void Int8MatMulAccumulate(bool simd, const int8_t* input, const int8_t* weights,
                          const float* multipliers, int32_t batch, int32_t dim, int32_t out_dim,
                          float* output);
void Int8MatMulAccumulateSymmetric(bool simd, const int8_t* input, const int8_t* weights,
                                   const float* multipliers, int32_t batch, int32_t dim,
                                   int32_t out_dim, float* output);
void ReluLayer(bool simd, const int8_t* input, const int8_t* weights, const int32_t* biases,
               int32_t batch, int32_t in_dim, int32_t out_dim, int8_t* output, float multiplier);
void BiasLayer(bool simd, const int8_t* input, const int8_t* weights, const int32_t* biases,
               int32_t batch, int32_t in_dim, int32_t out_dim, float* output, float multiplier);

// The quantisation of one value.
int8_t QuantizeValue(float x, float scale);

}  // namespace quant_internal
}  // namespace scene
}  // namespace ocr

#endif  // OCR_SCENE_UTILS_QUANT_UTIL_H_
