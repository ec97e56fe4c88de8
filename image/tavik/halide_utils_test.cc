/*
 * Checks that a single-channel view becomes a two-dimensional Halide buffer over the same memory,
 * with extents and strides carried across unchanged. Table-driven cases cover views that convert
 * and geometries the range check must refuse. A death test covers the channel-count precondition.
 */
#include "image/tavik/halide_utils.h"

#include <cstdint>

#include "gtest/gtest.h"
#include "image/testing/test_views.h"

namespace tavik {
namespace {

using testing::ViewFields;

TEST(SingleChannelToHalideBuffer, DescribesThePlaneInPlace) {
  static uint8_t samples[64 * 64 * 3];
  struct Case {
    const char* name;
    // In order: width, height, channels, x, y and channel strides, base. The bottom-up base is row
    // 47, offset 3008, so stride -64 brings the last row to offset 0.
    ViewFields view;
  } cases[] = {
      {"dense luma", {64, 48, 1, 1, 64, 1, samples}},
      {"padded rows", {60, 48, 1, 1, 64, 1, samples}},
      {"one channel of RGB", {64, 48, 1, 3, 192, 1, samples + 1}},
      {"bottom-up", {64, 48, 1, 1, -64, 1, samples + 47 * 64}},
  };
  for (const Case& c : cases) {
    const InterleavedReadViewU8 view = c.view;
    ASSERT_TRUE(FitsHalideDimensions(view)) << c.name;
    Halide::Runtime::Buffer<uint8_t> b = SingleChannelToHalideBuffer(view);
    const halide_buffer_t* raw = b.raw_buffer();
    EXPECT_EQ(raw->host, c.view.base) << c.name;
    EXPECT_EQ(raw->dimensions, 2) << c.name;
    EXPECT_EQ(raw->type, halide_type_of<uint8_t>()) << c.name;
    EXPECT_FALSE(b.owns_host_memory()) << c.name;
    EXPECT_EQ(raw->dim[0].min, 0);
    EXPECT_EQ(raw->dim[0].extent, c.view.width) << c.name;
    EXPECT_EQ(raw->dim[0].stride, c.view.x_stride) << c.name;
    EXPECT_EQ(raw->dim[1].min, 0);
    EXPECT_EQ(raw->dim[1].extent, c.view.height) << c.name;
    EXPECT_EQ(raw->dim[1].stride, c.view.y_stride) << c.name;
  }
}

TEST(FitsHalideDimensions, RefusesWhatA32BitDimensionCannotHold) {
  // Far smaller than the views claim: the check has to decide from extents and strides alone.
  static uint8_t p[16];
  const int64_t big = int64_t{1} << 32;
  struct Case {
    ViewFields view;
    bool fits;
  } cases[] = {
      {{16, 16, 1, 1, 16, 1, p}, true},
      {{16, 16, 1, 1, big + 16, 1, p}, false},  // low 32 bits look like 16
      {{16, 16, 1, 1, -big + 16, 1, p}, false},
      {{2, 2, 1, 1, int64_t{1} << 31, 1, p}, false},    // one past int32
      {{2, 1, 1, 1, -(int64_t{1} << 31), 1, p}, true},  // int32 minimum, one row
      {{70000, 70000, 1, 1, 70000, 1, p}, false},       // extent times stride
      {{16, 16, 3, big + 3, 48, 1, p}, false},
      {{16, 16, 3, 3, 48, big + 1, p}, false},
  };
  // 70000 fits 32 bits but 70000 * 70000 = 4,900,000,000 does not. The channel stride counts too,
  // though the buffer has no such dimension.
  for (const Case& c : cases) {
    EXPECT_EQ(FitsHalideDimensions(c.view), c.fits) << c.view.x_stride << " " << c.view.y_stride;
  }
}

TEST(SingleChannelToHalideBufferDeathTest, MoreThanOneChannelIsFatal) {
  static uint8_t p[8 * 8 * 2];
  const InterleavedReadViewU8 two(p, 8, 8, 2);
  // The pattern pins the check's position in its source file, so moving that check means updating
  // this text.
  EXPECT_DEATH(SingleChannelToHalideBuffer(two),
               "halide_utils\\.cc:99 Check failed: im\\.num_channels\\(\\) == 1 \n");
}

}  // namespace
}  // namespace tavik
