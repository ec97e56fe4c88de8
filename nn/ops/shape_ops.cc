// Operators that move data without arithmetic: Concat, DepthConcat,
// DepthSplit and Reshape. Values are copied as they are.
#include <string.h>

#include <array>

#include "base/logging.h"
#include "nn/operator.h"
#include "nn/ops/op_support.h"
#include "nn/proto/operator_params.pb.h"
#include "nn/registry.h"

namespace norvane {
namespace tessel {
namespace {

using ops_internal::PrepareOutput;
using Dims = std::array<int32_t, 4>;

// An array lets Concat address a dimension by its axis number.
Dims DimsOf(const Tensor<float>& t) { return {t.batch(), t.height(), t.width(), t.depth()}; }

// An empty tensor may have no buffer, and memcpy requires valid pointers even for zero bytes,
// hence the test. The two ranges must not overlap.
void CopyFloats(float* dst, const float* src, int64_t count) {
  if (count > 0) memcpy(dst, src, static_cast<size_t>(count) * sizeof(float));
}

}  // namespace

// Joins tensors along any of the four axes in two passes: the first checks shapes and adds up the
// joined extent, the second copies contiguous slabs into an output that already has its final
// size.
class Concat : public Operator {
 public:
  explicit Concat(const OperatorProto& proto)
      : Operator(proto), param_(proto.GetExtension(ConcatParam::ext)) {}

  void Compute(const InputList& in, OutputList* out) override {
    CHECK_GE(in.size(), 1u);
    CHECK_EQ(out->size(), 1u);
    const int32_t concat_axis = param_.concat_axis();
    CHECK_GE(concat_axis, 0);
    CHECK_LT(concat_axis, 4);
    Dims output_shape = {0, 0, 0, 0};
    for (const GenericTensor* g : in) {
      const Dims current_in_shape = DimsOf(g->Get<float>());
      // A zero extent marks that no input has been taken yet. This works because every accepted
      // extent is checked to be positive, so the marker cannot return after the first input.
      if (output_shape[concat_axis] == 0) {
        for (int dim = 0; dim < 4; ++dim) CHECK_GT(current_in_shape[dim], 0);
        output_shape = current_in_shape;
      } else {
        for (int dim = 0; dim < 4; ++dim) {
          if (dim != concat_axis) CHECK_EQ(output_shape[dim], current_in_shape[dim]);
        }
        CHECK_GT(current_in_shape[concat_axis], 0);
        // Tensor::Resize refuses a total past the 32-bit range.
        CHECK_LE(static_cast<int64_t>(output_shape[concat_axis]) + current_in_shape[concat_axis],
                 INT32_MAX);
        output_shape[concat_axis] += current_in_shape[concat_axis];
      }
    }
    Tensor<float>* y = PrepareOutput(in, (*out)[0], output_shape[0], output_shape[1],
                                     output_shape[2], output_shape[3]);
    // outer counts the slabs per input and inner the values per step along the axis. Joining
    // 2x3x4x5 and 2x3x1x5 on axis 2 gives outer 6, inner 5 and out_slab 25, with slabs of 20 and 5
    // values, the second at offset 20. For axis 0 outer stays 1, so each input is one copy.
    int64_t outer = 1, inner = 1;
    for (int dim = 0; dim < concat_axis; ++dim) outer *= output_shape[dim];
    for (int dim = concat_axis + 1; dim < 4; ++dim) inner *= output_shape[dim];
    const int64_t out_slab = inner * output_shape[concat_axis];
    int64_t offset = 0;
    for (const GenericTensor* g : in) {
      const Tensor<float>& t = g->Get<float>();
      const int64_t slab = inner * DimsOf(t)[concat_axis];
      for (int64_t j = 0; j < outer; ++j) {
        CopyFloats(y->data() + j * out_slab + offset, t.data() + j * slab, slab);
      }
      offset += slab;
    }
  }

 private:
  const ConcatParam param_;
};

// Joins channels pixel by pixel, or with flatten set turns each batch item into one long row. The
// first form needs equal batch, height and width; the second needs only equal batches.
class DepthConcat : public Operator {
 public:
  explicit DepthConcat(const OperatorProto& proto)
      : Operator(proto), param_(proto.GetExtension(DepthConcatParam::ext)) {}

  void Compute(const InputList& in, OutputList* out) override {
    CHECK_GE(in.size(), 1u);
    CHECK_EQ(out->size(), 1u);
    if (param_.flatten()) {
      ComputeFlattened(in, out);
      return;
    }
    const Tensor<float>& first = in[0]->Get<float>();
    const int32_t in_batch = first.batch(), in_height = first.height(), in_width = first.width();
    int64_t out_depth = 0;
    for (const GenericTensor* g : in) {
      const Tensor<float>& current = g->Get<float>();
      CHECK_EQ(current.batch(), in_batch);
      CHECK_EQ(current.height(), in_height);
      CHECK_EQ(current.width(), in_width);
      CHECK_GT(current.depth(), 0);
      out_depth += current.depth();
      // Checked after each addition, while the sum is still 64-bit, so the later narrowing to
      // int32_t loses nothing.
      CHECK_LE(out_depth, INT32_MAX);
    }
    Tensor<float>* y = PrepareOutput(in, (*out)[0], in_batch, in_height, in_width,
                                     static_cast<int32_t>(out_depth));
    const int64_t rows = static_cast<int64_t>(in_batch) * in_height * in_width;
    int64_t offset = 0;
    for (const GenericTensor* g : in) {
      const Tensor<float>& t = g->Get<float>();
      const int32_t d = t.depth();
      for (int64_t r = 0; r < rows; ++r) {
        // Each output pixel is out_depth wide and this input fills d values of it from offset: for
        // depths 2 and 3, the second input starts at value 2 of every 5.
        CopyFloats(y->data() + r * out_depth + offset, t.data() + r * d, d);
      }
      offset += d;
    }
  }

 private:
  void ComputeFlattened(const InputList& in, OutputList* out) {
    // Every input supplies one block per batch item, so all must share the
    // batch; an input of batch 0 among others would have no blocks to give.
    int32_t batch = 0;
    // Takes the first batch that is not 0. Batches 0 and 2 select 2, so the check below fails on
    // the empty input; if all are 0, batch stays 0 and nothing is copied.
    for (const GenericTensor* g : in) {
      batch = g->Get<float>().batch();
      if (batch != 0) break;
    }
    for (const GenericTensor* g : in) {
      const int32_t b = g->Get<float>().batch();
      CHECK(b == batch) << "current.batch() == in_batch (" << b << " vs. " << batch << ")";
    }
    int64_t total = 0;
    for (const GenericTensor* g : in) {
      const Tensor<float>& t = g->Get<float>();
      // Heights and widths may differ between inputs here, since only the number of values per
      // batch item counts.
      total += static_cast<int64_t>(t.height()) * t.width() * t.depth();
      CHECK_LE(total, INT32_MAX);
    }
    Tensor<float>* y = PrepareOutput(in, (*out)[0], batch, 1, 1, static_cast<int32_t>(total));
    int64_t offset = 0;
    for (const GenericTensor* g : in) {
      const Tensor<float>& t = g->Get<float>();
      const int64_t block = static_cast<int64_t>(t.height()) * t.width() * t.depth();
      for (int32_t b = 0; b < batch; ++b) {
        CopyFloats(y->data() + b * total + offset, t.data() + b * block, block);
      }
      offset += block;
    }
  }

  const DepthConcatParam param_;
};

// Inverse of the unflattened DepthConcat for equal parts: output k receives the k-th run of
// channels of every pixel. Outputs beyond groups are left untouched.
class DepthSplit : public Operator {
 public:
  explicit DepthSplit(const OperatorProto& proto)
      : Operator(proto), param_(proto.GetExtension(DepthSplitParam::ext)) {}

  void Compute(const InputList& in, OutputList* out) override {
    CHECK_EQ(in.size(), 1u);
    const int32_t groups = param_.groups();
    // The sign is tested first so that a negative count never reaches the cast to size_t.
    CHECK(groups >= 0 && out->size() >= static_cast<size_t>(groups))
        << "out->size() >= param_.groups() (" << out->size() << " vs. " << groups << ")";
    const Tensor<float>& tensor_in = in[0]->Get<float>();
    // Avoids a modulo by zero: with 0 groups the whole depth counts as remainder, so only an input
    // of depth 0 passes, and Compute then returns without writing an output.
    const int32_t remainder = groups == 0 ? tensor_in.depth() : tensor_in.depth() % groups;
    CHECK_AS(remainder == 0, "tensor_in.depth() % param_.groups() == 0")
        << "(" << tensor_in.depth() << " vs. " << groups << ")";
    if (groups == 0) return;
    const int32_t d = tensor_in.depth() / groups;
    const int64_t rows =
        static_cast<int64_t>(tensor_in.batch()) * tensor_in.height() * tensor_in.width();
    for (int32_t k = 0; k < groups; ++k) {
      Tensor<float>* y =
          PrepareOutput(in, (*out)[k], tensor_in.batch(), tensor_in.height(), tensor_in.width(), d);
      for (int64_t r = 0; r < rows; ++r) {
        // With depth 6 and 3 groups, d is 2 and output 1 copies channels 2 and 3 of each pixel.
        CopyFloats(y->data() + r * d, tensor_in.data() + r * tensor_in.depth() + k * d, d);
      }
    }
  }

 private:
  const DepthSplitParam param_;
};

// Keeps the batch and the flat order of values and replaces height, width and depth by those of
// the model.
class Reshape : public Operator {
 public:
  explicit Reshape(const OperatorProto& proto) : Operator(proto), param_(ReadParam(proto)) {}

  void Compute(const InputList& in, OutputList* out) override {
    CHECK_EQ(in.size(), 1u);
    CHECK_EQ(out->size(), 1u);
    const Tensor<float>& tensor_in = in[0]->Get<float>();
    // The target shape comes from the model: compared with the input before
    // anything is allocated, so it can never ask for more than the input
    // holds. Negative target sizes are refused by Resize.
    int64_t target = tensor_in.batch();
    bool fits = true;
    for (int64_t d : {param_.height(), param_.width(), param_.depth()}) {
      // The builtin stores the product in target and returns true on 64-bit overflow. Once fits is
      // false the remaining factors are skipped; negative ones are passed over so that Resize can
      // refuse them.
      fits = fits && (d < 0 || !__builtin_mul_overflow(target, d, &target));
    }
    CHECK(fits && target <= tensor_in.count())
        << "Reshape target " << param_.height() << "x" << param_.width() << "x" << param_.depth()
        << " holds more than the input's " << tensor_in.count() << " values";
    Tensor<float>* tensor_out = PrepareOutput(in, (*out)[0], tensor_in.batch(), param_.height(),
                                              param_.width(), param_.depth());
    // The earlier check is only an upper bound. An input of 24 values in batch 2 with target 2x3x1
    // gives 12, which passes there and stops here.
    CHECK_EQ(tensor_in.count(), tensor_out->count());
    CopyFloats(tensor_out->data(), tensor_in.data(), tensor_in.count());
  }

 private:
  // Runs while param_ is initialized, so a proto without the extension fails at construction;
  // GetExtension alone would quietly return default values.
  static OutputShapeParam ReadParam(const OperatorProto& proto) {
    CHECK(proto.HasExtension(OutputShapeParam::ext));
    return proto.GetExtension(OutputShapeParam::ext);
  }

  const OutputShapeParam param_;
};

// These strings are the operator names, and the reference interpreter compares against the same
// four, so a rename must be made in both places.
REGISTER_TESSEL_OPERATOR("Concat", Concat);
REGISTER_TESSEL_OPERATOR("DepthConcat", DepthConcat);
REGISTER_TESSEL_OPERATOR("DepthSplit", DepthSplit);
REGISTER_TESSEL_OPERATOR("Reshape", Reshape);

}  // namespace tessel
}  // namespace norvane
