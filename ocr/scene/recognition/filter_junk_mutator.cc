/*
 * Clears recognised lines that look like noise and can also cut single junk words out of the lines
 * it keeps. Run goes through the candidates in order and ProcessLine judges each one, first as a
 * whole and then, if the settings ask, word by word. The whole-line rules work on an ASCII copy
 * with one character per code point, so positions in it line up with the symbol confidences. Their
 * order matters, because some rules save a line before later ones can condemn it. A rejected line
 * is emptied in place and keeps its slot in the list.
 */
#include "ocr/scene/recognition/filter_junk_mutator.h"

#include <stdint.h>

#include <algorithm>
#include <string>

#include "absl/strings/ascii.h"
#include "absl/strings/str_cat.h"
#include "absl/strings/str_split.h"
#include "absl/strings/string_view.h"
#include "base/logging.h"
#include "ocr/scene/internal/image_util_common.h"
#include "ocr/scene/recognition/character_sets.h"
#include "ocr/scene/utils/line_symbols.h"

namespace ocr {
namespace scene {
namespace {

// Characters that recognisers produce for strokes and thin marks.
bool IsStrokeLike(char c) {
  switch (c) {
    case '!':
    case '/':
    case '1':
    case '7':
    case 'I':
    case 'i':
    case 'l':
    case '|':
      return true;
    default:
      return false;
  }
}

// The unsigned step keeps bytes above 127 from turning negative, so none of them can equal the -1
// that StripLine starts with.
int32_t Byte(char c) { return static_cast<unsigned char>(c); }

// RemoveJunkWords does not count this character as punctuation, so a lone "&" between two words is
// not removed as a punctuation word.
constexpr int32_t kAmpersand = 38;

// One confidence per character of `normalized_line`, 1 for a space, from
// the line's symbols in turn; false (with a WARNING) when the line has too
// few symbols for its text.
bool CharConfidences(const LineBox& line, const std::string& normalized_line,
                     std::vector<float>* confidences) {
  // These point into `line`, which must stay unchanged while they are in use.
  std::vector<const SymbolBox*> symbols;
  CollectLineSymbols(line, &symbols);
  size_t next = 0;
  for (char c : normalized_line) {
    // A space uses up no symbol: "a b" with confidences 0.9 and 0.8 gives 0.9, 1, 0.8.
    if (c == ' ') {
      confidences->push_back(1.0f);
      continue;
    }
    // Only a shortage of symbols is noticed; surplus ones are ignored. The caller then keeps the
    // line, since it cannot be judged.
    if (next >= symbols.size()) {
      LOG(WARNING) << "Line symbols and line.utf8_string() do not match in "
                   << "HeuristicLineIsJunk"
                   << ". Skipping line.";
      return false;
    }
    confidences->push_back(symbols[next++]->confidence());
  }
  CHECK(confidences->size() == normalized_line.size());
  return true;
}

// A line of one character (spaces aside) with a character below
// min_single_char_confidence.
bool IsUnsureSingleChar(const FilterJunkMutatorSettings& settings,
                        const std::string& normalized_line, const std::vector<float>& confidences) {
  std::string collapsed(absl::StripAsciiWhitespace(normalized_line));
  std::string single;
  for (char c : collapsed) {
    if (absl::ascii_isspace(static_cast<unsigned char>(c)) && !single.empty() &&
        absl::ascii_isspace(static_cast<unsigned char>(single.back()))) {
      continue;
    }
    single.push_back(c);
  }
  // " a " comes down to one character and goes on, while "a b" still has three and is left to the
  // other rules.
  if (single.size() != 1 || confidences.empty()) return false;
  // Walks the uncollapsed line, because the confidences are indexed by its positions.
  for (size_t i = 0; i < normalized_line.size(); ++i) {
    if (normalized_line[i] != ' ' && confidences[i] < settings.min_single_char_confidence()) {
      VLOG(1) << "Dropping single-character line: " << normalized_line;
      return true;
    }
  }
  return false;
}

// More dictionary words of three or more symbols than
// valid_dictionary_word_count.
bool HasEnoughDictionaryWords(const FilterJunkMutatorSettings& settings, const LineBox& line) {
  int dictionary_words = 0;
  for (const WordBox& word : line.words()) {
    if (word.symbols_size() >= 3 && word.in_dictionary()) ++dictionary_words;
  }
  // Strictly more: with a setting of 1, a line needs two such words to be saved.
  if (dictionary_words > settings.valid_dictionary_word_count()) {
    VLOG(1) << "Line " << line.utf8_string() << " has " << dictionary_words << " words";
    return true;
  }
  return false;
}

// Whether character `i` of the line survives stripping: not a strip
// character, not a repeat of the one before (or a stroke after a stroke, or
// a stroke between punctuation), and confident enough.
bool KeepsChar(const FilterJunkMutatorSettings& settings, const std::string& normalized_line,
               const std::vector<float>& confidences, size_t i) {
  const char c = normalized_line[i];
  if (settings.strip_chars().find(c) != std::string::npos) return false;
  if (i > 0) {
    // The neighbour comes from the unstripped line, so a dropped character still counts as the one
    // before: "aaa" keeps only its first "a".
    const char prev = normalized_line[i - 1];
    // With protect_digits, "2200" stays whole, but "1" and "7" are stroke-like and get no
    // protection, so "11" loses its second digit.
    const bool protected_digit =
        settings.protect_digits() && IsUnicodeDigit(Byte(c)) && !IsStrokeLike(c);
    if (!protected_digit) {
      if ((c == prev && c != '?') || (IsStrokeLike(c) && IsStrokeLike(prev))) return false;
    }
    // Needs a neighbour on each side, so the first and last characters are exempt: ".l." loses its
    // "l", but ".l" does not.
    if (settings.strip_stroke_between_punct() && i + 1 < normalized_line.size() &&
        IsUnicodePunctuation(Byte(prev)) && IsUnicodePunctuation(Byte(normalized_line[i + 1])) &&
        IsStrokeLike(c)) {
      return false;
    }
  }
  // The test for 0 has to come first: with both confidence settings at 0 the vector was never
  // filled and must not be indexed.
  return settings.min_symbol_confidence() == 0 ||
         confidences[i] >= settings.min_symbol_confidence();
}

// The line stripped, with the statistics of runs of one character (spaces
// do not break a run; "?" never forms one).
struct StrippedLine {
  std::string stripped;
  // Includes spaces even when they are kept, so the length less this is the number of surviving
  // characters that are not spaces.
  int removed = 0;
  // Stays 0 until some character repeats, so it is 0 or at least 2.
  int longest_run = 0;
  char longest_char = 0;
  bool single_char_line = true;
};

StrippedLine StripLine(const FilterJunkMutatorSettings& settings,
                       const std::string& normalized_line, const std::vector<float>& confidences) {
  StrippedLine out;
  // The last character that was not a space; -1 means none yet.
  int last_char = -1;
  int run = 0;
  for (size_t i = 0; i < normalized_line.size(); ++i) {
    const char c = normalized_line[i];
    if (Byte(c) == last_char) {
      const int before = run++;
      if (c == '?') {
        out.single_char_line = false;
      } else if (before >= out.longest_run) {
        out.longest_run = run;
        out.longest_char = c;
      }
    } else if (c != ' ') {
      // True only for the first character that is not a space; a second, different one settles it
      // as false.
      out.single_char_line = out.single_char_line && last_char < 0;
      if (out.longest_run < 1) out.longest_char = c;
      run = 1;
      last_char = Byte(c);
    }
    // Runs are counted apart from stripping, so dropped repeats still lengthen them.
    const bool keep = KeepsChar(settings, normalized_line, confidences, i);
    if (keep) out.stripped.push_back(c);
    if (!keep || c == ' ') ++out.removed;
  }
  return out;
}

// A line of one repeated character, or with a run longer than
// max_repeated_chars (of a stroke or punctuation, when the settings ask).
bool IsRepeatedCharLine(const FilterJunkMutatorSettings& settings, const StrippedLine& line,
                        const std::string& normalized_line) {
  // A lone character has a run of 0 and passes, while "- - -" has a run of 3 and is dropped.
  if (line.longest_run >= 2 && line.single_char_line) {
    VLOG(1) << "Dropping single char line " << normalized_line;
    return true;
  }
  // With a limit of 3, a run of three is still allowed. If only strokes and punctuation count,
  // "aaaa" in a longer line passes but "----" does not.
  if (line.longest_run > settings.max_repeated_chars()) {
    const bool junk = !settings.repeated_char_must_be_stroke_or_punct() ||
                      IsStrokeLike(line.longest_char) ||
                      IsUnicodePunctuation(Byte(line.longest_char));
    if (junk) {
      VLOG(1) << "Dropping repeated char line: " << normalized_line;
      return true;
    }
  }
  return false;
}

// The rules on what stripping left of a line of `length` characters.
bool StrippedLineIsJunk(const FilterJunkMutatorSettings& settings, const StrippedLine& line,
                        const std::string& text, size_t length) {
  static constexpr char kStep[] = "[HeuristicLineIsJunk] ";
  size_t max_word_len = 0;
  for (absl::string_view word : absl::StrSplit(line.stripped, ' ')) {
    // One long enough word saves the line from all the rules below, wherever it stands, as this
    // returns before any of them is reached.
    if (settings.valid_word_length() > 0 &&
        static_cast<int64_t>(word.size()) > settings.valid_word_length()) {
      return false;
    }
    max_word_len = std::max(max_word_len, word.size());
  }
  if (static_cast<int64_t>(max_word_len) < settings.min_max_word_len()) {
    VLOG(1) << kStep << "Line is junk: max_word_len < " << settings.min_max_word_len();
    return true;
  }
  // "ab cd" with nothing dropped already has a fraction of 1/5, because its space counts as
  // removed.
  if (settings.max_stripped_fraction() > 0 &&
      static_cast<float>(line.removed) / static_cast<float>(length) >=
          settings.max_stripped_fraction()) {
    VLOG(1) << kStep << "Line is junk: stripped_fraction is too large.";
    return true;
  }
  // The same "ab cd" has a stripped length of 5 - 1 = 4.
  if (static_cast<int64_t>(length) - line.removed < settings.min_stripped_length()) {
    VLOG(1) << kStep << "Line is junk: stripped string is too short.";
    return true;
  }
  VLOG(1) << "Line " << text << " is valid.";
  return false;
}

}  // namespace

FilterJunkMutator::FilterJunkMutator(const MutatorSettings& mutator_settings)
    : Mutator(mutator_settings) {
  CHECK(mutator_settings.has_settings());
  // The settings arrive as a serialised message inside the general ones; absent or unparsable
  // bytes end the program.
  CHECK(settings_.ParseFromString(mutator_settings.settings()));
  // The punctuation and digit rules read the named character sets.
  InitCharacterSets();
  rewriter_.reset(new AsciiRewriter);
  rewriter_->Init();
}

FilterJunkMutator::~FilterJunkMutator() = default;

// The images and languages have no influence on the result, which is true in every case; changes
// show only in the lines themselves.
bool FilterJunkMutator::Run(Pix* image, Pix* binary_image, const std::vector<int>* /*languages*/,
                            int count, LineCandidates* candidates) {
  if (candidates->empty()) return true;
  bool best_is_junk = false;
  for (size_t i = 0; i < candidates->size(); ++i) {
    LineBox* line = (*candidates)[i].get();
    if (line == nullptr) continue;
    // Checked before `count`, so once the best line is junk the candidates beyond `count` are
    // cleared as well.
    if (best_is_junk && settings_.clear_all_if_best_is_junk()) {
      line->Clear();
    } else if (static_cast<int64_t>(i) < count) {
      ProcessLine(image, binary_image, line);
    }
    // Runs after ProcessLine, whose Clear is what this detects; a first line that came in with a
    // confidence of 0 counts as junk too. A null first entry never gets here, so it leaves the
    // flag unset.
    if (i == 0 && line->confidence() == 0.0f) best_is_junk = true;
  }
  return true;
}

// Returns whether the line was changed or cleared. Words are examined only in lines that passed as
// a whole.
bool FilterJunkMutator::ProcessLine(Pix* /*image*/, Pix* /*binary_image*/, LineBox* line) {
  if (line->utf8_string().empty() || HeuristicLineIsJunk(*line)) {
    VLOG(1) << "[ProcessLine] "
            << "Removing line " << line->utf8_string();
    line->Clear();
    return true;
  }
  if (settings_.remove_junk_words()) return RemoveJunkWords(line);
  return false;
}

// True means drop the line. Every doubtful case, such as a line that is too short or has too few
// symbols, returns false and keeps it.
bool FilterJunkMutator::HeuristicLineIsJunk(const LineBox& line) const {
  static constexpr char kStep[] = "[HeuristicLineIsJunk] ";
  const std::string& text = line.utf8_string();
  // One ASCII character per code point.
  std::string normalized_line;
  // Unknown characters are replaced and not dropped, and long rewrites are cut to one character;
  // otherwise the text would drift out of step with the symbols.
  rewriter_->RewriteToAscii(text, /*replace_unknown=*/true, /*normalize=*/false,
                            /*first_char_only=*/true, &normalized_line);
  const size_t length = normalized_line.size();
  if (static_cast<int64_t>(length) < settings_.min_length_to_process()) {
    VLOG(3) << "Skipping line below min length processing threshold.";
    return false;
  }
  VLOG(2) << kStep << "line: |" << text << "|"
          << ", normalized line: |" << normalized_line << "|";

  std::vector<float> symbol_confidences;
  if (settings_.min_symbol_confidence() > 0 || settings_.min_single_char_confidence() > 0) {
    if (!CharConfidences(line, normalized_line, &symbol_confidences)) return false;
  }
  if (settings_.min_single_char_confidence() > 0 &&
      IsUnsureSingleChar(settings_, normalized_line, symbol_confidences)) {
    return true;
  }
  // Comes after the single-character test, which it cannot overrule, and before the stripping
  // rules, which it can.
  if (settings_.valid_dictionary_word_count() >= 1 && HasEnoughDictionaryWords(settings_, line)) {
    return false;
  }

  const StrippedLine stripped = StripLine(settings_, normalized_line, symbol_confidences);
  VLOG(2) << kStep << "input line: |" << text << "|"
          << ", stripped line |" << stripped.stripped << "|";
  if (settings_.max_repeated_chars() >= 1 &&
      IsRepeatedCharLine(settings_, stripped, normalized_line)) {
    return true;
  }
  return StrippedLineIsJunk(settings_, stripped, text, length);
}

bool FilterJunkMutator::IsSpuriousWord(const WordBox& word, bool is_edge_word) const {
  // A min_avg_symbol_confidence of 0 turns off the inner threshold too. The test for no symbols
  // also prevents a division by zero below.
  if (word.symbols_size() == 0 || settings_.min_avg_symbol_confidence() == 0) return false;
  double sum = 0;
  for (const SymbolBox& symbol : word.symbols()) sum += symbol.confidence();
  const double average = sum / word.symbols_size();
  // With 0.5 in general and 0.3 for inner words, a word averaging 0.4 is removed at either end of
  // the line but stays in the middle.
  const float threshold = !is_edge_word && settings_.min_inner_avg_symbol_confidence() != 0
                              ? settings_.min_inner_avg_symbol_confidence()
                              : settings_.min_avg_symbol_confidence();
  if (average < threshold) {
    VLOG(1) << "[IsSpuriousWord] "
            << "Spurious word: " << word.utf8_string() << ", avg_symbols_confidence: " << average
            << ", word_confidence: " << word.confidence();
    return true;
  }
  VLOG(2) << "[IsSpuriousWord] "
          << "Valid word: " << word.utf8_string() << ", avg_symbols_confidence: " << average
          << ", word_confidence: " << word.confidence();
  return false;
}

// Deletes words in place while building the new text from those kept. Returns true when the line
// was changed or cleared.
bool FilterJunkMutator::RemoveJunkWords(LineBox* line) const {
  static constexpr char kStep[] = "[RemoveJunkWords] ";
  std::string new_text;
  bool kept_any = false;
  bool removed_any = false;
  bool edge_changed = false;
  bool only_punctuation = true;
  int i = 0;
  while (i < line->words_size()) {
    const WordBox& word = line->words(i);
    // A word without symbols does not count as punctuation.
    bool punctuation_only = word.symbols_size() > 0;
    for (const SymbolBox& symbol : word.symbols()) {
      if (!IsUnicodePunctuation(symbol.code()) || symbol.code() == kAmpersand) {
        punctuation_only = false;
        break;
      }
    }
    const bool is_last = i == line->words_size() - 1;
    // While leading words are being removed `i` stays 0, so the next word is judged as an edge
    // word in its turn.
    const bool remove = (punctuation_only && settings_.remove_punctuation_words()) ||
                        IsSpuriousWord(word, i == 0 || is_last);
    if (remove) {
      if ((!kept_any && !removed_any) || is_last) edge_changed = true;
      // `word` refers to the deleted element from here on and must not be used; `i` stays, as the
      // next word has moved into its place.
      line->mutable_words()->DeleteSubrange(i, 1);
      removed_any = true;
      continue;
    }
    if (kept_any) {
      absl::StrAppend(&new_text, " ", word.utf8_string());
    } else {
      new_text = word.utf8_string();
    }
    kept_any = true;
    only_punctuation = only_punctuation && punctuation_only;
    ++i;
  }
  if (!removed_any && !only_punctuation) {
    VLOG(2) << kStep << "Line unchanged.";
    return false;
  }
  // `only_punctuation` is still true if no word was kept, so this also clears a line whose words
  // were all removed, and one with text but no words.
  if (only_punctuation || new_text.empty()) {
    VLOG(1) << kStep << "Removing line " << line->utf8_string();
    line->Clear();
    return true;
  }
  line->set_utf8_string(new_text);
  // Removing an inner word leaves the ends of the line where they were, so the line is rebuilt
  // only when a first or last word went.
  if (settings_.refit_line_on_edge_removal() && edge_changed) {
    const int num_words = line->words_size();
    CHECK(num_words > 0);
    // Copied before clear_words, which would otherwise destroy the words that the rebuild needs.
    std::vector<WordBox> words(line->words().begin(), line->words().end());
    line->clear_words();
    ImageUtil::RebuildLineFromWords(words, /*recompute_boxes=*/true, /*merge_words=*/false, line);
  }
  VLOG(1) << kStep << "Line changed to: " << new_text;
  return true;
}

}  // namespace scene
}  // namespace ocr
