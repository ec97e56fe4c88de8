// LocallyConnected: a convolution without weight sharing; every output value
// has its own kernel and bias. Float only.
#include <algorithm>

#include "base/logging.h"
#include "nn/matrix_product.h"
#include "nn/operator.h"
#include "nn/ops/op_support.h"
#include "nn/proto/operator_params.pb.h"
#include "nn/registry.h"
#include "nn/window_geometry.h"

namespace norvane {
namespace tessel {

// Computes each output value as the dot product of one input window with a kernel of its own, plus
// a bias of its own. The filter's batch dimension lists the kernels in output order (row, column,
// channel), so the output depth follows from the filter and the output size instead of being a
// parameter.
class LocallyConnected : public Operator {
 public:
  explicit LocallyConnected(const OperatorProto& proto)
      : Operator(proto), conn_(proto.GetExtension(Local2DConnection::ext)) {
    NormalizeLocal2DConnection(&conn_);
  }

  void Compute(const InputList& in, OutputList* out) override {
    CHECK(!PreferEightBitBuffers()) << "Locally connected layers don't support 8bit yet";
    CHECK_EQ(out->size(), 1u);
    CHECK_EQ(in.size(), 3u);
    const Tensor<float>& tensor_in = in[0]->Get<float>();
    const Tensor<float>& filter_in = in[1]->Get<float>();
    const Tensor<float>& bias = in[2]->Get<float>();
    CHECK_EQ(tensor_in.depth(), filter_in.depth());
    const int32_t kh = filter_in.height(), kw = filter_in.width();
    // The window size comes from the filter tensor and must be in conn_ before
    // ComputeWindowGeometry reads it.
    conn_.set_kheight(kh);
    conn_.set_kwidth(kw);
    CHECK_LE(conn_.stride(), filter_in.height());
    CHECK_LE(conn_.stride(), filter_in.width());
    int32_t oh = 0, ow = 0, pad_t = 0, pad_l = 0;
    ComputeWindowGeometry(tensor_in.height(), tensor_in.width(), conn_, &oh, &ow, &pad_t, &pad_l);
    ops_internal::CheckWindowCoordinates(oh, ow, conn_.stride(), pad_t, pad_l, kh, kw);
    // An empty output extent has no kernels to divide the filter among.
    const int32_t d = (oh > 0 && ow > 0) ? filter_in.batch() / ow / oh : 0;
    // The depth is the number of kernels per output position: 24 kernels over a 2x3 output give 24
    // / 3 / 2 = 4 channels.
    Tensor<float>* y = ops_internal::PrepareOutput(in, (*out)[0], tensor_in.batch(), oh, ow, d);
    const int64_t kernels = static_cast<int64_t>(oh) * ow * d;
    CHECK_GE(static_cast<int64_t>(bias.count()), kernels)
        << "The bias needs one value per output value";
    const int32_t h = tensor_in.height(), w = tensor_in.width(), c = tensor_in.depth();
    const int32_t s = conn_.stride();
    const int64_t kernel_size = static_cast<int64_t>(kh) * kw * c;
    for (int32_t b = 0; b < tensor_in.batch(); ++b) {
      for (int32_t oy = 0; oy < oh; ++oy) {
        const int32_t top = oy * s - pad_t;
        // Clips the window to rows inside the input, so padding adds nothing to the sum. With
        // pad_t 1, stride 1 and kh 3, the first window has top -1 and uses kernel rows 1 and 2 on
        // input rows 0 and 1.
        const int32_t ky0 = std::max(0, -top), ky1 = std::min(kh, h - top);
        for (int32_t ox = 0; ox < ow; ++ox) {
          const int32_t left = ox * s - pad_l;
          const int32_t kx0 = std::max(0, -left), kx1 = std::min(kw, w - left);
          float* o = y->data() + ((static_cast<int64_t>(b) * oh + oy) * ow + ox) * d;
          for (int32_t dd = 0; dd < d; ++dd) {
            // The batch index b is left out, so every image of a batch uses the same kernels. With
            // ow 3 and d 4, row 1, column 2, channel 1 takes kernel (1 * 3 + 2) * 4 + 1 = 21.
            const int64_t k = (static_cast<int64_t>(oy) * ow + ox) * d + dd;
            const float* kernel = filter_in.data() + k * kernel_size;
            float sum = 0.0f;
            for (int32_t ky = ky0; ky < ky1; ++ky) {
              for (int32_t kx = kx0; kx < kx1; ++kx) {
                const float* ip = tensor_in.data() +
                                  ((static_cast<int64_t>(b) * h + top + ky) * w + left + kx) * c;
                const float* fp = kernel + (static_cast<int64_t>(ky) * kw + kx) * c;
                for (int32_t cc = 0; cc < c; ++cc) sum += ip[cc] * fp[cc];
              }
            }
            o[dd] = sum + bias.data()[k];
          }
        }
      }
    }
  }

  int32_t EstimateOperationCount(const InputList& in, const OutputList& out) const override {
    // Counts a multiplication and an addition per kernel weight, taking border windows at full
    // size although Compute clips them. Unsigned arithmetic makes a large product wrap instead of
    // overflowing a signed integer.
    const uint32_t n = static_cast<uint32_t>(out[0]->GetMutable<float>()->count());
    const Tensor<float>& x = in[0]->Get<float>();
    const Tensor<float>& f = in[1]->Get<float>();
    return static_cast<int32_t>(2u * n * static_cast<uint32_t>(x.depth()) *
                                static_cast<uint32_t>(f.height()) *
                                static_cast<uint32_t>(f.width()));
  }

 private:
  Local2DConnection conn_;
};

REGISTER_TESSEL_OPERATOR("LocallyConnected", LocallyConnected);

}  // namespace tessel
}  // namespace norvane
