/*
 * Lays out pages of repeated sentences in two columns and turns their truth lines into
 * overlapping, jittered boxes for box merging to work on. TwoColumnPage fills the page line by
 * line, and ProposalBoxes reads only the lines recorded on such a page. A single generator drives
 * both jitter and shuffling.
 */
#include "ocr/scene/detection/testing/proposal_boxes.h"

#include <algorithm>
#include <cmath>
#include <random>
#include <string>

namespace ocr {
namespace scene {
namespace testing {
namespace {

const char* const kSentences[] = {
    "The quick brown fox jumps over",   "the lazy dog near a river bank",
    "Pack my box with five dozen jugs", "of liquid while zebras graze",
    "How vexingly quick daft zebras",   "jump when wizards box the fog",
    "Sphinx of black quartz judge",     "my vow to keep the old flame",
};

}  // namespace

std::unique_ptr<Page> TwoColumnPage(int32_t width, int32_t height, int32_t px,
                                    int32_t gutter_sizes) {
  auto font = TextRenderer::Open(kDejaVuSansPath, px);
  if (font == nullptr) return nullptr;
  std::unique_ptr<Page> page(new Page(width, height, 240));
  const int32_t margin = 150;
  const int32_t gutter = gutter_sizes * px;
  // For width 1000, px 20 and a gutter of 2 sizes this is (1000 - 300 - 40) / 2 = 330, so the
  // second column runs from 520 to 850.
  const int32_t column_width = (width - 2 * margin - gutter) / 2;
  const int32_t step = font->line_height() * 3 / 2;
  int sentence = 0;
  for (int column = 0; column < 2; ++column) {
    const int32_t x = margin + column * (column_width + gutter);
    for (int32_t y = margin; y + step < height - margin; y += step) {
      std::string text = kSentences[sentence++ % 8];
      // Drops whole words from the end until the text fits. A single word that is too wide leaves
      // an empty string, which ends the loop and leaves that line blank.
      while (!text.empty() && font->Advance(text) > column_width) {
        const size_t space = text.rfind(' ');
        text.resize(space == std::string::npos ? 0 : space);
      }
      if (!text.empty()) page->AddLine(*font, text, x, y + font->ascent(), 20);
    }
  }
  return page;
}

std::vector<BoundingBox> ProposalBoxes(const Page& page, uint32_t seed) {
  std::mt19937 random(seed);
  std::uniform_int_distribution<int> jitter(-1, 1);
  std::vector<BoundingBox> boxes;
  for (const TruthLine& line : page.lines()) {
    const RotatedRect& r = line.box;
    const double length = r.Width(), height = r.Height();
    const double ux = (r.corner[1].x - r.corner[0].x) / length;
    const double uy = (r.corner[1].y - r.corner[0].y) / length;
    const float angle = static_cast<float>(r.AngleDegrees());
    // The t == 0 test gives a line shorter than its height one box. The small tolerance keeps a
    // last box that ends exactly at the line's end: length 100 and height 20 give t = 0, 10, ...
    // 80, nine boxes.
    for (double t = 0; t == 0 || t + height <= length + 1e-9; t += height / 2) {
      BoundingBox b;
      // Each jitter is drawn in its own statement, so the order of draws is fixed. Reordering
      // these calls would change the boxes a seed produces.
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

}  // namespace testing
}  // namespace scene
}  // namespace ocr
