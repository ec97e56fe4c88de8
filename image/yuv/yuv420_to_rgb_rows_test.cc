// The row-pair conversion to RGB against the pipeline it stands in for: the
// same bytes for every width across its vector steps, its overlapping last
// step and its pixel tail, for the inverse matrices and for any 16-bit
// matrix (clamped sums both ways), and no byte written outside the rows.
// Where the processor has no vector form (Yuv420RowsAvailable), this holds
// the scalar loop, which is also the vector form's narrow-frame path.
#include "image/yuv/yuv420_to_rgb_rows.h"

#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "HalideBuffer.h"
#include "gtest/gtest.h"
#include "yuv420_to_rgb8_halide.h"

namespace tavik {
namespace yuv420_rows_test {  // apart from the RGB to YUV rows' test in a unity build
namespace {

using Halide::Runtime::Buffer;

// Rows of `width` units of `unit` bytes each, padded by `pad` noise bytes.
struct PaddedRows {
  std::vector<uint8_t> bytes;
  int64_t row_bytes;
  PaddedRows(int width, int height, int unit, int pad, std::mt19937* rng)
      : row_bytes(int64_t{width} * unit + pad) {
    bytes.resize(static_cast<size_t>(row_bytes) * height);
    for (uint8_t& b : bytes) b = static_cast<uint8_t>((*rng)());
  }
};

struct Input {
  PaddedRows luma, chroma;
};

PaddedRows ByPipeline(Input* in, int w, int h, const int16_t (&m)[9], PaddedRows rgb) {
  halide_dimension_t y[2] = {{0, w, 1, 0}, {0, h, static_cast<int32_t>(in->luma.row_bytes), 0}};
  halide_dimension_t uv[3] = {
      {0, w / 2, 2, 0}, {0, h / 2, static_cast<int32_t>(in->chroma.row_bytes), 0}, {0, 2, 1, 0}};
  halide_dimension_t out[3] = {
      {0, w, 3, 0}, {0, h, static_cast<int32_t>(rgb.row_bytes), 0}, {0, 3, 1, 0}};
  Buffer<int16_t> matrix(3, 3);
  for (int r = 0; r < 3; ++r)
    for (int c = 0; c < 3; ++c) matrix(c, r) = m[r * 3 + c];
  Buffer<uint8_t> luma(in->luma.bytes.data(), 2, y), chroma(in->chroma.bytes.data(), 3, uv);
  Buffer<uint8_t> rgb_buffer(rgb.bytes.data(), 3, out);
  EXPECT_EQ(Yuv420ToRgb8Halide(nullptr, luma, chroma, matrix, rgb_buffer), 0);
  return rgb;
}

PaddedRows ByRows(Input* in, int w, int h, const int16_t (&m)[9], PaddedRows rgb) {
  Yuv420Frame f;
  f.luma = in->luma.bytes.data();
  f.luma_row_bytes = in->luma.row_bytes;
  f.chroma = in->chroma.bytes.data();
  f.chroma_row_bytes = in->chroma.row_bytes;
  f.rgb = rgb.bytes.data();
  f.rgb_row_bytes = rgb.row_bytes;
  f.width = w;
  f.height = h;
  std::copy(m, m + 9, f.m);
  Yuv420Rows(f);
  return rgb;
}

TEST(Yuv420RowsTest, SameBytesAsThePipeline) {
  struct Matrix {
    const char* name;
    int16_t m[9];
  };
  // The inverse matrices of both chroma orders, one that puts every sum far
  // outside [0, 255] on both sides, and the widest weights.
  std::vector<Matrix> matrices = {
      {"nv12", {4096, 0, 5743, 4096, -1410, -2925, 4096, 7258, 0}},
      {"nv21", {4096, 5743, 0, 4096, -2925, -1410, 4096, 0, 7258}},
      {"clamping", {9000, -3000, 4096, -20000, 15000, 30000, 32767, -32768, 100}},
      {"extremes", {-32768, -32768, -32768, 32767, 32767, 32767, -32768, 32767, -1}},
      // Luma weights of 1 with the widest chroma ones (the chroma term
      // alone clamped both ways), and a luma weight just off 1.
      {"unit luma", {4096, 32767, -32768, 4096, -32768, -32768, 4096, 32767, 32767}},
      {"almost unit luma", {4096, 0, 5743, 4095, -1410, -2925, 4096, 7258, 0}},
  };
  std::mt19937 rng(4);
  for (int k = 0; k < 3; ++k) {
    Matrix random{"random", {}};
    for (int16_t& v : random.m) v = static_cast<int16_t>(rng());
    matrices.push_back(random);
  }
  struct Size {
    int w, h;
  };
  std::vector<Size> sizes;
  // Widths below one step, around one and two steps with their overlapping
  // last step, and many steps.
  for (int w = 2; w <= 132; w += 2) sizes.push_back({w, w % 6 == 0 ? 2 : 6});
  // Frames of several tasks, the last one short.
  sizes.push_back({4032, 70});
  sizes.push_back({638, 34});
  // Enough pixels of the scalar tail (a 2-wide frame) and of the vector
  // steps that sums one short of a rounding step occur.
  sizes.push_back({2, 1 << 16});
  sizes.push_back({34, 1 << 14});
  for (const Matrix& m : matrices) {
    for (const Size& s : sizes) {
      SCOPED_TRACE(std::string(m.name) + " " + std::to_string(s.w) + "x" + std::to_string(s.h));
      Input in{PaddedRows(s.w, s.h, 1, 7, &rng), PaddedRows(s.w / 2, s.h / 2, 2, 3, &rng)};
      // Half the short frames of samples 0 and 255 alone: the largest sums
      // either way, which random samples all but never reach.
      if (s.h < 1024 && s.w % 4 == 2) {
        for (uint8_t& b : in.luma.bytes) b = (rng() & 1) ? 255 : 0;
        for (uint8_t& b : in.chroma.bytes) b = (rng() & 1) ? 255 : 0;
      }
      const PaddedRows start(s.w, s.h, 3, 5, &rng);
      const PaddedRows want = ByPipeline(&in, s.w, s.h, m.m, start);
      const PaddedRows got = ByRows(&in, s.w, s.h, m.m, start);
      ASSERT_EQ(got.bytes, want.bytes);
    }
  }
}

}  // namespace
}  // namespace yuv420_rows_test
}  // namespace tavik
