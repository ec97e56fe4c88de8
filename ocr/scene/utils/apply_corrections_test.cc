#include "ocr/scene/utils/apply_corrections.h"

#include <string>
#include <utility>
#include <vector>

#include "gtest/gtest.h"
#include "i18n/utf8/strutil.h"

namespace ocr {
namespace scene {
namespace {

constexpr int kCharWidth = 10;
constexpr int kHeight = 20;

BoundingBox Box(int left, int top, int width, int height) {
  BoundingBox box;
  box.set_left(left);
  box.set_top(top);
  box.set_width(width);
  box.set_height(height);
  return box;
}

// A line whose character i (spaces included) occupies [10 i, 10 i + 10);
// one word per blank-separated piece, every confidence 0.5. `tops` shifts
// words down (word index -> top).
LineBox MakeLine(const std::string& text, const std::vector<int>& tops = {}) {
  LineBox line;
  line.set_utf8_string(text);
  line.set_confidence(0.5f);
  std::vector<int32_t> cps;
  i18n::utf8::UTF8ToCodepoints(text.data(), text.size(), &cps);
  WordBox* word = nullptr;
  int bottom = 0;
  for (size_t i = 0; i < cps.size(); ++i) {
    if (cps[i] == ' ') {
      word = nullptr;
      continue;
    }
    if (word == nullptr) {
      const int index = line.words_size();
      const int top = index < static_cast<int>(tops.size()) ? tops[index] : 0;
      word = line.add_words();
      word->set_confidence(0.5f);
      *word->mutable_box() = Box(static_cast<int>(i) * kCharWidth, top, 0, kHeight);
      bottom = std::max(bottom, top + kHeight);
    }
    SymbolBox* symbol = word->add_symbols();
    symbol->set_code(cps[i]);
    symbol->set_utf8_string(i18n::utf8::CodepointsToUTF8(&cps[i], 1));
    symbol->set_confidence(0.5f);
    symbol->add_aux_values(7);
    *symbol->mutable_box() =
        Box(static_cast<int>(i) * kCharWidth, word->box().top(), kCharWidth, kHeight);
    word->mutable_box()->set_width(word->box().width() + kCharWidth);
    word->set_utf8_string(word->utf8_string() + symbol->utf8_string());
  }
  *line.mutable_box() = Box(0, 0, static_cast<int>(cps.size()) * kCharWidth, bottom);
  return line;
}

TextBox Truth(const std::string& text, const BoundingBox& box) {
  TextBox truth;
  truth.set_text(text);
  *truth.mutable_box() = box;
  return truth;
}

TextBox TruthOver(const std::string& text, const LineBox& line) {
  return Truth(text, line.box());
}

std::vector<std::string> WordTexts(const LineBox& line) {
  std::vector<std::string> texts;
  for (const WordBox& w : line.words()) texts.push_back(w.utf8_string());
  return texts;
}

// Whole-line cases: the ground-truth box covers the line.
TEST(ApplyCorrectionsTest, WholeLineCases) {
  struct Case {
    const char* recognized;
    const char* truth;
    bool corrected;
    const char* expected;  // the line text afterwards
  } cases[] = {
      {"Hel1o world", "Hello world", true, "Hello world"},
      // Equal text: nothing to do.
      {"Hello world", "Hello world", false, "Hello world"},
      // The full stop is set aside and three matches are too few.
      {"end.", "the end", false, "end."},
      // 'examp' with its last character hyphenated equals the line.
      {"exam-", "example text", false, "exam-"},
      // Fewer than four characters can never reach four matches.
      {"abc", "abd", false, "abc"},
      // Trailing full stops are kept across the correction.
      {"Hel1o world..", "Hello world", true, "Hello world.."},
      // Ground-truth white space is normalised before the alignment.
      {"Hel1o world", "  Hello\t\n world \r", true, "Hello world"},
      // A run of white space keeps its last character, here a vertical tab.
      {"Hel1o world", "Hello \vworld", true, "Hello\vworld"},
      // Ground truth beyond the segment costs nothing.
      {"Hel1o world", "Hello world and more", true, "Hello world"},
      // Too far apart: 3 substitutions in 11 cost more than 0.25.
      {"Hx1y0 world", "Hello world", false, "Hx1y0 world"},
      // An empty ground truth changes nothing.
      {"Hel1o world", "", false, "Hel1o world"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.recognized) + " / " + c.truth);
    const LineBox original = MakeLine(c.recognized);
    std::vector<LineBox> lines = {original};
    EXPECT_EQ(c.corrected, ApplyCorrections({TruthOver(c.truth, original)}, &lines, nullptr));
    ASSERT_EQ(1u, lines.size());
    EXPECT_EQ(c.expected, lines[0].utf8_string());
    if (!c.corrected) {
      EXPECT_EQ(original.SerializeAsString(), lines[0].SerializeAsString());
    }
  }
}

TEST(ApplyCorrectionsTest, SubstitutionRewritesSymbolKeepingGeometry) {
  const LineBox original = MakeLine("Hel1o world");
  std::vector<LineBox> lines = {original};
  ASSERT_TRUE(ApplyCorrections({TruthOver("Hello world", original)}, &lines, nullptr));
  const LineBox& line = lines[0];
  EXPECT_EQ("Hello world", line.utf8_string());
  EXPECT_FLOAT_EQ(0.999f, line.confidence());
  EXPECT_EQ((std::vector<std::string>{"Hello", "world"}), WordTexts(line));
  ASSERT_EQ(5, line.words(0).symbols_size());
  const SymbolBox& fourth = line.words(0).symbols(3);
  EXPECT_EQ(108, fourth.code());
  EXPECT_EQ("l", fourth.utf8_string());
  EXPECT_EQ(0, fourth.aux_values_size());
  for (int w = 0; w < line.words_size(); ++w) {
    EXPECT_FLOAT_EQ(0.999f, line.words(w).confidence());
    EXPECT_EQ(original.words(w).box().SerializeAsString(), line.words(w).box().SerializeAsString());
    for (int s = 0; s < line.words(w).symbols_size(); ++s) {
      EXPECT_FLOAT_EQ(0.999f, line.words(w).symbols(s).confidence());
      EXPECT_EQ(original.words(w).symbols(s).box().SerializeAsString(),
                line.words(w).symbols(s).box().SerializeAsString());
    }
  }
}

// An extra recognised symbol: the left one of the pair is widened over both
// and the right one removed.
TEST(ApplyCorrectionsTest, ExtraSymbolIsMergedIntoItsLeftNeighbour) {
  const LineBox original = MakeLine("Hel1lo world");
  std::vector<LineBox> lines = {original};
  ASSERT_TRUE(ApplyCorrections({TruthOver("Hello world", original)}, &lines, nullptr));
  const WordBox& hello = lines[0].words(0);
  EXPECT_EQ("Hello", hello.utf8_string());
  ASSERT_EQ(5, hello.symbols_size());
  EXPECT_EQ(30, hello.symbols(3).box().left());
  EXPECT_EQ(20, hello.symbols(3).box().width());
  EXPECT_EQ(50, hello.symbols(4).box().left());
  EXPECT_EQ(60, hello.box().width());
  EXPECT_EQ(70, lines[0].words(1).symbols(0).box().left());
}

// Two extra symbols far apart: both merges happen at the first edit, then
// the range up to the last edit is divided evenly (truncating).
TEST(ApplyCorrectionsTest, EditedRangeIsRedividedEvenly) {
  const LineBox original = MakeLine("Hel1lo wonderful wor1ld");
  std::vector<LineBox> lines = {original};
  ASSERT_TRUE(ApplyCorrections({TruthOver("Hello wonderful world", original)}, &lines, nullptr));
  const LineBox& line = lines[0];
  EXPECT_EQ((std::vector<std::string>{"Hello", "wonderful", "world"}), WordTexts(line));
  // Range [30, 210) over 16 slots (spaces included): right edges
  // 30 + trunc(180 m / 16).
  const std::vector<std::pair<int, int>> expected = {
      {0, 10},   {10, 10},  {20, 10},  {30, 11},  {41, 11},             // Hello
      {63, 12},  {75, 11},  {86, 11},  {97, 11},  {108, 12}, {120, 11},  // wonder
      {131, 11}, {142, 11}, {153, 12},                                  // ful
      {176, 11}, {187, 11}, {198, 12}, {210, 10}, {220, 10}};           // world
  std::vector<std::pair<int, int>> got;
  for (const WordBox& w : line.words()) {
    for (const SymbolBox& s : w.symbols()) got.emplace_back(s.box().left(), s.box().width());
  }
  EXPECT_EQ(expected, got);
  EXPECT_EQ(0, line.words(0).box().left());
  EXPECT_EQ(52, line.words(0).box().width());
  EXPECT_EQ(63, line.words(1).box().left());
  EXPECT_EQ(102, line.words(1).box().width());
  EXPECT_EQ(176, line.words(2).box().left());
  EXPECT_EQ(54, line.words(2).box().width());
}

// A box over a contiguous run of words corrects only the run; a box over
// words that are not contiguous is skipped.
TEST(ApplyCorrectionsTest, RunsOfWords) {
  // Covers "sec0nd third" (characters 6 to 17) but only 2/3 of the line.
  const LineBox original = MakeLine("f1rst sec0nd third");
  {
    std::vector<LineBox> lines = {original};
    ASSERT_TRUE(
        ApplyCorrections({Truth("second third", Box(60, 0, 120, kHeight))}, &lines, nullptr));
    const LineBox& line = lines[0];
    EXPECT_EQ("f1rst second third", line.utf8_string());
    ASSERT_EQ(3, line.words_size());
    EXPECT_EQ(original.words(0).SerializeAsString(), line.words(0).SerializeAsString());
    EXPECT_EQ("second", line.words(1).utf8_string());
    EXPECT_FLOAT_EQ(0.999f, line.words(1).confidence());
    EXPECT_FLOAT_EQ(0.999f, line.words(2).symbols(0).confidence());
    EXPECT_EQ(original.box().left(), line.box().left());
    EXPECT_EQ(original.box().width(), line.box().width());
    EXPECT_EQ(original.box().height(), line.box().height());
  }
  {
    // An agreeing run is confirmed with confidence 1.0 and not marked.
    std::vector<LineBox> lines = {MakeLine("f1rst second third")};
    EXPECT_FALSE(
        ApplyCorrections({Truth("second third", Box(60, 0, 120, kHeight))}, &lines, nullptr));
    const LineBox& line = lines[0];
    EXPECT_EQ("f1rst second third", line.utf8_string());
    EXPECT_FLOAT_EQ(0.5f, line.words(0).confidence());
    EXPECT_FLOAT_EQ(1.0f, line.words(1).confidence());
    EXPECT_FLOAT_EQ(1.0f, line.words(2).symbols(4).confidence());
  }
  {
    // The middle word sits lower, out of the box that covers words 1 and 3.
    const LineBox staggered = MakeLine("f1rst sec0nd th1rd", {0, 15, 0});
    std::vector<LineBox> lines = {staggered};
    EXPECT_FALSE(ApplyCorrections({Truth("first second third", Box(0, 0, 180, kHeight))}, &lines,
                                  nullptr));
    EXPECT_EQ(staggered.SerializeAsString(), lines[0].SerializeAsString());
  }
}

TEST(ApplyCorrectionsTest, NegativeConfidenceClearsAndEmptyLinesGo) {
  LineBox negative = MakeLine("Hello world");
  negative.set_confidence(-0.5f);
  LineBox detection_only;
  detection_only.mutable_detection_box()->set_confidence(0.25f);
  LineBox empty;
  empty.set_utf8_string("no words");
  const LineBox kept = MakeLine("kept line");
  std::vector<LineBox> lines = {negative, detection_only, empty, kept};
  EXPECT_FALSE(ApplyCorrections({}, &lines, nullptr));
  ASSERT_EQ(2u, lines.size());
  EXPECT_TRUE(lines[0].has_detection_box());
  EXPECT_EQ(kept.SerializeAsString(), lines[1].SerializeAsString());
}

TEST(ApplyCorrectionsTest, MeasurementsGetTheCorrectionTimes) {
  const LineBox original = MakeLine("Hel1o world");
  std::vector<LineBox> lines = {original};
  OcrEngineMeasurements m;
  m.set_total_cpu_time_ms(5.0f);
  m.set_total_time_ms(7.0f);
  m.set_runs(3);
  ApplyCorrections({TruthOver("Hello world", original)}, &lines, &m);
  ASSERT_TRUE(m.has_spare_time_ms_13());
  ASSERT_TRUE(m.has_spare_time_ms_14());
  EXPECT_GE(m.spare_time_ms_13(), 0.0f);
  EXPECT_GE(m.spare_time_ms_14(), 0.0f);
  EXPECT_FLOAT_EQ(5.0f + m.spare_time_ms_13(), m.total_cpu_time_ms());
  EXPECT_FLOAT_EQ(7.0f + m.spare_time_ms_14(), m.total_time_ms());
  EXPECT_EQ(3, m.runs());
}

// Lines and ground truth come from the host: malformed ones are left as
// they were, and nothing aborts.
TEST(ApplyCorrectionsTest, MalformedLinesAreLeftAsTheyWere) {
  auto with_code = [](int32_t code) {
    LineBox line = MakeLine("Hel1o world");
    line.mutable_words(1)->mutable_symbols(2)->set_code(code);
    return line;
  };
  auto without_symbols = [](const char* text, int word) {
    LineBox line = MakeLine(text);
    line.mutable_words(word)->clear_symbols();
    return line;
  };
  LineBox no_words = MakeLine("Hel1o world");
  no_words.clear_words();
  struct Case {
    const char* name;
    LineBox line;
    TextBox truth;
  } cases[] = {
      {"code 0", with_code(0), Truth("Hello world", Box(0, 0, 110, kHeight))},
      {"code -3", with_code(-3), Truth("Hello world", Box(0, 0, 110, kHeight))},
      {"symbol-less word in the line", without_symbols("Hel1o world", 1),
       Truth("Hello world", Box(0, 0, 110, kHeight))},
      {"symbol-less word in a run", without_symbols("f1rst sec0nd third", 2),
       Truth("second third", Box(60, 0, 120, kHeight))},
      {"symbol-less word beside a run", without_symbols("f1rst sec0nd third", 0),
       Truth("second third", Box(60, 0, 120, kHeight))},
      {"text without words", no_words, Truth("Hello world", Box(0, 0, 110, kHeight))},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<LineBox> lines = {c.line};
    EXPECT_FALSE(ApplyCorrections({c.truth}, &lines, nullptr));
    if (c.line.words_size() == 0) {
      EXPECT_TRUE(lines.empty());  // removed as a line without words
    } else {
      ASSERT_EQ(1u, lines.size());
      EXPECT_EQ(c.line.SerializeAsString(), lines[0].SerializeAsString());
    }
  }
}

TEST(ApplyCorrectionsTest, InvalidUtf8GroundTruthIsReadAsReplacementCharacters) {
  const LineBox original = MakeLine("Hel1o world");
  std::vector<LineBox> lines = {original};
  EXPECT_TRUE(ApplyCorrections({TruthOver("Hel\xffo world", original)}, &lines, nullptr));
  EXPECT_EQ("Hel\xEF\xBF\xBDo world", lines[0].utf8_string());
  EXPECT_EQ(0xFFFD, lines[0].words(0).symbols(3).code());
}

std::string LettersAndSpaces(size_t n, unsigned seed) {
  std::string s;
  for (size_t i = 0; i < n; ++i) {
    seed = seed * 1103515245u + 12345u;
    const unsigned r = (seed >> 16) % 6;
    s += (r == 0 && i > 0 && s.back() != ' ' && i + 1 < n) ? ' ' : static_cast<char>('a' + r);
  }
  return s;
}

// Long lines: beyond the bound nothing is tried; at the bound the search
// budget keeps every start short.
TEST(ApplyCorrectionsTest, LongLinesFinish) {
  {
    const LineBox original = MakeLine(LettersAndSpaces(100000, 1));
    std::vector<LineBox> lines = {original};
    EXPECT_FALSE(ApplyCorrections({TruthOver(LettersAndSpaces(100000, 2), original)}, &lines,
                                  nullptr));
    EXPECT_EQ(original.SerializeAsString(), lines[0].SerializeAsString());
  }
  {
    const LineBox original = MakeLine(LettersAndSpaces(kMaxCorrectedCodepoints, 3));
    std::vector<LineBox> lines = {original};
    ApplyCorrections({TruthOver(LettersAndSpaces(kMaxCorrectedCodepoints, 4), original)}, &lines,
                     nullptr);
    ASSERT_EQ(1u, lines.size());
  }
}

std::vector<int32_t> Cps(const std::string& s) {
  std::vector<int32_t> cps;
  i18n::utf8::UTF8ToCodepoints(s.data(), s.size(), &cps);
  return cps;
}

TEST(AlignCodepointsTest, Alignments) {
  struct Case {
    const char* gt;
    const char* rec;
    int32_t start;
    bool ok;
    float best;
    int32_t gt_pos, matches, substitutions, extra, spaces, missing;
  } cases[] = {
      {"Hello world", "Hel1o world", 0, true, 1.2f / 11, 11, 10, 1, 0, 0, 0},
      {"Hello world", "Hel1lo world", 0, true, 2.0f / 12, 11, 11, 0, 1, 0, 0},
      // A doubled space is an extra recognised character with its credit.
      {"Hello world", "Hello  world", 0, true, 1.0f / 12, 11, 11, 0, 1, 1, 0},
      {"Hello world", "Helo world", 0, true, 1.0f / 10, 11, 10, 0, 0, 0, 1},
      // The segment may start inside the ground truth; its rest is free.
      {"xx Hello world yy", "Hel1o world", 3, true, 1.2f / 11, 14, 10, 1, 0, 0, 0},
      {"Hello world", "Hello world", 3, false, 0.25f, 0, 0, 0, 0, 0, 0},
      // Exact text costs nothing.
      {"Hello world", "Hello world", 0, true, 0.0f, 11, 11, 0, 0, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.gt) + " / " + c.rec);
    const std::vector<int32_t> gt = Cps(c.gt), rec = Cps(c.rec);
    AlignmentState state(&gt, &rec, c.start);
    float best = 0.25f;
    ASSERT_EQ(c.ok, AlignCodepoints(&state, &best));
    EXPECT_FLOAT_EQ(c.best, best);
    if (!c.ok) continue;
    EXPECT_EQ(c.start, state.start);
    EXPECT_EQ(c.gt_pos, state.gt_pos);
    EXPECT_EQ(c.matches, state.matches);
    EXPECT_EQ(c.substitutions, state.substitutions);
    EXPECT_EQ(c.extra, state.extra_recognized);
    EXPECT_EQ(c.spaces, state.extra_spaces);
    EXPECT_EQ(c.missing, state.missing_gt);
  }
}

TEST(AlignCodepointsTest, ExhaustedBudgetFailsAndRestoresBest) {
  const std::vector<int32_t> gt = Cps(LettersAndSpaces(400, 5));
  const std::vector<int32_t> rec = Cps(LettersAndSpaces(400, 6));
  AlignmentState state(&gt, &rec, 0);
  float best = 0.25f;
  int64_t steps = 50;
  EXPECT_FALSE(AlignCodepoints(&state, &best, &steps));
  EXPECT_EQ(0, steps);
  EXPECT_EQ(0.25f, best);
}

}  // namespace
}  // namespace scene
}  // namespace ocr
