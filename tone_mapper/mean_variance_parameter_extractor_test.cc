#include "tone_mapper/mean_variance_parameter_extractor.h"

#include <cmath>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "gtest/gtest.h"
#include "platform/android/log.h"

namespace clipframe_tone_mapper {
namespace {

using face_beautification::ImageBufferPlanar;

// One 8-bit plane in its own memory, rows `width` bytes apart.
struct Plane {
  int width;
  int height;
  std::vector<uint8_t> bytes;

  Plane(int w, int h, uint8_t fill) : width(w), height(h), bytes(w * h, fill) {}
  uint8_t& at(int x, int y) { return bytes[y * width + x]; }
  void Fill(int x0, int y0, int w, int h, uint8_t value) {
    for (int y = y0; y < y0 + h; ++y) {
      for (int x = x0; x < x0 + w; ++x) at(x, y) = value;
    }
  }
  ImageBufferPlanar Wrap() {
    return ImageBufferPlanar(bytes.data(), width, height, 1, 1, 1, width,
                             static_cast<int32_t>(bytes.size()));
  }
  // Mean and population deviation over a rectangle, in double.
  void Stats(int x0, int y0, int w, int h, double* mean, double* deviation) {
    double sum = 0, squares = 0;
    for (int y = y0; y < y0 + h; ++y) {
      for (int x = x0; x < x0 + w; ++x) {
        sum += at(x, y);
        squares += static_cast<double>(at(x, y)) * at(x, y);
      }
    }
    double n = static_cast<double>(w) * h;
    *mean = sum / n;
    *deviation = std::sqrt(std::max(0.0, squares / n - *mean * *mean));
  }
};

// A YUV 4:2:0 frame with uniform planes to start from.
struct Frame {
  Plane y, u, v;
  Frame(int w, int h, uint8_t luma = 100, uint8_t cu = 128, uint8_t cv = 128)
      : y(w, h, luma), u(w / 2, h / 2, cu), v(w / 2, h / 2, cv) {}
};

bool Extract(Frame* source, Frame* target, ToneMapParameters* out) {
  ImageBufferPlanar sy = source->y.Wrap(), su = source->u.Wrap(), sv = source->v.Wrap();
  ImageBufferPlanar ty = target->y.Wrap(), tu = target->u.Wrap(), tv = target->v.Wrap();
  MeanVarianceParameterExtractor extractor(3, 4);
  return extractor.Extract(&sy, &su, &sv, &ty, &tu, &tv, out);
}

TEST(MeanVarianceParameterExtractorTest, MeasuresEveryTileOfEveryPlane) {
  // Each tile of each plane gets its own values: a constant luma, and chroma
  // alternating between two values so that the deviation is known too.
  Frame source(640, 480), target(640, 480);
  for (int r = 0; r < 3; ++r) {
    for (int c = 0; c < 4; ++c) {
      int t = r * 4 + c;
      source.y.Fill(c * 160, r * 160, 160, 160, 10 + 20 * t);
      target.y.Fill(c * 160, r * 160, 160, 160, 240 - 15 * t);
      for (int y = 0; y < 80; ++y) {
        for (int x = 0; x < 80; ++x) {
          int sign = (x + y) % 2 ? 1 : -1;
          source.u.at(c * 80 + x, r * 80 + y) = 100 + t + sign * (1 + t);
          source.v.at(c * 80 + x, r * 80 + y) = 150 - t + sign * 2;
          target.u.at(c * 80 + x, r * 80 + y) = 60 + 2 * t;
          target.v.at(c * 80 + x, r * 80 + y) = 90 + t + sign * 5;
        }
      }
    }
  }
  ToneMapParameters p;
  ASSERT_TRUE(Extract(&source, &target, &p));
  ASSERT_EQ(p.rows, 3u);
  ASSERT_EQ(p.cols, 4u);
  for (int r = 0; r < 3; ++r) {
    for (int c = 0; c < 4; ++c) {
      int t = r * 4 + c;
      SCOPED_TRACE("tile " + std::to_string(r) + "," + std::to_string(c));
      EXPECT_FLOAT_EQ(p.source_y_mean[r][c], 10 + 20 * t);
      EXPECT_FLOAT_EQ(p.target_y_mean[r][c], 240 - 15 * t);
      EXPECT_FLOAT_EQ(p.source_u_mean[r][c], 100 + t);
      EXPECT_FLOAT_EQ(p.source_u_std[r][c], 1 + t);
      EXPECT_FLOAT_EQ(p.source_v_mean[r][c], 150 - t);
      EXPECT_FLOAT_EQ(p.source_v_std[r][c], 2);
      EXPECT_FLOAT_EQ(p.target_u_mean[r][c], 60 + 2 * t);
      // A constant tile: OpenCV's vector sums on ARM leave a rounding residue
      // of about 3e-7 where x86-64 gives exactly 0.
      EXPECT_NEAR(p.target_u_std[r][c], 0, 1e-5);
      EXPECT_FLOAT_EQ(p.target_v_mean[r][c], 90 + t);
      EXPECT_FLOAT_EQ(p.target_v_std[r][c], 5);
      // Histograms: one full bin per uniform luma tile, two half bins of U.
      const float* bins = p.source_histograms[r][c].bins;
      EXPECT_FLOAT_EQ(bins[10 + 20 * t], 1.0f);
      EXPECT_FLOAT_EQ(bins[256 + 100 + t - (1 + t)], 0.5f);
      EXPECT_FLOAT_EQ(bins[256 + 100 + t + (1 + t)], 0.5f);
      EXPECT_FLOAT_EQ(bins[512 + 150 - t - 2], 0.5f);
      double total = 0;
      for (int i = 0; i < 768; ++i) total += bins[i];
      EXPECT_NEAR(total, 3.0, 1e-4);
    }
  }
}

// Tile (0, 0) of a 640 x 480 source holds a block of valid luma (100) in its
// top-left corner and `fill` elsewhere; U holds 60 under the block and 200
// elsewhere. Measured over the valid pixels, luma is 100 and U is 60.
TEST(MeanVarianceParameterExtractorTest, ValidFractionDecidesTheMask) {
  struct Case {
    const char* what;
    int block_width, block_height;  // in luma pixels, even
    uint8_t fill;
    bool masked;
  };
  const Case kCases[] = {
      {"no valid pixels, all black", 0, 0, 0, false},
      {"no valid pixels, all near white", 0, 0, 250, false},
      {"9 percent valid", 48, 48, 0, false},
      {"10 percent valid", 32, 80, 255, true},
      {"half valid", 160, 80, 0, true},
  };
  for (const Case& k : kCases) {
    SCOPED_TRACE(k.what);
    Frame source(640, 480), target(640, 480);
    source.y.Fill(0, 0, 160, 160, k.fill);
    source.y.Fill(0, 0, k.block_width, k.block_height, 100);
    source.u.Fill(0, 0, 80, 80, 200);
    source.u.Fill(0, 0, k.block_width / 2, k.block_height / 2, 60);
    ToneMapParameters p;
    ASSERT_TRUE(Extract(&source, &target, &p));
    double y_mean, u_mean, ignored;
    source.y.Stats(0, 0, 160, 160, &y_mean, &ignored);
    source.u.Stats(0, 0, 80, 80, &u_mean, &ignored);
    EXPECT_NEAR(p.source_y_mean[0][0], k.masked ? 100.0 : y_mean, 1e-3);
    EXPECT_NEAR(p.source_u_mean[0][0], k.masked ? 60.0 : u_mean, 1e-3);
    // The mask is the source's: the uniform target is measured whole.
    EXPECT_FLOAT_EQ(p.target_y_mean[0][0], 100);
    EXPECT_FLOAT_EQ(p.source_y_mean[0][1], 100);
  }
}

TEST(MeanVarianceParameterExtractorTest, LumaLimitsOfTheMask) {
  // 1 and 249 are valid, 0 and 250 are not: a tile of half 1 and half 250
  // is measured over its 1s, a tile of half 249 and half 0 over its 249s.
  Frame source(640, 480), target(640, 480);
  source.y.Fill(0, 0, 160, 160, 250);
  source.y.Fill(0, 0, 160, 80, 1);
  source.y.Fill(160, 0, 160, 160, 0);
  source.y.Fill(160, 0, 160, 80, 249);
  ToneMapParameters p;
  ASSERT_TRUE(Extract(&source, &target, &p));
  EXPECT_FLOAT_EQ(p.source_y_mean[0][0], 1);
  EXPECT_FLOAT_EQ(p.source_y_mean[0][1], 249);
}

TEST(MeanVarianceParameterExtractorTest, FractionalTileWidths) {
  // 642 pixels in 4 columns: tw = 160.5, tiles at x = 0, 160, 321, 481, each
  // 160 wide; columns 320 and 641 belong to no tile.
  Frame source(642, 480), target(642, 480);
  std::mt19937 rng(5);
  for (uint8_t& b : source.y.bytes) b = 1 + rng() % 249;
  source.y.Fill(320, 0, 1, 480, 249);
  source.y.Fill(641, 0, 1, 480, 249);
  ToneMapParameters p;
  ASSERT_TRUE(Extract(&source, &target, &p));
  const int kTileX[] = {0, 160, 321, 481};
  for (int r = 0; r < 3; ++r) {
    for (int c = 0; c < 4; ++c) {
      double mean, ignored;
      source.y.Stats(kTileX[c], r * 160, 160, 160, &mean, &ignored);
      EXPECT_NEAR(p.source_y_mean[r][c], mean, 1e-3) << r << "," << c;
    }
  }
  // Histogram bins are divided by the fractional area 160.5 x 160.
  double counted = 0;
  for (int i = 0; i < 256; ++i) counted += p.source_histograms[1][2].bins[i];
  EXPECT_NEAR(counted, 25600.0 / 25680.0, 1e-5);
}

TEST(MeanVarianceParameterExtractorTest, ValidFractionUsesTheFractionalArea) {
  // A tile of 160.5 x 160 needs 2568 valid pixels; its pixel area of 160 x
  // 160 would need only 2560.
  struct Case {
    int block_width, block_height;
    bool masked;
  };
  const Case kCases[] = {{24, 107, true}, {17, 151, false}, {40, 64, false}};
  for (const Case& k : kCases) {
    Frame source(642, 480), target(642, 480);
    source.y.Fill(160, 0, 160, 160, 0);
    source.y.Fill(160, 0, k.block_width, k.block_height, 100);
    ToneMapParameters p;
    ASSERT_TRUE(Extract(&source, &target, &p));
    double expected = k.masked ? 100.0 : 100.0 * k.block_width * k.block_height / 25600.0;
    EXPECT_NEAR(p.source_y_mean[0][1], expected, 1e-3) << k.block_width << "x" << k.block_height;
  }
}

TEST(MeanVarianceParameterExtractorTest, SmallerTargetUsesTheResizedMask) {
  // Source tile (0, 0): left half valid. The 320 x 240 target's tile (0, 0)
  // is 80 x 80: 10 in its left half, 200 in its right half.
  Frame source(640, 480), target(320, 240);
  source.y.Fill(80, 0, 80, 160, 0);
  target.y.Fill(0, 0, 40, 80, 10);
  target.y.Fill(40, 0, 40, 80, 200);
  ToneMapParameters p;
  ASSERT_TRUE(Extract(&source, &target, &p));
  EXPECT_FLOAT_EQ(p.target_y_mean[0][0], 10);
  EXPECT_FLOAT_EQ(p.source_y_mean[0][0], 100);
}

TEST(MeanVarianceParameterExtractorTest, RefusesPlanesItCannotMeasure) {
  android_log::SetEcho(false);
  struct Case {
    const char* what;
    int plane;  // 0..5: source y, u, v, target y, u, v
    int width, height, y_stride, channels;
    bool null;
    const char* message;
  };
  const Case kCases[] = {
      {"null source y", 0, 0, 0, 0, 1, true, "Failed computing mean of source y"},
      {"source u narrower than the grid", 1, 3, 20, 3, 1, false,
       "Failed computing mean/variance of source u"},
      {"source v shorter than the grid", 2, 20, 2, 20, 1, false,
       "Failed computing mean/variance of source v"},
      {"target y of two channels", 3, 64, 48, 64, 2, false, "Failed computing mean of target y"},
      {"target u rows overlapping", 4, 32, 24, 16, 1, false,
       "Failed computing mean/variance of target u"},
      {"empty target v", 5, 0, 0, 0, 1, false, "Failed computing mean/variance of target v"},
  };
  for (const Case& k : kCases) {
    SCOPED_TRACE(k.what);
    Frame source(64, 48), target(64, 48);
    ImageBufferPlanar wrapped[6] = {source.y.Wrap(), source.u.Wrap(), source.v.Wrap(),
                                    target.y.Wrap(), target.u.Wrap(), target.v.Wrap()};
    std::vector<uint8_t> spare(4096, 0);
    ImageBufferPlanar spoiled(spare.data(), k.width, k.height, k.channels, 1, 1, k.y_stride,
                              static_cast<int32_t>(spare.size()));
    const ImageBufferPlanar* views[6];
    for (int i = 0; i < 6; ++i) views[i] = &wrapped[i];
    views[k.plane] = k.null ? nullptr : &spoiled;
    MeanVarianceParameterExtractor extractor(3, 4);
    ToneMapParameters p;
    android_log::Clear();
    EXPECT_FALSE(extractor.Extract(views[0], views[1], views[2], views[3], views[4], views[5], &p));
    std::vector<android_log::Record> records = android_log::Records();
    ASSERT_FALSE(records.empty());
    EXPECT_NE(records.back().text.find(k.message), std::string::npos) << records.back().text;
  }
}

TEST(ComputeTileMeanStdTest, RefusesArraysOfAnotherSize) {
  android_log::SetEcho(false);
  Plane plane(64, 48, 9);
  ImageBufferPlanar wrapped = plane.Wrap();
  cv::Mat mat;
  ASSERT_TRUE(PlaneAsMat(&wrapped, &mat));
  struct Case {
    int mean_rows, mean_cols, deviation_rows, deviation_cols;
    const char* message;
  };
  const Case kCases[] = {{2, 4, 3, 4, "The mean array size is not correct."},
                         {3, 5, 3, 4, "The mean array size is not correct."},
                         {3, 4, 3, 3, "The variance array size is not correct."}};
  for (const Case& k : kCases) {
    ToneMapArray2D<float> mean(k.mean_rows, k.mean_cols);
    ToneMapArray2D<float> deviation(k.deviation_rows, k.deviation_cols);
    android_log::Clear();
    EXPECT_FALSE(ComputeTileMeanStd(mat, 3, 4, cv::Mat(), &mean, &deviation));
    std::vector<android_log::Record> records = android_log::Records();
    ASSERT_EQ(records.size(), 1u);
    EXPECT_NE(records[0].text.find(k.message), std::string::npos) << records[0].text;
  }
}

}  // namespace
}  // namespace clipframe_tone_mapper
