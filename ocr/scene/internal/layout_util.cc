#include "ocr/scene/internal/layout_util.h"

#include <math.h>

#include <algorithm>
#include <cmath>
#include <limits>

#include "base/logging.h"
#include "ocr/scene/internal/box_util.h"

namespace ocr {
namespace scene {

namespace {

// The quantities of one box that the link test reads, in 64 bits so that
// host-sized coordinates cannot overflow.
struct BoxInfo {
  explicit BoxInfo(const BoundingBox& b)
      : left(b.left()),
        top(b.top()),
        width(b.width()),
        height(b.height()),
        angle(b.angle()),
        cx(left + width / 2),
        cy(static_cast<float>(top + height / 2)),
        right(left + width),
        bottom(top + height),
        diameter(std::max(width, height)),
        area(width * height),
        valid(left >= 0 && top >= 0 && width >= 1 && height >= 1) {}
  int64_t left, top, width, height;
  float angle;
  int64_t cx;
  float cy;
  int64_t right, bottom;  // Exclusive.
  int64_t diameter, area;
  bool valid;
};

constexpr char kHeightRatioReason[] = " on max_height_ratio(): ";

float Ratio(int64_t a, int64_t b) {
  float fa = static_cast<float>(a), fb = static_cast<float>(b);
  return std::max(fa / fb, fb / fa);
}

// The link test of boxes i and j: nullptr when the pair passes, else the text
// of the failed rule (for the log line). *height_ratio receives the ratio of
// the height rule when that rule fails.
const char* RejectReason(int i, int j, const BoundingBox& box_i, const BoundingBox& box_j,
                         const BoxInfo& a, const BoxInfo& b, const DoNotLinkSet& do_not_link,
                         const GroupingSettings& s, float* height_ratio) {
  const int64_t min_height = std::min(a.height, b.height);
  if (do_not_link.Contains(i, j)) return " on do-not-link.";
  if (s.reject_nonzero_angles() && (a.angle != 0 || b.angle != 0)) {
    return " on reject_nonzero_angles().";
  }
  if (s.reject_zero_with_nonzero_angles() && ((a.angle == 0) != (b.angle == 0))) {
    return " on reject_zero_with_nonzero_angles().";
  }
  if (s.max_height_ratio() > 0) {
    float r = Ratio(b.height, a.height);
    if (r > s.max_height_ratio()) {
      *height_ratio = r;
      return kHeightRatioReason;
    }
  }
  if (s.max_diam_ratio() > 0 && Ratio(b.diameter, a.diameter) > s.max_diam_ratio()) {
    return " on max_diam_ratio().";
  }
  if (s.max_area_ratio() > 0 && Ratio(b.area, a.area) > s.max_area_ratio()) {
    return " on max_area_ratio().";
  }
  if (s.max_angle_diff() > 0 && std::fabs(a.angle - b.angle) > s.max_angle_diff()) {
    return " on max_angle_diff().";
  }
  if (s.max_strict_vertical_distance() > 0) {
    float d = std::fabs(a.cy - b.cy);
    if (d / static_cast<float>(a.height) > s.max_strict_vertical_distance() ||
        d / static_cast<float>(b.height) > s.max_strict_vertical_distance()) {
      return " on max_strict_vertical_distance().";
    }
  }
  if (s.max_horizontal_gap() > 0) {
    int64_t gap = std::max(a.left, b.left) - std::min(a.right, b.right);
    if (gap < 0 ||
        static_cast<float>(gap) > s.max_horizontal_gap() * static_cast<float>(min_height)) {
      return " on max_horizontal_gap().";
    }
  }
  if (s.reject_contains()) {
    int64_t l = std::max(a.left, b.left), t = std::max(a.top, b.top);
    int64_t w = std::min(a.right, b.right) - l, h = std::min(a.bottom, b.bottom) - t;
    auto equals = [&](const BoxInfo& x) {
      return l == x.left && t == x.top && w == x.width && h == x.height;
    };
    if (equals(b) || equals(a)) return " on reject_contains().";
  }
  if (s.require_approx_h_align() && !ApproxHorizontallyAligned(box_i, box_j)) {
    return " on require_approx_h_align().";
  }
  if (s.max_justification_offset() > 0) {
    const float mean_height = static_cast<float>(a.height + b.height) / 2;
    const float limit = s.max_justification_offset();
    bool aligned = static_cast<float>(std::llabs(a.right - b.right)) / mean_height < limit ||
                   static_cast<float>(std::llabs(a.left - b.left)) / mean_height < limit ||
                   static_cast<float>(std::llabs(a.cx - b.cx)) / mean_height < limit;
    if (!aligned) {
      if (s.max_left_indent_offset() <= 0) return " on max_justification_offset().";
      const BoxInfo& upper = a.cy <= b.cy ? a : b;
      const BoxInfo& lower = a.cy <= b.cy ? b : a;
      float indent = static_cast<float>(upper.left - lower.left) / mean_height;
      if (!(indent >= 0 && indent < s.max_left_indent_offset())) {
        return " on max_left_indent_offset().";
      }
    }
  }
  if (s.min_strict_overlap() > 0) {
    if (s.strict_overlap_ignore_zero_angle_boxes() && a.angle == 0 && b.angle == 0) {
      return " on strict_overlap_ignore_zero_angle_boxes().";
    }
    std::pair<float, float> fractions;
    ComputeOverlapFractions(box_i, box_j, &fractions);
    if (fractions.first < s.min_strict_overlap() || fractions.second < s.min_strict_overlap()) {
      return " on min_strict_overlap().";
    }
  }
  if (s.min_xdim_overlap() > 0) {
    float overlap = static_cast<float>(std::min(a.right, b.right) - std::max(a.left, b.left));
    if (overlap / static_cast<float>(min_height) < s.min_xdim_overlap()) {
      return " on min_xdim_overlap().";
    }
  }
  if (s.min_ydim_overlap() > 0 || s.max_ydim_overlap() > 0) {
    const int x = SaturateToInt((a.cx + b.cx) / 2);
    int extent_a[2], extent_b[2];
    VerticalExtentAtColumn(box_i, x, extent_a);
    VerticalExtentAtColumn(box_j, x, extent_b);
    const float oy = static_cast<float>(int64_t{std::min(extent_a[1], extent_b[1])} -
                                        std::max(extent_a[0], extent_b[0]));
    const float fraction = oy / static_cast<float>(min_height);
    if (s.min_ydim_overlap() > 0 && fraction < s.min_ydim_overlap()) {
      return " on min_ydim_overlap().";
    }
    if (s.max_ydim_overlap() > 0 && fraction > s.max_ydim_overlap()) {
      return " on max_ydim_overlap().";
    }
  }
  return nullptr;
}

// Union-find whose parent always has the smaller index, so that every root
// is the smallest index of its tree. Finds compress the path to the root,
// which keeps that rule.
class Forest {
 public:
  explicit Forest(int n) : parent_(n) {
    for (int k = 0; k < n; ++k) parent_[k] = k;
  }
  int Find(int k) {
    int root = k;
    while (parent_[root] != root) root = parent_[root];
    while (parent_[k] != root) {
      int next = parent_[k];
      parent_[k] = root;
      k = next;
    }
    return root;
  }
  void Join(int i, int j) {
    const int head_j = Find(j);
    const int head_i = Find(i);
    CHECK_NE(-1, head_j);
    CHECK_NE(-1, head_i);
    parent_[std::max(head_i, head_j)] = std::min(head_i, head_j);
  }
  bool IsRoot(int k) const { return parent_[k] == k; }

 private:
  std::vector<int> parent_;
};

// The widest horizontal reach of a link from a box of height `height`: a pair
// whose x-intervals lie further apart than this fails one of the active
// horizontal rules. Infinity when no active rule bounds it. `max_height` is
// the largest height of any valid box, which bounds the partner's height in
// the rules that read the mean or the larger height. Every bound is rounded
// up, so that the float arithmetic of the link test cannot pass a pair that
// this bound excludes.
double HorizontalReach(const GroupingSettings& s, int64_t height, int64_t max_height) {
  constexpr double kSlack = 1 + 1e-5;
  double reach = std::numeric_limits<double>::infinity();
  auto bound = [&](double r) {
    if (std::isfinite(r)) reach = std::min(reach, r * kSlack + 2);
  };
  // The gap is measured against the smaller height, which is at most ours.
  if (s.max_horizontal_gap() > 0) bound(double{s.max_horizontal_gap()} * height);
  // A positive overlap fraction needs overlapping intervals.
  if (s.min_xdim_overlap() > 0) bound(0);
  // Edge, centre or indent alignment within the limit x the mean height.
  if (s.max_justification_offset() > 0) {
    const double limit =
        std::max<double>(s.max_justification_offset(), std::max(s.max_left_indent_offset(), 0.0f));
    bound(limit * (static_cast<double>(height) + static_cast<double>(max_height)) / 2);
  }
  // Aligned boxes lie within twice the larger height of each other.
  if (s.require_approx_h_align()) bound(2.0 * static_cast<double>(max_height));
  return reach;
}

// The valid boxes bucketed by centre row, each bucket ordered by left edge,
// so that the candidates of a box (centres in its window, x-intervals within
// its reach) are found without visiting every box of the window. Needed when
// many boxes share rows, such as the given detections of a dense page.
class CandidateIndex {
 public:
  CandidateIndex(const std::vector<BoxInfo>& info, int64_t band_height) : band_(band_height) {
    for (int k = 0; k < static_cast<int>(info.size()); ++k) {
      const BoxInfo& b = info[k];
      if (b.valid) entries_.push_back({Band(b.cy), b.left, b.right, b.cy, k});
    }
    std::sort(entries_.begin(), entries_.end(), [](const Entry& a, const Entry& b) {
      return a.band != b.band ? a.band < b.band : a.left != b.left ? a.left < b.left : a.k < b.k;
    });
    run_end_.resize(entries_.size());
    for (size_t p = 0; p < entries_.size(); ++p) {
      run_end_[p] = p + 1;
      const Entry& e = entries_[p];
      if (bands_.empty() || bands_.back().id != e.band) bands_.push_back({e.band, p, p, 0});
      bands_.back().end = p + 1;
      bands_.back().max_width = std::max(bands_.back().max_width, e.right - e.left);
    }
  }

  // Visits the valid boxes j with row_lo <= cy_j <= row_hi whose x-intervals
  // come within `reach` of [left, right], skipping those of the visiting
  // box's group: same(j) tells whether j is in it, test(j) tests the pair
  // and answers whether j is in it afterwards. Groups only grow, so a run of
  // neighbouring entries found in one group is remembered and jumped over
  // later; that keeps a crowd of boxes that all link from costing a test per
  // pair. The order of the visits is unspecified.
  template <typename Same, typename Test>
  void Scan(float row_lo, float row_hi, int64_t left, int64_t right, double reach, Same same,
            Test test) {
    const double x_lo = static_cast<double>(left) - reach;
    const double x_hi = static_cast<double>(right) + reach;
    auto band = std::lower_bound(bands_.begin(), bands_.end(), Band(row_lo),
                                 [](const BandRange& r, int64_t id) { return r.id < id; });
    const int64_t last = Band(row_hi);
    for (; band != bands_.end() && band->id <= last; ++band) {
      size_t p = band->begin;
      const size_t end = band->end;
      // left_j <= x_hi and right_j >= x_lo, where right_j <= left_j + max_width.
      if (std::isfinite(x_lo)) {
        const double first_left = x_lo - static_cast<double>(band->max_width);
        p = static_cast<size_t>(
            std::lower_bound(
                entries_.begin() + static_cast<std::ptrdiff_t>(p),
                entries_.begin() + static_cast<std::ptrdiff_t>(end), first_left,
                [](const Entry& e, double x) { return static_cast<double>(e.left) < x; }) -
            entries_.begin());
      }
      while (p < end && static_cast<double>(entries_[p].left) <= x_hi) {
        const Entry& e = entries_[p];
        bool mine = same(e.k);
        if (!mine && e.cy >= row_lo && e.cy <= row_hi && static_cast<double>(e.right) >= x_lo) {
          mine = test(e.k);
        }
        if (!mine) {
          ++p;
          continue;
        }
        // [p, run_end_[p]) is one group; chain the runs that follow while
        // they are ours too, then point every run head passed at the end.
        size_t q = run_end_[p];
        while (q < end && same(entries_[q].k)) q = run_end_[q];
        for (size_t h = p; h < q;) {
          const size_t next = run_end_[h];
          run_end_[h] = q;
          h = next;
        }
        p = q;
      }
    }
  }

 private:
  struct Entry {
    int64_t band, left, right;
    float cy;
    int k;
  };
  struct BandRange {
    int64_t id;
    size_t begin, end;
    int64_t max_width;
  };
  // Rows are clamped so that an unbounded window end stays a number.
  int64_t Band(float row) const {
    return static_cast<int64_t>(std::min<double>(std::floor(row), 1e18)) / band_;
  }

  int64_t band_;
  std::vector<Entry> entries_;   // by band, then left edge
  std::vector<size_t> run_end_;  // entries [p, run_end_[p]) are in one group
  std::vector<BandRange> bands_;
};

}  // namespace

void GroupBoxesIntoLinesWithDoNotLink(const std::vector<BoundingBox>& boxes,
                                      const DoNotLinkSet& do_not_link,
                                      const GroupingSettings& settings,
                                      std::vector<std::vector<int32_t>>* clusters) {
  clusters->clear();
  const int n = static_cast<int>(boxes.size());
  std::vector<BoxInfo> info;
  info.reserve(n);
  for (const BoundingBox& b : boxes) info.emplace_back(b);

  const float factor =
      settings.vertical_window_factor() > 0 ? settings.vertical_window_factor() : 0.0f;
  Forest forest(n);
  // Tests pair (i, j) and joins the two when it passes; true when joined.
  auto consider = [&](int i, int j, bool trace) {
    float height_ratio = 0;
    const char* reason = RejectReason(i, j, boxes[i], boxes[j], info[i], info[j], do_not_link,
                                      settings, &height_ratio);
    if (reason != nullptr) {
      if (trace) {
        if (reason == kHeightRatioReason) {
          VLOG(2) << "Reject " << i << ":" << j << reason << height_ratio;
        } else {
          VLOG(2) << "Reject " << i << ":" << j << reason;
        }
      }
      return;
    }
    forest.Join(i, j);
    VLOG(2) << "Added (" << i << ", " << j << "), " << BoundingBoxToString(boxes[i]) << " --- "
            << BoundingBoxToString(boxes[j]);
  };

  if (VLOG_IS_ON(2)) {
    // Every decision is logged, in a fixed order: tallest box first (larger
    // index first among equal heights), candidates by ascending centre.
    std::vector<std::pair<int64_t, int>> by_height;
    std::vector<std::pair<float, int>> by_center;
    by_height.reserve(n);
    by_center.reserve(n);
    for (int k = 0; k < n; ++k) {
      by_height.emplace_back(info[k].height, k);
      by_center.emplace_back(info[k].cy, k);
    }
    std::sort(by_height.begin(), by_height.end(), std::greater<>());
    std::sort(by_center.begin(), by_center.end());
    for (const auto& visited : by_height) {
      const int i = visited.second;
      const BoxInfo& a = info[i];
      if (!a.valid) {
        VLOG(2) << "Skipping non-valid bounding box for " << i;
        continue;
      }
      const float w = factor * static_cast<float>(a.height);
      const float lo = std::max(a.cy - w - 1, 0.0f);
      const float hi = a.cy + w + 1;
      VLOG(2) << "boxes[" << i << "]: " << BoundingBoxToString(boxes[i]);
      auto pos =
          std::lower_bound(by_center.begin(), by_center.end(), std::make_pair(std::floor(lo), -1));
      for (; pos != by_center.end() && !(pos->first > hi); ++pos) {
        const int j = pos->second;
        if (j == i) continue;
        if (!info[j].valid) {
          VLOG(2) << "Skipping non-valid bounding box for " << j;
          continue;
        }
        consider(i, j, true);
      }
    }
  } else {
    // The groups are the connected components of the passed links, whatever
    // the order of the tests, so only the candidates that can pass are
    // tested, and pairs already joined are not tested again.
    std::vector<int64_t> heights;
    int64_t max_height = 0;
    for (const BoxInfo& b : info) {
      if (!b.valid) continue;
      heights.push_back(b.height);
      max_height = std::max(max_height, b.height);
    }
    // Bands about as tall as a typical window half, so that a window spans
    // few bands and a band holds few rows outside the window.
    int64_t band_height = 1;
    if (!heights.empty()) {
      std::nth_element(heights.begin(), heights.begin() + heights.size() / 2, heights.end());
      const double median = static_cast<double>(heights[heights.size() / 2]);
      band_height = static_cast<int64_t>(std::max(1.0, std::min(median, factor * median + 1)));
    }
    CandidateIndex index(info, band_height);
    for (int i = 0; i < n; ++i) {
      const BoxInfo& a = info[i];
      if (!a.valid) continue;
      const float w = factor * static_cast<float>(a.height);
      const float lo = std::floor(std::max(a.cy - w - 1, 0.0f));
      const float hi = a.cy + w + 1;
      const double reach = HorizontalReach(settings, a.height, max_height);
      int root = forest.Find(i);
      index.Scan(
          lo, hi, a.left, a.right, reach, [&](int j) { return forest.Find(j) == root; },
          [&](int j) {
            consider(i, j, false);
            root = forest.Find(i);
            return forest.Find(j) == root;
          });
    }
  }

  std::vector<int32_t> label(n, -1);
  int32_t next_label = 0;
  for (int k = 0; k < n; ++k) {
    if (forest.IsRoot(k)) {
      label[k] = next_label++;
      VLOG(2) << k << " is a head with new label " << label[k];
    }
  }
  clusters->resize(next_label);
  for (int k = n - 1; k >= 0; --k) {
    const int root = forest.Find(k);
    CHECK_NE(-1, root);
    VLOG(2) << k << " has head " << root << " and will be given label " << label[root];
    label[k] = label[root];
  }
  for (int k = 0; k < n; ++k) (*clusters)[label[k]].push_back(k);
  VLOG(2) << "Num clusters in list: " << clusters->size();
}

void GroupBoxesIntoLines(const std::vector<BoundingBox>& boxes, const GroupingSettings& settings,
                         std::vector<std::vector<int32_t>>* clusters) {
  GroupBoxesIntoLinesWithDoNotLink(boxes, DoNotLinkSet(), settings, clusters);
}

bool ApproxHorizontallyAligned(const BoundingBox& a, const BoundingBox& b) {
  const double h_max = std::max(a.height(), b.height());
  const double h_min = std::min(a.height(), b.height());
  const double right_a = static_cast<double>(a.left()) + a.width(),
               right_b = static_cast<double>(b.left()) + b.width();
  const double bottom_a = static_cast<double>(a.top()) + a.height(),
               bottom_b = static_cast<double>(b.top()) + b.height();
  const double hgap = std::max<double>(a.left(), b.left()) - std::min(right_a, right_b);
  const double vgap = std::max<double>(a.top(), b.top()) - std::min(bottom_a, bottom_b);
  if (hgap > 2 * h_max) return false;
  if (vgap > 0.25 * h_max) return false;
  const double rel = RelativeSizeDifference(a.height(), b.height());
  if (rel <= 1) return vgap < 0 && -vgap > 0.5 * h_max;
  if (hgap >= h_min) return false;
  return std::fabs(static_cast<double>(a.top()) - b.top()) < 0.5 * h_min ||
         std::fabs(bottom_a - bottom_b) < 0.5 * h_min;
}

double RelativeSizeDifference(double s1, double s2) {
  CHECK_GE(s1, 0);
  CHECK_GE(s2, 0);
  return std::fabs(s1 - s2) / (std::min(s1, s2) + 1);
}

void FitLineToPoints(const std::vector<std::pair<float, float>>& points,
                     const std::vector<int32_t>& indices, float* offset, float* angle,
                     FittedLine* line) {
  double sx = 0, sy = 0, sxx = 0, syy = 0, sxy = 0;
  for (int32_t index : indices) {
    CHECK(index >= 0 && static_cast<size_t>(index) < points.size());
    const float x = points[index].first, y = points[index].second;
    sx += x;
    sy += y;
    sxx += x * x;
    syy += y * y;
    sxy += x * y;
  }
  const double n = static_cast<double>(indices.size());
  const double r = 1 / n;
  const double cxx = (sxx - sx * sx * r) * r;
  const double cyy = (syy - sy * sy * r) * r;
  const double cxy = (sxy - sx * sy * r) * r;
  double u, v;
  if (std::fabs(cyy) > std::fabs(cxx)) {
    u = cyy;
    v = -cxy;
  } else {
    u = -cxy;
    v = cxx;
  }
  float a = static_cast<float>(atan2(-u, v) * 57.29577951308232);
  if (std::fabs(v) < 1e-8) {
    a = 90;
    *offset = static_cast<float>(sy / n);
  } else {
    if (a > 90) a -= 180;
    if (a < -90) a += 180;
    // The intercept of y = tan(angle) x + b through the mean point: the
    // normal (u, v) gives the slope -u / v.
    *offset = static_cast<float>((sy + (u / v) * sx) / n);
  }
  *angle = a;
  if (line != nullptr) {
    const double norm = std::sqrt(u * u + v * v);
    line->nx = static_cast<float>(u / norm);
    line->ny = static_cast<float>(v / norm);
    line->c = static_cast<float>((line->nx * sx + line->ny * sy) / n);
  }
}

void LayoutUtil::GroupCharBoxesIntoLines(const std::vector<BoundingBox>& char_boxes,
                                         const GroupingSettings& settings,
                                         std::vector<BoundingBox>* line_boxes,
                                         std::vector<std::vector<int32_t>>* char_box_line_mapping) {
  std::vector<std::vector<int32_t>> clusters;
  GroupBoxesIntoLines(char_boxes, settings, &clusters);
  line_boxes->clear();
  char_box_line_mapping->clear();
  for (std::vector<int32_t>& cluster : clusters) {
    std::vector<BoundingBox> members;
    members.reserve(cluster.size());
    for (int32_t k : cluster) members.push_back(char_boxes[k]);
    BoundingBox line_box;
    GetEnclosingBoundingBox(members, &line_box);
    // Character boxes without area (they come from detectors and the host)
    // make a line without area: such a line is left out rather than aborting.
    if (line_box.width() <= 0 || line_box.height() <= 0) continue;
    CHECK_GT(line_box.width(), 0);
    CHECK_GT(line_box.height(), 0);
    char_box_line_mapping->push_back(std::move(cluster));
    line_boxes->push_back(line_box);
  }
  CHECK(line_boxes->size() == char_box_line_mapping->size());
}

}  // namespace scene
}  // namespace ocr
