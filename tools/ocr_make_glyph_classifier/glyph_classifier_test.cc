#include "tools/ocr_make_glyph_classifier/glyph_classifier.h"

#include <leptonica/allheaders.h>
#include <stdlib.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <numeric>
#include <set>
#include <string>
#include <vector>

#include "gtest/gtest.h"
#include "ocr/scene/classifiers/char_classifier.h"
#include "ocr/scene/utils/data_dirs.h"
#include "util/files/file.h"
#include "util/testing/scratch_dir.h"

namespace ocr {
namespace glyphs {
namespace {

TEST(GlyphClassifierTest, CropsLabelledByGlyphSpaceAndNoise) {
  // Every glyph is read whole from a span of one or two segments; spans of
  // two whole glyphs, of a glyph's part or of a glyph and the space are
  // noise.
  for (const char* text : {"ab cd", "rn mw"}) {
    for (int size : {16, 28}) {
      RenderedLine line = RenderTextLine(text, size);
      ASSERT_NE(line.pix, nullptr);
      std::vector<scene::Breakpoint> breakpoints;
      ASSERT_TRUE(SegmentLine(line, &breakpoints));
      std::vector<LabeledCrop> crops;
      CollectLineCrops(line, breakpoints, &crops);
      std::string glyph_labels;
      int noise = 0;
      for (const LabeledCrop& c : crops) {
        EXPECT_LE(c.gaps, 2);
        EXPECT_EQ(c.y, line.box->y);  // line top and height
        EXPECT_EQ(c.h, line.box->h);
        EXPECT_EQ(c.pixels.size(), static_cast<size_t>(kCropSize * kCropSize));
        if (c.label == kNoiseLabel) {
          ++noise;
          continue;
        }
        glyph_labels += c.label;
      }
      EXPECT_EQ(glyph_labels, text) << size;
      EXPECT_GE(noise, 4) << text << " " << size;  // the pairs, and beside the space
    }
  }
}

TEST(GlyphClassifierTest, TouchingGlyphsMakePairClassesWhenCommon) {
  // A bridge of ink joins a and b into one component: its segment is the
  // pair's, the other glyphs keep their own labels.
  RenderedLine line = RenderTextLine("ab cd", 28);
  ASSERT_NE(line.pix, nullptr);
  const scene::testing::InkBox a = line.truth.glyphs[0].ink;
  const scene::testing::InkBox b = line.truth.glyphs[1].ink;
  ASSERT_LT(a.x + a.w, b.x);  // apart before the bridge
  for (int x = a.x + a.w - 2; x <= b.x + 1; ++x) {
    for (int y = a.y + a.h / 2 - 1; y <= a.y + a.h / 2 + 1; ++y) pixSetPixel(line.pix, x, y, 0);
  }
  std::vector<scene::Breakpoint> breakpoints;
  ASSERT_TRUE(SegmentLine(line, &breakpoints));
  std::vector<std::vector<LabeledCrop>> lines(1);
  CollectLineCrops(line, breakpoints, &lines[0]);
  std::vector<std::string> single_gap;
  for (const LabeledCrop& c : lines[0]) {
    if (c.gaps == 1 && c.label != kNoiseLabel) single_gap.push_back(c.label);
  }
  EXPECT_EQ(single_gap, (std::vector<std::string>{"_ab", " ", "c", "d"}));

  // The recognizer reads the pair's label as one class of two characters.
  std::vector<std::string> chars;
  scene::CharClassifier::SplitClassLabel("_ab", &chars);
  EXPECT_EQ(chars, std::vector<std::string>{"ab"});

  // One crop shows the pair: common at one, noise when two are asked for.
  EXPECT_EQ(CommonPairs(lines, 1), std::set<std::string>{"_ab"});
  const std::set<std::string> none = CommonPairs(lines, 2);
  EXPECT_TRUE(none.empty());
  // Crops of one style alone, however many, make no pair common across
  // styles; the same crops in a second style do.
  std::vector<std::vector<LabeledCrop>> restyled = {lines[0], lines[0]};
  EXPECT_TRUE(CommonPairs(restyled, 1, 2).empty());
  for (LabeledCrop& c : restyled[1]) c.style = 1;
  EXPECT_EQ(CommonPairs(restyled, 2, 2), std::set<std::string>{"_ab"});
  EXPECT_TRUE(CommonPairs(restyled, 3, 2).empty());
  RelabelRarePairs(none, &lines);
  for (const LabeledCrop& c : lines[0]) EXPECT_NE(c.label, "_ab");
  EXPECT_TRUE(std::any_of(lines[0].begin(), lines[0].end(), [&](const LabeledCrop& c) {
    return c.gaps == 1 && c.x == lines[0].front().x && c.label == kNoiseLabel;
  }));
}

// Crops of flat ink levels with one bright or dark column, by label; each
// further style draws every column 8 pixels to the right.
std::vector<LabeledCrop> SyntheticCrops(int styles = 1) {
  std::vector<LabeledCrop> crops;
  for (int style = 0; style < styles; ++style) {
    auto crop = [&](const std::string& label, int column) {
      LabeledCrop c;
      c.label = label;
      c.style = style;
      c.pixels.assign(kCropSize * kCropSize, 1.0f);
      if (column >= 0) {
        for (int y = 0; y < kCropSize; ++y) c.pixels[y * kCropSize + column + 8 * style] = 0.0f;
      }
      crops.push_back(c);
    };
    for (int i = 0; i < 3; ++i) {
      crop("x", 3);
      crop("a", 20);
      crop(" ", -1);
      crop(kNoiseLabel, 10);
    }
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

void WrittenClassifierComputes(const GlyphModel& model) {
  const norvane::tessel::ComputeGraphProto graph = BuildGraph(model);
  ASSERT_GT(graph.ops_size(), 0);
  EXPECT_NE(graph.ops(0).name(), "Gemm");  // an image-input network

  const util::ScratchDir scratch("glyph_classifier_");
  const std::string dir = scratch.path();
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

// One template per class, and two styles kept apart (the graph takes the
// better of a class's two templates).
TEST(GlyphClassifierTest, WrittenClassifierComputesTheTemplates) {
  const GlyphModel models[] = {TrainTemplates(SyntheticCrops(1)),
                               TrainTemplates(SyntheticCrops(2), 1.0f)};
  ASSERT_EQ(models[1].weights[1].size(), 1u);  // " " stays one blank template
  ASSERT_EQ(models[1].weights[2].size(), 2u);
  for (const GlyphModel& model : models) {
    SCOPED_TRACE(model.weights[2].size());
    WrittenClassifierComputes(model);
  }
}

// Two labels that share a bar and differ by a faint mark, with a mean-ink
// shift on every second crop: training keeps them apart, keeps every glyph
// template zero-mean (the shift moves no glyph logit) and repeats itself.
TEST(GlyphClassifierTest, TrainingKeepsLabelsApartZeroMeanAndRepeatable) {
  std::vector<LabeledCrop> crops;
  for (int i = 0; i < 40; ++i) {
    for (const char* label : {"c", "e"}) {
      LabeledCrop c;
      c.label = label;
      c.pixels.assign(kCropSize * kCropSize, i % 2 ? 0.9f : 1.0f);
      for (int y = 4; y < 28; ++y) c.pixels[y * kCropSize + 16] = 0.0f;
      c.pixels[(label[0] == 'c' ? 2 : 29) * kCropSize + 5] = 0.6f;
      crops.push_back(c);
    }
  }
  auto errors = [&](const GlyphModel& m) {
    int wrong = 0;
    for (const LabeledCrop& c : crops) {
      const std::vector<float> l = Logits(m, c.pixels);
      wrong += m.labels[std::max_element(l.begin(), l.end()) - l.begin()] != c.label;
    }
    return wrong;
  };
  GlyphModel model = TrainTemplates(crops);
  GlyphModel again = model;
  TrainDiscriminative(crops, 20, &model);
  EXPECT_EQ(errors(model), 0);
  EXPECT_EQ(model.multiplier, 1.0f);
  for (const auto& templates : model.weights) {
    for (const std::vector<float>& t : templates) {
      EXPECT_NEAR(std::accumulate(t.begin(), t.end(), 0.0), 0.0, 1e-3);
    }
  }
  std::vector<float> darker = crops[0].pixels;
  for (float& p : darker) p -= 0.05f;
  const std::vector<float> a = Logits(model, crops[0].pixels), b = Logits(model, darker);
  for (size_t c = 0; c < model.labels.size(); ++c) EXPECT_NEAR(a[c], b[c], 1e-3) << c;
  // The same crops give the same model.
  TrainDiscriminative(crops, 20, &again);
  EXPECT_EQ(again.weights, model.weights);
  EXPECT_EQ(again.biases, model.biases);
}

// The neural classifier learns the synthetic labels, on one thread as on
// two, repeats itself, and its written graph, read as the recognizer reads
// it, scores a crop as its own forward pass does.
TEST(GlyphClassifierTest, NetworkLearnsTheLabelsAndItsGraphAgrees) {
  // Each crop many times over: a pass is a few dozen steps, as on real
  // training sets.
  std::vector<LabeledCrop> crops;
  for (int i = 0; i < 100; ++i) {
    for (const LabeledCrop& c : SyntheticCrops(2)) crops.push_back(c);
  }
  const MlpModel model = TrainMlp(crops, 16, 4, 2);
  ASSERT_EQ(model.labels, (std::vector<std::string>{kNoiseLabel, " ", "a", "x"}));
  const MlpModel one_thread = TrainMlp(crops, 16, 4, 1);
  for (const MlpModel* m : {&model, &one_thread}) {
    for (const LabeledCrop& c : crops) {
      const std::vector<float> l = MlpLogits(*m, c.pixels);
      EXPECT_EQ(m->labels[std::max_element(l.begin(), l.end()) - l.begin()], c.label);
    }
  }
  const MlpModel again = TrainMlp(crops, 16, 4, 2);
  EXPECT_EQ(again.w1, model.w1);
  EXPECT_EQ(again.b2, model.b2);

  const util::ScratchDir scratch("glyph_classifier_");
  const std::string dir = scratch.path();
  ASSERT_TRUE(WriteMlpClassifier(model, dir));
  std::string bytes;
  ASSERT_TRUE(file::GetContents(dir + "/" + kSettingsFile, &bytes, file::Defaults()).ok());
  scene::CharClassifierSettings envelope;
  ASSERT_TRUE(envelope.ParseFromString(bytes));
  FLAGS_word_segmenter_data_dir = dir;
  std::unique_ptr<scene::CharClassifier> classifier(scene::GetCharClassifierFromSettings(envelope));
  ASSERT_NE(classifier, nullptr);
  EXPECT_EQ(classifier->NumOfClasses(), 4);
  RenderedLine line = RenderTextLine("xa", 28);
  ASSERT_NE(line.pix, nullptr);
  Box* box = boxCreate(0, 0, pixGetWidth(line.pix) / 2, pixGetHeight(line.pix));
  const std::vector<float> pixels = CropBox(line.pix, box);
  Boxa* boxes = boxaCreate(1);
  boxaAddBox(boxes, box, L_INSERT);
  Boxa* aligned = boxaCreate(0);
  std::vector<std::vector<float>> scores;
  classifier->ClassifyBatch(line.pix, nullptr, boxes, &scores, aligned, nullptr);
  boxaDestroy(&boxes);
  boxaDestroy(&aligned);
  ASSERT_EQ(scores.size(), 1u);
  const std::vector<float> logits = MlpLogits(model, pixels);
  const float top = *std::max_element(logits.begin(), logits.end());
  double z = 0;
  for (float l : logits) z += std::exp(l - top);
  for (size_t c = 0; c < logits.size(); ++c) {
    EXPECT_NEAR(scores[0][c], std::exp(logits[c] - top) / z, 1e-4) << c;
  }
}

TEST(GlyphClassifierTest, LineBoxIsThePaddedInkAndFlatWordsMakeALine) {
  RenderedLine line = RenderTextLine("a quick dog ran home, Tom", 24);
  ASSERT_NE(line.pix, nullptr);
  const scene::testing::InkBox& ink = line.truth.ink;
  const int px = static_cast<int>(std::lround(kLinePadX * ink.h));
  const int py = static_cast<int>(std::lround(kLinePadY * ink.h));
  EXPECT_EQ(line.box->x, ink.x - px);
  EXPECT_EQ(line.box->y, ink.y - py);
  EXPECT_EQ(line.box->w, ink.w + 2 * px);
  EXPECT_EQ(line.box->h, ink.h + 2 * py);
  // "quick" and "dog" descend, and so does the comma of "home,".
  EXPECT_EQ(WordsAboveBaseline(line), "a ran Tom");
  // Fewer than two such words make no line.
  RenderedLine one = RenderTextLine("jumpy dog Tom", 24);
  ASSERT_NE(one.pix, nullptr);
  EXPECT_EQ(WordsAboveBaseline(one), "");
  // Nothing to draw: no line.
  EXPECT_EQ(RenderTextLine("   ", 24).pix, nullptr);
}

// Jittered pads move the box's top and bottom apart, within the share and
// the image, and never into the ink; the columns stay.
TEST(GlyphClassifierTest, JitteredPadsStayAroundTheInkAndInsideTheImage) {
  for (float share : {0.0f, kLinePadJitter, 1.0f, 3.0f}) {
    std::set<std::pair<int, int>> framings;
    for (uint32_t seed = 0; seed < 40; ++seed) {
      RenderedLine line = RenderTextLine("Sixty (cold) jugs", 20);
      ASSERT_NE(line.pix, nullptr);
      const Box before = *line.box;
      const scene::testing::InkBox& ink = line.truth.ink;
      JitterLinePads(share, seed, &line);
      const Box& after = *line.box;
      EXPECT_EQ(after.x, before.x);
      EXPECT_EQ(after.w, before.w);
      EXPECT_GE(after.y, 0) << share;
      EXPECT_LE(after.y + after.h, pixGetHeight(line.pix)) << share;
      EXPECT_LE(after.y, ink.y) << share;
      EXPECT_GE(after.y + after.h, ink.y + ink.h) << share;
      const float pad = kLinePadY * ink.h;
      if (share < 1.0f) {
        EXPECT_GE(ink.y - after.y, std::floor(pad * (1 - share))) << share;
        EXPECT_LE(ink.y - after.y, std::ceil(pad * (1 + share))) << share;
      }
      if (share == 0.0f) {
        EXPECT_EQ(after.y, before.y);
        EXPECT_EQ(after.h, before.h);
      }
      framings.insert({after.y, after.h});
    }
    if (share > 0) {
      EXPECT_GT(framings.size(), 3u) << share;
    }
  }
}

}  // namespace
}  // namespace glyphs
}  // namespace ocr
