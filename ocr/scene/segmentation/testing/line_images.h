// Line images for the sequence-model client tests: 8-bit images of given
// widths and one height, with pixel values from a seeded generator.
#ifndef OCR_SCENE_SEGMENTATION_TESTING_LINE_IMAGES_H_
#define OCR_SCENE_SEGMENTATION_TESTING_LINE_IMAGES_H_

#include <leptonica/allheaders.h>
#include <stdint.h>

#include <memory>
#include <random>
#include <vector>

namespace ocr {
namespace scene {
namespace testing {

struct PixaDeleter {
  void operator()(Pixa* pixa) const { pixaDestroy(&pixa); }
};
using PixaPtr = std::unique_ptr<Pixa, PixaDeleter>;

inline PixaPtr LinePixa(const std::vector<int>& widths, int height, uint32_t seed,
                        const std::vector<int>& heights = {}) {
  std::mt19937 rng(seed);
  PixaPtr pixa(pixaCreate(0));
  for (size_t i = 0; i < widths.size(); ++i) {
    const int h = i < heights.size() ? heights[i] : height;
    Pix* pix = pixCreate(widths[i], h, 8);
    for (int y = 0; y < h; ++y) {
      for (int x = 0; x < widths[i]; ++x) pixSetPixel(pix, x, y, rng() % 256);
    }
    pixaAddPix(pixa.get(), pix, L_INSERT);
  }
  return pixa;
}

}  // namespace testing
}  // namespace scene
}  // namespace ocr

#endif  // OCR_SCENE_SEGMENTATION_TESTING_LINE_IMAGES_H_
