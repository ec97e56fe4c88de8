/*
 * Turns interleaved full-range Y, Cb, Cr samples into an image file, with the path's extension
 * choosing the route. JPEG names go through 4:2:0 planes, which are handed to the encoder without
 * passing through RGB; other names are converted to RGB first. Both routes check the sample count
 * against the given size before a view is built on the data, and a failure ends in a message and
 * false.
 */
#include "tools/glazer_client/finish_output.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdio>

#include "image_io/image_helper.h"
#include "image_io/jpg_helper_encode.h"
#include "image_metadata/exif_metadata.h"

namespace glazer_client {

// The view is built on pointers into luma and chroma, so this object must outlive it and the
// vectors must not be resized meanwhile. Chroma width counts Cb, Cr pairs, not bytes: a width of 3
// gives 2 pairs per row.
tavik::YuvReadView Yuv420::View() const {
  return tavik::YuvReadView(
      tavik::InterleavedReadViewU8(luma.data(), width, height, 1),
      tavik::InterleavedReadViewU8(chroma.data(), (width + 1) / 2, (height + 1) / 2, 2),
      tavik::kYuvFormatNv12);
}

bool Yuv420FromInterleaved(const std::vector<uint8_t>& yuv, int32_t width, int32_t height,
                           Yuv420* out) {
  // The signs are tested first, so the product is formed from positive sizes, and size_t{3} makes
  // it a size_t multiplication. Nothing in out is written before this passes.
  if (width < 1 || height < 1 || yuv.size() != size_t{3} * width * height) {
    return false;
  }
  const int32_t cw = (width + 1) / 2, ch = (height + 1) / 2;
  out->width = width;
  out->height = height;
  out->luma.resize(size_t{1} * width * height);
  out->chroma.resize(size_t{2} * cw * ch);
  for (size_t i = 0; i < out->luma.size(); ++i) out->luma[i] = yuv[3 * i];
  for (int32_t cy = 0; cy < ch; ++cy) {
    for (int32_t cx = 0; cx < cw; ++cx) {
      int32_t sum[2] = {0, 0}, n = 0;
      // The limits cut a block at an odd right or bottom edge, so n is 4, 2 or 1. It cannot be 0,
      // as the block's first pixel is always inside the image.
      for (int32_t y = 2 * cy; y < std::min(2 * cy + 2, height); ++y) {
        for (int32_t x = 2 * cx; x < std::min(2 * cx + 2, width); ++x) {
          const size_t at = (size_t{1} * y * width + x) * 3;
          sum[0] += yuv[at + 1];
          sum[1] += yuv[at + 2];
          ++n;
        }
      }
      for (int c = 0; c < 2; ++c) {
        // Adding n / 2 rounds to nearest: a sum of 45 over 4 pixels gives 47 / 4 = 11, and 81 over
        // 2 gives 82 / 2 = 41.
        out->chroma[(size_t{1} * cy * cw + cx) * 2 + c] = static_cast<uint8_t>((sum[c] + n / 2) / n);
      }
    }
  }
  return true;
}

std::vector<uint8_t> RgbFromYuv(const std::vector<uint8_t>& yuv) {
  std::vector<uint8_t> rgb(yuv.size());
  // Limiting comes before the cast, since converting an out-of-range double to uint8_t is
  // undefined. Y 255 with Cb 255 gives blue 480.04, stored as 255.
  auto clamp = [](double v) {
    return static_cast<uint8_t>(std::lround(std::fmin(255, std::fmax(0, v))));
  };
  for (size_t i = 0; i + 2 < yuv.size(); i += 3) {
    const double y = yuv[i], u = yuv[i + 1] - 128.0, v = yuv[i + 2] - 128.0;
    rgb[i] = clamp(y + 1.402 * v);
    rgb[i + 1] = clamp(y - 0.344136 * u - 0.714136 * v);
    rgb[i + 2] = clamp(y + 1.772 * u);
  }
  return rgb;
}

namespace {

bool IsJpegName(const std::string& path) {
  const size_t dot = path.rfind('.');
  if (dot == std::string::npos) return false;
  std::string extension = path.substr(dot + 1);
  // The cast to unsigned char is needed because tolower is undefined for negative values other
  // than EOF.
  for (char& c : extension) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return extension == "jpg" || extension == "jpeg";
}

}  // namespace

bool WriteFinishOutput(const std::string& path, const std::vector<uint8_t>& yuv, int32_t width,
                       int32_t height, const tavik::ExifMetadata& exif) {
  bool written;
  if (IsJpegName(path)) {
    Yuv420 planes;
    if (!Yuv420FromInterleaved(yuv, width, height, &planes)) {
      fprintf(stderr, "glazer_client: the result is not %d x %d x 3 samples\n", width, height);
      return false;
    }
    tavik::JpgEncodeOptions options;
    options.exif_metadata = &exif;
    written = tavik::WriteJpgYuvCommon(planes.View(), options, path, nullptr, nullptr);
  } else {
    const std::vector<uint8_t> rgb = RgbFromYuv(yuv);
    // RgbFromYuv keeps the input's length, so this tests the caller's sample count. It must come
    // first: the && keeps a view from being built over a buffer of the wrong size.
    written = rgb.size() == size_t{3} * width * height &&
              tavik::WriteImage(path, tavik::InterleavedReadViewU8(rgb.data(), width, height, 3),
                                &exif);
  }
  if (!written) fprintf(stderr, "glazer_client: cannot write %s\n", path.c_str());
  return written;
}

}  // namespace glazer_client
