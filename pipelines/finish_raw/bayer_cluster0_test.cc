#include <algorithm>
#include <array>
#include <cmath>
#include <cstdlib>
#include <functional>
#include <random>
#include <string>

#include "FinishRgbCluster0Halide.h"
#include "HalideBuffer.h"
#include "ZavCluster0Halide.h"
#include "gtest/gtest.h"
#include "pipelines/finish_raw/bayer_cluster_reference.h"
#include "pipelines/finish_raw/bayer_tables.h"
#include "pipelines/finish_raw/cluster_reference.h"
#include "pipelines/finish_raw/finish_raw_tables.h"
#include "pipelines/finish_raw/testing/finish_chain.h"

namespace finish_raw {
namespace {

template <typename T>
using Buffer = Halide::Runtime::Buffer<T>;

constexpr int kMarginX = 56, kMarginY = 24;

// Cluster 0's constants for one request, in the buffers the model takes.
struct Constants {
  Constants(int32_t pattern, const uint16_t black_in[4], const float gains[4], int16_t threshold)
      : exponent(4), mantissa(4), black(4), rooter(1), bayer_pattern(pattern) {
    const float no_noise[4] = {};
    const BayerGainConstants k =
        ComputeBayerGainConstants(pattern, black_in, gains, 0.0f, no_noise, no_noise);
    for (int p = 0; p < 4; ++p) {
      exponent(p) = e[p] = k.ceil_log2_gain[p];
      mantissa(p) = f[p] = k.fractional_gain[p];
      black(p) = l[p] = k.lambda_0[p];
    }
    rooter(0) = threshold;
    reference = {pattern, l, e, f, threshold};
  }
  uint16_t e[4], f[4];
  int16_t l[4];
  Buffer<uint16_t> exponent, mantissa;
  Buffer<int16_t> black, rooter;
  int32_t bayer_pattern;
  reference::BayerCluster0Constants reference;
};

// The model's `yuv` for a frame of 2w x 2h from `raw` (w x h x 4), with the
// denoise margins.
Buffer<int16_t> RunModel(Buffer<uint16_t>& raw, Constants& k) {
  const int w = 2 * raw.dim(0).extent(), h = 2 * raw.dim(1).extent();
  Buffer<int16_t> yuv(w + 2 * kMarginX, h + 2 * kMarginY, 3);
  yuv.set_min({-kMarginX, -kMarginY, 0});
  EXPECT_EQ(ZavCluster0Halide(raw, k.exponent, k.rooter, k.mantissa, k.black, k.bayer_pattern, yuv),
            0);
  return yuv;
}

TEST(ZavCluster0Test, EqualsTheReferenceBitForBit) {
  const struct {
    int w, h;  // cells
    int32_t pattern;
    float gains[4];
    uint16_t black[4];
    int16_t threshold;
  } cases[] = {
      {4, 3, 0, {1.0f, 1.0f, 1.0f, 1.0f}, {0, 0, 0, 0}, 0},
      {19, 11, 1, {2.1f, 1.0f, 1.05f, 1.7f}, {64, 64, 64, 64}, 40},
      {32, 15, 2, {0.5f, 3.9f, 1.5f, 1.0f}, {1023, 0, 200, 7}, 4095},
      {8, 8, 3, {40000.0f, 0.0f, -1.0f, 1.0f}, {65535, 10, 4095, 0}, -5},
      {3, 2, 5, {1.25f, 1.25f, 1.25f, 8.0f}, {0, 4000, 1, 2}, 12},  // code 1
      {7, 5, -1, {1.0f, 2.0f, 2.0f, 1.0f}, {16, 16, 16, 16}, 100},  // code 3
  };
  std::mt19937 rng(60);
  std::uniform_int_distribution<int> sample(0, 65535), code(0, 4200);
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.w) + "x" + std::to_string(c.h) + " pattern " +
                 std::to_string(c.pattern));
    Constants k(c.pattern, c.black, c.gains, c.threshold);
    Buffer<uint16_t> raw(c.w, c.h, 4);
    reference::Image image(0, 0, c.w, c.h, 4);
    for (int p = 0; p < 4; ++p)
      for (int y = 0; y < c.h; ++y)
        for (int x = 0; x < c.w; ++x) {
          const int v = (x + 3 * y + p) % 11 == 0 ? sample(rng) : code(rng);
          image.at(x, y, p) = raw(x, y, p) = static_cast<uint16_t>(v);
        }
    Buffer<int16_t> yuv = RunModel(raw, k);
    reference::Image expected(-kMarginX, -kMarginY, 2 * c.w + 2 * kMarginX, 2 * c.h + 2 * kMarginY,
                              3);
    reference::BayerCluster0(image, k.reference, expected);
    for (int p = 0; p < 3; ++p)
      for (int y = expected.y_min; y < expected.y_min + expected.height; ++y)
        for (int x = expected.x_min; x < expected.x_min + expected.width; ++x)
          ASSERT_EQ(yuv(x, y, p), expected.get(x, y, p)) << x << "," << y << " plane " << p;
  }
}

TEST(ZavCluster0Test, PatternCodesPlaceThePlanes) {
  // Red at (rx, ry) of each cell; code taken modulo 4.
  const struct {
    int32_t code;
    int planes[4];  // at (0,0), (1,0), (0,1), (1,1)
  } cases[] = {
      {0, {0, 1, 2, 3}}, {1, {1, 0, 3, 2}}, {2, {2, 3, 0, 1}},
      {3, {3, 2, 1, 0}}, {4, {0, 1, 2, 3}}, {-1, {3, 2, 1, 0}},
  };
  for (const auto& c : cases) {
    for (int i = 0; i < 4; ++i) {
      EXPECT_EQ(reference::BayerPlane(c.code, i & 1, i >> 1), c.planes[i]) << c.code << " " << i;
      EXPECT_EQ(reference::BayerPlane(c.code, (i & 1) - 6, (i >> 1) + 10), c.planes[i]);
    }
  }
}

// A 12-bit RGB picture mosaicked into the four planes under `pattern`.
Buffer<uint16_t> Mosaic(int w, int h, int32_t pattern,
                        const std::function<std::array<int, 3>(int, int)>& picture) {
  Buffer<uint16_t> raw(w / 2, h / 2, 4);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      const int p = reference::BayerPlane(pattern, x, y);
      const int colour = p == 0 ? 0 : (p == 3 ? 2 : 1);
      raw(x / 2, y / 2, p) = static_cast<uint16_t>(picture(x, y)[colour]);
    }
  return raw;
}

std::array<int32_t, 3> Rgb(const Buffer<int16_t>& yuv, int x, int y) {
  return reference::FromDenoiseSpace(yuv(x, y, 0), yuv(x, y, 1), yuv(x, y, 2));
}

const uint16_t kNoBlack[4] = {0, 0, 0, 0};
const float kUnitGains[4] = {1.0f, 1.0f, 1.0f, 1.0f};

TEST(ZavCluster0Test, FlatGreyGivesFlatLumaAndGreyChroma) {
  const int kW = 40, kH = 24;
  for (int32_t pattern = 0; pattern < 4; ++pattern) {
    // Sensor green imbalance of 6 codes under a threshold of 10 is evened
    // out; the same imbalance over a threshold of 2 is kept as detail.
    for (const auto& [gr, gb, threshold, flat] :
         {std::tuple{1000, 1000, 0, true}, std::tuple{997, 1003, 10, true},
          std::tuple{997, 1003, 2, false}}) {
      SCOPED_TRACE("pattern " + std::to_string(pattern) + " greens " + std::to_string(gr) + "/" +
                   std::to_string(gb) + " threshold " + std::to_string(threshold));
      Buffer<uint16_t> raw(kW / 2, kH / 2, 4);
      raw.sliced(2, 0).fill(1000);
      raw.sliced(2, 1).fill(static_cast<uint16_t>(gr));
      raw.sliced(2, 2).fill(static_cast<uint16_t>(gb));
      raw.sliced(2, 3).fill(1000);
      Constants k(pattern, kNoBlack, kUnitGains, static_cast<int16_t>(threshold));
      Buffer<int16_t> yuv = RunModel(raw, k);
      const std::array<int32_t, 3> grey = reference::ToDenoiseSpace(1000, 1000, 1000);
      int32_t y_lo = INT32_MAX, y_hi = INT32_MIN;
      bool grey_chroma = true;
      for (int y = -kMarginY; y < kH + kMarginY; ++y)
        for (int x = -kMarginX; x < kW + kMarginX; ++x) {
          y_lo = std::min<int32_t>(y_lo, yuv(x, y, 0));
          y_hi = std::max<int32_t>(y_hi, yuv(x, y, 0));
          grey_chroma = grey_chroma && yuv(x, y, 1) == grey[1] && yuv(x, y, 2) == grey[2];
        }
      if (flat) {
        EXPECT_EQ(y_lo, grey[0]);
        EXPECT_EQ(y_hi, grey[0]);
        EXPECT_TRUE(grey_chroma);
      } else {
        EXPECT_LT(y_lo, y_hi);
      }
    }
  }
}

TEST(ZavCluster0Test, ColourChartKeepsItsPatches) {
  // Six saturated and six muted patches of 24 x 24 pixels.
  const std::array<int, 3> patches[12] = {
      {3500, 400, 400},   {400, 3500, 400},  {400, 400, 3500},   {3500, 3500, 400},
      {400, 3500, 3500},  {3500, 400, 3500}, {2000, 1200, 800},  {900, 1500, 2100},
      {1800, 1800, 1800}, {600, 900, 600},   {2600, 2100, 1500}, {1200, 700, 1600},
  };
  const int kPatch = 24, kW = 6 * kPatch, kH = 2 * kPatch;
  auto picture = [&](int x, int y) { return patches[(y / kPatch) * 6 + x / kPatch]; };
  for (int32_t pattern = 0; pattern < 4; ++pattern) {
    SCOPED_TRACE("pattern " + std::to_string(pattern));
    Buffer<uint16_t> raw = Mosaic(kW, kH, pattern, picture);
    Constants k(pattern, kNoBlack, kUnitGains, 0);
    Buffer<int16_t> yuv = RunModel(raw, k);
    // Inside each patch, 3 pixels from its border, every pixel is the
    // patch's colour within the rounding of the denoise-space round trip.
    int worst = 0;
    for (int y = 0; y < kH; ++y)
      for (int x = 0; x < kW; ++x) {
        if (x % kPatch < 3 || x % kPatch >= kPatch - 3 || y % kPatch < 3 ||
            y % kPatch >= kPatch - 3)
          continue;
        const std::array<int32_t, 3> got = Rgb(yuv, x, y);
        for (int c = 0; c < 3; ++c) worst = std::max(worst, std::abs(got[c] - picture(x, y)[c]));
      }
    EXPECT_LE(worst, 4);
  }
}

TEST(ZavCluster0Test, SlantedEdgeShowsNoColourFringe) {
  // A grey edge from 300 to 3600 at a slope of 1 in 5, its transition spread
  // over `ramp` pixels as a lens would; the picture is grey everywhere, so
  // any difference between the colours is fringe. The frame's edge repeats
  // the cells, which bends the slanted edge there: the border of 4 pixels is
  // left out.
  const int kW = 96, kH = 64, kBorder = 4;
  const int kDark = 300, kBright = 3600;
  for (const double ramp : {1.0, 2.0}) {
    auto picture = [&](int x, int y) {
      const double d = (5.0 * (x - kW / 2) - y) / std::sqrt(26.0);
      const double t = std::clamp(0.5 + d / ramp, 0.0, 1.0);
      const int v = static_cast<int>(std::lround(kDark + (kBright - kDark) * t));
      return std::array<int, 3>{v, v, v};
    };
    for (int32_t pattern = 0; pattern < 4; ++pattern) {
      SCOPED_TRACE("pattern " + std::to_string(pattern) + " ramp " + std::to_string(ramp));
      Buffer<uint16_t> raw = Mosaic(kW, kH, pattern, picture);
      Constants k(pattern, kNoBlack, kUnitGains, 0);
      Buffer<int16_t> yuv = RunModel(raw, k);
      int worst = 0;
      for (int y = kBorder; y < kH - kBorder; ++y)
        for (int x = kBorder; x < kW - kBorder; ++x) {
          const std::array<int32_t, 3> got = Rgb(yuv, x, y);
          worst = std::max({worst, std::abs(got[0] - got[1]), std::abs(got[2] - got[1])});
        }
      // At most 3 % of the step (the algorithm reaches about 2.7 %).
      EXPECT_LE(worst, (kBright - kDark) * 3 / 100);
    }
  }
}

// A picture mosaicked per pattern code and finished through the Bayer
// cluster 0 and clusters 1-5 against the picture itself through the
// non-Bayer cluster 0 and the same clusters and tables (unit gains, the raw
// HDR stage as the identity): the two finished images agree to a PSNR of
// at least 35 dB away from the frame's edge (4 pixels; about 37 dB is
// reached, all of it along the colour edge).
TEST(ZavCluster0Test, MosaickedPictureFinishesLikeTheRgbPipeline) {
  const int kW = 128, kH = 96, kBorder = 4;
  // Smooth colour waves on the left, a slanted edge between two colours
  // (spread over 2 pixels, as a lens would) on the right.
  auto picture = [](int x, int y) {
    const double kPi = 3.14159265358979;
    if (x >= 64) {
      const double d = (5.0 * (x - 96) - y + 48) / std::sqrt(26.0);
      const double t = std::clamp(0.5 + d / 2.0, 0.0, 1.0);
      return std::array<int, 3>{static_cast<int>(std::lround(3200 - 2400 * t)),
                                static_cast<int>(std::lround(900 + 1800 * t)),
                                static_cast<int>(std::lround(700 + 2600 * t))};
    }
    const int r = static_cast<int>(2000 + 1200 * std::sin(2 * kPi * x / 64.0));
    const int g = static_cast<int>(1800 + 1000 * std::cos(2 * kPi * (x + y) / 80.0));
    const int b = static_cast<int>(1600 + 900 * std::sin(2 * kPi * y / 48.0));
    return std::array<int, 3>{r, g, b};
  };
  Buffer<uint16_t> rgb(kW, kH, 3);
  rgb.for_each_element([&](int x, int y, int c) { rgb(x, y, c) = picture(x, y)[c]; });
  Buffer<int16_t> rgb_yuv(kW + 2 * kMarginX, kH + 2 * kMarginY, 3);
  rgb_yuv.set_min({-kMarginX, -kMarginY, 0});
  {
    const uint16_t black[3] = {0, 0, 0};
    const float gains[3] = {1.0f, 1.0f, 1.0f};
    GainConstants g = ComputeGainConstants(black, gains);
    Buffer<uint16_t> exponent(g.ceil_log2_gain.data(), 3), mantissa(g.fractional_gain.data(), 3);
    Buffer<int16_t> lambda(g.lambda_0.data(), 3);
    ASSERT_EQ(FinishRgbCluster0Halide(rgb, exponent, mantissa, lambda, rgb_yuv), 0);
  }
  const Buffer<uint8_t> expected = testing::RunClustersOneToFive(rgb_yuv, kW, kH);
  for (int32_t pattern = 0; pattern < 4; ++pattern) {
    SCOPED_TRACE("pattern " + std::to_string(pattern));
    Buffer<uint16_t> raw = Mosaic(kW, kH, pattern, picture);
    Constants k(pattern, kNoBlack, kUnitGains, 0);
    Buffer<int16_t> yuv = RunModel(raw, k);
    const Buffer<uint8_t> got = testing::RunClustersOneToFive(yuv, kW, kH);
    double squared = 0;
    int n = 0;
    for (int c = 0; c < 3; ++c)
      for (int y = kBorder; y < kH - kBorder; ++y)
        for (int x = kBorder; x < kW - kBorder; ++x) {
          const double d = static_cast<double>(got(x, y, c)) - expected(x, y, c);
          squared += d * d;
          ++n;
        }
    const double psnr = 10 * std::log10(255.0 * 255.0 / std::max(squared / n, 1e-12));
    EXPECT_GE(psnr, 35.0);
  }
}

}  // namespace
}  // namespace finish_raw
