// The line recogniser's convolutional front end, shared by the five eight-bit
// models and the float one: space-to-depth by 4 of a 112 x 24 line chunk,
// then seven separable blocks (3x3 depthwise, 1x1 pointwise) on the 28 x 6
// grid, 16 channels to 64, then 64 to 64. Each model class passes its own
// constants table.
#ifndef OCR_SCENE_SEGMENTATION_INTERNAL_LINE_CONV_MODEL_H_
#define OCR_SCENE_SEGMENTATION_INTERNAL_LINE_CONV_MODEL_H_

#include <stdint.h>

#include "ocr/scene/segmentation/internal/compax_model_base.h"
#include "ocr/scene/segmentation/internal/weights_layout.h"

namespace ocr {
namespace scene {
namespace internal {

// Layers in the order of the network: depthwise 1, pointwise 1, depthwise 2 ...
constexpr int kLineConvBlocks = 7;
constexpr int kLineConvLayers = 2 * kLineConvBlocks;
constexpr int kLineConvRows = 28;
constexpr int kLineConvColumns = 6;
constexpr int kLineConvPositions = kLineConvRows * kLineConvColumns;
constexpr int kLineConvInputDepth = 16;  // after space-to-depth
constexpr int kLineConvDepth = 64;

// Input channels of layer i (depthwise layers keep their depth).
constexpr int LineConvLayerInputDepth(int layer) {
  return layer <= 1 ? kLineConvInputDepth : kLineConvDepth;
}

// Eight-bit constants of one layer; the input and output offsets are 0.
struct LineConvLayerQuant {
  int32_t filter_zero_point;
  int32_t multiplier;
  int32_t shift;
};

struct LineConvLayout {
  TensorPlace layers[kLineConvLayers];
  uint32_t end;  // the byte behind the last tensor
};

// The blob puts every depthwise layer (bias, filter) first, then every
// pointwise one, each tensor at the next multiple of 64. Biases take 4 bytes
// per value, filters `filter_bytes`.
constexpr LineConvLayout MakeLineConvLayout(uint32_t filter_bytes) {
  LineConvLayout layout{};
  uint32_t at = 0;
  for (int kind = 0; kind < 2; ++kind) {
    for (int block = 0; block < kLineConvBlocks; ++block) {
      const int layer = 2 * block + kind;
      const uint32_t in = LineConvLayerInputDepth(layer);
      const uint32_t out = kind == 0 ? in : kLineConvDepth;
      const uint32_t taps = kind == 0 ? 9 * in : out * in;
      layout.layers[layer] = PlaceBiasAndFilter(&at, 4 * out, taps * filter_bytes);
    }
  }
  layout.end = at;
  return layout;
}

struct LineConvBiases {
  BiasTensor tensors[kLineConvLayers];
};
constexpr LineConvBiases MakeLineConvBiases(const LineConvLayout& layout) {
  LineConvBiases biases{};
  for (int layer = 0; layer < kLineConvLayers; ++layer) {
    // Depthwise layers sum 3 x 3 taps, pointwise ones every input channel.
    biases.tensors[layer] = {
        layout.layers[layer].bias,
        static_cast<uint32_t>(layer % 2 == 0 ? LineConvLayerInputDepth(layer) : kLineConvDepth),
        static_cast<uint32_t>(layer % 2 == 0 ? 9 : LineConvLayerInputDepth(layer))};
  }
  return biases;
}

struct LineConvConstants {
  const char* model_name;
  const char* source_file;
  uint32_t data_size;
  bool quantized;
  LineConvLayerQuant layers[kLineConvLayers];  // eight-bit models only
  uint32_t output_scale_bits;                  // eight-bit models only
  LineConvLayout layout;
  LineConvBiases biases;
};

class LineConvModel : public CompaxModelBase {
 public:
  // `constants` must outlive the model.
  explicit LineConvModel(const LineConvConstants& constants);

  int ScratchSizePerBatchItem() const override;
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
  bool IsRecurrent() const override { return false; }
  void ResetState(void* scratch, int batch) override {}

 private:
  template <typename T>
  bool Run(const T* input, T* output, void* scratch, gemmlowp::GemmContext* gemm, int batch);
  void Depthwise(int layer, const uint8_t* in, int batch, uint8_t* out) const;
  void Depthwise(int layer, const float* in, int batch, float* out) const;
  void Pointwise(int layer, const uint8_t* in, int batch, gemmlowp::GemmContext* gemm,
                 uint8_t* out) const;
  void Pointwise(int layer, const float* in, int batch, gemmlowp::GemmContext* gemm,
                 float* out) const;

  const LineConvConstants& constants_;
};

}  // namespace internal
}  // namespace scene
}  // namespace ocr

#endif  // OCR_SCENE_SEGMENTATION_INTERNAL_LINE_CONV_MODEL_H_
