// Plain scalar Lanczos resampling with the same kernel tables and Q20 passes
// as the generated pipelines: the oracle of the tests and the scalar
// baseline of the benchmark. Dense interleaved images only.
#ifndef IMAGE_PROC_RESAMPLE_LANCZOS_REFERENCE_H_
#define IMAGE_PROC_RESAMPLE_LANCZOS_REFERENCE_H_

#include <cstdint>
#include <vector>

namespace tavik {
namespace reference {

// The taps of one axis: output coordinate o reads the inputs
// first[o] + k for k = -radius ... radius with weights[o][k + radius] (Q20).
struct AxisKernel {
  int radius = 0;
  std::vector<int> first;
  std::vector<std::vector<int32_t>> weights;
};

// The kernel of an axis of `in_size` inputs and `out_size` outputs at `rate`
// (out / in in single precision) with sharpening `strength` (already bounded).
AxisKernel MakeAxisKernel(int in_size, int out_size, float rate, float strength);

// The strength the pipelines use for `strength`: bounded to +-1, NaN kept.
float BoundedStrength(float strength);

// Resamples a dense `channels`-channel image; `wide` accumulates in 64 bits
// (to prove the 32-bit sums never overflow). Returns out_w * out_h * channels.
std::vector<uint8_t> Resample(const std::vector<uint8_t>& in, int in_w, int in_h, int channels,
                              int out_w, int out_h, float strength, bool wide = false);

}  // namespace reference
}  // namespace tavik

#endif  // IMAGE_PROC_RESAMPLE_LANCZOS_REFERENCE_H_
