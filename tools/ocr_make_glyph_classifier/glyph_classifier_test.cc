#include "tools/ocr_make_glyph_classifier/glyph_classifier.h"

#include <leptonica/allheaders.h>
#include <stdlib.h>

#include <cmath>
#include <memory>
#include <numeric>
#include <string>
#include <vector>

#include "gtest/gtest.h"
#include "ocr/scene/classifiers/char_classifier.h"
#include "ocr/scene/engine/data_dirs.h"
#include "util/files/file.h"

namespace ocr {
namespace glyphs {
namespace {

std::string TempDir() {
  char tmpl[] = "/tmp/glyph_classifier_XXXXXX";
  CHECK(mkdtemp(tmpl) != nullptr);
  return tmpl;
}

TEST(GlyphClassifierTest, CropsLabelledByGlyphSpaceAndNoise) {
  RenderedLine line = RenderTextLine("ab cd", 28);
  ASSERT_NE(line.pix, nullptr);
  std::vector<scene::Breakpoint> breakpoints;
  ASSERT_TRUE(SegmentLine(line, &breakpoints));
  std::vector<LabeledCrop> crops;
  CollectLineCrops(line, breakpoints, &crops);
  std::string glyph_labels;
  int noise = 0;
  for (const LabeledCrop& c : crops) {
    if (c.label == kNoiseLabel) {
      ++noise;
      continue;
    }
    glyph_labels += c.label;
    EXPECT_EQ(c.y, line.box->y);  // line top and height
    EXPECT_EQ(c.h, line.box->h);
    EXPECT_EQ(c.pixels.size(), static_cast<size_t>(kCropSize * kCropSize));
  }
  EXPECT_EQ(glyph_labels, "ab cd");
  EXPECT_EQ(noise, 2);  // "ab" and "cd"; no span over the space
}

// Crops of flat ink levels with one bright or dark column, by label.
std::vector<LabeledCrop> SyntheticCrops() {
  std::vector<LabeledCrop> crops;
  auto crop = [&](const std::string& label, int column) {
    LabeledCrop c;
    c.label = label;
    c.pixels.assign(kCropSize * kCropSize, 1.0f);
    if (column >= 0) {
      for (int y = 0; y < kCropSize; ++y) c.pixels[y * kCropSize + column] = 0.0f;
    }
    crops.push_back(c);
  };
  for (int i = 0; i < 3; ++i) {
    crop("x", 3);
    crop("a", 20);
    crop(" ", -1);
    crop(kNoiseLabel, 10);
  }
  return crops;
}

TEST(GlyphClassifierTest, TemplatesNoiseFirstZeroMeanUnitNorm) {
  const GlyphModel model = TrainTemplates(SyntheticCrops());
  ASSERT_EQ(model.labels, (std::vector<std::string>{kNoiseLabel, " ", "a", "x"}));
  for (size_t c = 0; c < model.labels.size(); ++c) {
    ASSERT_EQ(model.weights[c].size(), 1u) << c;  // one style: one template
    const std::vector<float>& w = model.weights[c][0];
    const double sum = std::accumulate(w.begin(), w.end(), 0.0);
    double norm = 0;
    for (float v : w) norm += v * v;
    if (model.labels[c] == " ") {
      EXPECT_LT(sum, 0);  // rewards blank crops only
      continue;
    }
    EXPECT_NEAR(sum, 0.0, 1e-4) << c;
    EXPECT_NEAR(norm, 1.0, 1e-4) << c;
  }
  // Each synthetic crop is read as its own label.
  for (const LabeledCrop& c : SyntheticCrops()) {
    const std::vector<float> l = Logits(model, c.pixels);
    const size_t best = std::max_element(l.begin(), l.end()) - l.begin();
    EXPECT_EQ(model.labels[best], c.label);
  }
}

TEST(GlyphClassifierTest, WrittenClassifierComputesTheTemplates) {
  const GlyphModel model = TrainTemplates(SyntheticCrops());
  const norvane::tessel::ComputeGraphProto graph = BuildGraph(model);
  ASSERT_GT(graph.ops_size(), 0);
  EXPECT_NE(graph.ops(0).name(), "Gemm");  // an image-input network

  const std::string dir = TempDir();
  ASSERT_TRUE(WriteClassifier(model, dir));
  std::string bytes;
  ASSERT_TRUE(file::GetContents(dir + "/" + kSettingsFile, &bytes, file::Defaults()).ok());
  scene::CharClassifierSettings envelope;
  ASSERT_TRUE(envelope.ParseFromString(bytes));
  EXPECT_EQ(envelope.classifier_name(), "TesselCharClassifier");
  scene::AbeCharClassifierSettings abe;
  ASSERT_TRUE(abe.ParseFromString(envelope.classifier_settings()));
  EXPECT_EQ(abe.batch_size(), 0);
  EXPECT_EQ(abe.image_width(), kCropSize);
  EXPECT_EQ(abe.image_height(), kCropSize);

  FLAGS_word_segmenter_data_dir = dir;
  std::unique_ptr<scene::CharClassifier> classifier(scene::GetCharClassifierFromSettings(envelope));
  ASSERT_NE(classifier, nullptr);
  EXPECT_EQ(classifier->NumOfClasses(), 4);
  EXPECT_EQ(classifier->NumNoiseClasses(), 1);

  // The network's scores on a rendered glyph are the softmax of the
  // templates' logits on the same crop.
  RenderedLine line = RenderTextLine("xa", 28);
  ASSERT_NE(line.pix, nullptr);
  LabeledCrop crop;
  crop.x = 0;
  crop.y = 0;
  crop.w = pixGetWidth(line.pix) / 2;
  crop.h = pixGetHeight(line.pix);
  Box* box = boxCreate(crop.x, crop.y, crop.w, crop.h);
  crop.pixels = CropBox(line.pix, box);
  boxDestroy(&box);
  Boxa* boxes = boxaCreate(1);
  boxaAddBox(boxes, boxCreate(crop.x, crop.y, crop.w, crop.h), L_INSERT);
  Boxa* aligned = boxaCreate(0);
  std::vector<std::vector<float>> scores;
  classifier->ClassifyBatch(line.pix, nullptr, boxes, &scores, aligned, nullptr);
  boxaDestroy(&boxes);
  boxaDestroy(&aligned);
  ASSERT_EQ(scores.size(), 1u);
  const std::vector<float> logits = Logits(model, crop.pixels);
  const float top = *std::max_element(logits.begin(), logits.end());
  double z = 0;
  for (float l : logits) z += std::exp(model.multiplier * (l - top));
  for (size_t c = 0; c < logits.size(); ++c) {
    EXPECT_NEAR(scores[0][c], std::exp(model.multiplier * (logits[c] - top)) / z, 1e-4) << c;
  }
}

}  // namespace
}  // namespace glyphs
}  // namespace ocr
