// What the raw HDR stage's tests hand it: the curves of three exposures,
// and an interleaved image in an IPU allocation with 12-bit packed rows, as
// the finish pipelines hand the stage `corrected` and take `hdr`.
#ifndef FINISH_RAW_FINISH_RAW_FINISH_RAW_EXTERNS_TESTING_H_
#define FINISH_RAW_FINISH_RAW_FINISH_RAW_EXTERNS_TESTING_H_

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "HalideBuffer.h"
#include "gtest/gtest.h"
#include "pipelines/ipu_twin/packed12.h"
#include "runtime/ipu/ipu_device.h"

namespace tavik {
namespace testing {

// Curves of three exposures (gains 1, 2, 4 under a square-root tone curve),
// weights favouring mid tones, the square as inverse, a flat 9 x 7 map.
struct StageCurves {
  StageCurves() {
    for (int k = 0; k < 3; ++k)
      for (int i = 0; i < 4096; ++i)
        tone(i, k) = static_cast<int16_t>(4095 * std::sqrt(std::min(i << k, 4095) / 4095.0));
    for (int k = 0; k < 2; ++k)
      for (int i = 0; i < 4096; ++i)
        weights(i, k) = static_cast<int16_t>(1300 - std::abs(i - 1500 * (k + 1)) / 4);
    for (int i = 0; i < 4096; ++i) inverse(i) = static_cast<int16_t>(i * i / 4095);
    lerp.fill(128);
  }
  Halide::Runtime::Buffer<int16_t> tone{4096, 3}, weights{4096, 2}, inverse{4096};
  Halide::Runtime::Buffer<uint8_t> lerp{9, 7};
};

// An interleaved width x height x 3 image (x stride 3) in an IPU allocation
// of packed layout 2. The IPU device must be held.
struct PackedImage {
  PackedImage(int width, int height)
      : dims{{0, width, 3}, {0, height, ipu_twin::Packed12RowStride(3 * width)}, {0, 3, 1}},
        row_samples((3 * width + 1) & ~1) {
    buffer.type = halide_type_t(halide_type_int, 16);
    buffer.dimensions = 3;
    buffer.dim = dims;
    EXPECT_EQ(halide_device_malloc(nullptr, &buffer, halide_ipu_device_interface()), 0);
    EXPECT_EQ(halide_ipu_set_packed_type(nullptr, &buffer, 2), 0);
  }
  ~PackedImage() { halide_device_free(nullptr, &buffer); }
  PackedImage(const PackedImage&) = delete;
  PackedImage& operator=(const PackedImage&) = delete;

  // Rows of samples in memory order (3 x width each), 2 x row stride bytes
  // apart: the row stride counts 16-bit elements of the packed row.
  void Store(const Halide::Runtime::Buffer<int16_t>& planar) {
    std::vector<int16_t> row(row_samples);
    for (int y = 0; y < dims[1].extent; ++y) {
      for (int x = 0; x < dims[0].extent; ++x)
        for (int c = 0; c < 3; ++c) row[3 * x + c] = planar(x, y, c);
      ipu_twin::Pack12Row(row.data(), row.size(), Row(y));
    }
  }
  int16_t Sample(int x, int y, int c) {
    std::vector<int16_t> row(row_samples);
    ipu_twin::Unpack12Row(Row(y), row.size(), row.data());
    return row[3 * x + c];
  }
  uint8_t* Row(int y) { return buffer.host + y * 2 * int64_t{dims[1].stride}; }

  // Fails the test where a sample of every `step_x`-th column of every
  // `step_y`-th row differs from the low 12 bits of `expected`'s.
  void ExpectSamples(const Halide::Runtime::Buffer<int16_t>& expected, int step_x, int step_y) {
    int mismatches = 0;
    for (int y = 0; y < dims[1].extent; y += step_y)
      for (int x = 0; x < dims[0].extent; x += step_x)
        for (int c = 0; c < 3; ++c) {
          if (Sample(x, y, c) != (expected(x, y, c) & 0xfff) && mismatches++ < 5) {
            ADD_FAILURE() << "at " << x << "," << y << "," << c << ": " << Sample(x, y, c) << " vs "
                          << expected(x, y, c);
          }
        }
  }

  halide_dimension_t dims[3];
  int row_samples;
  halide_buffer_t buffer{};
};

}  // namespace testing
}  // namespace tavik

#endif  // FINISH_RAW_FINISH_RAW_FINISH_RAW_EXTERNS_TESTING_H_
