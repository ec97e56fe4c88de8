// The CJK builder's steps on hand-made nodes and glyphs, and its edge
// cases through whole frames of synthetic shapes.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <vector>

#include "ocr/scene/line_detector/cjk_graph.h"
#include "ocr/scene/line_detector/line_finder.h"
#include "ocr/scene/line_detector/testing/engine_frame_fixture.h"

namespace kyro {
namespace {

using testing::EngineFrame;
using testing::HandMadeFrame;

uint8_t Light(int32_t, int32_t) { return 230; }

// Nodes over hand-made boxes, every node a neighbour of every other (up to
// 9), on a LineFinder ready for one horizontal pass.
class NodeSet {
 public:
  explicit NodeSet(const std::vector<Box>& boxes) : frame_(400, 200, Light) {
    nodes_.resize(boxes.size());
    for (size_t i = 0; i < boxes.size(); ++i) {
      GraphNode& n = nodes_[i];
      n.glyph = frame_.AddGlyph(boxes[i]);
      n.index = static_cast<int16_t>(i);
      n.box = n.start_box = boxes[i];
      n.SetAnchors(boxes[i]);
      n.uses_left = 2;
      for (size_t j = 0; j < boxes.size() && n.neighbour_count < 9; ++j) {
        if (j != i) n.neighbours[n.neighbour_count++] = static_cast<int16_t>(j);
      }
      n.sorted_count = n.neighbour_count;
    }
    LineFinder& f = frame_.finder();
    f.glyph_count = static_cast<int32_t>(boxes.size());
    f.pass_nodes = nodes_.data();
    f.pass_horizontal = true;
    f.queue = queue_;
  }

  LineFinder& finder() { return frame_.finder(); }
  GraphNode& node(size_t i) { return nodes_[i]; }
  GraphNode* nodes() { return nodes_.data(); }

 private:
  HandMadeFrame frame_;
  std::vector<GraphNode> nodes_;
  GraphNode* queue_[kQueueSlots];
};

std::vector<Box> Row(int32_t count, int32_t w, int32_t h, int32_t step, int32_t drop = 0) {
  std::vector<Box> boxes;
  for (int32_t i = 0; i < count; ++i) {
    boxes.push_back({20 + i * step, 50 + i * drop, 20 + i * step + w, 50 + i * drop + h});
  }
  return boxes;
}

TEST(LineHypothesisTest, EstimateHeight) {
  const struct {
    std::vector<int32_t> heights;  // cap anchor distances from the base line
    float expected;
  } cases[] = {
      {{10, 11}, 11.0f},  // both within [9.35, 12.65]
      {{10, 20}, 0.0f},   // no value with a second one near it
      {{20, 10, 21, 10, 11, 30}, 21.0f},
      {{}, 0.0f},
  };
  for (const auto& c : cases) {
    std::vector<GraphNode> nodes(c.heights.size());
    LineHypothesis h;
    for (size_t i = 0; i < nodes.size(); ++i) {
      nodes[i].box = {10, 100 - c.heights[i], 20, 100};
      nodes[i].SetAnchors(nodes[i].box);
      h.members.push_back(&nodes[i]);
    }
    const BandLine base = BandLine::FromNormal({0.0f, 1.0f}, {0.0f, 100.0f});
    float lo, hi;
    EXPECT_EQ(h.EstimateHeight({}, kAnchorTopCentre, &lo, &hi, base), c.expected);
  }
}

TEST(LineHypothesisTest, FitsThroughTheOriginLeaveTheLine) {
  std::vector<GraphNode> nodes(3);
  LineHypothesis h;
  for (int i = 0; i < 3; ++i) {
    nodes[i].anchors[0] = {static_cast<float>(i + 1), static_cast<float>(i + 1)};
    h.members.push_back(&nodes[i]);
  }
  const BandLine before = BandLine::FromNormal({0.0f, 1.0f}, {0.0f, 7.0f});
  BandLine line = before;
  EXPECT_TRUE(std::isinf(h.FitBaseLine(0, &line)));
  FitLineRobust(h.members, 0, &line, 10.0f);
  EXPECT_EQ(line.point.y, before.point.y);
  EXPECT_EQ(line.normal.y, before.normal.y);
  // Points on y = 50 give that line, with no spread.
  for (int i = 0; i < 3; ++i) nodes[i].anchors[0] = {10.0f * (i + 1), 50.0f};
  EXPECT_FLOAT_EQ(h.FitBaseLine(0, &line), 0.0f);
  EXPECT_NEAR(line.normal.y, 1.0f, 1e-6f);
  EXPECT_NEAR(line.point.y, 50.0f, 1e-4f);
  line = BandLine::FromNormal(Normalize({0.1f, 1.0f}, nullptr), {0.0f, 45.0f});
  FitLineRobust(h.members, 0, &line, 10.0f);
  EXPECT_NEAR(line.normal.x, 0.0f, 1e-5f);
  EXPECT_NEAR(line.point.y, 50.0f, 1e-3f);
}

TEST(SeedHypothesisTest, PairsAndLowGlyphs) {
  const struct {
    const char* name;
    std::vector<Box> boxes;
    bool taken, rejected, pair;
  } cases[] = {
      {"level pair", Row(2, 20, 20, 30), true, false, true},
      // Slope 0.2 between the bottom centres.
      {"sloping pair", Row(2, 20, 20, 30, 6), false, false, false},
      // Centres 45 apart, more than twice the height of 20.
      {"distant pair", Row(2, 20, 20, 45), false, false, false},
      {"five low glyphs", Row(5, 8, 5, 12), true, true, false},
      {"five glyphs 6 high", Row(5, 8, 6, 12), true, false, false},
  };
  for (const auto& c : cases) {
    NodeSet set(c.boxes);
    LineHypothesis h;
    EXPECT_EQ(set.finder().SeedHypothesis(0, &h), c.taken) << c.name;
    if (!c.taken) continue;
    EXPECT_EQ(h.rejected, c.rejected) << c.name;
    EXPECT_EQ(h.pair, c.pair) << c.name;
    EXPECT_EQ(h.members.size(), c.boxes.size()) << c.name;
    EXPECT_EQ(set.node(0).uses_left, 1) << c.name;
  }
}

TEST(LineHypothesisTest, LowHeightReleasesOnlyTheAddedNodes) {
  // Two members and two more nodes of extent 6: the height estimate of 6
  // is below 7.
  NodeSet set(Row(4, 6, 6, 9));
  LineHypothesis h;
  h.nodes = set.nodes();
  h.members = {&set.node(0), &set.node(1)};
  h.base_line = BandLine::FromNormal({0.0f, 1.0f}, {0.0f, 56.0f});
  EXPECT_FALSE(h.Grow(set.finder().queue));
  EXPECT_TRUE(h.rejected);
  EXPECT_EQ(set.node(0).hypothesis, &h);
  EXPECT_EQ(set.node(1).hypothesis, &h);
  EXPECT_EQ(set.node(2).hypothesis, nullptr);
  EXPECT_EQ(set.node(3).hypothesis, nullptr);
  // Taller glyphs grow: all four join.
  NodeSet tall(Row(4, 12, 12, 16));
  LineHypothesis t;
  t.nodes = tall.nodes();
  t.members = {&tall.node(0), &tall.node(1)};
  t.base_line = BandLine::FromNormal({0.0f, 1.0f}, {0.0f, 62.0f});
  EXPECT_TRUE(t.Grow(tall.finder().queue));
  EXPECT_EQ(t.members.size(), 4u);
  EXPECT_NEAR(t.height, 12.0f, 0.5f);
}

TEST(VoteOrientationTest, PriorAndWinner) {
  const struct {
    const char* name;
    float prior;
    std::vector<std::pair<int32_t, float>> horizontal, vertical;  // members, score
    float new_prior;
    bool horizontal_wins;
  } cases[] = {
      // H = 0.5 * 2 * 0.5, V = 0.5 * 3 * 0.9: d = 0.5 / 1.85.
      {"vertical scores better", 0.5f, {{4, 0.5f}}, {{9, 0.1f}}, 0.5f / 1.85f, false},
      {"only horizontal", 0.01f, {{4, 0.5f}}, {}, 0.98f, true},
      {"only vertical", 0.5f, {}, {{4, 0.5f}}, 0.02f, false},
      {"nothing", 0.3f, {}, {}, 0.5f, true},
  };
  for (const auto& c : cases) {
    HandMadeFrame frame(64, 64, Light);
    frame.result().horizontal_prior = c.prior;
    std::vector<GraphNode> nodes(9);
    std::vector<LineHypothesis*> list;
    for (int v = 0; v < 2; ++v) {
      for (const auto& [k, score] : v ? c.vertical : c.horizontal) {
        LineHypothesis* h = new LineHypothesis();
        h->vertical = v;
        h->score = score;
        for (int32_t i = 0; i < k; ++i) h->members.push_back(&nodes[i]);
        h->rejected = 1;
        list.push_back(h);
      }
    }
    frame.finder().VoteOrientation(&frame.result(), &list);
    EXPECT_NEAR(frame.result().horizontal_prior, c.new_prior, 1e-6f) << c.name;
    for (LineHypothesis* h : list) {
      EXPECT_EQ(h->rejected, (h->vertical == 0) != c.horizontal_wins) << c.name;
    }
    DropRejected(&list);
    for (LineHypothesis* h : list) EXPECT_EQ(h->vertical == 0, c.horizontal_wins) << c.name;
    for (LineHypothesis* h : list) delete h;
  }
}

TEST(GlyphGraphTest, NineNeighboursAtMost) {
  // Twelve equal glyphs 3 pixels apart: each sees all others within two
  // widths, but a list holds nine at most, in both sweeps.
  HandMadeFrame frame(400, 100, Light);
  LineFinder& f = frame.finder();
  f.grids[0].Init(9);
  f.grids[0].set_arena(*f.frame_alloc);
  std::vector<GraphNode> nodes(12);
  for (int32_t i = 0; i < 12; ++i) {
    Glyph* g = frame.AddGlyph({20 + 3 * i, 40 + (i % 2), 30 + 3 * i, 60 + (i % 2)});
    g->line_index = static_cast<int16_t>(i);
    f.grids[0].Insert(g);
    nodes[i].glyph = g;
    nodes[i].index = static_cast<int16_t>(i);
    nodes[i].box = g->box;
    nodes[i].uses_left = 2;
  }
  f.glyph_count = 12;
  f.pass_nodes = nodes.data();
  f.BuildGlyphGraph(true);
  for (const GraphNode& n : nodes) {
    EXPECT_EQ(n.neighbour_count, 9) << n.index;
    EXPECT_EQ(n.sorted_count, 9) << n.index;
    for (int32_t k = 0; k < n.neighbour_count; ++k) EXPECT_NE(n.neighbours[k], n.index);
  }
  // A glyph of a pass that was not linked (uses_left 0) is given back
  // links by the second sweep, up to nine as well.
  for (GraphNode& n : nodes) n.neighbour_count = n.sorted_count = 0;
  for (int32_t i = 1; i < 12; ++i) nodes[i].uses_left = 0;
  f.BuildGlyphGraph(true);
  ASSERT_EQ(nodes[0].neighbour_count, 9);
  int32_t links = 0;
  for (int32_t i = 1; i < 12; ++i) links += nodes[i].neighbour_count;
  EXPECT_EQ(links, 9);
  for (int32_t k = 0; k < 9; ++k) {
    const GraphNode& s = nodes[nodes[0].neighbours[k]];
    ASSERT_EQ(s.neighbour_count, 1);
    EXPECT_EQ(s.neighbours[0], 0);
  }
}

// Dark rectangles on a light ground.
struct Rect {
  int32_t x, y, w, h;
};
testing::PageFunction Draw(std::vector<Rect> rects) {
  return [rects](int32_t x, int32_t y) -> uint8_t {
    for (const Rect& r : rects) {
      if (x >= r.x && x < r.x + r.w && y >= r.y && y < r.y + r.h) return 20;
    }
    return 235;
  };
}

std::vector<Rect> Squares(int32_t count, int32_t x, int32_t step) {
  std::vector<Rect> r;
  for (int32_t i = 0; i < count; ++i) r.push_back({x + i * step, 60, 24, 24});
  return r;
}

TEST(CjkLinesTest, DarkBarSplitsALine) {
  OCRConfig config;
  config.language = "zh";
  const struct {
    const char* name;
    std::vector<Rect> rects;
    std::vector<size_t> glyphs;  // per line of orientation 0
  } cases[] = {
      {"six squares", Squares(6, 40, 30), {6}},
      // A bar 2 pixels wide from above to below the squares in the gap
      // between the third and the fourth square cuts all three segments.
      {"bar after three",
       [] {
         auto r = Squares(6, 40, 30);
         r.push_back({40 + 2 * 30 + 26, 40, 2, 64});
         return r;
       }(),
       {3, 3}},
      // One square left beyond the bar: its one-glyph line goes.
      {"bar before the last",
       [] {
         auto r = Squares(6, 40, 30);
         r.push_back({40 + 4 * 30 + 26, 40, 2, 64});
         return r;
       }(),
       {5}},
  };
  for (const auto& c : cases) {
    EngineFrame frame(config);
    ASSERT_EQ(frame.Run(320, 160, Draw(c.rects)), 0) << c.name;
    std::vector<size_t> glyphs;
    for (const TextLine* line : frame.result().lines) {
      if (line->orientation == 0 && line->polarity == 1) glyphs.push_back(line->glyphs.size());
    }
    EXPECT_EQ(glyphs, c.glyphs) << c.name;
  }
}

TEST(CjkLinesTest, EndTrimmingIsForChainedLinesOnly) {
  // Squares of grey 190 on 235: a chained line's range of 45 is below 48
  // and the line goes; a CJK line is not trimmed.
  auto page = [](int32_t x, int32_t y) -> uint8_t {
    if (y < 60 || y >= 84 || x < 40 || x >= 40 + 6 * 30 || (x - 40) % 30 >= 24) return 235;
    return 190;
  };
  EngineFrame latin;
  ASSERT_EQ(latin.Run(320, 160, page), 0);
  EXPECT_TRUE(latin.LineLefts(1).empty());
  OCRConfig config;
  config.language = "ja";
  EngineFrame cjk(config);
  ASSERT_EQ(cjk.Run(320, 160, page), 0);
  ASSERT_EQ(cjk.LineLefts(1).size(), 1u);
  EXPECT_EQ(cjk.LineLefts(1)[0].front(), 40);
  EXPECT_EQ(cjk.LineLefts(1)[0].back(), 190);
}

TEST(CjkLinesTest, VerticalColumnsPointDownWithTheNormalLeft) {
  OCRConfig config;
  config.language = "zh";
  EngineFrame frame(config);
  std::vector<Rect> column;
  for (int32_t i = 0; i < 6; ++i) column.push_back({150, 20 + 30 * i, 24, 24});
  ASSERT_EQ(frame.Run(320, 224, Draw(column)), 0);
  int vertical = 0;
  for (const TextLine* line : frame.result().lines) {
    if (line->polarity != 1) continue;
    ++vertical;
    EXPECT_EQ(line->orientation, 1);
    EXPECT_GT(line->direction.y, 0.99f);
    EXPECT_LT(line->normal.x, -0.99f);
    EXPECT_EQ(line->glyphs.size(), 6u);
    EXPECT_EQ(line->glyphs.front()->box.top, 20);  // top to bottom
    for (const Glyph* g : line->glyphs) EXPECT_EQ(g->rotated, 1);
  }
  EXPECT_EQ(vertical, 1);
  EXPECT_LT(frame.result().horizontal_prior, 0.5f);
}

TEST(CjkLinesTest, KoreanWideGlyphJoinsOnlyWhenFewAround) {
  // A wide part (36 x 12) below two parts of a syllable joins them; with
  // five more glyphs inside its query it stays alone.
  const struct {
    const char* name;
    int extra;
    bool joined;
  } cases[] = {{"few around", 0, true}, {"crowded", 5, false}};
  for (const auto& c : cases) {
    HandMadeFrame frame(320, 160, Light);
    LineFinder& f = frame.finder();
    f.is_korean = 1;
    // w = 36, h = 12: within 1.1 h to 3.25 h. The parts reach into the
    // query rows (from top - h / 4) and lie within the candidate bounds.
    Glyph* wide = frame.AddGlyph({50, 80, 86, 92});
    Glyph* left = frame.AddGlyph({52, 52, 66, 78});
    Glyph* right = frame.AddGlyph({70, 52, 80, 78});  // too wide to be a narrow part
    for (int i = 0; i < c.extra; ++i) frame.AddGlyph({56 + 6 * i, 84, 58 + 6 * i, 86});
    f.BuildCjkLines(&frame.result(), frame.pool());
    EXPECT_EQ(wide->box.top == 52, c.joined) << c.name;
    EXPECT_EQ(left->flags == kGlyphExcluded, c.joined) << c.name;
    (void)right;
  }
}

TEST(BlockCharactersTest, SixteenPerResolution) {
  // A 100 x 100 reduced image with 36 textured 12 x 12 squares, each 10 %
  // to 50 % of the side: only 16 become block characters.
  HandMadeFrame frame(400, 400, Light);
  LineFinder& f = frame.finder();
  f.line_grid.Init(10);
  f.line_grid.set_arena(*f.frame_alloc);
  testing::AlignedBytes low(100 * 100, 100), high(100 * 100, 100);
  for (int32_t y = 0; y < 100; ++y) {
    for (int32_t x = 0; x < 100; ++x) {
      if (x >= 4 && y >= 4 && (x - 4) % 16 < 12 && (y - 4) % 16 < 12) {
        low[y * 100 + x] = 20;
        high[y * 100 + x] = 230;
      }
    }
  }
  ByteImage min_image, max_image;
  ByteImage::View(&min_image, low.data(), 100, 100);
  ByteImage::View(&max_image, high.data(), 100, 100);
  f.FindBlockCharacters(&frame.result(), frame.pool(), min_image, max_image, 8);
  ASSERT_EQ(frame.lines().size(), 16u);
  for (const TextLine* line : frame.lines()) {
    EXPECT_EQ(line->orientation, 2);
    ASSERT_EQ(line->glyphs.size(), 1u);
    const Glyph* g = line->glyphs.front();
    EXPECT_EQ(g->box.right - g->box.left, 8 * 11);
    EXPECT_EQ(g->point_count, 4);
  }
  // A second call finds the characters in lines already and the rest up
  // to 16 again.
  f.FindBlockCharacters(&frame.result(), frame.pool(), min_image, max_image, 8);
  EXPECT_EQ(frame.lines().size(), 32u);
}

TEST(BlockCharactersTest, PaddingColumnsAreGround) {
  // A 50 x 100 reduced image pads to 64 bits a row. A textured square at
  // its right edge stays a character of its own: padding read as texture
  // would join it to a column the height of the image. Old arena bytes
  // under the bit image read as texture.
  HandMadeFrame frame(400, 800, Light);
  LineFinder& f = frame.finder();
  f.line_grid.Init(10);
  f.line_grid.set_arena(*f.frame_alloc);
  MemStack& arena = frame.arena();
  arena.PushMark(0);
  std::memset(arena.AllocAligned(2 * 100 * 4, 0), 0, 2 * 100 * 4);
  arena.PopMark(0);
  testing::AlignedBytes low(50 * 100, 100), high(50 * 100, 100);
  for (int32_t y = 40; y < 52; ++y) {
    for (int32_t x = 39; x < 50; ++x) low[y * 50 + x] = 20, high[y * 50 + x] = 230;
  }
  ByteImage min_image, max_image;
  ByteImage::View(&min_image, low.data(), 50, 100);
  ByteImage::View(&max_image, high.data(), 50, 100);
  f.FindBlockCharacters(&frame.result(), frame.pool(), min_image, max_image, 8);
  ASSERT_EQ(frame.lines().size(), 1u);
  const Box& box = frame.lines()[0]->glyphs.front()->box;
  EXPECT_EQ(box.left, 39 * 8);
  EXPECT_EQ(box.right, 49 * 8);
}

}  // namespace
}  // namespace kyro
