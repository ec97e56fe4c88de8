// Portrait depth blur: the background (and foreground) of a photograph blurred
// by disparity, the subject kept sharp.
#ifndef FINISH_RAW_PORTRAIT_MODE_RENDERING_IPU_PORTRAIT_DEPTH_BLUR_H_
#define FINISH_RAW_PORTRAIT_MODE_RENDERING_IPU_PORTRAIT_DEPTH_BLUR_H_

#include <cstdint>
#include <vector>

#include "HalideBuffer.h"
#include "base/commandlineflags.h"
#include "finish_raw/portrait_mode/progress_reporter.h"

DECLARE_string(depth_blur_exec_mode);

namespace lumiform {
namespace depth_blur {
namespace ipu {

enum PortraitDepthBlurConfig : int32_t {
  FxpCpu = 0,  // fixed-point pipelines on the application cores
  FxpIpu = 1,  // fixed-point pipelines on the IPU
};

// Renders the depth blur of `image` (uint8 W x H x 3, interleaved) with its
// `disparity` and subject `mask` (uint8 W x H, 255 = subject) into `output`
// (uint8 W x H x 3, interleaved, allocated by the caller). W and H must be
// even. `blur_radii` holds the signed blur-disk radius in pixels of each
// disparity 0..255: exactly 256 finite, non-decreasing entries (entries above
// 15 count as 15). `noise_luma_cutoff` (low 8 bits used) and `noise_sigma_max`
// shape the grain added to the blurred areas. `progress` may be null.
//
// FxpCpu runs the CPU pipelines. FxpIpu runs their IPU forms: the caller
// holds the IPU device (halide_ipu_acquire_hardware) for the whole call; the
// image-sized intermediates are zero-copy IPU images, the inputs whose
// host-dirty flag is set are first copied to the IPU, and `output` is copied
// back when the finish leaves it device dirty. A program that calls FxpIpu
// links a binding of the IPU twins' runtime (ipu_twin_halide_ipu_runtime);
// without one FxpIpu is refused after the ERROR line "The IPU depth-blur
// pipelines are not part of this build". Any other config value is a fatal
// error.
//
// With FxpCpu, when the environment variable TEST_UNDECLARED_OUTPUTS_DIR
// names a directory, the intermediate images are written there as TMP files.
//
// Returns true on success. Returns false after an ERROR log line when the
// arguments break the rules above (nothing is run and `output` is untouched)
// or when a pipeline fails (then `output` is undefined).
bool PortraitDepthBlur(const Halide::Runtime::Buffer<uint8_t>& image,
                       const Halide::Runtime::Buffer<uint8_t>& disparity,
                       const Halide::Runtime::Buffer<uint8_t>& mask,
                       const std::vector<float>& blur_radii, int noise_luma_cutoff,
                       Halide::Runtime::Buffer<uint8_t>* output, PortraitDepthBlurConfig config,
                       ProgressReporter* progress, float noise_sigma_max);

}  // namespace ipu
}  // namespace depth_blur
}  // namespace lumiform

#endif  // FINISH_RAW_PORTRAIT_MODE_RENDERING_IPU_PORTRAIT_DEPTH_BLUR_H_
