/*
 * Picks the whole factor that lifts a low line to a minimum height and enlarges its image; a
 * factor of 1 yields no new image.
 */
#include "ocr/scene/internal/line_scale.h"

namespace ocr {
namespace scene {

int LineUpscaleFactor(int height, int min_height) {
  if (height <= 0 || min_height <= 0 || height >= min_height) return 1;
  // Division rounded up: height 12 against 32 gives 43 / 12 = 3.
  const int factor = (min_height + height - 1) / height;
  return factor < kMaxLineUpscale ? factor : kMaxLineUpscale;
}

Pix* UpscaleLine(Pix* line, int factor) {
  if (line == nullptr || factor < 2 || factor > kMaxLineUpscale || pixGetDepth(line) != 8 ||
      pixGetColormap(line) != nullptr) {
    return nullptr;
  }
  const float f = static_cast<float>(factor);
  return pixScaleGrayLI(line, f, f);
}

}  // namespace scene
}  // namespace ocr
