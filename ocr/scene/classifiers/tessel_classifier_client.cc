/*
 * Scores small grey images with a character network, either by running a Tessel compute graph or
 * through hand-written layers whose weights come out of the same model. PrepareSpecializedNetwork
 * runs first: it checks the model, copies its weights into SpecializedNetParams and, if asked,
 * converts them to 16-bit or 8-bit integers. The RunSpecializedLayer functions then turn an image
 * into the features that the first dense layer or the cut-down graph reads, while CopyPixToTensor
 * fills a tensor with plain pixels. The client's methods differ in which context they use and in
 * whether they empty the input tensors, but all of them end in Scores, which picks the graph or
 * the dense layers and writes sparse pairs or dense rows. The integer paths depend on fixed scales
 * shared by the code that quantises and the code that runs, so the two sides must change together.
 */
#include "ocr/scene/classifiers/tessel_classifier_client.h"

#include <leptonica/allheaders.h>
#include <math.h>
#include <string.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <string>

#include "base/stringprintf.h"
#include "base/vector_clones.h"
#include "nn/proto/operator_params.pb.h"
#include "ocr/scene/classifiers/tessel_classifier_client_kernels.h"
#include "ocr/scene/utils/quant_util.h"
#include "util/timer/cycle_timer.h"

namespace ocr {
namespace scene {

using norvane::tessel::ComputeContext;
using norvane::tessel::ComputeGraph;
using norvane::tessel::ComputeGraphProto;
using norvane::tessel::GenericTensor;
using norvane::tessel::OperatorProto;
using norvane::tessel::SoftmaxActivationParam;
using norvane::tessel::Tensor;
using norvane::tessel::TensorProto;

// The constructor sets beta on operators of this name, and TakeSoftmaxScale requires the last
// operator of a fully specialised model to carry it.
const char kSoftmaxOpName[] = "SoftmaxActivation";

namespace {

// Logits this far below the maximum are not exponentiated.
constexpr float kSoftmaxCutoff = -6.0f;

// Converts to an integer type without the undefined behaviour of an out-of-range cast: 40000
// becomes 32767 for int16_t, -40000 becomes -32768, and NaN becomes 0. The fraction is dropped
// toward zero.
template <typename T>
T SaturateCast(double v) {
  // Negating the comparison makes NaN enter this branch too, since every comparison with NaN is
  // false; a plain v < min would let it through to the cast.
  if (!(v >= static_cast<double>(std::numeric_limits<T>::min()))) {
    return std::isnan(v) ? T(0) : std::numeric_limits<T>::min();
  }
  if (v > static_cast<double>(std::numeric_limits<T>::max())) return std::numeric_limits<T>::max();
  return static_cast<T>(v);
}

// ---- Front layer ----

void CheckImageSize(const Pix* pix, int width, int height) {
  CHECK(pix != nullptr);
  CHECK_EQ(pixGetDepth(pix), 8) << "The front layer takes 8-bit grey images.";
  const int w = pixGetWidth(pix);
  const int h = pixGetHeight(pix);
  CHECK_AS(w == width, "pix->w == kWidth") << "(" << w << " vs. " << width << ")";
  CHECK_AS(h == height, "pix->h == kHeight") << "(" << h << " vs. " << height << ")";
}

// The layers below walk these vectors through raw pointers, so the sizes have to be right
// beforehand. A convolution kernel takes 10 values (nine weights, then its bias) and a projection
// kernel takes k + 1. With k = 8 and p = 12 that is 80 and 108 values.
void CheckFrontWeights(const SpecializedNetParams& nnp) {
  const int k = nnp.specialized_conv_kernels;
  const int p = nnp.projection_conv_kernels;
  CHECK_GT(p, 0) << "No projection kernels.";
  CHECK_EQ(nnp.specialized_conv_weights.size(), static_cast<size_t>(k) * 10);
  CHECK_EQ(nnp.projection_conv_weights.size(), static_cast<size_t>(p) * (k + 1));
}

// Padded input: pixel / 255 at (y + 1, x + 1), zero border.
template <int W, int H>
void PixToPaddedFloat(const Pix* pix, float* padded) {
  constexpr int PW = W + 2;
  memset(padded, 0, sizeof(float) * PW * (H + 2));
  // pixGetData takes a non-const Pix, hence the cast; the image is only read.
  const l_uint32* data = pixGetData(const_cast<Pix*>(pix));
  const int wpl = pixGetWpl(const_cast<Pix*>(pix));
  for (int y = 0; y < H; ++y) {
    // The words-per-line count is in 32-bit words, so it is applied to the word pointer, not to a
    // byte pointer. Rows are padded to whole words, which is why the width cannot be used as the
    // stride.
    const l_uint32* line = data + y * wpl;
    for (int x = 0; x < W; ++x) {
      padded[(y + 1) * PW + x + 1] = static_cast<float>(GET_DATA_BYTE(line, x)) * kGreyLevelInput;
    }
  }
}

// Padded 16-bit input: raw pixels at (y + 1, x + 1) of 28 x 26.
constexpr int kPadded16Width = 28;
void PixToPaddedInt16(const Pix* pix, int16_t* padded) {
  memset(padded, 0, sizeof(int16_t) * kPadded16Width * 26);
  const l_uint32* data = pixGetData(const_cast<Pix*>(pix));
  const int wpl = pixGetWpl(const_cast<Pix*>(pix));
  for (int y = 0; y < 24; ++y) {
    const l_uint32* line = data + y * wpl;
    for (int x = 0; x < 24; ++x) {
      // The pixel stays 0..255 here instead of being scaled to 0..1; FrontLayerInt16 makes up for
      // the factor with its shift by 8.
      padded[(y + 1) * kPadded16Width + x + 1] = static_cast<int16_t>(GET_DATA_BYTE(line, x));
    }
  }
}

// The convolution output at image position (y, x): the window's top-left
// corner is (y, x) of the padded input.
template <int PW>
inline float Conv3x3At(const float* padded, int y, int x, const float* w) {
  // Image pixel (y, x) lies at (y + 1, x + 1) of the padded input, so this window is centred on
  // it. The zero border lets the first and last rows and columns be computed without special
  // cases.
  const float* r0 = padded + y * PW + x;
  const float* r1 = r0 + PW;
  const float* r2 = r1 + PW;
  float v = w[0] * r0[0] + w[1] * r0[1] + w[2] * r0[2];
  v += w[3] * r1[0] + w[4] * r1[1] + w[5] * r1[2];
  v += w[6] * r2[0] + w[7] * r2[1] + w[8] * r2[2];
  return v + w[9];
}

// The maximum of bordered rows 2r + 1 .. 2r + 3 and columns 2c + 1 .. 2c + 3
// (image rows and columns 2r .. 2r + 2; index = image size is the border).
template <typename T, int PW>
inline T MaxPool3x3At(const T* conv, int r, int c) {
  // Windows are three wide and step by two, so neighbours share a row or column. With H = 24 the
  // last r is 11, which covers buffer rows 23 to 25; row 25 is border. Its zeros cannot beat a
  // real value because the activations stored there have been through a ReLU and are never
  // negative.
  const T* p = conv + (2 * r + 1) * PW + 2 * c + 1;
  T m = p[0];
  for (int i = 0; i < 3; ++i) {
    for (int j = 0; j < 3; ++j) m = std::max(m, p[i * PW + j]);
  }
  return m;
}

// Handles one kernel k. The conv buffer is shared by successive kernels: only its interior is
// rewritten, so the zero border that the caller set up stays valid for the pooling.
template <int W, int H, int K, bool kRelu6>
void ConvReluMaxPoolFloat(const float* padded, const float* w, int k, float* conv, float* pooled) {
  constexpr int PW = W + 2;
  for (int y = 0; y < H; ++y) {
    for (int x = 0; x < W; ++x) {
      float v = std::max(Conv3x3At<PW>(padded, y, x, w), 0.0f);
      if (kRelu6) v = std::min(v, 6.0f);
      conv[(y + 1) * PW + x + 1] = v;
    }
  }
  for (int r = 0; r < H / 2; ++r) {
    for (int c = 0; c < W / 2; ++c) {
      // Results are interleaved by kernel, with all K values of a position side by side, because
      // the projection reads them as one contiguous vector.
      pooled[(r * (W / 2) + c) * K + k] = MaxPool3x3At<float, PW>(conv, r, c);
    }
  }
}

// The output must hold (H / 2) * (W / 2) * projection_conv_kernels floats, ordered by position and
// then by projection kernel. For 24 x 24 images there are 144 positions, for 36 x 24 images 216.
template <int W, int H, int K, bool kRelu6>
void FrontLayerFloat(const Pix* pix, const SpecializedNetParams& nnp, float* output) {
  constexpr int PW = W + 2;
  constexpr int PH = H + 2;
  constexpr int kPositions = (H / 2) * (W / 2);
  float padded[PW * PH];
  float conv[PW * PH];
  float pooled[kPositions * K];
  PixToPaddedFloat<W, H>(pix, padded);
  // Clearing once is enough, since no kernel writes the border that MaxPool3x3At reads.
  memset(conv, 0, sizeof(conv));
  const float* cw = nnp.specialized_conv_weights.data();
  for (int k = 0; k < K; ++k) {
    ConvReluMaxPoolFloat<W, H, K, kRelu6>(padded, cw + k * 10, k, conv, pooled);
  }
  const int num_proj = nnp.projection_conv_kernels;
  const float* pw = nnp.projection_conv_weights.data();
  for (int pos = 0; pos < kPositions; ++pos) {
    const float* in = pooled + pos * K;
    float* out = output + pos * num_proj;
    for (int p = 0; p < num_proj; ++p) {
      // Each projection kernel has K weights followed by its bias, hence the stride of K + 1 and
      // the bias at wp[K].
      const float* wp = pw + p * (K + 1);
      float v = 0;
      for (int k = 0; k < K; ++k) v += wp[k] * in[k];
      v = std::max(v + wp[K], 0.0f);
      if (kRelu6) v = std::min(v, 6.0f);
      out[p] = v;
    }
  }
}

// The same layer in fixed point. Weights, biases and activations are in units of 1/512, matching
// the factor that PrepareSpecializedNetwork applies, and the output goes back to float. The output
// layout is that of FrontLayerFloat.
template <int K, bool kRelu6>
void FrontLayerInt16(const Pix* pix, const SpecializedNetParams& nnp, float* output) {
  constexpr int W = 24;
  constexpr int H = 24;
  // This buffer is 26 wide while the padded input is 28 wide, so the two need their own strides
  // when indexing.
  constexpr int CW = W + 2;  // bordered convolution buffer
  constexpr int kPositions = (H / 2) * (W / 2);
  int16_t padded[kPadded16Width * 26];
  int16_t conv[CW * (H + 2)];
  int16_t pooled[kPositions * K];
  PixToPaddedInt16(pix, padded);
  memset(conv, 0, sizeof(conv));
  const int16_t* cw = nnp.specialized_conv_weights_int16.data();
  for (int k = 0; k < K; ++k) {
    const int16_t* w = cw + k * 10;
    for (int y = 0; y < H; ++y) {
      for (int x = 0; x < W; ++x) {
        const int16_t* r0 = padded + y * kPadded16Width + x;
        int32_t acc = 0;
        for (int i = 0; i < 3; ++i) {
          for (int j = 0; j < 3; ++j) acc += w[i * 3 + j] * r0[i * kPadded16Width + j];
        }
        // The bias is raised by 256 to the scale of the weight-times-pixel sum, and the shift
        // brings both back to units of 1/512; dividing by 256 stands in for the 255 of the pixel
        // scale. With one weight of 0.5 (256), a pixel of 255 and a bias of 1.0 (512), this gives
        // (131072 + 65280) >> 8 = 767, about 1.498 against an exact 1.5.
        int32_t v = (static_cast<int32_t>(w[9]) * 256 + acc) >> 8;
        if (v < 0) v = 0;
        int16_t s = static_cast<int16_t>(v);
        // 3072 is 6.0 in units of 1/512.
        if (kRelu6) s = std::min<int16_t>(s, 3072);
        conv[(y + 1) * CW + x + 1] = s;
      }
    }
    for (int r = 0; r < H / 2; ++r) {
      for (int c = 0; c < W / 2; ++c) {
        pooled[(r * (W / 2) + c) * K + k] = MaxPool3x3At<int16_t, CW>(conv, r, c);
      }
    }
  }
  const int num_proj = nnp.projection_conv_kernels;
  const int16_t* pw = nnp.projection_conv_weights_int16.data();
  for (int pos = 0; pos < kPositions; ++pos) {
    const int16_t* in = pooled + pos * K;
    float* out = output + pos * num_proj;
    for (int p = 0; p < num_proj; ++p) {
      const int16_t* wp = pw + p * (K + 1);
      int32_t sum = 0;
      for (int k = 0; k < K; ++k) sum += wp[k] * in[k];
      // A product of two values in units of 1/512 needs a shift by 9 to return to that unit; the
      // bias is already in it and is added afterwards. A weight of 256 and an input of 767 give
      // 196352 >> 9 = 383, which the next line turns into about 0.748.
      const int32_t v = wp[K] + (sum >> 9);
      float f = v < 0 ? 0.0f : static_cast<float>(v) * 0.001953125f;
      if (kRelu6) f = std::min(f, 6.0f);
      out[p] = f;
    }
  }
}

// Chooses the arithmetic from what the parameters hold: 16-bit weights, when present, win over the
// float ones. The kernel count and the ReLU6 choice are template arguments, so buffers have fixed
// sizes and the clipping test is settled at compile time.
template <int K>
void Run24x24(const Pix* pix, const SpecializedNetParams& nnp, float* output) {
  if (!nnp.specialized_conv_weights_int16.empty()) {
    // CheckFrontWeights has checked the float vectors only; equal sizes carry that result over to
    // the 16-bit vectors, which are read without further checks.
    CHECK_EQ(nnp.specialized_conv_weights_int16.size(), nnp.specialized_conv_weights.size());
    CHECK_EQ(nnp.projection_conv_weights_int16.size(), nnp.projection_conv_weights.size());
    if (nnp.use_relu6) {
      FrontLayerInt16<K, true>(pix, nnp, output);
    } else {
      FrontLayerInt16<K, false>(pix, nnp, output);
    }
  } else if (nnp.use_relu6) {
    FrontLayerFloat<24, 24, K, true>(pix, nnp, output);
  } else {
    FrontLayerFloat<24, 24, K, false>(pix, nnp, output);
  }
}

// ---- Scores ----

// The sparse pairs of one sample (see dense_internal::AppendSparse), with
// the kept top class logged.
void AppendSparse(const float* values, int32_t num_classes, float threshold, bool strict,
                  bool keep_top, int32_t first_class, SparseScores* out) {
  // A pair is (score, class). On a true result the last pair in out is the top class that was
  // kept, which is what the log line reads.
  if (dense_internal::AppendSparse(values, num_classes, threshold, strict, keep_top, first_class,
                                   out)) {
    VLOG(1) << "Keeping top scoring class " << out->back().second << " with score "
            << out->back().first;
  }
}

// With `taken` (the same tensors as `tensor_vec`), the context takes the
// inputs over instead of copying them.
bool GeneralScores(const std::vector<const GenericTensor*>& tensor_vec,
                   const std::vector<GenericTensor*>* taken, ComputeContext* context, bool keep_top,
                   int32_t first_class, std::vector<std::vector<float>>* dense_scores,
                   std::vector<SparseScores>* sparse_scores, float threshold) {
  // The batch size is read before the run because a taken tensor belongs to the context
  // afterwards.
  const int32_t num_samples = tensor_vec[0]->Get<float>().batch();
  if (num_samples <= 0) return false;
  if (taken != nullptr) {
    context->ComputeWithTakenTensors(*taken);
  } else {
    context->ComputeWithTensor(tensor_vec);
  }
  const Tensor<float>& out = context->GetOutput(0)->Get<float>();
  const int32_t count = out.count();
  // The class count is not stored anywhere; it follows from the output size. 200 values for 2
  // samples mean 100 classes, while 201 values fail here and leave the score vectors untouched.
  if (count == 0 || count % num_samples != 0) return false;
  const int32_t num_classes = count / num_samples;
  const float* data = out.data();
  // Sparse output takes precedence: when both pointers are given, dense_scores is not written.
  // Samples are added after whatever the vector already holds, and the check below confirms one
  // new entry per sample.
  if (sparse_scores != nullptr) {
    const size_t start = sparse_scores->size();
    for (int32_t s = 0; s < num_samples; ++s) {
      sparse_scores->emplace_back();
      AppendSparse(data + s * num_classes, num_classes, threshold, /*strict=*/true, keep_top,
                   first_class, &sparse_scores->back());
    }
    CHECK_EQ(sparse_scores->size() - start, static_cast<size_t>(num_samples));
  } else if (dense_scores != nullptr) {
    for (int32_t s = 0; s < num_samples; ++s) {
      dense_scores->emplace_back(data + s * num_classes, data + (s + 1) * num_classes);
    }
  }
  return true;
}

// The client's own quantiser: QuantizeToInt8's arithmetic, with its
// saturation line at verbose level 1 even when nothing saturated.
void QuantizeInput(const float* input, int32_t rows, int32_t dim, int8_t* output, float scale) {
  // Widened before multiplying, so that a large batch cannot overflow 32 bits.
  const int64_t n = static_cast<int64_t>(rows) * dim;
  // The counting pass goes over the whole input a second time, so it runs only when its result
  // will be logged.
  if (VLOG_IS_ON(1)) {
    int64_t saturated = 0;
    for (int64_t i = 0; i < n; ++i) {
      const float y = input[i] * scale;
      // The second test is negated so that NaN is counted as well.
      if (y > 127.0f || !(y >= -128.0f)) ++saturated;
    }
    VLOG(1) << "Saturated " << saturated << " % " << (n > 0 ? saturated * 100.0 / n : 0.0)
            << " scale " << scale;
  }
  QuantizeValues(input, n, scale, output);
}

// Runs the layers in turn, with the activations alternating between two buffers. Hidden layers add
// the bias and apply ReLU or ReLU6; the last layer writes straight to logits and skips the
// activation, because softmax needs the negative values too. The logits buffer must hold n times
// the last out_dim.
void FloatLayers(const std::vector<GemmParams>& layers, const float* input, int32_t n,
                 float* logits) {
  // Only output widths matter here, since the input is read where it lies.
  int32_t widest = 0;
  for (const GemmParams& gp : layers) widest = std::max(widest, gp.out_dim);
  // The activations are kept per thread for batches up to this many floats
  // (one glyph's are a few dozen); a larger batch has its own. Every layer
  // writes all it reads next, so no value of an earlier call is read.
  constexpr size_t kKeptActivations = 1 << 16;
  // Being thread-local, the buffers spare an allocation per call without being shared between
  // threads. They grow to at most 65536 floats each: one sample with a widest layer of 200 uses
  // 200, while 400 such samples need 80000 and go to the local vectors.
  thread_local std::vector<float> kept_a, kept_b;
  std::vector<float> own_a, own_b;
  const size_t count = static_cast<size_t>(n) * widest;
  std::vector<float>& a = count <= kKeptActivations ? kept_a : own_a;
  std::vector<float>& b = count <= kKeptActivations ? kept_b : own_b;
  // Both buffers get their final size before the loop, which holds pointers into them and compares
  // those pointers to pick the next target.
  a.resize(count);
  b.resize(count);
  const float* cur = input;
  for (size_t l = 0; l < layers.size(); ++l) {
    const GemmParams& gp = layers[l];
    const bool last = l + 1 == layers.size();
    // The first layer reads the caller's input, which is neither buffer, and so writes to a; the
    // next writes to b, then a again. A layer thus never overwrites what it is reading.
    float* out = last ? logits : (cur == a.data() ? b.data() : a.data());
    dense_internal::FloatDense(cur, n, gp.weights.get(), gp.in_dim, gp.out_dim, out);
    // TakeDenseLayers stores the out_dim biases directly behind the out_dim * in_dim weights in
    // one allocation.
    const float* bias = gp.weights.get() + static_cast<size_t>(gp.out_dim) * gp.in_dim;
    for (int32_t s = 0; s < n; ++s) {
      float* row = out + static_cast<size_t>(s) * gp.out_dim;
      for (int32_t o2 = 0; o2 < gp.out_dim; ++o2) {
        float v = row[o2] + bias[o2];
        if (!last) {
          v = std::max(v, 0.0f);
          if (gp.use_relu6) v = std::min(v, 6.0f);
        }
        row[o2] = v;
      }
    }
    cur = out;
  }
}

// Integer products and one float scaling each: the same bits in every form.
CALYRA_AVX2_CLONES void Int16Layers(const std::vector<GemmParams>& layers, const float* input,
                                    int32_t n, float* logits) {
  // Unlike in FloatLayers, the converted input also lives in buffer a, so the first in_dim counts
  // toward the width.
  int32_t widest = layers[0].in_dim;
  for (const GemmParams& gp : layers) widest = std::max(widest, gp.out_dim);
  std::vector<int16_t> a(static_cast<size_t>(n) * widest), b(a.size());
  const size_t in_count = static_cast<size_t>(n) * layers[0].in_dim;
  dense_internal::ToInt16(input, in_count, a.data());
  const int16_t* cur = a.data();
  for (size_t l = 0; l < layers.size(); ++l) {
    const GemmParams& gp = layers[l];
    const bool last = l + 1 == layers.size();
    // The converted input starts in a, so the first layer writes to b. The last layer leaves this
    // buffer alone and fills logits.
    int16_t* out = cur == a.data() ? b.data() : a.data();
    const int16_t* w = gp.weights_int16.get();
    const int16_t* bias = w + static_cast<size_t>(gp.out_dim) * gp.in_dim;
    for (int32_t s = 0; s < n; ++s) {
      const int16_t* x = cur + static_cast<size_t>(s) * gp.in_dim;
      uint32_t sums[4] = {0, 0, 0, 0};
      for (int32_t o = 0; o < gp.out_dim; ++o) {
        // Wrapping 32-bit sums: extreme weights must not be undefined. Rows
        // four at a time; the last group may repeat a row.
        if (o % 4 == 0) {
          const int16_t* rows[4];
          for (int r = 0; r < 4; ++r) {
            // With out_dim = 6, the group starting at o = 4 uses rows 4, 5, 5, 5. The two surplus
            // sums are never read, and no row past the end of the weights is touched.
            rows[r] = w + static_cast<size_t>(std::min(o + r, gp.out_dim - 1)) * gp.in_dim;
          }
          dense_internal::Int16Dots4(x, rows, gp.in_dim, sums);
        }
        const uint32_t acc = sums[o % 4];
        // Weights and activations are in units of 1/256, so their product needs a shift by 8 to
        // return to that unit: 1.5 * 2.0 is 384 * 512 = 196608, and shifted it is 768, or 3.0. The
        // cast to int32_t comes before the shift so that a negative sum keeps its sign.
        const int16_t y = static_cast<int16_t>(static_cast<int32_t>(acc) >> 8);
        if (last) {
          const int16_t z = static_cast<int16_t>(y + bias[o]);
          // The factor is 1/256, which undoes the fixed-point unit.
          logits[static_cast<size_t>(s) * gp.out_dim + o] = static_cast<float>(z) * 0.00390625f;
        } else {
          int32_t z = static_cast<int32_t>(y) + bias[o];
          z = std::max(z, 0);
          // 1536 is 6.0 in units of 1/256.
          if (gp.use_relu6) z = std::min(z, 1536);
          out[static_cast<size_t>(s) * gp.out_dim + o] = static_cast<int16_t>(z);
        }
      }
    }
    cur = out;
  }
}

// With step_ms, appends each step's milliseconds; without, reads no clock.
void Int8Layers(const std::vector<GemmParams>& layers, const float* input, int32_t n, float* logits,
                std::vector<double>* step_ms) {
  // Buffer a receives the quantised input first, so the width has to cover in_dim as well as the
  // outputs.
  int32_t widest = layers[0].in_dim;
  for (const GemmParams& gp : layers) widest = std::max(widest, gp.out_dim);
  std::vector<int8_t> a(static_cast<size_t>(n) * widest), b(a.size());
  CycleTimer timer;
  // The first entry in step_ms is the quantisation of the input; one entry per dense layer
  // follows.
  if (step_ms != nullptr) timer.Start();
  QuantizeInput(input, n, layers[0].in_dim, a.data(), layers[0].input_scale);
  if (step_ms != nullptr) step_ms->push_back(timer.GetSeconds() * 1000.0);
  const int8_t* cur = a.data();
  for (size_t l = 0; l < layers.size(); ++l) {
    const GemmParams& gp = layers[l];
    if (step_ms != nullptr) timer.Start();
    if (l + 1 == layers.size()) {
      // The integer sums are at input_scale * weight_scale, and the reciprocal takes them back to
      // real logits. The 32-bit biases were prepared at that same product scale by
      // QuantizeLayerEightBit.
      BiasLayer(cur, gp.weights_int8.get(), gp.bias_int32.get(), n, gp.in_dim, gp.out_dim, logits,
                1.0f / (gp.input_scale * gp.weight_scale));
    } else {
      int8_t* out = cur == a.data() ? b.data() : a.data();
      // Rescales straight from this layer's product scale to the scale the next layer expects,
      // with no float step between. With scales of 10 for the input, 50 for the weights and 20 for
      // the next input, a sum of 1000 stands for 2.0 and becomes 1000 * 20 / 500 = 40, which is
      // 2.0 at scale 20.
      ReluLayer(cur, gp.weights_int8.get(), gp.bias_int32.get(), n, gp.in_dim, gp.out_dim, out,
                layers[l + 1].input_scale / (gp.input_scale * gp.weight_scale));
      cur = out;
    }
    if (step_ms != nullptr) step_ms->push_back(timer.GetSeconds() * 1000.0);
  }
}

// Runs the dense layers on tensor_vec[0] and applies softmax here rather than in a graph. The
// layer list must not be empty, which Scores makes sure of. An empty batch returns true with no
// rows, whereas GeneralScores returns false for one.
bool SpecializedScores(const std::vector<const GenericTensor*>& tensor_vec,
                       const SpecializedNetParams& nnp, bool keep_top, int32_t first_class,
                       std::vector<std::vector<float>>* dense_scores,
                       std::vector<SparseScores>* sparse_scores, float threshold) {
  const std::vector<GemmParams>& layers = nnp.gemm_layers;
  const Tensor<float>& in = tensor_vec[0]->Get<float>();
  const int32_t n = in.batch();
  CHECK_GE(n, 0);
  // The front layer or the caller must have produced what the first dense
  // layer reads; anything else would read past the input.
  CHECK_EQ(static_cast<int64_t>(in.count()), static_cast<int64_t>(n) * layers[0].in_dim)
      << "Input does not match the first dense layer.";
  const Quantization quantization = layers[0].quantization();
  // One routine runs all the layers, so they must share one arithmetic. Quantising a layer frees
  // its float weights, so a mixture would leave the float routine without weights to read.
  for (const GemmParams& gp : layers) {
    CHECK_EQ(gp.quantization(), quantization) << "Dense layers of mixed arithmetic.";
    CHECK(quantization || gp.weights != nullptr);
  }
  const int32_t out_dim = layers.back().out_dim;
  std::vector<float> logits(static_cast<size_t>(n) * out_dim, 0.0f);
  // The clock is read only for the log line: a glyph's layers take a few
  // microseconds, of which the reads were a share.
  const bool timed = VLOG_IS_ON(1);
  std::vector<double> step_ms;
  CycleTimer timer;
  if (quantization == NONE) {
    if (timed) timer.Start();
    FloatLayers(layers, in.data(), n, logits.data());
    if (timed) step_ms.push_back(timer.GetSeconds() * 1000.0);
  } else if (quantization == INT16) {
    if (timed) timer.Start();
    Int16Layers(layers, in.data(), n, logits.data());
    if (timed) step_ms.push_back(timer.GetSeconds() * 1000.0);
  } else {
    CHECK_EQ(quantization, INT8);
    Int8Layers(layers, in.data(), n, logits.data(), timed ? &step_ms : nullptr);
  }
  if (timed) {
    std::string line;
    double total = 0;
    for (double ms : step_ms) {
      line += StringPrintf("%.2f ", ms);
      total += ms;
    }
    line += StringPrintf(" = %.2f", total);
    LOG(INFO) << line;
  }

  if (sparse_scores != nullptr) {
    // Entry s belongs to sample s, so the vector is sized to the batch up front instead of growing
    // per sample.
    sparse_scores->resize(n);
  } else if (dense_scores != nullptr) {
    dense_scores->resize(n);
  }
  std::vector<float> values(out_dim);
  for (int32_t s = 0; s < n; ++s) {
    const float* lg = logits.data() + static_cast<size_t>(s) * out_dim;
    // Subtracting the largest logit makes the largest exponent 0, so exp cannot overflow and
    // finite logits give a sum of at least 1. Logits 3, 1 and -4 become 0, -2 and -7; the first
    // two give 1 and 0.135, which after division are 0.881 and 0.119, while the third is past the
    // cutoff.
    float m = lg[0];
    for (int32_t c = 1; c < out_dim; ++c) m = std::max(m, lg[c]);
    float sum = 0;
    for (int32_t c = 0; c < out_dim; ++c) {
      const float d = lg[c] - m;
      if (d > kSoftmaxCutoff) {
        values[c] = std::exp(d);
        sum += values[c];
      } else {
        // Below every non-negative threshold, in the order of the logits.
        values[c] = d;
      }
    }
    const float inv = 1.0f / sum;
    for (int32_t c = 0; c < out_dim; ++c) {
      // Repeats the cutoff test so that only exponentials are normalised; the differences kept for
      // cut-off classes stay negative.
      if (lg[c] - m > kSoftmaxCutoff) values[c] *= inv;
    }
    if (sparse_scores != nullptr) {
      AppendSparse(values.data(), out_dim, threshold, /*strict=*/false, keep_top, first_class,
                   &(*sparse_scores)[s]);
    } else if (dense_scores != nullptr) {
      std::vector<float>& row = (*dense_scores)[s];
      row.assign(out_dim, 0.0f);
      for (int32_t c = 0; c < out_dim; ++c) {
        if (lg[c] - m > kSoftmaxCutoff) row[c] = values[c];
      }
    }
  }
  return true;
}

// Layout B of the eight-bit layers: per group of four units and block of 16
// inputs, 16 weights of each unit in turn.
void InterleaveLayoutB(const int8_t* rows, int32_t out_dim, int32_t in_dim, int8_t* output) {
  // Both divisions would drop a remainder, so in_dim must be a multiple of 16 and out_dim a
  // multiple of 4; QuantizeLayerEightBit checks this before calling.
  const int32_t blocks = in_dim / 16;
  for (int32_t g = 0; g < out_dim / 4; ++g) {
    for (int32_t b = 0; b < blocks; ++b) {
      for (int32_t r = 0; r < 4; ++r) {
        // A group and block pair fills 64 bytes, 16 for each of four units. With in_dim = 32, unit
        // 5 is r = 1 of group 1, and its second block goes from offset 5 * 32 + 16 = 176 to (1 * 2
        // + 1) * 64 + 16 = 208.
        memcpy(output + (static_cast<size_t>(g) * blocks + b) * 64 + r * 16,
               rows + static_cast<size_t>(4 * g + r) * in_dim + b * 16, 16);
      }
    }
  }
}

// The scores of the general graph in `context` or of the specialised
// network; with `taken` (the same tensors as `tensor_vec`) the context takes
// the inputs over.
bool Scores(const std::vector<const GenericTensor*>& tensor_vec,
            const std::vector<GenericTensor*>* taken, ComputeContext* context,
            const SpecializedNetParams* nnp, bool keep_top, int32_t first_class,
            std::vector<std::vector<float>>* dense_scores, std::vector<SparseScores>* sparse_scores,
            float threshold) {
  CHECK_GE(tensor_vec.size(), 1);
  CHECK(tensor_vec[0] != nullptr);
  // An empty layer list means that at most the front layer was specialised, so the graph does the
  // rest. ContextFor tests the same condition, and the two must agree: otherwise this branch would
  // be handed a null context.
  if (nnp == nullptr || nnp->gemm_layers.empty()) {
    CHECK(context != nullptr);
    return GeneralScores(tensor_vec, taken, context, keep_top, first_class, dense_scores,
                         sparse_scores, threshold);
  }
  // The taken tensors are not passed on, because this route only reads its input;
  // ComputeScoresTaking empties them later.
  return SpecializedScores(tensor_vec, *nnp, keep_top, first_class, dense_scores, sparse_scores,
                           threshold);
}

// A context of its own for a run of the general graph; the full
// specialisation does not touch the graph.
std::unique_ptr<ComputeContext> ContextFor(const ComputeGraph& graph,
                                           const SpecializedNetParams* nnp) {
  // Returning null is fine for this case because Scores requires a context only on the graph
  // route.
  if (nnp != nullptr && !nnp->gemm_layers.empty()) return nullptr;
  return std::unique_ptr<ComputeContext>(graph.NewContext());
}

}  // namespace

// ---- The client ----

TesselClassifierClient::TesselClassifierClient(const ComputeGraphProto& proto,
                                               float softmax_scale) {
  // A scale of zero or below keeps the model's own beta. Otherwise a copy is edited, since the
  // caller's proto is const, and the value goes to every operator with the softmax name.
  if (softmax_scale > 0) {
    ComputeGraphProto copy = proto;
    for (OperatorProto& op : *copy.mutable_ops()) {
      if (op.name() == kSoftmaxOpName) {
        op.MutableExtension(SoftmaxActivationParam::ext)->set_beta(softmax_scale);
      }
    }
    graph_.reset(new ComputeGraph(copy));
  } else {
    graph_.reset(new ComputeGraph(proto));
  }
  // A model without operators counts as taking an image; only a leading "Gemm" operator says
  // otherwise.
  image_input_ = !(proto.ops_size() > 0 && proto.ops(0).name() == "Gemm");
}

TesselClassifierClient::~TesselClassifierClient() = default;

// Each call that needs the graph gets a fresh context, released on return, so nothing from a run
// is kept in the client and the method can be const.
bool TesselClassifierClient::Classify(const std::vector<const GenericTensor*>& tensor_vec,
                                      const SpecializedNetParams* nnp, bool keep_top,
                                      int32_t first_class,
                                      std::vector<std::vector<float>>* dense_scores,
                                      std::vector<SparseScores>* sparse_scores,
                                      float threshold) const {
  const std::unique_ptr<ComputeContext> context = ContextFor(*graph_, nnp);
  return Scores(tensor_vec, nullptr, context.get(), nnp, keep_top, first_class, dense_scores,
                sparse_scores, threshold);
}

// Uses the graph's default context, which saves creating one per call but means that successive
// calls work in the same context. That is why this method, unlike Classify, is not const.
bool TesselClassifierClient::ClassifyWithSharedContext(
    const std::vector<const GenericTensor*>& tensor_vec, const SpecializedNetParams* nnp,
    bool keep_top, int32_t first_class, std::vector<std::vector<float>>* dense_scores,
    std::vector<SparseScores>* sparse_scores, float threshold) {
  return ComputeScores(tensor_vec, graph_->DefaultContext(), nnp, keep_top, first_class,
                       dense_scores, sparse_scores, threshold);
}

// For callers that manage their own context. It must not be null even when nnp makes the graph
// unnecessary, a stricter rule than the one ContextFor and Scores follow between them.
bool TesselClassifierClient::ComputeScores(const std::vector<const GenericTensor*>& tensor_vec,
                                           ComputeContext* context, const SpecializedNetParams* nnp,
                                           bool keep_top, int32_t first_class,
                                           std::vector<std::vector<float>>* dense_scores,
                                           std::vector<SparseScores>* sparse_scores,
                                           float threshold) {
  CHECK(context != nullptr);
  return Scores(tensor_vec, nullptr, context, nnp, keep_top, first_class, dense_scores,
                sparse_scores, threshold);
}

// Like Classify, but the graph may take the inputs over instead of copying them, and the caller's
// tensors are empty afterwards. The context may be null here, which is why ComputeScoresTaking
// leaves that check to Scores.
bool TesselClassifierClient::ClassifyTaking(const std::vector<GenericTensor*>& tensor_vec,
                                            const SpecializedNetParams* nnp, bool keep_top,
                                            int32_t first_class,
                                            std::vector<std::vector<float>>* dense_scores,
                                            std::vector<SparseScores>* sparse_scores,
                                            float threshold) const {
  const std::unique_ptr<ComputeContext> context = ContextFor(*graph_, nnp);
  return ComputeScoresTaking(tensor_vec, context.get(), nnp, keep_top, first_class, dense_scores,
                             sparse_scores, threshold);
}

// Combines the default context of ClassifyWithSharedContext with the emptied inputs of
// ClassifyTaking.
bool TesselClassifierClient::ClassifyWithSharedContextTaking(
    const std::vector<GenericTensor*>& tensor_vec, const SpecializedNetParams* nnp, bool keep_top,
    int32_t first_class, std::vector<std::vector<float>>* dense_scores,
    std::vector<SparseScores>* sparse_scores, float threshold) {
  return ComputeScoresTaking(tensor_vec, graph_->DefaultContext(), nnp, keep_top, first_class,
                             dense_scores, sparse_scores, threshold);
}

// Passes the same tensors twice, once as const pointers for reading and once as mutable ones for
// the context to take. Afterwards they are reset even if scoring returned false, so a caller who
// needs the values again must copy them first.
bool TesselClassifierClient::ComputeScoresTaking(const std::vector<GenericTensor*>& tensor_vec,
                                                 ComputeContext* context,
                                                 const SpecializedNetParams* nnp, bool keep_top,
                                                 int32_t first_class,
                                                 std::vector<std::vector<float>>* dense_scores,
                                                 std::vector<SparseScores>* sparse_scores,
                                                 float threshold) {
  CHECK_GE(tensor_vec.size(), 1);
  // A vector of T* does not convert to a vector of const T*, so a second vector of the same
  // pointers is built; the tensors themselves are not copied.
  const std::vector<const GenericTensor*> read(tensor_vec.begin(), tensor_vec.end());
  const bool ok = Scores(read, &tensor_vec, context, nnp, keep_top, first_class, dense_scores,
                         sparse_scores, threshold);
  // Left empty on every path, whether the context took them or not.
  for (GenericTensor* t : tensor_vec) {
    if (t != nullptr) t->Reset(nullptr);
  }
  return ok;
}

namespace {

// The front layer's parameters as a model file gives them: every index the
// specialised layer reads is checked first, since model files come from
// outside. Returns the number of convolution kernels.
int32_t CheckFrontLayer(const ComputeGraphProto& cg) {
  const int num_params = cg.embedded_params_size();
  CHECK_GE(num_params, 4) << "The model lacks its convolution and projection parameters.";
  // Later steps use one index for both lists: CutFrontLayer copies name i with parameter i, and
  // DenseLayerPairs sorts parameters by the names at the same positions.
  CHECK_EQ(cg.parameter_size(), num_params)
      << "Parameter names and embedded parameters differ in count.";
  // CutFrontLayer drops exactly five operators, so a model with fewer cannot contain the front
  // layer.
  CHECK_GE(cg.ops_size(), 5) << "The model lacks its front-layer operators.";
  // TakeFrontWeights reads these four through data(), whereas compressed parameters keep their
  // values in compressed_data().
  for (int i = 0; i < 4; ++i) {
    CHECK(cg.embedded_params(i).compress_mode() == TensorProto::NONE)
        << "Front-layer parameter " << i << " must hold float values.";
  }
  CHECK(cg.embedded_params(0).name() == "conv0_w" &&
        cg.embedded_params(0).height() == kConvHeight &&
        cg.embedded_params(0).width() == kConvWidth)
      << "Invalid first layer: " << cg.embedded_params(0).name();
  const int32_t k = cg.embedded_params(0).batch();
  CHECK_GT(k, 0) << "Invalid number of convolution kernels: " << k;
  CHECK_EQ(cg.embedded_params(0).data_size(), k * kConvHeight * kConvWidth)
      << "Convolution weights do not match " << k << " kernels.";
  CHECK_EQ(cg.embedded_params(1).data_size(), k)
      << "Convolution biases do not match " << k << " kernels.";
  CHECK(cg.embedded_params(2).name() == "proj0_w" || cg.embedded_params(2).name() == "conv1_w")
      << "Invalid layer " << cg.embedded_params(2).name();
  const int32_t p = cg.embedded_params(2).batch();
  CHECK_GT(p, 0) << "Invalid number of projection kernels: " << p;
  // Both sides are widened because the batch count comes from the model and its product with k
  // could overflow 32 bits.
  CHECK_EQ(static_cast<int64_t>(cg.embedded_params(2).data_size()), static_cast<int64_t>(p) * k)
      << "Projection weights do not match " << p << " x " << k << ".";
  CHECK_EQ(cg.embedded_params(3).data_size(), p)
      << "Projection biases do not match " << p << " kernels.";
  return k;
}

// The convolution and projection weights, each kernel's bias after its
// weights.
void TakeFrontWeights(const ComputeGraphProto& cg, int32_t k, bool use_relu6,
                      SpecializedNetParams* nnp) {
  nnp->specialized_conv_kernels = k;
  nnp->specialized_conv_weights.clear();
  const TensorProto& conv_w = cg.embedded_params(0);
  const TensorProto& conv_b = cg.embedded_params(1);
  for (int i = 0; i < conv_w.data_size(); ++i) {
    nnp->specialized_conv_weights.push_back(conv_w.data(i));
    // After the ninth weight of a kernel comes its bias: i = 17 ends kernel 1, and 17 / 9 = 1
    // picks that kernel's bias. This yields the stride of 10 that the convolution loops rely on.
    if (i % 9 == 8) nnp->specialized_conv_weights.push_back(conv_b.data(i / 9));
  }
  nnp->projection_conv_kernels = cg.embedded_params(2).batch();
  nnp->projection_conv_weights.clear();
  const TensorProto& proj_w = cg.embedded_params(2);
  const TensorProto& proj_b = cg.embedded_params(3);
  for (int i = 0; i < proj_w.data_size(); ++i) {
    nnp->projection_conv_weights.push_back(proj_w.data(i));
    // The same interleaving with k weights per projection kernel: for k = 8, i = 15 ends kernel 1
    // and appends bias 1.
    if (i % k == k - 1) nnp->projection_conv_weights.push_back(proj_b.data(i / k));
  }
  CHECK_EQ(nnp->projection_conv_weights.size(),
           static_cast<size_t>(nnp->projection_conv_kernels) * (nnp->specialized_conv_kernels + 1));
  nnp->use_relu6 = use_relu6;
}

// What a partly specialised model still runs as a graph: everything after
// the front layer, reading "input".
void CutFrontLayer(ComputeGraphProto* cg_proto) {
  CHECK_GT(cg_proto->ops_size(), 5) << "Nothing of the model is left after the front layer.";
  // Starting from a copy keeps the proto's other fields. It also leaves the original intact as the
  // source for the loops below until the result is assigned back.
  ComputeGraphProto rest = *cg_proto;
  rest.clear_parameter();
  rest.clear_embedded_params();
  rest.clear_ops();
  // The first four parameters and the first five operators form the front layer, whose weights
  // TakeFrontWeights has already copied out.
  for (int i = 4; i < cg_proto->embedded_params_size(); ++i) {
    rest.add_parameter(cg_proto->parameter(i));
    *rest.add_embedded_params() = cg_proto->embedded_params(i);
  }
  for (int i = 5; i < cg_proto->ops_size(); ++i) *rest.add_ops() = cg_proto->ops(i);
  // The operator that produced this input has just been removed, so its first input is renamed to
  // the one the caller supplies. Further inputs keep their names.
  OperatorProto* first = rest.mutable_ops(0);
  if (first->input_size() == 0) {
    first->add_input("input");
  } else {
    first->set_input(0, "input");
  }
  *cg_proto = rest;
}

// The dense layers' (weights, bias) pairs from parameter 4 on, shortest
// first: the order they run in.
std::vector<int> DenseLayerPairs(const ComputeGraphProto& cg) {
  const int num_params = cg.embedded_params_size();
  std::vector<int> pair_starts;
  // A model with just the four front-layer parameters has no dense layers; the empty result leaves
  // gemm_layers empty, which later sends Scores to the graph.
  if (num_params < 5) return pair_starts;
  CHECK_EQ((num_params - 4) % 2, 0)
      << "Dense parameters must come in (weights, bias) pairs: " << num_params - 4;
  for (int i = 4; i < num_params; i += 2) {
    // The last pair in the model must begin with "so" and the earlier ones with "nn". Only the
    // first name of each pair is tested.
    if (i == num_params - 2) {
      CHECK_EQ(cg.embedded_params(i).name().substr(0, 2), "so");
    } else {
      CHECK_EQ(cg.embedded_params(i).name().substr(0, 2), "nn");
    }
    pair_starts.push_back(i);
  }
  // A pair is ranked by the length of the shorter of its two parameter names. Pairs of equal
  // length keep the model's order thanks to the stable sort, and TakeDenseLayers then verifies
  // that the resulting order chains.
  auto shorter = [&cg](int i) {
    return std::min(cg.parameter(i).size(), cg.parameter(i + 1).size());
  };
  std::stable_sort(pair_starts.begin(), pair_starts.end(),
                   [&shorter](int a, int b) { return shorter(a) < shorter(b); });
  return pair_starts;
}

// Where each dense layer's weights and bias sit among the embedded
// parameters; the eight-bit quantisation reads them again.
struct DenseLayerIndex {
  // Both run parallel to gemm_layers: entry i belongs to layer i in running order, not in the
  // model's order.
  std::vector<int> weights, bias;
};

// One GemmParams a dense layer, with float weights (the bias after them)
// unless the model stores them as eight bits.
DenseLayerIndex TakeDenseLayers(const ComputeGraphProto& cg, bool quantize_weights,
                                bool use_8bit_quantization, bool use_relu6,
                                SpecializedNetParams* nnp) {
  nnp->gemm_layers.clear();
  DenseLayerIndex index;
  for (int start : DenseLayerPairs(cg)) {
    int wi = start;
    int bi = start + 1;
    // Either member of a pair may come first in the model, so the name decides which one is the
    // bias.
    if (cg.embedded_params(start).name().find("bias") != std::string::npos) std::swap(wi, bi);
    const TensorProto& w = cg.embedded_params(wi);
    GemmParams gp;
    gp.out_dim = w.batch();
    CHECK_GT(gp.out_dim, 0) << "Invalid dense layer " << w.name();
    CHECK(w.compress_mode() == TensorProto::NONE || w.compress_mode() == TensorProto::INT8)
        << "Unsupported weight encoding of " << w.name();
    const bool int8_weights = w.compress_mode() == TensorProto::INT8;
    // An eight-bit weight takes one byte of compressed_data, a float weight one entry of data, so
    // either size counts weights. 3200 weights for 100 units give in_dim = 32.
    const int64_t count = int8_weights ? static_cast<int64_t>(w.compressed_data().size())
                                       : static_cast<int64_t>(w.data_size());
    CHECK_EQ(count % gp.out_dim, 0)
        << "Weights of " << w.name() << " do not divide into " << gp.out_dim << " units.";
    gp.in_dim = static_cast<int32_t>(count / gp.out_dim);
    gp.use_relu6 = use_relu6;
    CHECK_EQ(cg.embedded_params(bi).data_size(), gp.out_dim);
    // Each layer reads the outputs of the one before it, so a mismatch here means a wrong order or
    // a broken model, and running it would read past an activation row.
    if (!nnp->gemm_layers.empty()) {
      CHECK_EQ(gp.in_dim, nnp->gemm_layers.back().out_dim)
          << "Dense layer " << w.name() << " does not read the layer before it.";
    }
    if (int8_weights) {
      // Weights stored as bytes get no float copy, so the eight-bit route is the only one that can
      // run them.
      CHECK(quantize_weights && use_8bit_quantization);
      CHECK_GT(cg.embedded_params(wi).compressed_data().size(), 0);
    } else {
      const size_t n = static_cast<size_t>(count);
      // The extra out_dim entries hold the biases behind the weights, the layout that FloatLayers
      // and both quantisers expect.
      gp.weights = AllocateAligned<float>(n + gp.out_dim);
      std::copy(w.data().begin(), w.data().end(), gp.weights.get());
      const TensorProto& b = cg.embedded_params(bi);
      std::copy(b.data().begin(), b.data().end(), gp.weights.get() + n);
    }
    index.weights.push_back(wi);
    index.bias.push_back(bi);
    nnp->gemm_layers.push_back(std::move(gp));
  }
  return index;
}

// The softmax's beta, folded into the last float layer's weights.
void TakeSoftmaxScale(const ComputeGraphProto& cg, SpecializedNetParams* nnp) {
  // The index is valid because CheckFrontLayer has already required at least five operators.
  const OperatorProto& last_op = cg.ops(cg.ops_size() - 1);
  CHECK_EQ(last_op.name(), kSoftmaxOpName);
  nnp->softmax_scale = 1.0f;
  if (!last_op.HasExtension(SoftmaxActivationParam::ext)) return;
  nnp->softmax_scale = last_op.GetExtension(SoftmaxActivationParam::ext).beta();
  if (nnp->softmax_scale != 1.0f && !nnp->gemm_layers.empty() &&
      nnp->gemm_layers.back().weights != nullptr) {
    GemmParams& gp = nnp->gemm_layers.back();
    // The + 1 takes in the biases, so the whole logit is scaled: with beta 2, logits of 1 and 3
    // become 2 and 6. SpecializedScores can then apply a plain softmax.
    const size_t n = static_cast<size_t>(gp.in_dim + 1) * gp.out_dim;
    for (size_t i = 0; i < n; ++i) gp.weights[i] *= nnp->softmax_scale;
  }
}

// Dense layer I as eight-bit weights in the interleaved layout, with its
// bias at the layer's scales: from its float weights, or from the model's
// own eight-bit ones.
void QuantizeLayerEightBit(const ComputeGraphProto& cg, const DenseLayerIndex& index, size_t i,
                           const std::vector<float>& input_scales,
                           const std::vector<float>* weight_scales, SpecializedNetParams* nnp) {
  const size_t num_layers = nnp->gemm_layers.size();
  GemmParams& gp = nnp->gemm_layers[i];
  // The list holds either one scale shared by all layers or one per layer;
  // PrepareSpecializedNetwork has checked its length.
  gp.input_scale = input_scales[input_scales.size() == 1 ? 0 : i];
  const bool given = weight_scales != nullptr;
  const float given_scale = given ? (*weight_scales)[weight_scales->size() == 1 ? 0 : i] : 0.0f;
  // The interleaved layout reads whole blocks of 16 inputs and 4 units.
  const int32_t dim = gp.in_dim;
  const int32_t batch = gp.out_dim;
  CHECK_EQ(dim & 15, 0) << "Eight-bit layers need a multiple of 16 inputs.";
  CHECK_EQ(batch & 3, 0) << "Eight-bit layers need a multiple of 4 units.";
  const size_t n = static_cast<size_t>(gp.in_dim) * gp.out_dim;
  gp.weights_int8 = AllocateAligned<int8_t>(n);
  std::vector<float> bias(gp.out_dim);
  if (gp.weights != nullptr) {
    float max_abs = 0;
    for (size_t j = 0; j < n; ++j) max_abs = std::max(max_abs, std::fabs(gp.weights[j]));
    // Without a given scale, the weight of largest magnitude is mapped to 127 in magnitude: a
    // maximum of 0.5 gives a scale of 254. If all weights are zero, 1 is used to avoid dividing by
    // zero.
    gp.weight_scale = given ? given_scale : (max_abs > 0 ? 127.0f / max_abs : 1.0f);
    std::vector<int8_t> rows(n);
    // Each unit is passed as one row, which is the row-major form that InterleaveLayoutB reads.
    QuantizeInput(gp.weights.get(), gp.out_dim, gp.in_dim, rows.data(), gp.weight_scale);
    InterleaveLayoutB(rows.data(), gp.out_dim, gp.in_dim, gp.weights_int8.get());
    std::copy(gp.weights.get() + n, gp.weights.get() + n + gp.out_dim, bias.begin());
  } else {
    const TensorProto& w = cg.embedded_params(index.weights[i]);
    // The interleaving copies n bytes from this string, so its length has to match first.
    CHECK_EQ(w.compressed_data().size(), n) << "Eight-bit weights of " << w.name();
    CHECK(w.scale() > 0) << "Invalid scale of " << w.name() << ": " << w.scale();
    InterleaveLayoutB(reinterpret_cast<const int8_t*>(w.compressed_data().data()), gp.out_dim,
                      gp.in_dim, gp.weights_int8.get());
    // The model stores the real value of one step, the inverse of the multiplier used here: 0.01
    // becomes 100.
    gp.weight_scale = given ? given_scale : 1.0f / w.scale();
    if (i + 1 == num_layers && nnp->softmax_scale != 1.0f) gp.weight_scale /= nnp->softmax_scale;
    const TensorProto& b = cg.embedded_params(index.bias[i]);
    std::copy(b.data().begin(), b.data().end(), bias.begin());
  }
  gp.bias_int32 = AllocateAligned<int32_t>(gp.out_dim);
  for (int32_t o = 0; o < gp.out_dim; ++o) {
    // The bias is put at the product of both scales so that it can be added directly to the
    // integer sums. A bias of 0.25 with an input scale of 10 and a weight scale of 254 becomes
    // 635. Values beyond 32 bits saturate.
    gp.bias_int32[o] = SaturateCast<int32_t>(
        std::trunc(static_cast<double>(gp.weight_scale * (bias[o] * gp.input_scale))));
  }
  // From here on the layer has only its integer form, so anything that edits float weights has to
  // happen earlier.
  gp.weights.reset();
}

// Every dense layer's float weights (bias included) as sixteen bits.
void QuantizeLayersSixteenBit(SpecializedNetParams* nnp) {
  for (GemmParams& gp : nnp->gemm_layers) {
    const size_t n = static_cast<size_t>(gp.in_dim + 1) * gp.out_dim;
    gp.weights_int16 = AllocateAligned<int16_t>(n);
    for (size_t j = 0; j < n; ++j) {
      // Units of 1/256, as Int16Layers expects. The fraction is cut toward zero, so 0.3 becomes 76
      // and -0.3 becomes -76; a weight of 200 would be 51200 and saturates at 32767.
      gp.weights_int16[j] = SaturateCast<int16_t>(std::trunc(gp.weights[j] * 256.0f));
    }
    gp.weights.reset();
  }
}

}  // namespace

// Fills nnp from a model with embedded parameters and ends the process through a CHECK if the
// model does not fit. Partial specialisation takes the front layer alone, in float whatever
// quantize_weights says, and rewrites cg_proto to the remaining graph. Full specialisation leaves
// cg_proto unchanged and takes the dense layers and softmax scale too. Quantisation is eight-bit
// if input scales are given and sixteen-bit otherwise.
void TesselClassifierClient::PrepareSpecializedNetwork(bool full_specialization,
                                                       bool quantize_weights, bool use_relu6,
                                                       const std::vector<float>* int8_input_scales,
                                                       const std::vector<float>* int8_weight_scales,
                                                       ComputeGraphProto* cg_proto,
                                                       SpecializedNetParams* nnp) {
  const bool use_8bit_quantization = quantize_weights && int8_input_scales != nullptr;
  CHECK(cg_proto->source_type() == norvane::tessel::ComputeGraphProto::EMBEDDED);
  const int32_t k = CheckFrontLayer(*cg_proto);
  TakeFrontWeights(*cg_proto, k, use_relu6, nnp);
  // This path leaves gemm_layers as it found them, and Scores needs them empty to run the
  // remaining graph.
  if (!full_specialization) {
    CutFrontLayer(cg_proto);
    LOG(INFO) << "Using specialized Conv-Relu-Maxpool-Proj-Relu layer with " << k << " kernels.";
    return;
  }

  const DenseLayerIndex index =
      TakeDenseLayers(*cg_proto, quantize_weights, use_8bit_quantization, use_relu6, nnp);
  // Has to come after the dense layers are loaded and before they are quantised, because it
  // multiplies float weights that quantisation frees.
  TakeSoftmaxScale(*cg_proto, nnp);
  if (!quantize_weights) {
    LOG(INFO) << "Using full specialization.";
    return;
  }

  auto to_int16 = [](const std::vector<float>& v, std::vector<int16_t>* out) {
    out->clear();
    // Units of 1/512, which FrontLayerInt16 undoes at its output. A weight of 0.3 gives 153.6 +
    // 0.5, cut to 154. The largest value that fits is just under 64; larger ones saturate.
    for (float w : v) out->push_back(SaturateCast<int16_t>(std::trunc(std::fma(w, 512.0f, 0.5f))));
  };
  to_int16(nnp->specialized_conv_weights, &nnp->specialized_conv_weights_int16);
  to_int16(nnp->projection_conv_weights, &nnp->projection_conv_weights_int16);
  if (use_8bit_quantization) {
    const size_t num_layers = nnp->gemm_layers.size();
    // The per-layer lookups index these lists directly, so each must hold one shared value or one
    // per layer.
    CHECK(int8_weight_scales == nullptr || int8_weight_scales->size() == 1 ||
          int8_weight_scales->size() == num_layers);
    CHECK(int8_input_scales->size() == 1 || int8_input_scales->size() == num_layers);
    for (size_t i = 0; i < num_layers; ++i) {
      QuantizeLayerEightBit(*cg_proto, index, i, *int8_input_scales, int8_weight_scales, nnp);
    }
  } else {
    QuantizeLayersSixteenBit(nnp);
  }
  LOG(INFO) << "Using " << (use_8bit_quantization ? "8-bit" : "16-bit")
            << " quantized specialization.";
}

// ---- Front layer entry points ----

void RunSpecializedLayer24x24(const Pix* pix, const SpecializedNetParams& nnp, float* output) {
  CheckImageSize(pix, 24, 24);
  CheckFrontWeights(nnp);
  switch (nnp.specialized_conv_kernels) {
    case 8:
      Run24x24<8>(pix, nnp, output);
      break;
    case 12:
      Run24x24<12>(pix, nnp, output);
      break;
    case 16:
      Run24x24<16>(pix, nnp, output);
      break;
    default:
      // 16 has its own case above, so this check fails whenever it is reached and reports the
      // unsupported count.
      CHECK_EQ(nnp.specialized_conv_kernels, 16)
          << "Unsupported number of convolution kernels: " << nnp.specialized_conv_kernels;
  }
}

// The 36 wide, 24 high variant exists for 8 kernels and float weights only, so parameters with
// 16-bit front weights are refused. The output needs room for 216 * projection_conv_kernels
// floats.
void RunSpecializedLayer36x24(const Pix* pix, const SpecializedNetParams& nnp, float* output) {
  CheckImageSize(pix, 36, 24);
  CHECK(nnp.specialized_conv_weights_int16.empty());
  CHECK_EQ(nnp.specialized_conv_kernels, 8);
  CheckFrontWeights(nnp);
  if (nnp.use_relu6) {
    FrontLayerFloat<36, 24, 8, true>(pix, nnp, output);
  } else {
    FrontLayerFloat<36, 24, 8, false>(pix, nnp, output);
  }
}

// Writes one image into slot batch_num of the tensor as scaled grey values, row by row without
// padding. The other samples are left alone, so a batch can be filled image by image.
void CopyPixToTensor(const Pix* pix, int32_t batch_num, Tensor<float>* output) {
  CHECK(pix != nullptr);
  CHECK_EQ(pixGetDepth(pix), 8);
  CHECK_GE(batch_num, 0);
  CHECK_LT(batch_num, output->batch());
  const int w = pixGetWidth(pix);
  const int h = pixGetHeight(pix);
  const int64_t per_sample =
      static_cast<int64_t>(output->height()) * output->width() * output->depth();
  // The pixel count is what is compared, not width and height separately, so matching the shape is
  // up to the caller. It also guarantees that the loops below stay inside the slot.
  CHECK_EQ(static_cast<int64_t>(w) * h, per_sample) << "Image does not fit the tensor sample.";
  float* out = output->data() + per_sample * batch_num;
  const l_uint32* data = pixGetData(const_cast<Pix*>(pix));
  const int wpl = pixGetWpl(const_cast<Pix*>(pix));
  // A word holds four pixels, the leftmost in its top byte: whole words are
  // taken apart by shifts (the byte macro's swizzled address keeps the loop
  // scalar), the last few pixels of a row one by one. The same product per
  // pixel either way.
  const int whole = w & ~3;
  for (int y = 0; y < h; ++y) {
    const l_uint32* line = data + static_cast<int64_t>(y) * wpl;
    for (int x = 0; x < whole; x += 4) {
      // Dividing x by four gives the word index: x = 8 reads word 2, which holds pixels 8 to 11.
      const l_uint32 v = line[x >> 2];
      out[0] = static_cast<float>(v >> 24) * kGreyLevelInput;
      out[1] = static_cast<float>((v >> 16) & 0xff) * kGreyLevelInput;
      out[2] = static_cast<float>((v >> 8) & 0xff) * kGreyLevelInput;
      out[3] = static_cast<float>(v & 0xff) * kGreyLevelInput;
      out += 4;
    }
    for (int x = whole; x < w; ++x) {
      *out++ = static_cast<float>(GET_DATA_BYTE(line, x)) * kGreyLevelInput;
    }
  }
}

}  // namespace scene
}  // namespace ocr
