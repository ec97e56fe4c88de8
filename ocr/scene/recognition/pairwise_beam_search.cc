/*
 * Extends the beam search with language model and dictionary scores. Init loads the models and the
 * dictionary from the settings; a null dictionary_ or an empty ngram_models_ switches that part
 * off everywhere below. For each parent the base class first creates one node per candidate, then
 * the weighted scores are added to those nodes, either directly in CreateNodes or through a memo
 * that lets parents with the same recent text share results. FinalizeEndNode scores the end of the
 * line as if a space followed, and BuildLineBox marks the words the dictionary knows.
 */
#include "ocr/scene/recognition/pairwise_beam_search.h"

#include <stdint.h>

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "absl/strings/str_format.h"
#include "absl/strings/str_split.h"
#include "base/logging.h"
#include "ocr/scene/internal/image_util_common.h"
#include "ocr/scene/recognition/character_sets.h"
#include "ocr/scene/utils/data_dirs.h"
#include "util/timer/cycle_timer.h"

namespace ocr {
namespace scene {
namespace {

// Key of the fallback model in ngram_models_, used when none of a label's languages has its own.
constexpr int kUnknownLanguage = i18n::languages::UNKNOWN_LANGUAGE;

// The character-set helpers read the first printable class under this name.
struct ClassifierView {
  // Held by reference, so a view must not outlive the classifier; Init uses it as a temporary
  // within one call.
  const CharClassifier& classifier;
  int NumOfClasses() const { return classifier.NumOfClasses(); }
  // The number of noise classes serves as an index, which takes the noise classes to be numbered
  // before the printable ones.
  int first_printable_class() const { return classifier.NumNoiseClasses(); }
  void GetClassChars(int index, std::vector<std::string>* chars) const {
    classifier.GetClassChars(index, chars);
  }
};

// The language and word scores of one candidate list after the parents
// seen so far, by what of the parent's path they read. A search keeps at most
// beam_width parents per breakpoint, so the lists stay short and are searched
// in order; entries are reused across candidate lists to keep their storage.
class PairwiseMemo : public ExpansionMemo {
 public:
  // The two contexts are the key, and scores holds two values per candidate in the layout
  // CreateNodes uses.
  struct LanguageEntry {
    NGramContext context, lower_context;
    NGramScores scores;
  };
  // The word and the line-start flag form the key together, as both are passed to the dictionary
  // when the scores are computed.
  struct WordEntry {
    Dictionary::Word word;
    bool at_line_start = false;
    Dictionary::CandidateScores scores;
  };

  // The model pointer is null when the search has no language models, so it may be used only after
  // checking ngram_models_.
  PairwiseMemo(std::pair<std::shared_ptr<NGramModel>, float> model,
               std::vector<i18n::languages::Language> languages)
      : model(std::move(model)), languages(std::move(languages)) {}

  // Must run before the memo serves another candidate list: the keys describe only the parent's
  // path, so old entries would match and return scores of other candidates. Only the counts are
  // reset; the vectors keep their elements.
  void Clear() override {
    num_language = 0;
    num_words = 0;
    word_end_known = false;
  }

  // Both contexts must match, because ScoreCharsAfter is given both. The returned pointer holds
  // until the next NewLanguage, which may grow the vector and move its entries.
  const NGramScores* FindLanguage(const NGramContext& context,
                                  const NGramContext& lower_context) const {
    for (size_t i = 0; i < num_language; ++i) {
      const LanguageEntry& e = language[i];
      if (e.context == context && e.lower_context == lower_context) return &e.scores;
    }
    return nullptr;
  }
  // The entry counts as used at once but may still carry the key and scores of an earlier list.
  // The caller has to overwrite all of its fields before the next lookup.
  LanguageEntry* NewLanguage() {
    if (num_language == language.size()) language.emplace_back();
    return &language[num_language++];
  }
  const Dictionary::CandidateScores* FindWords(const Dictionary::Word& word,
                                               bool at_line_start) const {
    for (size_t i = 0; i < num_words; ++i) {
      const WordEntry& e = words[i];
      if (e.at_line_start == at_line_start && e.word == word) return &e.scores;
    }
    return nullptr;
  }
  // Follows the same rule as NewLanguage: fill in key and scores before searching again, and do
  // not keep the pointer past the next call.
  WordEntry* NewWords() {
    if (num_words == words.size()) words.emplace_back();
    return &words[num_words++];
  }

  // The model and languages of the search's labels.
  const std::pair<std::shared_ptr<NGramModel>, float> model;
  const std::vector<i18n::languages::Language> languages;
  // Whether a candidate of the current list ends a word (once known).
  bool word_end_known = false;
  // Means something only while word_end_known is true; Clear leaves its old value in place.
  bool any_word_end = false;

 private:
  std::vector<LanguageEntry> language;
  size_t num_language = 0;
  std::vector<WordEntry> words;
  size_t num_words = 0;
};

}  // namespace

// Replaces only the first occurrence and returns a name without the marker unchanged:
// "DATADIR/en.bin" with "/data" becomes "/data/en.bin".
std::string ReplaceFirstDataDir(const std::string& file_name, const std::string& data_dir) {
  std::string out = file_name;
  const size_t pos = out.find("DATADIR");
  // 7 is the length of "DATADIR".
  if (pos != std::string::npos) out.replace(pos, 7, data_dir);
  return out;
}

PairwiseBeamSearch::PairwiseBeamSearch(const WordRecognizerSettings& recog_settings,
                                       ComputeResourceManager* manager)
    : BeamSearch(recog_settings, manager) {
  if (!IsInitialized()) return;  // refused by the beam search: a damaged model file
  Init();
}

PairwiseBeamSearch::~PairwiseBeamSearch() = default;

// The order matters: the character whitelist has to be complete before the dictionary is built,
// since the dictionary's constructor receives it. Settings that cannot be used abort through CHECK
// instead of returning an error.
void PairwiseBeamSearch::Init() {
  ScopedElapsedLogger timer("Init", 0);
  CHECK(settings_.has_pairwise_beam_search_settings());
  const PairwiseBeamSearchSettings& pairwise = settings_.pairwise_beam_search_settings();
  LOG(INFO) << "Binary score prior is " << pairwise.binary_score_prior();
  ngram_languages_.clear();

  InitCharacterSets();
  // A whitelist that GetCharacterSetCodepoints rejects is handled like an empty one: every
  // character of the classifier is accepted.
  if (settings_.char_whitelist().empty() ||
      !GetCharacterSetCodepoints(settings_.char_whitelist(), &whitelist_codepoints_, nullptr)) {
    LOG(INFO) << "No character whitelist specified, accepting all characters supported by the "
                 "character classifier.";
    GetClassifierCodepoints(ClassifierView{*char_classifier_}, &whitelist_codepoints_);
  }

  for (const LanguageModelSettings& lm : pairwise.language_models()) {
    // A model of weight 0 could not change any score, so it is skipped before its files are named
    // or loaded.
    if (lm.weight() == 0.0f) continue;
    std::vector<std::string> ppm_model_files;
    for (const std::string& f : lm.model_files()) {
      ppm_model_files.push_back(ReplaceFirstDataDir(f, FLAGS_word_segmenter_data_dir));
    }
    // Tested inside the loop, so the setting is required only when a language model with a nonzero
    // weight is configured.
    CHECK(settings_.use_loglikelihood_scores())
        << "Old .cfg files which do not set use_loglikelihood_scores: true are no longer "
           "supported by the language model. Please updated to a more recent settings file.";
    std::shared_ptr<NGramModel> model;
    if (lm.model_file_weights_size() == 0) {
      model = std::make_shared<NGramModel>(ppm_model_files, lm.kind(), lm.param_3(), lm.param_4());
    } else {
      const std::vector<float> ppm_model_weights(lm.model_file_weights().begin(),
                                                 lm.model_file_weights().end());
      // Weights pair with files by position, so the two lists must have the same length.
      CHECK(ppm_model_files.size() == ppm_model_weights.size());
      model = std::make_shared<NGramModel>(ppm_model_files, ppm_model_weights, lm.kind(),
                                           lm.param_3(), lm.param_4());
    }
    if (lm.values_8_size() > 0) {
      model->SetSpaceLikeChars(std::vector<int32_t>(lm.values_8().begin(), lm.values_8().end()));
    }
    // Every model is offered as the fallback, but emplace does not overwrite an existing entry, so
    // the first one in the settings keeps that place. The language entries below work the same
    // way.
    ngram_models_.emplace(kUnknownLanguage, std::make_pair(model, lm.weight()));
    for (const std::string& entry : lm.strings_7()) {
      // One entry may name several languages: "en_fr" registers the same shared model and weight
      // under both "en" and "fr".
      for (absl::string_view piece : absl::StrSplit(entry, '_')) {
        // Records each piece as written, including those that turn out not to be recognized below.
        ngram_languages_.emplace_back(piece);
        i18n::languages::Language language;
        // Passes pointer and length because a piece is a view into the entry and is not
        // null-terminated.
        if (i18n::languages::LanguageFromCode(piece.data(), piece.size(), &language)) {
          ngram_models_.emplace(static_cast<int>(language), std::make_pair(model, lm.weight()));
        } else {
          LOG(WARNING) << "Unrecognized language code while loading ngram model: " << piece;
        }
      }
    }
  }

  // A weight of 0 counts as having no dictionary: dictionary_ stays null and the scoring steps
  // that test it are skipped.
  if (pairwise.has_dictionary() && pairwise.dictionary().weight() != 0.0f) {
    const DictionarySettings& d = pairwise.dictionary();
    std::vector<std::string> files;
    for (const std::string& f : d.dictionary_files()) {
      files.push_back(ReplaceFirstDataDir(f, FLAGS_word_segmenter_data_dir));
    }
    dictionary_ =
        std::make_unique<Dictionary>(files, d.int_param(), whitelist_codepoints_, d.param());
    if (d.param_7()) dictionary_->MergeDictionaries();
  }
}

// Returns the model of the first listed language that has one, otherwise the fallback. For German
// then French with only a French model loaded, that is the French one.
std::pair<std::shared_ptr<NGramModel>, float> PairwiseBeamSearch::SelectNGramModel(
    const std::vector<int>& languages) const {
  const auto& m = ngram_models_;
  auto it = m.find(kUnknownLanguage);
  // Aborts even if a listed language would match, so callers first make sure ngram_models_ is not
  // empty. Init adds the fallback along with any model, which keeps this true.
  CHECK(it != m.end()) << "Map key not found: " << kUnknownLanguage;
  for (int language : languages) {
    auto found = m.find(language);
    if (found != m.end()) return found->second;
  }
  return it->second;
}

std::vector<i18n::languages::Language> PairwiseBeamSearch::Languages(
    const RecognitionLabels& labels) const {
  std::vector<i18n::languages::Language> out;
  for (int l : labels.languages) out.push_back(static_cast<i18n::languages::Language>(l));
  return out;
}

// Picks the characters allowed for a line: those of its languages when they are given and known,
// otherwise the whitelist of the whole search. The base class runs first, so the choice made here
// is the one that stays.
void PairwiseBeamSearch::PrepareLabels(RecognitionLabels* labels) {
  BeamSearch::PrepareLabels(labels);
  if (!labels->languages.empty() &&
      GetLanguageCodepoints(Languages(*labels), &labels->whitelist_codepoints, nullptr)) {
    return;
  }
  labels->whitelist_codepoints = whitelist_codepoints_;
}

// Relies on the base class leaving the node for scored_chars[i] at out_nodes[i], since all scores
// below are matched by index. CreateNodesWithMemo must add the same scores, so a change to the
// scoring here belongs there too.
void PairwiseBeamSearch::CreateNodes(const std::vector<ScoredChar>& scored_chars,
                                     const CharNode* parent, int32_t breakpoint,
                                     const RecognitionLabels& labels,
                                     std::vector<CharNode>* out_nodes, float width_weight,
                                     float breakpoint_weight) {
  BeamSearch::CreateNodes(scored_chars, parent, breakpoint, labels, out_nodes, width_weight,
                          breakpoint_weight);
  // Without a parent there is no path to take context from, so these nodes keep only the scores of
  // the base class.
  if (parent == nullptr) return;
  const size_t n = scored_chars.size();
  if (!ngram_models_.empty()) {
    const auto model = SelectNGramModel(labels.languages);
    // First codes occupy entries 0 to n - 1 and second codes n to 2n - 1. With three candidates,
    // the two codes of candidate 1 are at 1 and 4.
    NGramScores scores(2 * n, 0.0f);
    // A nonzero floor replaces the model's probabilities with a fixed score, from which a penalty
    // may be taken.
    if (labels.score_floor == 0.0f) {
      model.first->ScoreChars(scored_chars, parent, &scores);
    } else {
      model.first->FixedScoresWithDigitPenalty(scored_chars, parent, &scores, labels.score_floor,
                                               settings_.pairwise_beam_search_settings().param_9());
    }
    for (size_t i = 0; i < n; ++i) {
      const ScoredChar& c = scored_chars[i];
      // Code 0 marks a candidate without a character, which has nothing for the language model to
      // score.
      if (c.codes[0] == 0) continue;
      const int num_codes = c.codes[1] == 0 ? 1 : 2;
      // A two-code candidate receives both scores, the second one computed with its first code as
      // part of the context.
      for (int j = 0; j < num_codes; ++j) {
        (*out_nodes)[i].AugmentScore(kLanguageScoreComponent, scores[i + j * n] * model.second,
                                     1.0f);
      }
    }
  }
  if (dictionary_) {
    const auto languages = Languages(labels);
    Dictionary::CandidateScores scores;
    dictionary_->ScoreCandidates(scored_chars, &languages, parent, &scores);
    const float weight = settings_.pairwise_beam_search_settings().dictionary().weight();
    for (size_t i = 0; i < n; ++i) {
      // A candidate may have several dictionary scores, or none; each is weighted and added
      // separately.
      for (float v : scores[i]) {
        (*out_nodes)[i].AugmentScore(kDictionaryScoreComponent, v * weight, 1.0f);
      }
    }
  }
}

// Model and languages are chosen once from the labels, so a memo is valid only for a search with
// those same labels. A null result makes CreateNodesWithMemo fall back on CreateNodes.
std::unique_ptr<ExpansionMemo> PairwiseBeamSearch::NewExpansionMemo(
    const RecognitionLabels& labels) const {
  // Fixed language scores (a re-run with a score floor) read the path
  // differently and are not kept.
  if (labels.score_floor != 0.0f) return nullptr;
  // Stays an empty pair when no models are loaded, because SelectNGramModel would abort then.
  std::pair<std::shared_ptr<NGramModel>, float> model;
  if (!ngram_models_.empty()) model = SelectNGramModel(labels.languages);
  return std::make_unique<PairwiseMemo>(std::move(model), Languages(labels));
}

// Adds the same scores as CreateNodes but looks them up by the part of the parent's path they
// depend on, computing them only for the first parent with that part. All calls between two Clear
// calls must pass the same candidates.
void PairwiseBeamSearch::CreateNodesWithMemo(const std::vector<ScoredChar>& scored_chars,
                                             const CharNode* parent, int32_t breakpoint,
                                             const RecognitionLabels& labels,
                                             std::vector<CharNode>* out_nodes, float width_weight,
                                             float breakpoint_weight,
                                             ExpansionMemo* expansion_memo) {
  if (expansion_memo == nullptr || parent == nullptr) {
    CreateNodes(scored_chars, parent, breakpoint, labels, out_nodes, width_weight,
                breakpoint_weight);
    return;
  }
  // The cast is unchecked, so the memo has to come from this class's NewExpansionMemo.
  PairwiseMemo* memo = static_cast<PairwiseMemo*>(expansion_memo);
  BeamSearch::CreateNodes(scored_chars, parent, breakpoint, labels, out_nodes, width_weight,
                          breakpoint_weight);
  const size_t n = scored_chars.size();
  if (!ngram_models_.empty()) {
    const NGramModel& model = *memo->model.first;
    NGramContext context, lower_context;
    // Takes one character less than the model's order, as the candidate fills the last place. At
    // order 5, the paths "hello world" and "cold world" both reduce to "orld" and share one entry.
    model.GetContext(parent, model.GetMaxOrder() - 1, &context, &lower_context);
    const NGramScores* scores = memo->FindLanguage(context, lower_context);
    if (scores == nullptr) {
      PairwiseMemo::LanguageEntry* entry = memo->NewLanguage();
      // A reused entry may hold scores of another length, so it is set to 2n zeros before scoring.
      entry->scores.assign(2 * n, 0.0f);
      model.ScoreCharsAfter(scored_chars, context, lower_context, &entry->scores);
      // The key may be stored after scoring because no lookup happens in between.
      entry->context = context;
      entry->lower_context = lower_context;
      scores = &entry->scores;
    }
    for (size_t i = 0; i < n; ++i) {
      const ScoredChar& c = scored_chars[i];
      if (c.codes[0] == 0) continue;
      const int num_codes = c.codes[1] == 0 ? 1 : 2;
      for (int j = 0; j < num_codes; ++j) {
        (*out_nodes)[i].AugmentScore(kLanguageScoreComponent,
                                     (*scores)[i + j * n] * memo->model.second, 1.0f);
      }
    }
  }
  if (dictionary_) {
    // Depends on the candidates alone, so the first parent's answer serves for all later ones.
    if (!memo->word_end_known) {
      memo->any_word_end = Dictionary::AnyWordEnd(scored_chars);
      memo->word_end_known = true;
    }
    Dictionary::Word word;
    bool at_line_start = false;
    // When no candidate ends a word, the word stays empty and the flag false for every parent. All
    // of them then share a single entry, and the walk back along the path is saved.
    if (memo->any_word_end) Dictionary::CurrentWord(parent, &word, &at_line_start);
    const Dictionary::CandidateScores* scores = memo->FindWords(word, at_line_start);
    if (scores == nullptr) {
      PairwiseMemo::WordEntry* entry = memo->NewWords();
      // Uses the languages kept in the memo, which spares converting the labels for each parent.
      dictionary_->ScoreCandidatesAfter(scored_chars, &memo->languages, word, at_line_start,
                                        &entry->scores);
      entry->word = word;
      entry->at_line_start = at_line_start;
      scores = &entry->scores;
    }
    const float weight = settings_.pairwise_beam_search_settings().dictionary().weight();
    for (size_t i = 0; i < n; ++i) {
      for (float v : (*scores)[i]) {
        (*out_nodes)[i].AugmentScore(kDictionaryScoreComponent, v * weight, 1.0f);
      }
    }
  }
}

// Charges a finished path for ending where it does, by scoring a space after its last character.
// The result goes onto the end node itself and no node is created for the space, so the text does
// not grow.
void PairwiseBeamSearch::FinalizeEndNode(const RecognitionLabels& labels, CharNode* end_node,
                                         float /*unused*/) {
  const ScoredChar& last = end_node->scored_char;
  // The last character is the second code if there is one, otherwise the first. If it is already a
  // space, the word end was scored when that node was created, and a second one would count twice.
  if (last.codes[0] != 0 && last.codes[last.codes[1] != 0 ? 1 : 0] == ' ') return;
  ScoredChar space;
  space.codes[0] = ' ';
  if (!ngram_models_.empty()) {
    const auto model = SelectNGramModel(labels.languages);
    end_node->AugmentScore(kLanguageScoreComponent,
                           model.first->ScoreChar(space, end_node) * model.second, 1.0f);
  }
  if (dictionary_) {
    const auto languages = Languages(labels);
    end_node->AdjustScore(kDictionaryScoreComponent,
                          dictionary_->ScoreWordEnd(space, &languages, end_node) *
                              settings_.pairwise_beam_search_settings().dictionary().weight());
  }
}

LineBox* PairwiseBeamSearch::BuildLineBox(const CharNode* end_node,
                                          const std::vector<Breakpoint>& breakpoints,
                                          const RecognitionLabels& labels, Box* line_box) {
  LineBox* line = BeamSearch::BuildLineBox(end_node, breakpoints, labels, line_box);
  // The base class may return null, and without a dictionary the in_dictionary fields are left as
  // they are.
  if (line == nullptr || !dictionary_) return line;
  const auto languages = Languages(labels);
  for (int w = 0; w < line->words_size(); ++w) {
    WordBox* word = line->mutable_words(w);
    word->set_in_dictionary(
        dictionary_->IsWordInDictionary(&languages, false, word->utf8_string()));
  }
  return line;
}

// Prints what this one node added, not the total of the path, by measuring each component against
// the parent.
std::string PairwiseBeamSearch::NodeDebugString(const CharNode& node) const {
  const ScoredChar& c = node.scored_char;
  // Counts the codes in use so that the 0 filling an unused place is not converted to text.
  const int count = c.codes[0] == 0 ? 0 : (c.codes[1] == 0 ? 1 : 2);
  // Stands in as the prefix for a node without a parent. It is a local because prefix may refer to
  // it until the string is built.
  const CharNode root;
  const CharNode& prefix = node.parent != nullptr ? *node.parent : root;
  // Component 4 comes before 3 to match the labels, where geometry precedes breakpoint.
  return absl::StrFormat("%s : %f  Language: %f Dict: %f Geometry: %f  Breakpoint: %f",
                         CodesToUtf8(c.codes, count),
                         node.GetScoreForComponentWithoutSubset(0, prefix),
                         node.GetScoreForComponentWithoutSubset(1, prefix),
                         node.GetScoreForComponentWithoutSubset(2, prefix),
                         node.GetScoreForComponentWithoutSubset(4, prefix),
                         node.GetScoreForComponentWithoutSubset(3, prefix));
}

}  // namespace scene
}  // namespace ocr
