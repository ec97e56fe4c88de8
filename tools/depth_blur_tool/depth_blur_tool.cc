// Renders the portrait depth blur of an image on the CPU.
//
// Usage: depth_blur_tool [flags] IMAGE.ppm DISPARITY.pgm MASK.pgm OUT.png
//
// The blur radius grows by --blur_per_level pixels for every disparity code
// away from the focus (--focus_disparity, or by default the mean disparity
// under the mask): negative (behind) below it, positive (in front) above it.

#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include "HalideBuffer.h"
#include "base/commandlineflags.h"
#include "base/file_util.h"
#include "base/init.h"
#include "base/logging.h"
#include "finish_raw/portrait_mode/measure_time.h"
#include "finish_raw/portrait_mode/rendering/ipu/portrait_depth_blur.h"
#include "image_io/image_helper.h"

DEFINE_int32(focus_disparity, -1,
             "Disparity code in focus; -1 takes the mean disparity under the mask.");
DEFINE_double(blur_per_level, 0.1, "Blur radius in pixels per disparity code away from focus.");
DEFINE_double(noise_sigma_max, 1.0, "Strength of the grain added to blurred areas.");
DEFINE_int32(noise_luma_cutoff, 40, "Luma divisor of the grain curve (0 to 255).");
DEFINE_string(dump_dir, "", "Directory for TMP dumps of the intermediate images; empty for none.");
DEFINE_bool(log_stage_times, false, "Log the time of every pipeline stage.");

namespace {

using Halide::Runtime::Buffer;

// Far above any picture the tool is meant for (a 12-megapixel PPM is 36 MB).
constexpr size_t kMaxInputBytes = size_t{1} << 30;

// Reads a binary PPM (channels 3) or PGM (channels 1) into an interleaved
// buffer; an empty buffer after an ERROR line on failure.
Buffer<uint8_t> ReadPortableMap(const std::string& path, int channels) {
  std::string bytes;
  if (!ReadRegularFile(path, kMaxInputBytes, &bytes)) {
    LOG(ERROR) << "Cannot read " << path;
    return Buffer<uint8_t>();
  }
  const tavik::InterleavedReadViewU8 view = tavik::ReadPpmFromMemory(
      reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
  if (view.empty() || view.num_channels() != channels) {
    LOG(ERROR) << path << " is not a binary " << (channels == 3 ? "PPM" : "PGM") << " image";
    return Buffer<uint8_t>();
  }
  Buffer<uint8_t> b = channels == 1
                          ? Buffer<uint8_t>(view.width(), view.height())
                          : Buffer<uint8_t>::make_interleaved(view.width(), view.height(), 3);
  for (int y = 0; y < view.height(); ++y) {
    for (int x = 0; x < view.width(); ++x) {
      for (int c = 0; c < channels; ++c) {
        if (channels == 1) {
          b(x, y) = view.at(x, y, 0);
        } else {
          b(x, y, c) = view.at(x, y, c);
        }
      }
    }
  }
  return b;
}

int FocusFromMask(const Buffer<uint8_t>& disparity, const Buffer<uint8_t>& mask) {
  double sum = 0, weight = 0;
  for (int y = 0; y < disparity.height() && y < mask.height(); ++y) {
    for (int x = 0; x < disparity.width() && x < mask.width(); ++x) {
      sum += double{1} * disparity(x, y) * mask(x, y);
      weight += mask(x, y);
    }
  }
  return weight > 0 ? static_cast<int>(std::lround(sum / weight)) : 128;
}

}  // namespace

int main(int argc, char** argv) {
  base::InitCalyraWithUsage(
      "usage: depth_blur_tool [flags] IMAGE.ppm DISPARITY.pgm MASK.pgm OUT.png", &argc, &argv,
      true);
  if (argc != 5) {
    fprintf(stderr, "usage: %s [flags] IMAGE.ppm DISPARITY.pgm MASK.pgm OUT.png\n", argv[0]);
    return 2;
  }
  const Buffer<uint8_t> image = ReadPortableMap(argv[1], 3);
  const Buffer<uint8_t> disparity = ReadPortableMap(argv[2], 1);
  const Buffer<uint8_t> mask = ReadPortableMap(argv[3], 1);
  if (image.data() == nullptr || disparity.data() == nullptr || mask.data() == nullptr) return 1;
  if (FLAGS_noise_luma_cutoff < 0 || FLAGS_noise_luma_cutoff > 255) {
    LOG(ERROR) << "--noise_luma_cutoff must lie in 0..255";
    return 2;
  }
  const int focus =
      FLAGS_focus_disparity >= 0 ? FLAGS_focus_disparity : FocusFromMask(disparity, mask);
  std::vector<float> radii(256);
  for (int d = 0; d < 256; ++d) radii[d] = static_cast<float>((d - focus) * FLAGS_blur_per_level);
  lumiform::SetTimingEnabled(FLAGS_log_stage_times);
  if (!FLAGS_dump_dir.empty()) setenv("TEST_UNDECLARED_OUTPUTS_DIR", FLAGS_dump_dir.c_str(), 1);

  Buffer<uint8_t> output = Buffer<uint8_t>::make_interleaved(image.width(), image.height(), 3);
  if (!lumiform::depth_blur::ipu::PortraitDepthBlur(
          image, disparity, mask, radii, FLAGS_noise_luma_cutoff, &output,
          lumiform::depth_blur::ipu::FxpCpu, nullptr, static_cast<float>(FLAGS_noise_sigma_max))) {
    LOG(ERROR) << "Depth blur failed";
    return 1;
  }
  const tavik::InterleavedReadViewU8 view(output.data(), output.width(), output.height(), 3);
  return tavik::WritePng(argv[4], view, nullptr) ? 0 : 1;
}
