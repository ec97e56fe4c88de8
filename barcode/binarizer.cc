#include "barcode/binarizer.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <vector>

#include "base/vector_clones.h"

namespace barcode {

namespace {

constexpr int kBlock = 8;
constexpr int kMinContrast = 24;

#if !defined(__BYTE_ORDER__) || __BYTE_ORDER__ != __ORDER_LITTLE_ENDIAN__
#error "PackEight assumes a little-endian target"
#endif

// Packs eight 0/1 bytes (the first pixel at the lowest address) into one
// byte with the first pixel in bit 7: the multiply moves byte k's bit to bit
// 63-k without carries, so the top byte holds all eight in order.
inline uint8_t PackEight(const uint8_t* dark) {
  uint64_t v;
  std::memcpy(&v, dark, sizeof(v));
  return static_cast<uint8_t>((v * 0x8040201008040201ULL) >> 56);
}

// Packs a row of 0/1 bytes, `dark` holding stride*8 of them (those past the
// width 0), into `stride` bytes.
inline void PackRow(const uint8_t* dark, int32_t stride, uint8_t* dst) {
  for (int32_t l = 0; l < stride; ++l) dst[l] = PackEight(dark + 8 * l);
}

// Marks dark each pixel below the threshold of its kBlock x kBlock block,
// block_threshold[block row * block columns + block column], into `out`
// (already sized). Each block row's thresholds spread to one per pixel, so
// that a row is one compare loop and one packing loop. A function of its own
// with clones of its own: inlined into the binarisers, it once left their
// column loops scalar (the vectoriser gave up on the larger function).
CALYRA_AVX2_CLONES void ThresholdByBlocks(const BarcodeImage& image, int32_t width, int32_t height,
                                          const uint8_t* block_threshold, RunLengthImage* out) {
  const int32_t block_rows = (height + kBlock - 1) / kBlock;
  const int32_t block_cols = (width + kBlock - 1) / kBlock;
  std::vector<uint8_t> threshold(static_cast<size_t>(block_cols) * kBlock);
  std::vector<uint8_t> dark(static_cast<size_t>(out->stride) * 8, 0);
  uint8_t* __restrict t = threshold.data();
  uint8_t* __restrict d = dark.data();
  for (int32_t k = 0; k < block_rows; ++k) {
    const uint8_t* row = block_threshold + static_cast<size_t>(k) * block_cols;
    for (int32_t l = 0; l < block_cols; ++l) std::memset(t + l * kBlock, row[l], kBlock);
    const int32_t y_end = std::min(height, (k + 1) * kBlock);
    for (int32_t y = k * kBlock; y < y_end; ++y) {
      const uint8_t* __restrict p = image.data + static_cast<size_t>(y) * image.stride;
      for (int32_t x = 0; x < width; ++x) d[x] = p[x] < t[x];
      PackRow(d, out->stride, out->bits.data() + static_cast<size_t>(y) * out->stride);
    }
  }
}

constexpr int kBuckets = 32;

// The histogram of a row's greys in kBuckets buckets (grey >> 3), with
// `bucket` as scratch for `width` bytes. Counted over the buckets between
// the row's lowest and highest only, four at a time, in byte lanes of 32
// pixels (loops the compiler vectorises): a camera row mostly spans about
// ten buckets, and one increment of a counter in memory per pixel cost
// about as much as the rest of the binariser. A lane counts to 255 at most,
// so rows longer than 255 times the lanes are counted in pieces.
CALYRA_AVX2_CLONES void RowHistogram(const uint8_t* p, int32_t width, uint8_t* bucket,
                                     int32_t hist[kBuckets]) {
  uint8_t lo = kBuckets - 1, hi = 0;
  for (int32_t x = 0; x < width; ++x) {
    const uint8_t b = static_cast<uint8_t>(p[x] >> 3);
    bucket[x] = b;
    lo = std::min(lo, b);
    hi = std::max(hi, b);
  }
  for (int b = 0; b < kBuckets; ++b) hist[b] = 0;
  constexpr int32_t kLanes = 32;
  constexpr int32_t kPiece = 255 * kLanes;
  const int32_t whole = width / kLanes * kLanes;
  const uint8_t* __restrict in = bucket;
  // Each load of 32 pixels serves four compares; buckets past `hi` count
  // nothing and are not stored.
  constexpr int kGroup = 4;
  for (int b = lo; b <= hi; b += kGroup) {
    int32_t count[kGroup] = {};
    for (int32_t start = 0; start < whole; start += kPiece) {
      const int32_t end = std::min(whole, start + kPiece);
      uint8_t lanes[kGroup][kLanes] = {};
      for (int32_t x = start; x < end; x += kLanes) {
        for (int j = 0; j < kGroup; ++j) {
          const uint8_t value = static_cast<uint8_t>(b + j);
          for (int k = 0; k < kLanes; ++k) {
            lanes[j][k] = static_cast<uint8_t>(lanes[j][k] + (in[x + k] == value));
          }
        }
      }
      for (int j = 0; j < kGroup; ++j) {
        for (int k = 0; k < kLanes; ++k) count[j] += lanes[j][k];
      }
    }
    for (int j = 0; j < kGroup && b + j <= hi; ++j) hist[b + j] = count[j];
  }
  for (int32_t x = whole; x < width; ++x) ++hist[in[x]];
}

}  // namespace

// The per-pixel loops vectorise; on x86-64 a second, AVX2 form of each
// binariser is built and chosen at load time where the processor has it
// (integer arithmetic only, so both forms give the same bits).
CALYRA_AVX2_CLONES bool BlockBinarizer(const BarcodeImage& image, RunLengthImage* out) {
  const int32_t width = image.width, height = image.height;
  if (width < 40 || height < 40 || image.data == nullptr || image.stride < width) return false;
  const int32_t bx = width / kBlock, by = height / kBlock;
  std::vector<uint8_t> t(static_cast<size_t>(bx) * by);
  auto at = [&](int32_t i, int32_t j) -> uint8_t& { return t[static_cast<size_t>(i) * bx + j]; };

  // Per-pixel-column sums and extremes over the eight rows of a block row
  // (loops the compiler vectorises), then folded eight columns to a block.
  const int32_t covered = bx * kBlock;
  std::vector<uint16_t> column_sum(covered);
  std::vector<uint8_t> column_min(covered), column_max(covered);
  // Unaliased pointers: without them the vectoriser may give the column
  // loops up (it did once the threshold loop moved into a helper), and the
  // scalar loops take five times as long as the rest of the binariser.
  uint16_t* __restrict sums = column_sum.data();
  uint8_t* __restrict mins = column_min.data();
  uint8_t* __restrict maxs = column_max.data();
  for (int32_t i = 0; i < by; ++i) {
    const uint8_t* __restrict p = image.data + static_cast<size_t>(i * kBlock) * image.stride;
    for (int32_t x = 0; x < covered; ++x) {
      sums[x] = p[x];
      mins[x] = maxs[x] = p[x];
    }
    for (int yy = 1; yy < kBlock; ++yy) {
      p += image.stride;
      for (int32_t x = 0; x < covered; ++x) {
        sums[x] = static_cast<uint16_t>(sums[x] + p[x]);
        mins[x] = std::min(mins[x], p[x]);
        maxs[x] = std::max(maxs[x], p[x]);
      }
    }
    for (int32_t j = 0; j < bx; ++j) {
      int sum = 0, mn = 255, mx = 0;
      for (int xx = 0; xx < kBlock; ++xx) {
        const int32_t x = j * kBlock + xx;
        sum += column_sum[x];
        mn = std::min<int>(mn, column_min[x]);
        mx = std::max<int>(mx, column_max[x]);
      }
      if (mx - mn > kMinContrast) {
        at(i, j) = static_cast<uint8_t>((sum + 32) >> 6);
      } else {
        // A flat block is taken as background: its threshold sits below its
        // minimum, unless the neighbours already seen say it lies in a
        // dark area.
        at(i, j) = static_cast<uint8_t>(std::max(mn / 2, mn - 12));
        if (i >= 1 && j >= 1) {
          const int n = (at(i - 1, j) + 2 * at(i, j - 1) + at(i - 1, j - 1)) >> 2;
          if (mn < n) at(i, j) = static_cast<uint8_t>(n);
        }
      }
    }
  }

  // 5x5 means stored at the window's top-left corner; the last four block
  // rows and columns keep their own values.
  if (by > 4 && bx > 4) {
    const std::vector<uint8_t> raw = t;
    std::vector<int> five_rows(bx);
    for (int32_t i = 0; i + 4 < by; ++i) {
      for (int32_t j = 0; j < bx; ++j) {
        int sum = 0;
        for (int yy = 0; yy < 5; ++yy) sum += raw[static_cast<size_t>(i + yy) * bx + j];
        five_rows[j] = sum;
      }
      for (int32_t j = 0; j + 4 < bx; ++j) {
        const int sum = five_rows[j] + five_rows[j + 1] + five_rows[j + 2] + five_rows[j + 3] +
                        five_rows[j + 4];
        at(i, j) = static_cast<uint8_t>(sum / 25);
      }
    }
  }

  // Block (k, l) takes the mean of the window two blocks up and left of it,
  // held inside the grid.
  const int32_t block_rows = (height + kBlock - 1) / kBlock;
  const int32_t block_cols = (width + kBlock - 1) / kBlock;
  std::vector<uint8_t> block_threshold(static_cast<size_t>(block_rows) * block_cols);
  for (int32_t k = 0; k < block_rows; ++k) {
    const uint8_t* row = &at(std::clamp(k - 2, 0, by - 5), 0);
    for (int32_t l = 0; l < block_cols; ++l) {
      block_threshold[static_cast<size_t>(k) * block_cols + l] = row[std::clamp(l - 2, 0, bx - 5)];
    }
  }
  out->Init(width, height);
  ThresholdByBlocks(image, width, height, block_threshold.data(), out);
  return true;
}

CALYRA_AVX2_CLONES bool HistogramRowBinarizer(const BarcodeImage& image, RunLengthImage* out) {
  const int32_t width = std::max(image.width, 0), height = std::max(image.height, 0);
  out->Init(width, height);
  if (width < 3 || image.data == nullptr || image.stride < width) return true;
  std::vector<uint8_t> dark(static_cast<size_t>(out->stride) * 8, 0);
  std::vector<uint8_t> bucket(static_cast<size_t>(width));
  for (int32_t y = 0; y < height; ++y) {
    const uint8_t* p = image.data + static_cast<size_t>(y) * image.stride;
    int32_t hist[kBuckets];
    RowHistogram(p, width, bucket.data(), hist);

    int first = 0;
    for (int b = 1; b < kBuckets; ++b) {
      if (hist[b] > hist[first]) first = b;
    }
    const int64_t peak = hist[first];
    int second = 0;
    int64_t second_score = -1;
    for (int b = 0; b < kBuckets; ++b) {
      const int64_t score = static_cast<int64_t>(hist[b]) * (b - first) * (b - first);
      if (score > second_score) {
        second = b;
        second_score = score;
      }
    }
    const int lower = std::min(first, second), upper = std::max(first, second);
    if (upper - lower <= kBuckets / 16) continue;  // too little contrast

    int valley = upper - 1;
    int64_t best = -1;
    for (int x = upper - 1, m = 1; x > lower; --x, ++m) {
      const int64_t score = static_cast<int64_t>(x - lower) * (x - lower) * m * (peak - hist[x]);
      if (score > best) {
        valley = x;
        best = score;
      }
    }
    const int black_point = valley * 8;
    // Sharpened test into a byte per pixel first (a loop the compiler
    // vectorises), then packed eight pixels to a byte.
    dark[0] = dark[width - 1] = 0;
    // In 16 bits (the sharpened value lies in [-255, 510]), which packs
    // twice the pixels into each vector of the loop.
    const int16_t black = static_cast<int16_t>(black_point);
    for (int32_t x = 1; x < width - 1; ++x) {
      const int16_t sharpened = static_cast<int16_t>(
          (static_cast<int16_t>(4 * p[x]) - static_cast<int16_t>(p[x - 1] + p[x + 1])) >> 1);
      dark[x] = sharpened < black;
    }
    PackRow(dark.data(), out->stride, out->bits.data() + static_cast<size_t>(y) * out->stride);
  }
  return true;
}

CALYRA_AVX2_CLONES bool MidRangeBinarizer(const BarcodeImage& image, RunLengthImage* out) {
  const int32_t width = image.width, height = image.height;
  if (width < 40 || height < 40 || image.data == nullptr || image.stride < width) return false;
  const int32_t bx = width / kBlock, by = height / kBlock;
  // Each whole block's darkest and lightest pixel.
  std::vector<uint8_t> lo(static_cast<size_t>(bx) * by), hi(lo.size());
  const int32_t covered = bx * kBlock;
  std::vector<uint8_t> column_min(covered), column_max(covered);
  for (int32_t i = 0; i < by; ++i) {
    const uint8_t* p = image.data + static_cast<size_t>(i * kBlock) * image.stride;
    for (int32_t x = 0; x < covered; ++x) column_min[x] = column_max[x] = p[x];
    for (int yy = 1; yy < kBlock; ++yy) {
      p += image.stride;
      for (int32_t x = 0; x < covered; ++x) {
        column_min[x] = std::min(column_min[x], p[x]);
        column_max[x] = std::max(column_max[x], p[x]);
      }
    }
    for (int32_t j = 0; j < bx; ++j) {
      const uint8_t* mn = column_min.data() + j * kBlock;
      const uint8_t* mx = column_max.data() + j * kBlock;
      lo[static_cast<size_t>(i) * bx + j] = *std::min_element(mn, mn + kBlock);
      hi[static_cast<size_t>(i) * bx + j] = *std::max_element(mx, mx + kBlock);
    }
  }
  // Per block, the midpoint of the 5x5 blocks centred on it (the window
  // pushed inside the grid near the edges); a window without contrast is
  // light.
  const int32_t wx = std::min(bx, 5), wy = std::min(by, 5);
  std::vector<uint8_t> t(lo.size());
  for (int32_t i = 0; i < by; ++i) {
    const int32_t i0 = std::clamp(i - 2, 0, by - wy);
    for (int32_t j = 0; j < bx; ++j) {
      const int32_t j0 = std::clamp(j - 2, 0, bx - wx);
      int mn = 255, mx = 0;
      for (int32_t ii = i0; ii < i0 + wy; ++ii) {
        for (int32_t jj = j0; jj < j0 + wx; ++jj) {
          mn = std::min<int>(mn, lo[static_cast<size_t>(ii) * bx + jj]);
          mx = std::max<int>(mx, hi[static_cast<size_t>(ii) * bx + jj]);
        }
      }
      t[static_cast<size_t>(i) * bx + j] =
          static_cast<uint8_t>(mx - mn > kMinContrast ? (mn + mx + 1) / 2 : mn);
    }
  }
  // The part blocks at the right and bottom edges take their whole
  // neighbour's threshold.
  const int32_t block_rows = (height + kBlock - 1) / kBlock;
  const int32_t block_cols = (width + kBlock - 1) / kBlock;
  std::vector<uint8_t> block_threshold(static_cast<size_t>(block_rows) * block_cols);
  for (int32_t k = 0; k < block_rows; ++k) {
    const uint8_t* row = t.data() + static_cast<size_t>(std::min(k, by - 1)) * bx;
    for (int32_t l = 0; l < block_cols; ++l) {
      block_threshold[static_cast<size_t>(k) * block_cols + l] = row[std::min(l, bx - 1)];
    }
  }
  out->Init(width, height);
  ThresholdByBlocks(image, width, height, block_threshold.data(), out);
  return true;
}

}  // namespace barcode
