// The row-pair conversion against the pipeline it stands in for: the same
// bytes for every width across its vector steps, its overlapping last step
// and its pixel tail, for the product's matrices and for any 16-bit matrix
// (clamped sums both ways), and no byte written outside the planes.
#include "image/yuv/rgb_to_yuv420_rows.h"

#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "HalideBuffer.h"
#include "gtest/gtest.h"
#include "rgb8_to_yuv420_halide.h"

namespace tavik {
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

struct Planes {
  PaddedRows luma, chroma;
};

// The pipeline's planes for the frame over `rgb`, starting as `start`.
Planes ByPipeline(PaddedRows* rgb, int w, int h, const int16_t (&m)[9], Planes start) {
  halide_dimension_t in[3] = {
      {0, w, 3, 0}, {0, h, static_cast<int32_t>(rgb->row_bytes), 0}, {0, 3, 1, 0}};
  halide_dimension_t y[2] = {{0, w, 1, 0}, {0, h, static_cast<int32_t>(start.luma.row_bytes), 0}};
  halide_dimension_t uv[3] = {
      {0, w / 2, 2, 0}, {0, h / 2, static_cast<int32_t>(start.chroma.row_bytes), 0}, {0, 2, 1, 0}};
  Buffer<int16_t> matrix(3, 3);
  for (int r = 0; r < 3; ++r)
    for (int c = 0; c < 3; ++c) matrix(c, r) = m[r * 3 + c];
  Buffer<uint8_t> rgb_buffer(rgb->bytes.data(), 3, in);
  Buffer<uint8_t> luma(start.luma.bytes.data(), 2, y), chroma(start.chroma.bytes.data(), 3, uv);
  EXPECT_EQ(Rgb8ToYuv420Halide(nullptr, rgb_buffer, matrix, luma, chroma), 0);
  return start;
}

Planes ByRows(PaddedRows* rgb, int w, int h, const int16_t (&m)[9], Planes start) {
  Rgb420Frame f;
  f.rgb = rgb->bytes.data();
  f.rgb_row_bytes = rgb->row_bytes;
  f.luma = start.luma.bytes.data();
  f.luma_row_bytes = start.luma.row_bytes;
  f.chroma = start.chroma.bytes.data();
  f.chroma_row_bytes = start.chroma.row_bytes;
  f.width = w;
  f.height = h;
  std::copy(m, m + 9, f.m);
  Rgb420Rows(f);
  return start;
}

TEST(Rgb420RowsTest, SameBytesAsThePipeline) {
  if (!Rgb420RowsAvailable()) GTEST_SKIP() << "no vector form on this processor";
  struct Matrix {
    const char* name;
    int16_t m[9];
  };
  // The forward matrices of both chroma orders, one that puts every sum
  // far outside [0, 255] on both sides, and the widest weights.
  std::vector<Matrix> matrices = {
      {"nv12", {1232, 2400, 464, -688, -1360, 2048, 2048, -1712, -336}},
      {"nv21", {1232, 2400, 464, 2048, -1712, -336, -688, -1360, 2048}},
      {"clamping", {9000, -3000, 4096, -20000, 15000, 30000, 32767, -32768, 100}},
      {"extremes", {-32768, -32768, -32768, 32767, 32767, 32767, -32768, 32767, -1}},
      // Weights in 1/256 steps at the edge of the 16-bit sums (luma weights
      // adding to 257/256, chroma ones to +-128/256 each way), and one step
      // past it in each row.
      {"short edge", {4080, 32, 0, 2048, -2048, 0, -1024, -1024, 2048}},
      {"past short", {4096, 32, 0, 2064, -2048, 0, -1024, -1040, 2048}},
      {"past short chroma", {4080, 32, 0, 2048, -2064, 0, -1024, -1024, 2048}},
  };
  std::mt19937 rng(3);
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
  // Frames of several tasks, the last one short (17 + 17 + 1 pairs of 4032
  // pixels; 4 x 1821 + 908 pairs of 36).
  sizes.push_back({4032, 70});
  sizes.push_back({638, 34});
  // Enough blocks of the pixel tail (all of a 2-wide frame, the last two
  // columns of a 36-wide one) that sums one short of a rounding step occur.
  sizes.push_back({2, 1 << 16});
  sizes.push_back({36, 1 << 14});
  for (const Matrix& m : matrices) {
    for (const Size& s : sizes) {
      SCOPED_TRACE(std::string(m.name) + " " + std::to_string(s.w) + "x" + std::to_string(s.h));
      PaddedRows rgb(s.w, s.h, 3, 5, &rng);
      // Half the short frames of samples 0 and 255 alone: the largest sums
      // either way, which random samples all but never reach.
      if (s.h < 1024 && s.w % 4 == 2) {
        for (uint8_t& b : rgb.bytes) b = (rng() & 1) ? 255 : 0;
      }
      const Planes start{PaddedRows(s.w, s.h, 1, 7, &rng),
                         PaddedRows(s.w / 2, s.h / 2, 2, 3, &rng)};
      const Planes want = ByPipeline(&rgb, s.w, s.h, m.m, start);
      const Planes got = ByRows(&rgb, s.w, s.h, m.m, start);
      ASSERT_EQ(got.luma.bytes, want.luma.bytes);
      ASSERT_EQ(got.chroma.bytes, want.chroma.bytes);
    }
  }
}

}  // namespace
}  // namespace tavik
