/*
 * Follows a straight text line through a sparse grid of cells, gathering box indices into a chain.
 * Each step of TraceLine marks cells around and ahead of the current point through
 * AddCandidateCell, tests the boxes the grid lists for them, and walks the survivors outwards,
 * moving the point as it accepts. The visited set is shared by the steps, so a cell is looked up
 * at most once, and the running means and the chain carry over from step to step. Tracing stops at
 * the first step that accepts nothing.
 */
#include "ocr/scene/detection/detector_line_tracing.h"

#include <algorithm>
#include <cmath>
#include <set>
#include <utility>
#include <vector>

#include "base/logging.h"
#include "base/stringprintf.h"
#include "ocr/scene/internal/box_util.h"

namespace ocr {
namespace scene {
namespace {

// Bounds on the look-ahead steps and band samples of one step. With cells of
// the configured size (twice the mean box) both are 1 or 2; only cells far
// smaller than a box reach the bounds, and then the settings must not make a
// step loop over millions of cells.
constexpr int32_t kMaxLookAheadSteps = 64;
constexpr int32_t kMaxBandSamples = 64;

std::string BoxText(const BoundingBox& b) {
  return StringPrintf("%d %d - %d %d [%f] - %f", b.left(), b.top(), b.width(), b.height(),
                      b.angle(), static_cast<float>(b.height()));
}

// The middle points of the box's left and right edges (the half height in
// integers, as the boxes store it).
void EdgeMiddles(const BoundingBox& b, float* lx, float* ly, float* rx, float* ry) {
  const float a = b.angle() * kDetectorDegToRad;
  const float s = std::sin(a), c = std::cos(a);
  const int32_t half = b.height() / 2;
  *lx = b.left() - s * half;
  *ly = b.top() + c * half;
  *rx = *lx + c * b.width();
  *ry = *ly + s * b.width();
}

int32_t CeilAtLeastOne(float v, int32_t limit) {
  return std::clamp(TruncateToInt(std::ceil(v)), 1, limit);
}

}  // namespace

void AddCandidateCell(int64_t column, int64_t row, std::set<CellKey>* step_cells,
                      CellSet* visited_cells, int32_t rows) {
  const CellKey key = MakeCellKey(column, row, rows);
  if (!visited_cells->insert(key).second) return;
  // The ordered set lets TraceLine visit cells by ascending key, so equal inputs give the same
  // candidate order whatever the order of the hash set.
  step_cells->insert(key);
}

void TraceLine(const std::vector<BoundingBox>& boxes, int32_t seed, float* mean_width,
               float* mean_height, const CellGrid& grid,
               const RegionProposalTextDetectorSettings& settings, int32_t cols, int32_t rows,
               float cell_width, float cell_height, LineAccumulator* line, std::set<int32_t>* chain,
               CellSet* visited_cells) {
  CHECK(seed >= 0 && static_cast<size_t>(seed) < boxes.size());
  const float ratio = settings.inlier_distance_ratio();
  const float max_height_ratio = settings.max_height_ratio();
  const float max_step_widths = settings.max_step_widths();
  const float max_gap_widths = settings.max_gap_widths();
  const float inv_cell_width = 1 / cell_width, inv_cell_height = 1 / cell_height;

  const std::pair<float, float> seed_center = DetectorBoxCenter(boxes[seed]);
  float px = seed_center.first, py = seed_center.second;
  const BoundingBox* reference = &boxes[seed];
  const float m = std::min(cell_width, cell_height);
  // Both counts are fixed from the means as they stand at the start and are not adjusted as the
  // means move. With max_step_widths 2, a mean width of 20 and a smaller cell side of 30, 40 / 30
  // rounds up to 2 steps.
  const int32_t look_ahead = CeilAtLeastOne(max_step_widths * *mean_width / m, kMaxLookAheadSteps);
  const int32_t band = CeilAtLeastOne(ratio * *mean_height / m, kMaxBandSamples);

  std::vector<std::pair<int64_t, int64_t>> seed_cells;
  std::vector<LineCandidate> candidates;
  std::vector<std::pair<float, float>> points;
  for (int32_t step = 0;; ++step) {
    std::set<CellKey> step_cells;
    seed_cells.clear();
    auto add_seed_cell = [&](float x, float y) {
      const int64_t c = TruncateToInt(x * inv_cell_width), r = TruncateToInt(y * inv_cell_height);
      AddCandidateCell(c, r, &step_cells, visited_cells, rows);
      // A cell seen in an earlier step stays a starting point for the look-ahead; only its lookup
      // in the grid is skipped.
      seed_cells.push_back({c, r});
    };
    add_seed_cell(px, py);
    for (int32_t i = 1; i <= band; ++i) {
      // Samples lie in pairs on both sides of the line, the widest first. With mean height 20,
      // ratio 0.5 and band 2 they are 10 and 5 away.
      const float x = *mean_height * static_cast<float>(1.0 / i);
      add_seed_cell(px + x * line->nx * ratio, py + x * line->ny * ratio);
      add_seed_cell(px - x * line->nx * ratio, py - x * line->ny * ratio);
    }
    for (int32_t j = 1; j <= look_ahead; ++j) {
      for (const auto& [c, r] : seed_cells) {
        const int64_t cc = std::lround(static_cast<float>(c) - line->ny * static_cast<float>(j));
        const int64_t rr = std::lround(static_cast<float>(r) + line->nx * static_cast<float>(j));
        if (cc < 0 || cc >= cols || rr < 0 || rr >= rows) continue;
        AddCandidateCell(cc, rr, &step_cells, visited_cells, rows);
        // The two mixed cells fill the corners of a diagonal move, which would otherwise pass
        // between them.
        AddCandidateCell(c, rr, &step_cells, visited_cells, rows);
        AddCandidateCell(cc, r, &step_cells, visited_cells, rows);
      }
    }

    candidates.clear();
    const float nx = line->nx, ny = line->ny, rho = line->rho;
    for (CellKey key : step_cells) {
      auto it = grid.find(key);
      if (it == grid.end()) continue;
      for (int32_t b : it->second) {
        CHECK(b >= 0 && static_cast<size_t>(b) < boxes.size());
        const BoundingBox& box = boxes[b];
        const auto [x, y] = DetectorBoxCenter(box);
        const float h = static_cast<float>(box.height());
        const float e = std::fabs(nx * x + (ny * y - rho));
        if (e > ratio * *mean_height) {
          VLOG(2) << "Proj Far ref: " << b << " " << BoxText(box) << " " << e << " mh "
                  << *mean_height;
          continue;
        }
        // The box must also be close by its own height: with ratio 0.5, mean height 20 and
        // distance 8, a box 12 high passes the first test (8 <= 10) but fails here (8 > 6).
        if (e > ratio * h) {
          VLOG(2) << "Proj Far cur: " << b << " " << BoxText(box) << " " << e;
          continue;
        }
        if (max_height_ratio > 0) {
          const float hr = std::max(*mean_height / h, h / *mean_height);
          if (hr > max_height_ratio) {
            VLOG(2) << "Height ratio: " << b << " " << BoxText(box) << " " << hr << " "
                    << *mean_height;
            continue;
          }
        }
        LineCandidate cand;
        cand.center_x = x;
        cand.center_y = y;
        // The foot formulas need (nx, ny) to be of unit length. For normal (0, 1), rho 50 and
        // centre (30, 54), the foot is (30, 50).
        cand.foot_x = (ny * x - nx * y) * ny + rho * nx;
        cand.foot_y = (nx * y - ny * x) * nx + rho * ny;
        cand.distance = std::sqrt((px - cand.foot_x) * (px - cand.foot_x) +
                                  (py - cand.foot_y) * (py - cand.foot_y));
        cand.index = b;
        VLOG(2) << "Dist : " << cand.distance << " index: " << b << " line_dist " << e << " mh "
                << *mean_height;
        candidates.push_back(cand);
      }
    }
    VLOG(2) << "Step " << step << " cells " << step_cells.size() << " candidates "
            << candidates.size();
    std::stable_sort(
        candidates.begin(), candidates.end(),
        [](const LineCandidate& a, const LineCandidate& b) { return a.distance < b.distance; });

    bool accepted_any = false;
    float last = 0;
    const LineCandidate* last_accepted = nullptr;
    points.clear();
    for (const LineCandidate& cand : candidates) {
      const BoundingBox& box = boxes[cand.index];
      VLOG(2) << "Distance: " << cand.index << ": " << cand.distance << " meam_width "
              << *mean_width << " mean_height " << *mean_height;
      // The sign of the foot's offset from the point along (-ny, nx), with px and py already moved
      // by earlier acceptances of this step. The 0.1 allowance lets through a foot at the step's
      // starting point, such as the seed's, when rounding puts it slightly behind.
      const bool ahead = (cand.foot_y - py) * nx + ny * (px - cand.foot_x) >= 0 ||
                         static_cast<double>(cand.distance) <= 0.1;
      if (!ahead) {
        VLOG(2) << "Reject due direction: " << cand.index << " " << BoxText(box);
        VLOG(2) << "Projected point: " << cand.foot_x << " " << cand.foot_y;
        continue;
      }
      // Both distances are from the point where the step began, so their difference is the advance
      // since the last acceptance. With a limit of 40, distances 15 and 50 pass (35 apart), and 95
      // goes to the gap test.
      if (!(cand.distance - last < max_step_widths * *mean_width)) {
        // Not a plain step: accept a larger jump only while the facing ends
        // of the last accepted box and this one are close along the line.
        float clx, cly, crx, cry, rlx, rly, rrx, rry;
        EdgeMiddles(box, &clx, &cly, &crx, &cry);
        EdgeMiddles(*reference, &rlx, &rly, &rrx, &rry);
        const float g1 = std::fabs((clx - rrx) * -ny + (cly - rry) * nx);
        const float g2 = std::fabs((crx - rlx) * -ny + (cry - rly) * nx);
        const float limit = max_gap_widths * *mean_width;
        if (!(g1 < limit || g2 < limit)) continue;
      }
      chain->insert(cand.index);
      // For a box already in the chain, k stays the same and its size is still mixed in with
      // weight 1/k.
      const float k = static_cast<float>(chain->size());
      *mean_width = (*mean_width * (k - 1) + box.width()) / k;
      *mean_height = (*mean_height * (k - 1) + box.height()) / k;
      px = cand.foot_x;
      py = cand.foot_y;
      last = cand.distance;
      reference = &box;
      accepted_any = true;
      last_accepted = &cand;
      points.push_back({cand.center_x, cand.center_y});
    }
    if (settings.refit_line() && !points.empty()) {
      line->AddPointsAndRefit(points, settings.min_refit_points());
      // The refit may have turned or shifted the line, so the last accepted centre is projected
      // anew; otherwise the next step would start off the line.
      const float x = last_accepted->center_x, y = last_accepted->center_y;
      px = (line->ny * x - line->nx * y) * line->ny + line->rho * line->nx;
      py = (line->nx * y - line->ny * x) * line->nx + line->rho * line->ny;
    }
    if (!accepted_any) break;
  }
}

}  // namespace scene
}  // namespace ocr
