#include "ocr/scene/recognition/line_ground.h"

#include "ocr/scene/internal/leptonica_util.h"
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
  const PixPtr ink(pixThresholdToBinary(line, seed));  // 1 where darker than seed
  if (ink == nullptr) return nullptr;
  constexpr int kSide = 2 * kGroundReachPixels + 1;
  const PixPtr far(pixDilateBrick(nullptr, ink.get(), kSide, kSide));
  if (far == nullptr) return nullptr;
  pixInvert(far.get(), far.get());
  // Nothing changes unless some far pixel is darker than the paper.
  const PixPtr darker(pixThresholdToBinary(line, levels.paper));
  if (darker == nullptr) return nullptr;
  const PixPtr changed(pixAnd(nullptr, far.get(), darker.get()));
  l_int32 empty = 1;
  if (changed == nullptr || pixZero(changed.get(), &empty) != 0 || empty) return nullptr;
  PixPtr out(pixCopy(nullptr, line));
  if (out == nullptr || pixSetMasked(out.get(), far.get(), levels.paper) != 0) return nullptr;
  return out.release();
}

}  // namespace scene
}  // namespace ocr
