// Writing the finish service's result, Y, Cb and Cr interleaved per pixel
// (full range), as an image file: JPEG straight from 4:2:0 planes, PNG and
// PPM from RGB.
#ifndef TOOLS_GLAZER_CLIENT_FINISH_OUTPUT_H_
#define TOOLS_GLAZER_CLIENT_FINISH_OUTPUT_H_

#include <cstdint>
#include <string>
#include <vector>

#include "image/tavik/yuv_views.h"

namespace tavik {
struct ExifMetadata;
}  // namespace tavik

namespace glazer_client {

// A YUV 4:2:0 image in NV12 order: the full-size luma plane and a plane of
// (width + 1) / 2 x (height + 1) / 2 Cb, Cr pairs.
struct Yuv420 {
  int32_t width = 0, height = 0;
  std::vector<uint8_t> luma, chroma;
  tavik::YuvReadView View() const;
};

// Luma copied as it is; each chroma pair the rounded mean of the pixels of
// its 2 x 2 block that lie inside the image. `yuv` holds width x height x 3
// samples; false (and `out` untouched) when it does not or a size is below 1.
bool Yuv420FromInterleaved(const std::vector<uint8_t>& yuv, int32_t width, int32_t height,
                           Yuv420* out);

// Full-range YCbCr to RGB, sample by sample, clamped to 0-255.
std::vector<uint8_t> RgbFromYuv(const std::vector<uint8_t>& yuv);

// Writes the result to `path` by its extension: ".jpg"/".jpeg" (any case)
// from the 4:2:0 planes with `exif`'s block, anything else through
// WriteImage from RGB. False after a message on standard error.
bool WriteFinishOutput(const std::string& path, const std::vector<uint8_t>& yuv, int32_t width,
                       int32_t height, const tavik::ExifMetadata& exif);

}  // namespace glazer_client

#endif  // TOOLS_GLAZER_CLIENT_FINISH_OUTPUT_H_
