// The handwriting model: a gated convolutional network from a 320 x 40 line
// chunk to 80 steps of 456 class scores (see internal/hwr_model.h).
#ifndef OCR_SCENE_MODELS_COMPAX_HANDWRITING_GATEDCNN_WRAPPER_H_
#define OCR_SCENE_MODELS_COMPAX_HANDWRITING_GATEDCNN_WRAPPER_H_

#include "ocr/scene/segmentation/internal/hwr_model.h"

namespace ocr {
namespace scene {

class CompaxHwrConv : public internal::HwrModel {
 public:
  CompaxHwrConv();
};

}  // namespace scene
}  // namespace ocr

#endif  // OCR_SCENE_MODELS_COMPAX_HANDWRITING_GATEDCNN_WRAPPER_H_
