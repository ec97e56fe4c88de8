/*
 * Checks the classifier's batch and context calls and its two glyph-sampling helpers. The networks
 * have random weights, so no score is right in itself: the tests compare one route with another,
 * such as small batches with a single run, one thread with three, or the specialised front layer
 * with the general graph. The helpers are held against leptonica's clip and the scaled-crop route.
 * Model writes the network once, and a test then edits its settings or labels and calls Make for
 * each classifier it wants. Log counts depend on clearing the records just before the step being
 * measured.
 */
#include "ocr/scene/classifiers/tessel_char_classifier.h"

#include <leptonica/allheaders.h>
#include <stdlib.h>

#include <memory>
#include <string>
#include <vector>

#include "gtest/gtest.h"
#include "ocr/scene/classifiers/testing/classifier_test_models.h"
#include "ocr/scene/internal/image_analysis.h"
#include "ocr/scene/internal/leptonica_util.h"
#include "ocr/scene/recognition/beam_search_context.h"
#include "ocr/scene/utils/data_dirs.h"
#include "platform/android/log.h"
#include "util/files/file.h"
#include "util/testing/scratch_dir.h"

namespace ocr {
namespace scene {
namespace {

// Counts records, not occurrences: a record containing the text twice adds one.
int CountLogged(const std::string& text) {
  int n = 0;
  for (const android_log::Record& r : android_log::Records()) {
    if (r.text.find(text) != std::string::npos) ++n;
  }
  return n;
}

// A random 10-class image network in DATADIR/random with its ".info".
struct Model {
  // Declared before `dir`, whose initialiser reads its path; members are initialised in
  // declaration order.
  util::ScratchDir scratch{"tessel_char_classifier_"};
  std::string dir = scratch.path();
  AbeCharClassifierSettings settings;
  ClassifierInfo info;

  // One size sets both the network's input and the image settings, so the two agree unless a test
  // changes a setting afterwards.
  explicit Model(int size = 24) {
    testing::ClassifierNetShape shape;
    shape.width = shape.height = size;
    CHECK(file::SetContents(dir + "/random",
                            testing::RandomClassifierModel(shape).SerializeAsString(),
                            file::Defaults())
              .ok());
    info.add_class_labels("\x01");
    // Nine letters, 'a' to 'i', after the first label make the ten labels that match the network's
    // ten classes.
    for (char c = 'a'; c < 'a' + 9; ++c) info.add_class_labels(std::string(1, c));
    settings.set_classifier_path("DATADIR/random");
    settings.set_image_width(size);
    settings.set_image_height(size);
  }
  // Can be called repeatedly. Each call writes the label file and serialises the settings again,
  // so edits made since the last call take effect, while classifiers built earlier keep the
  // settings they were given. The data directory flag is set each time because it is global and
  // another Model may have changed it.
  std::unique_ptr<TesselCharClassifier> Make() {
    FLAGS_word_segmenter_data_dir = dir;
    CHECK(file::SetContents(dir + "/random.info", info.SerializeAsString(), file::Defaults()).ok());
    CharClassifierSettings envelope;
    envelope.set_classifier_name("TesselCharClassifier");
    envelope.set_classifier_settings(settings.SerializeAsString());
    return std::unique_ptr<TesselCharClassifier>(
        static_cast<TesselCharClassifier*>(GetCharClassifierFromSettings(envelope)));
  }
};

// A 8-bit line image of noise and `n` boxes across it.
Pix* NoisePix(int w, int h, uint32_t seed) {
  Pix* pix = pixCreate(w, h, 8);
  for (int y = 0; y < h; ++y) {
    for (int x = 0; x < w; ++x) {
      // Unsigned arithmetic wraps by definition, so a seed gives the same picture on every
      // platform.
      seed = seed * 1103515245u + 12345u;
      pixSetPixel(pix, x, y, (seed >> 16) & 255);
    }
  }
  return pix;
}

// Boxes step 7 pixels and are 14 wide, so neighbours overlap. The largest possible right edge is
// 179 + 14 = 193 and the lowest bottom edge 4 + 20 = 24, so every box lies inside the 200 x 26
// images used with it. L_INSERT hands each box to the array, and the caller owns the array.
Boxa* LineBoxes(int n) {
  Boxa* boxes = boxaCreate(n);
  for (int i = 0; i < n; ++i) boxaAddBox(boxes, boxCreate((i * 7) % 180, i % 5, 14, 20), L_INSERT);
  return boxes;
}

TEST(TesselCharClassifierTest, BatchRunsAndTimingLines) {
  Model model;
  model.settings.set_batch_size(32);
  // Cleared before construction, so the counts below belong to this one classifier.
  android_log::Clear();
  auto classifier = model.Make();
  for (const char* label :
       {"TesselCharClassifier ctor (cg get contents)", "TesselCharClassifier ctor (cg parse)",
        "TesselCharClassifier ctor (convert compute graph)",
        "TesselCharClassifier ctor (new client)"}) {
    EXPECT_EQ(CountLogged(label), 1) << label;
  }
  // The colon and space keep this text from matching the four constructor timing lines, which have
  // " ctor" after the class name.
  EXPECT_EQ(CountLogged("TesselCharClassifier: "), 1);
  EXPECT_TRUE(classifier->CanClassifyBatch());
  PixPtr pix(NoisePix(200, 26, 3));
  BoxaPtr boxes(LineBoxes(70));
  std::vector<std::vector<float>> scores;
  BoxaPtr aligned(boxaCreate(0));
  // No binary image is needed, since a classifier with image input does not read one.
  classifier->ClassifyBatch(pix.get(), nullptr, boxes.get(), &scores, aligned.get(), nullptr);
  // 70 boxes at 32 per run leave 70 - 64 = 6 for the last.
  EXPECT_EQ(classifier->last_run_sizes(), (std::vector<int>{32, 32, 6}));
  // The second run has the same shape as the first and can take over its tensor; the last, with 6
  // samples, cannot.
  EXPECT_EQ(classifier->last_run_reused(), (std::vector<bool>{false, true, false}));
  ASSERT_EQ(scores.size(), 70u);
  EXPECT_EQ(boxaGetCount(aligned.get()), 70);
  for (const auto& s : scores) EXPECT_EQ(s.size(), 10u);
  // One run of all boxes gives the same scores.
  model.settings.set_batch_size(0);
  // Batch size 0 puts all boxes into one run. The first classifier still works with 32.
  auto whole = model.Make();
  std::vector<std::vector<float>> one_run;
  BoxaPtr aligned2(boxaCreate(0));
  whole->ClassifyBatch(pix.get(), nullptr, boxes.get(), &one_run, aligned2.get(), nullptr);
  EXPECT_EQ(whole->last_run_sizes(), (std::vector<int>{70}));
  for (size_t i = 0; i < 70; ++i) {
    for (int c = 0; c < 10; ++c) EXPECT_NEAR(one_run[i][c], scores[i][c], 1e-5);
  }
  std::vector<float> single;
  // The network takes images, and classifying one box at a time is allowed only for feature input.
  EXPECT_DEATH(
      classifier->Classify(pix.get(), pix.get(), boxaGetBox(boxes.get(), 0, L_CLONE), &single),
      "Non-batched classification supports only fed input.");
}

TEST(TesselCharClassifierTest, ContextBatches) {
  Model model;
  model.settings.set_batch_size(0);
  PixPtr pix(NoisePix(200, 26, 5));
  // Contexts are rebuilt for each thread count because classification writes its results into
  // them.
  auto make_contexts = [&](std::vector<BeamSearchContext>* contexts) {
    contexts->resize(3);
    for (int c = 0; c < 3; ++c) {
      BeamSearchContext& ctx = (*contexts)[c];
      ctx.boxes.reset(LineBoxes(c == 2 ? 3 : 4));
      ctx.line_image = pix.get();
      ctx.batch_min_char_score = 0.05f;
      ctx.batch_fallback_to_top_class = true;
    }
    // 4 + 4 boxes, then boxes 0 and 2 of 3: 10 samples.
    (*contexts)[2].active_samples = {true, false, true};
    (*contexts)[2].sparse_scores.resize(2);
    (*contexts)[2].sparse_scores[1].push_back({7.0f, 7});
  };
  // Element 0 holds the single-thread lists and element 1 those from three threads.
  std::vector<std::vector<BeamSearchContext::SparseScoreList>> results;
  for (int threads : {1, 3}) {
    model.settings.set_num_threads(threads);
    auto classifier = model.Make();
    std::vector<BeamSearchContext> contexts;
    make_contexts(&contexts);
    // Collected after the vector has its final size, so the pointers stay valid.
    std::vector<BeamSearchContext*> ptrs;
    for (auto& c : contexts) ptrs.push_back(&c);
    classifier->ClassifyBatchWithContext(ptrs);
    // One thread takes all 10 samples in one run. Three threads take 4, 4 and 2, which is 10 / 3
    // rounded up for the first two and the rest for the third; these are also the sample counts of
    // the three contexts.
    const std::vector<int> expected_runs =
        threads == 1 ? std::vector<int>{10} : std::vector<int>{4, 4, 2};
    EXPECT_EQ(classifier->last_run_sizes(), expected_runs);
    // The list was set up with two entries and must grow to one per box, counting the inactive
    // box, so that results stay indexed by box.
    ASSERT_EQ(contexts[2].sparse_scores.size(), 3u);
    EXPECT_FALSE(contexts[2].sparse_scores[0].empty());
    EXPECT_FALSE(contexts[2].sparse_scores[2].empty());
    ASSERT_EQ(contexts[2].sparse_scores[1].size(), 1u);  // Inactive: left as it was.
    // Class 7 is the marker placed before the call; finding it shows that the inactive box's slot
    // was not cleared.
    EXPECT_EQ(contexts[2].sparse_scores[1][0].second, 7);
    EXPECT_EQ(boxaGetCount(contexts[0].aligned_boxes.get()), 4);
    // All 4 + 4 + 3 = 11 lists in context order, with the marker among them, so the two thread
    // counts can be compared entry by entry.
    std::vector<BeamSearchContext::SparseScoreList> flat;
    for (auto& c : contexts) {
      for (auto& l : c.sparse_scores) {
        flat.push_back(l);
      }
    }
    results.push_back(flat);
  }
  ASSERT_EQ(results[0].size(), results[1].size());
  for (size_t i = 0; i < results[0].size(); ++i) {
    ASSERT_EQ(results[0][i].size(), results[1][i].size()) << i;
    for (size_t j = 0; j < results[0][i].size(); ++j) {
      // Classes must agree exactly and in the same order; only the scores get a tolerance.
      EXPECT_EQ(results[0][i][j].second, results[1][i][j].second);
      EXPECT_NEAR(results[0][i][j].first, results[1][i][j].first, 1e-6);
    }
  }

  // Contexts without samples: nothing runs and nothing changes.
  auto classifier = model.Make();
  // Two ways to have no samples: no boxes at all, and boxes that are all switched off.
  BeamSearchContext empty, inactive;
  inactive.boxes.reset(LineBoxes(2));
  inactive.active_samples = {false, false};
  classifier->ClassifyBatchWithContext({&empty, &inactive});
  EXPECT_TRUE(inactive.sparse_scores.empty());
  // Leptonica counts 0 for a null array as well as for an empty one, so either satisfies this.
  EXPECT_EQ(boxaGetCount(inactive.aligned_boxes.get()), 0);
}

TEST(TesselCharClassifierTest, ContextCallChecks) {
  struct Case {
    int batch;
    float temperature;
    bool normalizer;
    const char* death;
  };
  // Each row breaks one condition and keeps the other two, so the message shows which check fired.
  // The parentheses are escaped because the text is matched as a regular expression.
  const Case cases[] = {{32, 1.0f, false, "batch_size\\(\\) == 0"},
                        {0, 1.0f, true, "!classifier_info\\(\\).has_score_normalizer\\(\\)"},
                        {0, 2.0f, false, "score_temperature\\(\\) == 1.0"}};
  for (const Case& c : cases) {
    Model model;
    model.settings.set_batch_size(c.batch);
    model.settings.set_score_temperature(c.temperature);
    // Setting a field through the mutable accessor is enough to make has_score_normalizer() true.
    if (c.normalizer) model.info.mutable_score_normalizer()->set_offset(0.5f);
    auto classifier = model.Make();
    // Building the classifier succeeds with all three settings; the context call is what rejects
    // them. The list is empty, so the checks do not depend on there being work to do.
    EXPECT_DEATH(classifier->ClassifyBatchWithContext({}), c.death);
  }
}

TEST(TesselCharClassifierTest, SpecializedPathMatchesGraph) {
  Model model;
  model.settings.set_batch_size(0);
  auto general = model.Make();
  model.settings.set_specialized_conv(true);
  auto specialized = model.Make();
  // Without this the comparison could pass with both classifiers running the general graph.
  EXPECT_GT(specialized->nnp().specialized_conv_kernels, 0);
  PixPtr pix(NoisePix(200, 26, 9));
  BoxaPtr boxes(LineBoxes(12));
  std::vector<std::vector<float>> a, b;
  BoxaPtr aligned_a(boxaCreate(0));
  BoxaPtr aligned_b(boxaCreate(0));
  general->ClassifyBatch(pix.get(), nullptr, boxes.get(), &a, aligned_a.get(), nullptr);
  specialized->ClassifyBatch(pix.get(), nullptr, boxes.get(), &b, aligned_b.get(), nullptr);
  ASSERT_EQ(a.size(), b.size());
  for (size_t i = 0; i < a.size(); ++i) {
    // The tolerance is ten times wider than for batch splitting, as the two front layers need not
    // round alike.
    for (size_t c = 0; c < a[i].size(); ++c) EXPECT_NEAR(a[i][c], b[i][c], 1e-4) << i;
  }
  // The specialised setting is still on, so a 32 x 24 input breaks its need for 24 x 24 and
  // construction itself dies.
  model.settings.set_image_width(32);
  EXPECT_DEATH(model.Make(), "Invalid image size");
}

TEST(TesselCharClassifierTest, BoxOutsideTheImageGetsABlankSample) {
  Model model;
  auto classifier = model.Make();
  PixPtr pix(NoisePix(60, 26, 2));
  BoxaPtr boxes(boxaCreate(2));
  boxaAddBox(boxes.get(), boxCreate(2, 2, 14, 20), L_INSERT);
  // Starts at x = 500 in an image 60 pixels wide, so no part of it can be cropped.
  boxaAddBox(boxes.get(), boxCreate(500, 2, 14, 20), L_INSERT);
  std::vector<std::vector<float>> scores;
  BoxaPtr aligned(boxaCreate(0));
  // Cleared after construction, leaving only what the batch call logs.
  android_log::Clear();
  classifier->ClassifyBatch(pix.get(), nullptr, boxes.get(), &scores, aligned.get(), nullptr);
  // The missing box still gets a row of scores, which keeps scores and boxes parallel.
  EXPECT_EQ(scores.size(), 2u);
  EXPECT_EQ(CountLogged("misses the image"), 1);
}

// The glyph crop against leptonica's clip, byte for byte, for boxes inside,
// across each edge, covering the image, outside it and empty, at offsets
// that do not fall on a word of four pixels.
TEST(TesselCharClassifierTest, GlyphCropMatchesLeptonicaClip) {
  struct Case {
    const char* name;
    int x, y, w, h;
  } cases[] = {{"inside", 5, 3, 14, 20},
               {"at the origin", 0, 0, 7, 9},
               {"across the left", -3, 2, 10, 8},
               {"across the top", 6, -4, 9, 12},
               {"across the right", 55, 1, 20, 10},
               {"across the bottom", 9, 20, 6, 30},
               {"whole image", -2, -2, 80, 40},
               {"right of it", 61, 0, 5, 5},
               {"below it", 0, 26, 5, 5},
               {"left of it", -9, 0, 9, 5},
               {"no width", 10, 4, 0, 6},
               {"one pixel", 60, 25, 1, 1}};
  // Leptonica packs four 8-bit pixels into a word, so a 61-pixel row ends one pixel into its
  // sixteenth word.
  PixPtr pix(NoisePix(61, 26, 3));
  ASSERT_EQ(pixGetDepth(pix.get()), 8);
  // The rows of a 62-pixel image end within a word: a crop of its last
  // pixels (and its last row) must not read past the row.
  PixPtr even(NoisePix(62, 26, 4));
  // The second box is clipped to 2 x 6 pixels: columns 60 and 61, rows 20 to 25.
  for (const Case& c : {Case{"last pixels", 61, 25, 1, 1}, Case{"last two", 60, 20, 5, 9}}) {
    BoxPtr box(boxCreate(c.x, c.y, c.w, c.h));
    PixPtr want(pixClipRectangle(even.get(), box.get(), nullptr));
    PixPtr got(ClipGlyphCrop(even.get(), box.get()));
    ASSERT_NE(got, nullptr) << c.name;
    l_int32 same = 0;
    pixEqual(got.get(), want.get(), &same);
    EXPECT_TRUE(same) << c.name;
  }
  // Worked examples: "across the left" keeps columns 0 to 6 of its 10, giving 7 x 8; "whole image"
  // clips to 61 x 26; "left of it" ends at -9 + 9 = 0, so no column remains.
  for (const Case& c : cases) {
    // Set field by field: leptonica refuses to make an empty box or one
    // wholly left of or above the origin.
    BoxPtr box(boxCreate(0, 0, 1, 1));
    ASSERT_NE(box, nullptr);
    box->x = c.x;
    box->y = c.y;
    box->w = c.w;
    box->h = c.h;
    PixPtr want(pixClipRectangle(pix.get(), box.get(), nullptr));
    PixPtr got(ClipGlyphCrop(pix.get(), box.get()));
    // Both must agree on whether anything is left before pixels can be compared; where both are
    // null, the case is done.
    ASSERT_EQ(got == nullptr, want == nullptr) << c.name;
    if (want == nullptr) continue;
    l_int32 same = 0;
    pixEqual(got.get(), want.get(), &same);
    EXPECT_TRUE(same) << c.name;
  }
  // Other depths are leptonica's own clip.
  PixPtr colour(pixConvertTo32(pix.get()));
  BoxPtr box(boxCreate(3, 1, 10, 10));
  PixPtr got(ClipGlyphCrop(colour.get(), box.get()));
  ASSERT_NE(got, nullptr);
  // The crop keeps the source depth and is not converted to grey.
  EXPECT_EQ(pixGetDepth(got.get()), 32);
}

// A glyph's sample read in place against the crop scaled and copied into a
// tensor, for the glyph boxes of a line: inside, across each edge, thin and
// wide ones. The boxes the linear scaler does not bring to the size (a
// crop already of the size, twice it, one much larger, one missing the
// image) are left to that road, with nothing written.
TEST(TesselCharClassifierTest, GlyphSampleInPlaceAsTheScaledCrop) {
  struct Case {
    const char* name;
    int x, y, w, h;
    bool in_place;
  } cases[] = {{"inside", 5, 3, 14, 20, true},
               {"tall", 30, 0, 9, 40, true},
               {"wide", 2, 10, 44, 12, true},
               {"across the left", -3, 2, 10, 25, true},
               {"across the top", 6, -4, 9, 30, true},
               {"across the right", 180, 1, 30, 20, true},
               {"across the bottom", 9, 45, 16, 30, true},
               {"one pixel", 60, 25, 1, 1, true},
               {"the sample's size", 40, 4, 32, 32, false},
               {"half the size", 40, 4, 16, 16, false},
               {"much larger", 0, 0, 100, 58, false},
               {"outside", 500, 2, 14, 20, false}};
  constexpr int kSide = 32;
  PixPtr pix(NoisePix(201, 60, 7));
  // The size that matters is the clipped one: "across the bottom" starts at row 45 of 60, so it
  // becomes 16 x 15 and is read in place, while the full 16 x 16 box, exactly half the sample's
  // size, is not.
  for (const Case& c : cases) {
    BoxPtr box(boxCreate(c.x, c.y, c.w, c.h));
    // Filled with -1 so that a refused box can be shown to have left every element alone.
    std::vector<float> got(kSide * kSide, -1.0f);
    EXPECT_EQ(GlyphSampleAsFloats(pix.get(), box.get(), kSide, kSide, got.data()), c.in_place)
        << c.name;
    if (!c.in_place) {
      EXPECT_EQ(got, std::vector<float>(got.size(), -1.0f)) << c.name;
      continue;
    }
    PixPtr crop(ClipGlyphCrop(pix.get(), box.get()));
    ASSERT_NE(crop, nullptr) << c.name;
    PixPtr scaled(ScalePixToSize(crop.get(), kSide, kSide, false));
    norvane::tessel::Tensor<float> want;
    want.Resize(1, kSide, kSide, 1);
    CopyPixToTensor(scaled.get(), 0, &want);
    // Compared for exact equality, unlike the network scores above: the direct read has to do the
    // same rounding as scaling and copying, not merely come close.
    EXPECT_EQ(got, std::vector<float>(want.data(), want.data() + kSide * kSide)) << c.name;
  }
}

}  // namespace
}  // namespace scene
}  // namespace ocr
