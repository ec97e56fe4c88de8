// Window reductions: MaxPool, AveragePool and L2Pool over spatial windows per
// channel, DepthwiseMax over groups of consecutive channels per pixel.
#include <algorithm>
#include <cmath>
#include <limits>
#include <vector>

#include "base/logging.h"
#include "nn/operator.h"
#include "nn/ops/op_support.h"
#include "nn/proto/operator_params.pb.h"
#include "nn/registry.h"
#include "nn/window_geometry.h"

namespace norvane {
namespace tessel {
namespace {

using ops_internal::PrepareOutput;

// Pools by scattering: each input pixel is pushed into the outputs whose windows hold it, instead
// of each output gathering its own window. The shared template reads its window settings once at
// construction; a run then sizes and initialises the output, combines the pixels channel by
// channel, and turns sums into averages or roots in a last pass that needs all pixels to be in.
// The division rounds towards minus infinity so that a position before the first window reaches no
// output: -1 over 2 gives -1, not 0. Pooling over depth stands apart and reduces runs of
// neighbouring channels within one pixel.
int64_t FloorDiv(int64_t a, int64_t b) {
  const int64_t q = a / b;
  return (a % b != 0 && (a < 0) != (b < 0)) ? q - 1 : q;
}

// The output indices [first, last] whose windows (start o*stride, length
// k, in padded coordinates) hold padded position p. Positions before the
// first window reach none.
void ReachedOutputs(int64_t p, int32_t k, int32_t stride, int32_t out, int32_t* first,
                    int32_t* last) {
  *first = static_cast<int32_t>(std::min<int64_t>(p < k ? 0 : (p - k) / stride + 1, out));
  *last = static_cast<int32_t>(std::min<int64_t>(out - 1, FloorDiv(p, stride)));
}

// Normalizes a copy, since the proto is const; a proto without the extension yields the message's
// defaults.
Local2DConnection NormalizedConnection(const OperatorProto& proto) {
  Local2DConnection conn = proto.GetExtension(Local2DConnection::ext);
  NormalizeLocal2DConnection(&conn);
  return conn;
}

enum class PoolKind { kMax, kAverage, kL2 };

template <PoolKind kKind>
class SpatialPool : public Operator {
 public:
  explicit SpatialPool(const OperatorProto& proto)
      : Operator(proto), conn_(NormalizedConnection(proto)) {}

  void Compute(const InputList& in, OutputList* out) override {
    CHECK_EQ(in.size(), 1u);
    CHECK_EQ(out->size(), 1u);
    const int32_t stride = conn_.stride();
    const int32_t kheight = conn_.kheight();
    const int32_t kwidth = conn_.kwidth();
    // A stride no longer than the window leaves no gap between neighbouring windows, so no input
    // pixel is skipped between them.
    CHECK_LE(stride, kheight);
    CHECK_LE(stride, kwidth);
    const Tensor<float>& x = in[0]->Get<float>();
    int32_t out_h = 0, out_w = 0, pad_t = 0, pad_l = 0;
    ComputeWindowGeometry(x.height(), x.width(), conn_, &out_h, &out_w, &pad_t, &pad_l);
    ops_internal::CheckWindowCoordinates(out_h, out_w, stride, pad_t, pad_l, kheight, kwidth);
    const int32_t depth = x.depth();
    Tensor<float>* y = PrepareOutput(in, (*out)[0], x.batch(), out_h, out_w, depth);
    // The maximum starts from lowest(), the most negative float, because min() is the smallest
    // positive one and would beat a window of negative values.
    const float init = kKind == PoolKind::kMax ? std::numeric_limits<float>::lowest() : 0.0f;
    // The output is overwritten before the input is read, so the two must not share storage.
    std::fill(y->data(), y->data() + y->count(), init);
    std::vector<float> counters;
    if (kKind == PoolKind::kAverage) {
      // One counter per output pixel, shared by its channels; for the other kinds the vector stays
      // empty.
      counters.assign(static_cast<size_t>(x.batch()) * out_h * out_w, 0.0f);
    }
    for (int32_t b = 0; b < x.batch(); ++b) {
      for (int32_t iy = 0; iy < x.height(); ++iy) {
        int32_t oy0, oy1;
        // Padding shifts the input row into window coordinates. With window 3 and stride 2, padded
        // row 4 gives first (4 - 3) / 2 + 1 = 1 and last 4 / 2 = 2: window 1 covers rows 2 to 4
        // and window 2 rows 4 to 6.
        ReachedOutputs(static_cast<int64_t>(iy) + pad_t, kheight, stride, out_h, &oy0, &oy1);
        for (int32_t ix = 0; ix < x.width(); ++ix) {
          int32_t ox0, ox1;
          ReachedOutputs(static_cast<int64_t>(ix) + pad_l, kwidth, stride, out_w, &ox0, &ox1);
          const float* src =
              x.data() + ((static_cast<int64_t>(b) * x.height() + iy) * x.width() + ix) * depth;
          for (int32_t oy = oy0; oy <= oy1; ++oy) {
            for (int32_t ox = ox0; ox <= ox1; ++ox) {
              const int64_t pixel = (static_cast<int64_t>(b) * out_h + oy) * out_w + ox;
              float* dst = y->data() + pixel * depth;
              for (int32_t c = 0; c < depth; ++c) Combine(&dst[c], src[c]);
              if (kKind == PoolKind::kAverage) counters[pixel] += 1.0f;
            }
          }
        }
      }
    }
    Finish(y, counters);
  }

  int32_t EstimateOperationCount(const InputList& in, const OutputList& out) const override {
    if (kKind != PoolKind::kMax) return 0;
    // Reads the size of the output tensor, so that must already have its shape. The product is
    // unsigned because signed overflow would be undefined.
    const uint32_t count = static_cast<uint32_t>(out[0]->Get<float>().count());
    return static_cast<int32_t>(count * static_cast<uint32_t>(conn_.kheight()) *
                                static_cast<uint32_t>(conn_.kwidth()));
  }

 private:
  static void Combine(float* acc, float v) {
    switch (kKind) {
      case PoolKind::kMax:
        *acc = std::max(*acc, v);
        break;
      case PoolKind::kAverage:
        *acc += v;
        break;
      case PoolKind::kL2:
        *acc += v * v;
        break;
    }
  }

  void Finish(Tensor<float>* y, const std::vector<float>& counters) const {
    const int32_t depth = y->depth();
    if (kKind == PoolKind::kAverage) {
      // Divides by the real pixels seen, so padding does not dilute the mean: a corner 3x3 window
      // holding 4 input pixels divides by 4.
      for (size_t p = 0; p < counters.size(); ++p) {
        float* v = y->data() + static_cast<int64_t>(p) * depth;
        for (int32_t c = 0; c < depth; ++c) v[c] /= counters[p];
      }
    } else if (kKind == PoolKind::kL2) {
      // Unlike the average, this divides by the full window area, padding included: four ones in a
      // 3x3 window give sqrt(4 / 9), about 0.67.
      const float inv_area = 1.0f / (static_cast<float>(conn_.kheight()) * conn_.kwidth());
      for (int32_t i = 0; i < y->count(); ++i) y->data()[i] = std::sqrt(y->data()[i] * inv_area);
    }
  }

  const Local2DConnection conn_;
};

class MaxPool : public SpatialPool<PoolKind::kMax> {
 public:
  using SpatialPool::SpatialPool;
};

class AveragePool : public SpatialPool<PoolKind::kAverage> {
 public:
  using SpatialPool::SpatialPool;
};

class L2Pool : public SpatialPool<PoolKind::kL2> {
 public:
  using SpatialPool::SpatialPool;
};

class DepthwiseMax : public Operator {
 public:
  explicit DepthwiseMax(const OperatorProto& proto)
      : Operator(proto), pool_size_(ReadPoolSize(proto)) {}

  void Compute(const InputList& in, OutputList* out) override {
    CHECK_EQ(in.size(), 1u);
    CHECK_EQ(out->size(), 1u);
    const Tensor<float>& x = in[0]->Get<float>();
    const int32_t in_depth = x.depth();
    CHECK_EQ(in_depth % pool_size_, 0);
    Tensor<float>* y =
        PrepareOutput(in, (*out)[0], x.batch(), x.height(), x.width(), in_depth / pool_size_);
    const int32_t n = y->count();
    // Depth is the innermost dimension, so output k maps straight to input k * pool_size_. With 4
    // channels in groups of 2, output 3 (pixel 1, channel 1) reads inputs 6 and 7.
    for (int32_t k = 0; k < n; ++k) {
      const float* group = x.data() + static_cast<int64_t>(k) * pool_size_;
      y->data()[k] = *std::max_element(group, group + pool_size_);
    }
  }

 private:
  // Static, as it runs in the initializer list before the member it fills has a value.
  static int32_t ReadPoolSize(const OperatorProto& proto) {
    CHECK(proto.HasExtension(DepthwiseMaxParam::ext));
    const int32_t pool_size_ = proto.GetExtension(DepthwiseMaxParam::ext).pool_size();
    // Both the divisibility check and the output depth divide by it.
    CHECK_GT(pool_size_, 0);
    return pool_size_;
  }

  const int32_t pool_size_;
};

REGISTER_TESSEL_OPERATOR("MaxPool", MaxPool);
REGISTER_TESSEL_OPERATOR("AveragePool", AveragePool);
REGISTER_TESSEL_OPERATOR("L2Pool", L2Pool);
REGISTER_TESSEL_OPERATOR("DepthwiseMax", DepthwiseMax);

}  // namespace
}  // namespace tessel
}  // namespace norvane
