// The full region-proposal detector: a 256 x 256 grey tile to a 16 x 16
// grid of 7 values (see internal/rpn_detector_model.h).
#ifndef OCR_SCENE_MODELS_COMPAX_RPN_DETECTOR_SPACE_TO_DEPTH_GRAY_QUANTIZED_WRAPPER_H_
#define OCR_SCENE_MODELS_COMPAX_RPN_DETECTOR_SPACE_TO_DEPTH_GRAY_QUANTIZED_WRAPPER_H_

#include "ocr/scene/segmentation/internal/rpn_detector_model.h"

namespace ocr {
namespace scene {

class CompaxRpnDetectorGraySpaceToDepthQuantized : public internal::RpnDetectorModel {
 public:
  CompaxRpnDetectorGraySpaceToDepthQuantized();
};

}  // namespace scene
}  // namespace ocr

#endif  // OCR_SCENE_MODELS_COMPAX_RPN_DETECTOR_SPACE_TO_DEPTH_GRAY_QUANTIZED_WRAPPER_H_
