// Box merging on the geometry of real text: generated pages (DejaVu Sans,
// two columns of several lines) give their truth lines, and each truth line
// is covered with proposal-like boxes as the detector's heat map gives them
// (boxes of the line's height and about as wide, every half height along
// the line, jittered by a pixel, shuffled). MergeBoxesIntoLines must give
// back the lines, matched by the line detectors' shared rule. Recall and
// precision are printed per row and pinned at what was first measured.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "ocr/scene/detection/detector_box_merging.h"
#include "ocr/scene/testing/line_match.h"
#include "ocr/scene/testing/page_builder.h"

namespace ocr {
namespace scene {
namespace {

using testing::kDejaVuSansPath;
using testing::LineMatchResult;
using testing::MatchLines;
using testing::Page;
using testing::Point2d;
using testing::RotatedRect;
using testing::TextRenderer;

const char* const kSentences[] = {
    "The quick brown fox jumps over",   "the lazy dog near a river bank",
    "Pack my box with five dozen jugs", "of liquid while zebras graze",
    "How vexingly quick daft zebras",   "jump when wizards box the fog",
    "Sphinx of black quartz judge",     "my vow to keep the old flame",
};

constexpr int32_t kPageWidth = 1200;
constexpr int32_t kPageHeight = 900;

// Two columns of lines at `px` pixels, the gutter `gutter` font sizes wide.
std::unique_ptr<Page> TwoColumnPage(int32_t px, int32_t gutter_sizes) {
  auto font = TextRenderer::Open(kDejaVuSansPath, px);
  EXPECT_NE(font, nullptr);
  std::unique_ptr<Page> page(new Page(kPageWidth, kPageHeight, 240));
  if (font == nullptr) return page;
  const int32_t margin = 150;
  const int32_t gutter = gutter_sizes * px;
  const int32_t column_width = (kPageWidth - 2 * margin - gutter) / 2;
  const int32_t step = font->line_height() * 3 / 2;
  int sentence = 0;
  for (int column = 0; column < 2; ++column) {
    const int32_t x = margin + column * (column_width + gutter);
    for (int32_t y = margin; y + step < kPageHeight - margin; y += step) {
      std::string text = kSentences[sentence++ % 8];
      while (!text.empty() && font->Advance(text) > column_width) {
        const size_t space = text.rfind(' ');
        text.resize(space == std::string::npos ? 0 : space);
      }
      if (!text.empty()) page->AddLine(*font, text, x, y + font->ascent(), 20);
    }
  }
  return page;
}

// Proposal-like boxes along each truth line.
std::vector<BoundingBox> ProposalBoxes(const Page& page, uint32_t seed) {
  std::mt19937 random(seed);
  std::uniform_int_distribution<int> jitter(-1, 1);
  std::vector<BoundingBox> boxes;
  for (const testing::TruthLine& line : page.lines()) {
    const RotatedRect& r = line.box;
    const double length = r.Width(), height = r.Height();
    const double ux = (r.corner[1].x - r.corner[0].x) / length;
    const double uy = (r.corner[1].y - r.corner[0].y) / length;
    const float angle = static_cast<float>(r.AngleDegrees());
    for (double t = 0; t + height <= length + 1e-9 || t == 0; t += height / 2) {
      BoundingBox b;
      b.set_left(static_cast<int32_t>(std::lround(r.corner[0].x + ux * t)) + jitter(random));
      b.set_top(static_cast<int32_t>(std::lround(r.corner[0].y + uy * t)) + jitter(random));
      b.set_width(static_cast<int32_t>(std::lround(std::min(height, length))) + jitter(random));
      b.set_height(static_cast<int32_t>(std::lround(height)) + jitter(random));
      b.set_angle(angle);
      boxes.push_back(b);
    }
  }
  std::shuffle(boxes.begin(), boxes.end(), random);
  return boxes;
}

LineMatchResult MergeAndMatch(const Page& page, uint32_t seed) {
  std::vector<BoundingBox> boxes = ProposalBoxes(page, seed);
  std::vector<std::vector<int32_t>> clusters;
  std::vector<BoundingBox> lines;
  MergeBoxesIntoLines(RegionProposalTextDetectorSettings(), &boxes, nullptr, &clusters, &lines,
                      page.width(), page.height());
  std::vector<RotatedRect> found;
  for (const BoundingBox& l : lines) {
    found.push_back(
        RotatedRect::FromTopLeft(l.left(), l.top(), l.width(), l.height(), l.angle()));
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
      {16, 4, 0, 1.0, 1.0},  {24, 4, 0, 1.0, 1.0},  {32, 4, 0, 1.0, 1.0},  {40, 4, 0, 1.0, 1.0},
      {16, 4, 20, 1.0, 1.0}, {24, 4, 20, 1.0, 1.0}, {32, 4, 20, 1.0, 1.0}, {40, 4, 20, 1.0, 1.0},
      // A gutter of two sizes is within the trace's end-to-end gap (ten box
      // widths): on the turned 40-px page one pair of lines is joined across
      // it.
      {40, 2, 0, 1.0, 1.0},  {40, 2, 20, 0.875, 0.933},
  };
  int32_t truth = 0, found = 0, matched = 0;
  for (const Row& row : rows) {
    std::unique_ptr<Page> page = TwoColumnPage(row.px, row.gutter);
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
