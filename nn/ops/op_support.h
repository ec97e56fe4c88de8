// Helpers shared by the operator implementations: output preparation and the
// range scans of the eight-bit path.
#ifndef NN_OPS_OP_SUPPORT_H_
#define NN_OPS_OP_SUPPORT_H_

#include <stdint.h>

#include "nn/operator.h"
#include "nn/tensor.h"

namespace norvane {
namespace tessel {
namespace ops_internal {

// Output slot `slot` as a float tensor of the given shape (contents
// undefined). The slot may hold one of the operator's own inputs (a recurrent
// state written in place) only when `in_place_ok` and the shape stays the
// same: any other reuse would free or overwrite data the operator still reads,
// so a model that asks for it is refused (fatal).
Tensor<float>* PrepareOutput(const Operator::InputList& in, GenericTensor* slot, int32_t batch,
                             int32_t height, int32_t width, int32_t depth,
                             bool in_place_ok = false);

// For operators of one input and one output ("in.size() == 1" and
// "out->size() == 1" are fatal otherwise): output 0 prepared with the shape
// of input 0, as PrepareOutput does.
Tensor<float>* PrepareUnaryOutput(const Operator::InputList& in, Operator::OutputList* out,
                                  bool in_place_ok);

// Whether the tensor held by `slot` is also held by one of `in`.
bool AliasesInput(const Operator::InputList& in, const GenericTensor* slot);

// Refuses (fatal) window geometry whose input coordinates would leave the
// 32-bit range: the first row of window o is o * stride - pad, and its last
// o * stride - pad + k - 1. Model values (a huge pad or stride) could
// otherwise wrap the coordinate arithmetic of the windowed operators.
void CheckWindowCoordinates(int32_t out_height, int32_t out_width, int32_t stride, int32_t pad_top,
                            int32_t pad_left, int32_t kheight, int32_t kwidth);

// Adds the bias to every output value: one value for all, or (fatal
// otherwise, "The bias needs one value per output channel") at least
// `channels` values, one per channel of `y`'s rows of `channels` values.
void AddChannelBias(const Tensor<float>& bias, int32_t channels, Tensor<float>* y);

struct MinMax {
  float min;
  float max;
};
// Minimum and maximum of `count` floats; for no element min is the largest
// float and max the lowest.
MinMax ScanMinMax(const float* values, int64_t count);

// A range the quantisers can divide by: a range that is empty, inverted or not
// finite is widened to take in 0 (and [0, 1] when that is still empty), so a
// constant tensor or a model's degenerate range never divides by zero.
MinMax UsableRange(float min, float max);

}  // namespace ops_internal
}  // namespace tessel
}  // namespace norvane

#endif  // NN_OPS_OP_SUPPORT_H_
