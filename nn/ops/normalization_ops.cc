// Normalisation: BatchNormalization (stored affine statistics),
// L2Normalization (unit-length depth vectors) and LocalRespNorm (division by
// a power of a windowed sum of squares).
#include <math.h>

#include <algorithm>
#include <cmath>
#include <vector>

#include "base/logging.h"
#include "nn/operator.h"
#include "nn/ops/op_support.h"
#include "nn/proto/operator_params.pb.h"
#include "nn/registry.h"

namespace norvane {
namespace tessel {
namespace {

using ops_internal::PrepareOutput;

// The three operators here check their input, have the output tensor prepared in the input's shape
// and then fill it in plain loops over rows of consecutive floats. Batch and L2 normalisation let
// the output take over the input's storage, so they must not read an input element after
// overwriting it. Local response normalisation needs separate storage, because its first pass
// leaves the window terms in the output and its second pass combines them with the untouched
// input.
bool HaveSameShape(const Tensor<float>& a, const Tensor<float>& b) {
  return a.batch() == b.batch() && a.height() == b.height() && a.width() == b.width() &&
         a.depth() == b.depth();
}

}  // namespace

// Computes (x - mean) * multiplier + offset, so the second statistic is a factor and not a
// deviation to divide by: x = 5, mean 3, multiplier 0.5 and offset 1 give 2.
class BatchNormalization : public Operator {
 public:
  explicit BatchNormalization(const OperatorProto& proto)
      : Operator(proto),
        per_channel_(proto.GetExtension(BatchNormalizationParam::ext).per_channel()) {}

  void Compute(const InputList& in, OutputList* out) override {
    CHECK_EQ(in.size(), 4u);
    CHECK_GE(out->size(), 1u);
    const Tensor<float>& tensor_in = in[0]->Get<float>();
    const Tensor<float>& mean = in[1]->Get<float>();
    const Tensor<float>& multiplier = in[2]->Get<float>();
    const Tensor<float>& offset = in[3]->Get<float>();
    CHECK(HaveSameShape(mean, multiplier));
    CHECK(HaveSameShape(mean, offset));
    int32_t row_length;
    // The statistics repeat every row_length values: per channel that is one pixel's depth,
    // otherwise a whole batch item. A 2 x 4 x 4 x 3 input thus has 32 rows of 3 or 2 rows of 48.
    if (per_channel_) {
      CHECK_EQ(mean.count(), tensor_in.depth());
      row_length = tensor_in.depth();
    } else {
      CHECK_EQ(static_cast<int64_t>(mean.count()),
               static_cast<int64_t>(tensor_in.depth()) * tensor_in.height() * tensor_in.width())
          << "mean.count() == tensor_in.depth() * tensor_in.height() * tensor_in.width()";
      row_length = mean.count();
    }
    Tensor<float>* y = PrepareOutput(in, (*out)[0], tensor_in.batch(), tensor_in.height(),
                                     tensor_in.width(), tensor_in.depth(), /*in_place_ok=*/true);
    // An empty row would make the division below divide by zero; the output has already been
    // prepared at this point.
    if (row_length == 0) return;
    const int32_t rows = tensor_in.count() / row_length;
    for (int32_t r = 0; r < rows; ++r) {
      const int64_t base = static_cast<int64_t>(r) * row_length;
      for (int32_t j = 0; j < row_length; ++j) {
        // Element base + j depends on no other input element, which is what makes the in-place
        // output possible.
        y->data()[base + j] = std::fma(tensor_in.data()[base + j] - mean.data()[j],
                                       multiplier.data()[j], offset.data()[j]);
      }
    }
  }

  int32_t EstimateOperationCount(const InputList& in, const OutputList&) const override {
    // Counts a subtraction, a multiplication and an addition per element; the unsigned product
    // keeps a large count from being a signed overflow.
    return static_cast<int32_t>(3u * static_cast<uint32_t>(in[0]->Get<float>().count()));
  }

 private:
  const bool per_channel_;
};

// Divides each depth vector by its Euclidean length: (3, 4) has the sum of squares 25 and the norm
// 5, and becomes (0.6, 0.8).
class L2Normalization : public Operator {
 public:
  using Operator::Operator;

  void Compute(const InputList& in, OutputList* out) override {
    Tensor<float>* y = ops_internal::PrepareUnaryOutput(in, out, /*in_place_ok=*/true);
    const Tensor<float>& x = in[0]->Get<float>();
    const int32_t depth = x.depth();
    // A depth of zero gives no rows, which avoids the division and leaves both loops without work.
    const int32_t rows = depth == 0 ? 0 : x.count() / depth;
    std::vector<float> norms(rows);
    for (int32_t r = 0; r < rows; ++r) {
      const float* row = x.data() + static_cast<int64_t>(r) * depth;
      float sum = 0.0f;
      for (int32_t c = 0; c < depth; ++c) sum = std::fma(row[c], row[c], sum);
      // A row's norm has to be complete before the row is written, since y may share the storage
      // of x.
      norms[r] = std::sqrt(sum);
    }
    for (int32_t r = 0; r < rows; ++r) {
      const float* row = x.data() + static_cast<int64_t>(r) * depth;
      float* o = y->data() + static_cast<int64_t>(r) * depth;
      for (int32_t c = 0; c < depth; ++c) o[c] = row[c] / norms[r];
    }
  }
};

// Scales each value v to v * s^-beta, where s is the bias plus alpha times a sum of squares around
// v, averaged over the window area only in the within-channel form.
class LocalRespNorm : public Operator {
 public:
  explicit LocalRespNorm(const OperatorProto& proto)
      : Operator(proto),
        param_(proto.GetExtension(LocalRespNormParam::ext)),
        range_(param_.range()) {
    CHECK_GT(range_, 0);
  }

  void Compute(const InputList& in, OutputList* out) override {
    Tensor<float>* y = ops_internal::PrepareUnaryOutput(in, out, /*in_place_ok=*/false);
    const Tensor<float>& x = in[0]->Get<float>();
    // Applies to both region types, although only the across-channels window runs along the depth.
    CHECK(x.depth() >= range_) << "data_in.rows() >= range_ (" << x.depth() << " vs. " << range_
                               << ")";
    switch (param_.region_type()) {
      case LocalRespNormParam::ACROSS_CHANNELS:
        AcrossChannels(x, y);
        break;
      case LocalRespNormParam::WITHIN_CHANNEL:
        WithinChannel(x, y);
        break;
      default:
        LOG(FATAL) << "Unknown region type: " << static_cast<int>(param_.region_type());
    }
    const float beta = param_.beta();
    for (int32_t k = 0; k < x.count(); ++k) {
      // Up to here y holds s, not a result; each element is read once and then replaced.
      const float s = y->data()[k];
      const float v = x.data()[k];
      float r;
      if (beta == 1.0f) {
        r = (1.0f / s) * v;
      } else if (beta == 0.5f) {
        r = (1.0f / std::sqrt(s)) * v;
      } else if (beta == 0.75f) {
        // sqrt(sqrt(s) * s) is s^0.75 without a call to powf: for s = 16 it is sqrt(4 * 16) = 8,
        // so v is divided by 8.
        r = (1.0f / std::sqrt(std::sqrt(s) * std::fabs(s))) * v;
      } else {
        r = v * powf(s, -beta);
      }
      y->data()[k] = r;
    }
  }

 private:
  // The window sum runs over a zero-padded copy of each pixel's scaled
  // squares, as a running sum: linear in depth whatever the range.
  void AcrossChannels(const Tensor<float>& x, Tensor<float>* y) const {
    const int32_t depth = x.depth();
    if (depth == 0) return;
    const int64_t span = static_cast<int64_t>(depth) + 2 * static_cast<int64_t>(range_);
    std::vector<float> padded(static_cast<size_t>(span), 0.0f);
    const int32_t rows = x.count() / depth;
    for (int32_t r = 0; r < rows; ++r) {
      const float* row = x.data() + static_cast<int64_t>(r) * depth;
      float* o = y->data() + static_cast<int64_t>(r) * depth;
      // Channel c sits at range_ + c; the range_ zeros on either side are never written, so one
      // buffer serves all rows.
      for (int32_t c = 0; c < depth; ++c) padded[range_ + c] = row[c] * row[c] * param_.alpha();
      float sum = 0.0f;
      // Starts one entry short of a full window; each step below adds the leading entry, stores
      // the sum and drops the trailing one. With depth 3, range 1 and scaled squares p, q, r, the
      // buffer is 0, p, q, r, 0 and the sums are p + q, p + q + r, q + r.
      for (int64_t i = 0; i < 2 * static_cast<int64_t>(range_); ++i) sum += padded[i];
      for (int32_t c = 0; c < depth; ++c) {
        sum += padded[c + 2 * static_cast<int64_t>(range_)];
        o[c] = param_.bias() + sum;
        sum -= padded[c];
      }
    }
  }

  void WithinChannel(const Tensor<float>& x, Tensor<float>* y) const {
    const int32_t h = x.height(), w = x.width(), depth = x.depth();
    const float side = 2.0f * range_ + 1.0f;
    // The divisor is the full window area even where the window is cut at the image border: with
    // range 1, a corner pixel of a larger image sums 4 squares but still divides by 9.
    const float inv_area = 1.0f / (side * side);
    for (int32_t b = 0; b < x.batch(); ++b) {
      for (int32_t iy = 0; iy < h; ++iy) {
        const int32_t y0 = std::max(0, iy - range_), y1 = std::min(h - 1, iy + range_);
        for (int32_t ix = 0; ix < w; ++ix) {
          const int32_t x0 = std::max(0, ix - range_), x1 = std::min(w - 1, ix + range_);
          for (int32_t c = 0; c < depth; ++c) {
            float f = 0.0f;
            for (int32_t yy = y0; yy <= y1; ++yy) {
              for (int32_t xx = x0; xx <= x1; ++xx) {
                // Only channel c of the neighbouring pixels is read, and the sum is formed anew
                // for each output, so the cost grows with the window area.
                const float v = x.data()[((static_cast<int64_t>(b) * h + yy) * w + xx) * depth + c];
                f += v * v;
              }
            }
            y->data()[((static_cast<int64_t>(b) * h + iy) * w + ix) * depth + c] =
                std::fma(param_.alpha(), f * inv_area, param_.bias());
          }
        }
      }
    }
  }

  // Must stay declared before range_, whose initialiser reads it.
  const LocalRespNormParam param_;
  const int32_t range_;
};

REGISTER_TESSEL_OPERATOR("BatchNormalization", BatchNormalization);
REGISTER_TESSEL_OPERATOR("L2Normalization", L2Normalization);
REGISTER_TESSEL_OPERATOR("LocalRespNorm", LocalRespNorm);

}  // namespace tessel
}  // namespace norvane
