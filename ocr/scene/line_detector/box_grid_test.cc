/*
 * Checks a multi-level grid of glyph boxes against hand-computed answers, brute-force scans and
 * the grid's own flat snapshot. The shared fixture owns the glyphs and files pointers to them in a
 * grid 1024 pixels on a side; the tests then query it by rectangle, by nearest partner or by
 * cursor. Flags are read through those pointers at query time, so two tests change them after
 * filing. Copies and snapshots are filled from a grid that already holds its glyphs.
 */
#include "ocr/scene/line_detector/box_grid.h"

#include <gtest/gtest.h>

#include <set>
#include <vector>

namespace kyro {
namespace {

class BoxGridTest : public ::testing::Test {
 protected:
  BoxGridTest() : arena_(1 << 20) {
    grid_.set_arena({&arena_, 0});
    grid_.Init(10);  // side 1024
  }

  // The box is set before Insert because level and cell follow from it. Each glyph has its own
  // heap allocation, so the pointers the grid holds stay valid when glyphs_ reallocates.
  Glyph* Add(const Box& box, uint8_t flags = 0) {
    glyphs_.emplace_back(new Glyph());
    Glyph* g = glyphs_.back().get();
    g->box = box;
    g->flags = flags;
    grid_.Insert(g);
    return g;
  }

  // Comparing the returned count with the size of a set makes a glyph listed twice fail here, even
  // where the set itself is right. A glyph with a flag bit in `mask` is left out; mask 0 leaves
  // out none.
  std::set<const Glyph*> Collect(const Box& rect, uint8_t mask) {
    BoxGrid::Node* head = nullptr;
    int32_t n = grid_.CollectInRect(rect, &head, mask);
    std::set<const Glyph*> found;
    for (; head != nullptr; head = head->next) found.insert(head->glyph);
    EXPECT_EQ(static_cast<size_t>(n), found.size());
    return found;
  }

  // Declared before grid_, so that it outlives the grid that takes its nodes from it.
  MemStack arena_;
  BoxGrid grid_;
  std::vector<std::unique_ptr<Glyph>> glyphs_;
};

TEST_F(BoxGridTest, FilesEachGlyphAtTheFinestLevelLargerThanIt) {
  struct Case {
    int32_t extent;
    int32_t level;
  };
  // Cells of level L are 1024 >> L pixels wide, and the box's larger extent must be below that: 31
  // fits the 32-pixel cells of level 5, 32 needs the 64-pixel cells of level 4, and 600 is too
  // large for 512 and gets the single cell of level 0. The height stays 10, so it decides only for
  // extent 0.
  const Case cases[] = {{0, 5},
                        {31, 5},
                        {32, 4},
                        {63, 4},
                        {64, 3},
                        {600, 0},
                        {1023, 0},
                        // Beyond the side: clamped to the coarsest level.
                        {1024, 0},
                        {5000, 0}};
  for (const Case& c : cases) {
    int32_t level, index;
    grid_.Locate({100, 100, 100 + c.extent, 110}, &level, &index);
    EXPECT_EQ(level, c.level) << c.extent;
  }
  // Centres outside the square land in its edge cells instead of outside
  // the arrays.
  int32_t level, index;
  grid_.Locate({-50, -70, -40, -60}, &level, &index);
  EXPECT_EQ(index, 0);
  // Level 5 has 32 x 32 cells, so the last one is 31 * 32 + 31 = 1023.
  grid_.Locate({3000, 3000, 3010, 3010}, &level, &index);
  EXPECT_EQ(index, 1023);
  Add({-50, -70, -40, -60});
  Add({3000, 3000, 3010, 3010});
  // Both boxes have extent 10 and so share level 5; the level range follows the glyphs inserted,
  // not the levels the grid could hold.
  EXPECT_EQ(grid_.max_level(), 5);
  EXPECT_EQ(grid_.min_level(), 5);
}

TEST_F(BoxGridTest, CollectsOverlappingGlyphsExactlyOnce) {
  Glyph* small = Add({100, 100, 110, 120});
  Glyph* flagged = Add({130, 100, 140, 120}, kGlyphChainSeed);
  Glyph* big = Add({0, 90, 700, 200});
  Glyph* far = Add({900, 900, 910, 910});
  Glyph* touching = Add({150, 100, 160, 120});  // left edge on rect.right
  // Edges are inclusive: `touching` starts at column 150, where this rectangle ends, and still
  // counts as overlapping.
  const Box rect{105, 110, 150, 115};
  EXPECT_EQ(Collect(rect, 0), (std::set<const Glyph*>{small, flagged, big, touching}));
  EXPECT_EQ(Collect(rect, 0xFF), (std::set<const Glyph*>{small, big, touching}));
  EXPECT_EQ(Collect({-100, -100, 2000, 2000}, 0).size(), 5u);
  EXPECT_EQ(Collect({950, 0, 960, 10}, 0).size(), 0u);
  (void)far;
}

TEST_F(BoxGridTest, CollectAgreesWithAScanOfAllGlyphs) {
  // A fixed seed makes a failing query repeatable. The shift drops the low bits, which have short
  // periods in a generator modulo a power of two.
  uint32_t state = 12345;
  auto next = [&state](int32_t range) {
    state = state * 1103515245u + 12345u;
    return static_cast<int32_t>((state >> 8) % static_cast<uint32_t>(range));
  };
  for (int i = 0; i < 400; ++i) {
    // Every tenth glyph may be up to 399 wide, which spreads the glyphs over coarse and fine
    // levels.
    int32_t x = next(1000), y = next(1000), w = next(i % 10 == 0 ? 400 : 30), h = next(30);
    Add({x, y, x + w, y + h});
  }
  for (int q = 0; q < 200; ++q) {
    int32_t x = next(1100) - 50, y = next(1100) - 50;
    Box rect{x, y, x + next(200), y + next(200)};
    std::set<const Glyph*> expected;
    for (const auto& g : glyphs_) {
      if (g->box.left <= rect.right && g->box.right >= rect.left && g->box.top <= rect.bottom &&
          g->box.bottom >= rect.top) {
        expected.insert(g.get());
      }
    }
    ASSERT_EQ(Collect(rect, 0), expected) << q;
    // CountExceeds asks for strictly more than the given count. With nothing in the rectangle the
    // count passed is -1, and the answer must still be false although 0 > -1.
    EXPECT_EQ(grid_.CountExceeds(rect, static_cast<int32_t>(expected.size()) - 1),
              !expected.empty());
    EXPECT_FALSE(grid_.CountExceeds(rect, static_cast<int32_t>(expected.size())));
  }
}

TEST_F(BoxGridTest, CountExceedsSeesOnlyInsertedGlyphs) {
  const Box rect{100, 100, 120, 120};
  EXPECT_FALSE(grid_.CountExceeds(rect, 0));
  Add({110, 105, 118, 115});
  EXPECT_TRUE(grid_.CountExceeds(rect, 0));
  EXPECT_FALSE(grid_.CountExceeds(rect, 1));

  BoxGrid copy;
  copy.set_arena({&arena_, 0});
  copy.Init(10);
  // The glyph is 10 high and passes the minimum of 5, so the false answer below comes from the
  // copy's levels and not from the filter.
  copy.CopyFiltered(grid_, 5);
  BoxGrid::Node* head = nullptr;
  EXPECT_EQ(copy.CollectInRect(rect, &head, 0), 1);  // copied ...
  EXPECT_FALSE(copy.CountExceeds(rect, 0));          // ... but levels unset
}

TEST_F(BoxGridTest, CopyFilteredKeepsUnflaggedGlyphsTallEnough) {
  Glyph* tall = Add({10, 10, 20, 20});
  Add({30, 10, 40, 14});                  // height 4
  Add({50, 10, 60, 30}, kGlyphExcluded);  // flagged
  BoxGrid copy;
  copy.set_arena({&arena_, 0});
  copy.Init(10);
  copy.CopyFiltered(grid_, 5);
  BoxGrid::Node* head = nullptr;
  // The rectangle covers the three boxes, so a count of 1 can only come from the filter.
  ASSERT_EQ(copy.CollectInRect({0, 0, 100, 100}, &head, 0), 1);
  EXPECT_EQ(head->glyph, tall);
}

TEST_F(BoxGridTest, FindNearestPartner) {
  Glyph* ref = Add({100, 100, 110, 120});  // height 20
  // This box and the next share the reference's centre and pass the height limits (16 and 40
  // against 20), so at distance 0 either would win if nesting did not rule it out.
  Add({102, 102, 108, 118});               // strictly inside the reference
  Add({90, 90, 120, 130});                 // strictly around it
  Add({112, 100, 114, 103});               // height 3: below min_height
  Add({114, 100, 120, 160});               // height 60: more than 2.3 times
  Glyph* flagged = Add({112, 100, 121, 120}, kGlyphChained);
  Glyph* near = Add({114, 101, 124, 121});
  Add({130, 100, 140, 120});  // farther
  const Box rect{95, 95, 150, 125};
  // `flagged` has its centre about 11 columns from the reference's, `near` 14 columns and a row.
  // Skipping flagged glyphs therefore moves the answer from the first to the second.
  EXPECT_EQ(grid_.FindNearestPartner(rect, false, ref, 5, 2.3f), flagged);
  EXPECT_EQ(grid_.FindNearestPartner(rect, true, ref, 5, 2.3f), near);
  EXPECT_EQ(grid_.FindNearestPartner({300, 300, 310, 310}, true, ref, 5, 2.3f), nullptr);
  // Only the reference and boxes nested with it in the rectangle: none.
  EXPECT_EQ(grid_.FindNearestPartner({100, 100, 100, 100}, true, ref, 0, 100.0f), nullptr);
}

// The snapshot must give the grid's answers, ties included: glyphs on a
// coarse lattice (many equally near partners), some large enough for the
// snapshot's large list, some outside the square, flags changed after the
// copy is taken.
TEST_F(BoxGridTest, SnapshotAnswersAsTheGrid) {
  uint32_t state = 777;
  auto next = [&state](int32_t range) {
    state = state * 1103515245u + 12345u;
    return static_cast<int32_t>((state >> 8) % static_cast<uint32_t>(range));
  };
  for (int i = 0; i < 600; ++i) {
    // Positions in steps of 4 and mostly even sizes leave few distinct centres, so equal distances
    // are frequent.
    const int32_t x = 4 * next(100) - 20, y = 4 * next(100) - 20;
    // Some large, some about as many fine cells as the snapshot lists a
    // glyph in before it counts as large.
    const int32_t w = i % 50 == 0 ? 200 + next(300) : i % 13 == 0 ? 40 + next(60) : 2 * next(12);
    const int32_t h = i % 50 == 0 ? 200 + next(300) : i % 13 == 0 ? 40 + next(60) : 2 * next(12);
    Add({x, y, x + w, y + h}, i % 7 == 0 ? kGlyphExcluded : 0);
  }
  BoxGrid copied;
  copied.set_arena({&arena_, 0});
  copied.Init(10);
  copied.CopyFiltered(grid_, 5);
  struct Case {
    const char* name;
    const BoxGrid* grid;
  };
  const Case cases[] = {{"inserted", &grid_}, {"copied", &copied}};
  for (const Case& c : cases) {
    BoxGrid::Snapshot snapshot;
    ASSERT_TRUE(snapshot.Take(*c.grid)) << c.name;
    // Toggled after Take, so a snapshot that had stored the flags would fail the skipping queries.
    // The first round sets the bit and the second clears it, which tests both directions.
    for (size_t i = 0; i < glyphs_.size(); i += 3) glyphs_[i]->flags ^= kGlyphChained;
    // Guards the data: without equally near glyphs, the comparison would say nothing about the
    // order in which ties are broken.
    int32_t ties = 0;
    for (int q = 0; q < 1500; ++q) {
      const Glyph* ref =
          glyphs_[static_cast<size_t>(next(static_cast<int32_t>(glyphs_.size())))].get();
      // Mostly about the reference, as the chaining asks; some anywhere.
      const int32_t x = q % 5 == 0 ? 4 * next(270) - 40 : ref->box.left - next(40);
      const int32_t y = q % 5 == 0 ? 4 * next(270) - 40 : ref->box.top - next(20);
      // Every other query is at most 3 rows high, like the thin bands that chaining searches.
      // Braces evaluate the next() calls left to right, which keeps the sequence the same on each
      // compiler.
      const Box rect{x, y, x + next(q % 10 == 0 ? 600 : 90), y + next(q % 2 == 0 ? 3 : 40)};
      for (bool skip : {false, true}) {
        const Glyph* expected = c.grid->FindNearestPartner(rect, skip, ref, 3, 2.3f);
        ASSERT_EQ(snapshot.FindNearestPartner(rect, skip, ref, 3, 2.3f), expected)
            << c.name << " query " << q << " skip " << skip;
        // A partner with another one as near: the tie is the grid's to break.
        if (expected != nullptr) {
          const int32_t d = DistanceSquaredInt(expected->box.Center(), ref->box.Center());
          for (const auto& g : glyphs_) {
            if (g.get() != expected && g.get() != ref &&
                DistanceSquaredInt(g->box.Center(), ref->box.Center()) == d &&
                g->box.left <= rect.right && g->box.right >= rect.left &&
                g->box.top <= rect.bottom && g->box.bottom >= rect.top) {
              ++ties;
              break;
            }
          }
        }
      }
      // 6 is the limit BuildChainedLines uses to exclude crowded glyphs. For the copied grid the
      // snapshot must also repeat the answers that follow from its unset levels.
      for (int32_t count : {0, 2, 6}) {
        ASSERT_EQ(snapshot.CountExceeds(rect, count), c.grid->CountExceeds(rect, count))
            << c.name << " query " << q << " count " << count;
      }
    }
    EXPECT_GT(ties, 0) << c.name << ": the lattice should give equally near partners";
  }
}

TEST(BoxGridSnapshotTest, EmptyOrUntakenFindsNothing) {
  BoxGrid::Snapshot snapshot;
  Glyph g;
  g.box = {1, 1, 9, 9};
  EXPECT_FALSE(snapshot.taken());
  EXPECT_EQ(snapshot.FindNearestPartner({0, 0, 10, 10}, false, &g, 0, 2.0f), nullptr);
  EXPECT_FALSE(snapshot.CountExceeds({0, 0, 10, 10}, 0));
  // Without Init there is nothing to take: Take reports false, and the same snapshot can still be
  // taken from another grid afterwards.
  BoxGrid uninitialised;
  EXPECT_FALSE(snapshot.Take(uninitialised));
  MemStack arena(4096);
  BoxGrid tiny;
  tiny.set_arena({&arena, 0});
  tiny.Init(0);  // side 1: one fine cell
  Glyph other;
  other.box = {2, 1, 8, 9};
  tiny.Insert(&g);
  tiny.Insert(&other);
  ASSERT_TRUE(snapshot.Take(tiny));
  EXPECT_TRUE(snapshot.CountExceeds({0, 0, 10, 10}, 1));
  EXPECT_EQ(snapshot.FindNearestPartner({0, 0, 10, 10}, false, &g, 0, 2.0f),
            tiny.FindNearestPartner({0, 0, 10, 10}, false, &g, 0, 2.0f));
}

TEST_F(BoxGridTest, NextUnmarkedWalksUntilMarked) {
  Glyph* a = Add({10, 10, 20, 20});
  Glyph* b = Add({500, 10, 520, 20});
  Add({700, 700, 710, 710}, kGlyphExcluded);
  Glyph* c = Add({0, 0, 900, 900});
  BoxGrid::Cursor cursor;
  std::set<const Glyph*> seen;
  for (int i = 0; i < 3; ++i) {
    Glyph* g = grid_.NextUnmarked(&cursor);
    ASSERT_NE(g, nullptr);
    EXPECT_EQ(grid_.NextUnmarked(&cursor), g);  // not marked yet: the same one
    // The cursor moves on only once the glyph is marked, so a loop that forgets this would get the
    // same glyph forever. The order of the glyphs is left open, hence the set.
    g->flags |= kGlyphChainSeed;
    seen.insert(g);
  }
  EXPECT_EQ(seen, (std::set<const Glyph*>{a, b, c}));
  EXPECT_EQ(grid_.NextUnmarked(&cursor), nullptr);
  // An exhausted cursor rests at the coarsest level, where the 900-pixel glyph is filed.
  EXPECT_EQ(cursor.level, 0);
}

TEST(BoxGridSmallTest, TinySidesNeverDivideByZero) {
  MemStack arena(4096);
  BoxGrid grid;
  grid.set_arena({&arena, 0});
  // In whole pixels, level 2 has cells of 4 / 4 = 1 and level 3 would have 4 / 8 = 0, a divisor
  // that the insertion and both queries must avoid.
  grid.Init(2);  // side 4: finer levels have cells smaller than a pixel
  Glyph g;
  g.box = {1, 1, 2, 2};
  grid.Insert(&g);
  BoxGrid::Node* head = nullptr;
  EXPECT_EQ(grid.CollectInRect({0, 0, 3, 3}, &head, 0), 1);
  EXPECT_TRUE(grid.CountExceeds({0, 0, 3, 3}, 0));
}

}  // namespace
}  // namespace kyro
