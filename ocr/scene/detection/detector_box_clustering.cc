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

// The boxes' centres in a grid of cells sized by their mean box.
struct BoxGrid {
  float mean_height;
  float cell_width, cell_height;
  int32_t rows, cols;
  float inv_cell_width, inv_cell_height;
  std::vector<std::pair<float, float>> centers;
  CellGrid cells;
};

BoxGrid BuildBoxGrid(const std::vector<BoundingBox>& boxes,
                     const RegionProposalTextDetectorSettings& settings, int32_t image_width,
                     int32_t image_height) {
  const int32_t n = static_cast<int32_t>(boxes.size());
  float sum_w = 0, sum_h = 0;
  for (const BoundingBox& b : boxes) {
    sum_w += static_cast<float>(b.width());
    sum_h += static_cast<float>(b.height());
  }
  BoxGrid g;
  const float mean_width = sum_w / n;
  g.mean_height = sum_h / n;
  g.cell_width = settings.cell_width_ratio() * mean_width;
  g.cell_height = settings.cell_height_ratio() * g.mean_height;
  g.rows = TruncateToInt(image_height / g.cell_height + 1);
  g.cols = TruncateToInt(image_width / g.cell_width + 1);
  g.inv_cell_width = 1 / g.cell_width;
  g.inv_cell_height = 1 / g.cell_height;
  g.centers.resize(n);
  for (int32_t k = 0; k < n; ++k) {
    g.centers[k] = DetectorBoxCenter(boxes[k]);
    const CellKey key = MakeCellKey(TruncateToInt(g.centers[k].first * g.inv_cell_width),
                                    TruncateToInt(g.centers[k].second * g.inv_cell_height), g.rows);
    g.cells[key].push_back(k);
  }
  return g;
}

// Phase 1's lines, the boxes on them, and whether the text runs vertically.
struct TracedLines {
  std::vector<std::vector<int32_t>> lines;
  std::vector<bool> assigned;
  bool vertical = false;
};

// Lines seeded by the vote and traced through the grid both ways from
// their seed box.
TracedLines TraceVotedLines(const std::vector<BoundingBox>& boxes,
                            const RegionProposalTextDetectorSettings& settings, int32_t image_width,
                            int32_t image_height, const BoxGrid& g) {
  const int32_t n = static_cast<int32_t>(boxes.size());
  LineVotes votes(settings, g.mean_height, image_width, image_height);
  TracedLines out;
  std::vector<bool> voted(n, false);
  out.assigned.assign(n, false);
  float angle_sum = 0;
  int32_t line_count = 0;
  CellSet visited;
  for (int32_t k = 0; k < n; ++k) {
    if (out.assigned[k]) continue;
    const LineVotes::Best best = votes.VoteBoxLine(boxes[k], 1);
    voted[k] = true;
    if (best.votes < settings.min_line_boxes()) continue;
    const float theta = votes.theta(best.angle_bin);
    LineAccumulator line;
    line.nx = std::cos(theta);
    line.ny = std::sin(theta);
    line.rho = line.nx * g.centers[k].first + line.ny * g.centers[k].second;
    std::set<int32_t> chain;
    float run_width = static_cast<float>(boxes[k].width());
    float run_height = static_cast<float>(boxes[k].height());
    TraceLine(boxes, k, &run_width, &run_height, g.cells, settings, g.cols, g.rows, g.cell_width,
              g.cell_height, &line, &chain, &visited);
    VLOG(1) << "Forward points " << chain.size() << " line " << line.nx << " " << line.ny << " "
            << line.rho;
    visited.clear();
    line.nx = -line.nx;
    line.ny = -line.ny;
    line.rho = -line.rho;
    TraceLine(boxes, k, &run_width, &run_height, g.cells, settings, g.cols, g.rows, g.cell_width,
              g.cell_height, &line, &chain, &visited);
    VLOG(1) << "Backward points " << chain.size() << " line " << line.nx << " " << line.ny << " "
            << line.rho;
    visited.clear();
    if (static_cast<float>(chain.size()) < settings.min_line_boxes()) continue;
    out.lines.emplace_back(chain.begin(), chain.end());
    angle_sum += static_cast<float>(std::fmod(static_cast<double>(boxes[k].angle()), 180.0));
    ++line_count;
    for (int32_t member : chain) {
      if (voted[member]) votes.VoteBoxLine(boxes[member], -1);
      out.assigned[member] = true;
    }
  }
  out.vertical = line_count >= 3 && std::fabs(angle_sum / line_count) > 45;
  return out;
}

// Whether two remaining boxes belong to one group: their extents meet, their
// centres and heights are close enough, and they overlap enough.
bool JoinsGroup(const RegionProposalTextDetectorSettings& settings, const Oriented& a,
                int32_t a_index, const Oriented& b, int32_t j) {
  const float max_vertical = settings.max_strict_vertical_distance();
  const float max_height_ratio = settings.max_height_ratio();
  if (std::max(a.min_x, b.min_x) > std::min(a.max_x, b.max_x)) return false;
  const float dy = std::fabs(a.center_y - b.center_y);
  if (max_vertical > 0 && (dy / a.height > max_vertical || dy / b.height > max_vertical)) {
    VLOG(2) << "Reject " << a_index << ":" << j << " on max_strict_vertical_distance().";
    return false;
  }
  if (max_height_ratio > 0) {
    const float ratio = std::max(a.height / b.height, b.height / a.height);
    if (ratio > max_height_ratio) {
      VLOG(2) << "Reject line hypothesis " << a_index << ":" << j
              << " on max_height_ratio(): " << ratio;
      VLOG(2) << BoxText(a.box);
      VLOG(2) << BoxText(b.box);
      return false;
    }
  }
  // A share of B's area, never a pixel count, against the threshold.
  return BoundingBoxOverlapFraction(a.box, b.box) >= settings.min_overlap_fraction();
}

// Union-find over the remaining boxes (by position in `remaining`) that
// join a group with a box in their own or a neighbouring cell: every
// position's parent, at or below the position.
std::vector<int32_t> UniteNeighbours(const std::vector<BoundingBox>& boxes,
                                     const RegionProposalTextDetectorSettings& settings,
                                     const BoxGrid& g, const TracedLines& traced,
                                     const std::vector<int32_t>& remaining,
                                     const std::vector<int32_t>& position_of) {
  const int32_t m = static_cast<int32_t>(remaining.size());
  const int32_t frame_width = TruncateToInt(g.cell_width * static_cast<float>(g.cols));
  const int32_t frame_height = TruncateToInt(g.cell_height * static_cast<float>(g.rows));
  std::vector<Oriented> oriented;
  oriented.reserve(m);
  for (int32_t k : remaining)
    oriented.push_back(Orient(boxes[k], traced.vertical, frame_width, frame_height));

  std::vector<int32_t> parent(m);
  for (int32_t p = 0; p < m; ++p) parent[p] = p;
  // Path halving keeps every parent at or below its child's position, which
  // the labelling relies on.
  auto find_root = [&parent](int32_t x, const char* what) {
    CHECK(-1 != parent[x]) << what;
    while (parent[x] != x) {
      parent[x] = parent[parent[x]];
      x = parent[x];
      CHECK(-1 != parent[x]) << what;
    }
    return x;
  };
  for (int32_t p = 0; p < m; ++p) {
    const int32_t a_index = remaining[p];
    const Oriented& a = oriented[p];
    const int32_t row = TruncateToInt(g.centers[a_index].second * g.inv_cell_height);
    const int32_t col = TruncateToInt(g.centers[a_index].first * g.inv_cell_width);
    for (int64_t c = int64_t{col} - 1; c <= int64_t{col} + 1; ++c) {
      for (int64_t r = int64_t{row} - 1; r <= int64_t{row} + 1; ++r) {
        if (c < 0 || c >= g.cols || r < 0 || r >= g.rows) continue;
        auto it = g.cells.find(MakeCellKey(c, r, g.rows));
        if (it == g.cells.end()) continue;
        for (int32_t j : it->second) {
          if (j == a_index || traced.assigned[j]) continue;
          if (!JoinsGroup(settings, a, a_index, oriented[position_of[j]], j)) continue;
          const int32_t head_j = find_root(position_of[j], "-1 != head_j");
          const int32_t head_i = find_root(p, "-1 != head_i");
          parent[std::max(head_i, head_j)] = std::min(head_i, head_j);
        }
      }
    }
  }
  return parent;
}

// The groups of `remaining` by their roots in `parent`, ordered by their
// smallest member.
std::vector<std::vector<int32_t>> LabelGroups(std::vector<int32_t> parent,
                                              const std::vector<int32_t>& remaining) {
  const int32_t m = static_cast<int32_t>(remaining.size());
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
  for (const auto& group : groups) max_size = std::max(max_size, group.size());
  VLOG(1) << "Num clusters in list: " << groups.size() << " max_size: " << max_size;
  return groups;
}

}  // namespace

void ClusterBoxes(const std::vector<BoundingBox>& boxes,
                  const RegionProposalTextDetectorSettings& settings, int32_t image_width,
                  int32_t image_height, std::vector<std::vector<int32_t>>* clusters) {
  const int32_t n = static_cast<int32_t>(boxes.size());
  CHECK_GT(n, 0);
  const BoxGrid grid = BuildBoxGrid(boxes, settings, image_width, image_height);
  if (settings.cluster_by_textflow()) {
    VLOG(1) << "Clustering by textflow " << n << " boxes";
    LOG(FATAL) << "Unsupported";
  }
  TracedLines traced = TraceVotedLines(boxes, settings, image_width, image_height, grid);

  // Phase 2: union-find over the boxes on no line.
  std::vector<int32_t> remaining;
  std::vector<int32_t> position_of(n, -1);
  for (int32_t k = 0; k < n; ++k) {
    if (traced.assigned[k]) continue;
    position_of[k] = static_cast<int32_t>(remaining.size());
    remaining.push_back(k);
  }
  std::vector<std::vector<int32_t>> groups = LabelGroups(
      UniteNeighbours(boxes, settings, grid, traced, remaining, position_of), remaining);

  clusters->clear();
  clusters->reserve(traced.lines.size() + groups.size());
  for (auto& l : traced.lines) clusters->push_back(std::move(l));
  for (auto& g : groups) clusters->push_back(std::move(g));
}

}  // namespace scene
}  // namespace ocr
