// DepthwiseConv: every input channel convolved with its own depth_multiplier
// kernels, with an optional bias. Float only: in an eight-bit mode it warns
// and computes in float.
#include <string.h>

#include <algorithm>
#include <cmath>
#include <vector>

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

// Eight floats in one vector (one AVX register, two of SSE or NEON); loads
// and stores through memcpy, so no alignment is assumed. The helpers are
// inlined into each form: the calling convention of a 32-byte value never
// matters.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic ignored "-Wpsabi"
#endif
typedef float Floats8 __attribute__((vector_size(32)));

inline __attribute__((always_inline)) Floats8 Load8(const float* p) {
  Floats8 v;
  memcpy(&v, p, sizeof(v));
  return v;
}

inline __attribute__((always_inline)) void Store8(float* p, Floats8 v) { memcpy(p, &v, sizeof(v)); }

// The window of one output row. Each tap row holds, for every input column,
// one value per output channel (the input channel repeated `m` times).
struct DepthwiseRowShape {
  const float* const* tap_rows;  // tap rows ky0 .. ky1 - 1, w x od each
  const float* filter;           // kh x kw x od
  int32_t w, od, kw;
  int32_t ky0, ky1;  // the row's tap rows
  int32_t ow, stride, pad_l;
};

// `kVectors` runs of eight output channels from `e` on, of one output pixel:
// each value starts at zero and adds its taps in row order, a multiply then
// an add, as the scalar tail does.
template <int kVectors>
inline __attribute__((always_inline)) void DepthwiseChannels(const DepthwiseRowShape& r,
                                                             int32_t left, int32_t kx0, int32_t kx1,
                                                             int32_t e, float* o) {
  Floats8 acc[kVectors];
  for (int v = 0; v < kVectors; ++v) acc[v] = Floats8{};
  for (int32_t ky = r.ky0; ky < r.ky1; ++ky) {
    const float* in_row = r.tap_rows[ky - r.ky0] + e;
    const float* f_row = r.filter + static_cast<int64_t>(ky) * r.kw * r.od + e;
    for (int32_t kx = kx0; kx < kx1; ++kx) {
      const float* in = in_row + static_cast<int64_t>(left + kx) * r.od;
      const float* f = f_row + static_cast<int64_t>(kx) * r.od;
      for (int v = 0; v < kVectors; ++v) acc[v] += Load8(in + 8 * v) * Load8(f + 8 * v);
    }
  }
  for (int v = 0; v < kVectors; ++v) Store8(o + e + 8 * v, acc[v]);
}

// Two neighbouring output pixels of the same taps, 32 channels from `e`:
// the same sums as DepthwiseChannels<4> for each, eight chains of additions
// in flight instead of four.
inline __attribute__((always_inline)) void DepthwisePixelPair(const DepthwiseRowShape& r,
                                                              int32_t left, int32_t kx0,
                                                              int32_t kx1, int32_t e, float* o) {
  Floats8 a[4], b[4];
  for (int v = 0; v < 4; ++v) a[v] = b[v] = Floats8{};
  const int64_t next = static_cast<int64_t>(r.stride) * r.od;
  for (int32_t ky = r.ky0; ky < r.ky1; ++ky) {
    const float* in_row = r.tap_rows[ky - r.ky0] + e;
    const float* f_row = r.filter + static_cast<int64_t>(ky) * r.kw * r.od + e;
    for (int32_t kx = kx0; kx < kx1; ++kx) {
      const float* in = in_row + static_cast<int64_t>(left + kx) * r.od;
      const float* f = f_row + static_cast<int64_t>(kx) * r.od;
      for (int v = 0; v < 4; ++v) {
        const Floats8 fv = Load8(f + 8 * v);
        a[v] += Load8(in + 8 * v) * fv;
        b[v] += Load8(in + next + 8 * v) * fv;
      }
    }
  }
  for (int v = 0; v < 4; ++v) {
    Store8(o + e + 8 * v, a[v]);
    Store8(o + r.od + e + 8 * v, b[v]);
  }
}

// Every output pixel of one row; a pixel's channels are summed in registers.
CALYRA_AVX2_CLONES void DepthwiseOutputRow(const DepthwiseRowShape& r, float* row_out) {
  const int32_t od = r.od;
  for (int32_t ox = 0; ox < r.ow; ++ox) {
    float* o = row_out + static_cast<int64_t>(ox) * od;
    const int32_t left = ox * r.stride - r.pad_l;
    const int32_t kx0 = std::max(0, -left), kx1 = std::min(r.kw, r.w - left);
    int32_t e = 0;
    for (; e + 32 <= od; e += 32) DepthwiseChannels<4>(r, left, kx0, kx1, e, o);
    switch ((od - e) / 8) {
      case 3:
        DepthwiseChannels<3>(r, left, kx0, kx1, e, o);
        e += 24;
        break;
      case 2:
        DepthwiseChannels<2>(r, left, kx0, kx1, e, o);
        e += 16;
        break;
      case 1:
        DepthwiseChannels<1>(r, left, kx0, kx1, e, o);
        e += 8;
        break;
    }
    for (; e < od; ++e) {
      float acc = 0.0f;
      for (int32_t ky = r.ky0; ky < r.ky1; ++ky) {
        const float* in_row = r.tap_rows[ky - r.ky0];
        const float* f_row = r.filter + static_cast<int64_t>(ky) * r.kw * od;
        for (int32_t kx = kx0; kx < kx1; ++kx) {
          acc += in_row[static_cast<int64_t>(left + kx) * od + e] *
                 f_row[static_cast<int64_t>(kx) * od + e];
        }
      }
      o[e] = acc;
    }
  }
}

// A row whose channels come in runs of 32: the pixels with all their taps
// inside the row in pairs, the others (and an odd one) as above. A function
// of its own, so that the general row keeps its code as it was.
CALYRA_AVX2_CLONES void DepthwiseOutputRowInPairs(const DepthwiseRowShape& r, float* row_out) {
  const int32_t od = r.od;
  int32_t ox = 0;
  while (ox < r.ow) {
    const int32_t left = ox * r.stride - r.pad_l;
    float* o = row_out + static_cast<int64_t>(ox) * od;
    if (ox + 1 < r.ow && left >= 0 && left + r.stride + r.kw <= r.w) {
      for (int32_t e = 0; e < od; e += 32) DepthwisePixelPair(r, left, 0, r.kw, e, o);
      ox += 2;
      continue;
    }
    const int32_t kx0 = std::max(0, -left), kx1 = std::min(r.kw, r.w - left);
    for (int32_t e = 0; e < od; e += 32) DepthwiseChannels<4>(r, left, kx0, kx1, e, o);
    ++ox;
  }
}

// Input row `row` with each channel repeated m times (w x c_in m values).
// The common multipliers get loops of their own, whose fixed runs the
// compiler stores in whole vectors.
template <int kM>
void RepeatChannelsBy(const float* row, int64_t values, float* out) {
  for (int64_t i = 0; i < values; ++i) {
    for (int j = 0; j < kM; ++j) out[i * kM + j] = row[i];
  }
}

void RepeatChannels(const float* row, int32_t w, int32_t c_in, int32_t m, float* out) {
  const int64_t values = static_cast<int64_t>(w) * c_in;
  switch (m) {
    case 2:
      return RepeatChannelsBy<2>(row, values, out);
    case 3:
      return RepeatChannelsBy<3>(row, values, out);
    case 4:
      return RepeatChannelsBy<4>(row, values, out);
    case 8:
      return RepeatChannelsBy<8>(row, values, out);
  }
  for (int64_t i = 0; i < values; ++i) std::fill(out + i * m, out + (i + 1) * m, row[i]);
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
    // With a multiplier above 1 the tap rows are copies with repeated
    // channels, so that every output channel reads its input at its own
    // offset. Input row r is copied once, into slot r % slots, and stays
    // there while the output rows that read it are made: the rows of one
    // window are at most min(kh, h) consecutive ones, so they never share a
    // slot (and the buffer holds no more than the input, times m).
    const int32_t slots = std::min(kh, h);
    std::vector<float> repeated;
    std::vector<int32_t> slot_row;  // the input row each slot holds, or -1
    if (m > 1) {
      repeated.resize(static_cast<size_t>(slots) * w * od);
      slot_row.resize(slots);
    }
    std::vector<const float*> tap_rows(kh);
    for (int32_t b = 0; b < tensor_in.batch(); ++b) {
      const float* image = tensor_in.data() + static_cast<int64_t>(b) * h * w * c_in;
      std::fill(slot_row.begin(), slot_row.end(), -1);  // the copies are of the last image
      for (int32_t oy = 0; oy < oh; ++oy) {
        const int32_t top = oy * s - pad_t;
        const int32_t ky0 = std::max(0, -top), ky1 = std::min(kh, h - top);
        float* row_out = y->data() + (static_cast<int64_t>(b) * oh + oy) * ow * od;
        if (ky0 >= ky1) {
          std::fill(row_out, row_out + static_cast<int64_t>(ow) * od, 0.0f);
          continue;
        }
        for (int32_t ky = ky0; ky < ky1; ++ky) {
          const float* in_row = image + static_cast<int64_t>(top + ky) * w * c_in;
          if (m == 1) {
            tap_rows[ky - ky0] = in_row;
          } else {
            const int32_t slot = (top + ky) % slots;
            float* copy = repeated.data() + static_cast<int64_t>(slot) * w * od;
            if (slot_row[slot] != top + ky) {
              RepeatChannels(in_row, w, c_in, m, copy);
              slot_row[slot] = top + ky;
            }
            tap_rows[ky - ky0] = copy;
          }
        }
        DepthwiseRowShape r;
        r.tap_rows = tap_rows.data();
        r.filter = filter_in.data();
        r.w = w;
        r.od = od;
        r.kw = kw;
        r.ky0 = ky0;
        r.ky1 = ky1;
        r.ow = ow;
        r.stride = s;
        r.pad_l = pad_l;
        if (od % 32 == 0) {
          DepthwiseOutputRowInPairs(r, row_out);
        } else {
          DepthwiseOutputRow(r, row_out);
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

  Local2DConnection conn_;
  const int32_t depth_multiplier_;
};

REGISTER_TESSEL_OPERATOR("DepthwiseConv", DepthwiseConv);

}  // namespace tessel
}  // namespace norvane
