/*
 * Turns one image scale's boxes into text line boxes. MergeBoxesIntoLines first settles the order
 * of the boxes, since clustering depends on it, then fits a line through each cluster and takes
 * the union of the inliers along it. Unions that are too tall, and the outliers of a fit, go to
 * ExtractLines, which peels off further lines by repeated fitting. A last, optional step drops
 * lines that others cover. Lines and index lists are appended in pairs, and the indices refer to
 * the reordered boxes, so nothing may move a box once clustering has run.
 */
#include "ocr/scene/detection/detector_box_merging.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <numeric>
#include <random>
#include <utility>
#include <vector>

#include "base/logging.h"
#include "ocr/scene/detection/detector_box_clustering.h"
#include "ocr/scene/detection/detector_line_fitting_util.h"
#include "ocr/scene/internal/box_util.h"
#include "util/random/mtrandom.h"
#include "util/timer/cycle_timer.h"

namespace ocr {
namespace scene {
namespace {

// MTRandom's 32-bit draws as a standard random bit generator, so that the
// shuffle takes the standard uniform integer distribution.
class MTRandomBits {
 public:
  using result_type = uint32_t;
  explicit MTRandomBits(MTRandom* random) : random_(random) {}
  // The distribution scales its draws by this range, so min and max must span just what Rand32 can
  // return.
  static constexpr result_type min() { return 0; }
  static constexpr result_type max() { return std::numeric_limits<uint32_t>::max(); }
  result_type operator()() { return random_->Rand32(); }

 private:
  // Not owned; it must outlive the adapter. Copies of the adapter advance the same generator.
  MTRandom* random_;
};

// Relies on MergeBoxesIntoLines having called InitConstantsOnce before the first reading.
double ElapsedMs(int64_t start) {
  return static_cast<double>(CycleTimer::Now() - start) * CycleTimer::seconds_per_cycle() * 1000;
}

void AddSingleBoxLine(const std::vector<BoundingBox>& boxes, int32_t index,
                      std::vector<std::vector<int32_t>>* clusters,
                      std::vector<BoundingBox>* lines) {
  // The sign is tested first, because a negative index would turn into a huge size_t in the cast.
  CHECK(index >= 0 && static_cast<size_t>(index) < boxes.size());
  // The box becomes the line as it stands, without the end, top and bottom extensions that unions
  // get.
  lines->push_back(boxes[index]);
  clusters->push_back({index});
}

// Area in 32-bit arithmetic (wrapping, as the line boxes were always sorted).
int32_t Area32(const BoundingBox& b) {
  // Unsigned multiplication wraps where a signed overflow would be undefined: 50000 x 50000 comes
  // out as -1794967296.
  return static_cast<int32_t>(static_cast<uint32_t>(b.width()) * static_cast<uint32_t>(b.height()));
}

// Orders the boxes by descending confidence (NaN last), stable.
void SortByConfidence(std::vector<BoundingBox>* boxes, std::vector<float>* confidences) {
  const size_t n = boxes->size();
  // NaN compares false with everything, which breaks the strict weak ordering stable_sort needs.
  // Only this copy is altered, so the caller's NaN values survive the reordering.
  std::vector<float> keys(*confidences);
  for (float& k : keys) {
    if (std::isnan(k)) k = -std::numeric_limits<float>::infinity();
  }
  std::vector<int32_t> order(n);
  std::iota(order.begin(), order.end(), 0);
  // order[i] is the old position of the box that moves to i: confidences {0.2, 0.9, 0.9} give {1,
  // 2, 0}.
  std::stable_sort(order.begin(), order.end(),
                   [&keys](int32_t a, int32_t b) { return keys[a] > keys[b]; });
  std::vector<BoundingBox> sorted_boxes(n);
  std::vector<float> sorted_confidences(n);
  for (size_t i = 0; i < n; ++i) {
    // Swapping empties the old slot, which is fine because order names each position once.
    sorted_boxes[i].Swap(&(*boxes)[order[i]]);
    sorted_confidences[i] = (*confidences)[order[i]];
  }
  boxes->swap(sorted_boxes);
  confidences->swap(sorted_confidences);
}

void Shuffle(int32_t seed, std::vector<BoundingBox>* boxes) {
  // A fresh generator per call makes the permutation depend only on the seed, the box count and
  // the standard library's distribution.
  MTRandom random(static_cast<uint32_t>(seed));
  MTRandomBits bits(&random);
  const int32_t n = static_cast<int32_t>(boxes->size());
  // Fisher-Yates: position i receives one of the boxes i..n-1. With n = 3 the draws are from 0..2
  // and then 0..1; the last position has no choice left.
  for (int32_t i = 0; i + 1 < n; ++i) {
    std::uniform_int_distribution<int32_t> draw(0, n - 1 - i);
    const int32_t d = draw(bits);
    if (d != 0) (*boxes)[i].Swap(&(*boxes)[i + d]);
  }
}

// Drops lines that other lines cover by more than `max_covered` of their
// area, smallest first; survivors come back largest first.
void RemoveCoveredLines(float max_covered, size_t first_line,
                        std::vector<std::vector<int32_t>>* clusters,
                        std::vector<BoundingBox>* lines) {
  const size_t m = lines->size() - first_line;
  // Holds absolute positions in *lines. Clusters carry no entries for the lines before first_line,
  // hence the subtraction when they are moved below.
  std::vector<size_t> order(m);
  std::iota(order.begin(), order.end(), first_line);
  std::stable_sort(order.begin(), order.end(), [lines](size_t a, size_t b) {
    return Area32((*lines)[a]) > Area32((*lines)[b]);
  });
  std::vector<bool> removed(m, false);
  bool any_removed = false;
  for (size_t k = m; k-- > 0;) {
    const BoundingBox& covered = (*lines)[order[k]];
    // Overlaps are summed over the covering lines: at a limit of 0.5, two lines covering 0.3 each
    // give 0.6 and remove this one.
    float sum = 0;
    for (size_t l = 0; l < m; ++l) {
      // A removed line no longer counts as cover. Of two identical lines only the later goes, as
      // the other has then lost its cover.
      if (l == k || removed[l]) continue;
      sum += BoundingBoxOverlapFraction((*lines)[order[l]], covered);
      if (sum > max_covered) {
        removed[k] = true;
        any_removed = true;
        break;
      }
    }
  }
  // Without a removal the lines keep the order they were found in; sorting by area shows only when
  // something was dropped.
  if (!any_removed) return;
  std::vector<BoundingBox> kept_lines(lines->begin(), lines->begin() + first_line);
  std::vector<std::vector<int32_t>> kept_clusters;
  for (size_t k = 0; k < m; ++k) {
    if (removed[k]) continue;
    kept_lines.push_back((*lines)[order[k]]);
    kept_clusters.push_back(std::move((*clusters)[order[k] - first_line]));
  }
  lines->swap(kept_lines);
  clusters->swap(kept_clusters);
}

int32_t PassesForHeight(float union_height, float mean_height) {
  // Estimates the stacked rows plus one: height 45 over a mean of 10 gives 5.5, so 5 passes. The
  // small term avoids dividing by zero; a mean of 0 then gives 4.5e9, which is clamped because it
  // does not fit an int32_t.
  const double passes = static_cast<double>(union_height) / (mean_height + 1e-8) + 1;
  return passes >= std::numeric_limits<int32_t>::max() ? std::numeric_limits<int32_t>::max()
                                                       : static_cast<int32_t>(passes);
}

}  // namespace

void ExtractLines(const std::vector<BoundingBox>& boxes,
                  const RegionProposalTextDetectorSettings& settings, std::vector<int32_t>* indices,
                  std::vector<std::vector<int32_t>>* clusters, std::vector<BoundingBox>* lines,
                  int32_t max_passes) {
  const int32_t min_boxes = settings.min_ransac_boxes();
  std::vector<int32_t> inliers, outliers;
  // Every pass takes at least one index out, so the passes end with the
  // indices however many were allowed.
  for (int32_t pass = 0; pass < max_passes && !indices->empty(); ++pass) {
    if (static_cast<int64_t>(indices->size()) <= min_boxes) break;
    inliers.clear();
    outliers.clear();
    float angle = 0, offset = 0, mean_height = 0;
    LineAccumulator line;
    // The line of the plain fit, which leaves the record alone.
    DetectorLineFitting::FitMeanAngleLine(boxes, *indices, &angle, &offset, &line);
    // With no iterations this fit sets the angle but leaves the offset alone, so the plain fit's
    // values must be in place beforehand.
    DetectorLineFitting::FitLineWithInliers(boxes, *indices, true, min_boxes,
                                            settings.ransac_iterations(), true, &inliers, &outliers,
                                            1.25f, &angle, &offset, &mean_height, &line);
    if (inliers.size() >= 2) {
      BoundingBox union_box;
      float union_height = 0;
      DetectorLineFitting::UnionBoxesAlongLine(
          boxes, inliers, line, &union_box, &union_height, angle, settings.line_end_extension(),
          settings.line_top_extension(), settings.line_bottom_extension());
      // union_height excludes the top and bottom extensions. With a ratio of 2 and a mean of 10,
      // 19 passes and 20 does not; inliers of a rejected union form no line and are not tried
      // again.
      if (union_height < settings.max_union_height_ratio() * mean_height) {
        lines->push_back(union_box);
        clusters->push_back(inliers);
      }
    } else if (inliers.size() == 1) {
      // Only a single index with a minimum of 0 boxes gets here; keep it as a
      // line rather than lose the box.
      AddSingleBoxLine(boxes, inliers[0], clusters, lines);
    }
    if (static_cast<int64_t>(outliers.size()) > min_boxes) {
      indices->swap(outliers);
    } else {
      for (int32_t k : outliers) AddSingleBoxLine(boxes, k, clusters, lines);
      // Emptying the list ends the loop and keeps the final loop from adding these boxes twice.
      indices->clear();
    }
  }
  // Holds indices when the passes ran out or too few were left to fit: with a minimum of 4, four
  // indices become four lines without any fit.
  for (int32_t k : *indices) AddSingleBoxLine(boxes, k, clusters, lines);
  indices->clear();
}

void MergeBoxesIntoLines(const RegionProposalTextDetectorSettings& settings,
                         std::vector<BoundingBox>* boxes, std::vector<float>* confidences,
                         std::vector<std::vector<int32_t>>* clusters,
                         std::vector<BoundingBox>* lines, int32_t image_width,
                         int32_t image_height) {
  if (boxes->empty()) return;
  CycleTimer::InitConstantsOnce();
  int64_t start = CycleTimer::Now();
  const int32_t n = static_cast<int32_t>(boxes->size());
  // A confidence list of the wrong length is treated like a missing one and stays untouched.
  if (confidences != nullptr && confidences->size() == boxes->size()) {
    SortByConfidence(boxes, confidences);
  } else if (n >= 2) {
    Shuffle(settings.random_seed(), boxes);
  }

  std::vector<std::vector<int32_t>> found;
  ClusterBoxes(*boxes, settings, image_width, image_height, &found);
  VLOG(1) << "Cluster time " << ElapsedMs(start) << " Boxes number: " << n;
  VLOG(1) << "Pre-filter: " << found.size();
  clusters->clear();
  start = CycleTimer::Now();
  // Lines already present belong to the caller. From here on, clusters[j] pairs with
  // lines[first_line + j].
  const size_t first_line = lines->size();

  std::vector<int32_t> inliers, outliers;
  for (size_t i = 0; i < found.size(); ++i) {
    std::vector<int32_t>& cluster = found[i];
    if (cluster.empty()) continue;
    if (cluster.size() < 2) {
      AddSingleBoxLine(*boxes, cluster[0], clusters, lines);
      continue;
    }
    inliers.clear();
    outliers.clear();
    float angle = 0, offset = 0, mean_height = 0;
    LineAccumulator line;
    // If too small a share of the boxes fits, all come back as outliers and the line is not set;
    // only the outlier branch below then runs.
    DetectorLineFitting::FitLineWithRansac(
        *boxes, cluster, settings.min_ransac_boxes(), settings.ransac_iterations(), &inliers,
        &outliers, &angle, &offset, settings.inlier_distance_ratio(),
        settings.ransac_stop_fraction(), settings.min_inlier_fraction(), &line, &mean_height);
    if (inliers.size() >= 2) {
      BoundingBox union_box;
      float union_height = 0;
      DetectorLineFitting::UnionBoxesAlongLine(
          *boxes, inliers, line, &union_box, &union_height, angle, settings.line_end_extension(),
          settings.line_top_extension(), settings.line_bottom_extension());
      // A height exactly at the limit is kept here, whereas ExtractLines rejects it.
      if (union_height > settings.max_union_height_ratio() * mean_height) {
        // ExtractLines empties the list it is given, so it works on a copy.
        std::vector<int32_t> split(inliers);
        ExtractLines(*boxes, settings, &split, clusters, lines,
                     PassesForHeight(union_height, mean_height));
      } else {
        lines->push_back(union_box);
        clusters->push_back(inliers);
        VLOG(2) << "Cluster " << i << " strict union inliers " << inliers.size() << " / "
                << cluster.size();
      }
    } else if (inliers.size() == 1) {
      AddSingleBoxLine(*boxes, inliers[0], clusters, lines);
      VLOG(1) << "Cluster " << i << " single inliers " << 1 << " / " << cluster.size();
    }
    if (!outliers.empty()) {
      VLOG(1) << "Cluster " << i << " outliers " << outliers.size() << " / " << cluster.size();
      ExtractLines(*boxes, settings, &outliers, clusters, lines, 5);
    }
  }

  // A limit of 0 or less turns the filter off. Boxes may sit in several clusters, so lines can
  // overlap heavily without it.
  if (settings.max_covered_fraction() > 0 && lines->size() > first_line) {
    RemoveCoveredLines(settings.max_covered_fraction(), first_line, clusters, lines);
  }
  VLOG(1) << "Filter word clusters time: " << ElapsedMs(start);
  VLOG(1) << "Post-filter: " << clusters->size() << " boxes " << lines->size();
}

}  // namespace scene
}  // namespace ocr
