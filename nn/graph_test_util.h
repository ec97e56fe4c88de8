// Helpers of the graph and context tests.
#ifndef NN_GRAPH_TEST_UTIL_H_
#define NN_GRAPH_TEST_UTIL_H_

#include <memory>
#include <vector>

#include "nn/tensor.h"
#include "nn/toolkit/model_builder.h"

namespace norvane {
namespace tessel {

inline std::unique_ptr<GenericTensor> FloatTensor(const Shape& shape,
                                                  const std::vector<float>& values) {
  auto* t = new Tensor<float>;
  t->LoadFromProto(MakeTensorProto("", shape, values));
  return std::unique_ptr<GenericTensor>(new GenericTensor(t));
}

inline std::vector<float> Values(const GenericTensor* g) {
  const Tensor<float>& t = g->Get<float>();
  return std::vector<float>(t.data(), t.data() + t.count());
}

// x (2 rows of 3) -> TestMatMul with w1 (2 rows of 3) -> h -> TestAdd b -> y.
inline ModelBuilder SmallMlp() {
  ModelBuilder b;
  b.Input("x")
      .Parameter("w1", {2, 1, 1, 3}, {1, 0, -1, 0.5f, 0.5f, 0.5f})
      .Parameter("b", {1, 1, 1, 2}, {10, 20});
  b.Op("TestMatMul", {"x", "w1"}, {"h"});
  b.Op("TestAdd", {"h", "b"}, {"y"});
  b.Output("y");
  return b;
}

inline std::vector<float> SmallMlpInput() { return {1, 2, 3, -1, 0, 4}; }
inline std::vector<float> SmallMlpOutput() { return {8, 23, 5, 21.5f}; }

}  // namespace tessel
}  // namespace norvane

#endif  // NN_GRAPH_TEST_UTIL_H_
