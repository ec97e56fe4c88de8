#include "ocr/scene/segmentation/testing/compax_reference.h"

#include <string.h>

#include <algorithm>
#include <cmath>

#include "gemmlowp/fixedpoint/fixedpoint.h"
#include "gtest/gtest.h"
#include "ocr/scene/segmentation/kernels/activations.h"

namespace ocr {
namespace scene {
namespace testing {
namespace {

struct Grid {
  int block, rows, cols;  // space-to-depth block and the grid it makes
};

Grid GridOf(const TestModel& model) {
  if (model.family == Family::kRpnDetector) return {16, 16, 16};
  return {4, 28, 6};
}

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
        const int r = y / g.block, a = y % g.block, c = x / g.block, bb = x % g.block;
        out[((static_cast<size_t>(b) * g.rows + r) * g.cols + c) * depth + a * g.block + bb] =
            input[(static_cast<size_t>(b) * height + y) * width + x];
      }
  return out;
}

size_t At(int b, int r, int c, int ch, int depth, const Grid& g) {
  return ((static_cast<size_t>(b) * g.rows + r) * g.cols + c) * depth + ch;
}

}  // namespace

uint8_t ReferenceRequantize(int32_t sum, const TestLayer& layer) {
  const int32_t v = gemmlowp::RoundingDivideByPOT(
      gemmlowp::SaturatingRoundingDoublingHighMul(sum, layer.multiplier), layer.shift);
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
    const int32_t zf = layer.filter_zero_point;
    for (int b = 0; b < batch; ++b)
      for (int r = 0; r < g.rows; ++r)
        for (int c = 0; c < g.cols; ++c)
          for (int o = 0; o < layer.out_depth; ++o) {
            int32_t sum = ReadInt32(data + layer.bias_offset + 4 * o);
            if (layer.depthwise) {
              for (int dy = -1; dy <= 1; ++dy)
                for (int dx = -1; dx <= 1; ++dx) {
                  const int y = r + dy, x = c + dx;
                  if (y < 0 || y >= g.rows || x < 0 || x >= g.cols) continue;
                  const int tap = (dy + 1) * 3 + (dx + 1);
                  sum += (act[At(b, y, x, o, layer.in_depth, g)] + layer.input_offset) *
                         (filter[tap * layer.in_depth + o] - zf);
                }
            } else {
              for (int i = 0; i < layer.in_depth; ++i) {
                sum += (act[At(b, r, c, i, layer.in_depth, g)] + layer.input_offset) *
                       (filter[o * layer.in_depth + i] - zf);
              }
            }
            out[At(b, r, c, o, layer.out_depth, g)] = ReferenceRequantize(sum, layer);
          }
    if (!allow_saturation && !out.empty()) {
      const size_t saturated =
          std::count(out.begin(), out.end(), 0) + std::count(out.begin(), out.end(), 255);
      EXPECT_LT(2 * saturated, out.size())
          << model.class_name << " layer " << li + 1 << ": " << saturated << " of " << out.size()
          << " outputs saturated";
    }
    act = out;
    outputs.push_back(std::move(out));
  }
  return outputs;
}

std::vector<uint8_t> ReferenceRun(const TestModel& model, const uint8_t* data, const uint8_t* input,
                                  int batch) {
  return ReferenceLayers(model, data, input, batch).back();
}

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
    if (diff < diff_min) continue;
    const int32_t scaled =
        gemmlowp::SaturatingRoundingDoublingHighMul(diff * (1 << beta_left_shift), beta_multiplier);
    exps[c] = gemmlowp::exp_on_negative_values(Diff::FromRaw(scaled));
    used[c] = true;
    sum = sum + gemmlowp::Rescale<12>(exps[c]);
  }
  // 1/sum as (1/(1 + x)) * 2^-bits over one, with the sum normalised to [1, 2).
  const uint32_t raw = static_cast<uint32_t>(sum.raw());
  int leading = 0;
  while (!(raw & (0x80000000u >> leading))) ++leading;
  const int bits_over_unit = 12 - leading;
  const F0 x = F0::FromRaw(static_cast<int32_t>((raw << leading) - 0x80000000u));
  const F0 reciprocal = gemmlowp::one_over_one_plus_x_for_x_in_0_1(x);
  std::vector<uint8_t> out(logits.size(), 0);
  for (size_t c = 0; c < logits.size(); ++c) {
    if (!used[c]) continue;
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
        concat.insert(concat.end(), acts[li].begin(), acts[li].end());
        const int depth = static_cast<int>(concat.size());
        const uint8_t* w = data + l.weights;
        std::vector<int16_t> gate(4 * l.units);
        for (int r = 0; r < 4 * l.units; ++r) {
          int32_t sum = ReadInt32(data + l.bias + 4 * r);
          for (int k = 0; k < depth; ++k) {
            sum +=
                (concat[k] - 128) * (w[static_cast<size_t>(r) * depth + k] - l.weights_zero_point);
          }
          const int32_t scaled =
              gemmlowp::SaturatingRoundingDoublingHighMul(sum * (1 << l.shift), l.multiplier);
          gate[r] = static_cast<int16_t>(std::min(32767, std::max(-32768, scaled)));
        }
        const int u = l.units;
        for (int i = 0; i < u; ++i) {
          const F0 ig = gemmlowp::logistic(F3::FromRaw(gate[i]));
          const F0 im = gemmlowp::tanh(F3::FromRaw(gate[u + i]));
          const F0 fg = gemmlowp::logistic(F3::FromRaw(gate[2 * u + i]));
          const F0 og = gemmlowp::logistic(F3::FromRaw(gate[3 * u + i]));
          const F4 state = gemmlowp::SaturatingAdd(gemmlowp::Rescale<4>(ig * im),
                                                   fg * F4::FromRaw(cells[li][i]));
          cells[li][i] = state.raw();
          const F0 act = og * gemmlowp::tanh(gemmlowp::Rescale<3>(state));
          const int32_t v = gemmlowp::RoundingDivideByPOT(static_cast<int32_t>(act.raw()), 8);
          acts[li][i] = static_cast<uint8_t>(128 + std::min(127, std::max(-128, v)));
        }
        layer_in = acts[li];
      }
      std::vector<std::vector<uint8_t>> head_out;
      for (const TestLstmHead& h : model.heads) {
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
        head_out.push_back(logits);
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
      const TestLstmHead& h = model.heads[0];
      std::vector<double> logits(h.outputs);
      for (int c = 0; c < h.outputs; ++c) {
        double sum = floats(h.bias)[c];
        for (int k = 0; k < h.inputs; ++k)
          sum += static_cast<double>(layer_in[k]) * floats(h.weights)[c * h.inputs + k];
        logits[c] = sum;
      }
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
