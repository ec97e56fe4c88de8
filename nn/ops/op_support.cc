/*
 * Prepares operators' output tensors, bounds window arithmetic, adds biases and derives usable
 * float ranges. PrepareUnaryOutput takes the shape from the input and hands over to PrepareOutput,
 * which asks AliasesInput about shared storage before it resizes anything. ScanMinMax and
 * UsableRange fit together: the inverted pair from a scan of no values leaves UsableRange as [0,
 * 1]. No state is kept between calls.
 */
#include "nn/ops/op_support.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "base/logging.h"

namespace norvane {
namespace tessel {
namespace ops_internal {

bool AliasesInput(const Operator::InputList& in, const GenericTensor* slot) {
  if (slot->empty()) return false;
  for (const GenericTensor* g : in) {
    if (g != nullptr && g->tensor() == slot->tensor()) return true;
  }
  return false;
}

Tensor<float>* PrepareOutput(const Operator::InputList& in, GenericTensor* slot, int32_t batch,
                             int32_t height, int32_t width, int32_t depth, bool in_place_ok) {
  if (AliasesInput(in, slot)) {
    const Tensor<float>& t = slot->Get<float>();
    CHECK(in_place_ok && t.batch() == batch && t.height() == height && t.width() == width &&
          t.depth() == depth)
        << "An operator output may not be one of its own inputs here.";
    return slot->GetMutable<float>();
  }
  Tensor<float>* t = slot->GetMutable<float>();
  // Reached only when no input shares this tensor, since the resize gives up the old contents.
  t->Resize(batch, height, width, depth, /*skip_copy=*/true);
  return t;
}

void CheckWindowCoordinates(int32_t out_height, int32_t out_width, int32_t stride, int32_t pad_top,
                            int32_t pad_left, int32_t kheight, int32_t kwidth) {
  auto fits = [stride](int32_t out, int32_t pad, int32_t k) {
    const int64_t first = -static_cast<int64_t>(pad);
    // One past the last coordinate, in 64 bits so that the product cannot wrap: 3 outputs, stride
    // 2, padding 1 and window 3 give 2 * 2 - 1 + 3 = 6. No output counts as one window.
    const int64_t last = static_cast<int64_t>(std::max(out, 1) - 1) * stride - pad + k;
    return first >= std::numeric_limits<int32_t>::min() / 2 &&
           last <= std::numeric_limits<int32_t>::max() / 2;
  };
  CHECK(fits(out_height, pad_top, kheight) && fits(out_width, pad_left, kwidth))
      << "Window geometry out of range: stride " << stride << ", padding " << pad_top << "/"
      << pad_left;
}

void AddChannelBias(const Tensor<float>& bias, int32_t channels, Tensor<float>* y) {
  const int64_t n = y->count();
  float* v = y->data();
  if (bias.count() == 1) {
    for (int64_t i = 0; i < n; ++i) v[i] += bias.data()[0];
    return;
  }
  CHECK_GE(bias.count(), channels) << "The bias needs one value per output channel";
  // A step of 0 channels would keep the loop below from ending.
  if (channels == 0) return;
  for (int64_t i = 0; i < n; i += channels) {
    for (int32_t k = 0; k < channels; ++k) v[i + k] += bias.data()[k];
  }
}

Tensor<float>* PrepareUnaryOutput(const Operator::InputList& in, Operator::OutputList* out,
                                  bool in_place_ok) {
  CHECK_EQ(in.size(), 1u);
  CHECK_EQ(out->size(), 1u);
  const Tensor<float>& x = in[0]->Get<float>();
  return PrepareOutput(in, (*out)[0], x.batch(), x.height(), x.width(), x.depth(), in_place_ok);
}

MinMax ScanMinMax(const float* values, int64_t count) {
  float lo[8], hi[8];
  for (int i = 0; i < 8; ++i) {
    lo[i] = std::numeric_limits<float>::max();
    hi[i] = std::numeric_limits<float>::lowest();
  }
  int64_t i = 0;
  for (; i + 8 <= count; i += 8) {
    for (int j = 0; j < 8; ++j) {
      // The running value stays the first argument: a comparison with NaN is false, so std::min
      // and std::max then return it and NaNs are passed over.
      lo[j] = std::min(lo[j], values[i + j]);
      hi[j] = std::max(hi[j], values[i + j]);
    }
  }
  MinMax r{lo[0], hi[0]};
  for (int j = 1; j < 8; ++j) {
    r.min = std::min(r.min, lo[j]);
    r.max = std::max(r.max, hi[j]);
  }
  for (; i < count; ++i) {
    r.min = std::min(r.min, values[i]);
    r.max = std::max(r.max, values[i]);
  }
  return r;
}

MinMax UsableRange(float min, float max) {
  if (std::isfinite(min) && std::isfinite(max) && max - min > 0.0f && std::isfinite(max - min)) {
    return {min, max};
  }
  float lo = std::isfinite(min) ? min : 0.0f;
  float hi = std::isfinite(max) ? max : 0.0f;
  if (lo > hi) std::swap(lo, hi);
  lo = std::min(lo, 0.0f);
  hi = std::max(hi, 0.0f);
  // A constant 5 has become [0, 5] by now and passes; (0, 0) and a span that overflows to
  // infinity, such as -3e38 to 3e38, end as [0, 1].
  if (!(hi - lo > 0.0f) || !std::isfinite(hi - lo)) return {0.0f, 1.0f};
  return {lo, hi};
}

}  // namespace ops_internal
}  // namespace tessel
}  // namespace norvane
