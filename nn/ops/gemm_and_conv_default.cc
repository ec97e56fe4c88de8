/*
 * Computes fully connected layers and 2-D convolutions as one matrix product, in float or with one
 * byte per value. The shared base class holds the value ranges, taken from the model or recorded
 * during a float calibration run, and the byte buffers built from them. A float run can use a
 * regrouped or packed copy of the weights. An eight-bit run quantises weights and input,
 * multiplies the bytes and turns the result back into floats, so it needs ranges beforehand. In
 * both cases the bias is added last, in float. Compute overwrites buffers held by the operator, so
 * one instance must serve one run at a time.
 */
#include "nn/ops/gemm_and_conv_default.h"

#include <string.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <memory>
#include <vector>

#include "base/logging.h"
#include "nn/derived_parameters.h"
#include "nn/float_gemm.h"
#include "nn/ops/op_support.h"
#include "nn/quantization.h"
#include "nn/registry.h"
#include "nn/window_geometry.h"

namespace norvane {
namespace tessel {
namespace {

using ops_internal::MinMax;
using ops_internal::PrepareOutput;
using ops_internal::ScanMinMax;
using ops_internal::UsableRange;

constexpr int32_t kLevels = 256;
// A float Gemm whose input has at most this share of non-zero values (a glyph
// crop's ink is about a quarter, the rectified layer after it about 0.6) runs
// as a sparse product on its own thread: skipping the zeros saves more than
// the simple loop loses to the blocked kernel, and the lines that classify at
// once no longer queue for the split workers' one mutex.
constexpr double kSparseInputShare = 0.7;
constexpr float kJustBelow255 = 254.99998f;  // the float just below 255

// Callers multiply in int64 and narrow here, so an oversized shape stops the program instead of
// wrapping to a small or negative count. Some call it for the check alone and drop the result.
int32_t CheckedInt32(int64_t v, const char* what) {
  CHECK(v >= 0 && v <= std::numeric_limits<int32_t>::max()) << what << " out of range: " << v;
  return static_cast<int32_t>(v);
}

void SetRange(MatrixDescriptor* d, float min, float max) {
  d->has_range = true;
  d->min = min;
  d->max = max;
}

// The first `n` per-channel bounds, each made usable.
void UsableSlices(const std::vector<float>& mins, const std::vector<float>& maxs, int32_t n,
                  std::vector<float>* out_mins, std::vector<float>* out_maxs) {
  // Longer lists are accepted and their tail ignored; a shorter one would be read past its end in
  // the loop below.
  CHECK(static_cast<int64_t>(mins.size()) >= n && static_cast<int64_t>(maxs.size()) >= n)
      << "sliced_ranges must give ranges for all " << n << " output channels";
  out_mins->resize(n);
  out_maxs->resize(n);
  for (int32_t i = 0; i < n; ++i) {
    const MinMax r = UsableRange(mins[i], maxs[i]);
    (*out_mins)[i] = r.min;
    (*out_maxs)[i] = r.max;
  }
}

}  // namespace

// Ranges count as known only with exactly two input and one output bound on each side, entry 0
// being the data and entry 1 the weights. Other counts are ignored as a whole, leaving the
// operator to be calibrated. The bounds are stored as given and pass through UsableRange only
// where they are used, so GetMinMaxRanges reports the model's own numbers.
EightBitProductOperator::EightBitProductOperator(const OperatorProto& proto) : Operator(proto) {
  if (proto.input_mins_size() == 2 && proto.input_maxs_size() == 2 &&
      proto.output_mins_size() == 1 && proto.output_maxs_size() == 1) {
    in_min_ = proto.input_mins(0);
    w_min_ = proto.input_mins(1);
    in_max_ = proto.input_maxs(0);
    w_max_ = proto.input_maxs(1);
    out_min_ = proto.output_mins(0);
    out_max_ = proto.output_maxs(0);
    ranges_known_ = true;
  }
}

bool EightBitProductOperator::GetMinMaxRanges(std::vector<float>* input_mins,
                                              std::vector<float>* input_maxs,
                                              std::vector<float>* output_mins,
                                              std::vector<float>* output_maxs) {
  // The four vectors stay as the caller left them when there is nothing to report.
  if (!ranges_known_) return false;
  *input_mins = {in_min_, w_min_};
  *input_maxs = {in_max_, w_max_};
  *output_mins = {out_min_};
  *output_maxs = {out_max_};
  return true;
}

// The first recording stores all three ranges; later ones, or ones on top of model ranges, only
// widen input and output. For example, input [0, 1] with product -3, followed by input [-2, 0.5]
// with product -15, leaves input [-2, 1] and output [-15, -3]. The weight range stays as first
// set. `product` must be the result before the bias, because that is what the result bytes encode.
void EightBitProductOperator::RecordRanges(const Tensor<float>& input, const Tensor<float>& weights,
                                           const float* product, int64_t product_count) {
  const MinMax in = ScanMinMax(input.data(), input.count());
  const MinMax out = ScanMinMax(product, product_count);
  if (!ranges_known_) {
    const MinMax w = ScanMinMax(weights.data(), weights.count());
    in_min_ = in.min;
    in_max_ = in.max;
    w_min_ = w.min;
    w_max_ = w.max;
    out_min_ = out.min;
    out_max_ = out.max;
    ranges_known_ = true;
    return;
  }
  in_min_ = std::min(in_min_, in.min);
  in_max_ = std::max(in_max_, in.max);
  out_min_ = std::min(out_min_, out.min);
  out_max_ = std::max(out_max_, out.max);
}

// The two pointers go together: null weight_mins selects the single range w_min_ to w_max_,
// otherwise both are dereferenced and hold one bound per output channel. The caller must pass the
// same bounds to the product's descriptor, or the bytes would be read on another scale.
void EightBitProductOperator::QuantizeWeightsOnce(const Tensor<float>& weights,
                                                  const std::vector<float>* weight_mins,
                                                  const std::vector<float>* weight_maxs) {
  // Made once; only weights of another size (a data tensor that changed
  // shape) are quantised again, since the product reads one byte per weight.
  if (!weight_bytes_.empty() && static_cast<int64_t>(weight_bytes_.size()) == weights.count()) {
    return;
  }
  weight_bytes_.resize(weights.count());
  if (weight_mins != nullptr) {
    QuantizeSlices(weight_bytes_.data(), weights.data(), weights.count(), *weight_mins,
                   *weight_maxs, kLevels);
  } else {
    const MinMax w = UsableRange(w_min_, w_max_);
    QuantizeRange(weight_bytes_.data(), weights.data(), weights.count(), kLevels, w.min, w.max);
  }
}

// Uses the same UsableRange bounds that AttachRanges puts on the left matrix, so codes and
// descriptor agree. The buffer grows but does not shrink, and the returned pointer is good until a
// later call has to enlarge it or writes new input over it.
const uint8_t* EightBitProductOperator::QuantizeInput(const float* data, int64_t count) {
  if (static_cast<int64_t>(input_bytes_.size()) < count) input_bytes_.resize(count);
  const MinMax r = UsableRange(in_min_, in_max_);
  QuantizeRange(input_bytes_.data(), data, static_cast<int32_t>(count), kLevels, r.min, r.max);
  return input_bytes_.data();
}

// Bytes from earlier runs are not cleared, so the product has to write all `count` entries before
// they are dequantised.
uint8_t* EightBitProductOperator::ResultBytes(int64_t count) {
  if (static_cast<int64_t>(result_bytes_.size()) < count) result_bytes_.resize(count);
  return result_bytes_.data();
}

// Without known ranges the descriptors are left as they are, which is the normal state of a first
// calibration run in float. Conv replaces the weight and result ranges afterwards when it works
// per channel.
void EightBitProductOperator::AttachRanges(MatrixDescriptor* left, MatrixDescriptor* right,
                                           MatrixDescriptor* result) const {
  if (!ranges_known_) return;
  const MinMax ri = UsableRange(in_min_, in_max_), rw = UsableRange(w_min_, w_max_),
               ro = UsableRange(out_min_, out_max_);
  SetRange(left, ri.min, ri.max);
  SetRange(right, rw.min, rw.max);
  SetRange(result, ro.min, ro.max);
}

// Finds or makes the packed copy of the weights for a float product. right->data, rows and cols
// must be set before the call, since the packing reads them. The caller must hold the returned
// pointer until the product is done, because right->packed points into that vector. A null return
// means the product works from right->data alone.
std::shared_ptr<const std::vector<float>> EightBitProductOperator::AttachPackedWeights(
    const InputList& in, size_t index, int32_t mode, int32_t n, MatrixDescriptor* right) const {
  const int32_t k = right->rows, m = right->cols;
  // For products the packed kernel never takes a copy would only cost memory.
  if ((mode != 0 && mode != 3) || !PackedFloatProductTakes(k, n, m)) {
    return nullptr;
  }
  DerivedParameters* store = DerivedStoreFor(index);
  if (store == nullptr) return nullptr;
  const float* weights = right->data;
  std::shared_ptr<const std::vector<float>> packed =
      store->Get(in[index], DerivedParameters::kFloatProductPacked, [weights, k, m] {
        std::vector<float> out(static_cast<size_t>(k) * m);
        PackFloatProductWeights(weights, k, m, out.data());
        return out;
      });
  // The stored copy is looked up by tensor and kind, not by K and M, so a copy of another size
  // must be caught before the product reads through it.
  CHECK_EQ(packed->size(), static_cast<size_t>(k) * m);
  right->packed = packed->data();
  right->packed_stride = m;
  return packed;
}

// ---------------------------------------------------------------------------

Gemm::Gemm(const OperatorProto& proto) : EightBitProductOperator(proto) {
  has_shape_ = proto.HasExtension(OutputShapeParam::ext);
  if (has_shape_) shape_ = proto.GetExtension(OutputShapeParam::ext);
  if (proto.HasExtension(GemmParam::ext)) {
    transpose_input_ = proto.GetExtension(GemmParam::ext).transpose_input();
  }
}

void Gemm::Compute(const InputList& in, OutputList* out) {
  CHECK(in.size() == 2 || in.size() == 3);
  CHECK_EQ(out->size(), 1u);
  const Tensor<float>& a = in[0]->Get<float>();
  const Tensor<float>& tensor_in_b = in[1]->Get<float>();
  const int32_t n = a.batch(), j = tensor_in_b.batch();
  const int32_t k =
      CheckedInt32(static_cast<int64_t>(a.height()) * a.width() * a.depth(), "Gemm row length");
  // The product reads J rows of K weights: shorter rows would run past the
  // weight tensor.
  CHECK_EQ(static_cast<int64_t>(tensor_in_b.height()) * tensor_in_b.width() * tensor_in_b.depth(),
           static_cast<int64_t>(k))
      << "Gemm weight rows must be as long as the input rows";
  Tensor<float>* c;
  // The optional shape only splits the J outputs of a row into height, width and depth; the values
  // and their order in memory are the same as in the flat form.
  if (has_shape_) {
    CHECK_EQ(static_cast<int64_t>(tensor_in_b.batch()),
             static_cast<int64_t>(shape_.height()) * shape_.width() * shape_.depth())
        << "tensor_in_b.batch() == param_.height() * param_.width() * param_.depth()";
    c = PrepareOutput(in, (*out)[0], n, shape_.height(), shape_.width(), shape_.depth());
  } else {
    c = PrepareOutput(in, (*out)[0], n, 1, 1, j);
  }
  const bool eight_bit = PreferEightBitBuffers();
  CHECK(!eight_bit || ranges_known_) << "An eight-bit Gemm needs ranges: calibrate first";

  // Each batch row's (height, width, depth) features in (depth, height,
  // width) order.
  std::vector<float> reordered;
  const float* left_data = a.data();
  if (transpose_input_) {
    reordered.resize(a.count());
    const int32_t hh = a.height(), ww = a.width(), dd = a.depth();
    for (int32_t row = 0; row < n; ++row) {
      const float* src = a.data() + static_cast<int64_t>(row) * k;
      float* dst = reordered.data() + static_cast<int64_t>(row) * k;
      for (int32_t y = 0; y < hh; ++y) {
        for (int32_t x = 0; x < ww; ++x) {
          for (int32_t t = 0; t < dd; ++t) {
            // For height 2, width 3 and depth 4, the value at y=1, x=0, t=2 moves from offset
            // (1*3+0)*4+2 = 14 to (2*2+1)*3+0 = 15 within its batch row.
            dst[(static_cast<int64_t>(t) * hh + y) * ww + x] =
                src[(static_cast<int64_t>(y) * ww + x) * dd + t];
          }
        }
      }
    }
    left_data = reordered.data();
  }

  const int32_t mode = matrix_product_mode();
  // The conditions are ordered so that the input is scanned for zeros only when a sparse product
  // is allowed at all.
  const bool sparse = !eight_bit && (mode == 0 || mode == 3) &&
                      NonZeroShare(left_data, static_cast<int64_t>(n) * k) <= kSparseInputShare;
  // Descriptors are column by column: a column of `left` is one input row, a column of `right` one
  // weight row, and a column of `result` the J outputs of one input row. That matches the tensors'
  // row order, so their memory is used directly, without transposing.
  MatrixDescriptor left, right, result;
  left.rows = k;
  left.cols = n;
  right.rows = k;
  right.cols = j;
  result.rows = j;
  result.cols = n;
  AttachRanges(&left, &right, &result);
  const int64_t result_count = static_cast<int64_t>(n) * j;
  if (sparse) {
    const size_t regrouped = static_cast<size_t>(k) * j;
    if (DerivedParameters* store = DerivedStoreFor(1)) {
      // The graph's own weights: regrouped once for the graph's lifetime.
      std::shared_ptr<const std::vector<float>> by_feature =
          store->Get(in[1], DerivedParameters::kGemmWeightsByFeature, [&] {
            std::vector<float> out(regrouped);
            TransposeRows(tensor_in_b.data(), j, k, out.data());
            return out;
          });
      CHECK_EQ(by_feature->size(), regrouped);
      // The regrouped weights are K rows of J, so the J weights that belong to one input value lie
      // side by side and a zero input lets a whole row be skipped.
      SparseLeftProduct(left_data, k, n, by_feature->data(), j, c->data(), j);
    } else {
      // Weights computed by the graph may change from run to run.
      by_feature_.resize(regrouped);
      TransposeRows(tensor_in_b.data(), j, k, by_feature_.data());
      SparseLeftProduct(left_data, k, n, by_feature_.data(), j, c->data(), j);
    }
  } else {
    if (eight_bit) {
      QuantizeWeightsOnce(tensor_in_b, nullptr, nullptr);
      left.bytes = const_cast<uint8_t*>(QuantizeInput(left_data, a.count()));
      right.bytes = weight_bytes_.data();
      result.bytes = ResultBytes(result_count);
    } else {
      left.data = const_cast<float*>(left_data);
      right.data = const_cast<float*>(tensor_in_b.data());
      result.data = c->data();
    }
    // This must follow the assignment of right.data, and `packed` must stay in scope across
    // MatrixProduct to keep the shared copy alive.
    const std::shared_ptr<const std::vector<float>> packed =
        eight_bit ? nullptr : AttachPackedWeights(in, 1, mode, n, &right);
    MatrixProduct(left, right, &result);
  }
  // Recording happens before the bias is added, since the eight-bit result bytes stand for the
  // plain product. Passing `a` rather than the reordered copy makes no difference to its minimum
  // and maximum.
  if (!eight_bit && range_calibration_active()) {
    RecordRanges(a, tensor_in_b, c->data(), c->count());
  }
  if (eight_bit) {
    DequantizeRange(c->data(), result.bytes, static_cast<int32_t>(result_count), kLevels,
                    result.min, result.max);
  }
  if (in.size() == 3) {
    const Tensor<float>& bias = in[2]->Get<float>();
    const int32_t rows = c->height() * c->width() * c->depth();
    // The bias holds one value per output of a single batch row and is repeated over the batch.
    CHECK_AS(rows == bias.count(), "c.rows() == bias.count()")
        << "(" << rows << " vs. " << bias.count() << ")";
    ops_internal::AddChannelBias(bias, rows, c);
  }
}

// Counts one multiplication and one addition per weight used, plus one addition per output for a
// bias. Two rows of 4 against 3 weight rows give 6 outputs: 2*6*4 + 6 = 54. The arithmetic is
// unsigned so that huge shapes wrap instead of overflowing a signed integer.
int32_t Gemm::EstimateOperationCount(const InputList& in, const OutputList& out) const {
  const Tensor<float>& a = in[0]->Get<float>();
  const uint32_t n = static_cast<uint32_t>(out[0]->Get<float>().count());
  const uint32_t k = static_cast<uint32_t>(a.height()) * static_cast<uint32_t>(a.width()) *
                     static_cast<uint32_t>(a.depth());
  return static_cast<int32_t>(2u * n * k + (in.size() == 3 ? n : 0u));
}

// ---------------------------------------------------------------------------

namespace {

// The window geometry of one Conv run: input (batch, h, w, c), kh x kw
// windows with `stride` and top/left padding, output oh x ow per image.
struct PatchShape {
  int32_t h, w, c, kh, kw, stride, pad_t, pad_l, oh, ow;
};

// Gathers the patches of output pixels [first, first + count) (pixels in
// (b, oy, ox) order): position (ky * KW + kx) * C + c of patch (b, oy, ox)
// holds input (b, oy*S - pad_t + ky, ox*S - pad_l + kx, c), or `pad`
// outside the input. Patch p lies at patches + p * (KH * KW * C).
template <typename T>
void GatherPatches(const T* in, const PatchShape& s, int32_t first, int32_t count, T pad,
                   T* patches) {
  if (count <= 0) return;  // an empty output may have no columns to divide by
  const int64_t row_len = static_cast<int64_t>(s.kw) * s.c;
  const int64_t k = row_len * s.kh;
  // Splits the pixel number into column, row and image. With 4x4 outputs, pixel 21 is column 1 of
  // row 1 in image 1, as 21 = 16 + 4 + 1.
  int32_t ox = first % s.ow;
  int32_t oy = (first / s.ow) % s.oh;
  int32_t b = first / s.ow / s.oh;
  for (int32_t p = first; p < first + count; ++p) {
    // The patch's place depends on the absolute pixel number, not on `first`, so calls for
    // separate pixel ranges write separate parts of one shared buffer.
    T* dst = patches + static_cast<int64_t>(p) * k;
    const int32_t left = ox * s.stride - s.pad_l;
    // Kernel columns [kx0, kx1) lie inside the input; the rest are padding. For input width 4, a
    // 3-wide kernel, stride 1 and left padding 1, output column 0 has left = -1 and copies columns
    // 1 and 2, while column 3 has left = 2 and copies columns 0 and 1. The outer max keeps the
    // copied length from going negative when a window starts beyond the right edge.
    const int32_t kx0 = std::max(0, -left), kx1 = std::max(kx0, std::min(s.kw, s.w - left));
    for (int32_t ky = 0; ky < s.kh; ++ky) {
      T* row = dst + ky * row_len;
      const int32_t iy = oy * s.stride - s.pad_t + ky;
      if (iy < 0 || iy >= s.h) {
        std::fill(row, row + row_len, pad);
        continue;
      }
      std::fill(row, row + static_cast<int64_t>(kx0) * s.c, pad);
      const T* src = in + ((static_cast<int64_t>(b) * s.h + iy) * s.w + left + kx0) * s.c;
      std::copy(src, src + static_cast<int64_t>(kx1 - kx0) * s.c,
                row + static_cast<int64_t>(kx0) * s.c);
      std::fill(row + static_cast<int64_t>(kx1) * s.c, row + row_len, pad);
    }
    // Steps column, then row, then image, which keeps the three in line with p without dividing
    // for each pixel.
    if (++ox == s.ow) {
      ox = 0;
      if (++oy == s.oh) {
        oy = 0;
        ++b;
      }
    }
  }
}

}  // namespace

Conv::Conv(const OperatorProto& proto) : EightBitProductOperator(proto) {
  if (proto.HasExtension(Local2DConnection::ext)) {
    conn_ = proto.GetExtension(Local2DConnection::ext);
    NormalizeLocal2DConnection(&conn_);
  }
  // The data is read in groups of four per output channel: weight minimum and maximum, then output
  // minimum and maximum; an incomplete last group is ignored. The groups take effect only beside
  // known whole-tensor ranges, because the input range still comes from those. The tensor itself
  // is kept in either case, for GetSlicedRanges and for later widening.
  if (proto.has_sliced_ranges()) {
    if (ranges_known_) {
      const TensorProto& s = proto.sliced_ranges();
      for (int i = 0; i + 4 <= s.data_size(); i += 4) {
        weight_mins_.push_back(s.data(i));
        weight_maxs_.push_back(s.data(i + 1));
        output_mins_.push_back(s.data(i + 2));
        output_maxs_.push_back(s.data(i + 3));
      }
      use_sliced_ranges_ = true;
    }
    sliced_ranges_.LoadFromProto(proto.sliced_ranges());
  }
}

// Turns the convolution into a single product: each output pixel's input patch is a column of
// `left` and each filter a column of `right`. The result then already has the output's layout,
// with the O channels of a pixel next to each other.
void Conv::Compute(const InputList& in, OutputList* out) {
  CHECK(in.size() == 2 || in.size() == 3);
  CHECK_EQ(out->size(), 1u);
  const Tensor<float>& tensor_in = in[0]->Get<float>();
  const Tensor<float>& filter_in = in[1]->Get<float>();
  CHECK_EQ(tensor_in.depth(), filter_in.depth());
  const int32_t kh = filter_in.height(), kw = filter_in.width(), o = filter_in.batch();
  // The kernel size comes from the filter tensor and overrides what the model states. The geometry
  // below depends on it, and EstimateOperationCount reads it back later.
  conn_.set_kheight(kh);
  conn_.set_kwidth(kw);
  int32_t oh = 0, ow = 0, pad_t = 0, pad_l = 0;
  const int32_t h = tensor_in.height(), w = tensor_in.width(), c = tensor_in.depth();
  ComputeWindowGeometry(h, w, conn_, &oh, &ow, &pad_t, &pad_l);
  ops_internal::CheckWindowCoordinates(oh, ow, conn_.stride(), pad_t, pad_l, kh, kw);
  Tensor<float>* y = PrepareOutput(in, (*out)[0], tensor_in.batch(), oh, ow, o);
  const bool eight_bit = PreferEightBitBuffers();
  CHECK(!eight_bit || ranges_known_) << "An eight-bit Conv needs ranges: calibrate first";
  const bool sliced = eight_bit && use_sliced_ranges_;

  const int32_t pixels =
      CheckedInt32(static_cast<int64_t>(tensor_in.batch()) * oh * ow, "Conv pixels");
  const int32_t k = CheckedInt32(static_cast<int64_t>(kh) * kw * c, "Conv patch length");
  // A 1x1 window with stride 1 and unchanged output size makes each patch the input pixel itself,
  // so the input serves as the left matrix with no gathering. Comparing the sizes rules out
  // padding that would add output pixels.
  const bool shortcut = kh == 1 && kw == 1 && conn_.stride() == 1 && oh == h && ow == w;
  const PatchShape shape{h, w, c, kh, kw, conn_.stride(), pad_t, pad_l, oh, ow};
  // Stays empty for the shortcut and for eight-bit runs, where `left` is complete before the
  // product starts.
  LeftColumnFill gather;

  MatrixDescriptor left, right, result;
  right.rows = k;
  right.cols = o;
  result.rows = o;
  result.cols = pixels;
  left.rows = shortcut ? c : k;
  left.cols = pixels;
  std::vector<float> channel_mins, channel_maxs;
  AttachRanges(&left, &right, &result);
  const int64_t result_count = static_cast<int64_t>(pixels) * o;
  if (eight_bit) {
    if (sliced) {
      UsableSlices(weight_mins_, weight_maxs_, o, &channel_mins, &channel_maxs);
      QuantizeWeightsOnce(filter_in, &channel_mins, &channel_maxs);
      // Overwrites the whole-tensor range set by AttachRanges, so this has to come after it; the
      // column bounds now carry the scale. The input keeps its single range.
      SetRange(&right, 0.0f, 0.0f);
      right.column_mins = channel_mins;
      right.column_maxs = channel_maxs;
      UsableSlices(output_mins_, output_maxs_, o, &result.column_mins, &result.column_maxs);
      SetRange(&result, 0.0f, 0.0f);
    } else {
      QuantizeWeightsOnce(filter_in, nullptr, nullptr);
    }
    const uint8_t* qin = QuantizeInput(tensor_in.data(), tensor_in.count());
    right.bytes = weight_bytes_.data();
    result.bytes = ResultBytes(result_count);
    if (shortcut) {
      left.bytes = const_cast<uint8_t*>(qin);
    } else {
      const int64_t need = static_cast<int64_t>(pixels) * k;
      CheckedInt32(need, "Conv patch matrix");
      if (static_cast<int64_t>(patch_bytes_.size()) < need) patch_bytes_.resize(need);
      // Finds the byte that stands for 0.0, using the bounds the input was quantised with. For
      // [-1, 1] the scale is about 127.49999, so the code is 127; a numerator of exactly 255 would
      // put it on the tie at 127.5.
      const int32_t zero =
          -internal::RoundToInt32((kJustBelow255 / (left.max - left.min)) * left.min);
      // Patches are gathered from the quantised input, so a value shared by several windows is
      // quantised once.
      GatherPatches<uint8_t>(qin, shape, 0, pixels, static_cast<uint8_t>(zero & 0xff),
                             patch_bytes_.data());
      left.bytes = patch_bytes_.data();
    }
  } else {
    right.data = const_cast<float*>(filter_in.data());
    result.data = y->data();
    if (shortcut) {
      left.data = const_cast<float*>(tensor_in.data());
    } else {
      const int64_t need = static_cast<int64_t>(pixels) * k;
      CheckedInt32(need, "Conv patch matrix");
      // The buffer must reach its full size before its address is taken for the gathering
      // function, since resizing may move it.
      if (static_cast<int64_t>(patches_.size()) < need) patches_.resize(need);
      left.data = patches_.data();
      // Each slice of the product gathers its own pixels' patches, so the
      // gathering is split over the product's threads too.
      float* const patches = patches_.data();
      const float* const x = tensor_in.data();
      gather = [x, shape, patches](int32_t first, int32_t count) {
        GatherPatches<float>(x, shape, first, count, 0.0f, patches);
      };
    }
  }
  const std::shared_ptr<const std::vector<float>> packed =
      eight_bit ? nullptr : AttachPackedWeights(in, 1, matrix_product_mode(), pixels, &right);
  MatrixProductFillingLeft(left, right, &result, gather);
  // Both recordings read the output before the bias goes in. RecordRanges also marks the ranges as
  // known, without which GetSlicedRanges returns nothing.
  if (!eight_bit && range_calibration_active()) {
    if (record_sliced_ranges_) RecordSlicedRanges(filter_in, y->data(), pixels);
    RecordRanges(tensor_in, filter_in, y->data(), y->count());
  }
  if (eight_bit) {
    if (sliced) {
      // Each channel's bytes have their own scale, so they are decoded with the same column bounds
      // that were given to the product.
      DequantizeSlices(y->data(), result.bytes, static_cast<int32_t>(result_count),
                       result.column_mins, result.column_maxs, kLevels);
    } else {
      DequantizeRange(y->data(), result.bytes, static_cast<int32_t>(result_count), kLevels,
                      result.min, result.max);
    }
  }
  if (in.size() == 3) {
    ops_internal::AddChannelBias(in[2]->Get<float>(), o, y);
  }
}

// Keeps a row of four per channel: filter minimum and maximum, output minimum and maximum. Filters
// (1, 0) and (-2, 0.5) with pixel outputs (1, -1) and (-1, 3.5) give the rows (0, 1, -1, 1) and
// (-2, 0.5, -1, 3.5). Only the tensor is updated, not the bounds that Compute quantises with.
void Conv::RecordSlicedRanges(const Tensor<float>& filter, const float* product, int32_t pixels) {
  const int32_t o = filter.batch();
  const int64_t per_filter =
      static_cast<int64_t>(filter.height()) * filter.width() * filter.depth();
  std::vector<float> lo(o, std::numeric_limits<float>::max()),
      hi(o, std::numeric_limits<float>::lowest());
  for (int64_t p = 0; p < pixels; ++p) {
    const float* row = product + p * o;
    for (int32_t ch = 0; ch < o; ++ch) {
      lo[ch] = std::min(lo[ch], row[ch]);
      hi[ch] = std::max(hi[ch], row[ch]);
    }
  }
  // Widening needs one row per channel from an earlier recording; without
  // it (or after a change of filter count) the rows are recorded afresh.
  const bool fresh =
      sliced_ranges_.count() != static_cast<int64_t>(o) * 4 || sliced_ranges_.batch() != o;
  if (fresh) sliced_ranges_.Resize(o, 1, 1, 4, /*skip_copy=*/true);
  // Taken after the possible Resize, which may replace the storage.
  float* rows = sliced_ranges_.data();
  for (int32_t ch = 0; ch < o; ++ch) {
    float* r = rows + static_cast<int64_t>(ch) * 4;
    if (fresh) {
      const MinMax wr = ScanMinMax(filter.data() + ch * per_filter, per_filter);
      r[0] = wr.min;
      r[1] = wr.max;
      r[2] = lo[ch];
      r[3] = hi[ch];
    } else {
      // The filter's own range stays as first recorded, as the weight range does in RecordRanges;
      // only the output bounds widen.
      r[2] = std::min(r[2], lo[ch]);
      r[3] = std::max(r[3], hi[ch]);
    }
  }
}

// Hands out a copy, so later recordings do not alter it. On false, `ranges` is not touched.
bool Conv::GetSlicedRanges(Tensor<float>* ranges) {
  if (!ranges_known_ || sliced_ranges_.count() == 0) return false;
  ranges->Resize(sliced_ranges_.batch(), sliced_ranges_.height(), sliced_ranges_.width(),
                 sliced_ranges_.depth(), /*skip_copy=*/true);
  memcpy(ranges->data(), sliced_ranges_.data(), sizeof(float) * sliced_ranges_.count());
  ranges->set_scale(1.0f);
  return true;
}

// Works like the Gemm estimate, with C * KH * KW weights per output. Sixteen pixels of two 3x3
// filters over one channel make 32 outputs, so 2*32*9 = 576, or 608 with a bias. The kernel size
// is the one the last Compute stored.
int32_t Conv::EstimateOperationCount(const InputList& in, const OutputList& out) const {
  const uint32_t n = static_cast<uint32_t>(out[0]->Get<float>().count());
  const uint32_t c = static_cast<uint32_t>(in[0]->Get<float>().depth());
  return static_cast<int32_t>(2u * n * c * static_cast<uint32_t>(conn_.kheight()) *
                                  static_cast<uint32_t>(conn_.kwidth()) +
                              (in.size() == 3 ? n : 0u));
}

REGISTER_TESSEL_OPERATOR("Gemm", Gemm);
REGISTER_TESSEL_OPERATOR("Conv", Conv);

}  // namespace tessel
}  // namespace norvane
