// The handwriting model: the 320 x 40 chunk is scaled, folded 2 x 2 into four
// channels and turned (20 rows across the line, 160 along it); a stem
// convolution, a four-branch residual block, a stride-2 reduction to 10 x 80
// and two more four-branch blocks form the image stage; two branches of tall
// convolutions collapse the rows; twelve gated residual blocks along the line
// and two projections give 456 scores per step. The scratch plan is fixed:
// every region is a per-item byte offset times the batch.
#ifndef OCR_SCENE_SEGMENTATION_INTERNAL_HWR_MODEL_H_
#define OCR_SCENE_SEGMENTATION_INTERNAL_HWR_MODEL_H_

#include <stdint.h>

#include "ocr/scene/segmentation/internal/compax_model_base.h"

namespace ocr {
namespace scene {
namespace internal {

constexpr int kHwrLayers = 35;
constexpr int kHwrGatedBlocks = 12;

struct HwrLayer {
  int kernel_rows, kernel_cols, stride, pad_rows, pad_cols;
  int in_depth, out_depth, out_rows, out_cols;
  bool relu6;  // else no clamp
  uint32_t filter, bias;
};

struct HwrGatedBlock {
  int channels, width;
  uint32_t filter_a, bias_a1, filter_b, bias_b1, bias_a2, bias_b2;
};

struct HwrConstants {
  const char* model_name;
  const char* source_file;
  uint32_t data_size;
  uint32_t input_scale;  // data offset of one float
  HwrLayer layers[kHwrLayers];
  HwrGatedBlock blocks[kHwrGatedBlocks];
};

class HwrModel : public CompaxModelBase {
 public:
  // `constants` must outlive the model.
  explicit HwrModel(const HwrConstants& constants);

  int ScratchSizePerBatchItem() const override { return 15667200; }
  void InputDims(Dims<4>* dims) const override;
  void OutputDimsAt(int index, Dims<4>* dims) const override;
  void OutputDims(Dims<4>* dims) const override;

  bool InvokeFloat(const float* input, float* const* outputs, void* scratch, int batch) override;
  bool InvokeFloatSingle(const float* input, float* output, void* scratch, int batch) override;
  void FloatQuantization(int32_t* zero_point, float* scale) const override;

  bool IsQuantized() const override { return false; }
  bool IsRecurrent() const override { return false; }
  void ResetState(void* scratch, int batch) override {}

 private:
  class Run;
  const HwrConstants& constants_;
};

}  // namespace internal
}  // namespace scene
}  // namespace ocr

#endif  // OCR_SCENE_SEGMENTATION_INTERNAL_HWR_MODEL_H_
