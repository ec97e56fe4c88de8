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

// Whether the tensor held by `slot` is also held by one of `in`.
bool AliasesInput(const Operator::InputList& in, const GenericTensor* slot);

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
