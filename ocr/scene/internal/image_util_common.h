// ImageUtil: the static image and result-editing functions of the OCR
// library, under the one name its callers use. The image-analysis half is in
// image_analysis.h, the result-editing half in result_editing.h.
#ifndef OCR_SCENE_INTERNAL_IMAGE_UTIL_COMMON_H_
#define OCR_SCENE_INTERNAL_IMAGE_UTIL_COMMON_H_

#include "ocr/scene/internal/image_analysis.h"
#include "ocr/scene/internal/result_editing.h"

namespace ocr {
namespace scene {

class ImageUtil : public ImageAnalysis, public ResultEditing {
 public:
  ImageUtil() = delete;
};

}  // namespace scene
}  // namespace ocr

#endif  // OCR_SCENE_INTERNAL_IMAGE_UTIL_COMMON_H_
