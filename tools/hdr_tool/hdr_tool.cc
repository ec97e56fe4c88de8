// Runs the raw HDR stage on the CPU over an 8-bit picture:
//
//   hdr_tool [--use_bgu] [--exposures=N] IN.ppm OUT.png
//
// The binary PPM is taken as gamma-2.2 encoded and made linear 12-bit; the
// stage fuses N synthetic exposures (gains 1, 2, 4, ... under a gamma-2.2
// tone curve, weighted towards mid tones) with local tone mapping, and the
// result is written gamma-encoded as an 8-bit PNG. The fusion needs even
// sizes (multiples of 16 with --use_bgu): the picture's right and bottom
// edges beyond the largest such region are dropped.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include "HalideBuffer.h"
#include "base/commandlineflags.h"
#include "base/file_util.h"
#include "base/init.h"
#include "finish_raw/finish_raw/finish_raw_externs.h"
#include "image/tavik/t_image.h"
#include "image_io/image_helper.h"

DEFINE_bool(use_bgu, false, "Fuse an image eight times smaller and upsample the result.");
DEFINE_int32(exposures, 3, "Number of synthetic exposures, 1 to 5.");

namespace {

using Halide::Runtime::Buffer;

constexpr double kGamma = 2.2;
constexpr int kCurve = 4096;
// Far above any picture the tool is meant for (a 12-megapixel PPM is 36 MB).
constexpr size_t kMaxInputBytes = size_t{1} << 30;

int16_t Code(double normalised) {
  return static_cast<int16_t>(std::lround(4095 * std::min(std::max(normalised, 0.0), 1.0)));
}

// Tone curve of exposure k: linear code times 2^k, gamma-encoded.
double Tone(int k, int linear) {
  return std::pow(std::min(linear * std::ldexp(1.0, k) / 4095, 1.0), 1 / kGamma);
}

}  // namespace

int main(int argc, char** argv) {
  base::InitCalyraWithUsage("hdr_tool [--use_bgu] [--exposures=N] IN.ppm OUT.png", &argc, &argv,
                            true);
  if (argc != 3) {
    fprintf(stderr, "usage: hdr_tool [--use_bgu] [--exposures=N] IN.ppm OUT.png\n");
    return 2;
  }
  const int n = FLAGS_exposures;
  if (n < 1 || n > 5) {
    fprintf(stderr, "hdr_tool: --exposures must be 1 to 5\n");
    return 2;
  }
  std::string bytes;
  if (!ReadRegularFile(argv[1], kMaxInputBytes, &bytes)) {
    fprintf(stderr, "hdr_tool: cannot read %s as a file of at most %zu bytes\n", argv[1],
            kMaxInputBytes);
    return 1;
  }
  const tavik::InterleavedReadViewU8 picture = tavik::ReadPpmFromMemory(
      reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
  if (picture.empty() || picture.num_channels() != 3) {
    fprintf(stderr, "hdr_tool: %s is not a binary colour PPM\n", argv[1]);
    return 1;
  }
  const int step = FLAGS_use_bgu ? 16 : 2;
  const int width = picture.width() / step * step, height = picture.height() / step * step;
  if (width == 0 || height == 0) {
    fprintf(stderr, "hdr_tool: %s is smaller than %d x %d\n", argv[1], step, step);
    return 1;
  }

  std::vector<int16_t> to_linear(256);
  for (int v = 0; v < 256; ++v) to_linear[v] = Code(std::pow(v / 255.0, kGamma));
  Buffer<int16_t> input(width, height, 3), output(width, height, 3);
  input.for_each_element(
      [&](int x, int y, int c) { input(x, y, c) = to_linear[picture.at(x, y, c)]; });

  Buffer<int16_t> tone(kCurve, n), weights(kCurve, std::max(n - 1, 1)), inverse(kCurve);
  weights.fill(0);
  for (int i = 0; i < kCurve; ++i) {
    std::vector<double> wellness(n);
    double sum = 0;
    for (int k = 0; k < n; ++k) {
      const double t = Tone(k, i);
      tone(i, k) = Code(t);
      wellness[k] = std::exp(-(t - 0.5) * (t - 0.5) / (2 * 0.2 * 0.2));
      sum += wellness[k];
    }
    // Floors keep the stored weights' sum within 4096; the last exposure
    // takes the rest.
    for (int k = 0; k + 1 < n; ++k) weights(i, k) = static_cast<int16_t>(4096 * wellness[k] / sum);
    inverse(i) = Code(std::pow(i / 4095.0, kGamma));
  }
  Buffer<uint8_t> lerp(16, 12);
  lerp.fill(128);

  const int32_t result =
      tavik::ApplyRawHDR(nullptr, 0, FLAGS_use_bgu ? 1 : 0, input, width, height, n, tone, weights,
                         inverse, lerp, lerp.width(), lerp.height(), output);
  if (result != 0) {
    fprintf(stderr, "hdr_tool: the raw HDR stage failed (%d)\n", result);
    return 1;
  }

  std::vector<uint8_t> to_display(4096);
  for (int v = 0; v < 4096; ++v)
    to_display[v] = static_cast<uint8_t>(std::lround(255 * std::pow(v / 4095.0, 1 / kGamma)));
  tavik::InterleavedImageU8 encoded(width, height, 3);
  output.for_each_element([&](int x, int y, int c) {
    encoded.at(x, y, c) = to_display[std::min<int>(std::max<int>(output(x, y, c), 0), 4095)];
  });
  if (!tavik::WritePng(argv[2], encoded, nullptr)) return 1;
  printf("%s: %d x %d, %d exposures%s\n", argv[2], width, height, n,
         FLAGS_use_bgu ? ", fused at one eighth and upsampled" : "");
  return 0;
}
