// The running-sum disk blur against the splat extern stage that the CPU
// accelerated band calls: the same sums bit for bit, disks cut by every
// border included.
#include "pipelines/depth_blur/running_sum_blur.h"

#include <random>

#include "HalideBuffer.h"
#include "finish_raw/portrait_mode/rendering/ipu/portrait_depth_blur_extern_stages.h"
#include "gtest/gtest.h"
#include "pipelines/depth_blur/band_tables.h"

namespace depth_blur {
namespace {

using Halide::Runtime::Buffer;

struct BlurCase {
  const char* name;
  int width, height;
  // The output window, inside or equal to the image.
  int out_x, out_y, out_w, out_h;
  int max_radius;    // sixteenths
  int zero_percent;  // sources outside the band
  bool wrap_values;  // values near 2^16, so that the sums wrap
};

TEST(RunningSumDiskBlurTest, EqualsTheSplatOverRandomImagesAndWindows) {
  const BlurCase cases[] = {
      {"whole odd image, radii up to 240", 37, 29, 0, 0, 37, 29, 240, 30, false},
      {"window cut by every border", 61, 47, 5, 7, 40, 30, 240, 0, false},
      {"window in a corner", 50, 50, 0, 0, 9, 13, 240, 50, false},
      {"small radii only", 33, 17, 0, 0, 33, 17, 48, 10, false},
      {"radius 0: single pixels", 20, 12, 0, 0, 20, 12, 0, 0, false},
      {"wrapping sums", 40, 40, 3, 2, 33, 31, 240, 0, true},
      {"thin image", 64, 3, 0, 0, 64, 3, 240, 20, false},
      {"one column", 1, 40, 0, 0, 1, 40, 240, 0, false},
  };
  std::mt19937 rng(7);
  Buffer<int16_t> sqrt_table(kTableEntries);
  for (int i = 0; i < kTableEntries; ++i) sqrt_table(i) = SqrtEntry(i);
  for (const BlurCase& c : cases) {
    SCOPED_TRACE(c.name);
    Buffer<uint16_t> planes(c.width, c.height, 4);
    Buffer<uint16_t> radius(c.width, c.height);
    std::uniform_int_distribution<int> value(0, c.wrap_values ? 65535 : 2000);
    std::uniform_int_distribution<int> sixteenths(0, c.max_radius);
    std::uniform_int_distribution<int> percent(0, 99);
    planes.for_each_element([&](int x, int y, int ch) { planes(x, y, ch) = value(rng); });
    radius.for_each_element([&](int x, int y) {
      radius(x, y) = static_cast<uint16_t>(sixteenths(rng));
      if (percent(rng) < c.zero_percent) {
        for (int ch = 0; ch < 4; ++ch) planes(x, y, ch) = 0;
      }
    });
    Buffer<uint16_t> expected(c.out_w, c.out_h, 4), actual(c.out_w, c.out_h, 4);
    expected.set_min(c.out_x, c.out_y);
    actual.set_min(c.out_x, c.out_y);
    expected.fill(0xdead);
    actual.fill(0xbeef);
    ASSERT_EQ(lumiform::depth_blur::ipu::ExternSplatIpuAcceleratedBlur(
                  planes.raw_buffer(), c.width, c.height, radius.raw_buffer(),
                  sqrt_table.raw_buffer(), expected.raw_buffer()),
              0);
    RunningSumDiskBlur(planes.raw_buffer(), radius.raw_buffer(), sqrt_table.data(), kTableEntries,
                       actual.raw_buffer());
    int mismatches = 0;
    expected.for_each_element([&](int x, int y, int ch) {
      if (expected(x, y, ch) != actual(x, y, ch) && ++mismatches <= 5) {
        ADD_FAILURE() << "at (" << x << ", " << y << ", " << ch << "): splat " << expected(x, y, ch)
                      << ", running sums " << actual(x, y, ch);
      }
    });
  }
}

// A single source shows the disk's shape: the rows and half widths of the
// splat, each row capped at 14 pixels on either side.
TEST(RunningSumDiskBlurTest, OneSourcePaintsTheSplatsDisk) {
  Buffer<int16_t> sqrt_table(kTableEntries);
  for (int i = 0; i < kTableEntries; ++i) sqrt_table(i) = SqrtEntry(i);
  for (int g : {0, 8, 16, 40, 100, 239, 240}) {
    SCOPED_TRACE(g);
    Buffer<uint16_t> planes(41, 41, 4), radius(41, 41), out(41, 41, 4);
    planes.fill(0);
    radius.fill(0);
    planes(20, 20, 0) = 1;
    radius(20, 20) = static_cast<uint16_t>(g);
    RunningSumDiskBlur(planes.raw_buffer(), radius.raw_buffer(), sqrt_table.data(), kTableEntries,
                       out.raw_buffer());
    int painted = 0;
    for (int k = -20; k <= 20; ++k) {
      const int half = DiskRowHalfWidth(sqrt_table.data(), kTableEntries, g, k);
      for (int l = -20; l <= 20; ++l) {
        const int inside = half >= 0 && std::abs(l) <= half;
        EXPECT_EQ(out(20 + l, 20 + k, 0), inside) << "row " << k << " column " << l;
        painted += inside;
      }
    }
    // From 240 sixteenths the middle row is cut to 14 pixels a side while the
    // totals count 15: the CPU band divides by the uncut count.
    if (g < 240) {
      EXPECT_EQ(painted, DiscreteKernelTotal(static_cast<uint16_t>(g), 15));
    }
  }
}

}  // namespace
}  // namespace depth_blur
