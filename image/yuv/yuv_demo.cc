// Converts an embedded sample image (a test card drawn here) to NV12 and back
// and writes the original, the YUV planes and the round trip as PNG files.
#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include "image/tavik/t_image.h"
#include "image/tavik/yuv_views.h"
#include "image/yuv/yuv_utils.h"
#include "image_io/image_helper.h"

namespace {

constexpr int kW = 320, kH = 240;

// Colour bars over a hue gradient, a grey ramp and a disc: saturated colours,
// smooth areas and sharp edges.
std::vector<uint8_t> SampleImage() {
  std::vector<uint8_t> rgb(kW * kH * 3);
  for (int y = 0; y < kH; ++y) {
    for (int x = 0; x < kW; ++x) {
      uint8_t* p = &rgb[(y * kW + x) * 3];
      if (y < kH / 3) {
        const int bar = x * 8 / kW;
        p[0] = (bar == 0 || bar == 1 || bar == 4 || bar == 5) ? 235 : 16;
        p[1] = bar <= 3 ? 235 : 16;
        p[2] = bar % 2 == 0 ? 235 : 16;
      } else if (y < 2 * kH / 3) {
        p[0] = static_cast<uint8_t>(255 * x / (kW - 1));
        p[1] = static_cast<uint8_t>(255 - 255 * x / (kW - 1));
        p[2] = static_cast<uint8_t>(255 * (y - kH / 3) / (kH / 3));
      } else {
        const uint8_t grey = static_cast<uint8_t>(255 * x / (kW - 1));
        p[0] = p[1] = p[2] = grey;
      }
      const int dx = x - kW * 3 / 4, dy = y - kH / 2;
      if (dx * dx + dy * dy < 40 * 40) p[0] = 250, p[1] = 200, p[2] = 20;
    }
  }
  return rgb;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s OUT_DIR\n", argv[0]);
    return 2;
  }
  const std::string dir = argv[1];
  std::vector<uint8_t> rgb = SampleImage();
  const tavik::InterleavedReadViewU8 rgb_view(rgb.data(), kW, kH, 3);

  // NV12 as one grey picture: the luma plane above the interleaved chroma.
  std::vector<uint8_t> nv12(kW * kH * 3 / 2);
  tavik::YuvWriteView yuv(tavik::InterleavedWriteViewU8(nv12.data(), kW, kH, 1),
                          tavik::InterleavedWriteViewU8(nv12.data() + kW * kH, kW / 2, kH / 2, 2),
                          tavik::kYuvFormatNv12);
  if (!tavik::RgbToYuv(&rgb_view, &yuv)) return 1;
  std::vector<uint8_t> back(rgb.size());
  tavik::InterleavedWriteViewU8 back_view(back.data(), kW, kH, 3);
  if (!tavik::YuvToRgb(&yuv, &back_view)) return 1;

  double squared = 0;
  for (size_t i = 0; i < rgb.size(); ++i) squared += std::pow(rgb[i] - back[i], 2);
  const double psnr = 10 * std::log10(255.0 * 255.0 * rgb.size() / std::max(squared, 1.0));

  const tavik::InterleavedReadViewU8 nv12_view(nv12.data(), kW, kH * 3 / 2, 1);
  if (!tavik::WriteImage(dir + "/sample.png", rgb_view, nullptr) ||
      !tavik::WriteImage(dir + "/sample_nv12.png", nv12_view, nullptr) ||
      !tavik::WriteImage(dir + "/sample_round_trip.png", back_view, nullptr)) {
    std::fprintf(stderr, "cannot write the PNG files in %s\n", dir.c_str());
    return 1;
  }
  std::printf("sample %dx%d RGB -> NV12 (%s/sample_nv12.png: luma over interleaved chroma)\n", kW,
              kH, dir.c_str());
  std::printf("NV12 -> RGB: %s/sample_round_trip.png, PSNR %.1f dB against the sample\n",
              dir.c_str(), psnr);
  return 0;
}
