// The per-channel scale and offset of the ScaleAndBias operator, exposed so
// that its fast forms can be held to the plain loop.
#ifndef NN_OPS_SCALE_AND_BIAS_H_
#define NN_OPS_SCALE_AND_BIAS_H_

#include <stdint.h>

namespace norvane {
namespace tessel {

// dst[r * depth + c] = fma(src[r * depth + c], scale[c], bias[c]) for rows
// r < rows, each rounded once, the rows in order. src, scale and bias hold at
// least rows * depth, depth and depth floats; dst may be src itself or
// overlap any operand, with the result of the plain row-by-row loop.
void ScaleAndBiasRows(const float* src, const float* scale, const float* bias, int32_t rows,
                      int32_t depth, float* dst);

}  // namespace tessel
}  // namespace norvane

#endif  // NN_OPS_SCALE_AND_BIAS_H_
