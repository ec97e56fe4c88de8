#include "ocr/scene/recognition/nugget_matcher.h"

#include <stdint.h>

#include <string>
#include <vector>

#include "gtest/gtest.h"
#include "ocr/scene/recognition/testing/error_lines.h"

namespace ocr {
namespace scene {
namespace {

using testing::ErrorLines;

// One record: code, height, width, top, bearing, -, -, advance, -, weight.
std::string Record(int32_t code, int h, int w, int top, int bearing, int advance, int weight) {
  std::string r;
  for (int i = 0; i < 4; ++i) r += static_cast<char>((code >> (8 * i)) & 0xff);
  for (int v : {h, w, top, bearing, 0, 0, advance, 0, weight}) r += static_cast<char>(v);
  return r;
}

CharNuggetSignals Table(const std::vector<std::string>& records) {
  CharNuggetSignals s;
  std::string t;
  for (const std::string& r : records) t += r;
  s.set_table(t);
  return s;
}

// Space 60 wide (a word gap above 20 units); "a" a 60 x 60 glyph at the
// line's middle, advance 70.
NuggetMatcher TestMatcher() {
  return NuggetMatcher(
      Table({Record(' ', 0, 60, 0, 0, 60, 0), Record('a', 60, 60, 40, 0, 70, 127)}));
}

BoundingBox Box(int left, int top, int width, int height) {
  BoundingBox b;
  b.set_left(left);
  b.set_top(top);
  b.set_width(width);
  b.set_height(height);
  return b;
}

// A detection 127 pixels high (one pixel per unit) with glyph-like nuggets
// at the given lefts.
DetectionBox Detection(const std::vector<int>& lefts, int width = 60) {
  DetectionBox d;
  *d.mutable_box() = Box(0, 0, 1000, 127);
  for (int x : lefts) *d.add_nuggets() = Box(x, 40, width, 60);
  return d;
}

std::vector<int32_t> Codes(const std::string& s) {
  return std::vector<int32_t>(s.begin(), s.end());
}

TEST(NuggetMatcher, Loading) {
  struct Case {
    const char* name;
    std::string table;
    bool loaded;
    std::string error;
  };
  const std::string space = Record(' ', 0, 60, 0, 0, 60, 0);
  const std::string a = Record('A', 90, 70, 10, 2, 80, 127);
  const std::vector<Case> cases = {
      {"space and A", space + a, true, ""},
      {"25 bytes", (space + a).substr(0, 25), false,
       "Bad table size: 25, should be a multiple of 13"},
      {"out of order", a + space, false,
       "Bad table order, record at: 1 has charcode 32 but last charcode was 65"},
      {"no space", a, false, "No stats for the space character in stats file."},
      {"space of width 0", Record(' ', 0, 0, 0, 0, 0, 0) + a, false,
       "No stats for the space character in stats file."},
  };
  for (const Case& c : cases) {
    ErrorLines errors;
    CharNuggetSignals s;
    s.set_table(c.table);
    NuggetMatcher m(s);
    EXPECT_EQ(m.IsLoaded(), c.loaded) << c.name;
    if (c.loaded) {
      EXPECT_TRUE(errors.lines.empty()) << c.name;
      EXPECT_EQ(m.GetCharStats('A'), (CharStats{90, 70, 10, 2, 0, 0, 80, 0, 127}));
      EXPECT_EQ(m.GetCharStats('B'), (CharStats{127, 127, 0, 0, 127, 127, 150, 0, 0}));
    } else {
      ASSERT_EQ(errors.lines.size(), 1u) << c.name;
      EXPECT_EQ(errors.lines[0], c.error);
    }
  }
  ErrorLines errors;
  NuggetMatcher missing("/nonexistent/nuggets.bin");
  EXPECT_FALSE(missing.IsLoaded());
  ASSERT_EQ(errors.lines.size(), 1u);
  EXPECT_EQ(errors.lines[0], "Failed to load: /nonexistent/nuggets.bin");
}

TEST(NuggetMatcher, IntervalMismatch) {
  EXPECT_EQ(IntervalMismatch(0, 10, 0, 10), 0);
  EXPECT_EQ(IntervalMismatch(0, 10, 5, 15), 10);
  EXPECT_EQ(IntervalMismatch(0, 10, 20, 30), 20);
  EXPECT_EQ(IntervalMismatch(0, 0, 0, 0), 0);
}

TEST(NuggetMatcher, Distances) {
  const NuggetMatcher m = TestMatcher();
  ASSERT_TRUE(m.IsLoaded());
  // A glyph exactly where its statistics put it costs nothing.
  EXPECT_EQ(m.Distance(Detection({0}), Codes("a")), 0);
  // A character without a record has weight 0.
  EXPECT_EQ(m.Distance(Detection({0}), Codes("q")), 0);

  // "aa aa" over four nuggets with the one wide gap between the words.
  const float fits = m.Distance(Detection({0, 70, 200, 270}), Codes("aa aa"));
  EXPECT_LT(fits, 1000000.0f);
  EXPECT_EQ(fits, 0);
  // Without that gap the text has a word gap where the nuggets have none.
  EXPECT_EQ(m.Distance(Detection({0, 70, 140, 210}), Codes("aa aa")), 1000000.0f);
  // A gap inside a word does not fit either.
  EXPECT_EQ(m.Distance(Detection({0, 200}), Codes("aa")), 1000000.0f);

  // Three nuggets against one character: two left over.
  EXPECT_EQ(
      m.Distance(Detection({0, 70, 140}), Codes("a")) - m.Distance(Detection({0}), Codes("a")),
      2 * 16129);
  // Characters left when the nuggets ran out.
  EXPECT_EQ(m.Distance(Detection({0}), Codes("a aa")), 2 * 16129);
  // A range of the nuggets.
  EXPECT_EQ(m.Distance(Detection({0, 70, 140}), 2, 3, Codes("a")), 0);

  // An observed glyph twice as wide as expected is compared stretched by
  // 1.3, not 2.
  const DetectionBox wide = Detection({0}, 120);
  const std::vector<LayoutSegment> observed =
      NuggetMatcher::NuggetSegments({wide.nuggets(0)}, 0, 127);
  const std::vector<LayoutSegment> expected = m.ExpectedSegments(Codes("a"));
  ASSERT_EQ(expected.size(), 2u);
  EXPECT_EQ(expected.back().x, 60);
  EXPECT_EQ(observed.back().x, 120);
  const float d = m.Distance(wide, Codes("a"));
  EXPECT_FLOAT_EQ(d, NuggetMatcher::SegmentDistance(observed, expected, 1.3f));
  EXPECT_NE(d, NuggetMatcher::SegmentDistance(observed, expected, 2.0f));
}

TEST(NuggetMatcher, Layouts) {
  const NuggetMatcher m(
      Table({Record(' ', 0, 60, 0, 0, 60, 0), Record('b', 50, 40, 30, -5, 60, 127)}));
  // The first glyph starts at 0 whatever its bearing; gaps between glyphs.
  const std::vector<LayoutSegment> e = m.ExpectedSegments(Codes("bb"));
  ASSERT_EQ(e.size(), 4u);
  EXPECT_EQ(e[0].x, 0);
  EXPECT_EQ(e[0].y0, 30);
  EXPECT_EQ(e[0].y1, 80);
  EXPECT_EQ(e[1].x, 40);  // gap after the first glyph
  EXPECT_EQ(e[2].x, 60);  // the pen started at 5: 5 + 60 - 5
  EXPECT_EQ(e[3].x, 100);
  // Observed: scaled by 127 / height, relative to the first nugget.
  const std::vector<LayoutSegment> o =
      NuggetMatcher::NuggetSegments({Box(100, 10, 20, 40), Box(140, 20, 20, 30)}, 0, 254);
  ASSERT_EQ(o.size(), 4u);
  EXPECT_EQ(o[0].x, 0);
  EXPECT_EQ(o[0].y0, 5);
  EXPECT_EQ(o[0].y1, 25);
  EXPECT_EQ(o[1].x, 10);
  EXPECT_EQ(o[2].x, 20);
  EXPECT_EQ(o[3].x, 30);
}

}  // namespace
}  // namespace scene
}  // namespace ocr
