// Chaining and end trimming, on synthetic pages through whole frames (so
// that the glyphs are real components) and on hand-made lines.
#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include "ocr/scene/line_detector/line_finder.h"
#include "ocr/scene/line_detector/testing/engine_frame_fixture.h"

namespace kyro {
namespace {

using testing::EngineFrame;
using testing::HandMadeFrame;

struct Rect {
  int32_t x, y, w, h;
  uint8_t grey;
};

// Dark rectangles on a light ground.
testing::PageFunction Draw(std::vector<Rect> rects) {
  return [rects](int32_t x, int32_t y) -> uint8_t {
    for (const Rect& r : rects) {
      if (x >= r.x && x < r.x + r.w && y >= r.y && y < r.y + r.h) return r.grey;
    }
    return 235;
  };
}

TEST(ChainedLinesTest, WhichGlyphsChain) {
  // 15-pixel squares: box extents s = 14, so 2 s = 28.
  const struct {
    const char* name;
    std::vector<Rect> rects;
    std::vector<std::vector<int32_t>> lines;  // left columns per line
  } cases[] = {
      {"gap 27 joins", {{40, 50, 15, 15, 20}, {40 + 14 + 27, 50, 15, 15, 20}}, {{40, 81}}},
      {"gap 28 stays apart", {{40, 50, 15, 15, 20}, {40 + 14 + 28, 50, 15, 15, 20}}, {}},
      {"a row of five",
       {{30, 50, 15, 15, 20},
        {55, 50, 15, 15, 20},
        {80, 50, 15, 15, 20},
        {105, 50, 15, 15, 20},
        {130, 50, 15, 15, 20}},
       {{30, 55, 80, 105, 130}}},
      // P is A's nearest partner, but P's nearest partner to the left is
      // Q, which lies below A's band: A and P do not chain (Q and P do).
      {"nearest partner not mutual",
       {{40, 50, 15, 15, 20}, {80, 54, 15, 15, 20}, {60, 58, 11, 15, 20}},
       {{60, 80}}},
      {"the same without Q", {{40, 50, 15, 15, 20}, {80, 54, 15, 15, 20}}, {{40, 80}}},
      // A dark bar, too tall to be a partner, across the gap row.
      {"bar in the gap", {{40, 50, 15, 15, 20}, {65, 50, 15, 15, 20}, {59, 30, 2, 55, 20}}, {}},
      {"no bar", {{40, 50, 15, 15, 20}, {65, 50, 15, 15, 20}}, {{40, 65}}},
      // 5-pixel squares: height 4 is below the chain minimum.
      {"low glyphs",
       {{40, 50, 5, 5, 20}, {48, 50, 5, 5, 20}, {56, 50, 5, 5, 20}, {64, 50, 5, 5, 20}},
       {}},
      // Grey 200 squares: chained (gap range 35) but the line's range
      // stays below 48, so it goes.
      {"faint line", {{40, 50, 15, 15, 200}, {65, 50, 15, 15, 200}, {90, 50, 15, 15, 200}}, {}},
  };
  for (const auto& c : cases) {
    EngineFrame frame;
    ASSERT_EQ(frame.Run(256, 128, Draw(c.rects)), 0) << c.name;
    EXPECT_EQ(frame.LineLefts(1), c.lines) << c.name;
  }
}

TEST(ChainedLinesTest, LightTextChainsAsPolarityZero) {
  EngineFrame frame;
  auto page = [](int32_t x, int32_t y) -> uint8_t {
    const bool square = y >= 50 && y < 65 && x >= 40 && x < 140 && (x - 40) % 25 < 15;
    return square ? 235 : 20;
  };
  ASSERT_EQ(frame.Run(256, 128, page), 0);
  ASSERT_EQ(frame.result().lines.size(), 1u);
  EXPECT_EQ(frame.result().lines[0]->polarity, 0);
  EXPECT_EQ(frame.result().lines[0]->glyphs.size(), 4u);
}

TEST(AttachEndMarksTest, WhichMarksJoinTheLineEnd) {
  // Four 12 x 15 glyphs at a pitch of 20 (the last one's box ends at
  // column 111, its rows 50..64), then one small mark; box extents 11 x 14,
  // so a mark may start up to 17 columns past the last glyph.
  const std::vector<Rect> glyphs = {
      {40, 50, 12, 15, 20}, {60, 50, 12, 15, 20}, {80, 50, 12, 15, 20}, {100, 50, 12, 15, 20}};
  const std::vector<int32_t> without = {40, 60, 80, 100};
  const struct {
    const char* name;
    Rect mark;
    std::vector<int32_t> lefts;  // of the line polarity 1 has
  } cases[] = {
      {"a period close by", {116, 61, 4, 4, 20}, {40, 60, 80, 100, 116}},
      // In fixed-pitch print the period stands in the middle of its cell.
      {"a period a fixed-pitch gap away", {126, 61, 4, 4, 20}, {40, 60, 80, 100, 126}},
      {"a comma reaching below the baseline", {116, 60, 3, 7, 20}, {40, 60, 80, 100, 116}},
      // Some faces' commas are two thirds of the x-height.
      {"a comma two thirds of the glyphs high", {116, 58, 4, 10, 20}, {40, 60, 80, 100, 116}},
      // Not end marks; the line's print is of fixed pitch, and its tail
      // (FixedPitchTailsJoinTheLine) takes them as the line's next glyphs.
      {"a shape over three quarters of their height", {116, 58, 4, 13, 20}, {40, 60, 80, 100, 116}},
      {"a mark past the next cell", {135, 61, 4, 4, 20}, {40, 60, 80, 100, 135}},
      // Not near the baseline: a hyphen, a quote mark.
      {"a mark at mid height", {116, 55, 4, 4, 20}, {40, 60, 80, 100, 116}},
      {"a mark at the top", {116, 50, 4, 4, 20}, {40, 60, 80, 100, 116}},
      {"a faint speck", {116, 61, 4, 4, 215}, without},
  };
  for (const auto& c : cases) {
    std::vector<Rect> rects = glyphs;
    rects.push_back(c.mark);
    EngineFrame frame;
    ASSERT_EQ(frame.Run(256, 128, Draw(rects)), 0) << c.name;
    EXPECT_EQ(frame.LineLefts(1), std::vector<std::vector<int32_t>>{c.lefts}) << c.name;
  }
}

TEST(AttachEndMarksTest, FixedPitchTailsJoinTheLine) {
  // As above: four 12 x 15 glyphs at a pitch of 20, the last one's box
  // ending at column 111. A glyph 29 columns past it does not chain.
  const std::vector<Rect> fixed = {
      {40, 50, 12, 15, 20}, {60, 50, 12, 15, 20}, {80, 50, 12, 15, 20}, {100, 50, 12, 15, 20}};
  // Centres 9, 15 and 15 apart: no pitch of its own; the last box ends at
  // column 84.
  const std::vector<Rect> proportional = {
      {40, 50, 6, 15, 20}, {49, 50, 6, 15, 20}, {58, 50, 18, 15, 20}, {79, 50, 6, 15, 20}};
  const struct {
    const char* name;
    std::vector<Rect> line;
    std::vector<Rect> after;
    std::vector<int32_t> lefts;  // of the line polarity 1 has
  } cases[] = {
      {"a letter one empty cell past", fixed, {{140, 50, 12, 15, 20}}, {40, 60, 80, 100, 140}},
      // "c. 1": the period joins as an end mark, the letter after it.
      {"a period, then a letter",
       fixed,
       {{116, 61, 4, 4, 20}, {140, 50, 12, 15, 20}},
       {40, 60, 80, 100, 116, 140}},
      {"a small letter and its period",
       fixed,
       {{140, 55, 12, 10, 20}, {156, 61, 4, 4, 20}},
       {40, 60, 80, 100, 140, 156}},
      {"two empty cells past", fixed, {{160, 50, 12, 15, 20}}, {40, 60, 80, 100}},
      {"a taller shape", fixed, {{140, 40, 12, 30, 20}}, {40, 60, 80, 100}},
      {"a faint letter", fixed, {{140, 50, 12, 15, 215}}, {40, 60, 80, 100}},
      {"proportional print", proportional, {{113, 50, 12, 15, 20}}, {40, 49, 58, 79}},
      // Beside proportional print only end marks join: a period, not a
      // hyphen or a quote mark.
      {"a period after proportional print",
       proportional,
       {{88, 61, 4, 4, 20}},
       {40, 49, 58, 79, 88}},
      {"a hyphen after proportional print", proportional, {{88, 55, 4, 4, 20}}, {40, 49, 58, 79}},
      {"a quote mark after proportional print",
       proportional,
       {{88, 50, 4, 4, 20}},
       {40, 49, 58, 79}},
  };
  for (const auto& c : cases) {
    std::vector<Rect> rects = c.line;
    rects.insert(rects.end(), c.after.begin(), c.after.end());
    EngineFrame frame;
    ASSERT_EQ(frame.Run(256, 128, Draw(rects)), 0) << c.name;
    EXPECT_EQ(frame.LineLefts(1), std::vector<std::vector<int32_t>>{c.lefts}) << c.name;
  }
}

// The tail ends at the next line, one empty cell on: its glyphs stay its
// own.
TEST(AttachEndMarksTest, FixedPitchTailStopsAtTheNextLine) {
  std::vector<Rect> rects;
  for (int32_t x : {20, 40, 60, 80, 120, 140, 160}) rects.push_back({x, 50, 12, 15, 20});
  EngineFrame frame;
  ASSERT_EQ(frame.Run(256, 128, Draw(rects)), 0);
  std::vector<std::vector<int32_t>> lines = frame.LineLefts(1);
  std::sort(lines.begin(), lines.end());
  EXPECT_EQ(lines, (std::vector<std::vector<int32_t>>{{20, 40, 60, 80}, {120, 140, 160}}));
}

// Columns 0..199 of a 200 x 40 grey page: dark squares at the given
// columns, of the given darkness.
struct Square {
  int32_t x;
  uint8_t grey;
};

TEST(TrimLineEndsTest, FaintEndsAndFaintLines) {
  const struct {
    const char* name;
    std::vector<Square> squares;
    std::vector<int32_t> kept;  // left columns of the kept line, empty: removed
  } cases[] = {
      {"contrasted", {{10, 20}, {40, 20}, {70, 20}}, {10, 40, 70}},
      // Ends of grey 215 (range 20 down their column) are cut off.
      {"faint ends", {{10, 215}, {40, 20}, {70, 20}, {100, 20}, {130, 215}}, {40, 70, 100}},
      {"faint front only", {{10, 215}, {40, 20}, {70, 20}}, {40, 70}},
      // All faint: the front is trimmed down to one glyph; the line goes.
      {"all faint", {{10, 215}, {40, 215}, {70, 215}}, {}},
      // Range 44 between the glyph centres: below 48.
      {"low line contrast", {{10, 191}, {40, 191}, {70, 191}}, {}},
      {"range 48 stays", {{10, 187}, {40, 187}, {70, 187}}, {10, 40, 70}},
  };
  for (const auto& c : cases) {
    HandMadeFrame frame(200, 40, [&](int32_t x, int32_t y) -> uint8_t {
      for (const Square& s : c.squares)
        if (x >= s.x && x < s.x + 12 && y >= 10 && y < 22) return s.grey;
      return 235;
    });
    std::vector<Glyph*> glyphs;
    for (const Square& s : c.squares) glyphs.push_back(frame.AddGlyph({s.x, 10, s.x + 11, 21}));
    frame.AddLine(glyphs);
    frame.finder().TrimLineEnds(&frame.lines());
    std::vector<int32_t> kept;
    if (!frame.lines().empty()) {
      for (const Glyph* g : frame.lines()[0]->glyphs) kept.push_back(g->box.left);
    }
    EXPECT_EQ(kept, c.kept) << c.name;
  }
}

}  // namespace
}  // namespace kyro
