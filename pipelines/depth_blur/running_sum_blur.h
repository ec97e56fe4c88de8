// The disk blur of the accelerated band's second cluster, built from
// per-plane running sums: every source pixel's disk row adds its value at
// the row's first column and takes it off one past its last, clipped to the
// output, into a difference row; a running sum along x then gives each
// pixel the sum of the disks covering it. In 16-bit wrapping arithmetic
// this is exactly what the splat extern stage adds pixel by pixel.
#ifndef PIPELINES_DEPTH_BLUR_RUNNING_SUM_BLUR_H_
#define PIPELINES_DEPTH_BLUR_RUNNING_SUM_BLUR_H_

#include <cstdint>

#include "HalideRuntime.h"

namespace depth_blur {

// `planes` (uint16, x, y and up to 4 channels) and `radius` (uint16
// sixteenths of a pixel, at most 256, x and y) over the same region; pixels
// outside it add nothing. `sqrt_table` holds the half-chord table's
// `entries` entries. Fills `out` (uint16, x, y, channels) over its own
// region; output channels that `planes` lacks are 0.
void RunningSumDiskBlur(const halide_buffer_t* planes, const halide_buffer_t* radius,
                        const int16_t* sqrt_table, int entries, halide_buffer_t* out);

}  // namespace depth_blur

#endif  // PIPELINES_DEPTH_BLUR_RUNNING_SUM_BLUR_H_
