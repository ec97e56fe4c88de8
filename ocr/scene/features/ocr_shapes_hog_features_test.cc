#include "ocr/scene/features/ocr_shapes_hog_features.h"

#include <leptonica/allheaders.h>

#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "gtest/gtest.h"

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

TEST(OcrShapesHogTest, DescriptorFromGradients) {
  OcrFeaturesSettings envelope;
  envelope.set_features_name("OcrShapesHogFeatures");
  OcrShapesHogFeatures hog(envelope);
  EXPECT_EQ(hog.hog_settings().num_angle_bins(), 9);
  Pix* pix = pixCreate(12, 12, 8);
  std::vector<float> mags(144, 0.0f), angles(144, 0.0f);
  Box* box = boxCreate(0, 0, 12, 12);
  std::vector<float> features = {7.0f};
  ASSERT_TRUE(hog.CalculateFeaturesFromGradients(pix, box, mags, angles, &features));
  ASSERT_EQ(features.size(), 1 + 144u);
  EXPECT_EQ(features[0], 7.0f);  // Appended after what was there.
  for (size_t i = 1; i < features.size(); ++i) EXPECT_EQ(features[i], 0.0f) << i;

  // Normalised to sum 1; a box past the image edge is clipped to it.
  mags[5 * 12 + 5] = 3.0f;
  mags[10 * 12 + 11] = 1.0f;
  Box* past = boxCreate(4, 4, 20, 20);
  features.clear();
  ASSERT_TRUE(hog.CalculateFeaturesFromGradients(pix, past, mags, angles, &features));
  float sum = 0.0f;
  for (float v : features) sum += v;
  EXPECT_NEAR(sum, 1.0f, 1e-6);
  // Clipped to (4, 4, 8, 8): cells of 2 x 2, (5, 5) in cell (0, 0).
  EXPECT_NEAR(features[0], 0.75f, 1e-6);
  EXPECT_NEAR(features[(3 * 4 + 3) * 9], 0.25f, 1e-6);

  Box* outside = boxCreate(20, 20, 4, 4);
  EXPECT_DEATH(hog.CalculateFeaturesFromGradients(pix, outside, mags, angles, &features),
               "hog_box != nullptr");
  mags[0] = std::numeric_limits<float>::quiet_NaN();
  EXPECT_DEATH(hog.CalculateFeaturesFromGradients(pix, box, mags, angles, &features),
               "IsNaN\\(mag\\) NaN found at grad_mag\\(0, 0\\)");
  boxDestroy(&outside);
  boxDestroy(&past);
  boxDestroy(&box);
  pixDestroy(&pix);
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
  Pix* pix = pixCreate(16, 16, 8);
  pixSetAll(pix);
  pixRasterop(pix, 0, 0, 8, 16, PIX_CLR, nullptr, 0, 0);
  Box* box = boxCreate(0, 0, 16, 16);
  std::vector<float> out;
  EXPECT_TRUE(features->CalculateFeaturesInLine(pix, nullptr, box, &out));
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
  boxDestroy(&box);
  pixDestroy(&pix);
}

}  // namespace
}  // namespace scene
}  // namespace ocr
