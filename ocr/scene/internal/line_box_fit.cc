// Line box fitting of LayoutUtil (declared in layout_util.h): word extents
// from the detector's character components, then line and word boxes fitted
// along the line through the symbols.
#include <math.h>
#include <stdlib.h>

#include <cstdint>
#include <cstdlib>
#include <vector>

#include "ocr/scene/detection/detector_line_fitting_util.h"
#include "ocr/scene/internal/layout_util.h"
#include "ocr/scene/public/box_util.h"

namespace ocr {
namespace scene {
namespace {

// Sizes of 0 would make empty symbol boxes.
int32_t AtLeastOne(int32_t v) { return v < 2 ? 1 : v; }

// Gaps are measured between neighbours in list order, without sorting. A nugget that overlaps or
// starts left of its predecessor gives a negative gap and so stays in the same segment.
std::vector<NuggetSegment> Segments(const DetectionBox& detection) {
  std::vector<NuggetSegment> segments;
  const int n = detection.nuggets_size();
  if (n == 0) return segments;
  float sum = 0;
  for (const BoundingBox& b : detection.nuggets()) sum += static_cast<float>(b.width());
  // Widths 10, 12 and 11 have mean 11, so t is ceil(5.5) = 6: a gap of 6 pixels splits, one of 5
  // does not.
  const int32_t t = static_cast<int32_t>(ceilf(0.5f * (sum / static_cast<float>(n))));
  NuggetSegment current;
  current.box = detection.nuggets(0);
  current.first = 0;
  for (int i = 0; i < n; ++i) {
    // The first nugget of a segment already seeded current.box, so only later ones are merged in.
    if (i > current.first) {
      UnionBoundingBoxesInFrame(detection.box(), detection.nuggets(i), &current.box);
    }
    const bool last = i + 1 == n;
    if (last || detection.nuggets(i + 1).left() - detection.nuggets(i).left() -
                        detection.nuggets(i).width() >=
                    t) {
      current.end = i + 1;
      segments.push_back(current);
      if (!last) {
        current.box = detection.nuggets(i + 1);
        current.first = i + 1;
      }
    }
  }
  return segments;
}

}  // namespace

std::vector<NuggetSegment> NuggetSegments(const DetectionBox& detection) {
  return Segments(detection);
}

// Tries each start segment near the word's left edge with each end segment near its right edge.
// Both early exits rely on the segments running left to right.
NuggetRun FindNuggetRun(const BoundingBox& word, const std::vector<NuggetSegment>& segments) {
  NuggetRun run;
  // 64-bit: box fields are any int32 and their sums must not wrap.
  const int64_t l = word.left(), w = word.width(), h = word.height();
  // Also a ceiling: a run whose cost reaches this value is never taken.
  int64_t best = 1000000;
  for (size_t i = 0; i < segments.size(); ++i) {
    const int64_t a = segments[i].box.left();
    if (std::llabs(a - l) <= h) {
      for (size_t j = i; j < segments.size(); ++j) {
        const int64_t e = static_cast<int64_t>(segments[j].box.left()) + segments[j].box.width();
        if (std::llabs(e - (l + w)) <= h) {
          const int64_t s = e - a;
          // A word at left 100, width 50, height 20 gets slack 10 + 10 = 20. A run from 95 to 160
          // has width 65, which is 15 off and passes; its cost is 15 + 5 = 20.
          const int64_t slack =
              static_cast<int64_t>(0.5f * static_cast<float>(h) + 0.2f * static_cast<float>(w));
          const int64_t cost = std::llabs(s - w) + std::llabs(a - l);
          // The strict comparison keeps the first of equally close runs, and the INT32_MAX test
          // keeps the narrowing of s below from overflowing.
          if (std::llabs(s - w) <= slack && cost < best && s <= INT32_MAX) {
            best = cost;
            run.x = static_cast<int32_t>(a);
            run.width = static_cast<int32_t>(s);
            run.first = segments[i].first;
            run.end = segments[j].end;
          }
        }
        if (e - (l + w) > h) break;
      }
    }
    if (a - l > h) break;
  }
  return run;
}

void ApplyNuggetRunToWord(const DetectionBox& detection, const NuggetRun& run, WordBox* word) {
  // Read before the box is overwritten, because the stretching below needs the old extent.
  const int32_t l0 = word->box().left(), w0 = word->box().width();
  word->mutable_box()->set_left(run.x);
  word->mutable_box()->set_width(run.width);
  const int32_t c = word->symbols_size();
  // One nugget per symbol: symbols take whole nugget boxes, so their top and height change too,
  // whereas stretching keeps the vertical position.
  if (run.end - run.first == c && run.first >= 0 && run.end <= detection.nuggets_size()) {
    for (int32_t i = 0; i < c; ++i) {
      BoundingBox* b = word->mutable_symbols(i)->mutable_box();
      *b = detection.nuggets(run.first + i);
      b->set_width(AtLeastOne(b->width()));
      b->set_height(AtLeastOne(b->height()));
    }
    return;
  }
  // Without an old width there is no scale to stretch the symbols by.
  if (w0 == 0) return;
  // Going from left 100, width 50 to left 95, width 65 gives scale 1.3; a symbol at 120 with width
  // 10 moves to 95 + 26 = 121 and becomes 13 wide.
  const float scale = static_cast<float>(run.width) / static_cast<float>(w0);
  for (SymbolBox& symbol : *word->mutable_symbols()) {
    BoundingBox* b = symbol.mutable_box();
    b->set_left(static_cast<int32_t>(static_cast<float>(run.x) +
                                     scale * static_cast<float>(b->left() - l0)));
    b->set_width(AtLeastOne(static_cast<int32_t>(lroundf(scale * static_cast<float>(b->width())))));
    b->set_height(AtLeastOne(b->height()));
  }
}

void AlignWordsToNuggets(std::vector<LineBox>* lines, const std::vector<DetectionBox>& detections) {
  std::vector<std::vector<NuggetSegment>> segments;
  // Built once per detection and kept parallel to `detections`, so index d serves both.
  for (const DetectionBox& d : detections) segments.push_back(Segments(d));
  for (LineBox& line : *lines) {
    for (size_t d = 0; d < detections.size(); ++d) {
      if (!(BoundingBoxOverlapFraction(detections[d].box(), line.box()) > 0.8f)) continue;
      for (WordBox& word : *line.mutable_words()) {
        // When several detections cover the line, each works on the word as the previous one left
        // it. A negative x leaves the word unchanged.
        const NuggetRun run = FindNuggetRun(word.box(), segments[d]);
        if (run.x >= 0) ApplyNuggetRunToWord(detections[d], run, &word);
      }
    }
  }
}

void LayoutUtil::FitLineBox(std::vector<LineBox>* lines,
                            const std::vector<DetectionBox>& detections) {
  // Must come first, since it moves the symbol boxes that the fit and the unions below read.
  AlignWordsToNuggets(lines, detections);
  for (LineBox& line : *lines) {
    std::vector<BoundingBox> boxes;
    std::vector<int32_t> all;
    std::vector<std::vector<int32_t>> per_word;
    for (const WordBox& word : line.words()) {
      // Added even for a word without symbols, so that per_word[w] matches words(w). Words of 3, 0
      // and 2 symbols give {0, 1, 2}, {} and {3, 4}.
      per_word.emplace_back();
      for (const SymbolBox& symbol : word.symbols()) {
        per_word.back().push_back(static_cast<int32_t>(boxes.size()));
        all.push_back(static_cast<int32_t>(boxes.size()));
        boxes.push_back(symbol.box());
      }
    }
    if (all.empty()) continue;
    std::vector<int32_t> inliers, outliers;
    float angle = 0, offset = 0, mean_height = 0;
    // Only the angle is used afterwards. The unions take all symbols, outliers included, so no
    // symbol is left out of its line or word box.
    DetectorLineFitting::FitLineWithInliers(boxes, all, true, 2, 25, false, &inliers, &outliers,
                                            1.0f, &angle, &offset, &mean_height, nullptr);
    DetectorLineFitting::UnionRotatedBoxes(boxes, all, line.mutable_box(), angle);
    *line.mutable_orig_image_box() = line.box();
    for (int w = 0; w < line.words_size(); ++w) {
      if (per_word[w].empty()) continue;
      // Uses the line's angle instead of a fit per word, so all words share the tilt of their
      // line.
      DetectorLineFitting::UnionRotatedBoxes(boxes, per_word[w],
                                             line.mutable_words(w)->mutable_box(), angle);
    }
  }
}

}  // namespace scene
}  // namespace ocr
