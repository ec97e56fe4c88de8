#include "ocr/scene/features/ocr_shapes_hog_features.h"

#include <leptonica/allheaders.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "gtest/gtest.h"
#include "ocr/scene/internal/leptonica_util.h"

namespace ocr {
namespace scene {
namespace {

constexpr float kPi = 3.1415927f;

// The unnormalised bin-0 vote of cell (0, 0) of a 4 x 4 grid when only pixel
// (row, col) has a gradient (magnitude 1, angle 0).
float CellZeroWeight(int box_size, int row, int col) {
  const int n = box_size;
  std::vector<float> mags(n * n, 0.0f), angles(n * n, 0.0f);
  mags[row * n + col] = 1.0f;
  std::vector<float> hog;
  AccumulateShapesHog(0, 0, n, n, n, n, mags.data(), angles.data(), 4, 4, 9, &hog);
  return hog[0];
}

TEST(OcrShapesHogTest, BorderPixelWeights) {
  // 12 x 12: 3 x 3 whole pixels per cell, every weight 1 in its own cell.
  for (int r = 0; r < 12; ++r) {
    for (int c = 0; c < 12; ++c) {
      std::vector<float> mags(144, 0.0f), angles(144, 0.0f);
      mags[r * 12 + c] = 1.0f;
      std::vector<float> hog;
      AccumulateShapesHog(0, 0, 12, 12, 12, 12, mags.data(), angles.data(), 4, 4, 9, &hog);
      float total = 0.0f;
      for (float v : hog) total += v;
      EXPECT_FLOAT_EQ(total, 1.0f) << r << "," << c;
      EXPECT_FLOAT_EQ(hog[((r / 3) * 4 + c / 3) * 9], 1.0f) << r << "," << c;
    }
  }
  // 10 x 10: cells 2.5 wide; the cell's last row and column weigh fully except
  // in its first row and column.
  struct Case {
    int row, col;
    float weight;
  };
  const Case cases[] = {{0, 0, 1.0f}, {0, 2, 0.5f}, {2, 0, 0.5f}, {1, 2, 1.0f},
                        {2, 1, 1.0f}, {2, 2, 1.0f}, {1, 1, 1.0f}, {3, 3, 0.0f}};
  for (const Case& c : cases) {
    EXPECT_FLOAT_EQ(CellZeroWeight(10, c.row, c.col), c.weight) << c.row << "," << c.col;
  }
}

TEST(OcrShapesHogTest, AngleBins) {
  struct Case {
    float theta;
    float bin8, bin0;
  };
  const Case cases[] = {
      {8.99997f * kPi / 9.0f, 0.00003f, 0.99997f},
      {kPi, 0.0f, 1.0f},
      {3.1415926f, 0.0f, 1.0f},
      {0.0f, 0.0f, 1.0f},
  };
  for (const Case& c : cases) {
    std::vector<float> mags(144, 0.0f), angles(144, 0.0f);
    mags[0] = 1.0f;
    angles[0] = c.theta;
    std::vector<float> hog;
    AccumulateShapesHog(0, 0, 12, 12, 12, 12, mags.data(), angles.data(), 4, 4, 9, &hog);
    EXPECT_NEAR(hog[8], c.bin8, 2e-6) << c.theta;
    EXPECT_NEAR(hog[0], c.bin0, 2e-6) << c.theta;
  }
  // An angle halfway between bins 2 and 3 splits evenly.
  std::vector<float> mags(144, 0.0f), angles(144, 2.5f * kPi / 9.0f);
  mags[0] = 2.0f;
  std::vector<float> hog;
  AccumulateShapesHog(0, 0, 12, 12, 12, 12, mags.data(), angles.data(), 4, 4, 9, &hog);
  EXPECT_NEAR(hog[2], 1.0f, 1e-5);
  EXPECT_NEAR(hog[3], 1.0f, 1e-5);
}

// Every pixel's vote computed on its own, cell by cell, as the descriptor is
// defined: the accumulation must give these floats bit for bit.
std::vector<float> ReferenceHog(int bx, int by, int bw, int bh, int width,
                                const std::vector<float>& mags, const std::vector<float>& angles,
                                int cells_x, int cells_y, int bins) {
  std::vector<float> hog(static_cast<size_t>(cells_x) * cells_y * bins, 0.0f);
  const float cw = static_cast<float>(bw) / cells_x, ch = static_cast<float>(bh) / cells_y;
  for (int i = 0; i < cells_y; ++i) {
    const float top = by + i * ch, bottom = std::fmin(top + ch, static_cast<float>(by + bh));
    const int r0 = static_cast<int>(std::floor(top)), r1 = static_cast<int>(std::ceil(bottom)) - 1;
    const float fr = std::fmin(ch, 1.0f - (top - r0)), lr = std::fmin(ch, bottom - r1);
    for (int j = 0; j < cells_x; ++j) {
      const float left = bx + j * cw, right = std::fmin(left + cw, static_cast<float>(bx + bw));
      const int c0 = static_cast<int>(std::floor(left));
      const int c1 = static_cast<int>(std::ceil(right)) - 1;
      const float fc = std::fmin(cw, 1.0f - (left - c0)), lc = std::fmin(cw, right - c1);
      for (int r = r0; r <= r1; ++r) {
        for (int c = c0; c <= c1; ++c) {
          float q = 1.0f;
          if (r == r0 || c == c0) {
            if (c == c0) q *= fc;
            if (c == c1) q *= lc;
            if (r == r0) q *= fr;
            if (r == r1) q *= lr;
          }
          const float m = mags[r * width + c];
          float theta = angles[r * width + c];
          if (theta > 3.1415925f) theta = 0.0f;
          const float a = theta * bins / kPi;
          const int lo = static_cast<int>(std::floor(a));
          const size_t base = (static_cast<size_t>(i) * cells_x + j) * bins;
          hog[base + lo] += (lo + 1 - a) * m * q;
          hog[base + (lo + 1) % bins] += (a - lo) * m * q;
        }
      }
    }
  }
  return hog;
}

TEST(OcrShapesHogTest, SameBitsAsEachPixelOnItsOwn) {
  struct Case {
    int bx, by, bw, bh, width, height, cells_x, cells_y, bins;
  };
  const Case cases[] = {
      {0, 0, 32, 32, 32, 32, 4, 4, 9},      // the classifiers' box
      {3, 5, 29, 23, 40, 30, 4, 4, 9},      // fractional cells, offset box
      {7, 2, 10, 10, 20, 14, 4, 4, 9},      // cells 2.5 wide
      {1, 1, 3, 2, 8, 8, 4, 4, 9},          // cells narrower than a pixel
      {0, 4, 57, 19, 60, 24, 5, 3, 12},     // other grid and bin count
      {2, 0, 17, 31, 19, 31, 1, 7, 1},      // one bin: both votes into it
      {0, 0, 64, 48, 64, 48, 8, 6, 360},    // many narrow bins
      {5, 3, 150, 120, 160, 130, 4, 4, 9},  // larger than the scratch kept per thread
  };
  uint32_t seed = 7;
  auto next = [&seed] {
    seed = seed * 1664525u + 1013904223u;
    return static_cast<float>(seed >> 8) / 16777216.0f;
  };
  for (const Case& k : cases) {
    const size_t n = static_cast<size_t>(k.width) * k.height;
    std::vector<float> mags(n), angles(n);
    for (size_t i = 0; i < n; ++i) {
      mags[i] = 360.0f * next();
      angles[i] = kPi * next();
    }
    // The ends of the angle range, and angles past the largest kept one.
    const float ends[] = {0.0f, kPi, 3.1415925f, 3.1415926f, std::nextafter(0.0f, 1.0f), -0.0f};
    for (size_t e = 0; e < sizeof(ends) / sizeof(ends[0]); ++e) angles[(e * 37) % n] = ends[e];
    std::vector<float> hog;
    AccumulateShapesHog(k.bx, k.by, k.bw, k.bh, k.width, k.height, mags.data(), angles.data(),
                        k.cells_x, k.cells_y, k.bins, &hog);
    const std::vector<float> expected =
        ReferenceHog(k.bx, k.by, k.bw, k.bh, k.width, mags, angles, k.cells_x, k.cells_y, k.bins);
    ASSERT_EQ(hog.size(), expected.size());
    EXPECT_EQ(0, std::memcmp(hog.data(), expected.data(), hog.size() * sizeof(float)))
        << k.bx << "," << k.by << " " << k.bw << "x" << k.bh << " " << k.bins << " bins";
  }
}

TEST(OcrShapesHogDeathTest, BadGradientsNamedAtTheirPixel) {
  // Each gradient field is valid but for one pixel of the 12 x 12 box; the
  // message names that pixel (column, row) even when the pixel lies in a later
  // cell than the first.
  struct Case {
    int col, row;
    bool angle;
    float value;
    const char* message;
  };
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const float inf = std::numeric_limits<float>::infinity();
  const Case cases[] = {
      {7, 10, false, nan, "IsNaN\\(mag\\) NaN found at grad_mag\\(7, 10\\)"},
      {11, 0, false, -inf, "IsInf\\(mag\\) Inf found at grad_mag\\(11, 0\\)"},
      {4, 4, true, nan, "IsNaN\\(theta\\) NaN found at grad_angle\\(4, 4\\)"},
      {0, 9, true, inf, "IsInf\\(theta\\) Inf found at grad_angle\\(0, 9\\)"},
      {5, 6, true, -0.5f, "binlow < hog->size\\(\\)"},
  };
  for (const Case& k : cases) {
    std::vector<float> mags(144, 1.0f), angles(144, 1.0f);
    (k.angle ? angles : mags)[k.row * 12 + k.col] = k.value;
    std::vector<float> hog;
    EXPECT_DEATH(
        AccumulateShapesHog(0, 0, 12, 12, 12, 12, mags.data(), angles.data(), 4, 4, 9, &hog),
        k.message)
        << k.col << "," << k.row;
  }
}

TEST(OcrShapesHogTest, DescriptorFromGradients) {
  OcrFeaturesSettings envelope;
  envelope.set_features_name("OcrShapesHogFeatures");
  OcrShapesHogFeatures hog(envelope);
  EXPECT_EQ(hog.hog_settings().num_angle_bins(), 9);
  PixPtr pix(pixCreate(12, 12, 8));
  std::vector<float> mags(144, 0.0f), angles(144, 0.0f);
  BoxPtr box(boxCreate(0, 0, 12, 12));
  std::vector<float> features = {7.0f};
  ASSERT_TRUE(hog.CalculateFeaturesFromGradients(pix.get(), box.get(), mags, angles, &features));
  ASSERT_EQ(features.size(), 1 + 144u);
  EXPECT_EQ(features[0], 7.0f);  // Appended after what was there.
  for (size_t i = 1; i < features.size(); ++i) EXPECT_EQ(features[i], 0.0f) << i;

  // Normalised to sum 1; a box past the image edge is clipped to it.
  mags[5 * 12 + 5] = 3.0f;
  mags[10 * 12 + 11] = 1.0f;
  BoxPtr past(boxCreate(4, 4, 20, 20));
  features.clear();
  ASSERT_TRUE(hog.CalculateFeaturesFromGradients(pix.get(), past.get(), mags, angles, &features));
  float sum = 0.0f;
  for (float v : features) sum += v;
  EXPECT_NEAR(sum, 1.0f, 1e-6);
  // Clipped to (4, 4, 8, 8): cells of 2 x 2, (5, 5) in cell (0, 0).
  EXPECT_NEAR(features[0], 0.75f, 1e-6);
  EXPECT_NEAR(features[(3 * 4 + 3) * 9], 0.25f, 1e-6);

  BoxPtr outside(boxCreate(20, 20, 4, 4));
  EXPECT_DEATH(
      hog.CalculateFeaturesFromGradients(pix.get(), outside.get(), mags, angles, &features),
      "hog_box != nullptr");
  mags[0] = std::numeric_limits<float>::quiet_NaN();
  EXPECT_DEATH(hog.CalculateFeaturesFromGradients(pix.get(), box.get(), mags, angles, &features),
               "IsNaN\\(mag\\) NaN found at grad_mag\\(0, 0\\)");
}

TEST(OcrShapesHogTest, SettingsAndRegistry) {
  OcrShapesHogFeaturesSettings settings;
  settings.set_num_cells_x(2);
  settings.set_num_cells_y(3);
  settings.set_num_angle_bins(4);
  OcrFeaturesSettings envelope;
  envelope.set_features_name("OcrShapesHogFeatures");
  envelope.set_features_settings(settings.SerializeAsString());
  std::unique_ptr<OcrFeatures> features(GetOcrFeaturesFromSettings(envelope));
  ASSERT_NE(features, nullptr);
  // A vertical edge from the image: one 24-float descriptor.
  PixPtr pix(pixCreate(16, 16, 8));
  pixSetAll(pix.get());
  pixRasterop(pix.get(), 0, 0, 8, 16, PIX_CLR, nullptr, 0, 0);
  BoxPtr box(boxCreate(0, 0, 16, 16));
  std::vector<float> out;
  EXPECT_TRUE(features->CalculateFeaturesInLine(pix.get(), nullptr, box.get(), &out));
  EXPECT_EQ(out.size(), 24u);
  float sum = 0.0f;
  for (float v : out) sum += v;
  EXPECT_NEAR(sum, 1.0f, 1e-5);

  envelope.set_features_settings("\xff\xff");
  EXPECT_DEATH(OcrShapesHogFeatures{envelope}, "ParseFromString");
  settings.set_num_cells_x(0);
  envelope.set_features_settings(settings.SerializeAsString());
  EXPECT_DEATH(OcrShapesHogFeatures{envelope}, "num_cells_x\\(\\) > 0");

  OcrFeaturesSettings nameless;
  EXPECT_EQ(GetOcrFeaturesFromSettings(nameless), nullptr);
  nameless.set_features_name("Nope");
  EXPECT_DEATH(GetOcrFeaturesFromSettings(nameless), "Invalid features name Nope");
}

}  // namespace
}  // namespace scene
}  // namespace ocr
