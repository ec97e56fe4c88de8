/*
 * Runs the line filter on small hand-built lines whose boxes and confidences are simple enough to
 * work out each result by hand. MakeLine and CurvedLine build the input, and Texts reduces the
 * output to strings for comparison. Where the resulting lines alone do not show which branch ran,
 * a VerboseLines object catches the filter's log messages, so it has to exist before the call
 * under test. Blank pages are enough, because the filter takes only the size from the page unless
 * debug drawing is switched on.
 */
#include <gtest/gtest.h>
#include <leptonica/allheaders.h>

#include <string>
#include <vector>

#include "base/log_message.h"
#include "base/vlog_is_on.h"
#include "ocr/scene/internal/box_test_util.h"
#include "ocr/scene/internal/layout_util.h"
#include "ocr/scene/internal/leptonica_util.h"

namespace ocr {
namespace scene {
namespace {

using box_testing::MakeBox;

// Collects log messages for as long as it lives. The constructor raises the level of
// `layout_filter` to 1, without which the VLOG(1) texts that the tests look for might not be sent;
// the destructor detaches the sink and puts the old level back, so later tests are not affected.
class VerboseLines : public base_logging::LogSink {
 public:
  VerboseLines() {
    previous_ = base_logging::SetVLogLevel("layout_filter", 1);
    base_logging::AddLogSink(this);
  }
  ~VerboseLines() override {
    base_logging::RemoveLogSink(this);
    base_logging::SetVLogLevel("layout_filter", previous_);
  }
  void Send(const base_logging::LogMessageData& data) override {
    // Copies the text by its length, so the stored string outlives the log call.
    if (data.verbosity >= 0) lines.emplace_back(data.message, data.message_length);
  }
  bool Has(const std::string& text) const {
    for (const std::string& l : lines) {
      if (l.find(text) != std::string::npos) return true;
    }
    return false;
  }
  std::vector<std::string> lines;

 private:
  int32_t previous_;
};

// A line of two-letter words; word w lies at x = 30 w + x0 with two symbols
// 12 pixels wide, all 20 high at `top`.
LineBox MakeLine(const std::vector<std::string>& words, float confidence, int x0 = 0, int top = 0) {
  LineBox line;
  std::string text;
  // Words are 25 wide in steps of 30, so three words span 0 to 85, which is the 30 * 3 - 5 of the
  // line box.
  for (size_t w = 0; w < words.size(); ++w) {
    WordBox* word = line.add_words();
    const int left = x0 + 30 * static_cast<int>(w);
    *word->mutable_box() = MakeBox(left, top, 25, 20);
    word->set_utf8_string(words[w]);
    word->set_confidence(confidence);
    if (w + 1 < words.size()) word->set_space_after(true);
    // The two letters of a word cover 0 to 12 and 13 to 25 from its left edge, so they never
    // overlap each other and a match is always with another line's symbol.
    for (size_t s = 0; s < words[w].size(); ++s) {
      SymbolBox* symbol = word->add_symbols();
      *symbol->mutable_box() = MakeBox(left + 13 * static_cast<int>(s), top, 12, 20);
      symbol->set_utf8_string(words[w].substr(s, 1));
      symbol->set_code(static_cast<unsigned char>(words[w][s]));
      symbol->set_confidence(confidence);
    }
    text += words[w];
    if (w + 1 < words.size()) text += " ";
  }
  line.set_utf8_string(text);
  line.set_confidence(confidence);
  *line.mutable_box() = MakeBox(x0, top, 30 * static_cast<int>(words.size()) - 5, 20);
  return line;
}

// The curve runs 10 + 15 = 25 pixels, so a confidence of 0.9 gives ranking key 22.5. Symbols and
// flat box are those of MakeLine, which makes two copies with the same text cover each other
// fully.
LineBox CurvedLine(const std::string& text, float confidence) {
  LineBox line = MakeLine({text}, confidence);
  Curve* curve = line.mutable_box()->mutable_curved_box()->mutable_curve();
  for (int x : {0, 10, 25}) {
    Curve::Point* p = curve->add_points();
    p->set_x(x);
    p->set_y(10);
  }
  line.mutable_box()->mutable_curved_box()->set_height(20);
  return line;
}

std::vector<std::string> Texts(const std::vector<LineBox>& lines) {
  std::vector<std::string> texts;
  for (const LineBox& l : lines) texts.push_back(l.utf8_string());
  return texts;
}

TEST(LayoutFilter, ThresholdOneLeavesEverything) {
  // Two copies of a curved line and of a straight line: any lower threshold
  // would remove or merge them.
  std::vector<LineBox> lines = {CurvedLine("ab", 0.9f), CurvedLine("ab", 0.8f),
                                MakeLine({"cd"}, 0.5f, 0, 40), MakeLine({"cd"}, 0.5f, 0, 40)};
  const std::vector<LineBox> before = lines;
  // The null page is accepted because the early return comes before the page check.
  LayoutUtil::FilterAndGroupLines(true, false, &lines, nullptr, 1.0f, 0.1f, 1.0f);
  ASSERT_EQ(lines.size(), before.size());
  for (size_t i = 0; i < lines.size(); ++i) {
    EXPECT_EQ(lines[i].SerializePartialAsString(), before[i].SerializePartialAsString());
  }
  PixPtr page(pixCreate(100, 100, 8));
  // Called directly, the filter has no early return: full copies share exactly 1.0 of their area,
  // which is not greater than the threshold.
  FilterCurvedLineOverlaps(&lines, page.get(), 1.0f);
  EXPECT_EQ(lines.size(), 4u);
  // Below 1 the covered curved copy goes.
  FilterCurvedLineOverlaps(&lines, page.get(), 0.5f);
  EXPECT_EQ(lines.size(), 3u);
}

TEST(LayoutFilterDeathTest, PageRequiredBelowThresholdOne) {
  std::vector<LineBox> lines = {MakeLine({"ab"}, 0.5f)};
  EXPECT_DEATH(LayoutUtil::FilterAndGroupLines(true, false, &lines, nullptr, 0.5f, 0.1f, 1.0f),
               "pix != nullptr");
}

TEST(LayoutFilter, TwoRecognitionsOfOneLineMerge) {
  PixPtr page(pixCreate(200, 100, 8));
  // The second reading found one more word right of the first's.
  std::vector<LineBox> lines = {MakeLine({"ab", "cd"}, 0.8f), MakeLine({"ab", "cd", "ef"}, 0.6f),
                                MakeLine({"gh"}, 0.7f, 0, 60)};
  // The first two lines lie at the same height and share their first 55 pixels, so they form one
  // cluster; "gh" is 60 pixels lower and stays alone.
  LayoutUtil::FilterAndGroupLines(true, false, &lines, page.get(), 0.5f, 0.1f, 1.0f);
  ASSERT_EQ(lines.size(), 2u);
  std::vector<std::string> words;
  for (const WordBox& w : lines[0].words()) words.push_back(w.utf8_string());
  EXPECT_EQ(words, (std::vector<std::string>{"ab", "cd", "ef"}));
  EXPECT_EQ(lines[1].utf8_string(), "gh");
}

TEST(LayoutFilter, ClusterWithoutWordsGivesNoLine) {
  PixPtr page(pixCreate(200, 100, 8));
  LineBox empty;
  // Has text and a box but no words, so it can only be dropped by the word count check and not for
  // an empty text.
  empty.set_utf8_string("ghost");
  *empty.mutable_box() = MakeBox(0, 60, 50, 20);
  std::vector<LineBox> lines = {MakeLine({"ab"}, 0.8f), empty};
  LayoutUtil::FilterAndGroupLines(true, false, &lines, page.get(), 0.5f, 0.1f, 1.0f);
  EXPECT_EQ(Texts(lines), (std::vector<std::string>{"ab"}));
}

TEST(LayoutFilter, DeleteOverlappingLinesOnFiveWordLosers) {
  const std::vector<std::string> five = {"aa", "bb", "cc", "dd", "ee"};
  // `remaining` holds the start of each expected line in output order, and `log` a message that
  // only the intended branch writes.
  struct Case {
    const char* name;
    std::vector<int> overlapped;  // words of the loser another line covers
    std::vector<std::string> remaining;
    const char* log;
  };
  // Half of five is 2 in integers. Losing the last two words keeps 3 in one run, so the line is
  // trimmed. Losing three keeps 2, so it is deleted and logged with 2 * 0.5 / 5 = 0.2. Losing the
  // first and last keeps 3, but `keep` changes twice, so it is deleted as well.
  const Case cases[] = {
      {"last two",
       {3, 4},
       {"aa bb cc", "dd ee"},
       "Partial overlap at boundary, updated to 'aa bb cc"},
      {"last three", {2, 3, 4}, {"cc dd ee"}, "Overlap fraction 0.2, delete 'aa bb cc dd ee'"},
      {"first and last", {0, 4}, {"aa ee"}, "Disjoint overlaps, delete 'aa bb cc dd ee'"},
  };
  for (const Case& c : cases) {
    // The loser's symbols are much less sure than the covering lines'.
    std::vector<LineBox> lines = {MakeLine(five, 0.01f)};
    // One covering line holding copies of the overlapped words in place.
    LineBox cover = MakeLine({five[c.overlapped[0]]}, 0.9f, 30 * c.overlapped[0]);
    std::string text = cover.utf8_string();
    for (size_t i = 1; i < c.overlapped.size(); ++i) {
      const LineBox piece = MakeLine({five[c.overlapped[i]]}, 0.9f, 30 * c.overlapped[i]);
      *cover.add_words() = piece.words(0);
      text += " " + piece.utf8_string();
    }
    cover.set_utf8_string(text);
    // Stretches the box to the end of the last covered word: for words 3 and 4 the left edge is 90
    // and the width 30 * 4 + 25 - 90 = 55.
    cover.mutable_box()->set_width(30 * c.overlapped.back() + 25 - cover.box().left());
    lines.push_back(cover);
    VerboseLines log;
    DeleteOverlappingLines(&lines);
    EXPECT_EQ(Texts(lines).size(), c.remaining.size()) << c.name;
    // Bounded by both sizes, because the failed EXPECT_EQ above does not stop the test.
    for (size_t i = 0; i < lines.size() && i < c.remaining.size(); ++i) {
      // Only the start is compared, so a space left after the last kept word would not matter.
      EXPECT_EQ(lines[i].utf8_string().substr(0, c.remaining[i].size()), c.remaining[i]) << c.name;
    }
    EXPECT_TRUE(log.Has(c.log)) << c.name;
  }
}

TEST(LayoutFilter, EqualScoresDeleteTheEarlierLine) {
  std::vector<LineBox> lines = {MakeLine({"ab", "cd"}, 0.5f), MakeLine({"ab", "cd"}, 0.5f)};
  lines[0].set_confidence(0.1f);  // line fields tell the two apart; symbols decide
  lines[1].set_confidence(0.2f);
  VerboseLines log;
  // Both scores are 4 * 0.5 * 1 = 2. The later line loses only if the earlier one scores strictly
  // higher, so the earlier line goes.
  DeleteOverlappingLines(&lines);
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_FLOAT_EQ(lines[0].confidence(), 0.2f);
  EXPECT_TRUE(log.Has("Full overlap, delete 'ab cd'"));
}

TEST(LayoutFilter, EmptyTextsSurviveUnlessSomethingWasDeleted) {
  LineBox blank = MakeLine({"zz"}, 0.5f, 0, 100);
  blank.clear_utf8_string();
  std::vector<LineBox> lines = {blank, MakeLine({"ab"}, 0.5f), MakeLine({"cd"}, 0.5f, 0, 50)};
  // No boxes overlap, so nothing is deleted and the blank line stays.
  DeleteOverlappingLines(&lines);
  EXPECT_EQ(lines.size(), 3u);
  lines.push_back(MakeLine({"cd"}, 0.5f, 0, 50));
  // The two "cd" lines tie, the earlier one is deleted, and the clean-up that follows takes the
  // blank line with it.
  DeleteOverlappingLines(&lines);
  EXPECT_EQ(Texts(lines), (std::vector<std::string>{"ab", "cd"}));
}

TEST(LayoutFilter, SortLines) {
  // Placed away from the origin to show that a single line is returned with its box unchanged.
  std::vector<LineBox> one = {MakeLine({"ab"}, 0.5f, 400, 300)};
  const std::string before = one[0].SerializePartialAsString();
  LayoutUtil::SortLines(&one);
  ASSERT_EQ(one.size(), 1u);
  EXPECT_EQ(one[0].SerializePartialAsString(), before);
  // Two columns, given bottom-up and right column first.
  std::vector<LineBox> lines = {MakeLine({"r2"}, 0.5f, 300, 60), MakeLine({"l2"}, 0.5f, 0, 60),
                                MakeLine({"r1"}, 0.5f, 300, 0), MakeLine({"l1"}, 0.5f, 0, 0)};
  // Column order is expected: sorting by height alone would put "r1" before "l2".
  LayoutUtil::SortLines(&lines);
  EXPECT_EQ(Texts(lines), (std::vector<std::string>{"l1", "l2", "r1", "r2"}));
}

}  // namespace
}  // namespace scene
}  // namespace ocr
