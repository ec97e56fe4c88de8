#include "ocr/scene/detection/glossar_lines.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <vector>

#include "ocr/scene/line_detector/glyph.h"
#include "ocr/scene/public/box_util.h"

namespace ocr {
namespace scene {
namespace {

kyro::Glyph GlyphWithBox(int l, int t, int r, int b) {
  kyro::Glyph g;
  g.box.left = l;
  g.box.top = t;
  g.box.right = r;
  g.box.bottom = b;
  g.quad.corner[0] = {float(l), float(t)};
  g.quad.corner[1] = {float(r), float(t)};
  g.quad.corner[2] = {float(r), float(b)};
  g.quad.corner[3] = {float(l), float(b)};
  return g;
}

BoundingBox MakeBox(int l, int t, int w, int h, float a = 0.0f) {
  BoundingBox b;
  b.set_left(l);
  b.set_top(t);
  b.set_width(w);
  b.set_height(h);
  b.set_angle(a);
  return b;
}

int Right(const BoundingBox& b) { return b.left() + b.width(); }

TEST(GlossarLinesTest, GlyphBoxes) {
  GlossarDetectorSettings s;
  std::vector<BoundingBox> out;
  AddGlyphBox(s, GlyphWithBox(10, 20, 30, 28), 100, 100, &out);
  ASSERT_EQ(out.size(), 1u);
  EXPECT_EQ(out[0].left(), 10);
  EXPECT_EQ(out[0].top(), 20);
  EXPECT_EQ(out[0].width(), 20);
  EXPECT_EQ(out[0].height(), 8);
  out.clear();
  AddGlyphBox(s, GlyphWithBox(80, 20, 100, 28), 100, 100, &out);
  EXPECT_TRUE(out.empty()) << "right edge at the width: blanked and dropped";

  s.set_max_nugget_aspect_ratio(4);
  AddGlyphBox(s, GlyphWithBox(0, 0, 45, 10), 100, 100, &out);
  EXPECT_TRUE(out.empty());
  AddGlyphBox(s, GlyphWithBox(0, 0, 40, 10), 100, 100, &out);
  EXPECT_EQ(out.size(), 1u);
}

// The engine's inverse line across a line of large print (the letters'
// counters and closed gaps), the pieces of the covering line adding up, and
// text of either polarity that is only near other text.
TEST(GlossarLinesTest, LinesInsideOtherPolarity) {
  struct Case {
    const char* what;
    std::vector<LineOfPolarity> lines;
    std::vector<bool> inside;
  };
  const std::vector<Case> cases = {
      {"inverse line across a dark line",
       {{MakeBox(158, 163, 1791, 61), 1, 42}, {MakeBox(142, 134, 1053, 98), 0, 4}},
       {false, true}},
      {"light text on a panel: its dark counters go, the text stays",
       {{MakeBox(100, 100, 50, 40), 1, 3}, {MakeBox(90, 95, 400, 50), 0, 20}},
       {true, false}},
      {"covering line cut in pieces",
       {{MakeBox(183, 163, 532, 61), 1, 13},
        {MakeBox(806, 163, 1071, 61), 1, 28},
        {MakeBox(143, 150, 1746, 90), 0, 6}},
       {false, false, true}},
      {"a line's last pieces inside an inverse line that they cover together",
       {{MakeBox(421, 128, 87, 20), 1, 10},
        {MakeBox(512, 133, 18, 15), 1, 3},
        {MakeBox(546, 128, 28, 15), 1, 3},
        {MakeBox(485, 128, 85, 15), 0, 5}},
       {false, false, false, true}},
      {"same polarity never counts",
       {{MakeBox(0, 0, 1000, 60), 1, 40}, {MakeBox(0, 0, 500, 60), 1, 4}},
       {false, false}},
      {"covering less than half",
       {{MakeBox(0, 0, 400, 60), 1, 40}, {MakeBox(300, 0, 400, 60), 0, 4}},
       {false, false}},
      {"the other line holds no more glyphs",
       {{MakeBox(0, 0, 1000, 60), 1, 5}, {MakeBox(0, 0, 500, 60), 0, 5}},
       {false, false}},
      {"an empty box",
       {{MakeBox(0, 0, 1000, 60), 1, 40}, {MakeBox(10, 10, 0, 0), 0, 1}},
       {false, false}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(LinesInsideOtherPolarity(c.lines), c.inside) << c.what;
  }
}

// Words of five 14 x 22 glyphs at 16 px pitch, 100 px apart, on rows
// 80..101 of dark print; a ring around a word reaches 13 px past its ink.
std::vector<BoundingBox> Words(int words) {
  std::vector<BoundingBox> glyphs;
  for (int w = 0; w < words; ++w) {
    for (int k = 0; k < 5; ++k) glyphs.push_back(MakeBox(50 + 100 * w + 16 * k, 80, 14, 22));
  }
  return glyphs;
}

std::vector<BoundingBox> Rings(int words) {
  std::vector<BoundingBox> rings;
  for (int w = 0; w < words; ++w) rings.push_back(MakeBox(37 + 100 * w, 67, 104, 48));
  return rings;
}

TEST(GlossarLinesTest, RingLines) {
  struct Case {
    const char* what;
    std::vector<std::vector<BoundingBox>> glyphs;
    std::vector<int> polarity;
    std::vector<bool> rings;
  };
  // Light letters, each holding its counters: two in a "B", one in an "o".
  std::vector<BoundingBox> light_letters, counters;
  for (int k = 0; k < 6; ++k) {
    light_letters.push_back(MakeBox(50 + 30 * k, 80, 24, 30));
    counters.push_back(MakeBox(56 + 30 * k, 84, 10, 9));
    if (k % 2 == 0) counters.push_back(MakeBox(56 + 30 * k, 97, 10, 9));
  }
  std::vector<BoundingBox> half_rings = Rings(2);
  for (int k = 0; k < 2; ++k) half_rings.push_back(MakeBox(50 + 16 * k, 200, 14, 22));
  const std::vector<Case> cases = {
      {"rings around the words of a dark line", {Words(4), Rings(4)}, {1, 0}, {false, true}},
      {"the same rings as dark print around light words",
       {Words(4), Rings(4)},
       {0, 1},
       {false, true}},
      {"rings of the same polarity as the words", {Words(4), Rings(4)}, {1, 1}, {false, false}},
      {"light letters holding their counters", {light_letters, counters}, {0, 1}, {false, false}},
      {"half of a line's glyphs are rings", {Words(2), half_rings}, {1, 0}, {false, false}},
      {"a line without glyphs", {Words(1), {}}, {1, 0}, {false, false}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(RingLines(c.glyphs, c.polarity), c.rings) << c.what;
  }
}

// Glyph boxes of a line of 32 px print: x-height glyphs from 72 to 89,
// ascenders and capitals from 66, descenders to 96.
std::vector<BoundingBox> BodyGlyphs(int ascenders) {
  std::vector<BoundingBox> glyphs;
  for (int k = 0; k < 20; ++k) {
    const int x = 50 + 20 * k;
    if (k < ascenders) {
      glyphs.push_back(MakeBox(x, 66, 14, 23));
    } else if (k % 7 == 3) {
      glyphs.push_back(MakeBox(x, 72, 14, 24));
    } else {
      glyphs.push_back(MakeBox(x, 72, 14, 17));
    }
  }
  return glyphs;
}

TEST(GlossarLinesTest, BodyTopLeavesOutAFewGlyphsAboveTheCapitals) {
  struct Case {
    const char* what;
    std::vector<BoundingBox> glyphs;
    int32_t top;
  };
  std::vector<Case> cases = {
      {"ascenders and x-height", BodyGlyphs(6), 66},
      {"x-height and one capital: no line of capitals", BodyGlyphs(1), 66},
      {"no glyph above the capitals", BodyGlyphs(4), 66},
  };
  Case ring{"the ring of an A", BodyGlyphs(6), 66};
  ring.glyphs.push_back(MakeBox(500, 60, 21, 29));
  cases.push_back(ring);
  Case close{"an i's dot a pixel above", BodyGlyphs(6), 65};
  close.glyphs.push_back(MakeBox(500, 65, 4, 24));
  cases.push_back(close);
  Case tilted{"a tilted line's capitals climb", BodyGlyphs(0), 56};
  for (int k = 0; k < 6; ++k) tilted.glyphs.push_back(MakeBox(500 + 30 * k, 66 - 2 * k, 14, 23));
  tilted.glyphs.push_back(MakeBox(700, 50, 21, 29));
  tilted.glyphs.back().set_top(56);
  cases.push_back(tilted);
  Case many{"many above are the body", BodyGlyphs(6), 60};
  for (int k = 0; k < 4; ++k) many.glyphs.push_back(MakeBox(500 + 30 * k, 60, 21, 29));
  cases.push_back(many);
  // Most of a line of digits and capitals stands at its capitals' line;
  // two digits joined to a window of a picture behind them rise above it.
  Case digits{"two digits joined to a picture on a line of digits", BodyGlyphs(12), 66};
  digits.glyphs[2] = MakeBox(90, 55, 24, 34);
  digits.glyphs[8] = MakeBox(210, 55, 22, 34);
  cases.push_back(digits);
  Case few{"too few glyphs to tell", {}, 60};
  few.glyphs = {MakeBox(0, 60, 21, 29), MakeBox(30, 66, 14, 23), MakeBox(50, 66, 14, 23),
                MakeBox(70, 66, 14, 23), MakeBox(90, 72, 14, 17)};
  cases.push_back(few);
  for (const Case& c : cases) {
    EXPECT_EQ(BodyTop(c.glyphs), c.top) << c.what;
  }

  std::vector<BoundingBox> glyphs = ring.glyphs;
  std::vector<std::vector<int32_t>> indices(1);
  for (size_t g = 0; g < glyphs.size(); ++g) indices[0].push_back(static_cast<int32_t>(g));
  std::vector<BoundingBox> lines = {MakeBox(50, 60, 471, 36), MakeBox(50, 60, 471, 36, 5.0f)};
  indices.push_back(indices[0]);
  FitLinesToBodies(glyphs, indices, &lines);
  EXPECT_EQ(lines[0].top(), 66);
  EXPECT_EQ(lines[0].height(), 30) << "the bottom stays";
  EXPECT_EQ(lines[1].top(), 60) << "a tilted line is left as it is";
}

TEST(GlossarLinesTest, RotatedQuads) {
  GlossarDetectorSettings s;
  s.set_rotated_glyph_boxes(true);
  // Top edge running right to left: no rotated box, the upright one stays.
  kyro::Glyph g = GlyphWithBox(10, 10, 30, 20);
  std::swap(g.quad.corner[0], g.quad.corner[1]);
  std::vector<BoundingBox> out;
  AddGlyphBox(s, g, 100, 100, &out);
  ASSERT_EQ(out.size(), 1u);
  EXPECT_EQ(out[0].width(), 20);
  EXPECT_EQ(out[0].angle(), 0.0f);

  // A quad turned by 10 degrees: the rotated box first, then the upright.
  kyro::Glyph t = GlyphWithBox(10, 10, 40, 30);
  const float c = std::cos(10 * 3.14159265f / 180), si = std::sin(10 * 3.14159265f / 180);
  t.quad.corner[0] = {10, 10};
  t.quad.corner[1] = {10 + 20 * c, 10 + 20 * si};
  t.quad.corner[2] = {10 + 20 * c - 8 * si, 10 + 20 * si + 8 * c};
  t.quad.corner[3] = {10 - 8 * si, 10 + 8 * c};
  BoundingBox r;
  RotatedBoxFromQuad(t, 100, 100, &r);
  EXPECT_NEAR(r.angle(), 10.0f, 1e-3);
  EXPECT_NEAR(r.left(), 10, 1);
  EXPECT_NEAR(r.width(), 21, 1);
  EXPECT_NEAR(r.height(), 8, 1);
  out.clear();
  AddGlyphBox(s, t, 100, 100, &out);
  EXPECT_EQ(out.size(), 2u);
  s.set_keep_upright_glyph_boxes(false);
  out.clear();
  AddGlyphBox(s, t, 100, 100, &out);
  EXPECT_EQ(out.size(), 1u);
}

TEST(GlossarLinesTest, DuplicateLinesKeepTheBestCentred) {
  GlossarDetectorSettings s;
  s.set_duplicate_min_overlap(0.5f);
  // Two copies of one turned line 20 high (upright boxes are never taken
  // for duplicates). The glyphs of the first sit |3 + 5 - 10| = 2 and
  // |2 + 5 - 10| = 3 rows off centre (2.5), the second's |4 + 5 - 10| = 1.
  std::vector<BoundingBox> lines = {MakeBox(10, 10, 100, 20, 1.0f), MakeBox(10, 10, 100, 20, 1.0f)};
  std::vector<BoundingBox> glyphs = {MakeBox(10, 13, 10, 10, 1.0f), MakeBox(10, 12, 10, 10, 1.0f),
                                     MakeBox(10, 14, 10, 10, 1.0f)};
  std::vector<std::vector<int32_t>> indices = {{0, 1}, {2}};
  RemoveDuplicateLines(s, glyphs, indices, &lines);
  EXPECT_TRUE(IsBlankedBoundingBox(lines[0]));
  EXPECT_FALSE(IsBlankedBoundingBox(lines[1]));
}

TEST(GlossarLinesTest, MergeLinesOneRoundJoinsIndexLists) {
  GlossarDetectorSettings s;
  std::vector<BoundingBox> lines = {MakeBox(10, 10, 50, 20), MakeBox(62, 10, 50, 20),
                                    MakeBox(10, 200, 50, 20)};
  std::vector<std::vector<int32_t>> indices = {{0, 1}, {2, 3, 4}, {5}};
  MergeLines(s, &lines, &indices);
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0].left(), 10);
  EXPECT_EQ(lines[0].width(), 102);
  EXPECT_EQ(indices[0], (std::vector<int32_t>{0, 1, 2, 3, 4}));
  EXPECT_EQ(indices[1], (std::vector<int32_t>{5}));
}

TEST(GlossarLinesTest, MarksJoinTheLineTheyBelongTo) {
  struct Case {
    const char* what;
    BoundingBox mark;
    bool joined;
    int line_height = 20;  // its glyphs are 12 high
    int mark_glyphs = 1;
  };
  // The line is 100 wide at (10, 20).
  const Case cases[] = {
      {"closing quote overlapping the line's end", MakeBox(105, 20, 8, 6), true},
      {"opening quote before the line", MakeBox(2, 21, 6, 6), true},
      {"double quote of two glyphs", MakeBox(105, 20, 8, 6), true, 20, 2},
      {"comma at the baseline, 10 px after the line", MakeBox(120, 34, 3, 6), true},
      {"mark 11 px from the line (over half its height)", MakeBox(121, 20, 6, 6), false},
      {"mark below the line's rows", MakeBox(50, 45, 6, 6), false},
      {"short line as high as the line", MakeBox(112, 20, 30, 20), false},
      {"short line over half as high", MakeBox(112, 24, 30, 11), false},
      {"low piece wider than the line is high", MakeBox(112, 30, 25, 8), false},
      {"quote beside a dot", MakeBox(105, 20, 8, 6), true, 20, 3},
      {"word of four glyphs", MakeBox(112, 30, 18, 8), false, 20, 4},
      {"turned mark", MakeBox(105, 20, 8, 6, 5.0f), false},
      {"beside a tilted line (its box thrice its glyphs)", MakeBox(105, 40, 8, 6), false, 36},
  };
  for (const Case& c : cases) {
    std::vector<BoundingBox> lines = {MakeBox(10, 20, 100, c.line_height), c.mark};
    std::vector<BoundingBox> glyphs = {MakeBox(10, 24, 10, 12), MakeBox(30, 24, 10, 12),
                                       MakeBox(50, 24, 10, 12)};
    std::vector<std::vector<int32_t>> indices = {{0, 1, 2}, {}};
    for (int g = 0; g < c.mark_glyphs; ++g) {
      indices[1].push_back(static_cast<int32_t>(glyphs.size()));
      glyphs.push_back(c.mark);
    }
    const std::vector<int32_t> mark_indices = indices[1];
    JoinMarksToLines(glyphs, &lines, &indices);
    ASSERT_EQ(lines.size(), 2u) << c.what;
    EXPECT_EQ(IsBlankedBoundingBox(lines[1]), c.joined) << c.what;
    if (c.joined) {
      std::vector<int32_t> all = {0, 1, 2};
      all.insert(all.end(), mark_indices.begin(), mark_indices.end());
      EXPECT_EQ(indices[0], all) << c.what;
      EXPECT_TRUE(indices[1].empty()) << c.what;
      const int right = std::max(110, c.mark.left() + c.mark.width());
      EXPECT_EQ(lines[0].left(), std::min(10, c.mark.left())) << c.what;
      EXPECT_EQ(lines[0].left() + lines[0].width(), right) << c.what;
    } else {
      EXPECT_EQ(lines[0].width(), 100) << c.what;
      EXPECT_EQ(indices[1], mark_indices) << c.what;
    }
  }
}

// Glyphs `w` wide and `h` high on the baseline `bottom`, `pitch` apart from
// `left`, as lines[line] with its box their union (`top_extra` rows above,
// a quote mark's, `bottom_extra` below, a descender's).
void AddPiece(int left, int n, int w, int h, int bottom, int pitch, int top_extra, int bottom_extra,
              std::vector<BoundingBox>* glyphs, std::vector<BoundingBox>* lines,
              std::vector<std::vector<int32_t>>* indices) {
  indices->emplace_back();
  for (int i = 0; i < n; ++i) {
    indices->back().push_back(static_cast<int32_t>(glyphs->size()));
    glyphs->push_back(MakeBox(left + i * pitch, bottom - h, w, h));
  }
  lines->push_back(
      MakeBox(left, bottom - h - top_extra, (n - 1) * pitch + w, h + top_extra + bottom_extra));
}

// Two pieces of a row: a first of six glyphs 10 x 14 at a pitch of 12 from
// column 10 (it ends at column 80), baseline 40, and a second one beside
// it.
TEST(GlossarLinesTest, RowPiecesJoinOnOneBaseline) {
  struct Case {
    const char* what;
    int left, glyphs, height, bottom;
    bool joined;
    int top_extra = 0, bottom_extra = 0;
    float angle = 0.0f;
  };
  const Case cases[] = {
      {"a word gap of two cells", 104, 4, 14, 40, true},
      {"as far as three glyph heights", 122, 4, 14, 40, true},
      {"past three glyph heights", 123, 4, 14, 40, false},
      // The boxes differ in height (a quote mark above, a descender
      // below): the merging rounds left such pieces apart.
      {"taller box from a quote mark and a descender", 104, 4, 14, 40, true, 6, 4},
      {"overlapping the first (a mark in both)", 76, 4, 14, 40, true},
      {"print half again as large", 104, 4, 22, 40, false},
      {"a baseline a quarter height off", 104, 4, 14, 44, false},
      {"the next row", 104, 4, 14, 58, false},
      {"a turned piece", 104, 4, 14, 40, false, 0, 0, 5.0f},
  };
  for (const Case& c : cases) {
    std::vector<BoundingBox> glyphs, lines;
    std::vector<std::vector<int32_t>> indices;
    AddPiece(10, 6, 10, 14, 40, 12, 0, 0, &glyphs, &lines, &indices);
    AddPiece(c.left, c.glyphs, 10, c.height, c.bottom, 12, c.top_extra, c.bottom_extra, &glyphs,
             &lines, &indices);
    lines[1].set_angle(c.angle);
    const BoundingBox second = lines[1];
    JoinRowPieces(glyphs, &lines, &indices);
    ASSERT_EQ(lines.size(), 2u) << c.what;
    EXPECT_EQ(IsBlankedBoundingBox(lines[1]), c.joined) << c.what;
    if (c.joined) {
      EXPECT_EQ(indices[0], (std::vector<int32_t>{0, 1, 2, 3, 4, 5, 6, 7, 8, 9})) << c.what;
      EXPECT_EQ(lines[0].left() + lines[0].width(), second.left() + second.width()) << c.what;
      EXPECT_EQ(lines[0].top(), std::min(26, second.top())) << c.what;
    } else {
      EXPECT_EQ(lines[0].width(), 70) << c.what;
      EXPECT_EQ(indices[1].size(), 4u) << c.what;
    }
  }
}

// The pieces of a row gather into its first one in reading order, whatever
// the order of their entries.
TEST(GlossarLinesTest, RowPiecesGatherLeftToRight) {
  std::vector<BoundingBox> glyphs, lines;
  std::vector<std::vector<int32_t>> indices;
  AddPiece(200, 3, 10, 14, 40, 12, 0, 0, &glyphs, &lines, &indices);
  AddPiece(10, 6, 10, 14, 40, 12, 0, 0, &glyphs, &lines, &indices);
  AddPiece(104, 5, 10, 14, 40, 12, 0, 0, &glyphs, &lines, &indices);
  JoinRowPieces(glyphs, &lines, &indices);
  EXPECT_TRUE(IsBlankedBoundingBox(lines[0]));
  EXPECT_TRUE(IsBlankedBoundingBox(lines[2]));
  EXPECT_EQ(indices[1], (std::vector<int32_t>{3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 0, 1, 2}));
  EXPECT_EQ(lines[1].left(), 10);
  EXPECT_EQ(lines[1].width(), 224);
}

// A piece of a letter or two (the "c." of "handles, c. 1920" in fixed
// pitch) between two pieces of a row: glyphs 10 x 14 from column 10 to 80
// and from 180 to 250, box rows 26..39 (20 high with a quote mark: rows
// 20..39).
TEST(GlossarLinesTest, LetterPiecesJoinTheirRow) {
  struct Case {
    const char* what;
    BoundingBox piece;
    int joined;  // the line that takes it, -1 none
    int glyphs = 1;
    bool row_goes_on = true;  // the second line stands beyond it
  };
  const Case cases[] = {
      {"a small letter two cells past the line", MakeBox(110, 30, 10, 10), 0},
      {"a letter and its period", MakeBox(110, 30, 20, 10), 0, 2},
      {"nearer the row's next piece", MakeBox(140, 30, 10, 10), 1},
      {"past three heights from the line before", MakeBox(141, 30, 10, 10), -1},
      // Over a photograph, shapes of its texture line up beside a line.
      {"after the row's last piece", MakeBox(110, 30, 10, 10), -1, 1, false},
      {"a mark (under a third of the line's height)", MakeBox(110, 34, 4, 6), -1},
      {"a piece of four glyphs", MakeBox(110, 30, 40, 10), -1, 4},
      {"below the line's rows", MakeBox(110, 36, 10, 10), -1},
      {"higher than the line", MakeBox(110, 16, 10, 24), -1},
      {"a turned piece", MakeBox(110, 30, 10, 10, 5.0f), -1},
  };
  for (const Case& c : cases) {
    std::vector<BoundingBox> glyphs, lines;
    std::vector<std::vector<int32_t>> indices;
    AddPiece(10, 6, 10, 14, 40, 12, 6, 0, &glyphs, &lines, &indices);
    AddPiece(c.row_goes_on ? 180 : 400, 6, 10, 14, 40, 12, 6, 0, &glyphs, &lines, &indices);
    indices.emplace_back();
    for (int g = 0; g < c.glyphs; ++g) {
      indices.back().push_back(static_cast<int32_t>(glyphs.size()));
      glyphs.push_back(c.piece);
    }
    lines.push_back(c.piece);
    JoinLetterPieces(glyphs, &lines, &indices);
    EXPECT_EQ(IsBlankedBoundingBox(lines[2]), c.joined >= 0) << c.what;
    for (int l = 0; l < 2; ++l) {
      EXPECT_EQ(indices[l].size(), l == c.joined ? 6u + c.glyphs : 6u) << c.what << " " << l;
    }
    if (c.joined == 0) EXPECT_EQ(Right(lines[0]), Right(c.piece)) << c.what;
    if (c.joined == 1) EXPECT_EQ(lines[1].left(), c.piece.left()) << c.what;
  }
}

// A mark between two lines goes to the nearer one.
TEST(GlossarLinesTest, MarkJoinsTheNearerLine) {
  std::vector<BoundingBox> lines = {MakeBox(10, 20, 100, 20), MakeBox(120, 20, 100, 20),
                                    MakeBox(116, 20, 3, 6)};
  std::vector<BoundingBox> glyphs = {MakeBox(10, 24, 10, 12), MakeBox(120, 24, 10, 12),
                                     MakeBox(116, 20, 3, 6)};
  std::vector<std::vector<int32_t>> indices = {{0}, {1}, {2}};
  JoinMarksToLines(glyphs, &lines, &indices);
  EXPECT_TRUE(IsBlankedBoundingBox(lines[2]));
  EXPECT_EQ(indices[1], (std::vector<int32_t>{1, 2}));
  EXPECT_EQ(lines[1].left(), 116);
  EXPECT_EQ(lines[0].width(), 100);
}

// A period after a line of small print, inside the box of two shapes
// over eight times its rows (found across the print's rows), goes to the
// print's line.
TEST(GlossarLinesTest, MarkJoinsTheLineOfItsOwnPrint) {
  std::vector<BoundingBox> lines = {MakeBox(10, 20, 100, 20), MakeBox(60, 0, 100, 60),
                                    MakeBox(116, 32, 4, 4)};
  std::vector<BoundingBox> glyphs = {MakeBox(10, 24, 10, 12), MakeBox(30, 24, 10, 12),
                                     MakeBox(60, 0, 40, 60), MakeBox(120, 0, 40, 60),
                                     MakeBox(116, 32, 4, 4)};
  std::vector<std::vector<int32_t>> indices = {{0, 1}, {2, 3}, {4}};
  JoinMarksToLines(glyphs, &lines, &indices);
  EXPECT_TRUE(IsBlankedBoundingBox(lines[2]));
  EXPECT_EQ(indices[0], (std::vector<int32_t>{0, 1, 4}));
  EXPECT_EQ(indices[1], (std::vector<int32_t>{2, 3}));
  EXPECT_EQ(lines[0].width(), 110);
}

// Glyphs 10 x 12 (`height` high) whose centres follow y = 100 + tan(degrees) x,
// from x0, 14 apart; their line box is their union.
struct Piece {
  std::vector<BoundingBox> glyphs;
  BoundingBox box;
};
Piece PieceOn(double degrees, int x0, int n, double offset = 0, int height = 12) {
  Piece p;
  const double slope = std::tan(degrees * 3.14159265358979 / 180);
  int top = 1 << 30, bottom = -(1 << 30);
  for (int i = 0; i < n; ++i) {
    const int x = x0 + 14 * i;
    const int t = static_cast<int>(std::lround(100 + offset + slope * (x + 5) - height / 2.0));
    p.glyphs.push_back(MakeBox(x, t, 10, height));
    top = std::min(top, t);
    bottom = std::max(bottom, t + height);
  }
  p.box = MakeBox(x0, top, 14 * n - 4, bottom - top);
  return p;
}

// The pieces of a tilted line join the piece that shows its tilt; level
// lines, lines of other rows, far or unlike pieces stay apart.
TEST(GlossarLinesTest, PiecesOfATiltedLineJoin) {
  struct Case {
    const char* what;
    std::vector<Piece> pieces;  // the first is the long piece
    std::vector<bool> joined;   // of the others
  };
  // A word gap: 14 px between the pieces' glyphs on top of the glyph step.
  const Case cases[] = {
      {"a word after a line falling 8 degrees", {PieceOn(8, 10, 8), PieceOn(8, 136, 3)}, {true}},
      {"a word after a line rising 5 degrees", {PieceOn(-5, 10, 8), PieceOn(-5, 136, 3)}, {true}},
      {"a word before the line", {PieceOn(8, 66, 8), PieceOn(8, 10, 3)}, {true}},
      {"two words, one after the other",
       {PieceOn(8, 10, 8), PieceOn(8, 136, 3), PieceOn(8, 192, 2)},
       {true, true}},
      {"a level line", {PieceOn(0, 10, 8), PieceOn(0, 136, 3)}, {false}},
      {"tilted by 1 degree", {PieceOn(1, 10, 8), PieceOn(1, 136, 3)}, {false}},
      {"tilted by 20 degrees", {PieceOn(20, 10, 8), PieceOn(20, 136, 3)}, {false}},
      {"the next row's word", {PieceOn(8, 10, 8), PieceOn(8, 136, 3, 18)}, {false}},
      {"a word a third of a glyph off the line",
       {PieceOn(8, 10, 8), PieceOn(8, 136, 3, 5)},
       {false}},
      {"a fixed-pitch word gap (under two glyph heights)",
       {PieceOn(8, 10, 8), PieceOn(8, 140, 3)},
       {true}},
      {"a word three and a half glyph heights away",
       {PieceOn(8, 10, 8), PieceOn(8, 160, 3)},
       {false}},
      {"a word of glyphs thrice as high", {PieceOn(8, 10, 8), PieceOn(8, 136, 3, 0, 36)}, {false}},
      {"a piece too short to show its tilt", {PieceOn(8, 10, 3), PieceOn(8, 66, 3)}, {false}},
  };
  for (const Case& c : cases) {
    std::vector<BoundingBox> glyphs, lines;
    std::vector<std::vector<int32_t>> indices;
    for (const Piece& p : c.pieces) {
      lines.push_back(p.box);
      indices.emplace_back();
      for (const BoundingBox& g : p.glyphs) {
        indices.back().push_back(static_cast<int32_t>(glyphs.size()));
        glyphs.push_back(g);
      }
    }
    const std::vector<BoundingBox> before = lines;
    const std::vector<std::vector<int32_t>> indices_before = indices;
    JoinTiltedPieces(glyphs, &lines, &indices);
    ASSERT_EQ(lines.size(), c.pieces.size()) << c.what;
    std::vector<int32_t> expected = indices_before[0];
    BoundingBox expected_box = before[0];
    for (size_t k = 1; k < c.pieces.size(); ++k) {
      EXPECT_EQ(IsBlankedBoundingBox(lines[k]), c.joined[k - 1]) << c.what << " " << k;
      if (c.joined[k - 1]) {
        EXPECT_TRUE(indices[k].empty()) << c.what << " " << k;
        expected.insert(expected.end(), indices_before[k].begin(), indices_before[k].end());
        UnionBoundingBoxes(before[k], &expected_box);
      } else {
        EXPECT_EQ(indices[k], indices_before[k]) << c.what << " " << k;
      }
    }
    EXPECT_EQ(indices[0], expected) << c.what;
    EXPECT_EQ(lines[0].SerializeAsString(), expected_box.SerializeAsString()) << c.what;
  }
}

}  // namespace
}  // namespace scene
}  // namespace ocr
