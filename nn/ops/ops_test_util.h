// Helpers of the operator tests: running one operator on float tensors
// without a graph.
#ifndef NN_OPS_OPS_TEST_UTIL_H_
#define NN_OPS_OPS_TEST_UTIL_H_

#include <memory>
#include <vector>

#include "nn/operator.h"
#include "nn/registry.h"
#include "nn/tensor.h"
#include "nn/toolkit/model_builder.h"

namespace norvane {
namespace tessel {
namespace testing {

// A new owning float tensor; the caller owns it.
inline Tensor<float>* NewFloat(const Shape& s, const std::vector<float>& v) {
  auto* t = new Tensor<float>;
  t->Resize(s[0], s[1], s[2], s[3], /*skip_copy=*/true);
  CHECK_EQ(static_cast<size_t>(t->count()), v.size());
  std::copy(v.begin(), v.end(), t->data());
  return t;
}

inline std::unique_ptr<GenericTensor> MakeFloat(const Shape& s, const std::vector<float>& v) {
  return std::unique_ptr<GenericTensor>(new GenericTensor(NewFloat(s, v)));
}

inline OperatorProto MakeOp(const std::string& type) {
  OperatorProto p;
  p.set_name(type);
  return p;
}

// An operator with its tensors: inputs owned here, outputs in slots.
class OpRunner {
 public:
  explicit OpRunner(const OperatorProto& proto, int outputs = 1)
      : op_(OperatorRegistry::CreateOperator(proto)) {
    for (int i = 0; i < outputs; ++i) slots_.emplace_back(new GenericTensor);
  }
  OpRunner& In(const Shape& s, const std::vector<float>& v) {
    inputs_.push_back(MakeFloat(s, v));
    return *this;
  }
  OpRunner& Empty() {
    inputs_.emplace_back(new GenericTensor);
    return *this;
  }
  void Run() {
    Operator::InputList in;
    for (auto& t : inputs_) in.push_back(t.get());
    Operator::OutputList out;
    for (auto& t : slots_) out.push_back(t.get());
    op_->Compute(in, &out);
  }
  const Tensor<float>& Out(int i = 0) const { return slots_[i]->Get<float>(); }
  std::vector<float> Values(int i = 0) const {
    const Tensor<float>& t = Out(i);
    return std::vector<float>(t.data(), t.data() + t.count());
  }
  Shape OutShape(int i = 0) const {
    const Tensor<float>& t = Out(i);
    return {t.batch(), t.height(), t.width(), t.depth()};
  }
  // Overwrites input i's values, keeping its shape.
  void SetInput(int i, const std::vector<float>& v) {
    Tensor<float>* t = inputs_[i]->GetMutable<float>();
    CHECK_EQ(static_cast<size_t>(t->count()), v.size());
    std::copy(v.begin(), v.end(), t->data());
  }
  // Input i becomes a new tensor (the old one is kept alive, so that the new
  // one never takes its address).
  void ReplaceInput(int i, const Shape& s, const std::vector<float>& v) {
    replaced_.push_back(std::move(inputs_[i]));
    inputs_[i] = MakeFloat(s, v);
  }
  GenericTensor* slot(int i) { return slots_[i].get(); }
  Operator* op() { return op_.get(); }

 private:
  std::unique_ptr<Operator> op_;
  std::vector<std::unique_ptr<GenericTensor>> inputs_;
  std::vector<std::unique_ptr<GenericTensor>> slots_;
  std::vector<std::unique_ptr<GenericTensor>> replaced_;
};

}  // namespace testing
}  // namespace tessel
}  // namespace norvane

#endif  // NN_OPS_OPS_TEST_UTIL_H_
