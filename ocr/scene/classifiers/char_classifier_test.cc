/*
 * Checks the base CharClassifier through FixedClassifier, a stub that returns scores set by the
 * test, so a result depends on the base class alone. The label tests build small vocabularies and
 * read them back, the candidate tests run selection and sorting over known scores, and the last
 * two cover the unimplemented defaults and creation by name. Misuse is expected to stop the
 * process, so those cases are death tests matched on the text of the failed check.
 */
#include "ocr/scene/classifiers/char_classifier.h"

#include <leptonica/allheaders.h>

#include <cmath>
#include <limits>
#include <string>
#include <utility>
#include <vector>

#include "gtest/gtest.h"
#include "ocr/scene/internal/leptonica_util.h"
#include "platform/android/log.h"

namespace ocr {
namespace scene {
namespace {

// The records pile up until android_log::Clear(), so clear them first when a match must come from
// the call under test.
bool Logged(const std::string& text) {
  for (const android_log::Record& r : android_log::Records()) {
    if (r.text.find(text) != std::string::npos) return true;
  }
  return false;
}

// A classifier whose scores and Classify result are fixed by the test.
class FixedClassifier : public CharClassifier {
 public:
  explicit FixedClassifier(const std::vector<std::string>& labels) { SetClassLabels(labels); }
  // The constructor the registry uses. The settings string becomes label 0, which lets a test see
  // that the envelope arrived; "b" is there because a vocabulary needs two labels.
  explicit FixedClassifier(const CharClassifierSettings& settings) {
    SetClassLabels({settings.classifier_settings(), "b"});
  }
  bool Classify(Pix*, Pix*, Box*, std::vector<float>* scores) override {
    *scores = scores_;
    return result_;
  }
  // Gives every box the same scores. Each box is cloned before L_INSERT, so aligned_boxes owns its
  // own reference and the caller's array keeps its boxes.
  void ClassifyBatch(Pix*, Pix*, Boxa* boxes, std::vector<std::vector<float>>* all_scores,
                     Boxa* aligned_boxes, std::vector<std::vector<float>>*) override {
    CHECK(aligned_boxes != nullptr);  // The base hands a scratch array.
    for (int i = 0; i < boxaGetCount(boxes); ++i) {
      all_scores->push_back(scores_);
      boxaAddBox(aligned_boxes, boxaGetBox(boxes, i, L_CLONE), L_INSERT);
    }
  }
  // Nothing ties its length to the number of labels; a test must set one score per class itself.
  std::vector<float> scores_;
  bool result_ = true;
};

REGISTER_CHAR_CLASSIFIER(FixedClassifier, "./ocr/scene/classifiers/char_classifier_test");

TEST(CharClassifierLabelsTest, FatalLabelLists) {
  struct Case {
    std::vector<std::string> labels;
    const char* death;
  };
  // With "a", "b", "a" the label map holds two keys for three class ids, so 2 >= 3 fails. The byte
  // 0xff cannot occur in UTF-8, which makes the last label undecodable.
  const Case cases[] = {
      {{"a", "b", "a"}, "label2classid_map_.size\\(\\) >= classid2label_map_.size\\(\\)"},
      {{"a"}, "class_labels.size\\(\\) >= 2"},
      {{"a", ""}, "!class_label.empty\\(\\)"},
      {{"a", "\xff"}, "Error decoding "},
  };
  for (const Case& c : cases) {
    EXPECT_DEATH(FixedClassifier{c.labels}, c.death) << c.labels.size();
  }
  // Repeated multi-character labels add their characters as keys.
  FixedClassifier ok({"ab", "ab"});
  // "ab" twice passes the same size check: the keys "ab", "a" and "b" make three against two ids.
  // Lookups then give the first class, 0.
  EXPECT_EQ(ok.NumOfClasses(), 2);
  EXPECT_EQ(ok.ClassIdOf("ab"), 0);
  EXPECT_EQ(ok.ClassIdOf("b"), 0);
}

TEST(CharClassifierLabelsTest, CharactersOfLabels) {
  struct Case {
    std::string label;
    std::vector<std::string> chars;
    bool multi;
  };
  // A class is multi-codepoint when one of its pieces is longer than one character: "ff" is, while
  // "ab" splits into two single characters. "___" stays whole and counts as three, the empty
  // pieces of "_x__" are dropped, and the two bytes of 0xc3 0xa9 are one character.
  const Case cases[] = {
      {"_ff_i", {"ff", "i"}, true}, {"_", {"_"}, false},    {"___", {"___"}, true},
      {"\xc3\xa9", {"\xc3\xa9"}, false}, {"ab", {"a", "b"}, false}, {"_x__", {"x"}, false},
  };
  for (const Case& c : cases) {
    // "z" takes id 0, so the label under test has id 1.
    FixedClassifier classifier({"z", c.label});
    std::vector<std::string> chars;
    classifier.GetClassChars(1, &chars);
    EXPECT_EQ(chars, c.chars) << c.label;
    EXPECT_EQ(classifier.IsMultiCodepointClass(1), c.multi) << c.label;
    EXPECT_FALSE(classifier.IsMultiCodepointClass(0));
    std::string label;
    classifier.GetClassLabel(1, &label);
    EXPECT_EQ(label, c.label);
  }
  FixedClassifier classifier({"z", "y"});
  std::string label;
  EXPECT_DEATH(classifier.GetClassLabel(2, &label), "index < NumOfClasses\\(\\)");
  EXPECT_DEATH(classifier.GetClassLabel(-1, &label), "index >= 0");
  // An id out of range is answered with false here, whereas GetClassLabel stops the process.
  EXPECT_FALSE(classifier.IsMultiCodepointClass(5));
}

TEST(CharClassifierLabelsTest, NoiseClassesAreTheLeadingControlLabels) {
  struct Case {
    std::vector<std::string> labels;
    int noise;
  };
  // Counting ends at the first ordinary label, so the 0x03 after "a" is left out and the first
  // case gives 2. The byte 0xc3 is negative in a signed char, yet its label must end the run too.
  const Case cases[] = {
      {{"\x01", "\x02", "a", "\x03"}, 2},
      {{"\x01", "\xc3\xa9", "b"}, 1},
      {{"a", "\x01"}, 0},
      {{"\x01", "\x02"}, 2},
  };
  for (const Case& c : cases) {
    FixedClassifier classifier(c.labels);
    EXPECT_EQ(classifier.NumNoiseClasses(), c.noise) << c.labels.size();
  }
}

TEST(CharClassifierTopCandidatesTest, SelectsAndSorts) {
  FixedClassifier classifier({"a", "b", "c", "d"});
  // NaN compares false with every minimum score, so class 2 must appear in no list.
  classifier.scores_ = {0.1f, 0.7f, std::numeric_limits<float>::quiet_NaN(), 0.4f};
  using Candidates = std::vector<std::pair<int32_t, float>>;
  struct Case {
    int max;
    float min_score;
    Candidates expected;
  };
  // A maximum of 0 means no limit, and 10 is more than the three classes kept. The minimum is
  // inclusive: class 3 scores exactly 0.4 and stays.
  const Case cases[] = {
      {0, 0.0f, {{1, 0.7f}, {3, 0.4f}, {0, 0.1f}}},
      {10, 0.0f, {{1, 0.7f}, {3, 0.4f}, {0, 0.1f}}},
      {2, 0.0f, {{1, 0.7f}, {3, 0.4f}}},
      {0, 0.4f, {{1, 0.7f}, {3, 0.4f}}},
      {0, 0.9f, {}},
  };
  // The candidates are filled the same way when Classify reports false; only the return value
  // differs.
  for (bool result : {true, false}) {
    classifier.result_ = result;
    for (const Case& c : cases) {
      // A leftover entry shows that the list is replaced, not appended to.
      Candidates candidates = {{9, 9.0f}};
      EXPECT_EQ(classifier.GetTopCandidates(nullptr, nullptr, nullptr, c.max, &candidates,
                                            c.min_score),
                result);
      EXPECT_EQ(candidates, c.expected) << c.max << " " << c.min_score;
    }
  }
}

TEST(CharClassifierTopCandidatesTest, BatchPerBox) {
  FixedClassifier classifier({"a", "b", "c"});
  classifier.scores_ = {0.2f, 0.5f, 0.3f};
  BoxaPtr boxes(boxaCreate(2));
  boxaAddBox(boxes.get(), boxCreate(0, 0, 2, 2), L_INSERT);
  boxaAddBox(boxes.get(), boxCreate(2, 0, 2, 2), L_INSERT);
  std::vector<std::pair<int32_t, float>> first, second;
  std::vector<std::vector<std::pair<int32_t, float>>*> candidates = {&first, &second};
  EXPECT_TRUE(
      classifier.GetTopCandidatesBatch(nullptr, nullptr, boxes.get(), 1, &candidates, 0.0f));
  const std::vector<std::pair<int32_t, float>> best = {{1, 0.5f}};
  EXPECT_EQ(first, best);
  EXPECT_EQ(second, best);
  // One list for two boxes breaks the rule of one list per box.
  candidates.pop_back();
  EXPECT_DEATH(
      classifier.GetTopCandidatesBatch(nullptr, nullptr, boxes.get(), 1, &candidates, 0.0f),
      "candidates->size\\(\\) == nboxes");
}

TEST(CharClassifierBaseTest, UnimplementedOperationsAbort) {
  FixedClassifier classifier({"a", "b"});
  std::vector<float> scores;
  EXPECT_FALSE(classifier.CanAlignPix());
  EXPECT_FALSE(classifier.CanClassifyBatch());
  EXPECT_TRUE(classifier.PreprocessFeatures(nullptr, nullptr, nullptr));
  EXPECT_DEATH(classifier.ClassifyAndAlignPix(nullptr, nullptr, nullptr, &scores),
               "Classifier does not support Pix alignment");
  EXPECT_DEATH(classifier.ClassifyBatchWithContext({}),
               "Classifier does not support batch classification with context.");
  // Without decodable patch images there is nothing to classify.
  SymbolBox symbol;
  EXPECT_FALSE(classifier.ClassifySymbolImage(symbol, &scores));
}

TEST(CharClassifierFactoryTest, ByName) {
  CharClassifierSettings settings;
  // Drops earlier records, so the two matches below must come from this call.
  android_log::Clear();
  EXPECT_EQ(GetCharClassifierFromSettings(settings), nullptr);
  EXPECT_TRUE(Logged("Unrecognized settings."));
  EXPECT_TRUE(Logged("GetCharClassifierFromSettings"));

  settings.set_classifier_name("FixedClassifier");
  settings.set_classifier_settings("q");
  CharClassifier* classifier = GetCharClassifierFromSettings(settings);
  ASSERT_NE(classifier, nullptr);
  std::string label;
  classifier->GetClassLabel(0, &label);
  EXPECT_EQ(label, "q");
  delete classifier;

  // An unknown name is fatal, unlike the missing name above, which gives null.
  settings.set_classifier_name("NoSuchClassifier");
  EXPECT_DEATH(GetCharClassifierFromSettings(settings), "Invalid classifier NoSuchClassifier");
}

}  // namespace
}  // namespace scene
}  // namespace ocr
