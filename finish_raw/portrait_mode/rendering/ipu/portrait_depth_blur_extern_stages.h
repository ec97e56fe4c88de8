// The splat extern stage of the accelerated depth-blur band on the CPU.
#ifndef FINISH_RAW_PORTRAIT_MODE_RENDERING_IPU_PORTRAIT_DEPTH_BLUR_EXTERN_STAGES_H_
#define FINISH_RAW_PORTRAIT_MODE_RENDERING_IPU_PORTRAIT_DEPTH_BLUR_EXTERN_STAGES_H_

#include <cstdint>

#include "HalideRuntime.h"

namespace lumiform {
namespace depth_blur {
namespace ipu {

// Halide extern stage: adds every pixel of `input` (uint16 x, y, c with at most
// 4 channels) into each pixel of its disk in `output` (uint16, the input's
// channel count), with 16-bit wrap-around. radius (uint16 x, y, over the
// input's window) is each pixel's disk radius in sixteenths of a pixel, at most
// 256; table (int16, one dimension) gives the half width of a disk row by its
// rounded squared half-chord, capped at 14.
//
// Bounds query (input, radius or output without host memory): writes into a
// host-less input the window x from max(output.min.0 - 15, 0) to
// min(output.min.0 + output.extent.0 + 15, width), y likewise with height,
// channels as the output's; gives a host-less radius the input's x and y
// window; leaves the table alone; returns 0.
//
// Otherwise fills the output with 0 and splats. Positions are absolute
// coordinates of the windows (the pipeline passes windows starting at 0);
// splats landing outside the output window are dropped. More than 4 input
// channels or a radius above 256 are broken invariants of the calling pipeline
// and stop the process. Returns 0.
int ExternSplatIpuAcceleratedBlur(halide_buffer_t* input, int32_t width, int32_t height,
                                  halide_buffer_t* radius, halide_buffer_t* table,
                                  halide_buffer_t* output);

}  // namespace ipu
}  // namespace depth_blur
}  // namespace lumiform

#endif  // FINISH_RAW_PORTRAIT_MODE_RENDERING_IPU_PORTRAIT_DEPTH_BLUR_EXTERN_STAGES_H_
