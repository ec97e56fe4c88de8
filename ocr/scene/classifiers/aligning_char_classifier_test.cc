/*
 * Tests the feature-based classifier through a subclass that returns its features as scores, so
 * what reached the scorer can be inspected directly. A Fixture holds editable settings and class
 * info; a test changes them first and then calls Make, which writes the info file to a scratch
 * directory and builds the classifier from it. Setup errors are checked with death tests, and
 * recoverable ones by counting log records, which are cleared just before the call under test.
 */
#include "ocr/scene/classifiers/aligning_char_classifier.h"

#include <leptonica/allheaders.h>
#include <stdlib.h>

#include <memory>
#include <string>
#include <vector>

#include "gtest/gtest.h"
#include "ocr/scene/internal/leptonica_util.h"
#include "ocr/scene/proto/feature_portable.pb.h"
#include "ocr/scene/utils/data_dirs.h"
#include "platform/android/log.h"
#include "util/files/file.h"
#include "util/testing/scratch_dir.h"

namespace ocr {
namespace scene {
namespace {

// Counts records that contain the text, not occurrences of it, over everything logged since the
// last Clear.
int CountLogged(const std::string& text) {
  int n = 0;
  for (const android_log::Record& r : android_log::Records()) {
    if (r.text.find(text) != std::string::npos) ++n;
  }
  return n;
}

// Scores are the features themselves, or zeros of the class count when there
// are none; remembers the last features it saw.
class EchoClassifier : public AligningCharClassifier {
 public:
  explicit EchoClassifier(const CharClassifierSettings& s) : AligningCharClassifier(s) {}
  bool ClassifyFeatures(const std::vector<float>& features, std::vector<float>* scores) override {
    // Stored before the result is decided, so a test can see the input even when scoring returns
    // false. An empty vector gives empty scores and false.
    last_features = features;
    *scores = features;
    return !features.empty();
  }
  // Differs from the length the real features have below, so a vector of three zeros can only come
  // from the fallback in AlignBox.
  int NumFeatureInputs() const override { return 3; }
  std::vector<float> last_features;
};

struct Fixture {
  util::ScratchDir scratch{"aligning_char_classifier_"};
  // Must stay below scratch, because members are initialised in declaration order and this one
  // reads it.
  std::string dir = scratch.path();
  ClassifierInfo info;
  AbeCharClassifierSettings settings;

  Fixture() {
    info.add_class_labels("a");
    info.add_class_labels("b");
    settings.set_classifier_path("DATADIR/model");
    // The flag is global, so the Fixture created last decides where "DATADIR" points.
    FLAGS_word_segmenter_data_dir = dir;
  }
  std::unique_ptr<EchoClassifier> Make() {
    // Written on each call, so changes to info count up to this moment and are ignored by
    // classifiers already built.
    CHECK(file::SetContents(dir + "/model.info", info.SerializeAsString(), file::Defaults()).ok());
    CharClassifierSettings envelope;
    envelope.set_classifier_name("EchoClassifier");
    envelope.set_classifier_settings(settings.SerializeAsString());
    return std::make_unique<EchoClassifier>(envelope);
  }
};

OcrFeaturesSettings Features(const std::string& name) {
  OcrFeaturesSettings f;
  f.set_features_name(name);
  // This extractor needs nested settings that name an inner feature; the others are requested by
  // name alone.
  if (name == "AlignedFeatures") {
    AlignedFeaturesSettings a;
    a.add_features_names("OcrShapesHogFeatures");
    f.set_features_settings(a.SerializeAsString());
  }
  return f;
}

TEST(AligningCharClassifierTest, InfoFilePath) {
  EXPECT_EQ(AligningCharClassifier::InfoFilePath("DATADIR/x", "/d"), "/d/x.info");
  // Only the first marker is replaced, so the second survives as the file name.
  EXPECT_EQ(AligningCharClassifier::InfoFilePath("DATADIR/DATADIR", "/d"), "/d/DATADIR.info");
  EXPECT_EQ(AligningCharClassifier::InfoFilePath("/m/x", "/d"), "/m/x.info");
}

TEST(AligningCharClassifierTest, ConstructionReadsInfoForEveryLanguage) {
  // The language must not affect loading: the two labels from the Fixture give two classes each
  // time.
  for (const char* language : {"", "zh-Hant", "ja", "xko", "ZH"}) {
    Fixture f;
    f.info.set_language(language);
    auto classifier = f.Make();
    EXPECT_EQ(classifier->NumOfClasses(), 2) << language;
  }
  Fixture f;
  f.settings.set_classifier_path("DATADIR/missing");
  CharClassifierSettings envelope;
  envelope.set_classifier_settings(f.settings.SerializeAsString());
  // The path resolves to a file that was not written, and the constructor adds that path to its
  // fatal message. EXPECT_DEATH runs the statement in a child process, so the abort does not end
  // the test.
  EXPECT_DEATH(EchoClassifier{envelope}, "missing.info");
  EXPECT_DEATH(EchoClassifier{CharClassifierSettings()}, "settings.has_classifier_settings\\(\\)");
  Fixture t;
  t.settings.set_score_temperature(0);
  // Make writes a valid info file first, so construction gets as far as the temperature check.
  EXPECT_DEATH(t.Make(), "score_temperature\\(\\) > 0.");
  Fixture u;
  u.settings.add_features()->set_features_name("Unknown");
  // The expected text differs from the constructor's own "Failed to create feature", so the abort
  // comes from inside the extractor factory, before the null check.
  EXPECT_DEATH(u.Make(), "Invalid features name Unknown");
}

TEST(AligningCharClassifierTest, CanAlignPix) {
  struct Case {
    std::vector<std::string> names;
    bool can;
  };
  // Two aligned extractors are refused just like none, because the chain must have length one.
  const Case cases[] = {{{"AlignedFeatures"}, true},
                        {{"OcrShapesHogFeatures"}, false},
                        {{"AlignedFeatures", "AlignedFeatures"}, false},
                        {{}, false}};
  for (const Case& c : cases) {
    Fixture f;
    for (const std::string& n : c.names) *f.settings.add_features() = Features(n);
    EXPECT_EQ(f.Make()->CanAlignPix(), c.can) << c.names.size();
  }
}

TEST(AligningCharClassifierTest, PostprocessScores) {
  struct Case {
    float temperature;
    bool normalizer;
    std::vector<float> in, out;
    int negative_lines;
  };
  // With offset 1 and scale 2, 0.25 becomes -1.5 and is clamped, while 2 stays 2. NaN counts as a
  // negative line. Two zeros under temperature 2 log a different message, so their count is 0.
  const Case cases[] = {
      {1.0f, false, {0.5f, -0.2f}, {0.5f, 0.0f}, 1},
      {2.0f, false, {0.5f, 0.5f}, {0.5f, 0.5f}, 0},
      {2.0f, false, {0.6f, 0.2f}, {0.9f, 0.1f}, 0},
      {1.0f, true, {0.25f, 2.0f}, {0.0f, 2.0f}, 1},
      {2.0f, false, {0.0f, 0.0f}, {0.0f, 0.0f}, 0},
      {1.0f, false, {std::nanf(""), 0.3f}, {0.0f, 0.3f}, 1},
  };
  for (const Case& c : cases) {
    Fixture f;
    f.settings.set_score_temperature(c.temperature);
    if (c.normalizer) {
      f.info.mutable_score_normalizer()->set_offset(1.0f);
      f.info.mutable_score_normalizer()->set_scale(2.0f);
    }
    auto classifier = f.Make();
    // Cleared after Make so that only lines from PostprocessScores are counted.
    android_log::Clear();
    std::vector<float> out;
    classifier->PostprocessScores(c.in, &out);
    ASSERT_EQ(out.size(), c.out.size());
    for (size_t i = 0; i < out.size(); ++i) EXPECT_NEAR(out[i], c.out[i], 1e-6) << i;
    EXPECT_EQ(CountLogged("Negative score for class "), c.negative_lines) << c.in[0];
  }
}

TEST(AligningCharClassifierTest, ClassifyAndAlignComputeFeatures) {
  Fixture f;
  *f.settings.add_features() = Features("AlignedFeatures");
  auto classifier = f.Make();
  PixPtr pix(pixCreate(30, 20, 8));
  pixSetAll(pix.get());
  // Clears a 10 by 12 block to black on the white image, which becomes the foreground after
  // thresholding at 128. It spans x 8 to 17 and so lies inside the box used below.
  pixRasterop(pix.get(), 8, 4, 10, 12, PIX_CLR, nullptr, 0, 0);
  PixPtr binary(pixConvertTo1(pix.get(), 128));
  BoxPtr box(boxCreate(2, 0, 24, 20));
  std::vector<float> scores;
  ASSERT_TRUE(classifier->Classify(pix.get(), binary.get(), box.get(), &scores));
  const std::vector<float> classified = classifier->last_features;
  EXPECT_EQ(classified.size(), 5 + 144u);
  BoxPtr aligned(classifier->ClassifyAndAlignPix(pix.get(), binary.get(), box.get(), &scores));
  ASSERT_NE(aligned.get(), nullptr);
  // Both paths go through ComputeFeatures, so the scorer must see identical input.
  EXPECT_EQ(classifier->last_features, classified);
  EXPECT_EQ(aligned->x, 2);
  EXPECT_EQ(aligned->w, 24);

  // A box outside the image: no features, so zeros of the input length.
  BoxPtr outside(boxCreate(100, 100, 5, 5));
  android_log::Clear();
  // Classify gives up before scoring, so last_features still holds the earlier vector here.
  EXPECT_FALSE(classifier->Classify(pix.get(), binary.get(), outside.get(), &scores));
  EXPECT_EQ(CountLogged("Failed to calculate feature AlignedFeatures"), 1);
  // The aligning path scores the same box anyway, which replaces last_features with the fallback
  // zeros.
  aligned.reset(classifier->ClassifyAndAlignPix(pix.get(), binary.get(), outside.get(), &scores));
  EXPECT_EQ(classifier->last_features, std::vector<float>(3, 0.0f));
}

}  // namespace
}  // namespace scene
}  // namespace ocr
