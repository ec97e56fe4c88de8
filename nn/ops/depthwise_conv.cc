// DepthwiseConv: every input channel convolved with its own depth_multiplier
// kernels, with an optional bias. Float only: in an eight-bit mode it warns
// and computes in float.
#include <algorithm>
#include <cmath>

#include "base/logging.h"
#include "base/vector_clones.h"
#include "nn/matrix_product.h"
#include "nn/operator.h"
#include "nn/ops/op_support.h"
#include "nn/proto/operator_params.pb.h"
#include "nn/registry.h"
#include "nn/window_geometry.h"

namespace norvane {
namespace tessel {
namespace {

// The common small multipliers with the inner loop known at compile time.
template <int kM>
inline __attribute__((always_inline)) void FixedTap(const float* __restrict in,
                                                    const float* __restrict filter,
                                                    int32_t channels, float* __restrict out) {
  for (int32_t c = 0; c < channels; ++c) {
    const float v = in[c];
    const float* f = filter + static_cast<int64_t>(c) * kM;
    float* o = out + static_cast<int64_t>(c) * kM;
    for (int j = 0; j < kM; ++j) o[j] += v * f[j];
  }
}

// One filter tap over all input channels of one output pixel. Plain
// multiply-adds (each output adds its taps in the same order in every form):
// without hardware fused multiply-add, std::fma is a library call per
// product.
inline __attribute__((always_inline)) void DepthwiseTap(const float* __restrict in,
                                                        const float* __restrict filter,
                                                        int32_t channels, int32_t m,
                                                        float* __restrict out) {
  switch (m) {
    case 1:
      for (int32_t c = 0; c < channels; ++c) out[c] += in[c] * filter[c];
      return;
    case 2:
      return FixedTap<2>(in, filter, channels, out);
    case 3:
      return FixedTap<3>(in, filter, channels, out);
    case 4:
      return FixedTap<4>(in, filter, channels, out);
    case 8:
      return FixedTap<8>(in, filter, channels, out);
  }
  for (int32_t c = 0; c < channels; ++c) {
    const float v = in[c];
    const float* f = filter + static_cast<int64_t>(c) * m;
    float* o = out + static_cast<int64_t>(c) * m;
    for (int32_t j = 0; j < m; ++j) o[j] += v * f[j];
  }
}

// The window of one output row.
struct DepthwiseRowShape {
  const float* image;   // the batch element's input, h x w x c_in
  const float* filter;  // kh x kw x (c_in m)
  int32_t w, c_in, m, kw;
  int32_t top, ky0, ky1;  // the row's first input row and its tap rows
  int32_t ow, stride, pad_l;
};

// Every output pixel of one row (each from zero, its taps in row order).
CALYRA_AVX2_CLONES void DepthwiseOutputRow(const DepthwiseRowShape& r, float* row_out) {
  const int32_t od = r.c_in * r.m;
  for (int32_t ox = 0; ox < r.ow; ++ox) {
    float* o = row_out + static_cast<int64_t>(ox) * od;
    std::fill(o, o + od, 0.0f);
    const int32_t left = ox * r.stride - r.pad_l;
    const int32_t kx0 = std::max(0, -left), kx1 = std::min(r.kw, r.w - left);
    for (int32_t ky = r.ky0; ky < r.ky1; ++ky) {
      const float* in_row = r.image + static_cast<int64_t>(r.top + ky) * r.w * r.c_in;
      const float* f_row = r.filter + static_cast<int64_t>(ky) * r.kw * od;
      for (int32_t kx = kx0; kx < kx1; ++kx) {
        DepthwiseTap(in_row + static_cast<int64_t>(left + kx) * r.c_in,
                     f_row + static_cast<int64_t>(kx) * od, r.c_in, r.m, o);
      }
    }
  }
}

}  // namespace

class DepthwiseConv : public Operator {
 public:
  explicit DepthwiseConv(const OperatorProto& proto)
      : Operator(proto),
        conn_(ReadConnection(proto)),
        depth_multiplier_(proto.GetExtension(DepthwiseConvParam::ext).depth_multiplier()) {}

  void Compute(const InputList& in, OutputList* out) override {
    if (PreferEightBitBuffers()) LOG(WARNING) << "Implementation doesn't support 8bit yet";
    CHECK(in.size() == 2 || in.size() == 3);
    CHECK_EQ(out->size(), 1u);
    const Tensor<float>& tensor_in = in[0]->Get<float>();
    const Tensor<float>& filter_in = in[1]->Get<float>();
    const int32_t kh = filter_in.height(), kw = filter_in.width();
    conn_.set_kheight(kh);
    conn_.set_kwidth(kw);
    int32_t oh = 0, ow = 0, pad_t = 0, pad_l = 0;
    ComputeWindowGeometry(tensor_in.height(), tensor_in.width(), conn_, &oh, &ow, &pad_t, &pad_l);
    ops_internal::CheckWindowCoordinates(oh, ow, conn_.stride(), pad_t, pad_l, kh, kw);
    const int32_t c_in = tensor_in.depth();
    const int32_t m = depth_multiplier_;
    // A non-positive multiplier would make an output depth that no filter
    // can match; the product is formed in 64 bits so it cannot wrap.
    CHECK_GT(m, 0) << "depth_multiplier must be positive";
    const int64_t out_depth = static_cast<int64_t>(c_in) * m;
    CHECK_EQ(static_cast<int64_t>(filter_in.depth()), out_depth)
        << "filter_in.depth() == out_depth";
    CHECK_EQ(filter_in.batch(), 1);
    const int32_t od = static_cast<int32_t>(out_depth);
    Tensor<float>* y = ops_internal::PrepareOutput(in, (*out)[0], tensor_in.batch(), oh, ow, od);
    const int32_t h = tensor_in.height(), w = tensor_in.width(), s = conn_.stride();
    for (int32_t b = 0; b < tensor_in.batch(); ++b) {
      for (int32_t oy = 0; oy < oh; ++oy) {
        const int32_t top = oy * s - pad_t;
        const int32_t ky0 = std::max(0, -top), ky1 = std::min(kh, h - top);
        float* row_out = y->data() + (static_cast<int64_t>(b) * oh + oy) * ow * od;
        if (ky0 >= ky1) {
          std::fill(row_out, row_out + static_cast<int64_t>(ow) * od, 0.0f);
          continue;
        }
        DepthwiseRowShape r;
        r.image = tensor_in.data() + static_cast<int64_t>(b) * h * w * c_in;
        r.filter = filter_in.data();
        r.w = w;
        r.c_in = c_in;
        r.m = m;
        r.kw = kw;
        r.top = top;
        r.ky0 = ky0;
        r.ky1 = ky1;
        r.ow = ow;
        r.stride = s;
        r.pad_l = pad_l;
        DepthwiseOutputRow(r, row_out);
      }
    }
    if (in.size() == 3) ops_internal::AddChannelBias(in[2]->Get<float>(), od, y);
  }

  int32_t EstimateOperationCount(const InputList& in, const OutputList& out) const override {
    const Tensor<float>& filter_in = in[1]->Get<float>();
    const uint32_t n = static_cast<uint32_t>(out[0]->Get<float>().count());
    return static_cast<int32_t>(2u * n * static_cast<uint32_t>(filter_in.height()) *
                                static_cast<uint32_t>(filter_in.width()));
  }

 private:
  static Local2DConnection ReadConnection(const OperatorProto& proto) {
    Local2DConnection conn;
    if (proto.HasExtension(Local2DConnection::ext)) {
      conn = proto.GetExtension(Local2DConnection::ext);
      NormalizeLocal2DConnection(&conn);
    }
    return conn;
  }

  Local2DConnection conn_;
  const int32_t depth_multiplier_;
};

REGISTER_TESSEL_OPERATOR("DepthwiseConv", DepthwiseConv);

}  // namespace tessel
}  // namespace norvane
