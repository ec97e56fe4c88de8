#include "ocr/scene/segmentation/testing/compax_reference.h"

#include <string.h>

#include <algorithm>

#include "gemmlowp/fixedpoint/fixedpoint.h"
#include "gtest/gtest.h"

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

}  // namespace testing
}  // namespace scene
}  // namespace ocr
