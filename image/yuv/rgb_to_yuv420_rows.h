// RGB to YUV 4:2:0 in the arithmetic of the Rgb8ToYuv420 pipeline, a pair of
// rows at a time: each pair's packed RGB is unpacked once and gives both luma
// rows and their chroma row while it is in registers. The pipeline instead
// copies each band of rows, splits it into planes and reads the planes
// twice, which took twice the time of the work itself on frames in cache.
#ifndef IMAGE_YUV_RGB_TO_YUV420_ROWS_H_
#define IMAGE_YUV_RGB_TO_YUV420_ROWS_H_

#include <cstdint>

namespace tavik {

// A frame of packed 8-bit RGB (3 bytes a pixel) and its outputs: a luma
// plane of one byte a pixel and a chroma plane of interleaved pairs, one
// pair for each 2 x 2 block. Row distances are in bytes and positive.
// Owns nothing.
struct Rgb420Frame {
  const uint8_t* rgb = nullptr;
  int64_t rgb_row_bytes = 0;
  uint8_t* luma = nullptr;
  int64_t luma_row_bytes = 0;
  uint8_t* chroma = nullptr;
  int64_t chroma_row_bytes = 0;
  int32_t width = 0;   // even, at least 2
  int32_t height = 0;  // even, at least 2
  // Row-major, 12 fractional bits: row 0 gives luma, rows 1 and 2 the first
  // and second byte of each chroma pair.
  int16_t m[9] = {};
};

// Whether this processor has the vector form (x86-64 with AVX2, aarch64
// with Advanced SIMD). Elsewhere callers use the pipeline.
bool Rgb420RowsAvailable();

// Writes every luma byte and chroma pair of `frame` (and nothing else) with
// the pipeline's bytes, for any matrix:
//   luma = clamp((m0 r + m1 g + m2 b + 2048) >> 12, 0, 255)
//   chroma k = clamp((m(3 + 3k) R + m(4 + 3k) G + m(5 + 3k) B + 526336) >> 12, 0, 255)
// where R, G, B are a block's means (sum + 2) >> 2, and >> floors. Bands of
// row pairs run on the Halide runtime's threads; a frame of one band (below
// about 2^17 pixels) runs on the calling thread. Needs Rgb420RowsAvailable()
// and memory for every row the frame describes.
void Rgb420Rows(const Rgb420Frame& frame);

}  // namespace tavik

#endif  // IMAGE_YUV_RGB_TO_YUV420_ROWS_H_
