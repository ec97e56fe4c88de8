// The float convolutional front end of the Latin line recogniser: a 112 x 24
// line chunk to 28 time steps of 6 x 64 features (see internal/line_conv_model.h).
#ifndef OCR_SCENE_MODELS_COMPAX_LATIN_CONV_WRAPPER_H_
#define OCR_SCENE_MODELS_COMPAX_LATIN_CONV_WRAPPER_H_

#include "ocr/scene/segmentation/internal/line_conv_model.h"

namespace ocr {
namespace scene {

class CompaxLatinConv : public internal::LineConvModel {
 public:
  CompaxLatinConv();
};

}  // namespace scene
}  // namespace ocr

#endif  // OCR_SCENE_MODELS_COMPAX_LATIN_CONV_WRAPPER_H_
