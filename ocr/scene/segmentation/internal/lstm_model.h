// The line recogniser's recurrent models and the script model, shared by the
// seven classes: one to three LSTM layers over 384-value feature vectors, one
// time step per run, with the recurrent state at the start of the caller's
// scratch; then fully connected heads and softmax. Each class passes its own
// constants table: sizes, scratch plan, tensor offsets and quantisation.
#ifndef OCR_SCENE_SEGMENTATION_INTERNAL_LSTM_MODEL_H_
#define OCR_SCENE_SEGMENTATION_INTERNAL_LSTM_MODEL_H_

#include <stdint.h>

#include "ocr/scene/segmentation/internal/compax_model_base.h"

namespace ocr {
namespace scene {
namespace internal {

constexpr int kLstmInputDepth = 384;
constexpr int kLstmMaxLayers = 3;
constexpr int kLstmMaxSteps = 4;  // heads: fully connected layers and softmaxes
constexpr int kLstmMaxParts = 2;  // output parts
// A step's destination that is the caller's output buffer.
constexpr uint32_t kToOutput = 0xffffffffu;

// Scratch offsets are bytes per item, multiplied by the batch size.
struct LstmLayerConstants {
  int units;
  uint32_t cell, activation;                         // the recurrent state
  uint32_t new_cell, new_activation, concat, gates;  // temporaries
  uint32_t weights, bias;                            // data region offsets
  int32_t weights_zero_point, multiplier, shift;     // eight-bit only
};

struct LstmStepConstants {
  bool softmax;  // else fully connected
  int inputs, outputs;
  uint32_t from, to;       // scratch offsets (per item); `to` may be kToOutput
  uint32_t weights, bias;  // fully connected only
  // Eight-bit fully connected: input and filter zero points, output zero
  // point, multiplier, right shift. Eight-bit softmax: beta multiplier, beta
  // left shift, minimum difference (in the first three).
  int32_t q[5];
};

// Pieces of the output of each item, gathered from scratch regions.
struct LstmPart {
  uint32_t from;
  int count;
};

struct LstmConstants {
  const char* model_name;
  const char* source_file;
  uint32_t data_size;
  bool quantized;
  int scratch_per_item;
  uint32_t state_bytes;  // per item: the regions ResetState initialises
  int outputs;           // per item
  int num_layers;
  LstmLayerConstants layers[kLstmMaxLayers];
  int num_steps;
  LstmStepConstants steps[kLstmMaxSteps];
  int num_parts;  // 0 when the last step writes the output itself
  LstmPart parts[kLstmMaxParts];
};

// The int32 biases of an eight-bit model, for the blob check.
struct LstmBiases {
  BiasTensor tensors[kLstmMaxLayers + kLstmMaxSteps];
  int count;
};
constexpr LstmBiases MakeLstmBiases(const LstmConstants& c) {
  LstmBiases biases{};
  // A layer's gates sum over its input and its own last activation.
  for (int i = 0; i < c.num_layers; ++i) {
    const int depth_in = i == 0 ? kLstmInputDepth : c.layers[i - 1].units;
    biases.tensors[biases.count++] = {c.layers[i].bias, 4u * c.layers[i].units,
                                      static_cast<uint32_t>(depth_in + c.layers[i].units)};
  }
  for (int i = 0; i < c.num_steps; ++i) {
    if (!c.steps[i].softmax) {
      biases.tensors[biases.count++] = {c.steps[i].bias, static_cast<uint32_t>(c.steps[i].outputs),
                                        static_cast<uint32_t>(c.steps[i].inputs)};
    }
  }
  return biases;
}

// The byte behind the last tensor of the data region.
constexpr uint32_t LstmDataEnd(const LstmConstants& c) {
  const uint32_t element = c.quantized ? 1 : 4;
  uint32_t end = 0;
  int input = kLstmInputDepth;
  for (int i = 0; i < c.num_layers; ++i) {
    const LstmLayerConstants& l = c.layers[i];
    const uint32_t weights_end = l.weights + element * 4u * l.units * (input + l.units);
    const uint32_t bias_end = l.bias + 4u * 4u * l.units;
    end = end > weights_end ? end : weights_end;
    end = end > bias_end ? end : bias_end;
    input = l.units;
  }
  for (int i = 0; i < c.num_steps; ++i) {
    const LstmStepConstants& s = c.steps[i];
    if (s.softmax) continue;
    const uint32_t weights_end = s.weights + element * s.inputs * s.outputs;
    const uint32_t bias_end = s.bias + 4u * s.outputs;
    end = end > weights_end ? end : weights_end;
    end = end > bias_end ? end : bias_end;
  }
  return end;
}

class LstmModel : public CompaxModelBase {
 public:
  // `constants` and `biases` must outlive the model.
  LstmModel(const LstmConstants& constants, const LstmBiases& biases);

  int ScratchSizePerBatchItem() const override { return constants_.scratch_per_item; }
  void InputDims(Dims<4>* dims) const override;
  void OutputDimsAt(int index, Dims<4>* dims) const override;
  void OutputDims(Dims<4>* dims) const override;

  bool InvokeFloat(const float* input, float* const* outputs, void* scratch, int batch) override;
  bool InvokeFloatSingle(const float* input, float* output, void* scratch, int batch) override;
  bool InvokeQuantized(const uint8_t* input, uint8_t* const* outputs, void* scratch,
                       gemmlowp::GemmContext* gemm, int batch) override;
  bool InvokeQuantizedSingle(const uint8_t* input, uint8_t* output, void* scratch,
                             gemmlowp::GemmContext* gemm, int batch) override;

  void FloatQuantization(int32_t* zero_point, float* scale) const override;
  void OutputQuantizationAt(int index, int32_t* zero_point, float* scale) const override;
  void OutputQuantization(int32_t* zero_point, float* scale) const override;

  bool IsQuantized() const override { return constants_.quantized; }
  bool IsRecurrent() const override { return true; }
  // Cell states 0 and eight-bit activations 128 (the real value 0), float
  // regions 0.0, over the whole rounded state regions of `batch` items.
  void ResetState(void* scratch, int batch) override;

 private:
  bool RunQuantized(const uint8_t* input, uint8_t* output, void* scratch,
                    gemmlowp::GemmContext* gemm, int batch);
  bool RunFloat(const float* input, float* output, void* scratch, int batch);

  const LstmConstants& constants_;
};

}  // namespace internal
}  // namespace scene
}  // namespace ocr

#endif  // OCR_SCENE_SEGMENTATION_INTERNAL_LSTM_MODEL_H_
