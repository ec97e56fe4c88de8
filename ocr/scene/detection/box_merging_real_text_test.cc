// Box merging on the geometry of real text: generated pages (DejaVu Sans,
// two columns of several lines) give their truth lines, and each truth line
// is covered with proposal-like boxes as the detector's heat map gives them
// (boxes of the line's height and about as wide, every half height along
// the line, jittered by a pixel, shuffled). MergeBoxesIntoLines must give
// back the lines, matched by the line detectors' shared rule. Recall and
// precision are printed per row and pinned at what was first measured.
#include <gtest/gtest.h>

#include <cstdio>
#include <memory>
#include <vector>

#include "ocr/scene/detection/detector_box_merging.h"
#include "ocr/scene/detection/testing/proposal_boxes.h"
#include "ocr/scene/testing/line_match.h"
#include "ocr/scene/testing/page_builder.h"

namespace ocr {
namespace scene {
namespace {

using testing::LineMatchResult;
using testing::MatchLines;
using testing::Page;
using testing::ProposalBoxes;
using testing::RotatedRect;
using testing::TwoColumnPage;

constexpr int32_t kPageWidth = 1200;
constexpr int32_t kPageHeight = 900;

LineMatchResult MergeAndMatch(const Page& page, uint32_t seed) {
  std::vector<BoundingBox> boxes = ProposalBoxes(page, seed);
  std::vector<std::vector<int32_t>> clusters;
  std::vector<BoundingBox> lines;
  MergeBoxesIntoLines(RegionProposalTextDetectorSettings(), &boxes, nullptr, &clusters, &lines,
                      page.width(), page.height());
  std::vector<RotatedRect> found;
  for (const BoundingBox& l : lines) {
    found.push_back(RotatedRect::FromTopLeft(l.left(), l.top(), l.width(), l.height(), l.angle()));
  }
  return MatchLines(page.LineBoxes(), found);
}

TEST(BoxMergingRealTextTest, GeneratedPages) {
  struct Row {
    int32_t px;
    int32_t gutter;  // in font sizes
    double turn;
    double min_recall, min_precision;
  } rows[] = {
      {16, 4, 0, 1.0, 1.0},
      {24, 4, 0, 1.0, 1.0},
      {32, 4, 0, 1.0, 1.0},
      {40, 4, 0, 1.0, 1.0},
      {16, 4, 20, 1.0, 1.0},
      {24, 4, 20, 1.0, 1.0},
      {32, 4, 20, 1.0, 1.0},
      {40, 4, 20, 1.0, 1.0},
      // A gutter of two sizes is within the trace's end-to-end gap (ten box
      // widths): on the turned 40-px page one pair of lines is joined across
      // it.
      {40, 2, 0, 1.0, 1.0},
      {40, 2, 20, 0.875, 0.933},
  };
  int32_t truth = 0, found = 0, matched = 0;
  for (const Row& row : rows) {
    std::unique_ptr<Page> page = TwoColumnPage(kPageWidth, kPageHeight, row.px, row.gutter);
    ASSERT_NE(page, nullptr);
    ASSERT_GE(page->lines().size(), 6u) << row.px;
    if (row.turn != 0) page->Rotate(row.turn);
    const LineMatchResult r = MergeAndMatch(*page, 1234 + row.px);
    std::printf("DejaVu %2d px, gutter %d, turned %4.1f: %s\n", row.px, row.gutter, row.turn,
                r.Summary().c_str());
    EXPECT_GE(r.Recall(), row.min_recall) << row.px << " " << row.turn;
    EXPECT_GE(r.Precision(), row.min_precision) << row.px << " " << row.turn;
    truth += r.truth_count;
    found += r.found_count;
    matched += r.matched;
  }
  std::printf("overall: recall %.3f precision %.3f (matched %d of %d truth, %d found)\n",
              static_cast<double>(matched) / truth, static_cast<double>(matched) / found, matched,
              truth, found);
}

}  // namespace
}  // namespace scene
}  // namespace ocr
