// A made-up portrait for tests and benchmarks of the depth blur: a textured
// background far away, a round subject in front of it, and its mask.
#ifndef FINISH_RAW_PORTRAIT_MODE_RENDERING_IPU_SYNTHETIC_PORTRAIT_H_
#define FINISH_RAW_PORTRAIT_MODE_RENDERING_IPU_SYNTHETIC_PORTRAIT_H_

#include <cstdint>
#include <vector>

#include "HalideBuffer.h"

namespace lumiform {
namespace depth_blur {

struct SyntheticPortrait {
  Halide::Runtime::Buffer<uint8_t> image;      // interleaved RGB
  Halide::Runtime::Buffer<uint8_t> disparity;  // background ramp 20..90, subject 200
  Halide::Runtime::Buffer<uint8_t> mask;       // 255 on the subject
};

// The subject is a disk of a third of the smaller side in the middle; the
// background is a fine colour checkerboard whose disparity falls off with y.
inline SyntheticPortrait MakeSyntheticPortrait(int width, int height) {
  SyntheticPortrait p;
  p.image = Halide::Runtime::Buffer<uint8_t>::make_interleaved(width, height, 3);
  p.disparity = Halide::Runtime::Buffer<uint8_t>(width, height);
  p.mask = Halide::Runtime::Buffer<uint8_t>(width, height);
  const int64_t cx = width / 2, cy = height / 2, r = std::min(width, height) / 3;
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      const bool subject = (x - cx) * (x - cx) + (y - cy) * (y - cy) <= r * r;
      const bool check = ((x / 6) + (y / 6)) % 2 == 0;
      for (int c = 0; c < 3; ++c) {
        const int background = check ? 40 + 60 * c : 220 - 50 * c;
        p.image(x, y, c) =
            static_cast<uint8_t>(subject ? 120 + ((x * 7 + y * 3 + c * 40) % 60) : background);
      }
      p.disparity(x, y) = static_cast<uint8_t>(subject ? 200 : 20 + (70 * y) / height);
      p.mask(x, y) = subject ? 255 : 0;
    }
  }
  return p;
}

// Blur radii in pixels growing by `per_code` for each disparity code away from
// `focus`: negative behind it, positive in front.
inline std::vector<float> RadiiAroundFocus(int focus, float per_code) {
  std::vector<float> radii(256);
  for (int d = 0; d < 256; ++d) radii[d] = (d - focus) * per_code;
  return radii;
}

}  // namespace depth_blur
}  // namespace lumiform

#endif  // FINISH_RAW_PORTRAIT_MODE_RENDERING_IPU_SYNTHETIC_PORTRAIT_H_
