// The ground clearing as leptonica's thresholds and masks do it, for the
// exactness tests and the benchmark of the byte loops in line_ground.cc:
// the two must give the same line, or both none.
#ifndef OCR_SCENE_RECOGNITION_LINE_GROUND_REFERENCE_H_
#define OCR_SCENE_RECOGNITION_LINE_GROUND_REFERENCE_H_

#include <leptonica/allheaders.h>

#include "ocr/scene/internal/leptonica_util.h"
#include "ocr/scene/internal/line_contrast.h"
#include "ocr/scene/recognition/line_ground.h"

namespace ocr {
namespace scene {

inline PixPtr ClearGroundByMasks(Pix* line) {
  if (line == nullptr || pixGetDepth(line) != 8 || pixGetColormap(line) != nullptr) return nullptr;
  const LineLevels levels = MeasureLineLevels(line);
  if (levels.inverted || levels.paper - levels.ink < 12) return nullptr;
  const int seed = levels.ink + (levels.paper - levels.ink) * 5 / 8;
  const PixPtr ink(pixThresholdToBinary(line, seed));
  constexpr int kSide = 2 * kGroundReachPixels + 1;
  const PixPtr far(pixDilateBrick(nullptr, ink.get(), kSide, kSide));
  pixInvert(far.get(), far.get());
  const PixPtr darker(pixThresholdToBinary(line, levels.paper));
  const PixPtr changed(pixAnd(nullptr, far.get(), darker.get()));
  l_int32 empty = 1;
  pixZero(changed.get(), &empty);
  if (empty) return nullptr;
  PixPtr out(pixCopy(nullptr, line));
  pixSetMasked(out.get(), far.get(), levels.paper);
  return out;
}

}  // namespace scene
}  // namespace ocr

#endif  // OCR_SCENE_RECOGNITION_LINE_GROUND_REFERENCE_H_
