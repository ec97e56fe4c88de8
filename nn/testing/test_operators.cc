/*
 * Implements two float operators that check their input shapes, size the output from them and then
 * compute, one through MatrixProduct and one with a plain loop. The registrations at the end tie
 * each class to a string name, so the classes themselves can stay in the anonymous namespace.
 */
#include "nn/testing/test_operators.h"

#include "base/logging.h"
#include "nn/matrix_product.h"
#include "nn/operator.h"
#include "nn/registry.h"

namespace norvane {
namespace tessel {
namespace testing {
namespace {

class TestMatMul : public Operator {
 public:
  explicit TestMatMul(const OperatorProto& proto) : Operator(proto) {}

  void Compute(const InputList& in, OutputList* out) override {
    CHECK(in.size() == 2);
    CHECK(out->size() == 1);
    const Tensor<float>& x = in[0]->Get<float>();
    const Tensor<float>& w = in[1]->Get<float>();
    const int32_t k = x.height() * x.width() * x.depth();
    // Only the product of the last three dimensions has to match: x of (2, 1, 2, 3) accepts
    // weights of (4, 6, 1, 1), as k is 6 in both.
    CHECK_EQ(static_cast<int64_t>(w.height()) * w.width() * w.depth(), k)
        << "TestMatMul weights must have one row of " << k << " per output";
    Tensor<float>* y = (*out)[0]->GetMutable<float>();
    y->Resize(x.batch(), 1, 1, w.batch(), /*skip_copy=*/true);
    // Each batch entry's k contiguous values form one matrix column, so column n of the result is
    // output row n.
    MatrixDescriptor left, right, result;
    left.rows = k;
    left.cols = x.batch();
    left.data = const_cast<float*>(x.data());
    right.rows = k;
    right.cols = w.batch();
    right.data = const_cast<float*>(w.data());
    result.rows = w.batch();
    result.cols = x.batch();
    result.data = y->data();
    MatrixProduct(left, right, &result);
  }

  int32_t EstimateOperationCount(const InputList& in, const OutputList& out) const override {
    const Tensor<float>& x = in[0]->Get<float>();
    return 2 * out[0]->Get<float>().count() * x.height() * x.width() * x.depth();
  }
};

class TestAdd : public Operator {
 public:
  explicit TestAdd(const OperatorProto& proto) : Operator(proto) {}

  void Compute(const InputList& in, OutputList* out) override {
    CHECK(in.size() == 2);
    CHECK(out->size() == 1);
    const Tensor<float>& a = in[0]->Get<float>();
    const Tensor<float>& b = in[1]->Get<float>();
    // The positive count is tested first, since a remainder by zero is undefined.
    CHECK(b.count() > 0 && a.count() % b.count() == 0);
    Tensor<float>* y = (*out)[0]->GetMutable<float>();
    // The output may be one of the inputs' own tensors (a recurrent state
    // written in place), so it is only resized when its shape changes.
    if (y != &a) y->Resize(a.batch(), a.height(), a.width(), a.depth(), /*skip_copy=*/true);
    const int32_t nb = b.count();
    // With six values in a and three in b, y[4] is a[4] + b[1]. Each a[i] is read before y[i] is
    // written, which lets y be a itself.
    for (int32_t i = 0; i < a.count(); ++i) y->data()[i] = a.data()[i] + b.data()[i % nb];
  }
};

REGISTER_TESSEL_OPERATOR("TestMatMul", TestMatMul);
REGISTER_TESSEL_OPERATOR("TestAdd", TestAdd);

}  // namespace

// Does nothing at run time; a reference to this symbol makes the linker keep this object file, and
// with it the registrations above.
void LinkTestOperators() {}

}  // namespace testing
}  // namespace tessel
}  // namespace norvane
