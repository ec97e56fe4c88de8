/*
 * Exercises the editing of recognised text: ordering and merging words, rebuilding a line from its
 * words, merging two lines, and cutting text into words and symbols. Inputs are built by hand:
 * MakeWord lays letters out on one row as boxes 10 wide and 20 high, so overlaps and unions can be
 * worked out in the head. The functions under test mostly change their arguments in place, so the
 * tests look at the text, boxes and scores left behind. Some expectations pin behaviour at the
 * edges, such as empty input, ill-formed bytes and arguments that end the process.
 */
#include "ocr/scene/internal/result_editing.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ocr/scene/internal/box_test_util.h"
#include "ocr/scene/internal/image_analysis.h"

namespace ocr {
namespace scene {
namespace {

using ::testing::ElementsAre;

using box_testing::MakeBox;

// Takes a plain ASCII character: the text is that single byte, which is valid UTF-8 only below
// 0x80.
SymbolBox MakeSymbol(char c, const BoundingBox& box, float confidence) {
  SymbolBox s;
  s.set_code(c);
  s.set_utf8_string(std::string(1, c));
  *s.mutable_box() = box;
  s.set_confidence(confidence);
  return s;
}

// A word of one-letter symbols side by side, 10 wide, from `left`.
WordBox MakeWord(const std::string& text, int left, float confidence, float angle = 0) {
  WordBox w;
  w.set_utf8_string(text);
  w.set_confidence(confidence);
  *w.mutable_box() = MakeBox(left, 0, 10 * static_cast<int>(text.size()), 20, angle);
  // The symbols tile the word box exactly: "cd" from left 100 gets symbols at 100 and 110 inside a
  // word box of width 20. Only the word box carries the angle.
  for (size_t k = 0; k < text.size(); ++k) {
    *w.add_symbols() =
        MakeSymbol(text[k], MakeBox(left + 10 * static_cast<int>(k), 0, 10, 20), confidence);
  }
  return w;
}

// Keeps the line's own word order, so comparing the result with a list checks the sorting and not
// just the contents.
std::vector<int> Lefts(const LineBox& line) {
  std::vector<int> lefts;
  for (const WordBox& w : line.words()) lefts.push_back(w.box().left());
  return lefts;
}

std::vector<int> Tops(const LineBox& line) {
  std::vector<int> tops;
  for (const WordBox& w : line.words()) tops.push_back(w.box().top());
  return tops;
}

TEST(ResultEditing, WordOrderByAngle) {
  struct Case {
    float angle;
    bool by_top;
    std::vector<int> expected;
  };
  // Words at left 50, 10, 30 and top 5, 25, 15.
  const Case cases[] = {
      {0, false, {10, 30, 50}}, {180, false, {50, 30, 10}},
      {90, true, {5, 15, 25}},  {44, false, {10, 30, 50}},  // reads as upright
      {-90, true, {25, 15, 5}},                             // three quarter turns
  };
  for (const Case& c : cases) {
    std::vector<WordBox> words;
    const int lefts[] = {50, 10, 30}, tops[] = {5, 25, 15};
    for (int k = 0; k < 3; ++k) {
      // The box from MakeWord is replaced so that all three words differ in both left and top and
      // share the angle of the case.
      WordBox w = MakeWord("x", lefts[k], 0.5f);
      *w.mutable_box() = MakeBox(lefts[k], tops[k], 10, 10, c.angle);
      words.push_back(w);
    }
    LineBox line;
    ResultEditing::RebuildLineFromWords(words, false, false, &line);
    EXPECT_EQ(c.by_top ? Tops(line) : Lefts(line), c.expected) << c.angle;
  }
  // An orientation outside the known quarter turns ends the process instead of falling back on
  // some order.
  EXPECT_DEATH(ResultEditing::WordOrderLess(4, WordBox(), WordBox()), "Unknown orientation 4");
  EXPECT_EQ(ImageAnalysis::QuarterTurnIndex(45), 0);  // ties to even
  // 135 / 90 = 1.5 goes up to 2, while 45 / 90 = 0.5 above goes down to 0.
  EXPECT_EQ(ImageAnalysis::QuarterTurnIndex(135), 2);
  // 540 / 90 is 6 quarter turns, a full turn of 4 and 2 more.
  EXPECT_EQ(ImageAnalysis::QuarterTurnIndex(540), 2);
}

// A is "ab", B is "b" whose symbol is like A's last one but one pixel taller,
// so that it is not inside the union of A's two symbols.
void MakeOverlappingPair(float a_confidence, float b_confidence, WordBox* a, WordBox* b) {
  *a = MakeWord("ab", 0, a_confidence);
  *b = MakeWord("b", 10, b_confidence);
  // Symbol and word box grow together, so B's word box still bounds its symbol: 0 to 21 down,
  // against 0 to 20 for A.
  b->mutable_symbols(0)->mutable_box()->set_height(21);
  b->mutable_box()->set_height(21);
}

TEST(ResultEditing, MergeOverlappingWords) {
  WordBox a, b;
  MakeOverlappingPair(0.9f, 0.5f, &a, &b);
  ASSERT_TRUE(ResultEditing::MergeOverlappingWords(&a, &b));
  // A's "b" and B's "b" cover the same place, so only one may stay; a plain join would read "abb".
  EXPECT_EQ(a.utf8_string(), "ab");
  ASSERT_EQ(a.symbols_size(), 2);
  EXPECT_EQ(a.symbols(1).box().height(), 20);  // A's own symbol
  // B gives up its symbols, so the merged text is held by A alone.
  EXPECT_EQ(b.symbols_size(), 0);

  MakeOverlappingPair(0.5f, 0.9f, &a, &b);
  ASSERT_TRUE(ResultEditing::MergeOverlappingWords(&a, &b));
  // The text is the same whichever "b" is kept; the height and score checked below tell the two
  // apart.
  EXPECT_EQ(a.utf8_string(), "ab");
  ASSERT_EQ(a.symbols_size(), 2);
  EXPECT_FLOAT_EQ(a.symbols(0).confidence(), 0.5f);  // A's first symbol
  EXPECT_EQ(a.symbols(1).box().height(), 21);        // then B's
  EXPECT_FLOAT_EQ(a.symbols(1).confidence(), 0.9f);
  // A's word box has to follow the taller symbol it took over.
  EXPECT_EQ(a.box().height(), 21);

  // These words span 0 to 20 and 100 to 120, so nothing overlaps. Comparing the serialized bytes
  // shows that a refused merge changes no field of A.
  WordBox far_a = MakeWord("ab", 0, 0.5f), far_b = MakeWord("cd", 100, 0.5f);
  const std::string before = far_a.SerializeAsString();
  EXPECT_FALSE(ResultEditing::MergeOverlappingWords(&far_a, &far_b));
  EXPECT_EQ(far_a.SerializeAsString(), before);
}

TEST(ResultEditing, RebuildLineTextAndConfidence) {
  std::vector<WordBox> words = {MakeWord("a", 0, 0.3f), MakeWord("b", 20, 0.6f),
                                MakeWord("c", 40, 0.9f)};
  words[0].set_space_after(true);
  words[1].set_space_after(false);  // the field defaults to true
  words[2].set_language("de");
  LineBox line;
  ResultEditing::RebuildLineFromWords(words, true, false, &line);
  // The blank comes from the first word's space_after; "b" turns it off, and the last word adds no
  // trailing blank although its field is left at the default.
  EXPECT_EQ(line.utf8_string(), "a bc");
  // 0.6 is the mean of 0.3, 0.6 and 0.9.
  EXPECT_FLOAT_EQ(line.confidence(), 0.6f);
  // Only the last word names a language, and the line takes it over.
  EXPECT_EQ(line.language(), "de");
  EXPECT_EQ(line.box().left(), 0);
  // The union runs from 0 to the end of "c" at 40 + 10, gaps included.
  EXPECT_EQ(line.box().width(), 50);
  EXPECT_TRUE(line.IsInitialized());

  // An empty word list leaves the line as it was; it does not clear it.
  LineBox unchanged = line;
  ResultEditing::RebuildLineFromWords({}, true, true, &line);
  EXPECT_EQ(line.SerializeAsString(), unchanged.SerializeAsString());
}

TEST(ResultEditing, MergeLinesKeepReplaceDrop) {
  struct Case {
    const char* name;
    float a_confidence, b_confidence;
    int b_left;
    bool a_survives;
    std::vector<std::string> texts;
  };
  // With b_left 0 both words have the same box, 0 to 20, so just one can stay and the scores
  // decide. With 100 they are apart and both stay, in reading order.
  const Case cases[] = {
      {"no overlap keeps both", 0.5f, 0.5f, 100, true, {"ab", "cd"}},
      {"higher B score replaces", 0.2f, 0.9f, 0, false, {"cd"}},
      {"A wins: B word left out", 0.9f, 0.2f, 0, true, {"ab"}},
  };
  for (const Case& c : cases) {
    LineBox a, b;
    *a.add_words() = MakeWord("ab", 0, c.a_confidence);
    a.set_confidence(c.a_confidence);
    *b.add_words() = MakeWord("cd", c.b_left, c.b_confidence);
    b.set_confidence(c.b_confidence);
    b.set_language("fr");
    // The merged line is left in b whichever side wins. The result is true in the cases where A's
    // word is among b's words afterwards.
    EXPECT_EQ(ResultEditing::MergeLines(a, false, false, &b, 0.5f, 0.1f), c.a_survives) << c.name;
    std::vector<std::string> texts;
    for (const WordBox& w : b.words()) {
      texts.push_back(w.utf8_string());
      EXPECT_FALSE(w.merge_mark());
    }
    EXPECT_EQ(texts, c.texts) << c.name;
    // B's language stays even when B's only word has been dropped.
    EXPECT_EQ(b.language(), "fr");
  }
}

TEST(ResultEditing, MergeLinesTextContainment) {
  LineBox a, b;
  *a.add_words() = MakeWord("ab", 0, 0.9f);
  *b.add_words() = MakeWord("xabx", 0, 0.1f);
  // B's text holds A's: B wins despite its lower score.
  EXPECT_FALSE(ResultEditing::MergeLines(a, false, true, &b, 0.5f, 0.0f));
  // No line text was set on b beforehand, so this also shows that the merge fills it in from the
  // words.
  EXPECT_EQ(b.utf8_string(), "xabx");
}

TEST(ResultEditing, SplitLineIntoWordsAndSymbols) {
  LineBox line;
  // Leading, trailing and repeated blanks must not give empty words.
  line.set_utf8_string("  ab   cdefg ");
  *line.mutable_box() = MakeBox(1, 2, 30, 10);
  ResultEditing::SplitLineIntoWordsAndSymbols(&line, 0.7f);
  ASSERT_EQ(line.words_size(), 2);
  EXPECT_EQ(line.words(0).symbols_size(), 2);
  EXPECT_EQ(line.words(1).symbols_size(), 5);
  EXPECT_EQ(line.words(1).symbols(4).utf8_string(), "g");
  // Symbols get the whole line's box, width 30, and not a share of it: the text alone does not
  // tell where a letter lies.
  EXPECT_EQ(line.words(1).symbols(4).box().width(), 30);
  EXPECT_FALSE(line.words(0).has_orig_image_box());
  EXPECT_TRUE(line.IsInitialized());

  // Ill-formed bytes (an encoded surrogate) become blanks before the split;
  // an encoded U+FFFD is one symbol.
  LineBox repaired;
  // The literal is broken before "b" because a hex escape takes in every hex digit that follows,
  // and b is one.
  repaired.set_utf8_string(
      "a\xED\xA0\x80"
      "b \xEF\xBF\xBD");
  *repaired.mutable_box() = MakeBox(0, 0, 5, 5);
  ResultEditing::SplitLineIntoWordsAndSymbols(&repaired, 1);
  ASSERT_EQ(repaired.words_size(), 3);
  EXPECT_EQ(repaired.words(1).utf8_string(), "b");
  ASSERT_EQ(repaired.words(2).symbols_size(), 1);
  EXPECT_EQ(repaired.words(2).symbols(0).code(), 0xFFFD);

  // Without a box on the line, the words and symbols made from it must still have their required
  // fields set.
  LineBox no_box;
  no_box.set_utf8_string("x");
  ResultEditing::SplitLineIntoWordsAndSymbols(&no_box, 1);
  EXPECT_TRUE(no_box.IsInitialized());
}

TEST(ResultEditing, SplittingTexts) {
  // The old entry shows that the output is replaced, not appended to.
  std::vector<std::string> pieces = {"old"};
  ResultEditing::SplitGroundTruthWords("  a \t  b  ", &pieces);
  EXPECT_THAT(pieces, ElementsAre("a", "b"));
  // Empty text still clears the output.
  ResultEditing::SplitGroundTruthWords("", &pieces);
  EXPECT_TRUE(pieces.empty());
  EXPECT_DEATH(ResultEditing::SplitGroundTruthWords("a", nullptr), "gt_words != nullptr");

  struct Case {
    std::string text;
    std::vector<std::string> expected;
  };
  // 0xE2 announces two continuation bytes, so "\xE2\x82" is one piece cut short by the end of the
  // text. 0xF4 announces three, takes the one that is there and stops at "z".
  const Case cases[] = {
      {"a\xC3\xA9z", {"a", "\xC3\xA9", "z"}},
      {"\xE2\x82\xAC!", {"\xE2\x82\xAC", "!"}},
      // Ill-formed: a lead byte takes the continuation bytes it announces,
      // even an overlong form; lone bytes stand alone.
      {"\xE0\x80\x80x", {"\xE0\x80\x80", "x"}},
      {"\x80\xC0\x80", {"\x80", "\xC0", "\x80"}},
      {"\xE2\x82", {"\xE2\x82"}},
      {"\xF4\x80z", {"\xF4\x80", "z"}},
  };
  for (const Case& c : cases) {
    std::vector<std::string> characters;
    // The result is true for ill-formed text too, and the pieces joined together give back the
    // whole input.
    EXPECT_TRUE(ResultEditing::SegmentUTF8StringIntoCharacters(c.text, &characters));
    EXPECT_EQ(characters, c.expected);
  }
}

TEST(ResultEditing, RebuildTextsFromSymbols) {
  WordBox word;
  SymbolBox* combined = word.add_symbols();
  // With code 0 the symbol's text comes from its aux values: U+0061 and then U+0300, which is CC
  // 80 in UTF-8.
  combined->set_code(0);
  combined->add_aux_values(0x61);
  combined->add_aux_values(0x300);
  *combined->mutable_box() = MakeBox(0, 0, 1, 1);
  SymbolBox* euro = word.add_symbols();
  euro->set_code(0x20AC);
  *euro->mutable_box() = MakeBox(0, 0, 1, 1);
  // No symbol has text yet, so both the symbol texts and the word text must come from the codes.
  ResultEditing::RebuildWordText(&word);
  EXPECT_EQ(word.symbols(0).utf8_string(), "a\xCC\x80");
  EXPECT_EQ(word.utf8_string(), "a\xCC\x80\xE2\x82\xAC");

  LineBox line;
  *line.add_words() = word;
  *line.add_words() = MakeWord("q", 30, 1);
  // One blank goes between the two words and none after the last.
  ResultEditing::RebuildLineText(&line);
  EXPECT_EQ(line.utf8_string(), "a\xCC\x80\xE2\x82\xAC q");
}

TEST(ResultEditing, FilterAndCollectWords) {
  LineBox line;
  *line.mutable_box() = MakeBox(0, 0, 100, 20);
  *line.add_words() = MakeWord("ab", 0, 1);
  *line.add_words() = MakeWord("cd", 30, 1);
  *line.add_words() = MakeWord("ef", 60, 1);
  // One flag a word, in line order; false drops the word.
  EXPECT_TRUE(ResultEditing::FilterWords({true, false, true}, &line));
  EXPECT_EQ(line.utf8_string(), "ab ef");
  // The box shrinks from 100 to what the kept words span: "ef" ends at 60 + 20 = 80.
  EXPECT_EQ(line.box().width(), 80);

  TextImage image;
  *image.add_lines() = line;
  *image.add_lines() = line;
  std::vector<const WordBox*> words;
  // The collected pointers point into image itself, so they hold only while its lines and words
  // are left unchanged.
  ResultEditing::CollectWords(image, &words);
  EXPECT_EQ(words.size(), 4u);
  std::vector<std::pair<const WordBox*, int>> indexed;
  ResultEditing::CollectWordsWithLineIndex(image, &indexed);
  ASSERT_EQ(indexed.size(), 4u);
  EXPECT_EQ(indexed[3].second, 1);
  EXPECT_EQ(indexed[3].first, &image.lines(1).words(1));
}

}  // namespace
}  // namespace scene
}  // namespace ocr
