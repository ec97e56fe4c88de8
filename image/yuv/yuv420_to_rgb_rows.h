// YUV 4:2:0 to packed RGB in the arithmetic of the Yuv420ToRgb8 pipeline, a
// pair of rows at a time, the chroma products formed once for each chroma
// pair (on aarch64 once for the two luma rows that share the chroma row, on
// x86-64 once in each row). On aarch64 this stands in for the pipeline,
// whose Advanced SIMD code forms them for every pixel; on x86-64 with AVX2
// it does for the matrices of unit luma weights (every inverse matrix).
#ifndef IMAGE_YUV_YUV420_TO_RGB_ROWS_H_
#define IMAGE_YUV_YUV420_TO_RGB_ROWS_H_

#include <cstdint>

namespace tavik {

// A luma plane of one byte a pixel, a chroma plane of interleaved pairs (one
// pair for each 2 x 2 block) and the packed RGB output (3 bytes a pixel).
// Row distances are in bytes and positive. Owns nothing.
struct Yuv420Frame {
  const uint8_t* luma = nullptr;
  int64_t luma_row_bytes = 0;
  const uint8_t* chroma = nullptr;
  int64_t chroma_row_bytes = 0;
  uint8_t* rgb = nullptr;
  int64_t rgb_row_bytes = 0;
  int32_t width = 0;   // even, at least 2
  int32_t height = 0;  // even, at least 2
  // Row-major, 12 fractional bits: row c gives channel c from the luma byte
  // and the first and second byte of the block's chroma pair.
  int16_t m[9] = {};
};

// Whether this processor has the row form for matrix `m` (9 weights as in
// Yuv420Frame): on aarch64 for any, on x86-64 with AVX2 where the three luma
// weights are 4096. Elsewhere callers use the pipeline.
bool Yuv420RowsAvailable(const int16_t* m);

// Writes every RGB byte of `frame` (and nothing else) with the pipeline's
// bytes, for any matrix:
//   channel c = clamp((m(3c) Y + m(3c + 1) (C0 - 128) + m(3c + 2) (C1 - 128) + 2048) >> 12, 0, 255)
// where >> floors. Bands of row pairs run on the Halide runtime's threads; a
// frame of one band runs on the calling thread. Any matrix gives these bytes
// (a pixel at a time where Yuv420RowsAvailable(frame.m) is false, which is
// slow). Needs memory for every row the frame describes.
void Yuv420Rows(const Yuv420Frame& frame);

}  // namespace tavik

#endif  // IMAGE_YUV_YUV420_TO_RGB_ROWS_H_
