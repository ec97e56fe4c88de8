#include "barcode/binarizer.h"

#include <algorithm>
#include <cstdint>
#include <vector>

namespace barcode {

namespace {

constexpr int kBlock = 8;
constexpr int kMinContrast = 24;

// Writes 8 pixels of one row at `px` into one output byte.
inline uint8_t ThresholdByte(const uint8_t* px, uint8_t t) {
  uint8_t b = 0;
  for (int i = 0; i < 8; ++i) b = static_cast<uint8_t>((b << 1) | (px[i] < t ? 1 : 0));
  return b;
}

}  // namespace

bool BlockBinarizer(const BarcodeImage& image, RunLengthImage* out) {
  const int32_t width = image.width, height = image.height;
  if (width < 40 || height < 40 || image.data == nullptr || image.stride < width) return false;
  const int32_t bx = width / kBlock, by = height / kBlock;
  std::vector<uint8_t> t(static_cast<size_t>(bx) * by);
  auto at = [&](int32_t i, int32_t j) -> uint8_t& { return t[static_cast<size_t>(i) * bx + j]; };

  for (int32_t i = 0; i < by; ++i) {
    for (int32_t j = 0; j < bx; ++j) {
      int sum = 0, mn = 255, mx = 0;
      for (int yy = 0; yy < kBlock; ++yy) {
        const uint8_t* p =
            image.data + static_cast<size_t>(i * kBlock + yy) * image.stride + j * kBlock;
        for (int xx = 0; xx < kBlock; ++xx) {
          sum += p[xx];
          mn = std::min<int>(mn, p[xx]);
          mx = std::max<int>(mx, p[xx]);
        }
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
    for (int32_t i = 0; i + 4 < by; ++i) {
      for (int32_t j = 0; j + 4 < bx; ++j) {
        int sum = 0;
        for (int yy = 0; yy < 5; ++yy) {
          const uint8_t* p = raw.data() + static_cast<size_t>(i + yy) * bx + j;
          sum += p[0] + p[1] + p[2] + p[3] + p[4];
        }
        at(i, j) = static_cast<uint8_t>(sum / 25);
      }
    }
  }

  out->Init(width, height);
  const int32_t block_rows = (height + kBlock - 1) / kBlock;
  const int32_t block_cols = (width + kBlock - 1) / kBlock;
  for (int32_t k = 0; k < block_rows; ++k) {
    const int32_t ti = std::clamp(k - 2, 0, by - 5);
    const int32_t y_end = std::min(height, (k + 1) * kBlock);
    for (int32_t l = 0; l < block_cols; ++l) {
      const uint8_t thr = at(ti, std::clamp(l - 2, 0, bx - 5));
      const int32_t x0 = l * kBlock;
      for (int32_t y = k * kBlock; y < y_end; ++y) {
        const uint8_t* p = image.data + static_cast<size_t>(y) * image.stride + x0;
        uint8_t* dst = out->bits.data() + static_cast<size_t>(y) * out->stride + l;
        if (x0 + kBlock <= width) {
          *dst = ThresholdByte(p, thr);
        } else {
          for (int32_t x = x0; x < width; ++x) {
            if (p[x - x0] < thr) out->Set(x, y);
          }
        }
      }
    }
  }
  return true;
}

bool HistogramRowBinarizer(const BarcodeImage& image, RunLengthImage* out) {
  const int32_t width = std::max(image.width, 0), height = std::max(image.height, 0);
  out->Init(width, height);
  if (width < 3 || image.data == nullptr || image.stride < width) return true;
  constexpr int kBuckets = 32;
  std::vector<uint8_t> dark(width);
  for (int32_t y = 0; y < height; ++y) {
    const uint8_t* p = image.data + static_cast<size_t>(y) * image.stride;
    int32_t hist[kBuckets] = {};
    for (int32_t x = 0; x < width; ++x) ++hist[p[x] >> 3];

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
    for (int32_t x = 1; x < width - 1; ++x) {
      dark[x] = ((4 * p[x] - p[x - 1] - p[x + 1]) >> 1) < black_point;
    }
    uint8_t* dst = out->bits.data() + static_cast<size_t>(y) * out->stride;
    for (int32_t x = 0; x < width; x += 8) {
      uint8_t b = 0;
      for (int32_t k = 0; k < 8; ++k) {
        b = static_cast<uint8_t>((b << 1) | (x + k < width ? dark[x + k] : 0));
      }
      dst[x >> 3] = b;
    }
  }
  return true;
}

}  // namespace barcode
