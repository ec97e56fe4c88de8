// The filters after line building, on hand-made glyphs and lines.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "ocr/scene/line_detector/engine_clock.h"
#include "ocr/scene/line_detector/line_finder.h"
#include "ocr/scene/line_detector/testing/engine_frame_fixture.h"

namespace kyro {
namespace {

using testing::HandMadeFrame;

uint8_t Light(int32_t, int32_t) { return 230; }

// `count` glyphs of w x h extents from (x, y), each `step` further right
// and `drop` lower.
std::vector<Glyph*> Row(HandMadeFrame* frame, int32_t count, int32_t x, int32_t y, int32_t w,
                        int32_t h, int32_t step, int32_t drop = 0) {
  std::vector<Glyph*> glyphs;
  for (int32_t i = 0; i < count; ++i) {
    glyphs.push_back(
        frame->AddGlyph({x + i * step, y + i * drop, x + i * step + w, y + i * drop + h}));
  }
  return glyphs;
}

TEST(RejectSteepLinesTest, DirectionFromGlyphPairs) {
  const struct {
    const char* name;
    int32_t count, drop;
    bool kept;
    float slope;
  } cases[] = {
      {"level", 6, 0, true, 0.0f},
      {"gentle", 8, 5, true, 0.2f},
      // One glyph height down per glyph.
      {"steep", 6, 20, false, 0.0f},
      {"one glyph", 1, 0, true, 0.0f},
  };
  for (const auto& c : cases) {
    HandMadeFrame frame(640, 400, Light);
    TextLine* line = frame.AddLine(Row(&frame, c.count, 20, 20, 16, 20, 25, c.drop));
    line->direction = {0.0f, 0.0f};
    frame.finder().RejectSteepLines(&frame.lines());
    ASSERT_EQ(frame.lines().size(), c.kept ? 1u : 0u) << c.name;
    if (!c.kept) continue;
    // The slope of a drop d per step 25 is d / sqrt(25^2 + d^2).
    const float s = c.drop / std::sqrt(625.0f + c.drop * c.drop);
    EXPECT_NEAR(line->direction.y, s, 0.01f) << c.name;
    EXPECT_NEAR(line->direction.x, std::sqrt(1 - s * s), 0.01f) << c.name;
    if (c.count == 1) {
      EXPECT_EQ(line->direction.x, 1.0f);
      EXPECT_EQ(line->direction.y, 0.0f);
    }
  }
}

TEST(FitGlyphQuadsTest, QuadsBorderAndAspect) {
  {
    HandMadeFrame frame(320, 120, Light);
    frame.AddLine(Row(&frame, 12, 10, 20, 10, 20, 20));  // 12 glyphs of aspect 0.5
    TextLine* touching = frame.AddLine(Row(&frame, 3, 0, 60, 10, 20, 20));  // at column 0
    ASSERT_EQ(frame.lines().size(), 2u);
    frame.finder().FitGlyphQuads(&frame.result());
    ASSERT_EQ(frame.lines().size(), 1u);
    EXPECT_NE(frame.lines()[0], touching);
    EXPECT_FLOAT_EQ(frame.result().mean_glyph_aspect, 0.5f);
    const Glyph* g = frame.lines()[0]->glyphs.front();
    EXPECT_FLOAT_EQ(g->quad.corner[0].x, 10.0f);
    EXPECT_FLOAT_EQ(g->quad.corner[0].y, 20.0f);
    EXPECT_FLOAT_EQ(g->quad.corner[2].x, 20.0f);
    EXPECT_FLOAT_EQ(g->quad.corner[2].y, 40.0f);
    EXPECT_FLOAT_EQ(g->center.x, 15.0f);
  }
  {
    // Nine samples are too few: the default aspect.
    HandMadeFrame frame(320, 120, Light);
    frame.AddLine(Row(&frame, 9, 10, 20, 10, 20, 20));
    frame.finder().FitGlyphQuads(&frame.result());
    EXPECT_EQ(frame.lines().size(), 1u);
    EXPECT_FLOAT_EQ(frame.result().mean_glyph_aspect, 0.6f);
  }
  {
    // A glyph half the image wide, and a normal too close to the direction.
    HandMadeFrame frame(320, 120, Light);
    frame.AddLine(Row(&frame, 2, 10, 20, 160, 20, 170));
    TextLine* slanted = frame.AddLine(Row(&frame, 3, 10, 60, 10, 20, 20));
    slanted->normal = Normalize({1.0f, 1.0f}, nullptr);
    frame.finder().FitGlyphQuads(&frame.result());
    EXPECT_TRUE(frame.lines().empty());
  }
}

TEST(SeparateAdjacentGlyphsTest, OverlapsMeetHalfWay) {
  HandMadeFrame frame(200, 80, Light);
  TextLine* line =
      frame.AddLine({frame.AddGlyph({10, 10, 30, 30}), frame.AddGlyph({26, 10, 46, 30}),
                     frame.AddGlyph({60, 10, 80, 30})});
  frame.finder().FitGlyphQuads(&frame.result());
  for (Glyph* g : line->glyphs) g->normal = {0.0f, 1.0f};
  frame.finder().SeparateAdjacentGlyphs(&frame.lines());
  auto it = line->glyphs.begin();
  const Glyph* a = *it++;
  const Glyph* b = *it++;
  const Glyph* c = *it;
  EXPECT_FLOAT_EQ(a->quad.corner[1].x, 28.0f);
  EXPECT_FLOAT_EQ(a->quad.corner[2].x, 28.0f);
  EXPECT_FLOAT_EQ(b->quad.corner[0].x, 28.0f);
  EXPECT_FLOAT_EQ(b->quad.corner[3].x, 28.0f);
  EXPECT_FLOAT_EQ(a->center.x, 19.0f);
  EXPECT_FLOAT_EQ(a->half_width.x, 18.0f);      // the sum of the two edges, halved
  EXPECT_FLOAT_EQ(c->quad.corner[0].x, 60.0f);  // apart: untouched
}

TEST(RestrictToCentreBandTest, CrowdedFramesKeepTheMiddle) {
  const struct {
    const char* name;
    bool tracking, with_previous;
    int32_t rows;  // lines of 26 glyphs at rows 10, 30, ...
    float previous_band;
    double previous_age;  // seconds before now
    float band;
  } cases[] = {
      // 10 lines of 26 = 260 glyphs.
      {"crowded", true, true, 10, 0.0f, 0.0, 0.25f},
      {"crowded without tracking", false, true, 10, 0.0f, 0.0, 0.0f},
      {"crowded without a previous frame", true, false, 10, 0.0f, 0.0, 0.0f},
      {"9 lines after a crowded frame 1.5 s ago", true, true, 9, 0.25f, 1.5, 0.25f},
      {"9 lines 2.5 s after", true, true, 9, 0.25f, 2.5, 0.0f},
  };
  for (const auto& c : cases) {
    HandMadeFrame frame(640, 200, Light);
    frame.finder().track_across_frames = c.tracking ? 1 : 0;
    for (int32_t r = 0; r < c.rows; ++r) frame.AddLine(Row(&frame, 26, 10, 4 + 19 * r, 10, 12, 22));
    OCRResult previous(MemStackRef{});
    previous.centre_band = c.previous_band;
    // Aged from the clock just before the call: building the frame may take
    // a good part of a second on a loaded machine or under the sanitizers.
    previous.centre_band_since = ElapsedSeconds() - c.previous_age;
    frame.finder().RestrictToCentreBand(&frame.result(), c.with_previous ? &previous : nullptr);
    EXPECT_FLOAT_EQ(frame.result().centre_band, c.band) << c.name;
    EXPECT_EQ(frame.result().text_present, c.tracking && c.with_previous ? 1.0f : 0.0f) << c.name;
    // Mean centre rows 10, 29, 48, ...: with the band only the five in
    // 50..150 stay.
    for (const TextLine* line : frame.lines()) {
      const int32_t row = line->glyphs.front()->box.Center().y;
      if (c.band > 0) {
        EXPECT_GE(row, 50) << c.name;
        EXPECT_LE(row, 150) << c.name;
      }
    }
    EXPECT_EQ(frame.lines().size(), c.band > 0 ? 5u : static_cast<size_t>(c.rows)) << c.name;
  }
}

}  // namespace
}  // namespace kyro
