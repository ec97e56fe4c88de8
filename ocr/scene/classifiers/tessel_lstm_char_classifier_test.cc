/*
 * Checks the LSTM character classifier and two helpers, NormalizeBoxHeights and
 * SelectSparseScores, on repeatable noise images and small generated models. The classifier tests
 * save a graph and its class labels to a scratch directory and load them through
 * GetCharClassifierFromSettings. Expected results follow from one scheme: boxes are scaled to the
 * network's input height, boxes with the same left edge share a crop, and a box's scores are read
 * at the column of its right edge.
 */
#include "ocr/scene/classifiers/tessel_lstm_char_classifier.h"

#include <leptonica/allheaders.h>
#include <stdlib.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "gtest/gtest.h"
#include "nn/proto/model.pb.h"
#include "ocr/scene/internal/leptonica_util.h"
#include "ocr/scene/segmentation/testing/tessel_test_models.h"
#include "ocr/scene/utils/data_dirs.h"
#include "util/files/file.h"
#include "util/testing/scratch_dir.h"

namespace ocr {
namespace scene {
namespace {

// Each inner list needs four values: x, y, width, height. L_INSERT hands each box to the Boxa,
// which the caller owns.
Boxa* MakeBoxes(const std::vector<std::vector<int>>& xywh) {
  Boxa* boxes = boxaCreate(0);
  for (const auto& b : xywh) boxaAddBox(boxes, boxCreate(b[0], b[1], b[2], b[3]), L_INSERT);
  return boxes;
}

// A linear congruential generator fills the image row by row, so a seed repeats its pixels
// exactly. Bits 16 to 23 are taken because the low bits of such a generator have short periods.
Pix* NoisePix(int w, int h, uint32_t seed) {
  Pix* pix = pixCreate(w, h, 8);
  for (int y = 0; y < h; ++y) {
    for (int x = 0; x < w; ++x) {
      seed = seed * 1103515245u + 12345u;
      pixSetPixel(pix, x, y, (seed >> 16) & 255);
    }
  }
  return pix;
}

TEST(NormalizeBoxHeightsTest, CropsAndColumns) {
  PixPtr pix(NoisePix(60, 30, 1));
  BoxaPtr boxes(MakeBoxes({{10, 5, 8, 20}, {10, 5, 20, 20}, {40, 5, 8, 20}}));
  PixArrayPtr crops(pixaCreate(0));
  pixaAddPix(crops.get(), pixCreate(3, 3, 8), L_INSERT);  // Indices continue after it.
  std::vector<int> crop_of_box, columns;
  // Height 20 becomes 40, a factor of 2. The two boxes at x = 10 share a crop as wide as the wider
  // one, 20 * 2 = 40, and read columns 8 * 2 - 1 = 15 and 20 * 2 - 1 = 39. The box at x = 40 gets
  // its own crop, 16 wide.
  NormalizeBoxHeights(pix.get(), boxes.get(), 40, crops.get(), &crop_of_box, &columns);
  ASSERT_EQ(pixaGetCount(crops.get()), 3);
  EXPECT_EQ(crop_of_box, (std::vector<int>{1, 1, 2}));
  EXPECT_EQ(columns, (std::vector<int>{15, 39, 15}));
  PixPtr first(pixaGetPix(crops.get(), 1, L_CLONE));
  PixPtr second(pixaGetPix(crops.get(), 2, L_CLONE));
  EXPECT_EQ(pixGetWidth(first.get()), 40);
  EXPECT_EQ(pixGetHeight(first.get()), 40);
  EXPECT_EQ(pixGetWidth(second.get()), 16);
  EXPECT_EQ(pixGetDepth(second.get()), 8);
  // All boxes of a call must have the same top edge; 5 against 6 ends the process.
  BoxaPtr uneven(MakeBoxes({{10, 5, 8, 20}, {20, 6, 8, 20}}));
  EXPECT_DEATH(
      NormalizeBoxHeights(pix.get(), uneven.get(), 40, crops.get(), &crop_of_box, &columns),
      "boxes->box\\[i\\]->y == common_y");
}

TEST(SelectSparseScoresTest, Table) {
  using List = std::vector<std::pair<float, int32_t>>;
  struct Case {
    std::vector<float> scores;
    float threshold;
    bool keep_top;
    int noise;
    List expected;
  };
  // The first two rows differ only in keep_top: with it, class 1, the index passed as noise, stays
  // at 0.3 though below the threshold. The third row shows that a score equal to the threshold is
  // kept and that ties list the higher class first. In the last row index 2 lies past the two
  // scores, so nothing is kept.
  const Case cases[] = {
      {{0.9f, 0.3f, 0.2f}, 0.5f, true, 1, {{0.9f, 0}, {0.3f, 1}}},
      {{0.9f, 0.3f, 0.2f}, 0.5f, false, 1, {{0.9f, 0}}},
      {{0.1f, 0.5f, 0.5f}, 0.5f, true, 1, {{0.5f, 2}, {0.5f, 1}}},
      {{0.2f, 0.1f}, 0.5f, true, 2, {}},
  };
  for (const Case& c : cases) {
    BeamSearchContext::SparseScoreList out;
    SelectSparseScores(c.scores, c.threshold, c.keep_top, c.noise, &out);
    EXPECT_EQ(List(out.begin(), out.end()), c.expected) << c.scores[0];
  }
  std::vector<float> many(20);
  for (int i = 0; i < 20; ++i) many[i] = 0.5f + 0.01f * i;
  BeamSearchContext::SparseScoreList out;
  // All 20 scores reach the threshold, but the list holds only the 16 best, classes 19 down to 4.
  SelectSparseScores(many, 0.5f, true, 0, &out);
  ASSERT_EQ(out.size(), 16u);
  EXPECT_EQ(out.front().second, 19);
  EXPECT_EQ(out.back().second, 4);
}

// Make uses graph and settings as they are when it is called, so a test changes them first.
// Members initialize in declaration order, so scratch must stay above dir.
struct LstmModel {
  util::ScratchDir scratch{"tessel_lstm_char_classifier_"};
  std::string dir = scratch.path();
  AbeCharClassifierSettings settings;
  norvane::tessel::ComputeGraphProto graph = testing::RandomLstmModel(20, 16, 10, 3);

  std::unique_ptr<TesselLstmCharClassifier> Make() {
    // This process-wide flag replaces DATADIR in the classifier path, so it is set before the
    // classifier is created.
    FLAGS_word_segmenter_data_dir = dir;
    CHECK(file::SetContents(dir + "/lstm", graph.SerializeAsString(), file::Defaults()).ok());
    ClassifierInfo info;
    info.add_class_labels("\x01");
    for (char c = 'a'; c < 'a' + 9; ++c) info.add_class_labels(std::string(1, c));
    CHECK(file::SetContents(dir + "/lstm.info", info.SerializeAsString(), file::Defaults()).ok());
    settings.set_classifier_path("DATADIR/lstm");
    settings.set_lstm_input_weights_name("lstm_w_i");
    CharClassifierSettings envelope;
    envelope.set_classifier_name("TesselLstmCharClassifier");
    envelope.set_classifier_settings(settings.SerializeAsString());
    return std::unique_ptr<TesselLstmCharClassifier>(
        static_cast<TesselLstmCharClassifier*>(GetCharClassifierFromSettings(envelope)));
  }
};

TEST(TesselLstmCharClassifierTest, BatchSingleAndContextAgree) {
  LstmModel model;
  auto classifier = model.Make();
  EXPECT_EQ(classifier->input_height(), 20);
  PixPtr pix(NoisePix(80, 30, 4));
  BoxaPtr boxes(MakeBoxes({{10, 5, 8, 10}, {10, 5, 20, 10}, {40, 5, 8, 10}}));
  std::vector<std::vector<float>> batch;
  classifier->ClassifyBatch(pix.get(), nullptr, boxes.get(), &batch, nullptr, nullptr);
  ASSERT_EQ(batch.size(), 3u);
  for (int i = 0; i < 3; ++i) {
    ASSERT_EQ(batch[i].size(), 10u);
    std::vector<float> single;
    BoxPtr box(boxaGetBox(boxes.get(), i, L_CLONE));
    EXPECT_TRUE(classifier->Classify(pix.get(), nullptr, box.get(), &single));
    for (int c = 0; c < 10; ++c) EXPECT_NEAR(single[c], batch[i][c], 1e-6);
  }
  // The two boxes of one left edge read different columns of one crop.
  EXPECT_NE(batch[0], batch[1]);

  BeamSearchContext context;
  context.boxes.reset(boxaCopy(boxes.get(), L_COPY));
  context.line_image = pix.get();
  context.active_samples = {true, false, true};
  // A minimum of 0 lets all ten classes through, fewer than the limit of 16, so each active box
  // has a full list. Box 1 is inactive and its list stays empty.
  context.batch_min_char_score = 0.0f;
  context.batch_fallback_to_top_class = true;
  classifier->ClassifyBatchWithContext({&context});
  ASSERT_EQ(context.sparse_scores.size(), 3u);
  EXPECT_TRUE(context.sparse_scores[1].empty());
  for (int i : {0, 2}) {
    ASSERT_EQ(context.sparse_scores[i].size(), 10u);
    const auto& best = context.sparse_scores[i][0];
    EXPECT_NEAR(best.first, batch[i][best.second], 1e-6);
  }
  std::vector<float> f;
  EXPECT_DEATH(classifier->ClassifyFeatures({}, &f),
               "This function is not supported with the TesselLstmCharClassifier.");
}

TEST(TesselLstmCharClassifierTest, EachBoxReadsItsRightEdgeColumn) {
  // The counter's output after 16 columns is near 0.31 (class 3), after 40
  // near 0.66 (class 7).
  LstmModel model;
  model.graph = testing::ColumnCounterModel(40, 10, 0.02f);
  auto classifier = model.Make();
  ASSERT_EQ(classifier->input_height(), 40);
  PixPtr pix(NoisePix(80, 30, 6));
  // With input height 40 the factor is 2, so widths 8 and 20 end after 16 and 40 columns, which
  // gives classes 3, 7 and 3.
  BoxaPtr boxes(MakeBoxes({{10, 5, 8, 20}, {10, 5, 20, 20}, {40, 5, 8, 20}}));
  std::vector<std::vector<float>> scores;
  BoxaPtr aligned(boxaCreate(0));
  classifier->ClassifyBatch(pix.get(), nullptr, boxes.get(), &scores, aligned.get(), nullptr);
  ASSERT_EQ(scores.size(), 3u);
  EXPECT_EQ(boxaGetCount(aligned.get()), 3);
  std::vector<int> best;
  for (const auto& s : scores) best.push_back(std::max_element(s.begin(), s.end()) - s.begin());
  EXPECT_EQ(best, (std::vector<int>{3, 7, 3}));
}

TEST(TesselLstmCharClassifierTest, ConfigurationErrors) {
  LstmModel threads;
  // Make accepts this setting; the process ends only at the batch call, even with no contexts.
  threads.settings.set_num_threads(2);
  auto classifier = threads.Make();
  EXPECT_DEATH(classifier->ClassifyBatchWithContext({}),
               "Configuration error: character settings should not be set to greater than 1.");
  LstmModel no_lstm;
  // Without its first operator the graph fails inside Make. EXPECT_DEATH runs that in a child
  // process, so the test goes on.
  no_lstm.graph.mutable_ops()->DeleteSubrange(0, 1);
  EXPECT_DEATH(no_lstm.Make(), "no leading LSTM operator");
  LstmModel no_head;
  no_head.graph.mutable_ops()->DeleteSubrange(1, no_head.graph.ops_size() - 1);
  EXPECT_DEATH(no_head.Make(), "no operator after its LSTM operators");
}

}  // namespace
}  // namespace scene
}  // namespace ocr
