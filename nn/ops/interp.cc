// Interp: bilinear enlargement by an integer zoom factor whose corner samples
// coincide with the input's corners.
#include <algorithm>
#include <cmath>

#include "base/logging.h"
#include "nn/operator.h"
#include "nn/ops/op_support.h"
#include "nn/proto/operator_params.pb.h"
#include "nn/registry.h"

namespace norvane {
namespace tessel {

class Interp : public Operator {
 public:
  static constexpr int64_t kMaxOutputValues = int64_t{1} << 26;

  explicit Interp(const OperatorProto& proto) : Operator(proto), zoom_factor_(ReadZoom(proto)) {}

  void Compute(const InputList& in, OutputList* out) override {
    CHECK_EQ(in.size(), 1u);
    CHECK_EQ(out->size(), 1u);
    const Tensor<float>& x = in[0]->Get<float>();
    const int32_t h = x.height(), w = x.width(), depth = x.depth();
    // An empty extent would still give zoom_factor_ - 1 output samples, all
    // of them outside the input.
    CHECK(h >= 1 && w >= 1) << "Interp needs an input of at least one row and one column (" << h
                            << "x" << w << ")";
    const int64_t out_h64 = h + static_cast<int64_t>(zoom_factor_ - 1) * std::max(h - 1, 1);
    const int64_t out_w64 = w + static_cast<int64_t>(zoom_factor_ - 1) * std::max(w - 1, 1);
    // The zoom factor comes from the model: the output is bounded by a fixed
    // number of values, far above any enlargement a text model makes.
    CHECK(out_h64 <= INT32_MAX && out_w64 <= INT32_MAX &&
          out_h64 * out_w64 <= kMaxOutputValues / std::max<int64_t>(int64_t{x.batch()} * depth, 1))
        << "Interp output too large";
    const int32_t out_h = static_cast<int32_t>(out_h64), out_w = static_cast<int32_t>(out_w64);
    Tensor<float>* y = ops_internal::PrepareOutput(in, (*out)[0], x.batch(), out_h, out_w, depth);
    std::fill(y->data(), y->data() + y->count(), 0.0f);
    const float ry = out_h < 2 ? 0.0f : static_cast<float>(h - 1) / static_cast<float>(out_h - 1);
    const float rx = out_w < 2 ? 0.0f : static_cast<float>(w - 1) / static_cast<float>(out_w - 1);
    for (int32_t b = 0; b < x.batch(); ++b) {
      const float* src = x.data() + static_cast<int64_t>(b) * h * w * depth;
      auto at = [&](int32_t yy, int32_t xx) {
        return src + (static_cast<int64_t>(yy) * w + xx) * depth;
      };
      for (int32_t i = 0; i < out_h; ++i) {
        const float sy = ry * i;
        // Rounding can never take the sample past the last row, but the
        // clamp keeps that so for any ratio.
        const int32_t y0 = std::min(static_cast<int32_t>(sy), h - 1);
        const float fy = sy - y0;
        for (int32_t j = 0; j < out_w; ++j) {
          const float sx = rx * j;
          const int32_t x0 = std::min(static_cast<int32_t>(sx), w - 1);
          const float fx = sx - x0;
          float* o = y->data() + ((static_cast<int64_t>(b) * out_h + i) * out_w + j) * depth;
          const bool down = y0 + 1 < h, right = x0 + 1 < w;
          const float w00 = (1 - fx) * (1 - fy), w10 = (1 - fx) * fy, w01 = fx * (1 - fy),
                      w11 = fx * fy;
          const float* p00 = at(y0, x0);
          for (int32_t c = 0; c < depth; ++c) o[c] = std::fma(p00[c], w00, o[c]);
          if (down) {
            const float* p10 = at(y0 + 1, x0);
            for (int32_t c = 0; c < depth; ++c) o[c] = std::fma(p10[c], w10, o[c]);
          }
          if (right) {
            const float* p01 = at(y0, x0 + 1);
            for (int32_t c = 0; c < depth; ++c) o[c] = std::fma(p01[c], w01, o[c]);
          }
          if (down && right) {
            const float* p11 = at(y0 + 1, x0 + 1);
            for (int32_t c = 0; c < depth; ++c) o[c] = std::fma(p11[c], w11, o[c]);
          }
        }
      }
    }
  }

  int32_t EstimateOperationCount(const InputList&, const OutputList& out) const override {
    return static_cast<int32_t>(7u * static_cast<uint32_t>(out[0]->Get<float>().count()));
  }

 private:
  static int32_t ReadZoom(const OperatorProto& proto) {
    CHECK(proto.HasExtension(InterpParam::ext));
    const int32_t zoom_factor_ = proto.GetExtension(InterpParam::ext).zoom_factor();
    CHECK_GE(zoom_factor_, 1);
    return zoom_factor_;
  }

  const int32_t zoom_factor_;
};

REGISTER_TESSEL_OPERATOR("Interp", Interp);

}  // namespace tessel
}  // namespace norvane
