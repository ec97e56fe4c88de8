/*
 * Tests how image crops are scored as text or blank, in three parts: the shared steps run on a
 * fake whose scores follow from crop width, a window-based classifier runs a small ink graph
 * written to a temporary directory, and a compiled-model classifier runs on fake line models.
 * Expected values are worked out by hand or reached by a longer route, such as cutting windows out
 * one by one. The log records and the data directory flag are global state, so tests clear the log
 * before provoking a message and set the flag before building a classifier that loads files.
 */
#include "ocr/scene/classifiers/text_classifier.h"

#include <leptonica/allheaders.h>
#include <stdlib.h>

#include <algorithm>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "gtest/gtest.h"
#include "nn/toolkit/model_builder.h"
#include "ocr/scene/classifiers/compax_text_classifier.h"
#include "ocr/scene/classifiers/tessel_text_classifier.h"
#include "ocr/scene/classifiers/testing/classifier_test_models.h"
#include "ocr/scene/internal/leptonica_util.h"
#include "ocr/scene/segmentation/testing/fake_line_models.h"
#include "ocr/scene/testing/text_render.h"
#include "ocr/scene/utils/data_dirs.h"
#include "platform/android/log.h"
#include "util/files/file.h"
#include "util/testing/scratch_dir.h"

namespace ocr {
namespace scene {
namespace {

using Columns = std::vector<std::vector<float>>;

// Searches the records gathered since the last android_log::Clear() for a substring. Clear the log
// before the call under test, or a message from an earlier step can satisfy the check.
bool Logged(const std::string& text) {
  for (const android_log::Record& r : android_log::Records()) {
    if (r.text.find(text) != std::string::npos) return true;
  }
  return false;
}

// mkdtemp writes the chosen name over the X's, so the template has to be a writable array and not
// a string literal. The return copies it into a string before the array goes away.
std::string TempDir() {
  char tmpl[] = "/tmp/text_classifier_XXXXXX";
  CHECK(mkdtemp(tmpl) != nullptr);
  return tmpl;
}

// Builds blank 8-bit crops of the given {width, height} pairs. L_INSERT hands each new Pix to the
// array, which then frees it, so nothing is destroyed here.
PixArrayPtr Crops(const std::vector<std::pair<int, int>>& sizes) {
  PixArrayPtr pixa(pixaCreate(0));
  for (const auto& s : sizes) pixaAddPix(pixa.get(), pixCreate(s.first, s.second, 8), L_INSERT);
  return pixa;
}

// ---- Shared steps ----

TEST(TextClassifierTest, CombineScores) {
  // Four equal columns average to themselves, but summing and dividing floats may lose the last
  // bit, hence the tolerance.
  const Columns four(4, {0.2f, 0.8f});
  std::vector<float> target;
  CombinePerClassScores(four, AVERAGE, 2, &target);
  ASSERT_EQ(target.size(), 2u);
  EXPECT_NEAR(target[0], 0.2f, 1e-6f);
  EXPECT_NEAR(target[1], 0.8f, 1e-6f);
  // MAX is taken class by class, so the result can mix columns: 0.7 comes from the second column
  // and 0.9 from the first.
  CombinePerClassScores({{0.1f, 0.9f}, {0.7f, 0.3f}}, MAX, 2, &target);
  EXPECT_EQ(target, std::vector<float>({0.7f, 0.9f}));
  // The single score is the largest class 1 value over the columns: max(0.4, 0.1) = 0.4. The 0.9
  // belongs to class 0 and must not win.
  EXPECT_EQ(CombineSingleScore({{0.6f, 0.4f}, {0.9f, 0.1f}}), 0.4f);
  EXPECT_EQ(CombineSingleScore({}), kNoScore);
  // Malformed input to these helpers ends the process, so callers have to check shapes first. The
  // patterns are regular expressions, which is why the parentheses are escaped.
  EXPECT_DEATH(CombineSingleScore({{0.1f, 0.2f, 0.7f}}), "it.size\\(\\) == 2");
  EXPECT_DEATH(CombinePerClassScores({}, MAX, 2, &target), "!score_vec.empty\\(\\)");
  EXPECT_DEATH(CombinePerClassScores({{1, 2, 3}}, MAX, 2, &target), "scores.size\\(\\)");
}

TEST(TextClassifierTest, WorkersByLoadAndResultsInInputOrder) {
  // Crop 0 with load 4 goes to worker 0, and crops 1 and 2 go to the idle workers 1 and 2. Crop 3
  // finds loads 4, 1 and 1; the tie goes to the lower number, so it becomes the second crop of
  // worker 1.
  const std::vector<WorkerSlot> slots = AssignCropsToWorkers({4, 1, 1, 1}, 3);
  ASSERT_EQ(slots.size(), 4u);
  const int expected[4][2] = {{0, 0}, {1, 0}, {2, 0}, {1, 1}};
  for (int i = 0; i < 4; ++i) {
    EXPECT_EQ(slots[i].worker, expected[i][0]) << i;
    EXPECT_EQ(slots[i].position, expected[i][1]) << i;
  }
  // Each crop scores its own width; the gathered list is in crop order.
  PixArrayPtr crops = Crops({{40, 10}, {10, 10}, {11, 10}, {12, 10}});
  // Follows the two output shapes RunInParallel has to gather: per class, one column for each
  // crop; otherwise one single list with a value per crop.
  ProcessCropsFn process = [&](const Pixa* c, bool per_class, Columns* out) {
    const int n = pixaGetCount(const_cast<Pixa*>(c));
    out->assign(per_class ? n : 1, {});
    for (int i = 0; i < n; ++i) {
      // L_CLONE returns a counted reference to the stored Pix, and PixPtr gives that reference
      // back at the end of the turn.
      PixPtr p(pixaGetPix(const_cast<Pixa*>(c), i, L_CLONE));
      const float w = pixGetWidth(p.get());
      if (per_class) {
        (*out)[i] = {w, -w};
      } else {
        (*out)[0].push_back(w);
      }
    }
    return true;
  };
  Columns single;
  // Four crops on three workers mean that some worker takes two, so joining the parts worker by
  // worker need not give crop order. The expected list shows that results go back by crop index.
  ASSERT_TRUE(RunInParallel(crops.get(), false, 3, process, &single));
  EXPECT_EQ(single, Columns({{40, 10, 11, 12}}));
  Columns per_class;
  ASSERT_TRUE(RunInParallel(crops.get(), true, 3, process, &per_class));
  EXPECT_EQ(per_class, Columns({{40, -40}, {10, -10}, {11, -11}, {12, -12}}));
  // The worker count comes from the model's settings: more workers than
  // crops give each crop a worker of its own and the same list (a huge count
  // neither starts its threads nor allocates its parts); no crops, no scores.
  for (int workers : {4, 5, 64, 1 << 30}) {
    // The same output object is reused without clearing. An exact match therefore also shows that
    // old contents are replaced and not added to.
    ASSERT_TRUE(RunInParallel(crops.get(), false, workers, process, &single)) << workers;
    EXPECT_EQ(single, Columns({{40, 10, 11, 12}})) << workers;
  }
  PixArrayPtr none(pixaCreate(0));
  ASSERT_TRUE(RunInParallel(none.get(), false, 5, process, &single));
  EXPECT_EQ(single, Columns({{}}));
  // One failing worker fails the call.
  ProcessCropsFn failing = [&](const Pixa* c, bool per_class, Columns* out) {
    // Looks at just the first crop of the share it is handed, so the crop of width 11 has to lead
    // its worker's share for the failure to occur.
    PixPtr p(pixaGetPix(const_cast<Pixa*>(c), 0, L_CLONE));
    return pixGetWidth(p.get()) != 11 && process(c, per_class, out);
  };
  EXPECT_FALSE(RunInParallel(crops.get(), false, 3, failing, &single));
}

// A sequence-model classifier whose model gives one column per crop of
// (0.5, width / 100) and records the crops it saw.
class FakeTensorClassifier : public TensorTextClassifier {
 public:
  using TensorTextClassifier::TensorTextClassifier;
  // Returns one Columns entry per crop, in crop order. The last_column_only argument is ignored,
  // since a crop yields at most one column here anyway.
  bool RunModel(const Pixa* crops, bool last_column_only,
                std::vector<Columns>* outputs) const override {
    // Fails before touching outputs or seen, so a failed run leaves no trace of its crops.
    if (fail) return false;
    outputs->clear();
    for (int i = 0; i < pixaGetCount(const_cast<Pixa*>(crops)); ++i) {
      PixPtr p(pixaGetPix(const_cast<Pixa*>(crops), i, L_CLONE));
      seen.emplace_back(pixGetWidth(p.get()), pixGetHeight(p.get()));
      Columns columns = {{0.5f, pixGetWidth(p.get()) / 100.0f}};
      // Resizing to 1 cuts the column to {0.5}; resizing to 3 keeps both scores and adds 0.1.
      // Either way the column no longer has the two scores the caller expects.
      if (scores_per_column != 2) columns[0].resize(scores_per_column, 0.1f);
      if (no_columns) columns.clear();
      outputs->push_back(columns);
    }
    return true;
  }
  // Mutable because RunModel is const. It grows over successive runs and is not reset, so tests
  // that read it use a fresh classifier.
  mutable std::vector<std::pair<int, int>> seen;
  bool fail = false;
  size_t scores_per_column = 2;
  bool no_columns = false;
};

// Settings travel in two layers: the specific message is serialised to bytes inside an envelope
// that carries the classifier's name. The name has to match the class that is being built, or
// initialisation is refused.
TextClassifierSettings TensorEnvelope(int width, int height, bool vertical) {
  TensorTextClassifierSettings s;
  s.set_image_width(width);
  s.set_image_height(height);
  s.set_handle_vertical_lines(vertical);
  TextClassifierSettings envelope;
  envelope.set_classifier_name("FakeTensorClassifier");
  envelope.set_classifier_settings(s.SerializeAsString());
  return envelope;
}

TEST(TextClassifierTest, VerticalCropsAreTurned) {
  FakeTensorClassifier classifier(TensorEnvelope(100, 36, true));
  ASSERT_TRUE(classifier.IsInitialized());
  // One pixel of height separates the two cases. The 30 x 37 crop is turned and reaches the model
  // as 37 x 30, while 30 x 36 stays upright although it too is taller than wide.
  PixArrayPtr crops = Crops({{30, 37}, {30, 36}});
  Columns out;
  ASSERT_TRUE(classifier.ProcessPixa(crops.get(), false, &out));
  ASSERT_EQ(classifier.seen.size(), 2u);
  EXPECT_EQ(classifier.seen[0], std::make_pair(37, 30));
  EXPECT_EQ(classifier.seen[1], std::make_pair(30, 36));
  // The fake scores width / 100 as the model saw it, so the turned crop gives 0.37 and the upright
  // one 0.30.
  EXPECT_EQ(out, Columns({{0.37f, 0.30f}}));
  // Tall crops scale by width.
  PixPtr tall(pixCreate(30, 37, 8));
  // Turning makes the width of a tall crop its height, so with vertical handling on it is the
  // width, 30, that is brought to 36. With it off, the height goes from 37 to 36.
  PixPtr scaled(ScaleCropToHeight(tall.get(), 36, true));
  EXPECT_EQ(pixGetWidth(scaled.get()), 36);
  PixPtr kept(ScaleCropToHeight(tall.get(), 36, false));
  EXPECT_EQ(pixGetHeight(kept.get()), 36);
}

TEST(TextClassifierTest, FailedModelRunIsReported) {
  FakeTensorClassifier classifier(TensorEnvelope(100, 20, false));
  classifier.fail = true;
  PixPtr page(pixCreate(200, 100, 8));
  BoxaPtr boxes(boxaCreate(1));
  boxaAddBox(boxes.get(), boxCreate(10, 10, 50, 20), L_INSERT);
  // Starts with a stale entry. One box gives one score, so a size of 1 after the good run means
  // that this entry is gone.
  std::vector<float> scores = {7};
  android_log::Clear();
  EXPECT_FALSE(classifier.ClassifyBoxes(page.get(), boxes.get(), &scores));
  EXPECT_TRUE(Logged("Failure processing 1pixs."));
  classifier.fail = false;
  ASSERT_TRUE(classifier.ClassifyBoxes(page.get(), boxes.get(), &scores));
  EXPECT_EQ(scores.size(), 1u);
  // A box outside the image.
  boxaAddBox(boxes.get(), boxCreate(500, 10, 50, 20), L_INSERT);
  // The first box is still valid, yet a single bad one fails the whole call. Clearing the log ties
  // the message below to this call.
  android_log::Clear();
  EXPECT_FALSE(classifier.ClassifyBoxes(page.get(), boxes.get(), &scores));
  EXPECT_TRUE(
      Logged("Invalid detection box:  Box dims: x = 500, y = 10, w = 50, h = 20 ; Pix "
             "dims:  Pix: w = 200, h = 100."));
}

// A damaged model's outputs are refused, never fatal.
TEST(TextClassifierTest, ScoresOfTheWrongShapeAreRefused) {
  PixArrayPtr crops = Crops({{30, 20}, {40, 20}});
  Columns out;
  // Takes one score too few and one too many, because a check for a minimum size alone would let
  // the 3 through.
  for (size_t scores : {size_t{1}, size_t{3}}) {
    FakeTensorClassifier classifier(TensorEnvelope(100, 20, false));
    classifier.scores_per_column = scores;
    android_log::Clear();
    EXPECT_FALSE(classifier.ProcessPixa(crops.get(), false, &out)) << scores;
    EXPECT_TRUE(Logged("The model's scores for crop 0 are not columns of 2")) << scores;
    // The per-class path must refuse the same output by itself: CombinePerClassScores would end
    // the process on a column of the wrong size.
    EXPECT_FALSE(classifier.ProcessPixa(crops.get(), true, &out)) << scores;
  }
  FakeTensorClassifier empty(TensorEnvelope(100, 20, false));
  empty.no_columns = true;
  // Per class there is nothing to combine, and CombinePerClassScores dies on an empty list, so the
  // call has to be refused before it gets there.
  EXPECT_FALSE(empty.ProcessPixa(crops.get(), true, &out));
  // No column at all scores as nothing found when one score a crop is asked for.
  ASSERT_TRUE(empty.ProcessPixa(crops.get(), false, &out));
  EXPECT_EQ(out, Columns({{kNoScore, kNoScore}}));
}

TEST(TextClassifierTest, ScoreDetectionsWritesConfidences) {
  FakeTensorClassifier classifier(TensorEnvelope(100, 20, false));
  PixPtr page(pixCreate(200, 100, 8));
  std::vector<DetectionBox> detections(2);
  for (int i = 0; i < 2; ++i) {
    // Places two 40 x 20 boxes side by side, at x = 10 and x = 60. Their height equals the model's
    // 20, so no scaling changes the width that the fake turns into a score.
    BoundingBox* b = detections[i].mutable_box();
    b->set_left(10 + 50 * i);
    b->set_top(10);
    b->set_width(40);
    b->set_height(20);
  }
  std::vector<DetectionBox*> list = {&detections[0], &detections[1]};
  ASSERT_TRUE(classifier.ScoreDetections(page.get(), &list));
  for (const DetectionBox& d : detections) {
    EXPECT_TRUE(d.has_confidence());
    // The tolerance allows the crop to come out one pixel wider or narrower, which would score
    // 0.41 or 0.39.
    EXPECT_NEAR(d.confidence(), 0.4f, 0.011f);  // width 40 at height 20
  }
  std::vector<DetectionBox*> none;
  // An empty list counts as success with nothing to do, so callers need no check of their own.
  EXPECT_TRUE(classifier.ScoreDetections(page.get(), &none));
  std::vector<float> scores;
  EXPECT_TRUE(classifier.ClassifyDetections(page.get(), {}, &scores));
  EXPECT_TRUE(scores.empty());
  // A failed run leaves the detections unchanged.
  classifier.fail = true;
  // The confidence from the earlier run is cleared, so a value written before the failure was
  // noticed would show up as present.
  detections[0].clear_confidence();
  EXPECT_FALSE(classifier.ScoreDetections(page.get(), &list));
  EXPECT_FALSE(detections[0].has_confidence());
}

// ---- Factory and set-up ----

class TesselTextClassifierTest : public ::testing::Test {
 protected:
  // Runs once for the suite. The ink graph is written here because most tests load it; tests that
  // need another graph add it to the same directory under a name of its own.
  static void SetUpTestSuite() {
    dir_ = new std::string(TempDir());
    WriteModel("ink.pb", testing::InkClassifierModel());
  }
  // Takes away the whole directory, including graphs that single tests have added.
  static void TearDownTestSuite() { std::filesystem::remove_all(*dir_); }
  // ASSERT_TRUE works in void functions and returns from this helper alone, so after a failed
  // write the calling test carries on and fails at its next check.
  static void WriteModel(const std::string& name, const norvane::tessel::ComputeGraphProto& m) {
    ASSERT_TRUE(
        file::SetContents(*dir_ + "/" + name, m.SerializeAsString(), file::Defaults()).ok());
  }
  // The flag is global and another suite points it elsewhere, so it is set anew for each test
  // here. Clearing the log keeps messages of earlier tests out of Logged().
  void SetUp() override {
    FLAGS_word_segmenter_data_dir = *dir_;
    android_log::Clear();
  }

  // The smallest settings that load: a 36 x 24 window and the ink graph. DATADIR stands for the
  // directory named by the flag and is replaced when the classifier is set up.
  static TesselTextClassifierSettings InkSettings() {
    TesselTextClassifierSettings s;
    s.set_graph_file("DATADIR/ink.pb");
    s.set_image_width(36);
    s.set_image_height(24);
    return s;
  }
  // The ink classifier in one of the network's forms, its windows half a
  // window apart.
  static std::unique_ptr<TextClassifier> MakeInk(bool specialized, bool full, int workers) {
    TesselTextClassifierSettings s = InkSettings();
    s.set_specialized_conv(specialized);
    s.set_full_specialization(full);
    s.set_num_workers(workers);
    // Half of the 36 pixel window gives a stride of 18, so neighbouring windows overlap by half.
    s.set_window_step_ratio(0.5f);
    return Make(s);
  }
  // Goes through the factory, which returns null when set-up is refused. Use MakeTessel where a
  // test needs the concrete type.
  static std::unique_ptr<TextClassifier> Make(const TesselTextClassifierSettings& s) {
    return std::unique_ptr<TextClassifier>(
        GetTextClassifierFromSettings("TesselTextClassifier", s.SerializeAsString()));
  }
  // Calls the constructor directly, so an object comes back even if set-up fails; check
  // IsInitialized(). It gives access to CutWindows, settings() and window_stride(), which the base
  // pointer from Make is not used for.
  static std::unique_ptr<TesselTextClassifier> MakeTessel(const TesselTextClassifierSettings& s) {
    TextClassifierSettings envelope;
    envelope.set_classifier_name("TesselTextClassifier");
    envelope.set_classifier_settings(s.SerializeAsString());
    return std::unique_ptr<TesselTextClassifier>(new TesselTextClassifier(envelope));
  }

  // Static because gtest builds a new fixture object for each test while the directory has to
  // outlive them.
  static std::string* dir_;
};
std::string* TesselTextClassifierTest::dir_ = nullptr;

TEST_F(TesselTextClassifierTest, FactoryRefusals) {
  EXPECT_EQ(GetTextClassifierFromSettings("NoSuchClassifier", ""), nullptr);
  EXPECT_TRUE(Logged("Invalid name: NoSuchClassifier"));

  // The width is left unset and so reads as 0, which is the first number in the expected message.
  TensorTextClassifierSettings tensor;
  tensor.set_image_height(24);
  EXPECT_EQ(GetTextClassifierFromSettings("CompaxTextClassifier", tensor.SerializeAsString()),
            nullptr);
  EXPECT_TRUE(Logged("Invalid settings: 0, 24"));

  // Built directly, so that the class and the name in the envelope can disagree.
  TextClassifierSettings envelope;
  envelope.set_classifier_name("CompaxTextClassifier");
  envelope.set_classifier_settings(InkSettings().SerializeAsString());
  TesselTextClassifier mismatch(envelope);
  EXPECT_FALSE(mismatch.IsInitialized());
  EXPECT_TRUE(Logged("Name mismatch: CompaxTextClassifier vs TesselTextClassifier"));

  // Each case makes one edit to settings that otherwise load, so the logged text can be put down
  // to that edit. The lambdas capture nothing and therefore convert to plain function pointers.
  struct Case {
    const char* what;
    void (*edit)(TesselTextClassifierSettings*);
    const char* logged;
  };
  const Case cases[] = {
      {"stride", [](TesselTextClassifierSettings* s) { s->set_window_step_ratio(0.01f); },
       "Invalid window stride: 0"},
      {"size", [](TesselTextClassifierSettings* s) { s->set_image_width(0); },
       "Invalid settings: 0, 24"},
      {"file", [](TesselTextClassifierSettings* s) { s->set_graph_file("DATADIR/none.pb"); },
       "Load failed: "},
      {"specialised size",
       [](TesselTextClassifierSettings* s) {
         // The specialised convolution accepts the 36 x 24 window used elsewhere in this suite; 24
         // x 24 is refused with a log line and a null result.
         s->set_specialized_conv(true);
         s->set_image_width(24);
       },
       "Invalid image size"},
  };
  for (const Case& c : cases) {
    // Starts from fresh settings on each turn, so that edits do not pile up from case to case.
    TesselTextClassifierSettings s = InkSettings();
    c.edit(&s);
    android_log::Clear();
    EXPECT_EQ(Make(s), nullptr) << c.what;
    EXPECT_TRUE(Logged(c.logged)) << c.what;
  }
  // The counterpart to the refusals: unedited settings load. DATADIR has been replaced in the
  // stored settings, and without a step ratio the stride is the full window width, 36.
  std::unique_ptr<TesselTextClassifier> ok = MakeTessel(InkSettings());
  EXPECT_TRUE(ok->IsInitialized());
  EXPECT_EQ(ok->settings().graph_file(), *dir_ + "/ink.pb");
  EXPECT_EQ(ok->window_stride(), 36);
}

TEST_F(TesselTextClassifierTest, SpecialisedModelOfAnotherSizeIsFatalAtSetUp) {
  WriteModel("square.pb", testing::RandomClassifierModel(testing::ClassifierNetShape()));
  TesselTextClassifierSettings s = InkSettings();
  // The settings keep the 36 x 24 window, which the full form accepts with the ink graph. It is
  // the graph that does not fit, and this ends the process where bad settings would return null.
  s.set_graph_file("DATADIR/square.pb");
  s.set_full_specialization(true);
  EXPECT_DEATH(Make(s), "do not read the front layer");
}

TEST_F(TesselTextClassifierTest, Windows) {
  struct Case {
    int crop_width;
    int stride;
    std::vector<int> offsets;
  };
  // With width 100 and stride 36, windows start at 0 and 36; one at 72 would end at 108, so the
  // last is pulled back to 100 - 36 = 64. Width 37 gives 0 and 1 by the same rule, so the crop's
  // right edge is covered.
  for (const Case& c : {Case{100, 36, {0, 36, 64}}, Case{100, 18, {0, 18, 36, 54, 64}},
                        Case{36, 36, {0}}, Case{37, 36, {0, 1}}}) {
    EXPECT_EQ(TesselTextClassifier::WindowOffsets(c.crop_width, 36, c.stride), c.offsets)
        << c.crop_width << " / " << c.stride;
  }
  std::unique_ptr<TesselTextClassifier> classifier = MakeTessel(InkSettings());
  PixArrayPtr windows(pixaCreate(0));
  PixPtr narrow(pixCreate(20, 24, 8));
  // A crop narrower than the window still yields one window, and at full size, because the network
  // takes a fixed 36 x 24 input.
  ASSERT_TRUE(classifier->CutWindows(narrow.get(), windows.get()));
  ASSERT_EQ(pixaGetCount(windows.get()), 1);
  PixPtr w(pixaGetPix(windows.get(), 0, L_CLONE));
  EXPECT_EQ(pixGetWidth(w.get()), 36);
  EXPECT_EQ(pixGetHeight(w.get()), 24);
  PixPtr wide(pixCreate(100, 24, 8));
  ASSERT_TRUE(classifier->CutWindows(wide.get(), windows.get()));
  // CutWindows adds to the array it is given: one window from the narrow crop plus three from the
  // wide one, at 0, 36 and 64.
  EXPECT_EQ(pixaGetCount(windows.get()), 4);
}

// Windows are read from the crop in place rather than cut out; a crop of
// any shape must score exactly as its windows cut out one by one do (the
// most of them in single-score mode, their average per class).
TEST_F(TesselTextClassifierTest, CropsScoreAsTheirWindowsCutOut) {
  TesselTextClassifierSettings s = InkSettings();
  s.set_window_step_ratio(0.5f);
  s.set_handle_vertical_lines(true);
  // Applies to the per-class result alone. The single score stays the maximum over the windows,
  // which is why the two modes are compared with different references below.
  s.set_score_combination(AVERAGE);
  std::unique_ptr<TesselTextClassifier> classifier = MakeTessel(s);
  ASSERT_TRUE(classifier->IsInitialized());
  struct Case {
    const char* what;
    int width, height;
  };
  // The shapes cover the separate paths: several windows, two windows one pixel apart, exactly
  // one, scaling down from 31 rows, scaling up from 20, a crop narrower than the window, and a
  // tall crop that is turned.
  const Case kCases[] = {
      {"wide", 100, 24}, {"one pixel over", 37, 24}, {"one window", 36, 24}, {"higher", 90, 31},
      {"lower", 80, 20}, {"narrow", 20, 24},         {"vertical", 24, 70},
  };
  for (const Case& c : kCases) {
    // Faint edges that grow denser along the line, so that each window
    // scores differently (strong ink would score 1 everywhere).
    PixPtr crop(pixCreate(c.width, c.height, 8));
    for (int y = 0; y < c.height; ++y) {
      for (int x = 0; x < c.width; ++x) {
        const int along = c.width >= c.height ? x : y;
        // The remainder runs from 0 to 96, so a pixel is an edge with a share of about along / 97:
        // none at position 0, about half near 48 and all from 97 on. The multipliers scatter the
        // edges instead of lining them up.
        const bool edge = (x * 7919 + y * 104729) % 97 < along;
        pixSetPixel(crop.get(), x, y, edge ? 130 : 128);
      }
    }
    PixArrayPtr crops(pixaCreate(1));
    // The array takes over the clone, so crop keeps its own reference for CutWindows further down.
    pixaAddPix(crops.get(), pixClone(crop.get()), L_INSERT);
    Columns single, per_class;
    ASSERT_TRUE(classifier->ProcessPixa(crops.get(), false, &single)) << c.what;
    ASSERT_TRUE(classifier->ProcessPixa(crops.get(), true, &per_class)) << c.what;

    PixArrayPtr windows(pixaCreate(0));
    ASSERT_TRUE(classifier->CutWindows(crop.get(), windows.get())) << c.what;
    Columns window_single, window_classes;
    // Each cut window already has the size of the network's input, so it is scored as a crop with
    // one window, giving one value per window to fold by hand.
    ASSERT_TRUE(classifier->ProcessPixa(windows.get(), false, &window_single)) << c.what;
    ASSERT_TRUE(classifier->ProcessPixa(windows.get(), true, &window_classes)) << c.what;
    float most = kNoScore;
    for (float score : window_single[0]) most = std::max(most, score);
    std::vector<float> average;
    CombinePerClassScores(window_classes, AVERAGE, 2, &average);
    // Compared exactly and not within a tolerance: reading windows in place has to produce the
    // same network input, bit for bit, as cutting them out.
    EXPECT_EQ(single[0][0], most) << c.what;
    EXPECT_EQ(per_class[0], average) << c.what;
  }
}

TEST_F(TesselTextClassifierTest, ExpandToAspectRatio) {
  TesselTextClassifierSettings s = InkSettings();
  s.set_expand_to_aspect_ratio(true);
  std::unique_ptr<TesselTextClassifier> classifier = MakeTessel(s);
  // A page whose pixel value is its column, so the crop shows where it came
  // from.
  PixPtr page(pixCreate(120, 60, 8));
  for (int y = 0; y < 60; ++y) {
    // Columns run from 0 to 119 and so fit in 8 bits without wrapping, which makes each value name
    // one column.
    for (int x = 0; x < 120; ++x) pixSetPixel(page.get(), x, y, x);
  }
  DetectionBox d;
  d.mutable_box()->set_left(40);
  d.mutable_box()->set_top(10);
  d.mutable_box()->set_width(30);
  // The height already equals the model's 24, so the crop is not scaled and pixel values pass
  // through unblended.
  d.mutable_box()->set_height(24);
  PixArrayPtr crops(pixaCreate(0));
  ASSERT_TRUE(classifier->PrepareDetectionPixa(page.get(), {&d}, crops.get()));
  ASSERT_EQ(pixaGetCount(crops.get()), 1);
  PixPtr crop(pixaGetPix(crops.get(), 0, L_CLONE));
  ASSERT_EQ(pixGetWidth(crop.get()), 36);
  ASSERT_EQ(pixGetHeight(crop.get()), 24);
  l_uint32 left = 0, right = 0;
  pixGetPixel(crop.get(), 0, 5, &left);
  pixGetPixel(crop.get(), 35, 5, &right);
  // The window's ratio is 36 / 24 = 1.5, so a box 24 high is widened from 30 to 36, three pixels
  // on either side. It then covers columns 40 - 3 = 37 to 37 + 35 = 72.
  EXPECT_EQ(left, 37u);
  EXPECT_EQ(right, 72u);
  // A box that cannot be cut out fails the call only, as does one far
  // larger than the page (its cut would be allocated whole).
  d.mutable_box()->set_left(100000);
  EXPECT_FALSE(classifier->PrepareDetectionPixa(page.get(), {&d}, crops.get()));
  // The left edge goes back into the page so that the height alone is at fault. The message names
  // the box as given, 30 wide, and not a widened one.
  d.mutable_box()->set_left(0);
  d.mutable_box()->set_height(2000000000);
  EXPECT_FALSE(classifier->PrepareDetectionPixa(page.get(), {&d}, crops.get()));
  EXPECT_TRUE(Logged("Invalid detection box: 30 x 2000000000"));
}

// ---- The ink classifier on rendered text ----

struct Page {
  PixPtr pix;
  std::vector<Box*> text_boxes;  // owned by `boxes`
  BoxaPtr boxes;                 // text lines, then blank regions
  // Boxes with an index below this hold text and the rest are blank, so the order in which boxes
  // are added matters to ExpectInkScores.
  int num_text = 0;
};

Page RenderPage() {
  std::unique_ptr<testing::TextRenderer> r =
      testing::TextRenderer::Open(testing::kDejaVuSansPath, 22);
  CHECK(r != nullptr);
  Page page;
  page.pix.reset(pixCreate(480, 160, 8));
  // Sets all bits, which makes an 8-bit page white (255). The text is then drawn with value 0.
  pixSetAll(page.pix.get());
  page.boxes.reset(boxaCreate(0));
  const char* lines[] = {"Hello quick world", "brown fox 42"};
  for (int i = 0; i < 2; ++i) {
    testing::RenderedLine line;
    CHECK(r->DrawLine(page.pix.get(), lines[i], 12, 36 + 60 * i, 0, &line));
    // Grows the ink's bounding box by 3 pixels on each side, hence 6 in width and height, so that
    // strokes do not touch the crop's border.
    boxaAddBox(page.boxes.get(),
               boxCreate(line.ink.x - 3, line.ink.y - 3, line.ink.w + 6, line.ink.h + 6), L_INSERT);
  }
  page.num_text = 2;
  // The blank regions have to stay clear of both drawn lines; moving or lengthening the text means
  // checking these boxes again.
  boxaAddBox(page.boxes.get(), boxCreate(300, 20, 150, 30), L_INSERT);
  boxaAddBox(page.boxes.get(), boxCreate(250, 110, 40, 30), L_INSERT);
  return page;
}

// Relies on text boxes coming before blank ones. The wide gap between 0.9 and 0.1 leaves room for
// small differences between the network's forms.
void ExpectInkScores(const std::vector<float>& scores, int num_text, const std::string& what) {
  for (size_t i = 0; i < scores.size(); ++i) {
    if (static_cast<int>(i) < num_text) {
      EXPECT_GT(scores[i], 0.9f) << what << " text box " << i;
    } else {
      EXPECT_LT(scores[i], 0.1f) << what << " blank box " << i;
    }
  }
}

TEST_F(TesselTextClassifierTest, InkClassifierSeparatesTextFromBlank) {
  const Page page = RenderPage();
  const int n = boxaGetCount(page.boxes.get());
  struct Mode {
    const char* what;
    bool specialized;
    bool full;
    int workers;
  };
  // Runs the same page through the general network and both specialised forms, with 0, 2 and 3
  // workers, so that each has to separate text from blank by itself.
  for (const Mode& m : {Mode{"general", false, false, 0}, Mode{"front layer", true, false, 2},
                        Mode{"full", false, true, 3}}) {
    std::unique_ptr<TextClassifier> classifier = MakeInk(m.specialized, m.full, m.workers);
    ASSERT_NE(classifier, nullptr) << m.what;
    std::vector<float> scores;
    ASSERT_TRUE(classifier->ClassifyBoxes(page.pix.get(), page.boxes.get(), &scores)) << m.what;
    ASSERT_EQ(scores.size(), static_cast<size_t>(n));
    ExpectInkScores(scores, page.num_text, m.what);

    // Created at full size first, because list keeps pointers into it and growing the vector would
    // leave them dangling.
    std::vector<DetectionBox> detections(n);
    std::vector<DetectionBox*> list;
    for (int i = 0; i < n; ++i) {
      l_int32 x, y, w, h;
      boxaGetBoxGeometry(page.boxes.get(), i, &x, &y, &w, &h);
      BoundingBox* b = detections[i].mutable_box();
      b->set_left(x);
      b->set_top(y);
      b->set_width(w);
      b->set_height(h);
      list.push_back(&detections[i]);
    }
    ASSERT_TRUE(classifier->ScoreDetections(page.pix.get(), &list)) << m.what;
    std::vector<float> confidences;
    for (const DetectionBox& d : detections) confidences.push_back(d.confidence());
    ExpectInkScores(confidences, page.num_text, std::string(m.what) + " detections");

    std::vector<std::vector<float>> per_class;
    ASSERT_TRUE(classifier->ClassifyDetectionsPerClass(page.pix.get(), {list.begin(), list.end()},
                                                       &per_class));
    ASSERT_EQ(per_class.size(), static_cast<size_t>(n));
    for (int i = 0; i < n; ++i) {
      ASSERT_EQ(per_class[i].size(), 2u);
      // InkSettings sets no score combination, so this also pins down that the default folds
      // windows by MAX: the largest class 1 value is then the single score.
      EXPECT_EQ(per_class[i][1], confidences[i]) << "MAX of class 1 is the single score";
    }
  }
}

// Whether each detection reaches a floor is told from a crop's first and
// middle windows where one of them does, else from all of them: the answer
// is that of the scores whatever the floor, also for a crop whose only ink
// is at its far end. The first windows are scaled alone: small print is
// scaled down a little (the linear scaler), large print a lot (the area
// map).
TEST_F(TesselTextClassifierTest, DetectionsReachAnswersAsTheScores) {
  std::unique_ptr<testing::TextRenderer> r =
      testing::TextRenderer::Open(testing::kDejaVuSansPath, 22);
  std::unique_ptr<testing::TextRenderer> large =
      testing::TextRenderer::Open(testing::kDejaVuSansPath, 52);
  ASSERT_NE(r, nullptr);
  ASSERT_NE(large, nullptr);
  PixPtr pix(pixCreate(640, 240, 8));
  pixSetAll(pix.get());
  std::vector<BoundingBox> boxes;
  auto add = [&boxes](int x, int y, int w, int h) {
    BoundingBox& b = boxes.emplace_back();
    b.set_left(x);
    b.set_top(y);
    b.set_width(w);
    b.set_height(h);
  };
  testing::RenderedLine first, last;
  ASSERT_TRUE(r->DrawLine(pix.get(), "Hello quick world", 12, 36, 0, &first));
  // Starts at x = 540 on a page 640 wide, so the full-width box made from it below has its ink
  // beyond both the first and the middle window.
  ASSERT_TRUE(r->DrawLine(pix.get(), "fox 42", 540, 100, 0, &last));
  add(first.ink.x - 3, first.ink.y - 3, first.ink.w + 6, first.ink.h + 6);
  add(0, last.ink.y - 3, 640, last.ink.h + 6);  // blank but for its last eighth
  add(300, 20, 150, 30);                         // blank
  testing::RenderedLine big;
  ASSERT_TRUE(large->DrawLine(pix.get(), "Large print", 20, 160, 0, &big));
  add(big.ink.x - 4, big.ink.y - 4, big.ink.w + 8, big.ink.h + 8);
  // Sized once before addresses are taken; list points into this vector.
  std::vector<DetectionBox> detections(boxes.size());
  std::vector<const DetectionBox*> list;
  for (size_t i = 0; i < boxes.size(); ++i) {
    *detections[i].mutable_box() = boxes[i];
    list.push_back(&detections[i]);
  }
  struct Mode {
    const char* what;
    bool full;
    int workers;
  };
  for (const Mode& m : {Mode{"general", false, 0}, Mode{"general on workers", false, 3},
                        Mode{"full", true, 2}}) {
    std::unique_ptr<TextClassifier> classifier = MakeInk(false, m.full, m.workers);
    ASSERT_NE(classifier, nullptr) << m.what;
    std::vector<float> scores;
    ASSERT_TRUE(classifier->ClassifyDetections(pix.get(), list, &scores)) << m.what;
    ASSERT_EQ(scores.size(), boxes.size());
    EXPECT_GT(scores[1], 0.9f) << m.what << ": the far end's ink counts";
    EXPECT_GT(scores[3], 0.9f) << m.what << ": large print";
    // Using scores themselves as floors tests the tie, where the shortcut must agree with the full
    // scores on whether an equal value counts. A floor of 0.95 or 2 can force a look at the
    // remaining windows.
    for (float floor : {-2.0f, 0.05f, 0.5f, 0.95f, scores[0], scores[1], scores[3], 2.0f}) {
      std::vector<bool> reached;
      ASSERT_TRUE(classifier->DetectionsReach(pix.get(), list, floor, &reached)) << m.what;
      // ScoresReach applied to the complete scores is the reference, so the shortcut may save work
      // but not change an answer.
      EXPECT_EQ(reached, ScoresReach(scores, floor)) << m.what << " at floor " << floor;
    }
  }
}

TEST_F(TesselTextClassifierTest, FailedModelRunIsFalse) {
  // A graph whose output does not depend on the windows: 3 values for any
  // batch, which never divides into 2 windows.
  norvane::tessel::ModelBuilder b;
  // The input is declared but no operation reads it, which is what makes the output size
  // independent of the batch.
  b.Input("input");
  b.Parameter("p", {1, 1, 1, 2}, {1, 1});
  // Three outputs by two inputs need six weights. Multiplied with the single row p, they give y
  // three values.
  b.Parameter("w", {3, 1, 1, 2}, std::vector<float>(6, 0.5f));
  b.Op("Gemm", {"p", "w"}, {"y"});
  b.Output("y");
  WriteModel("bad.pb", b.BuildEmbedded());
  TesselTextClassifierSettings s = InkSettings();
  s.set_graph_file("DATADIR/bad.pb");
  std::unique_ptr<TextClassifier> classifier = Make(s);
  // Loading succeeds, because the mismatch between output and batch comes to light when the model
  // runs.
  ASSERT_NE(classifier, nullptr);
  PixPtr page(pixCreate(200, 60, 8));
  BoxaPtr boxes(boxaCreate(1));
  // The box is 60 wide and already 24 high, so windows start at 0 and 60 - 36 = 24. Two windows
  // need an even number of values, and the graph gives 3.
  boxaAddBox(boxes.get(), boxCreate(0, 0, 60, 24), L_INSERT);
  std::vector<float> scores;
  EXPECT_FALSE(classifier->ClassifyBoxes(page.get(), boxes.get(), &scores));
  // The number in the message counts crops and not windows: one box, though it gave two windows.
  EXPECT_TRUE(Logged("Failure processing 1pixs."));
}

// ---- The compiled-model classifier on the fake line models ----

TEST(CompaxTextClassifierTest, RunsOnFakeModels) {
  testing::RegisterFakeLineModels();
  const util::ScratchDir scratch("text_classifier_");
  ASSERT_FALSE(scratch.path().empty());
  const std::string dir = scratch.path();
  testing::WriteFakeWeights(dir);
  // Overwrites the global flag that the Tessel suite also uses; that suite sets it again in
  // SetUp().
  FLAGS_word_segmenter_data_dir = dir;
  TensorTextClassifierSettings s;
  s.set_image_width(64);
  s.set_image_height(8);
  // Five classes instead of two, so a class count fixed at 2 on the per-class path would fail
  // here.
  s.set_num_classes(5);
  s.set_num_workers(2);
  TensorflowLstmClientSettings* c = s.mutable_lstm_client_settings();
  c->set_model_dir("DATADIR");
  c->set_conv_model_name("FakeSumConv");
  c->set_lstm_model_name("FakeMatrixLstm");
  c->set_batch_size(4);
  c->set_chunk_width(8);
  c->set_left_padding(4);
  c->set_right_padding(4);
  std::unique_ptr<TextClassifier> classifier(
      GetTextClassifierFromSettings("CompaxTextClassifier", s.SerializeAsString()));
  ASSERT_NE(classifier, nullptr);
  classifier->SetNumThreads(1);
  EXPECT_EQ(classifier->GetNumThreads(), 1);

  PixPtr page(pixCreate(200, 40, 8));
  for (int y = 0; y < 40; ++y) {
    // A pattern that varies along both axes, so that crops from different places have different
    // content and swapped results can be noticed.
    for (int x = 0; x < 200; ++x) pixSetPixel(page.get(), x, y, (x * 7 + y * 3) % 256);
  }
  std::vector<DetectionBox> detections(3);
  std::vector<const DetectionBox*> list;
  for (int i = 0; i < 3; ++i) {
    BoundingBox* b = detections[i].mutable_box();
    // The boxes are 40, 45 and 50 wide and also differ in position. The last one ends at x = 180
    // and y = 31, so they lie inside the 200 x 40 page.
    b->set_left(10 + 60 * i);
    b->set_top(5 + 5 * i);
    b->set_width(40 + 5 * i);
    b->set_height(16);
    list.push_back(&detections[i]);
  }
  std::vector<std::vector<float>> per_class;
  ASSERT_TRUE(classifier->ClassifyDetectionsPerClass(page.get(), list, &per_class));
  ASSERT_EQ(per_class.size(), 3u);

  // The same crops straight through the client, folded by MAX.
  CompaxLstmClient client(s.lstm_client_settings());
  PixArrayPtr crops(pixaCreate(0));
  for (int i = 0; i < 3; ++i) {
    // Crops are cut one box at a time and added to the same array, keeping the order of
    // detections. The height of 8 has to equal image_height above, or the client would see other
    // pixels than the classifier.
    BoxaPtr one(boxaCreate(1));
    const BoundingBox& b = detections[i].box();
    boxaAddBox(one.get(), boxCreate(b.left(), b.top(), b.width(), b.height()), L_INSERT);
    ASSERT_TRUE(CropBoxes(page.get(), one.get(), 8, false, crops.get()));
  }
  LineScores want;
  ASSERT_TRUE(client.ComputeScores(crops.get(), true, &want).ok());
  ASSERT_EQ(want.size(), 3u);
  for (int i = 0; i < 3; ++i) {
    ASSERT_EQ(per_class[i].size(), 5u);
    for (int k = 0; k < 5; ++k) {
      float most = kNoScore;
      // Folds the crop's columns class by class, starting from kNoScore, the value that stands for
      // no score.
      for (const std::vector<float>& column : want[i]) most = std::max(most, column[k]);
      EXPECT_FLOAT_EQ(per_class[i][k], most) << i << "," << k;
    }
  }
  // A failed compiled run fails the call.
  testing::FailFakeRuns(true);
  // An EXPECT and not an ASSERT, so that a failure here still reaches the line that switches fake
  // failures off again for later tests.
  EXPECT_FALSE(classifier->ClassifyDetectionsPerClass(page.get(), list, &per_class));
  testing::FailFakeRuns(false);
}

}  // namespace
}  // namespace scene
}  // namespace ocr
