#include "finish_raw/portrait_mode/rendering/ipu/portrait_depth_blur_extern_stages.h"

#include <cmath>

#include "HalideBuffer.h"
#include "gtest/gtest.h"

namespace lumiform {
namespace depth_blur {
namespace ipu {
namespace {

using Halide::Runtime::Buffer;

// The chord table of the accelerated band: integer square roots.
Buffer<int16_t> ChordTable() {
  Buffer<int16_t> t(256);
  for (int i = 0; i < 256; ++i) t(i) = static_cast<int16_t>(std::sqrt(static_cast<float>(i)));
  return t;
}

// A descriptor without memory, as the pipeline's bounds queries pass.
halide_buffer_t QueryBuffer(halide_dimension_t* dims, int dimensions, halide_type_t type) {
  halide_buffer_t b = {};
  b.type = type;
  b.dimensions = dimensions;
  b.dim = dims;
  return b;
}

TEST(ExternSplat, BoundsQueryWidensTheOutputWindowWithinTheImage) {
  const struct {
    int out_x, out_w, out_y, out_h;
    int in_x, in_w, in_y, in_h;
  } cases[] = {{0, 100, 40, 20, 0, 115, 25, 50}, {600, 40, 460, 20, 585, 55, 445, 35}};
  for (const auto& c : cases) {
    halide_dimension_t in_dims[3] = {}, r_dims[2] = {};
    halide_dimension_t out_dims[3] = {
        {c.out_x, c.out_w, 1, 0}, {c.out_y, c.out_h, 1, 0}, {0, 4, 1, 0}};
    halide_buffer_t in = QueryBuffer(in_dims, 3, halide_type_of<uint16_t>());
    halide_buffer_t radius = QueryBuffer(r_dims, 2, halide_type_of<uint16_t>());
    halide_buffer_t out = QueryBuffer(out_dims, 3, halide_type_of<uint16_t>());
    Buffer<int16_t> table = ChordTable();
    ASSERT_EQ(ExternSplatIpuAcceleratedBlur(&in, 640, 480, &radius, table.raw_buffer(), &out), 0);
    EXPECT_EQ(in.dim[0].min, c.in_x);
    EXPECT_EQ(in.dim[0].extent, c.in_w);
    EXPECT_EQ(in.dim[1].min, c.in_y);
    EXPECT_EQ(in.dim[1].extent, c.in_h);
    EXPECT_EQ(in.dim[2].min, 0);
    EXPECT_EQ(in.dim[2].extent, 4);
    EXPECT_EQ(radius.dim[0].min, c.in_x);
    EXPECT_EQ(radius.dim[0].extent, c.in_w);
    EXPECT_EQ(radius.dim[1].min, c.in_y);
    EXPECT_EQ(radius.dim[1].extent, c.in_h);
    EXPECT_EQ(table.dim(0).extent(), 256);
  }
}

// One source pixel of value 1 in each channel at (20, 20) of a 41 x 41 image:
// the output counts how often each pixel was reached.
Buffer<uint16_t> SplatOne(int radius_sixteenths, int channels = 4) {
  Buffer<uint16_t> in(41, 41, channels), out(41, 41, channels);
  Buffer<uint16_t> radius(41, 41);
  in.fill(0);
  radius.fill(0);
  for (int c = 0; c < channels; ++c) in(20, 20, c) = static_cast<uint16_t>(c + 1);
  radius(20, 20) = static_cast<uint16_t>(radius_sixteenths);
  out.fill(77);
  Buffer<int16_t> table = ChordTable();
  EXPECT_EQ(ExternSplatIpuAcceleratedBlur(in.raw_buffer(), 41, 41, radius.raw_buffer(),
                                          table.raw_buffer(), out.raw_buffer()),
            0);
  return out;
}

TEST(ExternSplat, DiskShapes) {
  const struct {
    int g;
    int rows;         // rows reached above and below the centre
    int centre_half;  // half width of the centre row
    int covered;      // pixels reached
  } cases[] = {{0, 0, 0, 1}, {16, 1, 1, 5}, {256, 16, 14, -1}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.g);
    Buffer<uint16_t> out = SplatOne(c.g);
    int covered = 0, top = 41, bottom = -1;
    out.for_each_element([&](int x, int y, int ch) {
      if (ch != 0 || out(x, y, 0) == 0) return;
      ++covered;
      top = std::min(top, y);
      bottom = std::max(bottom, y);
      EXPECT_EQ(out(x, y, 3), 4 * out(x, y, 0));
    });
    EXPECT_EQ(top, 20 - c.rows);
    EXPECT_EQ(bottom, 20 + c.rows);
    EXPECT_EQ(out(20 - c.centre_half, 20, 0), 1);
    EXPECT_EQ(out(20 + c.centre_half, 20, 0), 1);
    if (20 + c.centre_half + 1 < 41) EXPECT_EQ(out(20 + c.centre_half + 1, 20, 0), 0);
    if (c.covered >= 0) EXPECT_EQ(covered, c.covered);
  }
}

TEST(ExternSplat, SumsWrapAndLeaveTheImage) {
  Buffer<uint16_t> in(8, 4, 1), out(8, 4, 1), radius(8, 4);
  in.fill(40000);
  radius.fill(48);  // 3 pixels: every disk leaves the small image
  Buffer<int16_t> table = ChordTable();
  ASSERT_EQ(ExternSplatIpuAcceleratedBlur(in.raw_buffer(), 8, 4, radius.raw_buffer(),
                                          table.raw_buffer(), out.raw_buffer()),
            0);
  // Count the disks over each pixel without the sample values, then wrap.
  Buffer<uint16_t> ones(8, 4, 1), counts(8, 4, 1);
  ones.fill(1);
  ASSERT_EQ(ExternSplatIpuAcceleratedBlur(ones.raw_buffer(), 8, 4, radius.raw_buffer(),
                                          table.raw_buffer(), counts.raw_buffer()),
            0);
  out.for_each_element([&](int x, int y, int c) {
    EXPECT_EQ(out(x, y, c), static_cast<uint16_t>(40000u * counts(x, y, c)));
  });
}

using ExternSplatDeathTest = ::testing::Test;

TEST(ExternSplatDeathTest, BrokenInvariantsStopTheProcess) {
  EXPECT_DEATH(SplatOne(257), "r <= 16 \\* 16 \\(257 vs. 256\\) @ 20 / 20");
  EXPECT_DEATH(SplatOne(16, 5), "input.channels\\(\\) <= 4");
}

}  // namespace
}  // namespace ipu
}  // namespace depth_blur
}  // namespace lumiform
