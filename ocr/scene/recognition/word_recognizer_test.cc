/*
 * Tests the base class through a scripted recognizer and a tagging mutator, both registered by
 * name so that the ordinary creation functions build them. TagMutator leaves its mark in the
 * candidate texts, which shows which mutators ran, in what order and on how many lines.
 * TestRecognizer answers from a list of status codes and publishes the protected members with
 * using-declarations, so tests can call the chain methods and read the chain state directly.
 * Helpers build chains and candidates from short literals; images and boxes are null throughout,
 * as neither test class reads them.
 */
#include "ocr/scene/recognition/word_recognizer.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <string>
#include <vector>

#include "absl/strings/numbers.h"
#include "absl/strings/str_split.h"
#include "platform/android/log.h"

namespace ocr {
namespace scene {
namespace {

// Appends its settings bytes to the text of every examined candidate and
// lowers the confidence of the last one by 0.05, so that the order of a
// chain shows in the texts.
class TagMutator : public Mutator {
 public:
  explicit TagMutator(const MutatorSettings& s) : Mutator(s), tag_(s.settings()) {}
  // Only texts change here; confidences stay as they came in. The first `count` candidates must
  // not be null, because they are used without a check.
  bool Run(Pix*, Pix*, const std::vector<int>*, int count, LineCandidates* candidates) override {
    for (int i = 0; i < count; ++i) {
      LineBox* line = (*candidates)[i].get();
      line->set_utf8_string(line->utf8_string() + tag_);
    }
    // The tag "!" makes the mutator report failure after it has already edited the texts, which
    // lets a test see both effects.
    return tag_ != "!";
  }

 private:
  std::string tag_;
};
REGISTER_OCR_MUTATOR(TagMutator, "./ocr/scene/recognition/word_recognizer_test.cc");
// A second statement of the same file keeps the first entry.
REGISTER_OCR_MUTATOR(TagMutator, "./ocr/scene/recognition/word_recognizer_test.cc");

// A recognizer whose settings bytes script it: "uninitialized" fails to
// initialise; otherwise each Recognize answers the next code of the text
// ("0" OK, "13" INTERNAL ...), separated by ','.
class TestRecognizer : public WordRecognizer {
 public:
  TestRecognizer(const WordRecognizerSettings& s, ComputeResourceManager* manager)
      : initialized_(s.settings() != "uninitialized") {
    // SkipEmpty makes an empty script yield no codes, so such a recognizer answers OK to each
    // call.
    for (absl::string_view code : absl::StrSplit(s.settings(), ',', absl::SkipEmpty())) {
      int value = 0;
      // Pieces that are not numbers are dropped, so the word "uninitialized" adds no code.
      if (absl::SimpleAtoi(code, &value)) codes_.push_back(value);
    }
  }
  bool IsInitialized() const override { return initialized_; }
  void SetEnableProcessing(bool enabled) override { processing_enabled_ = enabled; }

  util::Status Recognize(Pix*, Pix*, Box*, const std::vector<Breakpoint>*, int, bool, void*,
                         const std::vector<int>*, std::vector<LineBox>* results) override {
    return Next(results);
  }
  util::Status RecognizeFromContext(Pix*, Pix*, Box*, BeamSearchContext*, int, void*,
                                    const std::vector<int>*,
                                    std::vector<LineBox>* results) override {
    return Next(results);
  }

  using WordRecognizer::InitMutators;
  using WordRecognizer::InitMutatorsFromString;
  using WordRecognizer::MapConfidence;
  using WordRecognizer::max_mutator_candidates_;
  using WordRecognizer::MoveCandidatesToResults;
  using WordRecognizer::mutator_names_;
  using WordRecognizer::mutators_;
  using WordRecognizer::RunMutators;
  using WordRecognizer::supported_languages_;

 private:
  // Both Recognize and RecognizeFromContext end here and share one counter, so a script is used up
  // by calls of either kind.
  util::Status Next(std::vector<LineBox>* results) {
    // Once the script has run out, further calls answer OK.
    int code = calls_ < codes_.size() ? codes_[calls_] : 0;
    ++calls_;
    // A result line is produced for failing codes as well. Its text is the number of the call,
    // counted from 1.
    results->resize(1);
    (*results)[0].set_utf8_string(std::to_string(calls_));
    return util::Status(code, code != 0 ? "line " + std::to_string(calls_) : "");
  }

  bool initialized_;
  std::vector<int> codes_;
  size_t calls_ = 0;
  std::atomic<bool> processing_enabled_{true};
};
REGISTER_OCR_WORD_RECOGNIZER(TestRecognizer, "./ocr/scene/recognition/word_recognizer_test.cc");

// The cast holds because the name "TestRecognizer" is registered for exactly this class. Ownership
// moves from one unique_ptr to the other through release(), and a null recognizer stays null.
std::unique_ptr<TestRecognizer> NewRecognizer(const std::string& script = "") {
  std::unique_ptr<WordRecognizer> r = CreateWordRecognizer("TestRecognizer", script, nullptr);
  return std::unique_ptr<TestRecognizer>(static_cast<TestRecognizer*>(r.release()));
}

// Builds one TagMutator entry per pair of tag and limit. A negative limit leaves the field unset,
// which InitMutators treats as unlimited; 0 would be a real limit.
google::protobuf::RepeatedPtrField<MutatorSettings> Chain(
    const std::vector<std::pair<std::string, int>>& tags_and_limits) {
  google::protobuf::RepeatedPtrField<MutatorSettings> chain;
  for (const auto& [tag, limit] : tags_and_limits) {
    MutatorSettings* s = chain.Add();
    s->set_mutator_name("TagMutator");
    s->set_settings(tag);
    if (limit >= 0) s->set_max_results_given(limit);
    // Keep what a mutator did not examine: the limits of the chain show.
    s->set_drop_results_not_given(false);
  }
  return chain;
}

// Gives each line a single word of the same confidence, so a test can check that lines and words
// are mapped alike.
LineCandidates Candidates(const std::vector<std::pair<const char*, float>>& lines) {
  LineCandidates candidates;
  for (const auto& [text, confidence] : lines) {
    candidates.emplace_back(new LineBox);
    candidates.back()->set_utf8_string(text);
    candidates.back()->set_confidence(confidence);
    candidates.back()->add_words()->set_confidence(confidence);
  }
  return candidates;
}

// Expects a list without null entries, as it reads each line unchecked.
std::vector<std::string> Texts(const LineCandidates& candidates) {
  std::vector<std::string> texts;
  for (const auto& line : candidates) texts.push_back(line->utf8_string());
  return texts;
}

TEST(WordRecognizerTest, Creation) {
  // The error count below covers only this test if earlier records are cleared first.
  android_log::Clear();
  WordRecognizerSettings no_name;
  EXPECT_EQ(GetWordRecognizerFromSettings(no_name, nullptr), nullptr);
  EXPECT_EQ(CreateWordRecognizer("NoSuchRecognizer", "", nullptr), nullptr);
  // This path returns null without logging an error in GetWordRecognizerFromSettings.
  EXPECT_EQ(CreateWordRecognizer("TestRecognizer", "uninitialized", nullptr), nullptr);
  EXPECT_NE(CreateWordRecognizer("TestRecognizer", "", nullptr), nullptr);
  std::vector<std::string> errors;
  for (const android_log::Record& r : android_log::Records()) {
    if (r.priority == ANDROID_LOG_ERROR) errors.push_back(r.text);
  }
  // Three creations returned null but only two logged: the missing name and the unknown name.
  ASSERT_EQ(errors.size(), 2u);
  EXPECT_NE(errors[0].find("Unrecognized settings."), std::string::npos) << errors[0];
  EXPECT_NE(errors[1].find("Invalid name: NoSuchRecognizer"), std::string::npos) << errors[1];
}

TEST(WordRecognizerTest, ChainFromSettingsAndText) {
  std::unique_ptr<TestRecognizer> r = NewRecognizer();
  EXPECT_EQ(r->max_mutator_candidates_, 0);
  r->InitMutators(Chain({{"1", 3}, {"2", 1}}), "", false);
  EXPECT_EQ(r->mutators_.size(), 2u);
  // The larger of the limits 3 and 1.
  EXPECT_EQ(r->max_mutator_candidates_, 3);

  // An empty list keeps the chain.
  r->InitMutators(Chain({}), "", false);
  EXPECT_EQ(r->mutators_.size(), 2u);

  // A non-empty one replaces it; a mutator without a limit lifts the maximum.
  r->InitMutators(Chain({{"3", -1}}), "", false);
  EXPECT_EQ(r->mutators_.size(), 1u);
  EXPECT_EQ(r->max_mutator_candidates_, 2147483647);
  // Two names from the first chain and one from the third call: InitMutators appends to this list
  // and does not clear it.
  EXPECT_EQ(r->mutator_names_,
            (std::vector<std::string>{"TagMutator", "TagMutator", "TagMutator"}));

  // "*" skips the whole settings list but not the text form.
  r->InitMutators(Chain({{"4", 2}}), "*", false);
  EXPECT_TRUE(r->mutators_.empty());
  // The skipped entry still sets the maximum, which restarts from 0 and so falls from 2147483647
  // to 2.
  EXPECT_EQ(r->max_mutator_candidates_, 2);
  // The recorded TagMutator names would otherwise make the next call fatal.
  r->mutator_names_.clear();
  // The same name twice within one text is accepted, as the text form does not record its names.
  r->InitMutatorsFromString("TagMutator=x,TagMutator", false);
  EXPECT_EQ(r->mutators_.size(), 2u);
  EXPECT_EQ(r->max_mutator_candidates_, 2147483647);
  EXPECT_TRUE(r->mutator_names_.empty());

  // A skip list of names leaves out only those.
  r->InitMutators(Chain({{"5", 1}}), "Other,TagMutator", false);
  EXPECT_TRUE(r->mutators_.empty());
}

TEST(WordRecognizerTest, RunMutatorsMapsSortsAndLimits) {
  struct Case {
    const char* name;
    int max_results;
    std::vector<std::string> texts;
  };
  const Case cases[] = {
      {"keep all", -1, {"b12", "a12", "c2"}},
      {"none", 0, {}},
      {"two", 2, {"b12", "a12"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::unique_ptr<TestRecognizer> r = NewRecognizer();
    // The first mutator examines the best two; the second all.
    r->InitMutators(Chain({{"1", 2}, {"2", -1}}), "", false);
    // Sorting gives b, a, c. The first mutator tags the best two (b1, a1, c) and the second tags
    // all three (b12, a12, c2), which is the list that the limits -1, 0 and 2 then cut.
    LineCandidates candidates = Candidates({{"c", 0.2f}, {"a", 0.5f}, {"b", 0.9f}});
    r->RunMutators(nullptr, nullptr, nullptr, c.max_results, nullptr, &candidates);
    EXPECT_EQ(Texts(candidates), c.texts);
    for (const auto& line : candidates) {
      EXPECT_FALSE(line->mutator_failed());
      // Exact comparison is fine here, because both values started equal and went through the same
      // function.
      EXPECT_EQ(line->words(0).confidence(), line->confidence());
    }
    if (!candidates.empty()) {
      // The score is mapped once, whatever the length of the chain.
      EXPECT_FLOAT_EQ(candidates[0]->confidence(), TestRecognizer::MapConfidence(0.9f));
    }
  }
}

TEST(WordRecognizerTest, FailingMutatorMarksEveryCandidate) {
  std::unique_ptr<TestRecognizer> r = NewRecognizer();
  r->InitMutators(Chain({{"!", -1}, {"2", -1}}), "", false);
  LineCandidates candidates = Candidates({{"a", 0.5f}, {"b", 0.9f}});
  r->RunMutators(nullptr, nullptr, nullptr, -1, nullptr, &candidates);
  ASSERT_EQ(candidates.size(), 2u);
  // The "2" after "!" shows that the second mutator ran although the first one failed. b comes
  // first for its higher score, and the failure marks outlast the later mutator.
  EXPECT_EQ(Texts(candidates), (std::vector<std::string>{"b!2", "a!2"}));
  for (const auto& line : candidates) EXPECT_TRUE(line->mutator_failed());
}

TEST(WordRecognizerTest, ConfidenceMapping) {
  struct Case {
    float in;
    float out;
  };
  // Covers zero, a negative value cut to 0, an ordinary value, and one large enough to round to 1.
  const Case cases[] = {{0.0f, 0.0f}, {-1.0f, 0.0f}, {1.0f, 0.848283f}, {20.0f, 1.0f}};
  for (const Case& c : cases) {
    EXPECT_NEAR(TestRecognizer::MapConfidence(c.in), c.out, 1e-6) << c.in;
  }
}

TEST(WordRecognizerTest, MoveCandidatesToResults) {
  LineCandidates candidates = Candidates({{"a", 0.5f}, {"b", 0.9f}});
  // Puts a null between the two lines, giving {a, null, b}.
  candidates.emplace(candidates.begin() + 1, nullptr);
  // Five slots to start with, so the test also sees the result list shrink to three.
  std::vector<LineBox> results(5);
  TestRecognizer::MoveCandidatesToResults(&candidates, &results);
  ASSERT_EQ(results.size(), 3u);
  EXPECT_EQ(results[0].utf8_string(), "a");
  EXPECT_FALSE(results[1].has_utf8_string());
  EXPECT_EQ(results[2].utf8_string(), "b");
  for (const auto& line : candidates) EXPECT_EQ(line, nullptr);
}

TEST(WordRecognizerTest, BatchStatus) {
  struct Case {
    const char* script;
    int lines;
    int code;
    std::string message;
  };
  // The cases are all lines failing, where the first failure wins; one success among failures,
  // which makes the batch OK; and no lines at all.
  const Case cases[] = {
      {"13,3,12", 3, 13, "line 1"},
      {"13,0,12", 3, 0, ""},
      {"", 0, 0, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.script);
    std::vector<Pix*> images(c.lines, nullptr);
    std::vector<Box*> boxes(c.lines, nullptr);
    std::vector<BeamSearchContext*> contexts(c.lines, nullptr);
    // Starts with seven lists, more than a case has lines, to show that the batch resizes its
    // output.
    std::vector<std::vector<LineBox>> results(7);
    // Each batch call gets a new recognizer, because the call counter runs on. A reused one would
    // be past the end of its script and answer OK. The same list serves as images and binary
    // images, since only the lengths matter here.
    util::Status s = NewRecognizer(c.script)->RecognizeBatch(&images, &images, &boxes, 5, nullptr,
                                                             nullptr, &results);
    EXPECT_EQ(s.code(), c.code);
    EXPECT_EQ(s.message(), c.message);
    EXPECT_EQ(results.size(), static_cast<size_t>(c.lines));
    s = NewRecognizer(c.script)->RecognizeBatchFromContext(&images, &images, &boxes, &contexts, 5,
                                                           nullptr, nullptr, &results);
    EXPECT_EQ(s.code(), c.code);
    EXPECT_EQ(s.message(), c.message);
  }
}

TEST(WordRecognizerTest, BatchArgumentsMustMatch) {
  std::unique_ptr<TestRecognizer> r = NewRecognizer();
  std::vector<Pix*> two(2, nullptr), three(3, nullptr);
  std::vector<Box*> boxes2(2, nullptr), boxes3(3, nullptr);
  std::vector<BeamSearchContext*> contexts2(2, nullptr), contexts3(3, nullptr);
  std::vector<std::vector<LineBox>> results;
  // Code 3 is INVALID_ARGUMENT. Each call in this test breaks one rule, a null list or a differing
  // length, while its other lists agree.
  EXPECT_EQ(r->RecognizeBatch(nullptr, &two, &boxes2, 1, nullptr, nullptr, &results).code(), 3);
  EXPECT_EQ(r->RecognizeBatch(&two, &three, &boxes2, 1, nullptr, nullptr, &results).code(), 3);
  EXPECT_EQ(r->RecognizeBatch(&two, &two, &boxes3, 1, nullptr, nullptr, &results).code(), 3);
  EXPECT_EQ(
      r->RecognizeBatchFromContext(&two, &two, &boxes2, &contexts3, 1, nullptr, nullptr, &results)
          .code(),
      3);
  EXPECT_EQ(
      r->RecognizeBatchFromContext(&two, &two, &boxes2, nullptr, 1, nullptr, nullptr, &results)
          .code(),
      3);
  // The checks come before the resize, so rejected calls leave the output untouched.
  EXPECT_TRUE(results.empty());
}

TEST(WordRecognizerTest, BaseAnswers) {
  // Overrides nothing, so the calls below reach the base implementations.
  struct Bare : WordRecognizer {};
  Bare bare;
  EXPECT_FALSE(bare.IsInitialized());
  // 12 is the code of UNIMPLEMENTED.
  EXPECT_EQ(
      bare.RecognizeFromContext(nullptr, nullptr, nullptr, nullptr, 1, nullptr, nullptr, nullptr)
          .code(),
      12);
  // The base ends the process, so the call runs in a death test, which confines the crash to a
  // child process.
  EXPECT_DEATH(
      bare.Recognize(nullptr, nullptr, nullptr, nullptr, 1, false, nullptr, nullptr, nullptr),
      "Not implemented");
}

TEST(WordRecognizerTest, SupportedLanguageEnums) {
  std::unique_ptr<TestRecognizer> r = NewRecognizer();
  r->supported_languages_ = {"en", "he"};
  // Five entries at first, so the comparison also proves that the vector is cut to the number of
  // codes.
  std::vector<i18n::languages::Language> languages(5);
  GetSupportedLanguageEnums(*r, &languages);
  EXPECT_EQ(languages, (std::vector<i18n::languages::Language>{i18n::languages::ENGLISH,
                                                               i18n::languages::HEBREW}));
  r->supported_languages_ = {"en", "xx-nowhere"};
  // "en" converts, so the failure comes at index 1. The pattern is a regular expression that
  // repeats the source text of the CHECK, hence the escapes; rewording that expression means
  // changing this pattern too.
  EXPECT_DEATH(GetSupportedLanguageEnums(*r, &languages),
               "Check failed: LanguageFromCode\\(supported_languages\\[i\\], "
               "&supported_language_enums->at\\(i\\)\\) Unknown language xx-nowhere");
}

TEST(WordRecognizerDeathTest, MalformedMutatorText) {
  std::unique_ptr<TestRecognizer> r = NewRecognizer();
  // Records "TagMutator" as a name from settings, which the next call then collides with.
  r->InitMutators(Chain({{"1", -1}}), "", false);
  EXPECT_DEATH(r->InitMutatorsFromString("TagMutator=a", false),
               "Mutator TagMutator already in config.");
  r->mutator_names_.clear();
  // The piece splits into three parts, TagMutator, a and b, and the count is checked before the
  // name is compared.
  EXPECT_DEATH(r->InitMutatorsFromString("TagMutator=a=b", false), "name_settings.size\\(\\) <= 2");
  // "Nope" is well formed and not a duplicate, so it passes both checks in InitMutatorsFromString
  // and fails only when the mutator itself is looked up.
  EXPECT_DEATH(
      r->InitMutatorsFromString("Nope", false),
      "Check failed: MutatorRegisterer::IsValidName\\(settings.mutator_name\\(\\)\\) Nope");
}

}  // namespace
}  // namespace scene
}  // namespace ocr
