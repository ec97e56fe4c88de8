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
inline __attribute__((always_inline)) void FixedTap(const float* in, const float* filter,
                                                    int32_t channels, float* out) {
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
CALYRA_AVX2_CLONES void DepthwiseTap(const float* in, const float* filter, int32_t channels,
                                     int32_t m, float* out) {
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
        for (int32_t ox = 0; ox < ow; ++ox) {
          float* o = row_out + static_cast<int64_t>(ox) * od;
          std::fill(o, o + od, 0.0f);
          const int32_t left = ox * s - pad_l;
          const int32_t kx0 = std::max(0, -left), kx1 = std::min(kw, w - left);
          for (int32_t ky = ky0; ky < ky1; ++ky) {
            const float* in_row = tensor_in.data() + (static_cast<int64_t>(b) * h + top + ky) * w *
                                                         static_cast<int64_t>(c_in);
            const float* f_row = filter_in.data() + static_cast<int64_t>(ky) * kw * od;
            for (int32_t kx = kx0; kx < kx1; ++kx) {
              RowKernel(in_row + static_cast<int64_t>(left + kx) * c_in,
                        f_row + static_cast<int64_t>(kx) * od, c_in, m, o);
            }
          }
        }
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

  static void RowKernel(const float* in, const float* filter, int32_t channels, int32_t m,
                        float* out) {
    DepthwiseTap(in, filter, channels, m, out);
  }

  Local2DConnection conn_;
  const int32_t depth_multiplier_;
};

REGISTER_TESSEL_OPERATOR("DepthwiseConv", DepthwiseConv);

}  // namespace tessel
}  // namespace norvane
