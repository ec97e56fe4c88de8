/*
 * Loads word lists into one set per language and scores candidates that may end a word. The
 * constructor does all the loading, and its order matters: character sets first, then the strip
 * characters, then the files. Lookups compare normalised text with words that were normalised on
 * loading, so callers of ContainsWord must normalise first. Score does the path's share of the
 * work once and reuses it for every candidate that ends a word.
 */
#include "ocr/scene/recognition/dictionary.h"

#include <stdint.h>

#include <string>
#include <vector>

#include "absl/strings/match.h"
#include "absl/strings/str_split.h"
#include "base/logging.h"
#include "i18n/utf8/strutil.h"
#include "ocr/scene/recognition/character_sets.h"
#include "util/files/file.h"
#include "util/utf8/unilib.h"
#include "vision/common/util/string_util.h"

namespace ocr {
namespace scene {
namespace {

using i18n::languages::Language;

// Takes the code from the base name, less a ".dict" suffix if there is one: "/x/en.dict" gives
// "en", and a bare "de" is used as it is.
bool ExtractDictionaryLanguage(const std::string& path, Language* language) {
  std::string name = Basename(path);
  if (absl::EndsWith(name, ".dict")) name.resize(name.size() - 5);
  return i18n::languages::LanguageFromCode(name.data(), name.size(), language);
}

std::string ToUtf8(int32_t c) { return i18n::utf8::CodepointsToUTF8(&c, 1); }

}  // namespace

Dictionary::Dictionary(const std::vector<std::string>& dictionary_files, int32_t full_bonus_length,
                       const std::vector<int32_t>& whitelist_codepoints, float non_word_end_score)
    : non_word_end_score(non_word_end_score), full_bonus_length(full_bonus_length) {
  // The punctuation test reads the character sets: built here, so that a
  // dictionary made before anything else built them still strips.
  InitCharacterSets();
  // Must be complete before LoadDictionaries, which strips each line with it. Letters and digits
  // in the whitelist are passed over, so a whitelisted "c" does not eat into "cat".
  for (int32_t c : whitelist_codepoints) {
    if (IsUnicodePunctuation(c)) strip_chars += ToUtf8(c);
  }
  CHECK(!dictionary_files.empty());
  LoadDictionaries(dictionary_files);
  CHECK(dictionaries_);
}

Dictionary::~Dictionary() = default;

void Dictionary::LoadDictionaries(const std::vector<std::string>& dictionary_files) {
  dictionaries_ = std::make_unique<std::map<Language, std::unique_ptr<WordSet>>>();
  for (const std::string& dictionary_path : dictionary_files) {
    Language language;
    if (!ExtractDictionaryLanguage(dictionary_path, &language)) {
      LOG(ERROR) << "Failed to extract dictionary language from file: " << dictionary_path
                 << "\n Dictionary files should be named like: en.dict";
      continue;
    }
    // Two files for one language share this set, so their words add up.
    std::unique_ptr<WordSet>& words = (*dictionaries_)[language];
    if (!words) words = std::make_unique<WordSet>();
    std::string wordlist;
    CHECK(file::GetContents(dictionary_path, &wordlist, file::Defaults()).ok()) << dictionary_path;
    int64_t lines = 0;
    for (absl::string_view line : absl::StrSplit(wordlist, '\n')) {
      // Counts every piece of the split, including those skipped or stripped to nothing: "hello,",
      // ",,," and "Cat" log 3 but store two words when the comma is stripped.
      ++lines;
      if (!unilib::IsStructurallyValid(line.data(), line.size())) {
        LOG(WARNING) << "Skipping dictionary file entry with invalid Unicode: " << line;
        continue;
      }
      std::string word = NormalizeUtf8(line);
      while (!word.empty() && strip_chars.find(word.back()) != std::string::npos) word.pop_back();
      size_t start = 0;
      while (start < word.size() && strip_chars.find(word[start]) != std::string::npos) ++start;
      word.erase(0, start);
      if (!word.empty()) words->insert(word);
    }
    LOG(INFO) << "Loaded " << i18n::languages::LanguageEnglishName(language) << " dictionary with "
              << lines << " words from " << dictionary_path;
  }
}

void Dictionary::MergeDictionaries() {
  CHECK(dictionaries_ != nullptr);
  // Starts from an empty set, so a repeated call rebuilds rather than adds. The words are copied;
  // the sets per language stay in place for lookups that name languages.
  merged_words = std::make_unique<WordSet>();
  for (const auto& entry : *dictionaries_) {
    merged_words->insert(entry.second->begin(), entry.second->end());
  }
}

bool Dictionary::ContainsWord(const Languages* languages, const std::string& word) const {
  if (languages != nullptr && !languages->empty()) {
    for (Language language : *languages) {
      // A language without a loaded list is passed over. If none of the named ones has the word
      // the answer is false, even when another language knows it.
      auto it = dictionaries_->find(language);
      if (it != dictionaries_->end() && it->second->contains(word)) {
        VLOG(2) << "Accepting " << word << " as " << i18n::languages::LanguageEnglishName(language);
        return true;
      }
    }
    return false;
  }
  // The merged set holds the same words as the loop below walks through, so merging changes the
  // cost of a lookup and not its answer.
  if (merged_words) return merged_words->contains(word);
  for (const auto& entry : *dictionaries_) {
    if (entry.second->contains(word)) {
      VLOG(2) << "Accepting " << word << " as "
              << i18n::languages::LanguageEnglishName(entry.first);
      return true;
    }
  }
  return false;
}

bool Dictionary::IsNumericOrPunct(const std::string& normalized) {
  // An empty string passes, which Score relies on for candidates that add no text before the
  // break.
  for (char b : normalized) {
    if (!IsUnicodeDigitUtf8(&b, 1) && !IsUnicodePunctuationUtf8(&b, 1)) return false;
  }
  return true;
}

bool Dictionary::IsWordInDictionary(const Languages* languages, bool accept_numeric_and_punct,
                                    const std::string& word) const {
  const std::string text = NormalizeUtf8(word);
  if (accept_numeric_and_punct && IsNumericOrPunct(text)) {
    VLOG(2) << "Accepting " << text << " as numeric/punct.";
    return true;
  }
  return ContainsWord(languages, text);
}

// Works in two passes: the first settles candidates without a break and collects the others, the
// second looks up the finished words.
void Dictionary::Score(const std::vector<Candidate>& candidates, const Languages* languages,
                       const Word& word, bool at_line_start, CandidateScores* scores) const {
  const size_t n = candidates.size();
  scores->resize(n);
  for (auto& s : *scores) s.clear();
  struct WordEnd {
    size_t candidate;
    int break_index;
  };
  absl::InlinedVector<WordEnd, 8> ends;
  for (size_t i = 0; i < n; ++i) {
    const Candidate& c = candidates[i];
    int break_index = -1;
    for (int j = 0; j < c.num_codes && break_index < 0; ++j) {
      if (IsBreak(c.codes[j])) break_index = j;
    }
    // A candidate with no codes lands here too and gets an empty list.
    if (break_index < 0) {
      (*scores)[i].assign(c.num_codes, non_word_end_score);
    } else {
      ends.push_back({i, break_index});
    }
  }
  if (ends.empty()) return;

  std::string text;
  int punctuation = 0;
  // The word is stored newest first, so walking it backwards gives reading order. Punctuation is
  // left out of the lookup text but counted: "cat." is looked up as "cat".
  for (auto it = word.rbegin(); it != word.rend(); ++it) {
    if (IsUnicodePunctuation(*it)) {
      ++punctuation;
    } else {
      text += ToUtf8(*it);
    }
  }
  const std::string normalized = NormalizeUtf8(text);
  const bool numeric = IsNumericOrPunct(normalized);

  for (const WordEnd& end : ends) {
    const Candidate& c = candidates[end.candidate];
    absl::InlinedVector<float, 2>& values = (*scores)[end.candidate];
    if (end.break_index == 0 && word.empty() && at_line_start) {
      values.assign(1, 1.0f);
      continue;
    }
    std::string tail;
    int punctuation_i = punctuation;
    for (int j = 0; j < end.break_index; ++j) {
      if (IsUnicodePunctuation(c.codes[j])) {
        ++punctuation_i;
      } else {
        tail += ToUtf8(c.codes[j]);
      }
    }
    const int length = static_cast<int>(word.size()) + end.break_index;
    const std::string tail_normalized = NormalizeUtf8(tail);
    values.assign(c.num_codes, 0.0f);
    // An empty or all-punctuation word keeps its zeros; without this, ".." would pass as numeric,
    // since its lookup text is empty.
    if (length == punctuation_i) continue;
    const bool found = (numeric && IsNumericOrPunct(tail_normalized)) ||
                       ContainsWord(languages, normalized + tail_normalized);
    if (!found) continue;
    float f = 1.0f - non_word_end_score;
    if (length - punctuation_i < full_bonus_length) {
      f *= static_cast<float>(length - punctuation_i) / full_bonus_length;
    }
    // With a fixed score of 0.5 and a full length of 4, "cat." has length 4 but three letters: f =
    // 0.5 x 3/4 = 0.375, giving 1 + 4 x 0.375 = 2.5. The word score sits at index 0 even when the
    // break is the second code, and ScoreWordEnd reads it there.
    values[0] = 1.0f + length * f;
    for (size_t k = 1; k < values.size(); ++k) values[k] = non_word_end_score;
  }
}

}  // namespace scene
}  // namespace ocr
