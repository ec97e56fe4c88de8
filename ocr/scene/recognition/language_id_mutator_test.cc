/*
 * Checks the language mutator with the identifier that is really linked in, so the expected labels
 * depend on its model. Lines are labelled directly through AssignLanguage and as candidate lists
 * through RunMutator, using Russian sentences it can identify and one short word it cannot. The
 * last case creates this mutator and the junk filter from recognizer settings that have been
 * serialized and parsed again.
 */
#include "ocr/scene/recognition/language_id_mutator.h"

#include <memory>
#include <string>

#include "gtest/gtest.h"
#include "ocr/scene/recognition/filter_junk_mutator.h"
#include "platform/android/log.h"

namespace ocr {
namespace scene {
namespace {

// The words are given apart from the text and carry no symbols or boxes, so a line can have text
// but no words.
LineBox LineWithWords(const std::string& text, const std::vector<std::string>& words) {
  LineBox line;
  line.set_utf8_string(text);
  line.set_confidence(0.9f);
  for (const std::string& w : words) line.add_words()->set_utf8_string(w);
  return line;
}

std::unique_ptr<LanguageIdMutator> MakeLanguageMutator() {
  MutatorSettings settings;
  settings.set_mutator_name("LanguageIdMutator");
  std::unique_ptr<Mutator> m = GetMutatorFromSettings(settings);
  auto* mutator = dynamic_cast<LanguageIdMutator*>(m.release());
  EXPECT_NE(mutator, nullptr);
  return std::unique_ptr<LanguageIdMutator>(mutator);
}

TEST(LanguageIdMutatorTest, LabelsLinesAndWords) {
  // Cleared before the mutator is made, because the constructor itself logs the elapsed time that
  // the loop looks for.
  android_log::Clear();
  std::unique_ptr<LanguageIdMutator> mutator = MakeLanguageMutator();
  bool timed = false;
  for (const auto& r : android_log::Records()) {
    // Name and unit are matched separately because the measured time between them varies.
    timed |= r.priority == ANDROID_LOG_INFO &&
             r.text.find("LanguageIdMutator: ") != std::string::npos &&
             r.text.find(" ms (elapsed)") != std::string::npos;
  }
  EXPECT_TRUE(timed);

  LineBox line = LineWithWords("Привет, как дела сегодня", {"Привет,", "как", "дела", "сегодня"});
  EXPECT_TRUE(mutator->AssignLanguage(&line));
  EXPECT_EQ(line.language(), "ru");
  for (const WordBox& w : line.words()) EXPECT_EQ(w.language(), "ru") << w.utf8_string();

  // The label comes from the line text alone, so a line without words is labelled as well.
  LineBox bare = LineWithWords("Доброе утро, друзья мои", {});
  EXPECT_TRUE(mutator->AssignLanguage(&bare));
  EXPECT_EQ(bare.language(), "ru");
  EXPECT_EQ(bare.words_size(), 0);

  // Too short to tell: left as it was.
  LineBox short_line = LineWithWords("дом", {"дом"});
  EXPECT_FALSE(mutator->AssignLanguage(&short_line));
  EXPECT_FALSE(short_line.has_language());
  EXPECT_FALSE(short_line.words(0).has_language());
}

TEST(LanguageIdMutatorTest, RunLabelsTheGivenCandidates) {
  std::unique_ptr<LanguageIdMutator> mutator = MakeLanguageMutator();
  LineCandidates candidates;
  candidates.emplace_back(new LineBox(LineWithWords("Спасибо за вашу помощь", {})));
  candidates.emplace_back(new LineBox(LineWithWords("дом", {})));
  // One labelled candidate is enough for true. The undecided one stays in the list without a
  // language, since this mutator does not drop candidates.
  EXPECT_TRUE(mutator->RunMutator(nullptr, nullptr, nullptr, nullptr, &candidates));
  ASSERT_EQ(candidates.size(), 2u);
  EXPECT_EQ(candidates[0]->language(), "ru");
  EXPECT_FALSE(candidates[1]->has_language());

  LineCandidates unknown;
  unknown.emplace_back(new LineBox(LineWithWords("дом", {})));
  // With no candidate labelled the result is false, which here means nothing changed rather than
  // an error.
  EXPECT_FALSE(mutator->RunMutator(nullptr, nullptr, nullptr, nullptr, &unknown));
}

// The sequence-model recogniser's settings list its mutators in field 21;
// both of these are created by name from there.
TEST(LanguageIdMutatorTest, CreatedFromRecognizerSettings) {
  TesselLstmRecognizerSettings recognizer;
  recognizer.set_model_name("latin");
  MutatorSettings* junk = recognizer.add_mutators();
  junk->set_mutator_name("FilterJunkMutator");
  // The filter's constructor demands that this field be present, so it is set even for default
  // settings; the language mutator below needs none.
  junk->set_settings(FilterJunkMutatorSettings().SerializeAsString());
  recognizer.add_mutators()->set_mutator_name("LanguageIdMutator");
  TesselLstmRecognizerSettings parsed;
  // The round trip through bytes shows that the mutators survive encoding in their order, which
  // the two lookups by index rely on.
  ASSERT_TRUE(parsed.ParseFromString(recognizer.SerializeAsString()));
  ASSERT_EQ(parsed.mutators_size(), 2);
  std::unique_ptr<Mutator> first = GetMutatorFromSettings(parsed.mutators(0));
  std::unique_ptr<Mutator> second = GetMutatorFromSettings(parsed.mutators(1));
  EXPECT_NE(dynamic_cast<FilterJunkMutator*>(first.get()), nullptr);
  EXPECT_NE(dynamic_cast<LanguageIdMutator*>(second.get()), nullptr);
}

}  // namespace
}  // namespace scene
}  // namespace ocr
