/*
 * Drives the node scoring of the pairwise search step by step, without an image: tests build a
 * search over a stub classifier, call PrepareLabels, create a root node from code 0 and grow
 * children from hand-made candidates. Scores of the children are then compared with worked values,
 * with the parent's, or with a second run through the memo. Model choice, path substitution, the
 * whitelist and the fatal settings checks are covered as well. Envelope supplies the settings and
 * sets the global data directory, so it must run before a search is constructed.
 */
#include "ocr/scene/recognition/pairwise_beam_search.h"

#include <math.h>
#include <string.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "absl/strings/str_format.h"
#include "gtest/gtest.h"
#include "i18n/languages/internal/languages.h"
#include "ocr/scene/classifiers/char_classifier.h"
#include "ocr/scene/recognition/character_sets.h"
#include "ocr/scene/utils/data_dirs.h"

namespace ocr {
namespace scene {

// A classifier that is never asked to classify: the tests drive the node
// scoring directly.
class PairwiseTestClassifier : public CharClassifier {
 public:
  // These labels decide the whitelist of a request without languages. '8', 'B' and '-', used as
  // candidates further down, are deliberately possible without being classes here, because
  // candidates are passed in by hand.
  explicit PairwiseTestClassifier(const CharClassifierSettings&) {
    SetClassLabels({"\x01", "a", "b", "c", " ", "7", "O", "l"});
  }
  // One score per class label, so the 8 has to follow the length of the label list above.
  bool Classify(Pix*, Pix*, Box*, std::vector<float>* out) override {
    out->assign(8, 0.0f);
    return true;
  }
};
// Registration is what lets Envelope select this classifier by name through the settings.
REGISTER_CHAR_CLASSIFIER(PairwiseTestClassifier,
                         "./ocr/scene/recognition/pairwise_beam_search_test.cc");

namespace {

using i18n::languages::Language;

// Makes the protected scoring steps callable from the tests and inherits the constructor; it
// overrides nothing, so the production code is what runs.
class TestablePairwise : public PairwiseBeamSearch {
 public:
  using PairwiseBeamSearch::CreateNodes;
  using PairwiseBeamSearch::CreateNodesWithMemo;
  using PairwiseBeamSearch::FinalizeEndNode;
  using PairwiseBeamSearch::NewExpansionMemo;
  using PairwiseBeamSearch::NodeDebugString;
  using PairwiseBeamSearch::PairwiseBeamSearch;
  using PairwiseBeamSearch::PrepareLabels;
};

// Model lookup and the request labels take languages as plain ints, hence the cast.
int Lang(const char* code) {
  Language l;
  EXPECT_TRUE(i18n::languages::LanguageFromCode(code, strlen(code), &l)) << code;
  return static_cast<int>(l);
}

// All models load the same file, so two of them differ only in weight and languages. `languages`
// may join several codes with an underscore: "en_fr" serves both en and fr.
LanguageModelSettings Model(float weight, const std::string& languages) {
  LanguageModelSettings lm;
  lm.set_weight(weight);
  lm.set_kind(LanguageModelSettings::LANGUAGE_MODEL_KIND_1);
  lm.set_param_3(0.4f);
  lm.set_param_4(1.0f);
  lm.add_model_files("DATADIR/en.flatarraytrie");
  lm.add_strings_7(languages);
  return lm;
}

// The settings of a search over the test classifier; `patch` changes them
// last.
WordRecognizerSettings Envelope(BeamSearchSettings s,
                                const std::function<void(BeamSearchSettings*)>& patch = nullptr) {
  // The model and dictionary paths start with DATADIR, which is resolved during construction, so
  // the flag has to be in place by then.
  FLAGS_word_segmenter_data_dir = LM_DATA_DIR;
  CharClassifierSettings cls;
  cls.set_classifier_name("PairwiseTestClassifier");
  s.set_char_classifier_settings(cls.SerializeAsString());
  s.set_use_loglikelihood_scores(true);
  s.mutable_pairwise_beam_search_settings()->set_param_1(0);
  s.mutable_pairwise_beam_search_settings()->set_binary_score_prior(0.5f);
  // Runs after the defaults so that it can undo them. Clearing the pairwise settings any earlier
  // would have no effect, because the mutable accessors above create them again.
  if (patch) patch(&s);
  WordRecognizerSettings ws;
  ws.set_recognizer_name("PairwiseBeamSearch");
  ws.set_settings(s.SerializeAsString());
  return ws;
}

std::unique_ptr<TestablePairwise> MakeSearch(BeamSearchSettings s) {
  return std::make_unique<TestablePairwise>(Envelope(std::move(s)), nullptr);
}

// The first model also acts as the default for languages that have none of their own.
BeamSearchSettings TwoModels() {
  BeamSearchSettings s;
  auto* p = s.mutable_pairwise_beam_search_settings();
  *p->add_language_models() = Model(1.0f, "en_fr");
  *p->add_language_models() = Model(0.5f, "de");
  *p->add_language_models() = Model(0.0f, "es");  // weight 0: ignored
  return s;
}

// A candidate of one character with classifier score 0.5, which shows up as logf(0.5), about
// -0.693, in the debug text. Code 0 is used for the root at the line start.
ScoredChar Char(int32_t c) {
  ScoredChar s;
  s.codes[0] = c;
  s.lower_codes[0] = c;
  s.score = 0.5f;
  return s;
}

// Models are compared by pointer: en and fr come from one settings entry and share an object,
// while de has its own object although it loads the same file.
TEST(PairwiseBeamSearchTest, ChoosesModelsByLanguage) {
  auto search = MakeSearch(TwoModels());
  EXPECT_EQ(*search->GetSupportedLanguages(), (std::vector<std::string>{"en", "fr", "de"}));
  const auto english = search->SelectNGramModel({Lang("en")});
  const auto french = search->SelectNGramModel({Lang("fr")});
  const auto german = search->SelectNGramModel({Lang("de")});
  const auto spanish = search->SelectNGramModel({Lang("es")});
  const auto none = search->SelectNGramModel({});
  EXPECT_EQ(english.first, french.first);
  EXPECT_EQ(english.second, 1.0f);
  EXPECT_NE(german.first, english.first);
  EXPECT_EQ(german.second, 0.5f);
  EXPECT_EQ(spanish.first, english.first);  // the default
  EXPECT_EQ(none.first, english.first);
  // es has no model because its weight is 0, so the search moves on to de and returns 0.5 instead
  // of falling back to the default's 1.0.
  EXPECT_EQ(search->SelectNGramModel({Lang("es"), Lang("de")}).second, 0.5f);
}

// The second DATADIR is part of the file name and must survive; a path without the marker comes
// back unchanged.
TEST(PairwiseBeamSearchTest, ReplacesOnlyTheFirstDataDir) {
  EXPECT_EQ(ReplaceFirstDataDir("DATADIR/DATADIR.arraytrie", "/d"), "/d/DATADIR.arraytrie");
  EXPECT_EQ(ReplaceFirstDataDir("/abs/en.dict", "/d"), "/abs/en.dict");
}

// With a score floor of 1.0 and the de weight of 0.5, a character scores 1.0 * 0.5 = 0.5. After
// the digit '7', 'O' and 'a' first lose param_9: (1.0 - 0.25) * 0.5 = 0.375. '8' and 'B' keep the
// full 0.5, so the deduction does not apply to all letters.
TEST(PairwiseBeamSearchTest, ScoreFloorGivesFixedLanguageScores) {
  BeamSearchSettings s = TwoModels();
  s.mutable_pairwise_beam_search_settings()->set_param_9(0.25f);
  auto search = MakeSearch(s);
  RecognitionLabels labels;
  labels.languages = {Lang("de")};  // weight 0.5
  search->PrepareLabels(&labels);
  labels.score_floor = 1.0f;
  std::vector<CharNode> roots, after_root, after_digit;
  search->CreateNodes({Char(0)}, nullptr, 0, labels, &roots, 1.0f, 1.0f);
  search->CreateNodes({Char('7')}, &roots[0], 1, labels, &after_root, 1.0f, 1.0f);
  const std::vector<ScoredChar> candidates = {Char('O'), Char('a'), Char('8'), Char('B')};
  search->CreateNodes(candidates, &after_root[0], 2, labels, &after_digit, 1.0f, 1.0f);
  const float expected[] = {(1.0f - 0.25f) * 0.5f, (1.0f - 0.25f) * 0.5f, 1.0f * 0.5f, 1.0f * 0.5f};
  for (size_t i = 0; i < candidates.size(); ++i) {
    // Taken relative to the parent, so that the step from '7' is judged alone and not together
    // with the score of '7' itself.
    EXPECT_FLOAT_EQ(
        after_digit[i].GetScoreForComponentWithoutSubset(kLanguageScoreComponent, after_root[0]),
        expected[i])
        << char(candidates[i].codes[0]);
  }
}

// A line that ends in a letter gets extra language evidence for the line end, seen as a larger
// component weight. After a space, both score and weight must stay exactly as they were.
TEST(PairwiseBeamSearchTest, EndNodeAfterASpaceGetsNoLineEndScore) {
  auto search = MakeSearch(TwoModels());
  RecognitionLabels labels;
  search->PrepareLabels(&labels);
  std::vector<CharNode> roots, first, second;
  search->CreateNodes({Char(0)}, nullptr, 0, labels, &roots, 1.0f, 1.0f);
  search->CreateNodes({Char('a'), Char(' ')}, &roots[0], 1, labels, &first, 1.0f, 1.0f);
  // Copies, because FinalizeEndNode changes the node in place and first[] has to keep the values
  // from before.
  CharNode letter = first[0], space = first[1];
  search->FinalizeEndNode(labels, &space, 0.0f);
  EXPECT_EQ(space.score[kLanguageScoreComponent], first[1].score[kLanguageScoreComponent]);
  EXPECT_EQ(space.weight[kLanguageScoreComponent], first[1].weight[kLanguageScoreComponent]);
  search->FinalizeEndNode(labels, &letter, 0.0f);
  EXPECT_GT(letter.weight[kLanguageScoreComponent], first[0].weight[kLanguageScoreComponent]);
}

// Without languages the whitelist is the classifier's labels in code point order, with the "\x01"
// class left out. With en it is the full English set, not just the part the stub classifier can
// output.
TEST(PairwiseBeamSearchTest, WhitelistFollowsTheRequestLanguages) {
  auto search = MakeSearch(TwoModels());
  RecognitionLabels none;
  search->PrepareLabels(&none);
  // No character set named: every character the classifier can output.
  EXPECT_EQ(none.whitelist_codepoints, (std::vector<int32_t>{' ', '7', 'O', 'a', 'b', 'c', 'l'}));
  RecognitionLabels english;
  english.languages = {Lang("en")};
  search->PrepareLabels(&english);
  std::vector<int32_t> en_set;
  ASSERT_TRUE(GetCharacterSetCodepoints("en", &en_set, nullptr));
  EXPECT_EQ(english.whitelist_codepoints, en_set);
}

// Dict is 0 since no dictionary is configured. The language value is read from the node instead of
// being fixed here, so a different model file does not break the text comparison.
TEST(PairwiseBeamSearchTest, DebugTextShowsEachComponent) {
  auto search = MakeSearch(TwoModels());
  RecognitionLabels labels;
  search->PrepareLabels(&labels);
  std::vector<CharNode> roots, first;
  search->CreateNodes({Char(0)}, nullptr, 0, labels, &roots, 1.0f, 1.0f);
  search->CreateNodes({Char('a')}, &roots[0], 1, labels, &first, 1.0f, 1.0f);
  const std::string text = search->NodeDebugString(first[0]);
  const float language =
      first[0].GetScoreForComponentWithoutSubset(kLanguageScoreComponent, roots[0]);
  EXPECT_EQ(text, absl::StrFormat("a : %f  Language: %f Dict: %f Geometry: %f  Breakpoint: %f",
                                  logf(0.5f), language, 0.0f, 0.0f, 0.0f));
  // Shows that the model really contributed; a score stuck at zero would also pass the comparison
  // above.
  EXPECT_LT(language, 0.0f);
}

// Parents that end alike share their language and word scores through the
// memo; the children must be bit for bit those of the search without it,
// for parents whose contexts differ only further back, repeat, or start the
// line, and again after the memo is cleared for another candidate list.
TEST(PairwiseBeamSearchTest, MemoGivesTheChildrenOfTheSearchWithoutIt) {
  BeamSearchSettings s = TwoModels();
  // The dictionary is there so that the memo's word scores are exercised along with its language
  // scores.
  DictionarySettings* d = s.mutable_pairwise_beam_search_settings()->mutable_dictionary();
  d->set_weight(0.5f);
  d->set_param(0.5f);
  d->set_int_param(4);
  d->add_dictionary_files("DATADIR/en.dict");
  auto search = MakeSearch(s);
  RecognitionLabels labels;
  labels.languages = {Lang("en")};
  search->PrepareLabels(&labels);
  std::vector<CharNode> roots;
  search->CreateNodes({Char(0)}, nullptr, 0, labels, &roots, 1.0f, 1.0f);
  // Paths of two and three characters after the line start.
  const char* paths[] = {"ab", "cab", "ab", "b a", "a b", "ba"};
  // Owns the nodes along the paths until the test ends, because `parents` and the walk below hold
  // raw pointers into these vectors.
  std::vector<std::unique_ptr<std::vector<CharNode>>> keep;
  std::vector<const CharNode*> parents;
  for (const char* path : paths) {
    const CharNode* node = &roots[0];
    for (const char* c = path; *c != '\0'; ++c) {
      keep.push_back(std::make_unique<std::vector<CharNode>>());
      search->CreateNodes({Char(*c)}, node, 1, labels, keep.back().get(), 1.0f, 1.0f);
      // A single candidate was passed, so the child to continue from is the first one.
      node = &keep.back()->at(0);
    }
    parents.push_back(node);
  }
  // The root itself covers expansion at the line start, where there is no earlier character to
  // serve as context.
  parents.push_back(&roots[0]);
  ScoredChar pair = Char('a');
  // A candidate of two characters that ends in a space, so one expansion both extends the current
  // word and closes it.
  pair.codes[1] = pair.lower_codes[1] = ' ';
  const std::vector<std::vector<ScoredChar>> lists = {
      {Char('a'), Char(' '), Char('b'), pair}, {Char('c'), Char('l')}, {Char(' '), Char('-')}};
  const std::unique_ptr<ExpansionMemo> memo = search->NewExpansionMemo(labels);
  ASSERT_NE(memo, nullptr);
  // One memo serves all parents of a list, so the second "ab" can reuse what the first one stored.
  // It is cleared between lists because the candidates change, for example from 'a' to 'c' in
  // first place.
  for (size_t l = 0; l < lists.size(); ++l) {
    memo->Clear();
    for (size_t p = 0; p < parents.size(); ++p) {
      std::vector<CharNode> plain, memoised;
      search->CreateNodes(lists[l], parents[p], 2, labels, &plain, 0.5f, 1.0f);
      search->CreateNodesWithMemo(lists[l], parents[p], 2, labels, &memoised, 0.5f, 1.0f,
                                  memo.get());
      ASSERT_EQ(plain.size(), memoised.size());
      for (size_t i = 0; i < plain.size(); ++i) {
        // Compares the raw bytes of all components. A float comparison with tolerance would hide
        // small differences from a changed order of additions, and those could alter which path
        // wins.
        EXPECT_EQ(memcmp(plain[i].score, memoised[i].score, sizeof(plain[i].score)), 0)
            << "list " << l << " parent " << p << " candidate " << i;
        EXPECT_EQ(memcmp(plain[i].weight, memoised[i].weight, sizeof(plain[i].weight)), 0)
            << "list " << l << " parent " << p << " candidate " << i;
      }
    }
  }
  // A re-run with a score floor reads the path its own way: no memo.
  labels.score_floor = -1.0f;
  // A null memo is a valid answer and means that expansion has to go without one. The floor used
  // here is negative, so a value below zero also counts as set.
  EXPECT_EQ(search->NewExpansionMemo(labels), nullptr);
}

// Starts from settings that work and spoils one thing per case. The messages are regular
// expressions matched against the dying process's error output, hence the escaped parentheses.
TEST(PairwiseBeamSearchDeathTest, RefusesUnusableSettings) {
  struct Case {
    const char* name;
    std::function<void(BeamSearchSettings*)> patch;
    const char* message;
  } cases[] = {
      {"no pairwise settings",
       [](BeamSearchSettings* s) { s->clear_pairwise_beam_search_settings(); },
       "settings_.has_pairwise_beam_search_settings\\(\\)"},
      {"old scores", [](BeamSearchSettings* s) { s->set_use_loglikelihood_scores(false); },
       "Old .cfg files which do not set use_loglikelihood_scores: true"},
      {"weights",
       [](BeamSearchSettings* s) {
         // Added twice on purpose: Model gives the entry one file, so two weights make the counts
         // differ, 1 against 2. A single weight would be accepted by that check.
         s->mutable_pairwise_beam_search_settings()
             ->mutable_language_models(0)
             ->add_model_file_weights(1.0f);
         s->mutable_pairwise_beam_search_settings()
             ->mutable_language_models(0)
             ->add_model_file_weights(1.0f);
       },
       "ppm_model_files.size\\(\\) == ppm_model_weights.size\\(\\)"},
  };
  for (const Case& c : cases) {
    EXPECT_DEATH(PairwiseBeamSearch(Envelope(TwoModels(), c.patch), nullptr), c.message) << c.name;
  }
}

}  // namespace
}  // namespace scene
}  // namespace ocr
