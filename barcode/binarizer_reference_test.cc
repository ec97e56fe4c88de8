// The fast binarisers and run encoders against plain pixel-by-pixel loops
// kept here as the reference: every bit and every run must come out the
// same, on odd widths (partial bytes, partial 64-pixel words, partial
// blocks) and on a full camera frame.
#include <algorithm>
#include <cstdint>
#include <vector>

#include "barcode/binarizer.h"
#include "barcode/run_length_image.h"
#include "gtest/gtest.h"

namespace barcode {
namespace {

// ---- Reference: the straightforward forms of the same rules. ----

void ReferenceBlockBinarizer(const BarcodeImage& image, RunLengthImage* out) {
  constexpr int kBlock = 8;
  const int32_t width = image.width, height = image.height;
  const int32_t bx = width / kBlock, by = height / kBlock;
  std::vector<uint8_t> t(static_cast<size_t>(bx) * by);
  auto at = [&](int32_t i, int32_t j) -> uint8_t& { return t[static_cast<size_t>(i) * bx + j]; };
  for (int32_t i = 0; i < by; ++i) {
    for (int32_t j = 0; j < bx; ++j) {
      int sum = 0, mn = 255, mx = 0;
      for (int yy = 0; yy < kBlock; ++yy) {
        for (int xx = 0; xx < kBlock; ++xx) {
          const int v =
              image.data[static_cast<size_t>(i * kBlock + yy) * image.stride + j * kBlock + xx];
          sum += v;
          mn = std::min(mn, v);
          mx = std::max(mx, v);
        }
      }
      if (mx - mn > 24) {
        at(i, j) = static_cast<uint8_t>((sum + 32) >> 6);
      } else {
        at(i, j) = static_cast<uint8_t>(std::max(mn / 2, mn - 12));
        if (i >= 1 && j >= 1) {
          const int n = (at(i - 1, j) + 2 * at(i, j - 1) + at(i - 1, j - 1)) >> 2;
          if (mn < n) at(i, j) = static_cast<uint8_t>(n);
        }
      }
    }
  }
  const std::vector<uint8_t> raw = t;
  for (int32_t i = 0; i + 4 < by; ++i) {
    for (int32_t j = 0; j + 4 < bx; ++j) {
      int sum = 0;
      for (int yy = 0; yy < 5; ++yy) {
        for (int xx = 0; xx < 5; ++xx) sum += raw[static_cast<size_t>(i + yy) * bx + j + xx];
      }
      at(i, j) = static_cast<uint8_t>(sum / 25);
    }
  }
  out->Init(width, height);
  for (int32_t y = 0; y < height; ++y) {
    for (int32_t x = 0; x < width; ++x) {
      const uint8_t thr =
          at(std::clamp(y / kBlock - 2, 0, by - 5), std::clamp(x / kBlock - 2, 0, bx - 5));
      if (image.data[static_cast<size_t>(y) * image.stride + x] < thr) out->Set(x, y);
    }
  }
}

void ReferenceHistogramRowBinarizer(const BarcodeImage& image, RunLengthImage* out) {
  const int32_t width = image.width, height = image.height;
  out->Init(width, height);
  if (width < 3) return;
  for (int32_t y = 0; y < height; ++y) {
    const uint8_t* p = image.data + static_cast<size_t>(y) * image.stride;
    int64_t hist[32] = {};
    for (int32_t x = 0; x < width; ++x) ++hist[p[x] >> 3];
    int first = 0;
    for (int b = 1; b < 32; ++b) {
      if (hist[b] > hist[first]) first = b;
    }
    int second = 0;
    int64_t second_score = -1;
    for (int b = 0; b < 32; ++b) {
      const int64_t score = hist[b] * (b - first) * (b - first);
      if (score > second_score) {
        second = b;
        second_score = score;
      }
    }
    const int lower = std::min(first, second), upper = std::max(first, second);
    if (upper - lower <= 2) continue;
    int valley = upper - 1;
    int64_t best = -1;
    for (int x = upper - 1, m = 1; x > lower; --x, ++m) {
      const int64_t score = int64_t{x - lower} * (x - lower) * m * (hist[first] - hist[x]);
      if (score > best) {
        valley = x;
        best = score;
      }
    }
    for (int32_t x = 1; x < width - 1; ++x) {
      if (((4 * p[x] - p[x - 1] - p[x + 1]) >> 1) < valley * 8) out->Set(x, y);
    }
  }
}

// Runs of one line given as a pixel reader, light first.
template <typename Pixel>
void ReferenceRuns(int32_t length, int32_t index, Pixel dark, RunList* r) {
  r->lengths.clear();
  r->starts.clear();
  r->index = index;
  r->starts.push_back(0);
  bool colour = false;
  int32_t run = 0;
  for (int32_t i = 0; i < length; ++i) {
    if (dark(i) == colour) {
      ++run;
      continue;
    }
    r->lengths.push_back(run);
    r->starts.push_back(i);
    run = 1;
    colour = !colour;
  }
  r->lengths.push_back(run);
}

// ---- Inputs. ----

struct ReferenceGrey {
  int32_t width, height, stride;
  std::vector<uint8_t> pixels;
  BarcodeImage View() const { return BarcodeImage{pixels.data(), width, height, stride}; }
};

// A light gradient with noise and dark bars of varying width, so that every
// binariser path (flat and contrasted blocks, dark areas, partial bytes) is
// taken. The stride leaves a margin whose bytes must never be read as pixels.
ReferenceGrey TestImage(int32_t width, int32_t height, uint32_t seed) {
  ReferenceGrey g{width, height, width + 3, {}};
  g.pixels.assign(static_cast<size_t>(g.stride) * height, 0);
  uint32_t s = seed;
  auto next = [&s] {
    s = s * 1664525u + 1013904223u;
    return s >> 8;
  };
  for (int32_t y = 0; y < height; ++y) {
    for (int32_t x = 0; x < width; ++x) {
      int v = 150 + (x * 60) / std::max(width, 1) - (y * 40) / std::max(height, 1);
      if (((x / 3 + y / 97) % 7) < 2 && (y / 50) % 3 != 1) v -= 110;
      if (x > width / 2 && y > height / 2 && y < height / 2 + 30) v = 20;  // a dark patch
      v += static_cast<int>(next() % 17) - 8;
      g.pixels[static_cast<size_t>(y) * g.stride + x] = static_cast<uint8_t>(std::clamp(v, 0, 255));
    }
    for (int32_t x = width; x < g.stride; ++x) g.pixels[static_cast<size_t>(y) * g.stride + x] = 0;
  }
  return g;
}

void ExpectSameRuns(const RunList& got, const RunList& want, const char* what, int32_t line) {
  EXPECT_EQ(got.index, want.index) << what << " " << line;
  EXPECT_EQ(got.lengths, want.lengths) << what << " " << line;
  EXPECT_EQ(got.starts, want.starts) << what << " " << line;
}

// Bits, row runs, runs of every column and of every fourth, and the mirrored
// rows, all against the reference.
void ExpectSameAsReference(const RunLengthImage& want_bits, RunLengthImage* got) {
  ASSERT_EQ(got->width, want_bits.width);
  ASSERT_EQ(got->height, want_bits.height);
  ASSERT_EQ(got->bits, want_bits.bits);
  got->ComputeRowRuns();
  RunList want, mirrored, want_mirrored;
  for (int32_t y = 0; y < got->height; ++y) {
    ReferenceRuns(
        got->width, y, [&](int32_t x) { return want_bits.Get(x, y); }, &want);
    ExpectSameRuns(got->row_runs[y], want, "row", y);
    got->row_runs[y].Reversed(&mirrored);
    ReferenceRuns(
        got->width, y, [&](int32_t x) { return want_bits.Get(got->width - 1 - x, y); },
        &want_mirrored);
    ExpectSameRuns(mirrored, want_mirrored, "mirrored row", y);
  }
  for (bool all : {false, true}) {
    RunLengthImage columns = *got;
    columns.ComputeColumnRuns(all);
    for (int32_t x = 0; x < got->width; ++x) {
      if (!all && x % 4 != 0) {
        EXPECT_EQ(columns.column_runs[x].index, -1) << x;
        continue;
      }
      ReferenceRuns(
          got->height, x, [&](int32_t y) { return want_bits.Get(x, y); }, &want);
      ExpectSameRuns(columns.column_runs[x], want, "column", x);
    }
  }
}

TEST(BinarizerReferenceTest, OddWidthsAndFullFrame) {
  const struct {
    int32_t width, height;
  } sizes[] = {{1, 5}, {7, 9}, {40, 40}, {129, 47}, {4033, 41}, {1920, 1080}};
  uint32_t seed = 1;
  for (const auto& size : sizes) {
    SCOPED_TRACE(::testing::Message() << size.width << "x" << size.height);
    const ReferenceGrey g = TestImage(size.width, size.height, seed++);
    RunLengthImage got, want;
    HistogramRowBinarizer(g.View(), &got);
    ReferenceHistogramRowBinarizer(g.View(), &want);
    ExpectSameAsReference(want, &got);
    if (size.width >= 40 && size.height >= 40) {
      ASSERT_TRUE(BlockBinarizer(g.View(), &got));
      ReferenceBlockBinarizer(g.View(), &want);
      ExpectSameAsReference(want, &got);
    }
  }
}

// A row longer than 255 times 32 pixels, mostly of one grey: its histogram
// must count every pixel (counts kept in bytes would wrap, make the 120
// bucket the peak and move the threshold above the 160 grey).
TEST(BinarizerReferenceTest, LongFlatRowCountsEveryPixel) {
  const struct {
    uint8_t grey;
    int32_t pixels;
  } kSegments[] = {{200, 8800}, {40, 200}, {120, 700}, {160, 300}};
  ReferenceGrey g{0, 2, 0, {}};
  std::vector<uint8_t> row;
  for (const auto& segment : kSegments) row.insert(row.end(), segment.pixels, segment.grey);
  g.width = g.stride = static_cast<int32_t>(row.size());
  g.pixels = row;
  g.pixels.insert(g.pixels.end(), row.begin(), row.end());
  RunLengthImage got, want;
  HistogramRowBinarizer(g.View(), &got);
  ReferenceHistogramRowBinarizer(g.View(), &want);
  EXPECT_TRUE(want.Get(9100, 1));   // 120: dark
  EXPECT_FALSE(want.Get(9800, 1));  // 160: light
  ExpectSameAsReference(want, &got);
}

// Lines that begin dark or end dark, of every length around the 8-pixel
// byte and the 64-pixel word.
TEST(BinarizerReferenceTest, RunsAtByteAndWordEdges) {
  for (int32_t width : {1, 2, 7, 8, 9, 63, 64, 65, 127, 128, 129}) {
    SCOPED_TRACE(width);
    RunLengthImage image;
    image.Init(width, 4);
    for (int32_t x = 0; x < width; ++x) {
      image.Set(x, 0);                      // all dark
      if (x % 2 == 0) image.Set(x, 1);      // alternating, starting dark
      if (x == width - 1) image.Set(x, 2);  // only the last pixel dark
    }
    RunLengthImage want_bits = image;
    ExpectSameAsReference(want_bits, &image);
  }
}

}  // namespace
}  // namespace barcode
