/*
 * Checks how word and symbol boxes are fitted to a detector's nuggets and to a slanted baseline.
 * Small builders make a line with one word and a detection with known nuggets; the tests pass
 * these through segmenting, run lookup, alignment or line fitting and compare the resulting boxes.
 * Integer boxes are mostly compared in serialized form, so a change in any set field fails, while
 * fitted angles get a tolerance.
 */
#include <gtest/gtest.h>
#include <math.h>

#include <vector>

#include "ocr/scene/internal/box_test_util.h"
#include "ocr/scene/internal/layout_util.h"
#include "ocr/scene/public/box_util.h"

namespace ocr {
namespace scene {
namespace {

using box_testing::MakeBox;

// Symbols keep the order of the list, which the tests rely on when they index them.
WordBox WordWithSymbols(const BoundingBox& box, const std::vector<BoundingBox>& symbols) {
  WordBox word;
  *word.mutable_box() = box;
  for (const BoundingBox& b : symbols) {
    SymbolBox* s = word.add_symbols();
    s->set_code('x');
    *s->mutable_box() = b;
  }
  return word;
}

// Three nuggets in one segment (gaps of 1 below ceil(0.5 x mean width) = 3),
// the last one without width, the middle one 1 high.
DetectionBox ThreeNuggets(const BoundingBox& box) {
  // Only the detection's own box varies; the nuggets stay put, so a test can change how much of
  // the line is covered without changing the run.
  DetectionBox d;
  *d.mutable_box() = box;
  *d.add_nuggets() = MakeBox(10, 5, 8, 20);
  *d.add_nuggets() = MakeBox(19, 5, 8, 1);
  *d.add_nuggets() = MakeBox(28, 5, 0, 20);
  return d;
}

// The line box is fixed at 60 x 30, so a detection 60 wide covers it all and one 30 wide covers
// 900 of its 1800 pixels.
std::vector<LineBox> OneWordLine(const WordBox& word) {
  std::vector<LineBox> lines(1);
  *lines[0].mutable_box() = MakeBox(0, 0, 60, 30);
  *lines[0].add_words() = word;
  return lines;
}

TEST(LineBoxFit, WordsTakeTheNuggets) {
  const DetectionBox detection = ThreeNuggets(MakeBox(0, 0, 60, 30));
  const std::vector<NuggetSegment> segments = NuggetSegments(detection);
  // Fatal on failure, because segments[0] is read next.
  ASSERT_EQ(segments.size(), 1u);
  const BoundingBox run_box = segments[0].box;

  // Three symbols: the nuggets' boxes, sizes below 2 raised to 1.
  std::vector<LineBox> lines = OneWordLine(
      WordWithSymbols(MakeBox(10, 5, 18, 20),
                      {MakeBox(10, 5, 5, 20), MakeBox(16, 5, 5, 20), MakeBox(22, 5, 5, 20)}));
  AlignWordsToNuggets(&lines, {detection});
  const WordBox& word = lines[0].words(0);
  EXPECT_EQ(word.box().left(), run_box.left());
  EXPECT_EQ(word.box().width(), run_box.width());
  const BoundingBox expected[] = {MakeBox(10, 5, 8, 20), MakeBox(19, 5, 8, 1),
                                  MakeBox(28, 5, 1, 20)};
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(word.symbols(i).box().SerializePartialAsString(),
              expected[i].SerializePartialAsString())
        << i;
  }

  // Two symbols: stretched from the old extent (12, width 14) to the run's.
  lines = OneWordLine(
      WordWithSymbols(MakeBox(12, 5, 14, 20), {MakeBox(12, 5, 6, 20), MakeBox(20, 5, 6, 20)}));
  AlignWordsToNuggets(&lines, {detection});
  const float scale = static_cast<float>(run_box.width()) / 14.0f;
  // Assigning to lines above replaced its elements, so a new reference is taken; `word` must not
  // be read from here on.
  const WordBox& stretched = lines[0].words(0);
  EXPECT_EQ(stretched.symbols(0).box().left(), run_box.left());
  // The second symbol began 8 past the word's old left (20 - 12). For a run 18 wide from 10, the
  // scale is 18/14, so its left is 10 + 10.29, truncated to 20, while its width of 7.71 is rounded
  // to 8.
  EXPECT_EQ(stretched.symbols(1).box().left(), static_cast<int>(run_box.left() + scale * 8.0f));
  EXPECT_EQ(stretched.symbols(1).box().width(), lroundf(scale * 6.0f));
}

TEST(LineBoxFit, DetectionCoveringHalfTheLineIsIgnored) {
  const DetectionBox detection = ThreeNuggets(MakeBox(0, 0, 30, 30));  // half of the line
  // The word spans 12 to 26, over the nuggets and inside the detection, so missing overlap cannot
  // be why it stays unchanged.
  const WordBox word = WordWithSymbols(MakeBox(12, 5, 14, 20), {MakeBox(12, 5, 6, 20)});
  std::vector<LineBox> lines = OneWordLine(word);
  AlignWordsToNuggets(&lines, {detection});
  EXPECT_EQ(lines[0].words(0).SerializePartialAsString(), word.SerializePartialAsString());
}

TEST(LineBoxFit, ZeroWidthWordKeepsItsSymbols) {
  DetectionBox detection;
  *detection.mutable_box() = MakeBox(0, 0, 60, 30);
  *detection.add_nuggets() = MakeBox(10, 5, 8, 20);
  // Two symbols against one nugget rule out a one-to-one match, and a stretch would have to divide
  // by the word's width of 0.
  const WordBox word =
      WordWithSymbols(MakeBox(10, 5, 0, 20), {MakeBox(10, 5, 3, 20), MakeBox(13, 5, 3, 20)});
  WordBox applied = word;
  NuggetRun run;
  run.x = 10;
  run.width = 8;
  run.first = 0;
  // The end is exclusive: 0 to 1 is the single nugget.
  run.end = 1;
  ApplyNuggetRunToWord(detection, run, &applied);
  EXPECT_EQ(applied.box().width(), 8);
  EXPECT_EQ(applied.symbols(0).SerializePartialAsString(),
            word.symbols(0).SerializePartialAsString());
  EXPECT_EQ(applied.symbols(1).SerializePartialAsString(),
            word.symbols(1).SerializePartialAsString());
}

TEST(LineBoxFit, SegmentGapTable) {
  struct Case {
    int second_left;  // nuggets 5 wide: the threshold is ceil(2.5) = 3
    size_t segments;
  };
  // The first nugget ends at 5, so the gaps are 2, 3 and 4: a gap equal to the threshold already
  // splits.
  const Case cases[] = {{7, 1}, {8, 2}, {9, 2}};
  for (const Case& c : cases) {
    DetectionBox d;
    *d.mutable_box() = MakeBox(0, 0, 40, 10);
    *d.add_nuggets() = MakeBox(0, 0, 5, 10);
    *d.add_nuggets() = MakeBox(c.second_left, 0, 5, 10);
    const std::vector<NuggetSegment> segments = NuggetSegments(d);
    ASSERT_EQ(segments.size(), c.segments) << c.second_left;
    EXPECT_EQ(segments.back().end, 2);
    EXPECT_EQ(segments.back().first, c.segments == 1 ? 0 : 1);
  }
  DetectionBox none;
  *none.mutable_box() = MakeBox(0, 0, 40, 10);
  EXPECT_TRUE(NuggetSegments(none).empty());
  // With no segments to search, an x of -1 marks that no run was found.
  EXPECT_EQ(FindNuggetRun(MakeBox(0, 0, 10, 10), {}).x, -1);
}

// Symbols along a 10 degree baseline, through the detector's line fitting.
TEST(LineBoxFit, FitsTheLineAngle) {
  const float a = 10.0f * static_cast<float>(M_PI) / 180.0f;
  std::vector<LineBox> lines(1);
  *lines[0].mutable_box() = MakeBox(0, 0, 300, 100);
  for (int w = 0; w < 2; ++w) {
    // This placeholder box touches none of the symbols, which start near (30, 40), so the overlap
    // checks below need the fit to replace it.
    WordBox* word = lines[0].add_words();
    *word->mutable_box() = MakeBox(0, 0, 10, 10);
    for (int i = 0; i < 6; ++i) {
      // Symbols sit 16 apart; the first word takes steps 0 to 5 and the second 7 to 12, the
      // skipped step being the word gap.
      const float d = 16.0f * (7 * w + i);
      SymbolBox* s = word->add_symbols();
      s->set_code('x');
      *s->mutable_box() = MakeBox(static_cast<int>(lroundf(30 + d * cosf(a))),
                                  static_cast<int>(lroundf(40 + d * sinf(a))), 12, 20, 10.0f);
    }
  }
  LayoutUtil::FitLineBox(&lines, {});
  // Symbol positions were rounded to whole pixels, so the angle is only recovered approximately.
  EXPECT_NEAR(lines[0].box().angle(), 10.0f, 0.5f);
  EXPECT_EQ(lines[0].orig_image_box().SerializePartialAsString(),
            lines[0].box().SerializePartialAsString());
  for (const WordBox& word : lines[0].words()) {
    // Much tighter than the line's tolerance: words must share the line's angle, not each have a
    // slightly different one.
    EXPECT_NEAR(word.box().angle(), lines[0].box().angle(), 1e-4);
    for (const SymbolBox& s : word.symbols()) {
      EXPECT_GT(BoundingBoxOverlapFraction(word.box(), s.box()), 0.9f);
      EXPECT_GT(BoundingBoxOverlapFraction(lines[0].box(), s.box()), 0.9f);
    }
  }
}

}  // namespace
}  // namespace scene
}  // namespace ocr
