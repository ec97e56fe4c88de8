/*
 * Checks that the run lists describe the same pixels as the packed bits, by comparing them with
 * tables written out by hand, with lists built by a simpler loop, and with Get pixel by pixel.
 * Images are drawn with Set after Init; ComputeRowRuns or ComputeColumnRuns then fills the lists,
 * and until that happens a list keeps index -1. Further tests cover which list LineRuns serves,
 * reuse of an image through a second Init, and the mirroring of a single list.
 */
#include "barcode/run_length_image.h"

#include <algorithm>
#include <string>
#include <vector>

#include "gtest/gtest.h"

namespace barcode {
namespace {

using Ints = std::vector<int32_t>;

// An image of one row per pattern string ('#' dark, '.' light).
RunLengthImage FromRows(const std::vector<std::string>& rows) {
  RunLengthImage image;
  // The first string sets the width, so `rows` must not be empty and no later string may be
  // longer: Set does not check x, and a dark pixel past the width would land in the padding bits
  // or in the next row.
  image.Init(static_cast<int32_t>(rows[0].size()), static_cast<int32_t>(rows.size()));
  for (size_t y = 0; y < rows.size(); ++y) {
    for (size_t x = 0; x < rows[y].size(); ++x) {
      if (rows[y][x] == '#') image.Set(static_cast<int32_t>(x), static_cast<int32_t>(y));
    }
  }
  return image;
}

// Nine dark pixels cross a byte boundary and must still come out as one run, after the empty light
// run of a line that begins dark: {0, 9}.
TEST(RunLengthImageTest, RowRunsTable) {
  const struct {
    std::string row;
    Ints lengths, starts;
  } cases[] = {
      {"..##.", {2, 2, 1}, {0, 2, 4}},
      {"#...", {0, 1, 3}, {0, 0, 1}},
      {"#########", {0, 9}, {0, 0}},
      {"..........", {10}, {0}},
      // Whole bytes of one colour, then a mixed byte and a partial one.
      {"........########.#.#.#.###",
       {8, 8, 1, 1, 1, 1, 1, 1, 1, 3},
       {0, 8, 16, 17, 18, 19, 20, 21, 22, 23}},
      {"########........#", {0, 8, 8, 1}, {0, 0, 8, 16}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.row);
    RunLengthImage image = FromRows({c.row});
    image.ComputeRowRuns();
    EXPECT_EQ(image.row_runs[0].index, 0);
    EXPECT_EQ(image.row_runs[0].lengths, c.lengths);
    EXPECT_EQ(image.row_runs[0].starts, c.starts);
  }
}

// Rows of thousands of runs (every pixel its own run, then runs of three):
// the lists come out whole however the encoder buffers them.
TEST(RunLengthImageTest, RowsOfThousandsOfRuns) {
  for (const int32_t period : {1, 3}) {
    for (const int32_t width : {4099, 6000}) {
      SCOPED_TRACE(::testing::Message() << "period " << period << " width " << width);
      std::string row(static_cast<size_t>(width), '.');
      for (int32_t x = 0; x < width; ++x) {
        if ((x / period) % 2 == 0) row[static_cast<size_t>(x)] = '#';
      }
      RunLengthImage image = FromRows({row});
      image.ComputeRowRuns();
      // The row begins dark: an empty light run, then runs of `period`.
      Ints lengths = {0}, starts = {0};
      // Width 4099 is no multiple of 3, so with that period the last run starts at 4098 and is cut
      // to 1 pixel.
      for (int32_t x = 0; x < width; x += period) {
        starts.push_back(x);
        lengths.push_back(std::min(period, width - x));
      }
      EXPECT_EQ(image.row_runs[0].lengths, lengths);
      EXPECT_EQ(image.row_runs[0].starts, starts);
    }
  }
}

// Every row and column list must describe its pixels exactly.
TEST(RunLengthImageTest, RunsReproduceRandomPixels) {
  // 77 pixels take (77 + 7) >> 3 = 10 bytes and leave three bits unused, the ones the mask 0x07
  // picks out below.
  const int32_t w = 77, h = 23;
  RunLengthImage image;
  image.Init(w, h);
  uint32_t state = 7;
  for (int32_t y = 0; y < h; ++y) {
    for (int32_t x = 0; x < w; ++x) {
      // Unsigned arithmetic wraps modulo 2^32 and the seed is fixed, so the picture is the same on
      // every run.
      state = state * 1664525u + 1013904223u;
      // The top four bits give 0 to 15: rows 0, 3, 6, ... turn dark for 2 values of 16 and so tend
      // to long light runs, the others for 8 of 16.
      if ((state >> 28) < (y % 3 == 0 ? 2u : 8u)) image.Set(x, y);
    }
  }
  image.ComputeRowRuns();
  image.ComputeColumnRuns(true);
  // A failed ASSERT leaves only this lambda, so the remaining lines are still checked.
  auto check = [](const RunList& r, int32_t length, auto pixel) {
    ASSERT_FALSE(r.lengths.empty());
    ASSERT_EQ(r.lengths.size(), r.starts.size());
    int32_t pos = 0;
    for (size_t k = 0; k < r.lengths.size(); ++k) {
      EXPECT_EQ(r.starts[k], pos);
      if (k > 0) {
        EXPECT_GE(r.lengths[k], 1);
      }
      for (int32_t i = 0; i < r.lengths[k]; ++i) EXPECT_EQ(pixel(pos + i), k % 2 == 1);
      pos += r.lengths[k];
    }
    // Without this a list that stops early would pass, since the loop sees only the runs that are
    // there.
    EXPECT_EQ(pos, length);
  };
  for (int32_t y = 0; y < h; ++y)
    check(image.row_runs[y], w, [&](int32_t x) { return image.Get(x, y); });
  for (int32_t x = 0; x < w; ++x)
    check(image.column_runs[x], h, [&](int32_t y) { return image.Get(x, y); });
  EXPECT_EQ(image.bits[image.stride - 1] & 0x07, 0);  // bits past the width stay 0
}

TEST(RunLengthImageTest, SparseColumnsAndLineSelection) {
  RunLengthImage image;
  image.Init(100, 3);
  image.Set(4, 1);
  image.ComputeRowRuns();
  image.ComputeColumnRuns(false);
  for (int32_t x = 0; x < 100; ++x) {
    EXPECT_EQ(image.column_runs[x].index, x % 4 == 0 ? x : -1) << x;
  }
  EXPECT_EQ(image.column_runs[4].lengths, (Ints{1, 1, 1}));
  // Comparing addresses shows that LineRuns hands out the stored list itself, not a copy.
  EXPECT_EQ(&image.LineRuns(1), &image.row_runs[1]);
  image.transposed = true;
  EXPECT_EQ(image.LineCount(), 100);
  EXPECT_EQ(&image.LineRuns(4), &image.column_runs[4]);
  image.flipped = true;
  EXPECT_EQ(&image.LineRuns(0), &image.column_runs[99]);
  image.Clear();
  EXPECT_FALSE(image.transposed || image.flipped);
  EXPECT_EQ(image.width + image.height + image.stride, 0);
  EXPECT_TRUE(image.bits.empty() && image.row_runs.empty() && image.column_runs.empty());
}

// A binarisation starts an image used before afresh: a list the new pass
// does not compute must read as never computed, not as the last pass's runs.
TEST(RunLengthImageTest, InitAgainForgetsTheLastPass) {
  RunLengthImage image;
  image.Init(64, 6);
  for (int32_t y = 0; y < 6; ++y) image.Set(3, y);
  image.ComputeRowRuns();
  image.ComputeColumnRuns(true);
  // The same size, then fewer columns and more rows, then the reverse, so both vectors of lists
  // have to shrink and to grow.
  const struct { int32_t width, height; } sizes[] = {{64, 6}, {40, 9}, {80, 2}};
  for (const auto& size : sizes) {
    image.Init(size.width, size.height);
    ASSERT_EQ(image.row_runs.size(), static_cast<size_t>(size.height));
    ASSERT_EQ(image.column_runs.size(), static_cast<size_t>(size.width));
    EXPECT_TRUE(
        std::all_of(image.bits.begin(), image.bits.end(), [](uint8_t b) { return b == 0; }));
    // Column 5 is skipped by the sparse pass, and column 4 beside it must stay one light run of
    // the full height.
    image.Set(5, 1);
    image.ComputeColumnRuns(false);
    for (int32_t x = 0; x < size.width; ++x) {
      EXPECT_EQ(image.column_runs[x].index, x % 4 == 0 ? x : -1) << size.width << " " << x;
      if (x % 4 != 0) EXPECT_TRUE(image.column_runs[x].lengths.empty()) << x;
    }
    EXPECT_EQ(image.column_runs[4].lengths, (Ints{size.height}));
    for (const RunList& r : image.row_runs) EXPECT_EQ(r.index, -1);
    image.ComputeRowRuns();
    EXPECT_EQ(image.row_runs[1].lengths, (Ints{5, 1, size.width - 6}));
    EXPECT_EQ(image.row_runs[0].lengths, (Ints{size.width}));
  }
}

// A list with an even number of runs ends dark, so its mirror needs an empty light run in front:
// {2, 5} becomes {0, 5, 2}. An empty first run is dropped, or it would end up last: {0, 5, 3}
// becomes {3, 5}.
TEST(RunListTest, ReversedTable) {
  const struct {
    Ints lengths, starts, want_lengths, want_starts;
  } cases[] = {
      {{0, 5, 3}, {0, 0, 5}, {3, 5}, {0, 3}},
      {{2, 5}, {0, 2}, {0, 5, 2}, {0, 0, 5}},
      {{4}, {0}, {4}, {0}},
      {{0, 6}, {0, 0}, {0, 6}, {0, 0}},
      {{1, 2, 3, 4}, {0, 1, 3, 6}, {0, 4, 3, 2, 1}, {0, 0, 4, 7, 9}},
      {{}, {}, {}, {}},
  };
  for (const auto& c : cases) {
    RunList r, out;
    r.index = 7;
    r.lengths = c.lengths;
    r.starts = c.starts;
    out.lengths = {9, 9};  // stale content must go
    r.Reversed(&out);
    EXPECT_EQ(out.index, 7);
    EXPECT_EQ(out.lengths, c.want_lengths);
    EXPECT_EQ(out.starts, c.want_starts);
  }
}

}  // namespace
}  // namespace barcode
