// Demo: resamples the embedded test card with libscalix's Lanczos path and
// downsamples its luma by 4, writing both results (and the card) as PNGs.
//   scalix_demo OUT_DIR
#include <png.h>

#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include "image_proc/resample/resample.h"

namespace {

// The sizes divide without remainder in the steps below: 640 / 8 gives 80-pixel bars, 480 / 3 a
// 160-row band of them, and the quartered chroma plane is a whole 80 by 60.
constexpr int kW = 640, kH = 480;

// The embedded sample: colour bars over a zone plate, with a grid.
std::vector<uint8_t> TestCard() {
  static const uint8_t kBars[8][3] = {{255, 255, 255}, {255, 255, 0}, {0, 255, 255}, {0, 255, 0},
                                      {255, 0, 255},   {255, 0, 0},   {0, 0, 255},   {0, 0, 0}};
  std::vector<uint8_t> rgb(kW * kH * 3);
  for (int y = 0; y < kH; ++y) {
    for (int x = 0; x < kW; ++x) {
      uint8_t* p = &rgb[(y * kW + x) * 3];
      if (y < kH / 3) {
        // The index stays within the eight bars: x = 79 gives 0, x = 80 gives 1 and x = 639 gives
        // 7.
        for (int c = 0; c < 3; ++c) p[c] = kBars[x * 8 / kW][c];
      } else {
        const double dx = x - kW / 2.0, dy = y - 2 * kH / 3.0;
        // The rings tighten away from the centre at (320, 320). At dx = 320 the phase moves about
        // 0.96 radians per pixel, below pi, so the card itself does not alias; across 4 pixels
        // that is 3.84, above pi, so reducing by 4 without filtering would show false rings. The
        // value spans 0 to 255, so the cast fits.
        const double v = 127.5 + 127.5 * std::cos((dx * dx + dy * dy) * 0.0015);
        const bool grid = x % 40 == 0 || y % 40 == 0;
        for (int c = 0; c < 3; ++c) p[c] = grid ? 255 : static_cast<uint8_t>(v);
      }
    }
  }
  return rgb;
}

bool WritePng(const std::string& path, const std::vector<uint8_t>& px, int w, int h, int c) {
  FILE* f = std::fopen(path.c_str(), "wb");
  if (f == nullptr) return false;
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png_create_info_struct(png);
  // With no error callbacks given, libpng reports a failure by jumping back here, so this has to
  // come before the calls that write.
  if (setjmp(png_jmpbuf(png))) {
    png_destroy_write_struct(&png, &info);
    std::fclose(f);
    return false;
  }
  png_init_io(png, f);
  png_set_IHDR(png, info, w, h, 8, c == 3 ? PNG_COLOR_TYPE_RGB : PNG_COLOR_TYPE_GRAY,
               PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
  png_write_info(png, info);
  for (int y = 0; y < h; ++y) {
    png_write_row(png, const_cast<png_bytep>(&px[static_cast<size_t>(y) * w * c]));
  }
  png_write_end(png, nullptr);
  png_destroy_write_struct(&png, &info);
  // Closing flushes the buffered bytes, so a full disk may show up only here.
  return std::fclose(f) == 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s OUT_DIR\n", argv[0]);
    return 2;
  }
  const std::string dir = argv[1];
  const auto card = TestCard();
  const int ow = 240, oh = 180;
  std::vector<uint8_t> small(ow * oh * 3);
  tavik::InterleavedReadViewU8 src(card.data(), kW, kH, 3);
  tavik::InterleavedWriteViewU8 dst(small.data(), ow, oh, 3);
  if (!tavik::ResampleLanczosImpl(src, nullptr, &dst, 0.25f)) return 1;

  // Luma (BT.601) and a neutral chroma plane, downsampled by 4.
  std::vector<uint8_t> luma(kW * kH), chroma(kW * kH / 2, 128);
  for (int i = 0; i < kW * kH; ++i) {
    // The weights add up to 256 and 128 rounds the shift: white gives (255 * 256 + 128) >> 8 =
    // 255, so the result fits a byte.
    luma[i] = static_cast<uint8_t>(
        (77 * card[3 * i] + 150 * card[3 * i + 1] + 29 * card[3 * i + 2] + 128) >> 8);
  }
  const int lw = kW / 4, lh = kH / 4;
  std::vector<uint8_t> dl(lw * lh), dc(lw * lh / 2);
  tavik::YuvReadView yuv(tavik::InterleavedReadViewU8(luma.data(), kW, kH, 1),
                         tavik::InterleavedReadViewU8(chroma.data(), kW / 2, kH / 2, 2),
                         tavik::kYuvFormatNv12);
  // The planes are sized for division by 4, 160 by 120 luma and 80 by 60 chroma pairs, although
  // the argument below is 2. Only the luma is written out afterwards.
  tavik::YuvWriteView out(tavik::InterleavedWriteViewU8(dl.data(), lw, lh, 1),
                          tavik::InterleavedWriteViewU8(dc.data(), lw / 2, lh / 2, 2),
                          tavik::kYuvFormatInvalid);
  if (!tavik::Downsample(yuv, 2, nullptr, &out)) return 1;

  // The first failure skips the remaining files; those already written stay.
  if (!WritePng(dir + "/test_card.png", card, kW, kH, 3) ||
      !WritePng(dir + "/lanczos_240x180.png", small, ow, oh, 3) ||
      !WritePng(dir + "/luma_by_4.png", dl, lw, lh, 1)) {
    std::fprintf(stderr, "cannot write the PNG files in %s\n", dir.c_str());
    return 1;
  }
  std::printf("test card %dx%d -> Lanczos %dx%d (sharpening 0.25): %s/lanczos_240x180.png\n", kW,
              kH, ow, oh, dir.c_str());
  std::printf("luma %dx%d -> downsampled by 4 to %dx%d: %s/luma_by_4.png\n", kW, kH, lw, lh,
              dir.c_str());
  return 0;
}
