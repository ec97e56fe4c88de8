// The region-proposal detectors, shared by the three models: space-to-depth by
// 16 of a 256 x 256 grey tile into a 16 x 16 grid of 256 channels, then
// alternating 3x3 depthwise and 1x1 pointwise layers on that grid (256, 128,
// then 64 channels) and a final pointwise layer to 7 values per cell. The
// models differ in their number of hidden layers and their constants.
#ifndef OCR_SCENE_SEGMENTATION_INTERNAL_RPN_DETECTOR_MODEL_H_
#define OCR_SCENE_SEGMENTATION_INTERNAL_RPN_DETECTOR_MODEL_H_

#include <stdint.h>

#include "ocr/scene/segmentation/internal/compax_model_base.h"
#include "ocr/scene/segmentation/internal/weights_layout.h"

namespace ocr {
namespace scene {
namespace internal {

constexpr int kRpnMaxHiddenLayers = 19;
constexpr int kRpnGrid = 16;
constexpr int kRpnPositions = kRpnGrid * kRpnGrid;
constexpr int kRpnOutputDepth = 7;

// Hidden layer i (0-based): even layers are depthwise, odd ones pointwise.
constexpr bool RpnLayerIsDepthwise(int layer) { return layer % 2 == 0; }
constexpr int RpnLayerInputDepth(int layer) { return layer <= 1 ? 256 : layer <= 3 ? 128 : 64; }
constexpr int RpnLayerOutputDepth(int layer) {
  return RpnLayerIsDepthwise(layer) ? RpnLayerInputDepth(layer) : RpnLayerInputDepth(layer + 1);
}

// Eight-bit constants of one layer as the network passes them: the filter
// offset is minus the filter zero point.
struct RpnLayerQuant {
  int32_t filter_offset;
  int32_t multiplier;
  int32_t shift;
};

struct RpnLayout {
  TensorPlace hidden[kRpnMaxHiddenLayers];
  TensorPlace final_layer;
  uint32_t end;  // the byte behind the last tensor
};

// The final layer's tensors come first, then the hidden layers in order, each
// tensor at the next multiple of 64.
constexpr RpnLayout MakeRpnLayout(int hidden_layers) {
  RpnLayout layout{};
  uint32_t at = 0;
  layout.final_layer = PlaceBiasAndFilter(&at, 4 * kRpnOutputDepth, kRpnOutputDepth * 64);
  for (int layer = 0; layer < hidden_layers; ++layer) {
    const uint32_t in = RpnLayerInputDepth(layer);
    const uint32_t out = RpnLayerOutputDepth(layer);
    layout.hidden[layer] =
        PlaceBiasAndFilter(&at, 4 * out, RpnLayerIsDepthwise(layer) ? 9 * in : out * in);
  }
  layout.end = at;
  return layout;
}

struct RpnBiases {
  BiasTensor tensors[kRpnMaxHiddenLayers + 1];  // the final layer's last
};
constexpr RpnBiases MakeRpnBiases(const RpnLayout& layout, int hidden_layers) {
  RpnBiases biases{};
  for (int layer = 0; layer < hidden_layers; ++layer) {
    biases.tensors[layer] = {
        layout.hidden[layer].bias, static_cast<uint32_t>(RpnLayerOutputDepth(layer)),
        static_cast<uint32_t>(RpnLayerIsDepthwise(layer) ? 9 : RpnLayerInputDepth(layer))};
  }
  // The final pointwise layer reads the 64 channels of the last hidden one.
  biases.tensors[hidden_layers] = {layout.final_layer.bias, kRpnOutputDepth, 64};
  return biases;
}

struct RpnDetectorConstants {
  const char* model_name;
  const char* source_file;
  uint32_t data_size;
  int hidden_layers;  // 19 or 11; always ends on a depthwise layer
  RpnLayerQuant hidden[kRpnMaxHiddenLayers];
  RpnLayerQuant final_layer;
  RpnLayout layout;
  RpnBiases biases;
};

class RpnDetectorModel : public CompaxModelBase {
 public:
  // `constants` must outlive the model.
  explicit RpnDetectorModel(const RpnDetectorConstants& constants);

  int ScratchSizePerBatchItem() const override;
  void InputDims(Dims<4>* dims) const override;
  void OutputDimsAt(int index, Dims<4>* dims) const override;
  void OutputDims(Dims<4>* dims) const override;

  bool InvokeQuantized(const uint8_t* input, uint8_t* const* outputs, void* scratch,
                       gemmlowp::GemmContext* gemm, int batch) override;
  bool InvokeQuantizedSingle(const uint8_t* input, uint8_t* output, void* scratch,
                             gemmlowp::GemmContext* gemm, int batch) override;

  void OutputQuantizationAt(int index, int32_t* zero_point, float* scale) const override;
  void OutputQuantization(int32_t* zero_point, float* scale) const override;

  bool IsQuantized() const override { return true; }
  bool IsRecurrent() const override { return false; }
  void ResetState(void* scratch, int batch) override {}

 private:
  const RpnDetectorConstants& constants_;
};

}  // namespace internal
}  // namespace scene
}  // namespace ocr

#endif  // OCR_SCENE_SEGMENTATION_INTERNAL_RPN_DETECTOR_MODEL_H_
