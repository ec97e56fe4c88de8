// For tests: the non-Bayer finish pipeline's clusters 1 to 5 chained on the
// CPU as their Halide pipelines, with the host tables between them and the
// raw HDR stage (which has its own tests) replaced by the identity: unit
// gains, a flat gain map, the identity colour matrix, identity curves and a
// neutral chroma table. Both finish pipelines feed it their cluster 0.
#ifndef PIPELINES_FINISH_RAW_TESTING_FINISH_CHAIN_H_
#define PIPELINES_FINISH_RAW_TESTING_FINISH_CHAIN_H_

#include "HalideBuffer.h"

namespace finish_raw {
namespace testing {

// The dithered w x h output (interleaved Y, Cb, Cr) from `yuv`, which spans
// the frame and the denoise margins (x from -56, y from -24). Failures of a
// pipeline are test failures.
Halide::Runtime::Buffer<uint8_t> RunClustersOneToFive(Halide::Runtime::Buffer<int16_t>& yuv, int w,
                                                      int h);

}  // namespace testing
}  // namespace finish_raw

#endif  // PIPELINES_FINISH_RAW_TESTING_FINISH_CHAIN_H_
