// A plain double-precision interpreter of the operators, for tests: every
// operator written from its formula as a gather over the output, with no
// shared code with the library's kernels. Tests compare the library against
// it on random shapes.
#ifndef NN_OPS_REFERENCE_INTERPRETER_H_
#define NN_OPS_REFERENCE_INTERPRETER_H_

#include <array>
#include <vector>

#include "nn/proto/model.pb.h"

namespace norvane {
namespace tessel {
namespace reference {

struct RefTensor {
  std::array<int, 4> shape = {0, 0, 0, 0};  // batch, height, width, depth
  std::vector<double> v;

  int count() const { return shape[0] * shape[1] * shape[2] * shape[3]; }
  double at(int b, int y, int x, int c) const {
    return v[((static_cast<size_t>(b) * shape[1] + y) * shape[2] + x) * shape[3] + c];
  }
};

// The outputs of the operator `proto` (its name is the type) for `inputs`.
// For "LSTM" the inputs include the previous h and c as inputs 20 and 21
// (after the 18 or 20 model inputs; pad with empties to 20 when there is no
// projection) and the outputs are the new h and c.
std::vector<RefTensor> Run(const OperatorProto& proto, const std::vector<RefTensor>& inputs);

}  // namespace reference
}  // namespace tessel
}  // namespace norvane

#endif  // NN_OPS_REFERENCE_INTERPRETER_H_
