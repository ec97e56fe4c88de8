#include "ocr/scene/recognition/line_ground.h"

#include "ocr/scene/internal/line_contrast.h"

namespace ocr {
namespace scene {
namespace {

// Ink and paper closer than this are a blank or flat crop: nothing to keep.
constexpr int kMinContrast = 12;

}  // namespace

Pix* ClearGroundAwayFromInk(Pix* line) {
  if (line == nullptr || pixGetDepth(line) != 8 || pixGetColormap(line) != nullptr) return nullptr;
  if (pixGetWidth(line) < 1 || pixGetHeight(line) < 1) return nullptr;
  const LineLevels levels = MeasureLineLevels(line);
  if (levels.inverted || levels.paper - levels.ink < kMinContrast) return nullptr;
  const int seed = levels.ink + (levels.paper - levels.ink) * 5 / 8;
  Pix* ink = pixThresholdToBinary(line, seed);  // 1 where darker than seed
  if (ink == nullptr) return nullptr;
  constexpr int kSide = 2 * kGroundReachPixels + 1;
  Pix* far = pixDilateBrick(nullptr, ink, kSide, kSide);
  pixDestroy(&ink);
  if (far == nullptr) return nullptr;
  pixInvert(far, far);
  // Nothing changes unless some far pixel is darker than the paper.
  Pix* darker = pixThresholdToBinary(line, levels.paper);
  Pix* changed = darker != nullptr ? pixAnd(nullptr, far, darker) : nullptr;
  pixDestroy(&darker);
  l_int32 empty = 1;
  Pix* out = nullptr;
  if (changed != nullptr && pixZero(changed, &empty) == 0 && !empty) {
    out = pixCopy(nullptr, line);
    if (out != nullptr && pixSetMasked(out, far, levels.paper) != 0) pixDestroy(&out);
  }
  pixDestroy(&changed);
  pixDestroy(&far);
  return out;
}

}  // namespace scene
}  // namespace ocr
