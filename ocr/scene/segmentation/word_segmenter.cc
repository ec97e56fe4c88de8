/*
 * Runs a segmenter over arrays of images and supplies the geometry that builds, thins, fits,
 * converts and draws lists of character cuts. SegmentWords prepares one image, binary and box per
 * input and passes the three parallel arrays to SegmentBatch, which calls the virtual Segment for
 * each item. The breakpoint utilities are static and share no state; they work on lists the caller
 * owns. Those lists run left to right: BoxesToBreakpoints sorts to establish that order, while
 * PruneCloseBreakpoints and FitFixedWidth rely on it without checking.
 */
#include "ocr/scene/segmentation/word_segmenter.h"

#include <leptonica/allheaders.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <memory>
#include <string>

#include "base/logging.h"
#include "ocr/scene/internal/box_util.h"
#include "ocr/scene/internal/image_util_common.h"
#include "ocr/scene/internal/leptonica_util.h"

namespace ocr {
namespace scene {
namespace {

// The width and offset searches of FitFixedWidth try at most this many
// values along each axis; settings that ask for more cannot be searched in
// bounded time.
constexpr double kMaxFitSearchSteps = 100000;
// Breakpoint positions beyond this cannot come from an image.
constexpr float kMaxFitPosition = 1 << 24;

// Leptonica boxes intersect when they share a pixel.
bool Intersects(const BoxGeometry& a, const BoxGeometry& b) {
  // The sums are taken in 64 bits because x + w can exceed the int range. The spans are half-open,
  // so boxes that merely touch do not intersect: x 0 with width 10 ends where a box at x 10
  // starts, and 10 < 10 fails.
  return int64_t{a.x} < int64_t{b.x} + b.w && int64_t{b.x} < int64_t{a.x} + a.w &&
         int64_t{a.y} < int64_t{b.y} + b.h && int64_t{b.y} < int64_t{a.y} + a.h;
}

// An outer edge is a gap of zero width: both gap ends are set to x, so readers of the gap fields
// find them present here too.
Breakpoint EdgeBreakpoint(float x) {
  Breakpoint bp;
  bp.set_x(x);
  bp.set_gap_start(x);
  bp.set_gap_end(x);
  return bp;
}

// A breakpoint with x_end stands for a range and is cut at its middle: x 10 and x_end 15 give
// 12.5, which the callers here truncate to 12.
float CutOf(const Breakpoint& bp) { return bp.has_x_end() ? (bp.x() + bp.x_end()) * 0.5f : bp.x(); }

std::string ListForLog(const std::vector<Breakpoint>& breakpoints) {
  std::string out;
  char buf[64];
  for (size_t i = 0; i < breakpoints.size(); ++i) {
    // Each entry reads index:x,match_index, for instance "0:12.5,3 ". snprintf cuts an entry that
    // would not fit rather than writing past buf.
    std::snprintf(buf, sizeof(buf), "%d:%.1f,%d ", static_cast<int>(i), breakpoints[i].x(),
                  breakpoints[i].match_index());
    out += buf;
  }
  return out;
}

}  // namespace

WordSegmenter::WordSegmenter(const WordSegmenterSettings& settings) {}

bool WordSegmenter::SegmentBatch(const Pixa* pixa, const Pixa* binary_pixa, const Boxa* boxa,
                                 std::vector<std::vector<Breakpoint>>* breakpoints) {
  CHECK(pixa != nullptr);
  CHECK(breakpoints != nullptr);
  const int n = pixaGetCount(const_cast<Pixa*>(pixa));
  // Extra lists beyond the image count are allowed and stay untouched; too few would make the
  // indexing below run off the end.
  CHECK_GE(static_cast<int>(breakpoints->size()), n);
  const int num_binary = binary_pixa != nullptr ? pixaGetCount(const_cast<Pixa*>(binary_pixa)) : 0;
  const int num_boxes = boxa != nullptr ? BoxaCount(boxa) : 0;
  bool ok = true;
  for (int i = 0; i < n; ++i) {
    PixPtr pix(pixaGetPix(const_cast<Pixa*>(pixa), i, L_CLONE));
    // The binary and box arrays may be shorter than pixa: items past their end get null, so
    // Segment has to cope with either one missing.
    PixPtr binary(i < num_binary ? pixaGetPix(const_cast<Pixa*>(binary_pixa), i, L_CLONE)
                                 : nullptr);
    BoxPtr box(i < num_boxes ? boxaGetBox(const_cast<Boxa*>(boxa), i, L_CLONE) : nullptr);
    // Every item runs, whatever the earlier ones returned.
    if (!Segment(pix.get(), binary.get(), box.get(), &(*breakpoints)[i])) ok = false;
  }
  return ok;
}

void WordSegmenter::ScoreBreakpoint() {
  LOG(FATAL) << "WordSegmenter::ScoreBreakpoint not implemented";
}

bool WordSegmenter::SegmentWords(const Pixa* pixa, const Boxa* boxa,
                                 std::vector<std::vector<Breakpoint>>* breakpoints) {
  CHECK(pixa != nullptr);
  CHECK(breakpoints != nullptr);
  const int n = pixaGetCount(const_cast<Pixa*>(pixa));
  breakpoints->clear();
  // SegmentBatch insists on a list per image, and clearing first means no breakpoints of an
  // earlier call survive.
  breakpoints->resize(n);
  const int num_boxes = boxa != nullptr ? BoxaCount(boxa) : 0;
  PixArrayPtr images(pixaCreate(n));
  PixArrayPtr binaries(pixaCreate(n));
  BoxaPtr boxes(boxaCreate(n));
  for (int i = 0; i < n; ++i) {
    PixPtr pix(pixaGetPix(const_cast<Pixa*>(pixa), i, L_CLONE));
    CHECK(pix != nullptr);
    BoxPtr box(i < num_boxes ? boxaGetBox(const_cast<Boxa*>(boxa), i, L_CLONE) : nullptr);
    Pix* out_pix = nullptr;
    Pix* out_binary = nullptr;
    Box* out_box = nullptr;
    PrepareLinePixes(pix.get(), nullptr, box.get(), &out_pix, &out_binary, &out_box);
    // Deep copies, made before ReleaseScratchImages gets the same pointers, keep the arrays
    // independent of the scratch images. Each round must add exactly one entry to all three
    // arrays, because SegmentBatch pairs them by index.
    pixaAddPix(images.get(), out_pix, L_COPY);
    pixaAddPix(binaries.get(), out_binary, L_COPY);
    boxaAddBox(boxes.get(), out_box, L_COPY);
    ReleaseScratchImages(pix.get(), nullptr, box.get(), &out_pix, &out_binary, &out_box);
  }
  return SegmentBatch(images.get(), binaries.get(), boxes.get(), breakpoints);
}

void WordSegmenter::BoxesToBreakpoints(const Boxa* boxes, std::vector<Breakpoint>* breakpoints) {
  CHECK(breakpoints != nullptr);
  breakpoints->clear();
  const int n = boxes != nullptr ? BoxaCount(boxes) : 0;
  std::vector<BoxGeometry> geometry;
  geometry.reserve(n);
  for (int i = 0; i < n; ++i) {
    BoxPtr box(boxaGetBox(const_cast<Boxa*>(boxes), i, L_CLONE));
    if (box != nullptr) geometry.push_back(GetBoxGeometry(box.get()));
  }
  if (geometry.empty()) return;
  // Ordering by left edge makes geometry[i - 1] and geometry[i] neighbours for the gap test; boxes
  // with equal x keep their input order.
  std::stable_sort(geometry.begin(), geometry.end(),
                   [](const BoxGeometry& a, const BoxGeometry& b) { return a.x < b.x; });
  breakpoints->push_back(EdgeBreakpoint(static_cast<float>(geometry.front().x)));
  for (size_t i = 1; i < geometry.size(); ++i) {
    const BoxGeometry& left = geometry[i - 1];
    const BoxGeometry& right = geometry[i];
    // Overlapping components count as one piece of ink, so no cut goes between them. Touching
    // boxes do get one, with a gap of zero width.
    if (Intersects(left, right)) continue;
    Breakpoint bp;
    bp.set_gap_start(static_cast<float>(int64_t{left.x} + left.w));
    bp.set_gap_end(static_cast<float>(right.x));
    bp.set_x((bp.gap_start() + bp.gap_end()) * 0.5f);
    breakpoints->push_back(bp);
  }
  const BoxGeometry& last = geometry.back();
  breakpoints->push_back(EdgeBreakpoint(static_cast<float>(int64_t{last.x} + last.w)));
  // Boxes that overlap in x but lie on different rows can give positions out of order: x 0 width
  // 100 and x 10 width 5 produce 0, 55 and 15. The list must be sorted again, also because
  // std::unique below compares neighbours only.
  std::stable_sort(breakpoints->begin(), breakpoints->end(),
                   [](const Breakpoint& a, const Breakpoint& b) { return a.x() < b.x(); });
  // The first of a run in the same pixel column survives with its gap fields: 10.0 and 10.5 both
  // truncate to 10, so 10.0 stays.
  breakpoints->erase(std::unique(breakpoints->begin(), breakpoints->end(),
                                 [](const Breakpoint& a, const Breakpoint& b) {
                                   return TruncateToInt(a.x()) == TruncateToInt(b.x());
                                 }),
                     breakpoints->end());
}

Boxa* WordSegmenter::BreakpointsToBoxes(const Box* word_box,
                                        const std::vector<Breakpoint>& breakpoints) {
  CHECK(word_box != nullptr);
  Boxa* boxes = boxaCreate(0);
  if (breakpoints.empty()) {
    LOG(WARNING) << "No breakpoints were supplied";
    return boxes;
  }
  const BoxGeometry g = GetBoxGeometry(word_box);
  int previous = TruncateToInt(breakpoints[0].x());
  for (size_t i = 1; i < breakpoints.size(); ++i) {
    // Each cut is truncated once and serves as the right end of one box and the left end of the
    // next, so rounding opens no gaps between them. Cuts 5, 13.5 and 20 give x 5 width 8 and x 13
    // width 7.
    const int cut = TruncateToInt(CutOf(breakpoints[i]));
    Box* box = boxCreate(0, 0, 0, 0);
    // Segments may have negative widths when the cuts are out of order; the
    // box keeps them as given (boxCreate would refuse them).
    SetBoxFields(box, previous, g.y, SaturateToInt(int64_t{cut} - previous), g.h);
    boxaAddBox(boxes, box, L_INSERT);
    previous = cut;
  }
  return boxes;
}

void WordSegmenter::PruneCloseBreakpoints(const std::vector<Breakpoint>& breakpoints,
                                          std::vector<Breakpoint>* out, float min_dist) {
  CHECK(out != nullptr);
  if (&breakpoints != out) *out = breakpoints;
  std::vector<Breakpoint>& list = *out;
  size_t k = 1;
  // After a removal k stays put, so the survivor is tested against its new neighbours. With
  // min_dist 5, positions 0, 10, 12, 30 and confidence 0.5 at 10 and 0.8 at 12, the entry at 12
  // replaces the one at 10 and the list becomes 0, 12, 30. A replacement moves an entry to the
  // right in an ordered list, so its distance to the left neighbour cannot shrink. At least two
  // entries remain.
  while (k + 1 < list.size()) {
    if (list[k].x() - list[k - 1].x() < min_dist) {
      if (list[k].confidence() > list[k - 1].confidence()) list[k - 1] = list[k];
      list.erase(list.begin() + k);
    } else if (list[k + 1].x() - list[k].x() < min_dist) {
      if (!(list[k].confidence() > list[k + 1].confidence())) list[k] = list[k + 1];
      list.erase(list.begin() + k + 1);
    } else {
      ++k;
    }
  }
}

void WordSegmenter::ScaleBreakpoints(const std::vector<Breakpoint>& breakpoints,
                                     std::vector<Breakpoint>* out_breakpoints, float factor) {
  CHECK(out_breakpoints != nullptr);
  const size_t n = breakpoints.size();
  if (&breakpoints != out_breakpoints) {
    out_breakpoints->resize(n);
    for (size_t i = 0; i < n; ++i) (*out_breakpoints)[i] = breakpoints[i];
  }
  for (Breakpoint& bp : *out_breakpoints) {
    bp.set_x(bp.x() * factor);
    // Reading an unset x_end and writing it back would mark it present and change what CutOf
    // returns. The gap fields are not scaled and stay in the old coordinates.
    if (bp.has_x_end()) bp.set_x_end(bp.x_end() * factor);
  }
}

bool WordSegmenter::FitFixedWidth(const Box* box, const FitFixedWidthSettings& settings,
                                  std::vector<Breakpoint>* breakpoints) {
  CHECK(box != nullptr);
  const BoxGeometry g = GetBoxGeometry(box);
  CHECK_AS(g.w > 0 && g.h > 0, "box->w > 0 && box->h > 0");
  CHECK(breakpoints != nullptr);
  if (g.w < g.h) return false;
  // A reference to the caller's list, not a copy: the list has to stay unmodified until the final
  // assignment, which is also what leaves it unchanged on every false return.
  const std::vector<Breakpoint>& bps = *breakpoints;
  const int n = static_cast<int>(bps.size());
  if (n <= settings.min_num_breakpoints()) return false;

  // A step that does not advance would never end the width searches.
  const float step = settings.search_step();
  if (!(step > 0) || !std::isfinite(step)) {
    LOG(ERROR) << "FitFixedWidth: search_step must be positive, not " << step;
    return false;
  }
  const float h = static_cast<float>(g.h);

  // The pitch: the median of the spacings to the previous two breakpoints
  // that are plausible character widths.
  std::vector<float> spacings;
  const float min_pitch = settings.min_pitch_ratio() * h;
  const float max_pitch = settings.max_pitch_ratio() * h;
  for (int j = 1; j < n; ++j) {
    // Looking two back measures across one extra cut inside a character: positions 0, 7, 20 yield
    // 20 as well as 7 and 13, and the pitch limits then filter these.
    for (int back = 1; back <= 2 && j - back >= 0; ++back) {
      const float d = bps[j].x() - bps[j - back].x();
      if (d >= min_pitch && d <= max_pitch) spacings.push_back(d);
    }
  }
  std::sort(spacings.begin(), spacings.end());
  const size_t d = spacings.size();
  // A single spacing would make (d + 1) / 2 index past the end, hence the minimum of two. Two
  // spacings also need at least three breakpoints, so front() and back() are valid after the zero
  // test.
  const float pitch = d >= 2 ? (spacings[d / 2] + spacings[(d + 1) / 2]) * 0.5f : 0.0f;
  if (pitch == 0) return false;

  const float pitch_range = settings.pitch_search_range();
  const float space_range = settings.space_advance_range();
  // The widest character gives the longest space search, so checking it covers the narrower ones.
  // Pitch 20, range 2, space range 0.5 and step 1 make 2 * 0.5 * 22 = 22 steps.
  const double widest = static_cast<double>(pitch) + pitch_range;
  if (!std::isfinite(pitch_range) || !std::isfinite(space_range) ||
      2.0 * pitch_range / step > kMaxFitSearchSteps ||
      2.0 * std::fabs(space_range * widest) / step > kMaxFitSearchSteps) {
    LOG(ERROR) << "FitFixedWidth: search ranges " << pitch_range << " and " << space_range
               << " too wide for search_step " << step;
    return false;
  }
  const float last_x = bps.back().x();
  // The negated comparison also rejects NaN, and the limit bounds the size of the table allocated
  // next.
  if (!(last_x < kMaxFitPosition)) return false;

  // table[x]: the breakpoint nearest to x among those closer than the box
  // width (the first of equal distances), else 0.
  const int table_size = last_x >= 0 ? TruncateToInt(last_x) + 1 : 0;
  std::vector<float> table(std::max(table_size, 0), 0.0f);
  for (int x = 0; x < table_size; ++x) {
    float best = 0;
    float best_dist = static_cast<float>(g.w);
    for (const Breakpoint& bp : bps) {
      const float dist = std::fabs(bp.x() - static_cast<float>(x));
      if (dist < best_dist) {
        best_dist = dist;
        best = bp.x();
      }
    }
    table[x] = best;
  }

  const int num_text_masks = settings.text_masks_size();
  CHECK_GT(num_text_masks, 0);
  const float tolerance = settings.match_tolerance_ratio() * h;
  const double max_offset = static_cast<double>(settings.offset_search_pitches()) * pitch;
  int best_score = 0;
  int best_mask = -1;
  float best_offset = 0, best_char = 0, best_space = 0;
  // Counts the cell boundaries that land near a breakpoint. A mask of n cells has n + 1
  // boundaries: offset 5, characters of 20 and a space of 10 turn "AB C" into 5, 25, 45, 55 and
  // 75.
  auto score_of = [&](const std::string& mask, float offset, float char_width, float space_width) {
    // table[0] is the breakpoint nearest the image's left edge, so a pattern may not start to the
    // left of it.
    if (table.empty() || offset < table[0]) return 0;
    int score = 0;
    float b = offset;
    for (size_t j = 0; j <= mask.size(); ++j) {
      // One boundary past the end discards the whole pattern, not just that boundary. The second
      // test also keeps the index in range: last_x 40.7 gives 41 entries, so b may reach 40 at
      // most.
      if (b > last_x || b > static_cast<float>(table_size - 1)) return 0;
      // Negative widths walk left of the image: such boundaries match nothing.
      if (b >= 0) {
        const int index = static_cast<int>(b);
        const float t1 = table[index];
        // A fractional b lies between two table entries whose nearest breakpoints can differ, so
        // both are tried; the minimum keeps the right-hand lookup inside the table.
        const float t2 = table[std::min(table_size - 1, index + 1)];
        if (std::min(std::fabs(t1 - b), std::fabs(t2 - b)) < tolerance) ++score;
      }
      if (j < mask.size()) b += mask[j] == ' ' ? space_width : char_width;
    }
    return score;
  };
  for (int m = 0; m < num_text_masks; ++m) {
    const std::string& text_mask = settings.text_masks(m);
    CHECK(text_mask.size() > 0) << "(" << text_mask.size() << " vs. 0) ";
    // The score must exceed this strictly: with fraction 0.5 a mask of 6 cells requires more than
    // 3, so 4 of its 7 boundaries have to match.
    const float required = settings.min_match_fraction() * static_cast<float>(text_mask.size());
    // Offsets at or beyond the table's end score nothing.
    for (int offset = 0; offset < max_offset && offset < table_size; ++offset) {
      for (int i = 0;; ++i) {
        // Widths run downwards from the top of the range; pitch 20, range 2 and step 1 try 22, 21,
        // 20, 19 and 18. Multiplying by i instead of subtracting repeatedly keeps rounding errors
        // from adding up.
        const float char_width = pitch + pitch_range - static_cast<float>(i) * step;
        if (!(char_width >= pitch - pitch_range)) break;
        const float space_lo = char_width * (1 - space_range);
        const float space_hi = char_width * (1 + space_range);
        for (int k = 0;; ++k) {
          const float space_width = space_lo + static_cast<float>(k) * step;
          if (!(space_width <= space_hi)) break;
          const int score =
              score_of(text_mask, static_cast<float>(offset), char_width, space_width);
          // Ties keep the first candidate found: the earlier mask, then the smaller offset, the
          // wider character and the narrower space.
          if (score > best_score && static_cast<float>(score) > required) {
            best_score = score;
            best_mask = m;
            best_offset = static_cast<float>(offset);
            best_char = char_width;
            best_space = space_width;
          }
        }
      }
    }
  }
  if (best_mask < 0) return false;

  const std::string& mask = settings.text_masks(best_mask);
  std::vector<Breakpoint> fitted;
  fitted.push_back(bps.front());
  float b = best_offset;
  for (size_t j = 0; j <= mask.size(); ++j) {
    // Boundaries within a pixel of the previous entry, or left of it, are dropped, so the list
    // stays ascending and a pattern starting on the first breakpoint does not duplicate it.
    if (b > fitted.back().x() + 1) {
      Breakpoint bp;
      bp.set_x(b);
      bp.set_confidence(1.0f);
      fitted.push_back(bp);
    }
    if (j < mask.size()) b += mask[j] == ' ' ? best_space : best_char;
  }
  // An accepted pattern has no boundary past the last breakpoint, so this keeps the order. A
  // fitted boundary at 45 gives way to an original last one at 45.5, while one at 47 is appended.
  if (bps.back().x() > fitted.back().x() + 1) {
    fitted.push_back(bps.back());
  } else {
    fitted.back() = bps.back();
  }
  *breakpoints = std::move(fitted);
  return true;
}

void WordSegmenter::DebugCompareWithGroundTruth(bool trim,
                                                const std::vector<Breakpoint>* gt_breakpoints,
                                                std::vector<Breakpoint>* breakpoints,
                                                float max_dist) {
  CHECK(breakpoints != nullptr);
  const int num_breakpoints = static_cast<int>(breakpoints->size());
  CHECK_GT(num_breakpoints, 1);
  CHECK(gt_breakpoints != nullptr);
  const int num_gt_breakpoints = static_cast<int>(gt_breakpoints->size());
  CHECK_GT(num_gt_breakpoints, 1);
  std::vector<Breakpoint> gt = *gt_breakpoints;

  for (int i = 0; i < num_breakpoints; ++i) {
    Breakpoint& detection = (*breakpoints)[i];
    int best = -1;
    float best_dist = 0;
    for (int j = 0; j < num_gt_breakpoints; ++j) {
      // Each ground-truth entry is used once, in detection order, so an earlier detection can take
      // the entry a later one is nearest to. With ground truth 10 and 20 and max_dist 5, detection
      // 8 takes 10, and detection 11 is left with 20 at distance 9 and stays unmatched. Entries
      // that arrive with a match_index of 0 or more count as taken.
      if (gt[j].match_index() >= 0) continue;
      const float dist = std::fabs(gt[j].x() - detection.x());
      if (best < 0 || dist < best_dist) {
        best = j;
        best_dist = dist;
      }
    }
    if (best >= 0 && best_dist < max_dist) {
      detection.set_match_index(best);
      gt[best].set_match_index(i);
    }
  }

  if (trim) {
    // Adding the missing ends gives the trimming loops below an entry with index 0 and one with
    // the last index to stop at.
    if (gt.front().match_index() < 0) {
      breakpoints->push_back(gt.front());
      breakpoints->back().set_match_index(0);
    }
    if (gt.back().match_index() < 0) {
      breakpoints->push_back(gt.back());
      breakpoints->back().set_match_index(num_gt_breakpoints - 1);
    }
    // The added ends were appended at the back, so the list has to be sorted before it can be
    // trimmed from both sides.
    std::stable_sort(breakpoints->begin(), breakpoints->end(),
                     [](const Breakpoint& a, const Breakpoint& b) { return a.x() < b.x(); });
    while (!breakpoints->empty() && breakpoints->front().match_index() != 0) {
      breakpoints->erase(breakpoints->begin());
    }
    while (!breakpoints->empty() && breakpoints->back().match_index() != num_gt_breakpoints - 1) {
      breakpoints->pop_back();
    }
    CHECK(breakpoints->size() > 1) << "(" << breakpoints->size() << " vs. 1) ";
  }
  VLOG(1) << "Groundtruth: " << ListForLog(gt);
  VLOG(1) << "Detection: " << ListForLog(*breakpoints);
}

Pix* WordSegmenter::DrawBreakpoints(const Pix* pix, const std::vector<Breakpoint>& breakpoints) {
  CHECK(pix != nullptr);
  const int h = PixHeight(pix);
  BoxaPtr boxes(boxaCreate(static_cast<int>(breakpoints.size())));
  for (const Breakpoint& bp : breakpoints) {
    int height = h;
    if (bp.has_confidence()) {
      // fmin: a NaN confidence draws the full height rather than nothing.
      const float share = std::fmin(bp.confidence(), 1.0f);
      // The fifth keeps low confidences visible: in an image 50 high, confidence 0.5 draws 25 rows
      // and confidence 0 draws 10.
      height = std::max(static_cast<int>(std::ceil(0.2f * static_cast<float>(h))),
                        TruncateToInt(std::ceil(share * static_cast<float>(h))));
    }
    // L_INSERT hands the new box to the array, which frees it when boxes goes out of scope.
    boxaAddBox(boxes.get(), boxCreate(TruncateToInt(CutOf(bp)), 0, 1, height), L_INSERT);
  }
  return pixDrawBoxaRandom(const_cast<Pix*>(pix), boxes.get(), 1);
}

}  // namespace scene
}  // namespace ocr
