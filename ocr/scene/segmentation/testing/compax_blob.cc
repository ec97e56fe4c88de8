/*
 * Builds weight blobs in memory for test models: a 64-byte header followed by tensors at the
 * offsets given by the model tables. NewBlob allocates and zeroes the memory and writes the
 * header; a writer chosen by model kind then fills in the data. Random weights are scaled from
 * each layer's gain and fan-in, and most of the work lies in choosing biases that keep eight-bit
 * outputs near a fixed mean. Generators are seeded from the caller's seed, so changing the order
 * of draws changes the blob for a given seed.
 */
#include "ocr/scene/segmentation/testing/compax_blob.h"

#include <string.h>

#include <algorithm>
#include <cmath>
#include <random>

#include "ocr/scene/segmentation/testing/compax_test_models.h"

namespace ocr {
namespace scene {
namespace testing {
namespace {

// 60 bytes of signature and 4 of data size. Tensor offsets count from the end of this header.
constexpr size_t kHeader = 64;

void PutLe32(uint32_t v, uint8_t* p) {
  for (int i = 0; i < 4; ++i) p[i] = static_cast<uint8_t>(v >> (8 * i));
}

// The gain of a layer's requantisation: output step per unit of the sum.
double Gain(const TestLayer& layer) {
  // A positive shift divides: multiplier 2^30 with shift 3 gives 0.5 / 8 = 0.0625.
  return layer.multiplier / 2147483648.0 / std::ldexp(1.0, layer.shift);
}

// Weights per output channel: nine for a depthwise filter, otherwise one per input channel.
int FanIn(const TestLayer& layer) { return layer.depthwise ? 9 : layer.in_depth; }

// Mean of a layer's input values as the sums see them: the first layer reads
// uniform pixels (or pixels around the zero point 128), the others read
// activations centred by these blobs.
constexpr double kActivationMean = 110.0;
constexpr double kActivationSpread = 40.0;
double InputMean(const TestModel& model, size_t layer_index) {
  if (layer_index > 0) return kActivationMean;
  return 127.5 + model.layers[0].input_offset;
}

void WriteEightBitLayer(const TestModel& model, size_t index, uint32_t seed, uint8_t* data) {
  const TestLayer& layer = model.layers[index];
  const int fan_in = FanIn(layer);
  const int filter_bytes = fan_in * layer.out_depth;
  // Deviations from the zero point of a width that spreads the outputs by
  // about kActivationSpread steps around their mean (the biases remove the
  // mean input's share); a few steps either side.
  const double input_spread =
      index == 0 ? 73.9 : kActivationSpread;  // uniform pixels: 255/sqrt(12)
  // A sum of fan_in independent products spreads by sigma * sqrt(fan_in) * input_spread, and the
  // gain scales that to output steps; this solves for sigma. A uniform draw on [-w, w] has
  // deviation of about w / sqrt(3), hence the next line. With gain 0.02, fan-in 16 and input
  // spread 40, sigma is 12.5 and the width 22.
  const double sigma = kActivationSpread / (Gain(layer) * std::sqrt(fan_in) * input_spread);
  const int width = std::clamp(static_cast<int>(std::lround(std::sqrt(3.0) * sigma)), 1, 40);
  // Filter and bias have separate generators, so the number of filter draws does not shift the
  // biases.
  std::mt19937 filter_rng(seed * 7919u + 2 * index + 1);
  std::uniform_int_distribution<int> deviation(-width, width);
  std::vector<int> deviations(filter_bytes);
  uint8_t* filter = data + layer.filter_offset;
  for (int i = 0; i < filter_bytes; ++i) {
    const int v = std::clamp(layer.filter_zero_point + deviation(filter_rng), 0, 255);
    filter[i] = static_cast<uint8_t>(v);
    // Taken after clamping, so the bias is computed from the bytes really stored: zero point 250
    // plus 10 is stored as 255 and counts as 5.
    deviations[i] = v - layer.filter_zero_point;
  }
  // Each bias moves its channel's mean output to kActivationMean, plus a
  // little seeded jitter of its own.
  std::mt19937 bias_rng(seed * 7919u + 2 * index + 2);
  std::uniform_real_distribution<double> jitter(-10.0, 10.0);
  const double mean_in = InputMean(model, index);
  for (int c = 0; c < layer.out_depth; ++c) {
    double expected = 0;
    for (int k = 0; k < fan_in; ++k) {
      // Depthwise filters hold channel c at every 'depth'-th byte.
      const int at = layer.depthwise ? k * layer.in_depth + c : c * fan_in + k;
      // The depthwise index stays inside `deviations` only while in_depth does not exceed
      // out_depth.
      expected += mean_in * deviations[at];
    }
    // Solves gain * (bias + expected) = target mean. With gain 0.02, no jitter and an expected sum
    // of 1500, the bias is 110 / 0.02 - 1500 = 4000.
    const double bias = (kActivationMean + jitter(bias_rng)) / Gain(layer) - expected;
    PutLe32(static_cast<uint32_t>(static_cast<int32_t>(std::lround(bias))),
            data + layer.bias_offset + 4 * c);
  }
}

void WriteFloatLayer(const TestLayer& layer, size_t index, uint32_t seed, uint8_t* data) {
  const int fan_in = FanIn(layer);
  std::mt19937 filter_rng(seed * 7919u + 2 * index + 1);
  // With this deviation a sum over fan_in inputs of unit variance keeps unit variance; a fan-in of
  // 16 gives 0.25.
  std::normal_distribution<float> weight(0.0f, 1.0f / std::sqrt(static_cast<float>(fan_in)));
  float* filter = reinterpret_cast<float*>(data + layer.filter_offset);
  for (int i = 0; i < fan_in * layer.out_depth; ++i) filter[i] = weight(filter_rng);
  std::mt19937 bias_rng(seed * 7919u + 2 * index + 2);
  std::uniform_real_distribution<float> bias(0.0f, 1.5f);
  float* b = reinterpret_cast<float*>(data + layer.bias_offset);
  for (int c = 0; c < layer.out_depth; ++c) b[c] = bias(bias_rng);
}

// Eight-bit bytes `zero_point` + uniform [-width, width]; returns the
// deviations' sum per row of `cols`.
std::vector<int> FillDeviations(uint8_t* at, int rows, int cols, int zero_point, int width,
                                std::mt19937* rng) {
  std::uniform_int_distribution<int> deviation(-width, width);
  std::vector<int> row_sums(rows, 0);
  for (int r = 0; r < rows; ++r) {
    for (int c = 0; c < cols; ++c) {
      const int v = std::clamp(zero_point + deviation(*rng), 0, 255);
      at[static_cast<size_t>(r) * cols + c] = static_cast<uint8_t>(v);
      // Counts the clamped value, as WriteEightBitLayer does; the heads need these sums for their
      // biases.
      row_sums[r] += v - zero_point;
    }
  }
  return row_sums;
}

// Half-width of a uniform draw with deviation `sigma`: 10 gives 17. The floor of 1 keeps the
// weights from all being equal, and 50 would give 87 but is held at 60.
int WidthFor(double sigma) {
  return std::clamp(static_cast<int>(std::lround(std::sqrt(3.0) * sigma)), 1, 60);
}

// LSTM gate sums spread over about +-1 (raw 4096 in the 3-integer-bit gate
// format); heads spread their logits by about 20 steps.
void WriteLstmBlob(const TestLstmModel& model, uint32_t seed, uint8_t* data) {
  int input = 384;
  // Counts generators across layers and heads alike, two for each, so no two tensors of a blob
  // share a seed.
  uint32_t stream = 0;
  for (const TestLstmLayer& layer : model.layers) {
    // Each row covers the layer's input followed by its own previous output, which is why the
    // depth includes `units`; the four gates each take `units` rows.
    const int depth = input + layer.units;
    const int rows = 4 * layer.units;
    std::mt19937 weights_rng(seed * 7919u + ++stream);
    std::mt19937 bias_rng(seed * 7919u + ++stream);
    if (!model.quantized) {
      std::normal_distribution<float> weight(0.0f, 1.0f / std::sqrt(static_cast<float>(depth)));
      float* w = reinterpret_cast<float*>(data + layer.weights);
      for (int i = 0; i < rows * depth; ++i) w[i] = weight(weights_rng);
      std::uniform_real_distribution<float> bias(-0.5f, 0.5f);
      float* b = reinterpret_cast<float*>(data + layer.bias);
      for (int r = 0; r < rows; ++r) b[r] = bias(bias_rng);
    } else {
      // Here a positive shift multiplies, the opposite of Gain and of the heads below.
      const double gain = std::ldexp(layer.multiplier / 2147483648.0, layer.shift);
      const double sigma = 4096.0 / (gain * std::sqrt(depth) * 50.0);
      // The inputs centre near their zero point 128, so the biases only
      // jitter the gates.
      FillDeviations(data + layer.weights, rows, depth, layer.weights_zero_point, WidthFor(sigma),
                     &weights_rng);
      std::uniform_real_distribution<double> jitter(-2048.0, 2048.0);
      for (int r = 0; r < rows; ++r) {
        // Jitter is drawn in raw gate units, where 2048 is 0.5, the same range as the float
        // biases; dividing by the gain turns it into units of the sum.
        const double bias = jitter(bias_rng) / gain;
        PutLe32(static_cast<uint32_t>(static_cast<int32_t>(std::lround(bias))),
                data + layer.bias + 4 * r);
      }
    }
    input = layer.units;
  }
  for (const TestLstmHead& head : model.heads) {
    std::mt19937 weights_rng(seed * 7919u + ++stream);
    std::mt19937 bias_rng(seed * 7919u + ++stream);
    if (!model.quantized) {
      std::normal_distribution<float> weight(0.0f,
                                             2.0f / std::sqrt(static_cast<float>(head.inputs)));
      float* w = reinterpret_cast<float*>(data + head.weights);
      for (int i = 0; i < head.inputs * head.outputs; ++i) w[i] = weight(weights_rng);
      float* b = reinterpret_cast<float*>(data + head.bias);
      std::uniform_real_distribution<float> bias(-1.0f, 1.0f);
      for (int c = 0; c < head.outputs; ++c) b[c] = bias(bias_rng);
      continue;
    }
    const double gain = head.multiplier / 2147483648.0 / std::ldexp(1.0, head.shift);
    const double spread = 20.0;
    const double sigma = spread / (gain * std::sqrt(head.inputs) * 30.0);
    const std::vector<int> row_sums =
        FillDeviations(data + head.weights, head.outputs, head.inputs, head.filter_zero_point,
                       WidthFor(sigma), &weights_rng);
    // Head outputs centre on 100; a head reading another head's outputs sees
    // them 100 - zero point away from its input zero point.
    const double mean_in = head.from_head < 0 ? 0.0 : 100.0 - head.input_zero_point;
    std::uniform_real_distribution<double> jitter(-spread, spread);
    for (int c = 0; c < head.outputs; ++c) {
      // The output zero point is added after scaling, so it is taken off first. With output zero
      // point 128, no jitter and gain 0.01 the sum must reach -2800; with mean_in -20 and a row
      // sum of 50 the bias becomes -2800 + 1000 = -1800.
      const double target = 100.0 - head.output_zero_point + jitter(bias_rng);
      PutLe32(static_cast<uint32_t>(
                  static_cast<int32_t>(std::lround(target / gain - mean_in * row_sums[c]))),
              data + head.bias + 4 * c);
    }
  }
}

void WriteFloats(uint32_t offset, size_t count, float mean, float sigma, std::mt19937* rng,
                 uint8_t* data) {
  std::normal_distribution<float> value(mean, sigma);
  float* at = reinterpret_cast<float*>(data + offset);
  for (size_t i = 0; i < count; ++i) at[i] = value(*rng);
}

// Float weights N(0, 1/sqrt(fan in)), biases around 0.1; the input scale
// 1/64; the permutation (0, 2, 1, 3).
void WriteHwrBlob(uint32_t seed, uint8_t* data) {
  uint32_t stream = 0;
  for (const TestHwrLayer& l : TestHwrLayers()) {
    const int fan_in = l.kernel_rows * l.kernel_cols * l.in_depth;
    // Filter and bias share this generator, unlike in the other writers, so the order of the
    // WriteFloats calls decides the values.
    std::mt19937 rng(seed * 7919u + ++stream);
    WriteFloats(l.filter, static_cast<size_t>(fan_in) * l.out_depth, 0.0f,
                1.0f / std::sqrt(static_cast<float>(fan_in)), &rng, data);
    WriteFloats(l.bias, l.out_depth, 0.1f, 0.05f, &rng, data);
  }
  for (const TestHwrBlock& b : TestHwrBlocks()) {
    const int fan_in = b.width * b.channels;
    const size_t filter = static_cast<size_t>(fan_in) * b.channels;
    const float sigma = 1.0f / std::sqrt(static_cast<float>(fan_in));
    std::mt19937 rng(seed * 7919u + ++stream);
    WriteFloats(b.filter_a, filter, 0.0f, sigma, &rng, data);
    WriteFloats(b.filter_b, filter, 0.0f, sigma, &rng, data);
    for (uint32_t bias : {b.bias_a1, b.bias_b1, b.bias_a2, b.bias_b2}) {
      WriteFloats(bias, b.channels, 0.1f, 0.05f, &rng, data);
    }
  }
  const float scale = 1.0f / 64;
  memcpy(data + kTestHwrInputScale, &scale, 4);
  const int32_t permutation[] = {0, 2, 1, 3};
  memcpy(data + kTestHwrPermutation, permutation, sizeof(permutation));
}

CompaxBlob NewBlob(const std::string& model_name, uint32_t data_size, size_t length) {
  CompaxBlob blob;
  // aligned_alloc wants a size that is a multiple of the alignment: 65 becomes 128, and 0 becomes
  // 64 so that there is always memory to point at. `length` keeps the size asked for.
  const size_t rounded = (std::max<size_t>(length, 1) + 63) / 64 * 64;
  blob.bytes.reset(static_cast<uint8_t*>(aligned_alloc(64, rounded)));
  blob.length = length;
  memset(blob.data(), 0, rounded);
  // A blob too short for a header stays all zero.
  if (length >= kHeader) {
    const std::string signature = model_name + "_model";
    // Cut at 60 bytes so that a long name cannot run into the data size; a shorter one is followed
    // by the zeros from memset.
    memcpy(blob.data(), signature.data(), std::min<size_t>(signature.size(), 60));
    PutLe32(data_size, blob.data() + 60);
  }
  return blob;
}

}  // namespace

// `data_size` is written as given and not compared with `length`, so a test can make the two
// disagree.
CompaxBlob MakeCompaxHeaderBlob(const std::string& model_name, uint32_t data_size, size_t length) {
  return NewBlob(model_name, data_size, length);
}

CompaxBlob MakeCompaxBlob(const std::string& class_name, uint32_t seed) {
  if (class_name == "CompaxHwrConv") {
    CompaxBlob blob =
        NewBlob("compax_handwriting_gatedcnn", kTestHwrDataSize, kHeader + kTestHwrDataSize);
    WriteHwrBlob(seed, blob.data() + kHeader);
    return blob;
  }
  // This lookup can miss and return null, so it comes before FindTestModel, which takes whatever
  // name is left.
  if (const TestLstmModel* lstm = FindTestLstmModel(class_name)) {
    CompaxBlob blob = NewBlob(lstm->model_name, lstm->data_size, kHeader + lstm->data_size);
    WriteLstmBlob(*lstm, seed, blob.data() + kHeader);
    return blob;
  }
  const TestModel& model = FindTestModel(class_name);
  CompaxBlob blob = NewBlob(model.model_name, model.data_size, kHeader + model.data_size);
  uint8_t* data = blob.data() + kHeader;
  for (size_t i = 0; i < model.layers.size(); ++i) {
    if (model.family == Family::kLineConvFloat) {
      WriteFloatLayer(model.layers[i], i, seed, data);
    } else {
      WriteEightBitLayer(model, i, seed, data);
    }
  }
  return blob;
}

CompaxBlob MakeCompaxProbeBlob(const std::string& class_name) {
  const TestModel& model = FindTestModel(class_name);
  CompaxBlob blob = NewBlob(model.model_name, model.data_size, kHeader + model.data_size);
  uint8_t* data = blob.data() + kHeader;
  for (const TestLayer& layer : model.layers) {
    const int filter_bytes = FanIn(layer) * layer.out_depth;
    for (int c = 0; c < layer.out_depth; ++c) {
      if (model.family == Family::kLineConvFloat) {
        // Channel 0 gets 0.05 and channel 63 gets 5.72; from channel 67 on the value would pass 6.
        reinterpret_cast<float*>(data + layer.bias_offset)[c] = 0.05f + 0.09f * c;
      } else {
        const double target = 10.0 + 3.0 * c;  // distinct, inside 1..254 for 64 channels
        // Dividing by the gain makes the requantised bias land on the target: for channel 2 with
        // gain 0.02, 16 / 0.02 = 800.
        PutLe32(static_cast<uint32_t>(static_cast<int32_t>(std::lround(target / Gain(layer)))),
                data + layer.bias_offset + 4 * c);
      }
    }
    // Float filters need no write, since NewBlob already zeroed them.
    if (model.family != Family::kLineConvFloat) {
      memset(data + layer.filter_offset, layer.filter_zero_point, filter_bytes);
    }
  }
  return blob;
}

}  // namespace testing
}  // namespace scene
}  // namespace ocr
