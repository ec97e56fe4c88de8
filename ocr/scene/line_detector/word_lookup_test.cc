/*
 * Checks the cutting of lines into segments, the phrase search and the making of result words
 * against small dictionaries defined here. The fixture turns a string into a line with one glyph
 * per character, so expected glyph positions can be counted off in the string. Most tests run
 * LookUpWords and then BuildResultWords on the same lines, while the phrase search is also called
 * directly with buffers filled by hand. Lines, segments and words share the fixture's arena,
 * except where a test passes a tiny one to make the step fail.
 */
#include "ocr/scene/line_detector/word_lookup.h"

#include <cstring>
#include <deque>
#include <map>
#include <string>
#include <vector>

#include "gtest/gtest.h"
#include "ocr/scene/line_detector/mem_stack.h"

namespace kyro {
namespace {

TextView Text(const char* s, int32_t encoding = kEncodingUtf8) {
  TextView v;
  v.Set(reinterpret_cast<const uint8_t*>(s), encoding, std::strlen(s));
  return v;
}

std::string Str(const EncodedText& t) {
  // A text that was never filled has null data, from which a std::string must not be built.
  return t.data == nullptr ? "" : std::string(reinterpret_cast<const char*>(t.data), t.size);
}

// A dictionary over a word list: each known word answers with one
// candidate (its upper-case target) and the phrases given for it.
class ListRenderer : public Renderer {
 public:
  struct Entry {
    std::string target;
    std::vector<PhraseEntry> phrases;
  };
  bool LookUpWord(GlyphClassifier*, const uint8_t* plane0, WordLookupBuffer* answer) override {
    // The plane ends in 0, so it reads as a C string. Misses are recorded as well, which lets
    // tests see every word that was asked for.
    looked_up.push_back(reinterpret_cast<const char*>(plane0));
    auto it = words.find(looked_up.back());
    if (it == words.end()) return false;
    DictionaryCandidate c;
    // The candidate points into the map's own strings and phrases, so entries must not be changed
    // between the lookup and the building of the words.
    c.source = Text(it->first.c_str());
    c.target = Text(it->second.target.c_str());
    c.phrase_count = static_cast<uint16_t>(it->second.phrases.size());
    c.phrases = it->second.phrases.data();
    answer->candidates.push_back(c);
    // Without a non-zero answer BuildResultWords would give a single word no texts.
    answer->answer = 1;
    return true;
  }
  std::map<std::string, Entry> words;
  std::vector<std::string> looked_up;
};

class WordTest : public ::testing::Test {
 protected:
  // The members are initialised in declaration order: the stack first, then the reference to it,
  // then the vector that allocates through that reference.
  WordTest() : stack_(1 << 22), alloc_{&stack_, 0}, lines_(MemStackAllocator<TextLine*>(alloc_)) {}

  // A line whose glyphs carry the characters of `text` (' ' makes a space).
  TextLine* Line(const std::string& text) {
    TextLine* line = new (alloc_.AllocAligned(sizeof(TextLine))) TextLine(alloc_);
    for (char ch : text) {
      glyphs_.emplace_back();
      Glyph& g = glyphs_.back();
      // The cast keeps bytes above 127 positive where char is signed: \xDF becomes 223.
      for (int k = 0; k < 5; ++k) g.code[k] = static_cast<uint8_t>(ch);
      // The y of the normal is the running number of the glyph, from 1 over all lines of the test,
      // so a normal copied into a segment tells which glyph it came from.
      g.normal = {0.0f, static_cast<float>(glyphs_.size())};
      line->glyphs.push_back(&g);
    }
    lines_.push_back(line);
    return line;
  }

  MemStack stack_;
  MemStackRef alloc_;
  ArenaVector<TextLine*> lines_;
  // A deque, because appending to it does not move the glyphs that lines already point to.
  std::deque<Glyph> glyphs_;
  ListRenderer renderer_;
};

TEST_F(WordTest, SegmentsAtSpaces) {
  TextLine* line = Line("ab c");
  renderer_.words["ab"] = {"AB", {}};
  renderer_.words["c"] = {"C", {}};
  ASSERT_TRUE(LookUpWords(&lines_, alloc_, &renderer_, nullptr));
  ASSERT_EQ(line->segments.size(), 2u);
  EXPECT_EQ(line->segments[0].first_glyph, 0);
  EXPECT_EQ(line->segments[0].end_glyph, 2);
  EXPECT_EQ(line->segments[1].first_glyph, 3);
  EXPECT_EQ(line->segments[1].end_glyph, 4);
  // "ab" runs from the first glyph to the second, hence 1 and 2.
  EXPECT_EQ(line->segments[0].start_normal.y, 1.0f);
  EXPECT_EQ(line->segments[0].end_normal.y, 2.0f);
  EXPECT_EQ(renderer_.looked_up, (std::vector<std::string>{"ab", "c"}));
  ASSERT_TRUE(BuildResultWords(&lines_, alloc_, WordOptions{}));
  ASSERT_EQ(line->words.size(), 2u);
  EXPECT_EQ(Str(line->words[0].source), "ab");
  EXPECT_EQ(Str(line->words[1].display), "c");
  WordOptions target;
  target.display_source = false;
  // BuildResultWords appends, so the earlier words have to go before the second run.
  line->words.clear();
  ASSERT_TRUE(BuildResultWords(&lines_, alloc_, target));
  EXPECT_EQ(Str(line->words[0].display), "AB");
}

TEST_F(WordTest, LeadingAndTrailingSpacesMakeNoEmptySegment) {
  TextLine* line = Line("  x  y ");
  ASSERT_TRUE(LookUpWords(&lines_, alloc_, &renderer_, nullptr));
  ASSERT_EQ(line->segments.size(), 2u);
  // x follows two spaces, at position 2; two more spaces put y at 5, with its exclusive end at 6.
  EXPECT_EQ(line->segments[0].first_glyph, 2);
  EXPECT_EQ(line->segments[1].first_glyph, 5);
  EXPECT_EQ(line->segments[1].end_glyph, 6);
  ASSERT_TRUE(BuildResultWords(&lines_, alloc_, WordOptions{}));
  ASSERT_EQ(line->words.size(), 2u);
  EXPECT_FALSE(line->words[0].found);
  EXPECT_EQ(line->words[0].source.size, 0u);  // unknown: no text
}

// The 300 glyphs split into 255 and 45, with no glyph skipped at the cut.
TEST_F(WordTest, LongWordsAreCutAt255Glyphs) {
  TextLine* line = Line(std::string(300, 'z'));
  ASSERT_TRUE(LookUpWords(&lines_, alloc_, &renderer_, nullptr));
  ASSERT_EQ(line->segments.size(), 2u);
  EXPECT_EQ(line->segments[0].end_glyph, 255);
  EXPECT_EQ(line->segments[1].first_glyph, 255);
  EXPECT_EQ(line->segments[1].end_glyph, 300);
  EXPECT_EQ(renderer_.looked_up[0].size(), 255u);
  EXPECT_EQ(line->segments[0].lookup->planes[4][255], 0);
}

TEST_F(WordTest, PhrasesJoinTheSecondAndThirdWord) {
  TextLine* line = Line("one new york");
  // Listed in sorted order, as the binary search needs; "new york" sits in the middle and is hit
  // at the first probe.
  std::vector<PhraseEntry> phrases(3);
  phrases[0].source = Text("new jersey");
  phrases[1].source = Text("new york");
  phrases[1].target = Text("NEW YORK");
  phrases[2].source = Text("new zealand");
  renderer_.words["one"] = {"ONE", {}};
  renderer_.words["new"] = {"NEW", phrases};
  renderer_.words["york"] = {"YORK", {}};
  ASSERT_TRUE(LookUpWords(&lines_, alloc_, &renderer_, nullptr));
  ASSERT_TRUE(BuildResultWords(&lines_, alloc_, WordOptions{}));
  ASSERT_EQ(line->words.size(), 2u);
  EXPECT_EQ(line->words[0].segment_count, 1);
  EXPECT_EQ(Str(line->words[0].source), "one");
  EXPECT_EQ(line->words[1].first_segment, 1);
  EXPECT_EQ(line->words[1].segment_count, 2);
  EXPECT_TRUE(line->words[1].found);
  EXPECT_EQ(Str(line->words[1].source), "new york");
  // York's last letter is glyph 3 + 1 + 3 + 1 + 4 = 12, so the joined word ends where its second
  // segment ends.
  EXPECT_EQ(line->words[1].end_normal.y, 12.0f);
  // Without pairs every segment stays a word.
  for (TextLine* l : lines_) l->words.clear();
  WordOptions no_pairs;
  no_pairs.pairs = false;
  ASSERT_TRUE(BuildResultWords(&lines_, alloc_, no_pairs));
  EXPECT_EQ(line->words.size(), 3u);
}

TEST_F(WordTest, PhraseInAnotherEncodingIsTakenAtTheFirstProbe) {
  std::vector<PhraseEntry> phrases(3);
  phrases[0].source = Text("aaa", kEncodingLatin8);
  phrases[1].source = Text("mmm", kEncodingLatin8);
  phrases[2].source = Text("zzz", kEncodingLatin8);
  WordLookupBuffer first(alloc_), second(alloc_);
  DictionaryCandidate c1, c2;
  c1.source = Text("new");
  c1.phrase_count = 3;
  c1.phrases = phrases.data();
  c2.source = Text("york");
  first.candidates.push_back(c1);
  second.candidates.push_back(c2);
  // The search starts with lo 0 and hi 2, so it probes index 1; texts of different encodings
  // compare equal and the search stops there, although "mmm" is not the key.
  EXPECT_EQ(FindPhraseEntry(first, second, alloc_), &phrases[1]);
  // A selection outside the candidates finds nothing.
  first.selected = 4;
  EXPECT_EQ(FindPhraseEntry(first, second, alloc_), nullptr);
}

TEST_F(WordTest, DisplayTextIsUpperCased) {
  // The literal is split because an e right after \xDF would be read as another hex digit.
  TextLine* line = Line("stra\xDF" "e");
  struct Latin : Renderer {
    bool LookUpWord(GlyphClassifier*, const uint8_t* plane0, WordLookupBuffer* a) override {
      DictionaryCandidate c;
      c.source = Text(reinterpret_cast<const char*>(plane0), kEncodingLatin8);
      // The source points at this member rather than at the plane. Each lookup overwrites it,
      // which suits this test because its line holds a single word.
      text = std::string(reinterpret_cast<const char*>(plane0));
      c.source.data = reinterpret_cast<const uint8_t*>(text.c_str());
      a->candidates.push_back(c);
      a->answer = 1;
      return true;
    }
    std::string text;
  } latin;
  ASSERT_TRUE(LookUpWords(&lines_, alloc_, &latin, nullptr));
  WordOptions upper;
  upper.uppercase = true;
  ASSERT_TRUE(BuildResultWords(&lines_, alloc_, upper));
  ASSERT_EQ(line->words.size(), 1u);
  // The one byte \xDF becomes two letters, so the display grows from six characters to seven while
  // the source stays as it was.
  EXPECT_EQ(Str(line->words[0].display), "STRASSE");
  EXPECT_EQ(Str(line->words[0].source), "stra\xDF" "e");
}

TEST_F(WordTest, FullArenaEndsTheStep) {
  // The code planes of one lookup buffer alone take 5 * 256 = 1280 bytes, so the very first
  // segment cannot be made in 512. The line itself lives in the fixture's larger arena.
  MemStack tiny(512);
  MemStackRef small{&tiny, 0};
  Line("ab cd");
  EXPECT_FALSE(LookUpWords(&lines_, small, &renderer_, nullptr));
}

}  // namespace
}  // namespace kyro
