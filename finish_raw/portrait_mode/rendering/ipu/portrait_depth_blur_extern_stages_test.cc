/*
 * Checks the CPU splat against shapes worked out by hand and against a brute-force splat. The
 * bounds-query test passes descriptors without memory; the others call the same entry point on
 * real buffers: one source pixel whose disk can be counted, sums that overflow 16 bits, then
 * random images compared with PlainSplat. ChordTable gives the half widths, except where the
 * random comparison swaps in shorter or noisier tables. The final test expects the process to stop
 * on a bad radius or channel count.
 */
#include "finish_raw/portrait_mode/rendering/ipu/portrait_depth_blur_extern_stages.h"

#include <algorithm>
#include <cmath>
#include <random>
#include <string>

#include "HalideBuffer.h"
#include "gtest/gtest.h"
#include "pipelines/depth_blur/test_buffers.h"

namespace lumiform {
namespace depth_blur {
namespace ipu {
namespace {

using Halide::Runtime::Buffer;

// The chord table of the accelerated band: integer square roots.
Buffer<int16_t> ChordTable() {
  Buffer<int16_t> t(256);
  // The cast drops the fraction, so entry 8 is 2 and entry 9 is 3. Entries 225 to 255 are 15,
  // which the stage caps at 14.
  for (int i = 0; i < 256; ++i) t(i) = static_cast<int16_t>(std::sqrt(static_cast<float>(i)));
  return t;
}

// A descriptor without memory, as the pipeline's bounds queries pass.
halide_buffer_t QueryBuffer(halide_dimension_t* dims, int dimensions, halide_type_t type) {
  // Zeroing leaves host and device null, which is what makes this a bounds query. The result only
  // points at `dims`, so the array must outlive it, and the stage's answer is written there.
  halide_buffer_t b = {};
  b.type = type;
  b.dimensions = dimensions;
  b.dim = dims;
  return b;
}

TEST(ExternSplat, BoundsQueryWidensTheOutputWindowWithinTheImage) {
  // The first window is clipped at the low edge: x from max(0 - 15, 0) = 0 to 115, y from 25 to
  // 75. The second is clipped at the high edge: x from 585 to min(655, 640), so 55 columns, and y
  // from 445 to 480, so 35 rows.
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
  // Channel c carries c + 1, so channel 0 counts the hits and a mixed-up channel would show as a
  // wrong multiple.
  for (int c = 0; c < channels; ++c) in(20, 20, c) = static_cast<uint16_t>(c + 1);
  radius(20, 20) = static_cast<uint16_t>(radius_sixteenths);
  // A non-zero fill proves that the stage itself clears the pixels no disk reaches.
  out.fill(77);
  Buffer<int16_t> table = ChordTable();
  // EXPECT rather than ASSERT, because a fatal assertion cannot be used in a function that returns
  // a value.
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
    // Both start outside the image, so an empty output fails the row checks.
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
  // Two overlapping disks already wrap: 80000 - 65536 = 14464.
  in.fill(40000);
  radius.fill(48);  // 3 pixels: every disk leaves the small image
  Buffer<int16_t> table = ChordTable();
  ASSERT_EQ(ExternSplatIpuAcceleratedBlur(in.raw_buffer(), 8, 4, radius.raw_buffer(),
                                          table.raw_buffer(), out.raw_buffer()),
            0);
  // Count the disks over each pixel without the sample values, then wrap.
  Buffer<uint16_t> ones(8, 4, 1), counts(8, 4, 1);
  // With 32 sources of value 1 no count can exceed 32, so this run cannot wrap and gives the true
  // number of disks.
  ones.fill(1);
  ASSERT_EQ(ExternSplatIpuAcceleratedBlur(ones.raw_buffer(), 8, 4, radius.raw_buffer(),
                                          table.raw_buffer(), counts.raw_buffer()),
            0);
  out.for_each_element([&](int x, int y, int c) {
    EXPECT_EQ(out(x, y, c), static_cast<uint16_t>(40000u * counts(x, y, c)));
  });
}

// The splat in its plain form, as the oracle: every source pixel added into
// every pixel of its disk, one element at a time.
void PlainSplat(const Buffer<uint16_t>& in, const Buffer<uint16_t>& radius,
                const Buffer<int16_t>& table, Buffer<uint16_t>& out) {
  out.fill(0);
  const int channels = std::min(in.channels(), out.dimensions() > 2 ? out.channels() : 1);
  // A lookup past the end uses the last entry, so the table needs at least one.
  const int last = table.dim(0).extent() - 1;
  for (int i = in.dim(1).min(); i <= in.dim(1).max(); ++i) {
    for (int j = in.dim(0).min(); j <= in.dim(0).max(); ++j) {
      const int g = radius(j, i);
      const int rows = (g + 15) >> 4;
      for (int k = -rows; k <= rows; ++k) {
        // Rounding the row count up can include a row the disk misses: radius 17 gives 2 rows, but
        // 4 * 256 > 289 + 128. Without this test w would be negative and index before the table.
        if (k * k * 256 > g * g + 128) continue;
        const int w = (g * g + 128 - k * k * 256) >> 8;
        const int half = std::min<int>(table(table.dim(0).min() + std::min(w, last)), 14);
        // A negative table entry makes this loop empty, matching the stage, which skips such rows.
        for (int l = -half; l <= half; ++l) {
          const int x = j + l, y = i + k;
          if (x < out.dim(0).min() || x > out.dim(0).max() || y < out.dim(1).min() ||
              y > out.dim(1).max()) {
            continue;
          }
          for (int c = 0; c < channels; ++c) {
            uint16_t& sum = out.dimensions() > 2 ? out(x, y, out.dim(2).min() + c) : out(x, y);
            const uint16_t v = in.dimensions() > 2 ? in(j, i, in.dim(2).min() + c) : in(j, i);
            sum = static_cast<uint16_t>(sum + v);
          }
        }
      }
    }
  }
}

// Windows as the pipeline's strips pass them (output rows inside the image,
// the whole image as source), odd widths, sparse sources with values that
// wrap, every radius up to 256, and tables that are short, negative or wide.
TEST(ExternSplat, MatchesThePlainSplat) {
  enum Table { kSquareRoots, kShort, kNoisy };
  const struct {
    const char* name;
    int width, height, in_channels;
    int out_x, out_w, out_y, out_h, out_channels;
    int min_radius, max_radius;
    Table table;
  } cases[] = {
      {"one column", 1, 90, 4, 0, 1, 30, 32, 4, 0, 256, kSquareRoots},
      {"seven columns", 7, 45, 4, 0, 7, 0, 45, 4, 0, 240, kSquareRoots},
      {"129 columns, a middle strip", 129, 100, 4, 0, 129, 32, 32, 4, 0, 240, kSquareRoots},
      {"4033 columns, the last strip", 4033, 70, 4, 0, 4033, 64, 6, 4, 0, 240, kSquareRoots},
      {"a window inside, short table", 60, 50, 4, 20, 21, 19, 12, 4, 0, 256, kShort},
      {"noisy table", 61, 40, 4, 0, 61, 0, 40, 4, 0, 256, kNoisy},
      {"window beyond the source", 20, 20, 4, -6, 40, -5, 30, 4, 0, 200, kSquareRoots},
      {"three channels into four", 33, 30, 3, 0, 33, 0, 30, 4, 0, 240, kSquareRoots},
      {"four channels into two", 33, 30, 4, 0, 33, 0, 30, 2, 0, 240, kSquareRoots},
      {"a tall window over several row blocks", 31, 220, 4, 0, 31, 7, 190, 4, 0, 256, kSquareRoots},
      {"largest disks only", 40, 60, 4, 0, 40, 20, 20, 4, 256, 256, kSquareRoots},
      {"two dimensions", 35, 29, 0, 0, 35, 3, 20, 0, 0, 240, kSquareRoots},
  };
  // Each random buffer takes the next seed, so adding or moving a case changes the seeds of those
  // after it.
  uint32_t seed = 40;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Buffer<uint16_t> in = c.in_channels > 0 ? Buffer<uint16_t>(c.width, c.height, c.in_channels)
                                            : Buffer<uint16_t>(c.width, c.height);
    Buffer<uint16_t> radius(c.width, c.height), zero(c.width, c.height);
    ::depth_blur::testing::FillRandom(in, ++seed, 0, 65535);
    ::depth_blur::testing::FillRandom(radius, ++seed, c.min_radius, c.max_radius);
    // Some sources are 0 in every channel, as outside a band, others only in
    // their first channel.
    ::depth_blur::testing::FillRandom(zero, ++seed, 0, 3);
    in.for_each_element([&](const int* pos) {
      // One kind per pixel, shared by its channels. Kind 1 keeps the later channels, which would
      // be lost if the stage judged a source by its first channel alone.
      const int kind = zero(pos[0], pos[1]);
      const bool first_channel = in.dimensions() < 3 || pos[2] == 0;
      if (kind == 0 || (kind == 1 && first_channel)) in(pos) = 0;
    });
    Buffer<int16_t> table = ChordTable();
    if (c.table == kShort) table = Buffer<int16_t>(40);
    // Values up to 20 exercise the cap at 14, and the noisy table adds negative entries.
    if (c.table != kSquareRoots) {
      ::depth_blur::testing::FillRandom(table, ++seed, c.table == kNoisy ? -3 : 0, 20);
    }
    Buffer<uint16_t> out = c.out_channels > 0 ? Buffer<uint16_t>(c.out_w, c.out_h, c.out_channels)
                                              : Buffer<uint16_t>(c.out_w, c.out_h);
    out.set_min(c.out_x, c.out_y);
    out.fill(77);
    // The copy keeps the shifted window, so both splats work in the same absolute coordinates.
    Buffer<uint16_t> expected = out.copy();
    PlainSplat(in, radius, table, expected);
    ASSERT_EQ(ExternSplatIpuAcceleratedBlur(in.raw_buffer(), c.width, c.height, radius.raw_buffer(),
                                            table.raw_buffer(), out.raw_buffer()),
              0);
    std::string where;
    EXPECT_TRUE(::depth_blur::testing::SameValues(expected, out, &where)) << where;
  }
}

using ExternSplatDeathTest = ::testing::Test;

TEST(ExternSplatDeathTest, BrokenInvariantsStopTheProcess) {
  // The pattern includes the checked expression as text, so CheckRadii must keep the literal 16 *
  // 16; the position is column, then row.
  EXPECT_DEATH(SplatOne(257), "r <= 16 \\* 16 \\(257 vs. 256\\) @ 20 / 20");
  // Radius 16 is valid, so only the channel count can stop this call. The text matches because the
  // stage checks through a local reference named `input`.
  EXPECT_DEATH(SplatOne(16, 5), "input.channels\\(\\) <= 4");
  // Also a radius far from the output window.
  Buffer<uint16_t> in(41, 41, 4), radius(41, 41), out(41, 2, 4);
  in.fill(0);
  radius.fill(0);
  // Row 40 is far beyond the 16 rows a disk can reach from output rows 0 and 1, and its value is
  // 0, so the splat would never use it. CheckRadii still scans the whole input window.
  radius(3, 40) = 300;
  Buffer<int16_t> table = ChordTable();
  EXPECT_DEATH(ExternSplatIpuAcceleratedBlur(in.raw_buffer(), 41, 41, radius.raw_buffer(),
                                             table.raw_buffer(), out.raw_buffer()),
               "r <= 16 \\* 16 \\(300 vs. 256\\) @ 3 / 40");
}

}  // namespace
}  // namespace ipu
}  // namespace depth_blur
}  // namespace lumiform
