/*
 * Tests the per-frame records of the line detector: the glyph pool, glyph derivation, box
 * geometry, score combination, point packing and the arena-backed line lists. The fixture carves
 * the pool's slots out of an arena, and the derivation test draws glyph links from that same
 * arena, so pool and links share one budget. The remaining tests build their own glyphs or arena.
 * Scores and coordinates are compared exactly.
 */
#include "ocr/scene/line_detector/glyph.h"

#include <gtest/gtest.h>

#include <memory>
#include <new>

#include "ocr/scene/line_detector/frame_records.h"

namespace kyro {
namespace {

// A frame's arena and pool, as the engine sets them up per frame.
class GlyphPoolTest : public ::testing::Test {
 protected:
  // The slot array takes up kCapacity glyphs; the extra 65536 bytes leave room for the links that
  // Derive allocates afterwards and for alignment.
  GlyphPoolTest() : arena_(sizeof(Glyph) * GlyphPool::kCapacity + 65536) {
    MemStackRef frame{&arena_, 0};
    pool_.Init(static_cast<Glyph*>(frame.AllocAligned(sizeof(Glyph) * GlyphPool::kCapacity)));
  }
  MemStack arena_;
  GlyphPool pool_;
};

TEST_F(GlyphPoolTest, HoldsOneSlotLessThanItsCapacity) {
  for (uint64_t i = 0; i < GlyphPool::kCapacity - 1; ++i) {
    ASSERT_EQ(pool_.Take(), &pool_.slots[i]) << i;
  }
  EXPECT_EQ(pool_.Size(), GlyphPool::kCapacity - 1);
  // With kCapacity - 1 slots out, the pool reports full with null. That failed Take must not
  // change the count, or the GiveBackLast below would not free slot kCapacity - 2.
  EXPECT_EQ(pool_.Take(), nullptr);
  pool_.GiveBackLast();
  EXPECT_EQ(pool_.Take(), &pool_.slots[GlyphPool::kCapacity - 2]);
  pool_.Clear();
  EXPECT_EQ(pool_.Size(), 0u);
}

TEST_F(GlyphPoolTest, GiveBackThenTakeHandsOutTheSameSlot) {
  pool_.Take();
  Glyph* g = pool_.Take();
  pool_.GiveBackLast();
  EXPECT_EQ(pool_.Take(), g);
  EXPECT_EQ(pool_.Size(), 2u);
}

TEST_F(GlyphPoolTest, DeriveCopiesTheShapeAndClearsTheRest) {
  Glyph source;
  source.polarity = 1;
  source.rotated = 1;
  source.normal = {0, 1};
  source.box = {2, 3, 10, 20};
  Glyph::SetQuadFromBox(&source, {2, 3, 10, 20}, {1, 0}, {0, 1});
  source.flags = kGlyphChained;
  source.shape_score = 0.7f;
  MemStackRef frame{&arena_, 0};
  // 0x141 has a bit above its low byte, so a code stored unmasked would fail the 0x41 check below.
  Glyph* g = Glyph::Derive(source, 0x141, &frame, &pool_);
  ASSERT_NE(g, nullptr);
  EXPECT_EQ(g->polarity, 1);
  EXPECT_EQ(g->rotated, 1);
  EXPECT_EQ(g->box.right, 10);
  EXPECT_EQ(g->center.y, 11.5f);
  EXPECT_EQ(g->flags, 0);
  EXPECT_EQ(g->line_index, -1);
  EXPECT_EQ(g->ink_level, -1);
  EXPECT_EQ(g->shape_score, 0.0f);
  EXPECT_EQ(g->size_factor, 1.0f);
  EXPECT_EQ(g->candidate_score[0], 1.0f);
  EXPECT_EQ(g->candidate_score[4], 0.0f);
  for (int i = 0; i < 5; ++i) {
    EXPECT_EQ(g->code[i], 0x41);  // the low 8 bits of the code
    EXPECT_EQ(g->class_index[i], -1);
  }
  ASSERT_NE(g->links, nullptr);
  EXPECT_EQ(reinterpret_cast<uintptr_t>(g->links) % 16, 0u);
  EXPECT_EQ(g->links->merged, nullptr);
  EXPECT_EQ(g->links->part_count, 0);

  // An arena without room for the links gives the slot back.
  MemStack tiny(64);
  MemStackRef none{&tiny, 0};
  // The size is read after the successful Derive, so the comparison shows that the failed one
  // leaves no slot taken.
  const uint64_t size = pool_.Size();
  EXPECT_EQ(Glyph::Derive(source, 'a', &none, &pool_), nullptr);
  EXPECT_EQ(pool_.Size(), size);
}

TEST(GlyphTest, SetQuadFromBox) {
  Glyph g;
  Glyph::SetQuadFromBox(&g, {2, 3, 10, 20}, {1, 0}, {0, 1});
  const Point2f expected[4] = {{2, 3}, {10, 3}, {10, 20}, {2, 20}};
  for (int i = 0; i < 4; ++i) {
    EXPECT_EQ(g.quad.corner[i].x, expected[i].x) << i;
    EXPECT_EQ(g.quad.corner[i].y, expected[i].y) << i;
  }
  // The half vectors span the whole side here: 10 - 2 = 8 across and 20 - 3 = 17 down. The centre
  // is the midpoint, (2 + 10) / 2 = 6 and (3 + 20) / 2 = 11.5.
  EXPECT_EQ(g.half_width.x, 8);
  EXPECT_EQ(g.half_width.y, 0);
  EXPECT_EQ(g.half_height.x, 0);
  EXPECT_EQ(g.half_height.y, 17);
  EXPECT_EQ(g.center.x, 6);
  EXPECT_EQ(g.center.y, 11.5f);
}

TEST(GlyphTest, CombinedScore) {
  struct Case {
    uint16_t code;
    float expected;
  };
  // candidate 0, shape 0.5, size factor 0.8
  const Case cases[] = {{0x002D, 0.5f}, {0x30FC, 0.5f}, {0x4E00, 0.5f}, {'a', 0.0f}};
  for (const Case& c : cases) {
    Glyph g;
    g.code[0] = c.code;
    g.candidate_score[0] = 0.0f;
    g.shape_score = 0.5f;
    g.size_factor = 0.8f;
    EXPECT_EQ(Glyph::CombinedScore(g), c.expected) << c.code;
  }
  Glyph g;
  g.code[0] = 'b';
  g.candidate_score[0] = 0.5f;
  g.shape_score = 0.5f;
  g.size_factor = 0.5f;
  // The plain product of all three factors, 0.5 x 0.5 x 0.5, which a float holds exactly.
  EXPECT_EQ(Glyph::CombinedScore(g), 0.125f);
}

TEST(GlyphTest, PointsPackTheColumnAsSixteenBits) {
  // -3 wraps to 65536 - 3 = 65533 in the low half, so a negative column does not borrow from the
  // row above it.
  EXPECT_EQ(PackPoint(-3, 7), 7 * 65536 + 65533);
  EXPECT_EQ(PackPoint(5, 0), 5);
}

TEST(FrameRecordsTest, RecordsTakeTheirStorageFromTheArena) {
  MemStack arena(1 << 16);
  MemStackRef frame{&arena, 0};
  OCRResult result(frame);
  TextLine* line = new (frame.AllocAligned(sizeof(TextLine))) TextLine(frame);
  EXPECT_EQ(line->size_factor_x, 1.0f);
  EXPECT_EQ(line->next_line, nullptr);
  const uint64_t before = arena.low_mark();
  result.lines.push_back(line);
  Glyph glyph;
  // The list holds pointers, so one glyph can be entered twice and counts as two.
  line->glyphs.push_back(&glyph);
  line->glyphs.push_front(&glyph);
  EXPECT_EQ(line->glyphs.size(), 2u);
  EXPECT_GT(arena.low_mark(), before);
  // The low mark rose while the high mark still equals the capacity, so the records and list
  // storage came from the low end only.
  EXPECT_EQ(arena.high_mark(), arena.capacity());
}

}  // namespace
}  // namespace kyro
