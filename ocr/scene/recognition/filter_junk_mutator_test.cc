/*
 * Exercises the junk-line filter at three depths: the line verdict and the word removal called
 * directly, ProcessLine for its log texts and its clearing, and RunMutator for what happens to a
 * whole candidate list. Settings start as protobuf text, are encoded by protoc while the test
 * runs, and reach the filter through the mutator registry. Lines are synthetic, with one symbol
 * per code point and one confidence throughout, which a case then alters where it needs to. Log
 * records and verbosity are shared state, so cases that check logs clear the records first, and
 * those that change the level restore it.
 */
#include "ocr/scene/recognition/filter_junk_mutator.h"

#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>

#include <memory>
#include <string>
#include <vector>

#include "absl/strings/str_split.h"
#include "base/vlog_is_on.h"
#include "gtest/gtest.h"
#include "i18n/utf8/strutil.h"
#include "platform/android/log.h"

namespace ocr {
namespace scene {
namespace {

// The settings as a configuration writer makes them: the text form encoded
// by protoc into field 10 of a MutatorSettings.
MutatorSettings FilterSettings(const std::string& text) {
  // A file of its own: the test cases run in parallel processes.
  std::string path = ::testing::TempDir() + "/filter_junk_settings_XXXXXX";
  // mkstemp overwrites the X's in place, so it gets the string's own buffer; from here on `path`
  // names the real file for the command and for unlink.
  int fd = mkstemp(&path[0]);
  EXPECT_GE(fd, 0);
  FILE* f = fdopen(fd, "w");
  fputs(text.c_str(), f);
  // Flushes the text before protoc reads it, and closes `fd` too, since fdopen took it over.
  fclose(f);
  // popen runs this through a shell, which does the redirection: protoc reads the text form on
  // stdin and writes the encoded message to stdout.
  std::string command = std::string(PROTOC_PATH) + " -I" + OCR_SOURCE_DIR +
                        " --encode=ocr.scene.FilterJunkMutatorSettings " + OCR_SOURCE_DIR +
                        "/ocr/scene/proto/recognizer_settings.proto < " + path;
  FILE* p = popen(command.c_str(), "r");
  EXPECT_NE(p, nullptr);
  std::string bytes;
  char buf[256];
  // Appends by byte count rather than as a C string, because an encoded message may contain zero
  // bytes.
  for (size_t n; (n = fread(buf, 1, sizeof(buf), p)) > 0;) bytes.append(buf, n);
  // Waits for protoc to end, so the input file may be unlinked only after this. Text that protoc
  // rejects gives a non-zero status and fails the test with the command shown.
  EXPECT_EQ(pclose(p), 0) << command;
  unlink(path.c_str());
  MutatorSettings settings;
  settings.set_mutator_name("FilterJunkMutator");
  settings.set_settings(bytes);
  return settings;
}

// Creates the filter by its registered name and narrows the pointer. `filter` and `m` point to one
// object, so `m` has to release it before the returned unique_ptr takes ownership, or it would be
// deleted twice.
std::unique_ptr<FilterJunkMutator> MakeFilter(const std::string& text) {
  std::unique_ptr<Mutator> m = GetMutatorFromSettings(FilterSettings(text));
  auto* filter = dynamic_cast<FilterJunkMutator*>(m.get());
  EXPECT_NE(filter, nullptr);
  m.release();
  return std::unique_ptr<FilterJunkMutator>(filter);
}

// Lays the symbols side by side, 10 wide and 20 high, so a word of n code points is 10n wide.
// Counting code points rather than bytes matters for "Ærø", which gets three symbols.
WordBox MakeWord(const std::string& text, float confidence, int left) {
  WordBox word;
  word.set_utf8_string(text);
  word.set_confidence(confidence);
  std::vector<int32_t> codes;
  i18n::utf8::UTF8ToCodepoints(text.data(), text.size(), &codes);
  int x = left;
  for (int32_t code : codes) {
    SymbolBox* symbol = word.add_symbols();
    symbol->set_code(code);
    symbol->set_confidence(confidence);
    BoundingBox* box = symbol->mutable_box();
    box->set_left(x);
    box->set_top(0);
    box->set_width(10);
    box->set_height(20);
    x += 10;
  }
  // After the loop `x` is the right edge of the last symbol, so the word box is exactly the hull
  // of its symbols.
  BoundingBox* box = word.mutable_box();
  box->set_left(left);
  box->set_top(0);
  box->set_width(x - left);
  box->set_height(20);
  return word;
}

// One word per blank-separated piece, one symbol per code point.
LineBox MakeLine(const std::string& text, float symbol_confidence = 0.9f) {
  LineBox line;
  // The text keeps its blanks while the words come only from the non-empty pieces: " x " has a
  // text of three characters but a single word.
  line.set_utf8_string(text);
  line.set_confidence(1.0f);
  int left = 0;
  for (absl::string_view piece : absl::StrSplit(text, ' ', absl::SkipEmpty())) {
    *line.add_words() = MakeWord(std::string(piece), symbol_confidence, left);
    // Leaves a gap of 10 between words: in "ab cd" the first word spans 0 to 20 and the second
    // starts at 30.
    left += line.words(line.words_size() - 1).box().width() + 10;
  }
  return line;
}

// Searches for a substring in the records gathered since the last Clear, so a caller that skips
// Clear may match a message from an earlier step.
bool Logged(const std::string& text) {
  for (const auto& r : android_log::Records()) {
    if (r.text.find(text) != std::string::npos) return true;
  }
  return false;
}

// Each row gets a fresh filter, so no setting carries over. The rows in pairs pin down the limits:
// a run must exceed max_repeated_chars (four "a" are junk at 3 but not at 4), whereas a stripped
// fraction that reaches its maximum is already junk (1 of 5 at 0.2).
TEST(FilterJunkMutatorTest, HeuristicTable) {
  const struct {
    const char* settings;
    const char* text;
    bool junk;
  } kCases[] = {
      // Defaults: only the longest stripped word counts.
      {"", "ab", false},
      {"", "a b", true},
      {"", "aa", true},     // strips to "a"
      {"", "book", false},  // strips to "bok"
      {"", "Ærø", false},   // "Aro"
      {"", "ll", true},     // a stroke after a stroke goes
      // Runs of one character.
      {"max_repeated_chars: 3", "-----", true},  // single-character branch
      {"max_repeated_chars: 3", "?????", false},
      {"max_repeated_chars: 3", "xaaaaa", true},
      {"max_repeated_chars: 3 repeated_char_must_be_stroke_or_punct: true", "xaaaaa", false},
      {"max_repeated_chars: 3 repeated_char_must_be_stroke_or_punct: true", "x|||||", true},
      {"max_repeated_chars: 3 repeated_char_must_be_stroke_or_punct: true", "x-----", true},
      {"max_repeated_chars: 3", "aaaaa", true},
      {"max_repeated_chars: 3 repeated_char_must_be_stroke_or_punct: true", "aaaaa", true},
      {"max_repeated_chars: 3", "xy a a a a", true},  // spaces do not break the run of 4
      {"max_repeated_chars: 4", "xy a a a a", false},
      {"max_repeated_chars: 3", "xy aaa", false},
      // Other rules.
      {"min_length_to_process: 4", "a b", false},
      {"strip_chars: \"xy\"", "xyz", true},
      {"valid_word_length: 3", "abcd e f", false},
      {"min_max_word_len: 5", "abcd", true},
      {"max_stripped_fraction: 0.5", "ab cd", false},  // 1 of 5
      {"max_stripped_fraction: 0.2", "ab cd", true},
      {"min_stripped_length: 5", "ab cd", true},
      {"min_stripped_length: 4", "ab cd", false},
      {"protect_digits: true", "1100", false},  // "0" repeats but is a protected digit
      {"", "ab,|,cd", false},
      {"strip_stroke_between_punct: true min_max_word_len: 7", "ab,|,cd", true},
  };
  for (const auto& c : kCases) {
    std::unique_ptr<FilterJunkMutator> filter = MakeFilter(c.settings);
    EXPECT_EQ(filter->HeuristicLineIsJunk(MakeLine(c.text)), c.junk)
        << "settings '" << c.settings << "' text '" << c.text << "'";
  }
}

TEST(FilterJunkMutatorTest, ConfidenceRules) {
  // A lone unsure character.
  std::unique_ptr<FilterJunkMutator> single =
      MakeFilter("min_single_char_confidence: 0.5 min_max_word_len: 1");
  // min_max_word_len is lowered to 1 so that the default minimum of 2 does not condemn the lone
  // letter; only its confidence against 0.5 decides. The blanks around it do not stop it counting
  // as a single character.
  EXPECT_TRUE(single->HeuristicLineIsJunk(MakeLine(" x ", 0.4f)));
  EXPECT_FALSE(single->HeuristicLineIsJunk(MakeLine(" x ", 0.6f)));
  // Unsure characters are stripped.
  std::unique_ptr<FilterJunkMutator> strip = MakeFilter("min_symbol_confidence: 0.5");
  LineBox line = MakeLine("abc");
  // With two of the three symbols at 0.1, below 0.5, only "a" survives, which is shorter than the
  // default minimum word length of 2.
  line.mutable_words(0)->mutable_symbols(1)->set_confidence(0.1f);
  line.mutable_words(0)->mutable_symbols(2)->set_confidence(0.1f);
  EXPECT_TRUE(strip->HeuristicLineIsJunk(line));
  // Fewer symbols than characters: never junk, with a warning.
  line = MakeLine("abc");
  // Leaves two symbols against the four letters of the new text, so characters can no longer be
  // paired with their confidences.
  line.mutable_words(0)->mutable_symbols()->RemoveLast();
  line.set_utf8_string("a b c d");
  android_log::Clear();
  EXPECT_FALSE(strip->HeuristicLineIsJunk(line));
  EXPECT_TRUE(
      Logged("Line symbols and line.utf8_string() do not match in HeuristicLineIsJunk. "
             "Skipping line."));
  // Enough dictionary words make a line valid at once.
  std::unique_ptr<FilterJunkMutator> dict =
      MakeFilter("valid_dictionary_word_count: 1 min_max_word_len: 9");
  line = MakeLine("one two");
  // No word here reaches length 9, so the line is junk until the dictionary flags below override
  // the length rule.
  EXPECT_TRUE(dict->HeuristicLineIsJunk(line));
  line.mutable_words(0)->set_in_dictionary(true);
  line.mutable_words(1)->set_in_dictionary(true);
  EXPECT_FALSE(dict->HeuristicLineIsJunk(line));
}

TEST(FilterJunkMutatorTest, LogTextsAtTheirLevels) {
  std::unique_ptr<FilterJunkMutator> filter = MakeFilter("max_repeated_chars: 3");
  // Sets the level for this one module and returns the previous one, which the end of the test
  // puts back.
  const int old = base_logging::SetVLogLevel("filter_junk_mutator", 1);
  android_log::Clear();
  LineBox junk = MakeLine("a b");
  EXPECT_TRUE(filter->ProcessLine(nullptr, nullptr, &junk));
  EXPECT_TRUE(Logged("[HeuristicLineIsJunk] Line is junk: max_word_len < 2"));
  EXPECT_TRUE(Logged("[ProcessLine] Removing line a b"));
  EXPECT_FALSE(Logged("normalized line"));  // level 2
  // The five strokes exceed the limit of 3; the line of dashes below is one character throughout
  // and takes another branch with its own message.
  LineBox repeated = MakeLine("x|||||");
  filter->ProcessLine(nullptr, nullptr, &repeated);
  EXPECT_TRUE(Logged("Dropping repeated char line: x|||||"));
  LineBox single = MakeLine("-----");
  filter->ProcessLine(nullptr, nullptr, &single);
  EXPECT_TRUE(Logged("Dropping single char line -----"));
  LineBox valid = MakeLine("book");
  filter->ProcessLine(nullptr, nullptr, &valid);
  EXPECT_TRUE(Logged("Line book is valid."));

  base_logging::SetVLogLevel("filter_junk_mutator", 2);
  android_log::Clear();
  valid = MakeLine("book");
  filter->ProcessLine(nullptr, nullptr, &valid);
  EXPECT_TRUE(Logged("[HeuristicLineIsJunk] line: |book|, normalized line: |book|"));
  EXPECT_TRUE(Logged("[HeuristicLineIsJunk] input line: |book|, stripped line |bok|"));
  // Shows that a line judged valid goes on from the heuristic to the word removal, which finds
  // nothing to remove in "book".
  EXPECT_TRUE(Logged("[RemoveJunkWords] Line unchanged."));
  EXPECT_FALSE(Logged("Skipping line below"));  // level 3
  base_logging::SetVLogLevel("filter_junk_mutator", old);
}

TEST(FilterJunkMutatorTest, EmptyTextIsRemovedWithoutTheHeuristic) {
  std::unique_ptr<FilterJunkMutator> filter = MakeFilter("");
  // At level 2 the heuristic would log the normalized line, so the missing message below proves
  // that it was not reached.
  const int old = base_logging::SetVLogLevel("filter_junk_mutator", 2);
  android_log::Clear();
  LineBox line = MakeLine("");
  line.set_confidence(0.7f);
  EXPECT_TRUE(filter->ProcessLine(nullptr, nullptr, &line));
  EXPECT_EQ(line.confidence(), 0.0f);
  EXPECT_FALSE(Logged("normalized line"));
  base_logging::SetVLogLevel("filter_junk_mutator", old);
}

TEST(FilterJunkMutatorTest, JunkBestCandidateClearsTheList) {
  for (bool clear_all : {true, false}) {
    // Empty settings stand for the true case, which also checks that clearing the whole list is
    // the default.
    std::unique_ptr<FilterJunkMutator> filter =
        MakeFilter(clear_all ? "" : "clear_all_if_best_is_junk: false");
    LineCandidates candidates;
    for (const char* text : {"a b", "book", "hello"}) {
      candidates.emplace_back(new LineBox(MakeLine(text)));
    }
    EXPECT_TRUE(filter->RunMutator(nullptr, nullptr, nullptr, nullptr, &candidates));
    if (clear_all) {
      EXPECT_TRUE(candidates.empty());
    } else {
      // Only the junk first candidate is dropped and "book" moves up to the front. The size is
      // asserted because the next line indexes the list.
      ASSERT_EQ(candidates.size(), 2u);
      EXPECT_EQ(candidates[0]->utf8_string(), "book");
    }
  }
}

TEST(FilterJunkMutatorTest, OnlyTheGivenCandidatesAreJudged) {
  MutatorSettings settings = FilterSettings("clear_all_if_best_is_junk: false");
  // The limit lets only "book" be judged, and the next setting keeps the rest of the list. Both
  // belong to MutatorSettings rather than to the filter's own message, so MakeFilter cannot be
  // used here.
  settings.set_max_results_given(1);
  settings.set_drop_results_not_given(false);
  std::unique_ptr<Mutator> filter = GetMutatorFromSettings(settings);
  LineCandidates candidates;
  for (const char* text : {"book", "a b"}) candidates.emplace_back(new LineBox(MakeLine(text)));
  filter->RunMutator(nullptr, nullptr, nullptr, nullptr, &candidates);
  ASSERT_EQ(candidates.size(), 2u);  // "a b" was beyond the limit
}

TEST(FilterJunkMutatorTest, WordRemoval) {
  std::unique_ptr<FilterJunkMutator> filter = MakeFilter("");
  // Punctuation-only words go, "&" stays.
  LineBox line = MakeLine("hello , world & more ?!");
  EXPECT_TRUE(filter->RemoveJunkWords(&line));
  EXPECT_EQ(line.utf8_string(), "hello world & more");
  EXPECT_EQ(line.words_size(), 4);
  // Nothing but punctuation left: the line goes.
  line = MakeLine(". ,");
  EXPECT_TRUE(filter->RemoveJunkWords(&line));
  EXPECT_EQ(line.confidence(), 0.0f);
  // A line without words goes.
  line = MakeLine("book");
  // The text "book" is still set; a line is cleared for having no words even when its text is not
  // empty.
  line.clear_words();
  EXPECT_TRUE(filter->RemoveJunkWords(&line));
  EXPECT_TRUE(line.utf8_string().empty());
  // Kept punctuation words alone also clear the line.
  std::unique_ptr<FilterJunkMutator> keep = MakeFilter("remove_punctuation_words: false");
  line = MakeLine(". ,");
  EXPECT_TRUE(keep->RemoveJunkWords(&line));
  EXPECT_TRUE(line.utf8_string().empty());
}

TEST(FilterJunkMutatorTest, SpuriousWordsAndTheRefit) {
  const std::string settings =
      "min_avg_symbol_confidence: 0.5 min_inner_avg_symbol_confidence: 0.2 "
      "refit_line_on_edge_removal: true";
  std::unique_ptr<FilterJunkMutator> filter = MakeFilter(settings);
  // Places the words at 0 to 40, 50 to 80 and 90 to 130 and gives each its own confidence, so a
  // case can make an edge word or the inner word spurious.
  auto line_of = [](float first, float inner, float last) {
    LineBox line;
    line.set_utf8_string("good bad fine");
    line.set_confidence(1.0f);
    *line.add_words() = MakeWord("good", first, 0);
    *line.add_words() = MakeWord("bad", inner, 50);
    *line.add_words() = MakeWord("fine", last, 90);
    BoundingBox* box = line.mutable_box();
    box->set_left(0);
    box->set_top(0);
    box->set_width(999);  // not the words' hull: a refit changes it
    box->set_height(20);
    return line;
  };
  // An inner word below the edge threshold but above its own stays.
  LineBox line = line_of(0.9f, 0.3f, 0.9f);
  EXPECT_FALSE(filter->RemoveJunkWords(&line));
  // An inner word goes without a refit.
  line = line_of(0.9f, 0.1f, 0.9f);
  // 0.1 is below the inner threshold of 0.2. Both edge words stay, so the line box keeps its width
  // of 999.
  EXPECT_TRUE(filter->RemoveJunkWords(&line));
  EXPECT_EQ(line.utf8_string(), "good fine");
  EXPECT_EQ(line.box().width(), 999);
  // The first word goes: the line is refitted to its words.
  line = line_of(0.3f, 0.9f, 0.9f);
  // 0.3 would pass as an inner word but fails the edge threshold of 0.5. The remaining words begin
  // at 50, which becomes the left side of the line.
  EXPECT_TRUE(filter->RemoveJunkWords(&line));
  EXPECT_EQ(line.words_size(), 2);
  EXPECT_EQ(line.words(0).utf8_string(), "bad");
  EXPECT_NE(line.box().width(), 999);
  EXPECT_EQ(line.box().left(), 50);
  // The last word likewise.
  line = line_of(0.9f, 0.9f, 0.3f);
  EXPECT_TRUE(filter->RemoveJunkWords(&line));
  EXPECT_NE(line.box().width(), 999);
  // The only word of a line is an edge word: 0.3 is spurious there.
  line = MakeLine("alone", 0.3f);
  EXPECT_TRUE(filter->IsSpuriousWord(line.words(0), true));
  EXPECT_FALSE(filter->IsSpuriousWord(line.words(0), false));
  // Removing the only word leaves nothing to rebuild from, so the line is cleared.
  EXPECT_TRUE(filter->RemoveJunkWords(&line));
  EXPECT_EQ(line.confidence(), 0.0f);
}

// EXPECT_DEATH runs its statement in a child process, so the test itself survives the first fatal
// check and can go on to reuse `settings`.
TEST(FilterJunkMutatorDeathTest, SettingsAreRequired) {
  MutatorSettings settings;
  settings.set_mutator_name("FilterJunkMutator");
  EXPECT_DEATH(GetMutatorFromSettings(settings), "Check failed: mutator_settings.has_settings()");
  // The field is now present but does not parse, so the failure moves from the presence check to
  // the parse check.
  settings.set_settings("\xff\xff\xff");
  EXPECT_DEATH(GetMutatorFromSettings(settings),
               "Check failed: settings_.ParseFromString\\(mutator_settings.settings\\(\\)\\)");
}

}  // namespace
}  // namespace scene
}  // namespace ocr
