#include "ocr/scene/detection/detector_box_clustering.h"

#include <algorithm>
#include <cmath>
#include <set>
#include <utility>
#include <vector>

#include "absl/container/flat_hash_map.h"
#include "base/logging.h"
#include "base/stringprintf.h"
#include "ocr/scene/detection/detector_line_fitting_util.h"
#include "ocr/scene/detection/detector_line_tracing.h"
#include "ocr/scene/internal/box_util.h"

namespace ocr {
namespace scene {
namespace {

constexpr double kPi = 3.14159265358979323846;

// Angle bin counts above this are not a configuration a detector can mean
// (bins of a twentieth of a degree); they vote for nothing.
constexpr int32_t kMaxAngleBins = 3600;

// The (angle, distance) accumulator of the line votes. The best bin of a
// vote is tracked while it is cast, so no peak search is needed.
class LineVotes {
 public:
  LineVotes(const RegionProposalTextDetectorSettings& settings, float mean_height,
            int32_t image_width, int32_t image_height)
      : bins_(settings.vote_angle_bins()),
        min_line_boxes_(settings.min_line_boxes()),
        bin_width_(bins_ > 0 ? static_cast<float>(kPi / bins_) : 0.0f),
        scale_(3 / mean_height) {
    if (bins_ < 1 || bins_ > kMaxAngleBins) {
      LOG(ERROR) << "vote_angle_bins out of range: " << bins_;
      bins_ = 0;
    }
    // A box's own bin t lies in (-bins, bins]; after one wrap only offsets in
    // (-2 bins, 3 bins) can land in range, so a wider configured range is cut
    // to that and cannot make a vote loop for long.
    min_offset_ = std::max(settings.min_angle_bin_offset(), -2 * bins_);
    max_offset_ = std::min(settings.max_angle_bin_offset(), 3 * bins_);
    for (int32_t i = 0; i < bins_; ++i) {
      const float theta = static_cast<float>(i) * bin_width_;
      thetas_.push_back(theta);
      cos_s_.push_back(std::cos(theta) * scale_);
      sin_s_.push_back(std::sin(theta) * scale_);
    }
    const int64_t squares =
        int64_t{image_width} * image_width + int64_t{image_height} * image_height;
    const float diagonal = static_cast<float>(std::sqrt(static_cast<double>(squares)));
    const int32_t nd = TruncateToInt((2 * diagonal + 1) / settings.vote_distance_step());
    half_distance_bins_ = (nd - 1) / 2;
  }

  float theta(int32_t bin) const { return thetas_[bin]; }

  struct Best {
    float votes;
    int32_t angle_bin;
    int64_t distance_bin;
  };

  Best VoteBoxLine(const BoundingBox& box, float sign) {
    Best best{static_cast<float>(TruncateToInt(min_line_boxes_ - 1)), 0, 0};
    if (bins_ == 0) return best;
    const float r = static_cast<float>(box.angle() * kPi / 180);
    const double g = std::fmod(static_cast<double>(r) + kPi / 2, 2 * kPi);
    const float m = static_cast<float>(g > kPi ? g - kPi : g);
    const int32_t t = TruncateToInt(m / bin_width_);
    const auto [cx, cy] = DetectorBoxCenter(box);
    for (int32_t o = min_offset_; o <= max_offset_; ++o) {
      int32_t bin = t + o;
      if (bin < 0) bin += bins_;
      if (bin >= bins_) bin -= bins_;
      if (bin < 0 || bin >= bins_) continue;
      // 64 bits: a degenerate mean height makes the products infinite, and
      // the saturated bin must not overflow the key.
      const int64_t d = int64_t{half_distance_bins_} +
                        TruncateToInt(std::fmaf(sin_s_[bin], cy, cos_s_[bin] * cx));
      const int64_t key = bin + int64_t{bins_} * d;
      auto [it, inserted] = votes_.try_emplace(key, sign);
      if (!inserted) it->second += sign;
      if (it->second > best.votes) best = {it->second, bin, d};
    }
    return best;
  }

 private:
  int32_t bins_;
  float min_line_boxes_;
  float bin_width_;
  float scale_;
  int32_t min_offset_ = 0, max_offset_ = -1;
  int32_t half_distance_bins_ = 0;
  std::vector<float> thetas_, cos_s_, sin_s_;
  absl::flat_hash_map<int64_t, float> votes_;
};

// A remaining box as phase 2 compares it: quarter-turned for vertical text.
struct Oriented {
  BoundingBox box;
  float min_x, max_x, height, center_y;
};

Oriented Orient(const BoundingBox& box, bool vertical, int32_t frame_width, int32_t frame_height) {
  Oriented o{box, 0, 0, 0, 0};
  if (vertical) {
    RotateBoxOrth(1, frame_width, frame_height, &o.box);
    if (std::fabs(o.box.angle()) >= 135) ShiftBoundingBoxCorners(2, &o.box);
  }
  const auto [lo, hi] = GetBoundingBoxExtent(o.box, false);
  o.min_x = lo;
  o.max_x = hi;
  o.height = static_cast<float>(o.box.height());
  const float a = o.box.angle() * kDetectorDegToRad;
  o.center_y =
      static_cast<float>(o.box.top() + 0.5 * (static_cast<double>(o.box.width()) * std::sin(a) +
                                              static_cast<double>(o.box.height()) * std::cos(a)));
  return o;
}

std::string BoxText(const BoundingBox& b) {
  return StringPrintf("%d %d - %d %d [%f] - %f", b.left(), b.top(), b.width(), b.height(),
                      b.angle(), static_cast<float>(b.height()));
}

}  // namespace

void ClusterBoxes(const std::vector<BoundingBox>& boxes,
                  const RegionProposalTextDetectorSettings& settings, int32_t image_width,
                  int32_t image_height, std::vector<std::vector<int32_t>>* clusters) {
  const int32_t n = static_cast<int32_t>(boxes.size());
  CHECK_GT(n, 0);
  float sum_w = 0, sum_h = 0;
  for (const BoundingBox& b : boxes) {
    sum_w += static_cast<float>(b.width());
    sum_h += static_cast<float>(b.height());
  }
  const float mean_width = sum_w / n, mean_height = sum_h / n;
  const float cell_width = settings.cell_width_ratio() * mean_width;
  const float cell_height = settings.cell_height_ratio() * mean_height;
  const int32_t rows = TruncateToInt(image_height / cell_height + 1);
  const int32_t cols = TruncateToInt(image_width / cell_width + 1);
  const float inv_cell_width = 1 / cell_width, inv_cell_height = 1 / cell_height;

  std::vector<std::pair<float, float>> centers(n);
  CellGrid grid;
  for (int32_t k = 0; k < n; ++k) {
    centers[k] = DetectorBoxCenter(boxes[k]);
    const CellKey key = MakeCellKey(TruncateToInt(centers[k].first * inv_cell_width),
                                    TruncateToInt(centers[k].second * inv_cell_height), rows);
    grid[key].push_back(k);
  }
  if (settings.cluster_by_textflow()) {
    VLOG(1) << "Clustering by textflow " << n << " boxes";
    LOG(FATAL) << "Unsupported";
  }

  // Phase 1: lines seeded by the vote and traced through the grid.
  LineVotes votes(settings, mean_height, image_width, image_height);
  std::vector<bool> voted(n, false), assigned(n, false);
  std::vector<std::vector<int32_t>> lines;
  float angle_sum = 0;
  int32_t line_count = 0;
  CellSet visited;
  for (int32_t k = 0; k < n; ++k) {
    if (assigned[k]) continue;
    const LineVotes::Best best = votes.VoteBoxLine(boxes[k], 1);
    voted[k] = true;
    if (best.votes < settings.min_line_boxes()) continue;
    const float theta = votes.theta(best.angle_bin);
    LineAccumulator line;
    line.nx = std::cos(theta);
    line.ny = std::sin(theta);
    line.rho = line.nx * centers[k].first + line.ny * centers[k].second;
    std::set<int32_t> chain;
    float run_width = static_cast<float>(boxes[k].width());
    float run_height = static_cast<float>(boxes[k].height());
    TraceLine(boxes, k, &run_width, &run_height, grid, settings, cols, rows, cell_width,
              cell_height, &line, &chain, &visited);
    VLOG(1) << "Forward points " << chain.size() << " line " << line.nx << " " << line.ny << " "
            << line.rho;
    visited.clear();
    line.nx = -line.nx;
    line.ny = -line.ny;
    line.rho = -line.rho;
    TraceLine(boxes, k, &run_width, &run_height, grid, settings, cols, rows, cell_width,
              cell_height, &line, &chain, &visited);
    VLOG(1) << "Backward points " << chain.size() << " line " << line.nx << " " << line.ny << " "
            << line.rho;
    visited.clear();
    if (static_cast<float>(chain.size()) < settings.min_line_boxes()) continue;
    lines.emplace_back(chain.begin(), chain.end());
    angle_sum += static_cast<float>(std::fmod(static_cast<double>(boxes[k].angle()), 180.0));
    ++line_count;
    for (int32_t member : chain) {
      if (voted[member]) votes.VoteBoxLine(boxes[member], -1);
      assigned[member] = true;
    }
  }
  const bool vertical = line_count >= 3 && std::fabs(angle_sum / line_count) > 45;

  // Phase 2: union-find over the boxes on no line.
  std::vector<int32_t> remaining;
  std::vector<int32_t> position_of(n, -1);
  for (int32_t k = 0; k < n; ++k) {
    if (assigned[k]) continue;
    position_of[k] = static_cast<int32_t>(remaining.size());
    remaining.push_back(k);
  }
  const int32_t m = static_cast<int32_t>(remaining.size());
  const int32_t frame_width = TruncateToInt(cell_width * static_cast<float>(cols));
  const int32_t frame_height = TruncateToInt(cell_height * static_cast<float>(rows));
  std::vector<Oriented> oriented;
  oriented.reserve(m);
  for (int32_t k : remaining)
    oriented.push_back(Orient(boxes[k], vertical, frame_width, frame_height));

  std::vector<int32_t> parent(m);
  for (int32_t p = 0; p < m; ++p) parent[p] = p;
  // Path halving keeps every parent at or below its child's position, which
  // the labelling below relies on.
  auto find_root = [&parent](int32_t x, const char* what) {
    CHECK(-1 != parent[x]) << what;
    while (parent[x] != x) {
      parent[x] = parent[parent[x]];
      x = parent[x];
      CHECK(-1 != parent[x]) << what;
    }
    return x;
  };
  const float max_vertical = settings.max_strict_vertical_distance();
  const float max_height_ratio = settings.max_height_ratio();
  const float min_overlap = settings.min_overlap_fraction();
  for (int32_t p = 0; p < m; ++p) {
    const int32_t a_index = remaining[p];
    const Oriented& a = oriented[p];
    const int32_t row = TruncateToInt(centers[a_index].second * inv_cell_height);
    const int32_t col = TruncateToInt(centers[a_index].first * inv_cell_width);
    for (int64_t c = int64_t{col} - 1; c <= int64_t{col} + 1; ++c) {
      for (int64_t r = int64_t{row} - 1; r <= int64_t{row} + 1; ++r) {
        if (c < 0 || c >= cols || r < 0 || r >= rows) continue;
        auto it = grid.find(MakeCellKey(c, r, rows));
        if (it == grid.end()) continue;
        for (int32_t j : it->second) {
          if (j == a_index || assigned[j]) continue;
          const Oriented& b = oriented[position_of[j]];
          if (std::max(a.min_x, b.min_x) > std::min(a.max_x, b.max_x)) continue;
          const float dy = std::fabs(a.center_y - b.center_y);
          if (max_vertical > 0 && (dy / a.height > max_vertical || dy / b.height > max_vertical)) {
            VLOG(2) << "Reject " << a_index << ":" << j << " on max_strict_vertical_distance().";
            continue;
          }
          if (max_height_ratio > 0) {
            const float ratio = std::max(a.height / b.height, b.height / a.height);
            if (ratio > max_height_ratio) {
              VLOG(2) << "Reject line hypothesis " << a_index << ":" << j
                      << " on max_height_ratio(): " << ratio;
              VLOG(2) << BoxText(a.box);
              VLOG(2) << BoxText(b.box);
              continue;
            }
          }
          // A share of B's area, never a pixel count, against the threshold.
          if (!(BoundingBoxOverlapFraction(a.box, b.box) >= min_overlap)) continue;
          const int32_t head_j = find_root(position_of[j], "-1 != head_j");
          const int32_t head_i = find_root(p, "-1 != head_i");
          parent[std::max(head_i, head_j)] = std::min(head_i, head_j);
        }
      }
    }
  }

  std::vector<int32_t> label_of(m, -1);
  int32_t labels = 0;
  for (int32_t p = 0; p < m; ++p) {
    if (parent[p] != p) continue;
    label_of[p] = labels;
    VLOG(3) << p << " is a head with new label " << labels;
    ++labels;
  }
  for (int32_t p = m - 1; p >= 0; --p) {
    int32_t j = p;
    while (parent[j] != j) {
      j = parent[j];
      CHECK(-1 != j);
    }
    VLOG(3) << p << " has head " << j << " and will be given label " << label_of[j];
    parent[p] = label_of[j];
  }
  // parent[] now holds labels; rebuild it as the cluster of every position.
  std::vector<std::vector<int32_t>> groups(labels);
  for (int32_t p = 0; p < m; ++p) groups[parent[p]].push_back(remaining[p]);
  size_t max_size = 0;
  for (const auto& g : groups) max_size = std::max(max_size, g.size());
  VLOG(1) << "Num clusters in list: " << groups.size() << " max_size: " << max_size;

  clusters->clear();
  clusters->reserve(lines.size() + groups.size());
  for (auto& l : lines) clusters->push_back(std::move(l));
  for (auto& g : groups) clusters->push_back(std::move(g));
}

}  // namespace scene
}  // namespace ocr
