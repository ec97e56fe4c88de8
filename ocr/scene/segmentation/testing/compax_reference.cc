/*
 * Recomputes model outputs with plain nested loops, taking weights from one data region at the
 * offsets given by the test-side tables. Conv inputs are folded by SpaceToDepth and then pass from
 * layer to layer in one activation buffer. The recurrent functions carry cell states and
 * activations from step to step within a sequence. The handwriting network passes Image values
 * through ConvRef, with its wiring fixed in ReferenceHwr. No state survives a call, so the order
 * of calls doesn't matter.
 */
#include "ocr/scene/segmentation/testing/compax_reference.h"

#include <string.h>

#include <algorithm>
#include <cfloat>
#include <cmath>

#include "gemmlowp/fixedpoint/fixedpoint.h"
#include "gtest/gtest.h"
#include "ocr/scene/segmentation/kernels/activations.h"

namespace ocr {
namespace scene {
namespace testing {
namespace {

// The fold yields block * block channels, which must equal the first layer's in_depth: 4 * 4 = 16
// for the line models, 16 * 16 = 256 for the detectors.
struct Grid {
  int block, rows, cols;  // space-to-depth block and the grid it makes
};

// The grid fixes the input size: 256 x 256 pixels for a detector, otherwise 4 * 28 = 112 rows of 4
// * 6 = 24. Callers must supply batch such images, as no length is passed.
Grid GridOf(const TestModel& model) {
  if (model.family == Family::kRpnDetector) return {16, 16, 16};
  return {4, 28, 6};
}

// Copying the bytes instead of casting the pointer means p needs no alignment.
int32_t ReadInt32(const uint8_t* p) {
  int32_t v;
  memcpy(&v, p, 4);
  return v;
}

// in[b][r][c][ch] with ch = block*a + b' for pixel (block*r + a, block*c + b').
template <typename T>
std::vector<T> SpaceToDepth(const T* input, int batch, const Grid& g) {
  const int depth = g.block * g.block;
  const int width = g.cols * g.block;
  const int height = g.rows * g.block;
  std::vector<T> out(static_cast<size_t>(batch) * g.rows * g.cols * depth);
  for (int b = 0; b < batch; ++b)
    for (int y = 0; y < height; ++y)
      for (int x = 0; x < width; ++x) {
        // With block 4, pixel (5, 10) gives r = 1, a = 1, c = 2, bb = 2 and so lands in cell (1,
        // 2) at channel 1 * 4 + 2 = 6.
        const int r = y / g.block, a = y % g.block, c = x / g.block, bb = x % g.block;
        out[((static_cast<size_t>(b) * g.rows + r) * g.cols + c) * depth + a * g.block + bb] =
            input[(static_cast<size_t>(b) * height + y) * width + x];
      }
  return out;
}

// depth must be that of the buffer indexed: in_depth for reading act, out_depth for writing out.
size_t At(int b, int r, int c, int ch, int depth, const Grid& g) {
  return ((static_cast<size_t>(b) * g.rows + r) * g.cols + c) * depth + ch;
}

}  // namespace

// Scales by multiplier / 2^31, then divides by 2^shift, rounding both times. With 2117681239
// (about 0.986) and shift 7, a sum of 10000 becomes 9861 and then 77.
uint8_t ReferenceRequantize(int32_t sum, const TestLayer& layer) {
  const int32_t v = gemmlowp::RoundingDivideByPOT(
      gemmlowp::SaturatingRoundingDoublingHighMul(sum, layer.multiplier), layer.shift);
  // With output zero point 0 the lower clamp is also the ReLU. Clamping must precede the cast,
  // which would wrap 256 to 0.
  return static_cast<uint8_t>(std::min(255, std::max(0, v)));
}

std::vector<std::vector<uint8_t>> ReferenceLayers(const TestModel& model, const uint8_t* data,
                                                  const uint8_t* input, int batch,
                                                  bool allow_saturation) {
  const Grid g = GridOf(model);
  std::vector<std::vector<uint8_t>> outputs;
  std::vector<uint8_t> act = SpaceToDepth(input, batch, g);
  for (size_t li = 0; li < model.layers.size(); ++li) {
    const TestLayer& layer = model.layers[li];
    std::vector<uint8_t> out(static_cast<size_t>(batch) * g.rows * g.cols * layer.out_depth);
    const uint8_t* filter = data + layer.filter_offset;
    // Subtracting zf turns the unsigned filter bytes into signed weights: with zf 114 a byte of
    // 100 counts as -14.
    const int32_t zf = layer.filter_zero_point;
    for (int b = 0; b < batch; ++b)
      for (int r = 0; r < g.rows; ++r)
        for (int c = 0; c < g.cols; ++c)
          for (int o = 0; o < layer.out_depth; ++o) {
            int32_t sum = ReadInt32(data + layer.bias_offset + 4 * o);
            // A depthwise output reads its own channel alone, so in_depth and out_depth must be
            // equal here.
            if (layer.depthwise) {
              for (int dy = -1; dy <= 1; ++dy)
                for (int dx = -1; dx <= 1; ++dx) {
                  const int y = r + dy, x = c + dx;
                  // Skipping a tap off the grid equals padding with real zero. Where input_offset
                  // is -128 that corresponds to a byte of 128, not 0.
                  if (y < 0 || y >= g.rows || x < 0 || x >= g.cols) continue;
                  // Taps count row by row, and the filter stores the channels of one tap together;
                  // (dy, dx) = (0, 1) is tap 5.
                  const int tap = (dy + 1) * 3 + (dx + 1);
                  sum += (act[At(b, y, x, o, layer.in_depth, g)] + layer.input_offset) *
                         (filter[tap * layer.in_depth + o] - zf);
                }
            } else {
              // Pointwise filters are ordered differently: the in_depth weights of one output lie
              // together.
              for (int i = 0; i < layer.in_depth; ++i) {
                sum += (act[At(b, r, c, i, layer.in_depth, g)] + layer.input_offset) *
                       (filter[o * layer.in_depth + i] - zf);
              }
            }
            out[At(b, r, c, o, layer.out_depth, g)] = ReferenceRequantize(sum, layer);
          }
    // Exactly half saturated fails too, as 2 * 50 < 100 is false. EXPECT_LT records the failure
    // without stopping, so the outputs are still returned.
    if (!allow_saturation && !out.empty()) {
      const size_t saturated =
          std::count(out.begin(), out.end(), 0) + std::count(out.begin(), out.end(), 255);
      EXPECT_LT(2 * saturated, out.size())
          << model.class_name << " layer " << li + 1 << ": " << saturated << " of " << out.size()
          << " outputs saturated";
    }
    // The copy has to come before the move below, which takes the contents of out away.
    act = out;
    outputs.push_back(std::move(out));
  }
  return outputs;
}

// The model needs at least one layer for back(). The saturation check is on, since
// allow_saturation keeps its default.
std::vector<uint8_t> ReferenceRun(const TestModel& model, const uint8_t* data, const uint8_t* input,
                                  int batch) {
  return ReferenceLayers(model, data, input, batch).back();
}

// Walks the layers as ReferenceLayers does, without zero points or requantisation. Floats are read
// in place, so the weights must be aligned for float.
std::vector<float> ReferenceRunFloat(const TestModel& model, const uint8_t* data,
                                     const float* input, int batch) {
  const Grid g = GridOf(model);
  std::vector<float> act = SpaceToDepth(input, batch, g);
  for (const TestLayer& layer : model.layers) {
    std::vector<float> out(static_cast<size_t>(batch) * g.rows * g.cols * layer.out_depth);
    const float* filter = reinterpret_cast<const float*>(data + layer.filter_offset);
    const float* bias = reinterpret_cast<const float*>(data + layer.bias_offset);
    for (int b = 0; b < batch; ++b)
      for (int r = 0; r < g.rows; ++r)
        for (int c = 0; c < g.cols; ++c)
          for (int o = 0; o < layer.out_depth; ++o) {
            // The product of two floats is exact in double, so rounding comes just from the
            // additions and the final cast.
            double sum = bias[o];
            if (layer.depthwise) {
              for (int dy = -1; dy <= 1; ++dy)
                for (int dx = -1; dx <= 1; ++dx) {
                  const int y = r + dy, x = c + dx;
                  if (y < 0 || y >= g.rows || x < 0 || x >= g.cols) continue;
                  sum += static_cast<double>(act[At(b, y, x, o, layer.in_depth, g)]) *
                         filter[((dy + 1) * 3 + (dx + 1)) * layer.in_depth + o];
                }
            } else {
              for (int i = 0; i < layer.in_depth; ++i) {
                sum += static_cast<double>(act[At(b, r, c, i, layer.in_depth, g)]) *
                       filter[o * layer.in_depth + i];
              }
            }
            out[At(b, r, c, o, layer.out_depth, g)] =
                static_cast<float>(std::min(6.0, std::max(0.0, sum)));
          }
    act = std::move(out);
  }
  return act;
}

// Works on differences from the largest logit, so the exponents are at most 0. logits must not be
// empty, and diff_min must not exceed 0, or the largest logit would be skipped and the sum stay
// zero.
std::vector<uint8_t> ReferenceSoftmax(const std::vector<uint8_t>& logits, int32_t beta_multiplier,
                                      int32_t beta_left_shift, int32_t diff_min) {
  using Diff = gemmlowp::FixedPoint<int32_t, 5>;
  using Sum = gemmlowp::FixedPoint<int32_t, 12>;
  using F0 = gemmlowp::FixedPoint<int32_t, 0>;
  const int32_t max_logit = *std::max_element(logits.begin(), logits.end());
  std::vector<F0> exps(logits.size(), F0::Zero());
  std::vector<bool> used(logits.size(), false);
  Sum sum = Sum::Zero();
  for (size_t c = 0; c < logits.size(); ++c) {
    const int32_t diff = logits[c] - max_logit;
    // Skipped entries keep probability 0 and stay out of the sum. With diff_min -248 and a maximum
    // of 255, a logit of 7 is kept and 6 is dropped.
    if (diff < diff_min) continue;
    // With shift 23 and multiplier 1751672936 a diff of -1 becomes raw -6842472, which over 2^26
    // is about -0.102. A shift of 23 is the largest for which a diff of -255 still fits in int32.
    const int32_t scaled =
        gemmlowp::SaturatingRoundingDoublingHighMul(diff * (1 << beta_left_shift), beta_multiplier);
    exps[c] = gemmlowp::exp_on_negative_values(Diff::FromRaw(scaled));
    used[c] = true;
    // Twelve integer bits leave 19 fractional ones, so an exponential of one adds 2^19 to the raw
    // sum. The terms must total less than 4096.
    sum = sum + gemmlowp::Rescale<12>(exps[c]);
  }
  // 1/sum as (1/(1 + x)) * 2^-bits over one, with the sum normalised to [1, 2).
  const uint32_t raw = static_cast<uint32_t>(sum.raw());
  // Finds the top set bit. The largest logit adds about one, so raw isn't zero and the loop ends.
  // A sum of one (2^19) gives leading 12 and bits_over_unit 0; a sum of two gives 11 and 1.
  int leading = 0;
  while (!(raw & (0x80000000u >> leading))) ++leading;
  const int bits_over_unit = 12 - leading;
  const F0 x = F0::FromRaw(static_cast<int32_t>((raw << leading) - 0x80000000u));
  const F0 reciprocal = gemmlowp::one_over_one_plus_x_for_x_in_0_1(x);
  std::vector<uint8_t> out(logits.size(), 0);
  for (size_t c = 0; c < logits.size(); ++c) {
    if (!used[c]) continue;
    // Dropping 23 of the 31 fractional bits leaves units of 1/256, and bits_over_unit undoes the
    // normalisation. Two equal logits give 2^31 / 2^24 = 128 each; a lone one would reach 256,
    // hence the clamp.
    const int32_t v =
        gemmlowp::RoundingDivideByPOT((reciprocal * exps[c]).raw(), bits_over_unit + 31 - 8);
    out[c] = static_cast<uint8_t>(std::min(255, std::max(0, v)));
  }
  return out;
}

std::vector<uint8_t> ReferenceLstm(const TestLstmModel& model, const uint8_t* data,
                                   const uint8_t* inputs, int steps, int batch) {
  using F0 = gemmlowp::FixedPoint<int16_t, 0>;
  using F3 = gemmlowp::FixedPoint<int16_t, 3>;
  using F4 = gemmlowp::FixedPoint<int16_t, 4>;
  std::vector<uint8_t> result;
  // A sequence runs through its steps before the next one starts, although the inputs interleave
  // sequences, so the state can be local to this loop.
  for (int b = 0; b < batch; ++b) {
    // Per sequence: each layer's cell state and activation.
    std::vector<std::vector<int16_t>> cells;
    std::vector<std::vector<uint8_t>> acts;
    for (const TestLstmLayer& l : model.layers) {
      cells.emplace_back(l.units, 0);
      acts.emplace_back(l.units, 128);
    }
    std::vector<std::vector<uint8_t>> outputs(steps);
    for (int t = 0; t < steps; ++t) {
      const uint8_t* x = inputs + (static_cast<size_t>(t) * batch + b) * 384;
      std::vector<uint8_t> layer_in(x, x + 384);
      for (size_t li = 0; li < model.layers.size(); ++li) {
        const TestLstmLayer& l = model.layers[li];
        std::vector<uint8_t> concat = layer_in;
        // Weight columns cover the layer input first, then this layer's own activation from the
        // previous step. concat is a copy, so the later write to acts[li] can't disturb it.
        concat.insert(concat.end(), acts[li].begin(), acts[li].end());
        const int depth = static_cast<int>(concat.size());
        const uint8_t* w = data + l.weights;
        // One matrix yields four runs of l.units values: input gate, candidate, forget gate and
        // output gate.
        std::vector<int16_t> gate(4 * l.units);
        for (int r = 0; r < 4 * l.units; ++r) {
          int32_t sum = ReadInt32(data + l.bias + 4 * r);
          for (int k = 0; k < depth; ++k) {
            sum +=
                (concat[k] - 128) * (w[static_cast<size_t>(r) * depth + k] - l.weights_zero_point);
          }
          // Here shift is a left shift before the multiply, while in the conv layers and heads it
          // divides afterwards. The shifted sum must fit in int32.
          const int32_t scaled =
              gemmlowp::SaturatingRoundingDoublingHighMul(sum * (1 << l.shift), l.multiplier);
          // Saturates instead of wrapping. The value is read below with 3 integer bits: raw 4096
          // is 1.0, and the range is -8 to just under 8.
          gate[r] = static_cast<int16_t>(std::min(32767, std::max(-32768, scaled)));
        }
        const int u = l.units;
        for (int i = 0; i < u; ++i) {
          const F0 ig = gemmlowp::logistic(F3::FromRaw(gate[i]));
          const F0 im = gemmlowp::tanh(F3::FromRaw(gate[u + i]));
          const F0 fg = gemmlowp::logistic(F3::FromRaw(gate[2 * u + i]));
          const F0 og = gemmlowp::logistic(F3::FromRaw(gate[3 * u + i]));
          // Input gate times candidate has no integer bits, so it is rescaled to match the 4 of
          // the old state times forget gate. The saturating add holds the state within -16 and 16.
          const F4 state = gemmlowp::SaturatingAdd(gemmlowp::Rescale<4>(ig * im),
                                                   fg * F4::FromRaw(cells[li][i]));
          cells[li][i] = state.raw();
          const F0 act = og * gemmlowp::tanh(gemmlowp::Rescale<3>(state));
          // Going from 15 to 7 fractional bits turns 0.5 (raw 16384) into 64 and the byte 192. Raw
          // 32767 rounds up to 128, which the clamp brings back to 127.
          const int32_t v = gemmlowp::RoundingDivideByPOT(static_cast<int32_t>(act.raw()), 8);
          acts[li][i] = static_cast<uint8_t>(128 + std::min(127, std::max(-128, v)));
        }
        layer_in = acts[li];
      }
      std::vector<std::vector<uint8_t>> head_out;
      for (const TestLstmHead& h : model.heads) {
        // from_head must name an earlier entry, since head_out holds the heads already run; a
        // negative value selects the last layer's activation.
        const std::vector<uint8_t>& in = h.from_head < 0 ? layer_in : head_out[h.from_head];
        std::vector<uint8_t> logits(h.outputs);
        for (int c = 0; c < h.outputs; ++c) {
          int32_t sum = ReadInt32(data + h.bias + 4 * c);
          for (int k = 0; k < h.inputs; ++k) {
            sum += (in[k] - h.input_zero_point) *
                   (data[h.weights + static_cast<size_t>(c) * h.inputs + k] - h.filter_zero_point);
          }
          const int32_t v = gemmlowp::RoundingDivideByPOT(
              gemmlowp::SaturatingRoundingDoublingHighMul(sum, h.multiplier), h.shift);
          logits[c] = static_cast<uint8_t>(std::min(255, std::max(0, v + h.output_zero_point)));
        }
        // Heads without softmax are pushed too, so that indices in head_out match model.heads.
        head_out.push_back(logits);
        // Probabilities are appended in head order, and the counts of the softmax heads must add
        // up to model.outputs: 12 + 4 = 16 in the script model.
        if (h.softmax) {
          const std::vector<uint8_t> p = ReferenceSoftmax(logits, model.beta_multiplier,
                                                          model.beta_left_shift, model.diff_min);
          outputs[t].insert(outputs[t].end(), p.begin(), p.end());
        }
      }
    }
    for (int t = 0; t < steps; ++t) {
      if (result.empty()) result.resize(static_cast<size_t>(steps) * batch * model.outputs);
      std::copy(outputs[t].begin(), outputs[t].end(),
                result.begin() + (static_cast<size_t>(t) * batch + b) * model.outputs);
    }
  }
  return result;
}

namespace {

// One item: rows x cols x depth, channel fastest.
struct Image {
  int rows = 0, cols = 0, depth = 0;
  std::vector<float> v;
  Image() = default;
  Image(int r, int c, int d)
      : rows(r), cols(c), depth(d), v(static_cast<size_t>(r) * c * d, 0.0f) {}
  float& at(int r, int c, int d) { return v[(static_cast<size_t>(r) * cols + c) * depth + d]; }
  float at(int r, int c, int d) const { return v[(static_cast<size_t>(r) * cols + c) * depth + d]; }
};

const float* Floats(const uint8_t* data, uint32_t offset) {
  return reinterpret_cast<const float*>(data + offset);
}

// The caller gives the output size, and taps off the image are skipped, which acts as zero
// padding. In layer 8 (3 x 3, stride 2, no padding, 20 rows) output row 9 covers rows 18 to 20 and
// drops row 20.
Image ConvRef(const Image& in, const float* filter, const float* bias, int kr, int kc, int stride,
              int pr, int pc, int out_rows, int out_cols, int out_depth, bool relu6) {
  Image out(out_rows, out_cols, out_depth);
  for (int r = 0; r < out_rows; ++r)
    for (int c = 0; c < out_cols; ++c)
      for (int o = 0; o < out_depth; ++o) {
        double sum = bias[o];
        const float* f = filter + static_cast<size_t>(o) * kr * kc * in.depth;
        for (int y = 0; y < kr; ++y)
          for (int x = 0; x < kc; ++x) {
            const int iy = r * stride - pr + y, ix = c * stride - pc + x;
            if (iy < 0 || iy >= in.rows || ix < 0 || ix >= in.cols) continue;
            for (int d = 0; d < in.depth; ++d) {
              sum += static_cast<double>(in.at(iy, ix, d)) * f[(y * kc + x) * in.depth + d];
            }
          }
        out.at(r, c, o) =
            relu6 ? static_cast<float>(std::min(6.0, std::max(0.0, sum))) : static_cast<float>(sum);
      }
  return out;
}

// The input depth comes from the image, not the table, so an image of the wrong depth misreads the
// filter instead of failing.
Image Layer(const uint8_t* data, int index, const Image& in) {
  const TestHwrLayer& l = TestHwrLayers()[index];
  return ConvRef(in, Floats(data, l.filter), Floats(data, l.bias), l.kernel_rows, l.kernel_cols,
                 l.stride, l.pad_rows, l.pad_cols, l.out_rows, l.out_cols, l.out_depth, l.relu6);
}

// Parts must share rows and columns, which are taken from the first. Their order fixes the channel
// order that the next layer's weights expect.
Image Concat(const std::vector<const Image*>& parts) {
  int depth = 0;
  for (const Image* p : parts) depth += p->depth;
  Image out(parts[0]->rows, parts[0]->cols, depth);
  for (int r = 0; r < out.rows; ++r)
    for (int c = 0; c < out.cols; ++c) {
      int d0 = 0;
      for (const Image* p : parts) {
        for (int d = 0; d < p->depth; ++d) out.at(r, c, d0 + d) = p->at(r, c, d);
        d0 += p->depth;
      }
    }
  return out;
}

Image AddClamp(const Image& a, const Image& b) {
  Image out = a;
  for (size_t i = 0; i < out.v.size(); ++i)
    out.v[i] = std::min(6.0f, std::max(0.0f, a.v[i] + b.v[i]));
  return out;
}

Image AvgPool(const Image& in) {
  Image out(in.rows, in.cols, in.depth);
  for (int r = 0; r < in.rows; ++r)
    for (int c = 0; c < in.cols; ++c)
      for (int d = 0; d < in.depth; ++d) {
        double sum = 0;
        int count = 0;
        for (int y = r - 1; y <= r + 1; ++y)
          for (int x = c - 1; x <= c + 1; ++x) {
            // Cells outside aren't counted, so a corner averages 4 values, an edge 6 and the
            // interior 9.
            if (y < 0 || y >= in.rows || x < 0 || x >= in.cols) continue;
            sum += in.at(y, x, d);
            ++count;
          }
        out.at(r, c, d) = static_cast<float>(sum / count);
      }
  return out;
}

// Uses seven consecutive table entries from first, the last being the projection. That one must
// return the depth of x for the residual sum; with first = 1 the branches give 4 * 64 = 256
// channels.
Image FourBranch(const uint8_t* data, int first, const Image& x) {
  const Image b1 = Layer(data, first, x);
  const Image b2 = Layer(data, first + 2, Layer(data, first + 1, x));
  const Image b3 = Layer(data, first + 4, Layer(data, first + 3, x));
  const Image b4 = Layer(data, first + 5, AvgPool(x));
  return AddClamp(x, Layer(data, first + 6, Concat({&b1, &b2, &b3, &b4})));
}

double LogisticRef(double x) { return 1.0 / (1.0 + std::exp(-x)); }

Image Gated(const uint8_t* data, const TestHwrBlock& b, const Image& x) {
  // Keeps the column count for odd widths: 3, 5 and 7 pad by 1, 2 and 3.
  const int pad = (b.width - 1) / 2;
  const float* fa = Floats(data, b.filter_a);
  const float* fb = Floats(data, b.filter_b);
  // Both passes share the filters fa and fb and differ in their biases. The second convolution
  // stays linear, because the logistic needs its negative values.
  const auto half = [&](const Image& in, uint32_t bias_a, uint32_t bias_b) {
    const Image a =
        ConvRef(in, fa, Floats(data, bias_a), 1, b.width, 1, 0, pad, 1, in.cols, b.channels, true);
    const Image g =
        ConvRef(in, fb, Floats(data, bias_b), 1, b.width, 1, 0, pad, 1, in.cols, b.channels, false);
    Image y = a;
    for (size_t i = 0; i < y.v.size(); ++i)
      y.v[i] = static_cast<float>(a.v[i] * LogisticRef(g.v[i]));
    return y;
  };
  return AddClamp(x, half(half(x, b.bias_a1, b.bias_b1), b.bias_a2, b.bias_b2));
}

}  // namespace

std::vector<float> ReferenceHwr(const uint8_t* data, const float* input) {
  const float scale = *Floats(data, kTestHwrInputScale);
  // Fold 2 x 2 into channels and turn: row j, column i, channel 2dy + dx
  // holds input (2i + dy, 2j + dx).
  Image x(20, 160, 4);
  for (int i = 0; i < 160; ++i)
    for (int j = 0; j < 20; ++j)
      for (int dy = 0; dy < 2; ++dy)
        for (int dx = 0; dx < 2; ++dx) {
          // Input (5, 3), at index 203, has i = 2, dy = 1, j = 1, dx = 1 and goes to row 1, column
          // 2, channel 3.
          x.at(j, i, 2 * dy + dx) = input[(2 * i + dy) * 40 + 2 * j + dx] * scale;
        }
  const Image x0 = Layer(data, 0, x);
  const Image x1 = FourBranch(data, 1, x0);
  const Image red1 = Layer(data, 8, x1);
  const Image pre = Layer(data, 9, x1);
  // A 3 x 3 maximum with stride 2, its window cut at the border: output row 9 takes rows 18 and
  // 19.
  Image red2(10, 80, 256);
  for (int r = 0; r < 10; ++r)
    for (int c = 0; c < 80; ++c)
      for (int d = 0; d < 256; ++d) {
        float m = -FLT_MAX;
        for (int y = 2 * r; y <= std::min(2 * r + 2, 19); ++y)
          for (int xx = 2 * c; xx <= std::min(2 * c + 2, 159); ++xx)
            m = std::max(m, pre.at(y, xx, d));
        red2.at(r, c, d) = m;
      }
  const Image x2 = Concat({&red1, &red2});
  const Image x3 = FourBranch(data, 17, FourBranch(data, 10, x2));
  // Both branches reduce 10 rows to one, the first by way of 6 rows, the second with a single
  // ten-row kernel. What remains is a sequence of 80 columns.
  const Image c1 = Layer(data, 27, Layer(data, 26, Layer(data, 25, Layer(data, 24, x3))));
  const Image c2 = Layer(data, 29, Layer(data, 28, x3));
  Image seq = Layer(data, 30, Concat({&c1, &c2}));
  const std::vector<TestHwrBlock>& blocks = TestHwrBlocks();
  // Blocks run at 384, 256 and then 128 channels, four at a time. Projections 31 and 32 must
  // follow blocks 3 and 7 directly, as the residual sum in Gated needs equal depths.
  for (int b = 0; b < 12; ++b) {
    seq = Gated(data, blocks[b], seq);
    if (b == 3) seq = Layer(data, 31, seq);
    if (b == 7) seq = Layer(data, 32, seq);
  }
  Image t = Layer(data, 33, seq);
  for (float& v : t.v) v = static_cast<float>(std::tanh(static_cast<double>(v)));
  return Layer(data, 34, t).v;
}

// Activations start at 0.0 here, the real value of the eight-bit zero point 128. The logistic and
// tanh come from activations.h, so this reference takes them as given.
std::vector<float> ReferenceLstmFloat(const TestLstmModel& model, const uint8_t* data,
                                      const float* inputs, int steps, int batch) {
  const auto floats = [&](uint32_t offset) {
    return reinterpret_cast<const float*>(data + offset);
  };
  std::vector<float> result(static_cast<size_t>(steps) * batch * model.outputs);
  for (int b = 0; b < batch; ++b) {
    std::vector<std::vector<float>> cells, acts;
    for (const TestLstmLayer& l : model.layers) {
      cells.emplace_back(l.units, 0.0f);
      acts.emplace_back(l.units, 0.0f);
    }
    for (int t = 0; t < steps; ++t) {
      const float* x = inputs + (static_cast<size_t>(t) * batch + b) * 384;
      std::vector<float> layer_in(x, x + 384);
      for (size_t li = 0; li < model.layers.size(); ++li) {
        const TestLstmLayer& l = model.layers[li];
        std::vector<float> concat = layer_in;
        concat.insert(concat.end(), acts[li].begin(), acts[li].end());
        const size_t depth = concat.size();
        const int u = l.units;
        std::vector<float> gate(4 * u);
        for (int r = 0; r < 4 * u; ++r) {
          double sum = floats(l.bias)[r];
          for (size_t k = 0; k < depth; ++k)
            sum += static_cast<double>(concat[k]) * floats(l.weights)[r * depth + k];
          gate[r] = static_cast<float>(sum);
        }
        for (int i = 0; i < u; ++i) {
          const float state = kernels::Logistic(gate[i]) * kernels::Tanh(gate[u + i]) +
                              kernels::Logistic(gate[2 * u + i]) * cells[li][i];
          cells[li][i] = state;
          acts[li][i] = kernels::Logistic(gate[3 * u + i]) * kernels::Tanh(state);
        }
        layer_in = acts[li];
      }
      // Just the first head is evaluated, so its output count must equal model.outputs.
      const TestLstmHead& h = model.heads[0];
      std::vector<double> logits(h.outputs);
      for (int c = 0; c < h.outputs; ++c) {
        double sum = floats(h.bias)[c];
        for (int k = 0; k < h.inputs; ++k)
          sum += static_cast<double>(layer_in[k]) * floats(h.weights)[c * h.inputs + k];
        logits[c] = sum;
      }
      // Subtracting the maximum keeps the exponents at or below 0, which prevents overflow and
      // makes total at least one for finite logits.
      const double max_logit = *std::max_element(logits.begin(), logits.end());
      double total = 0;
      for (double& v : logits) total += (v = std::exp(v - max_logit));
      float* out = result.data() + (static_cast<size_t>(t) * batch + b) * model.outputs;
      for (int c = 0; c < h.outputs; ++c) out[c] = static_cast<float>(logits[c] / total);
    }
  }
  return result;
}

}  // namespace testing
}  // namespace scene
}  // namespace ocr
