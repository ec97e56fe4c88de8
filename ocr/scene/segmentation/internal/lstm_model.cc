/*
 * Runs recurrent models one time step per call, driven wholly by a constants table. The public
 * Invoke methods send the element type that the model was built for to RunFloat or RunQuantized,
 * and leave the other type to CompaxModelInterface. Each run takes the feature vector through the
 * LSTM layers and then through the head steps. Cell states and last activations stay in the
 * caller's scratch between calls, so a sequence needs ResetState first and then the same buffer at
 * each step. The batch size must stay the same too, because it scales the scratch offsets and a
 * change would move the state regions.
 */
#include "ocr/scene/segmentation/internal/lstm_model.h"

#include <string.h>

#include "ocr/scene/segmentation/internal/weights_layout.h"
#include "ocr/scene/segmentation/kernels/lstm_kernels.h"

namespace ocr {
namespace scene {
namespace internal {
namespace {

// The softmax output: probabilities of 1/256.
constexpr uint32_t kOutputScaleBits = 0x3b800000;  // 0.00390625

// Sizes first, then strides, innermost dimension first. Each stride is the product of the sizes
// before it, so a depth of 384 gives strides 1, 384, 384, 384.
void SetVectorDims(int depth, Dims<4>* dims) {
  *dims = {{depth, 1, 1, 1}, {1, depth, depth, depth}};
}

}  // namespace

// Only an eight-bit model hands its bias list to the base; a float model passes null with a count
// of 0.
LstmModel::LstmModel(const LstmConstants& constants, const LstmBiases& biases)
    : CompaxModelBase({constants.model_name, constants.source_file, constants.data_size,
                       constants.quantized ? biases.tensors : nullptr,
                       constants.quantized ? biases.count : 0}),
      constants_(constants) {}

void LstmModel::InputDims(Dims<4>* dims) const { SetVectorDims(kLstmInputDepth, dims); }

void LstmModel::OutputDimsAt(int index, Dims<4>* dims) const {
  if (index != 0) DieOutOfBounds();
  OutputDims(dims);
}

void LstmModel::OutputDims(Dims<4>* dims) const { SetVectorDims(constants_.outputs, dims); }

bool LstmModel::InvokeFloat(const float* input, float* const* outputs, void* scratch, int batch) {
  // A quantized model has no float kernels to run here, so float calls take the interface's own
  // path.
  if (constants_.quantized)
    return CompaxModelInterface::InvokeFloat(input, outputs, scratch, batch);
  // There is a single output tensor, so only outputs[0] is read.
  return RunFloat(input, outputs[0], scratch, batch);
}

bool LstmModel::InvokeFloatSingle(const float* input, float* output, void* scratch, int batch) {
  if (constants_.quantized) {
    return CompaxModelInterface::InvokeFloatSingle(input, output, scratch, batch);
  }
  return RunFloat(input, output, scratch, batch);
}

bool LstmModel::InvokeQuantized(const uint8_t* input, uint8_t* const* outputs, void* scratch,
                                gemmlowp::GemmContext* gemm, int batch) {
  if (!constants_.quantized) {
    return CompaxModelInterface::InvokeQuantized(input, outputs, scratch, gemm, batch);
  }
  return RunQuantized(input, outputs[0], scratch, gemm, batch);
}

bool LstmModel::InvokeQuantizedSingle(const uint8_t* input, uint8_t* output, void* scratch,
                                      gemmlowp::GemmContext* gemm, int batch) {
  if (!constants_.quantized) {
    return CompaxModelInterface::InvokeQuantizedSingle(input, output, scratch, gemm, batch);
  }
  return RunQuantized(input, output, scratch, gemm, batch);
}

void LstmModel::FloatQuantization(int32_t* zero_point, float* scale) const {
  // A float model reports the identity mapping: zero point 0 and scale 1, so stored and real
  // values are equal.
  if (constants_.quantized) return CompaxModelInterface::FloatQuantization(zero_point, scale);
  *zero_point = 0;
  *scale = 1.0f;
}

void LstmModel::OutputQuantizationAt(int index, int32_t* zero_point, float* scale) const {
  if (!constants_.quantized) {
    return CompaxModelInterface::OutputQuantizationAt(index, zero_point, scale);
  }
  if (index != 0) DieOutOfBounds();
  OutputQuantization(zero_point, scale);
}

void LstmModel::OutputQuantization(int32_t* zero_point, float* scale) const {
  // With zero point 0 and scale 1/256, byte 128 reads as 0.5 and byte 255 as 0.99609375; 1.0
  // itself has no byte.
  if (!constants_.quantized) return CompaxModelInterface::OutputQuantization(zero_point, scale);
  *zero_point = 0;
  *scale = FloatFromBits(kOutputScaleBits);
}

void LstmModel::ResetState(void* scratch, int batch) {
  size_t bytes;
  // On a null scratch or a size that BatchBytes rejects, nothing is written and the caller gets no
  // signal.
  if (scratch == nullptr || !BatchBytes(constants_.state_bytes, batch, &bytes)) return;
  uint8_t* const base = static_cast<uint8_t*>(scratch);
  const size_t n = static_cast<size_t>(batch);
  if (!constants_.quantized) {
    memset(base, 0, bytes);  // 0.0f is all zero bits
    return;
  }
  // The state regions must lie in the order cell, activation, next layer's cell, with the last one
  // ending at state_bytes. The lengths below are unsigned differences of neighbouring offsets, so
  // a table in another order would wrap them to huge values. For example, cell 0 and activation
  // 128 with a batch of 2 clear bytes 0 to 255, and the fill with 128 starts at byte 256.
  for (int i = 0; i < constants_.num_layers; ++i) {
    const LstmLayerConstants& l = constants_.layers[i];
    const uint32_t end =
        i + 1 < constants_.num_layers ? constants_.layers[i + 1].cell : constants_.state_bytes;
    memset(base + l.cell * n, 0, (l.activation - l.cell) * n);
    memset(base + l.activation * n, 128, (end - l.activation) * n);
  }
}

bool LstmModel::RunQuantized(const uint8_t* input, uint8_t* output, void* scratch,
                             gemmlowp::GemmContext* gemm, int batch) {
  // A refusal comes before any write, so the recurrent state and the output keep their contents.
  if (!ReadyToRun(scratch, batch, 1)) return false;
  uint8_t* const base = static_cast<uint8_t*>(scratch);
  const size_t n = static_cast<size_t>(batch);
  const uint8_t* layer_input = input;
  int depth_in = kLstmInputDepth;
  for (int i = 0; i < constants_.num_layers; ++i) {
    const LstmLayerConstants& l = constants_.layers[i];
    const int u = l.units;
    const int depth = depth_in + u;
    uint8_t* const concat = base + l.concat * n;
    uint8_t* const activation = base + l.activation * n;
    // Each item's row is its layer input followed by the layer's activation from the previous
    // step, the width the weights are laid out for. With 384 inputs and 64 units a row is 448
    // bytes and the activation starts at byte 384.
    for (size_t b = 0; b < n; ++b) {
      memcpy(concat + b * depth, layer_input + b * depth_in, depth_in);
      memcpy(concat + b * depth + depth_in, activation + b * u, u);
    }
    kernels::LstmParams params;
    params.weights_zero_point = l.weights_zero_point;
    params.multiplier = l.multiplier;
    params.shift = l.shift;
    int16_t* const cell = reinterpret_cast<int16_t*>(base + l.cell * n);
    int16_t* const new_cell = reinterpret_cast<int16_t*>(base + l.new_cell * n);
    uint8_t* const new_activation = base + l.new_activation * n;
    kernels::LstmCell(concat, depth, u, Tensor<uint8_t>(l.weights), Tensor<int32_t>(l.bias), params,
                      cell, batch, gemm, reinterpret_cast<int16_t*>(base + l.gates * n), new_cell,
                      new_activation);
    // The kernel writes to the new_ regions while the old state is still its input; only now does
    // the result become the state that the next call reads.
    memcpy(cell, new_cell, sizeof(int16_t) * u * n);
    memcpy(activation, new_activation, u * n);
    // The next layer sees this step's activation, not the one from the step before.
    layer_input = new_activation;
    depth_in = u;
  }
  for (int i = 0; i < constants_.num_steps; ++i) {
    const LstmStepConstants& s = constants_.steps[i];
    const uint8_t* from = base + s.from * n;
    // kToOutput is a marker and must be tested before it is scaled as an offset.
    uint8_t* to = s.to == kToOutput ? output : base + s.to * n;
    if (s.softmax) {
      kernels::SoftmaxParams params;
      params.beta_multiplier = s.q[0];
      params.beta_left_shift = s.q[1];
      params.diff_min = s.q[2];
      kernels::Softmax(from, s.outputs, batch, params, to);
    } else {
      kernels::QuantizedParams params;
      // The table holds zero points but the kernel adds its offsets, so input and filter change
      // sign: zero point 128 becomes -128 and byte 128 then counts as 0. The output zero point is
      // added after scaling and keeps its sign.
      params.input_offset = -s.q[0];
      params.filter_offset = -s.q[1];
      params.output_offset = s.q[2];
      params.multiplier = s.q[3];
      params.shift = s.q[4];
      kernels::FullyConnected(from, s.inputs, Tensor<uint8_t>(s.weights), s.outputs,
                              Tensor<int32_t>(s.bias), params, batch, gemm, to);
    }
  }
  // Each part's region holds the whole batch packed by part, while the output is packed by item,
  // so the pieces are interleaved here. With parts of 3 and 2 values, item 1 starts at output byte
  // 5 and takes its first piece from byte 3 of the first region. The counts should add up to
  // `outputs`, or items would overlap or leave gaps.
  for (size_t b = 0; b < n && constants_.num_parts > 0; ++b) {
    uint8_t* out = output + b * constants_.outputs;
    for (int p = 0; p < constants_.num_parts; ++p) {
      const LstmPart& part = constants_.parts[p];
      memcpy(out, base + part.from * n + b * part.count, part.count);
      out += part.count;
    }
  }
  return true;
}

// Follows the same path as RunQuantized but gathers no parts, so a float table has to route its
// result to the caller through a kToOutput step.
bool LstmModel::RunFloat(const float* input, float* output, void* scratch, int batch) {
  if (!ReadyToRun(scratch, batch, 1)) return false;
  uint8_t* const base = static_cast<uint8_t*>(scratch);
  const size_t n = static_cast<size_t>(batch);
  // Offsets count bytes, not floats, so the addition comes before the cast: offset 256 with a
  // batch of 2 is byte 512, the 128th float.
  const auto at = [&](uint32_t offset) { return reinterpret_cast<float*>(base + offset * n); };
  const float* layer_input = input;
  int depth_in = kLstmInputDepth;
  for (int i = 0; i < constants_.num_layers; ++i) {
    const LstmLayerConstants& l = constants_.layers[i];
    const int u = l.units;
    const int depth = depth_in + u;
    float* const concat = at(l.concat);
    float* const activation = at(l.activation);
    for (size_t b = 0; b < n; ++b) {
      // Pointer steps count floats while memcpy counts bytes, hence sizeof only in the lengths.
      memcpy(concat + b * depth, layer_input + b * depth_in, sizeof(float) * depth_in);
      memcpy(concat + b * depth + depth_in, activation + b * u, sizeof(float) * u);
    }
    kernels::LstmCell(concat, depth, u, Tensor<float>(l.weights), Tensor<float>(l.bias), at(l.cell),
                      batch, at(l.gates), at(l.new_cell), at(l.new_activation));
    memcpy(at(l.cell), at(l.new_cell), sizeof(float) * u * n);
    memcpy(activation, at(l.new_activation), sizeof(float) * u * n);
    layer_input = at(l.new_activation);
    depth_in = u;
  }
  for (int i = 0; i < constants_.num_steps; ++i) {
    const LstmStepConstants& s = constants_.steps[i];
    float* to = s.to == kToOutput ? output : at(s.to);
    if (s.softmax) {
      kernels::Softmax(at(s.from), s.outputs, batch, to);
    } else {
      kernels::FullyConnected(at(s.from), s.inputs, Tensor<float>(s.weights), s.outputs,
                              Tensor<float>(s.bias), batch, to);
    }
  }
  return true;
}

}  // namespace internal
}  // namespace scene
}  // namespace ocr
