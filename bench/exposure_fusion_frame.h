// The frame the exposure-fusion benchmarks fuse, the same in each so their
// figures compare: a 12-bit image whose channels and rows differ, and per
// exposure a square-root tone curve of its gain and a weight with a ripple.
#ifndef BENCH_EXPOSURE_FUSION_FRAME_H_
#define BENCH_EXPOSURE_FUSION_FRAME_H_

#include <algorithm>
#include <cmath>
#include <cstdint>

#include "HalideBuffer.h"

namespace bench {

inline void FillFusionImage(Halide::Runtime::Buffer<int16_t>& input) {
  input.for_each_element([&](int x, int y, int c) {
    input(x, y, c) = static_cast<int16_t>((x * 7 + y * 3 + c * 500 + ((x * y) & 255)) % 4096);
  });
}

// `tone` holds one curve per exposure, `weights` one fewer.
inline void FillFusionCurves(Halide::Runtime::Buffer<int16_t>& tone,
                             Halide::Runtime::Buffer<int16_t>& weights) {
  const int exposures = tone.dim(1).extent();
  for (int k = 0; k < exposures; ++k)
    for (int i = 0; i < 4096; ++i) {
      tone(i, k) = static_cast<int16_t>(4095 * std::sqrt(std::min(i << k, 4095) / 4095.0));
      if (k < exposures - 1) weights(i, k) = static_cast<int16_t>(1365 + (i % 400) - 200);
    }
}

}  // namespace bench

#endif  // BENCH_EXPOSURE_FUSION_FRAME_H_
