/*
 * Turns the cuts proposed by several word segmenters into one pruned list per word box. Segment
 * handles one box and SegmentBatch a set of them; both insist on having at least one member,
 * gather what the members find, let Pool drop the weak scored breakpoints and hand the rest to
 * MergeBreakpoints. The merge depends on its order of steps: fallback edges, close pairs, overlap
 * confidence, gap splitting, near-duplicates, mean confidence and last the optional fixed-width
 * fit. The calls share the settings, whose threshold can change between calls, and the member list
 * built by the constructor.
 */
#include "ocr/scene/segmentation/combined_word_segmenter.h"

#include <leptonica/allheaders.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <limits>
#include <string>
#include <utility>

#include "base/logging.h"
#include "ocr/scene/internal/box_util.h"
#include "ocr/scene/internal/leptonica_util.h"
#include "ocr/scene/segmentation/word_segmenter_factory.h"

namespace ocr {
namespace scene {

REGISTER_WORD_SEGMENTER(CombinedWordSegmenter, "./ocr/scene/segmentation/combined_word_segmenter");

namespace {

// Marks the breakpoints that the gap split inserted until they get the mean
// confidence.
constexpr float kInsertedConfidence = std::numeric_limits<float>::max();

// Equality for the image-edge test: relative, with 2^-18 as both the
// relative and the absolute tolerance.
bool AlmostEqual(float a, float b) {
  if (a == b) return true;
  if (std::isinf(a)) return false;
  constexpr float kEpsilon = 3.814697265625e-6f;
  const float abs_a = std::fabs(a), abs_b = std::fabs(b);
  if (abs_a <= kEpsilon && abs_b <= kEpsilon) return true;
  // For an image 100 wide the tolerance is about 0.0004 pixels, so only rounding noise is
  // forgiven; a cut at 99.5 is not at the edge.
  return std::fabs(a - b) <= std::max(kEpsilon * std::max(abs_a, abs_b), kEpsilon);
}

std::string ListForLog(const std::vector<Breakpoint>& breakpoints) {
  std::string out;
  char buf[64];
  for (const Breakpoint& bp : breakpoints) {
    std::snprintf(buf, sizeof(buf), "%.1f(%.2f) ", bp.x(), bp.confidence());
    out += buf;
  }
  return out;
}

void SortByX(std::vector<Breakpoint>* breakpoints) {
  // Stable, so breakpoints at the same x keep the order in which the members were pooled.
  std::stable_sort(breakpoints->begin(), breakpoints->end(),
                   [](const Breakpoint& a, const Breakpoint& b) { return a.x() < b.x(); });
}

}  // namespace

CombinedWordSegmenter::CombinedWordSegmenter(const WordSegmenterSettings& word_settings)
    : WordSegmenter(word_settings) {
  CHECK_EQ("CombinedWordSegmenter", word_settings.segmenter_name());
  // CHECK prints its expression as written, and the death test matches that text including the
  // space after the parenthesis; reformatting the line breaks the test.
  if (word_settings.has_segmenter_settings()) {
    // clang-format off
    CHECK(combined_settings_.ParseFromString( word_settings.segmenter_settings()));
    // clang-format on
  }
  for (const WordSegmenterSettings& member : combined_settings_.segmenters()) {
    std::unique_ptr<WordSegmenter> segmenter(GetWordSegmenterFromSettings(member));
    if (segmenter == nullptr) {
      LOG(ERROR) << "Could not initialize segmenter";
      // Members already made are dropped too, so a partial set never runs and CheckHasSegmenters
      // catches the failure at the first call.
      segmenters_.clear();
      return;
    }
    // Members are stored in settings order, so segmenters_[i] belongs to segmenters(i); Segment
    // relies on this when it logs names.
    segmenters_.push_back(std::move(segmenter));
  }
}

CombinedWordSegmenter::~CombinedWordSegmenter() = default;

void CombinedWordSegmenter::CheckHasSegmenters() const {
  CHECK(segmenters_.size() > 0) << "(" << segmenters_.size() << " vs. 0) ";
}

void CombinedWordSegmenter::Pool(const std::vector<Breakpoint>& from,
                                 std::vector<Breakpoint>* to) const {
  const float threshold = combined_settings_.threshold();
  for (const Breakpoint& bp : from) {
    // Breakpoints without a confidence pass whatever the threshold is. With 0.3, a score of 0.3
    // goes and 0.31 stays.
    if (!bp.has_confidence() || bp.confidence() > threshold) to->push_back(bp);
  }
}

bool CombinedWordSegmenter::Segment(const Pix* pix, const Pix* binary_pix, const Box* box,
                                    std::vector<Breakpoint>* breakpoints) {
  CheckHasSegmenters();
  CHECK(breakpoints != nullptr);
  CHECK(pix != nullptr);
  CHECK(box != nullptr);
  breakpoints->clear();
  for (size_t i = 0; i < segmenters_.size(); ++i) {
    std::vector<Breakpoint> found;
    const bool ok = segmenters_[i]->Segment(pix, binary_pix, box, &found);
    VLOG(1) << combined_settings_.segmenters(static_cast<int>(i)).segmenter_name() << " found "
            << found.size() << " breakpoints";
    // Pooling comes before the cascade test, so the breakpoints of the member that ends the run
    // count, and so do those of members that returned false.
    Pool(found, breakpoints);
    if (combined_settings_.cascade_segmenters() && ok) break;
  }
  MergeBreakpoints(box, PixWidth(pix), breakpoints);
  return true;
}

bool CombinedWordSegmenter::SegmentBatch(const Pixa* pixa, const Pixa* binary_pixa,
                                         const Boxa* boxa,
                                         std::vector<std::vector<Breakpoint>>* breakpoints) {
  CheckHasSegmenters();
  CHECK(pixa != nullptr);
  CHECK(boxa != nullptr);
  CHECK(breakpoints != nullptr);
  // Leptonica's accessors take non-const pointers even for reading, hence the casts.
  Pixa* images = const_cast<Pixa*>(pixa);
  Pixa* binaries = const_cast<Pixa*>(binary_pixa);
  Boxa* boxes = const_cast<Boxa*>(boxa);
  const int n = pixaGetCount(images);
  // The caller sizes the output: one list per image must exist already, and lists beyond n are
  // left as they are.
  CHECK_GE(static_cast<int>(breakpoints->size()), n);
  CHECK_GE(BoxaCount(boxa), n);
  // With fewer binary images than images, the members get none at all rather than a set that
  // covers only some items.
  const bool have_binaries = binaries != nullptr && pixaGetCount(binaries) >= n;

  using Table = std::vector<std::vector<Breakpoint>>;
  // tables[m][i] holds what member m found for item i, and stays empty where the member was not
  // run.
  std::vector<Table> tables(segmenters_.size(), Table(n));
  if (!combined_settings_.cascade_segmenters()) {
    for (size_t m = 0; m < segmenters_.size(); ++m) {
      segmenters_[m]->SegmentBatch(pixa, have_binaries ? binary_pixa : nullptr, boxa, &tables[m]);
    }
  } else {
    segmenters_[0]->SegmentBatch(pixa, have_binaries ? binary_pixa : nullptr, boxa, &tables[0]);
    // The later members only see the items the first left empty.
    std::vector<int> rest;
    for (int i = 0; i < n; ++i) {
      // This looks at the first member's raw output, before the threshold: an item whose
      // breakpoints are all dropped later by Pool still does not reach the other members. The
      // return value of SegmentBatch plays no part.
      if (tables[0][i].empty()) rest.push_back(i);
    }
    if (!rest.empty()) {
      const int k = static_cast<int>(rest.size());
      PixArrayPtr sub_images(pixaCreate(k));
      PixArrayPtr sub_binaries(pixaCreate(k));
      BoxaPtr sub_boxes(boxaCreate(k));
      for (int i : rest) {
        // L_CLONE takes a new reference to the same image and L_INSERT hands that reference to the
        // sub-array, so no pixels are copied and both arrays can be destroyed independently.
        pixaAddPix(sub_images.get(), pixaGetPix(images, i, L_CLONE), L_INSERT);
        if (have_binaries) {
          pixaAddPix(sub_binaries.get(), pixaGetPix(binaries, i, L_CLONE), L_INSERT);
        }
        boxaAddBox(sub_boxes.get(), boxaGetBox(boxes, i, L_CLONE), L_INSERT);
      }
      for (size_t m = 1; m < segmenters_.size(); ++m) {
        Table sub(k);
        segmenters_[m]->SegmentBatch(sub_images.get(), have_binaries ? sub_binaries.get() : nullptr,
                                     sub_boxes.get(), &sub);
        // Position j in the subset is item rest[j] of the batch: with rest = {1, 2}, sub[0] goes
        // to item 1.
        for (int j = 0; j < k; ++j) tables[m][rest[j]] = std::move(sub[j]);
      }
    }
  }

  for (int i = 0; i < n; ++i) {
    std::vector<Breakpoint>& out = (*breakpoints)[i];
    out.clear();
    std::vector<Breakpoint> pool;
    for (const Table& table : tables) Pool(table[i], &pool);
    PixPtr pix(pixaGetPix(images, i, L_CLONE));
    BoxPtr box(boxaGetBox(boxes, i, L_CLONE));
    CHECK(pix != nullptr);
    CHECK(box != nullptr);
    MergeBreakpoints(box.get(), PixWidth(pix.get()), &pool);
    out.insert(out.end(), pool.begin(), pool.end());
  }
  return true;
}

void CombinedWordSegmenter::MergeBreakpoints(const Box* box, int image_width,
                                             std::vector<Breakpoint>* breakpoints) const {
  std::vector<Breakpoint>& bps = *breakpoints;
  const BoxGeometry g = GetBoxGeometry(box);
  const float w = static_cast<float>(image_width);
  const float h = static_cast<float>(g.h);
  SortByX(&bps);
  if (bps.empty()) {
    // The sum is taken in 64 bits so that x + w cannot overflow. A box at x 10 with width 50 gives
    // 10 and 60, both without confidence.
    for (int64_t x : {int64_t{g.x}, int64_t{g.x} + g.w}) {
      Breakpoint bp;
      bp.set_x(static_cast<float>(x));
      bps.push_back(bp);
    }
  }
  // The minimum distance is a share of the box height, but at least one pixel: 0.2 at height 10
  // gives 2.
  const int d = std::max(1, TruncateToInt(combined_settings_.min_breakpoint_dist() * h));
  const float dist = static_cast<float>(d);
  VLOG(1) << bps.size() << " breakpoints before pruning: " << ListForLog(bps);
  VLOG(1) << "min_breakpoint_dist = " << d;

  // Close pairs, right to left: the breakpoint at i goes, the survivor sits
  // at j and is compared with its left neighbour next.
  std::vector<bool> overlapping_bps(bps.size(), false);
  int i = static_cast<int>(bps.size()) - 1;
  while (i >= 1) {
    const int j = i - 1;
    // A distance of exactly d still counts as close.
    if (bps[i].x() - bps[j].x() > dist) {
      --i;
      continue;
    }
    bool three_merged = false;
    if (bps[i].has_confidence() && bps[j].has_confidence()) {
      // The entry at i is the one erased below, so a stronger right one is swapped into j first.
      // On equal scores the left one stays.
      if (bps[i].confidence() > bps[j].confidence()) std::swap(bps[i], bps[j]);
    } else if (i >= 2 && bps[j].x() - bps[i - 2].x() <= dist) {
      // Three close in a row: the middle one goes.
      const int k = i - 2;
      if (combined_settings_.spread_crowded_breakpoints()) {
        // The outer two each move one pixel away from the middle unless that would leave the range
        // 0 to w: 20, 21, 22 becomes 19 and 23.
        if (!(bps[i].x() + 1 > w)) bps[i].set_x(bps[i].x() + 1);
        if (!(bps[k].x() - 1 < 0)) bps[k].set_x(bps[k].x() - 1);
      }
      std::swap(bps[i], bps[j]);
      three_merged = true;
    } else if (combined_settings_.reorder_by_confidence() && !bps[i].has_confidence() &&
               bps[j].has_confidence()) {
      std::swap(bps[i], bps[j]);
    }
    // This overrides the choice made above: if the entry about to be erased sits on an edge of the
    // image, not of the box, its neighbour goes instead, even with a higher confidence.
    if (combined_settings_.retain_edge_breakpoints() &&
        (AlmostEqual(bps[i].x(), 0) || AlmostEqual(bps[i].x(), w))) {
      VLOG(1) << "Retaining image edge breakpoint";
      std::swap(bps[i], bps[j]);
    }
    VLOG(2) << "Deleting breakpoint: " << bps[i].x();
    bps.erase(bps.begin() + i);
    // The flags are erased in step with the breakpoints so that both keep the same indices; the
    // survivor at j is marked as having absorbed another.
    overlapping_bps.erase(overlapping_bps.begin() + i);
    overlapping_bps[j] = true;
    // After a triple the scan moves on to the left outer one, so the two outer ones are not
    // compared with each other.
    i = three_merged ? j - 1 : j;
  }

  if (combined_settings_.confidence_from_overlap()) {
    CHECK(overlapping_bps.size() == breakpoints->size())
        << "(" << overlapping_bps.size() << " vs. " << breakpoints->size() << ") ";
    // Must run before the gap split, whose insertions would shift the breakpoints against their
    // flags. The first and last keep the confidence they had.
    for (size_t m = 1; m + 1 < bps.size(); ++m) {
      bps[m].set_confidence(overlapping_bps[m] ? 1.0f : 0.0f);
    }
  }

  if (combined_settings_.max_gap_ratio() > 0) {
    // A wide gap is halved, and its right half examined again, until the
    // pieces are narrow enough.
    for (size_t k = 0; k + 1 < bps.size(); ++k) {
      const float gap = bps[k + 1].x() - bps[k].x();
      // The first condition keeps each half wider than the minimum distance. It also ends the
      // halving for a box of height 0, where gap / h is infinite.
      if (gap > 2 * dist && gap / h > combined_settings_.max_gap_ratio()) {
        Breakpoint inserted;
        inserted.set_x(bps[k].x() + gap / 2);
        inserted.set_confidence(kInsertedConfidence);
        bps.insert(bps.begin() + static_cast<std::ptrdiff_t>(k) + 1, inserted);
      }
    }
  }
  // The next pass compares only adjacent entries and so relies on ascending x.
  SortByX(&bps);

  for (size_t m = bps.size(); m-- > 1;) {
    // The right one of the pair goes, whatever its confidence. Running from the back collapses
    // chains: 10, 10.8, 11.6 ends as 10.
    if (bps[m].x() - bps[m - 1].x() <= 1.0f)
      bps.erase(bps.begin() + static_cast<std::ptrdiff_t>(m));
  }
  VLOG(1) << bps.size() << " combined Breakpoints after pruning: " << ListForLog(bps);

  double sum = 0;
  int scored = 0;
  for (const Breakpoint& bp : bps) {
    // Unscored breakpoints and the marker value stay out of the mean; scores 0.5 and 0.7 give
    // inserted cuts 0.6, and no scores at all give 0.
    if (bp.has_confidence() && bp.confidence() != kInsertedConfidence) {
      sum += bp.confidence();
      ++scored;
    }
  }
  const float mean = scored > 0 ? static_cast<float>(sum / scored) : 0.0f;
  if (bps.size() >= 3) {
    for (size_t m = 1; m + 1 < bps.size(); ++m) {
      if (bps[m].confidence() == kInsertedConfidence) bps[m].set_confidence(mean);
    }
  }
  VLOG(1) << bps.size() << " final breakpoints: " << ListForLog(bps);
  VLOG(1) << "Num breakpoints = " << bps.size();

  // Comes last so that the fit gets the finished list, with the marker values already replaced.
  if (combined_settings_.has_fit_fixed_width_settings()) {
    FitFixedWidth(box, combined_settings_.fit_fixed_width_settings(), &bps);
  }
}

void CombinedWordSegmenter::SetThreshold(float threshold) {
  // Written into the settings, so settings() shows it and Pool uses it from the next call on. The
  // members' own thresholds are not touched.
  combined_settings_.set_threshold(threshold);
}

float CombinedWordSegmenter::GetThreshold() const { return combined_settings_.threshold(); }

int32_t CombinedWordSegmenter::GetNumThreads() const {
  int32_t n = 1;
  for (const auto& s : segmenters_) n = std::max(n, s->GetNumThreads());
  return n;
}

void CombinedWordSegmenter::SetNumThreads(int32_t num_threads) {
  for (const auto& s : segmenters_) s->SetNumThreads(num_threads);
}

}  // namespace scene
}  // namespace ocr
