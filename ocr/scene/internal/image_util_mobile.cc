// The ImageUtil operations this build of the library does not support.
#include "base/logging.h"
#include "ocr/scene/internal/image_analysis.h"

namespace ocr {
namespace scene {

void ImageAnalysis::CropCurvedBox(const Pix* /*pix*/, const BoundingBox& /*box*/) {
  LOG(FATAL) << "Unsupported";
}

}  // namespace scene
}  // namespace ocr
