/*
 * Fits a straight line through the centres or lower-left corners of a group of rotated boxes,
 * splits the group into inliers and outliers, and builds one box along the line. Both sampling
 * fits turn the index list into a parallel list of points, try lines through random pairs and fit
 * the final line through the inliers they settle on. The unit normal and rho they produce are what
 * the line-box routine projects centres onto, so a line must be filled in before that call.
 * Running sums offer a second route to the same three values, refined as points arrive in batches.
 */
#include "ocr/scene/detection/detector_line_fitting_util.h"

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <utility>
#include <vector>

#include "base/logging.h"
#include "ocr/scene/internal/box_util.h"
#include "ocr/scene/internal/layout_util.h"
#include "util/random/acmrandom.h"

namespace ocr {
namespace scene {
namespace {

using Point = std::pair<float, float>;

// Every fit draws the same sequence, so a group always gives the same line.
constexpr uint32_t kFitSeed = 301;
// Double precision, for the plain fit only; the other box geometry here uses the single-precision
// degree factor, and exchanging the two would shift results in their last digits.
constexpr double kPi = 3.14159265358979323846;

// The sign is tested before the cast, since a negative index would turn into a huge unsigned
// value. The reference is valid only as long as the vector is not resized.
const BoundingBox& BoxAt(const std::vector<BoundingBox>& boxes, int32_t index) {
  CHECK(index >= 0 && static_cast<size_t>(index) < boxes.size()) << "box index " << index;
  return boxes[index];
}

// The box turns about its top-left corner, so the height vector (0, h) becomes (-s * h, c * h).
// With left 100, top 50, height 20 and angle 90 the foot is at about (80, 50).
Point FootPoint(const BoundingBox& box) {
  const float a = box.angle() * kDetectorDegToRad;
  const float s = std::sin(a), c = std::cos(a);
  return {box.left() - s * box.height(), box.top() + c * box.height()};
}

// Distance of p from the line through p1 and p2: the cross product and the
// length in single precision, the quotient in double.
double LineDistance(const Point& p1, const Point& p2, const Point& p) {
  const float dx = p2.first - p1.first, dy = p2.second - p1.second;
  const float cross = dx * (p.second - p1.second) - dy * (p.first - p1.first);
  const float length = std::sqrt(dx * dx + dy * dy);
  // The small term keeps the quotient finite when p1 and p2 coincide: 0 / 1e-8 gives 0 instead of
  // NaN.
  return std::fabs(static_cast<double>(cross)) / (static_cast<double>(length) + 1e-8);
}

// Two distinct positions among n >= 2 points.
void DrawPair(ACMRandom* random, int32_t n, int32_t* i1, int32_t* i2) {
  *i1 = static_cast<int32_t>(random->Next() % static_cast<uint32_t>(n));
  // Redraws until the positions differ, which would never end for n = 1; both callers therefore
  // branch off for n < 2 first.
  do {
    *i2 = static_cast<int32_t>(random->Next() % static_cast<uint32_t>(n));
  } while (*i2 == *i1);
}

// Positions index into `points`, not into the box vector. Note that the fit takes the offset
// before the angle, the reverse of this function. Only the normal and rho of `line` are replaced;
// its sums and count stay as they were.
void FitThroughPositions(const std::vector<Point>& points, const std::vector<int32_t>& positions,
                         float* angle, float* offset, LineAccumulator* line) {
  FittedLine fitted;
  FitLineToPoints(points, positions, offset, angle, line != nullptr ? &fitted : nullptr);
  if (line != nullptr) {
    line->nx = fitted.nx;
    line->ny = fitted.ny;
    line->rho = fitted.c;
  }
}

// An empty list would divide by zero, so callers must rule it out beforehand.
float MeanAngle(const std::vector<BoundingBox>& boxes, const std::vector<int32_t>& indices) {
  float sum = 0;
  for (int32_t i : indices) sum += BoxAt(boxes, i).angle();
  return sum / static_cast<float>(indices.size());
}

}  // namespace

// Half the width vector plus half the height vector, both turned by the box angle, added to the
// top-left corner. With left 100, top 50, width 40, height 20 and angle 90 the centre is about
// (90, 70).
std::pair<float, float> DetectorBoxCenter(const BoundingBox& box) {
  const float a = box.angle() * kDetectorDegToRad;
  const double s = std::sin(a), c = std::cos(a);
  const double w = box.width(), h = box.height();
  return {static_cast<float>(box.left() + 0.5 * (w * c - h * s)),
          static_cast<float>(box.top() + 0.5 * (h * c + w * s))};
}

void LineAccumulator::AddPointsAndRefit(const std::vector<std::pair<float, float>>& points,
                                        int32_t min_refit_points) {
  for (const Point& p : points) {
    sum_x += p.first;
    sum_y += p.second;
    sum_xx += p.first * p.first;
    sum_yy += p.second * p.second;
    sum_xy += p.first * p.second;
    ++count;
  }
  // The sums are already updated, so points from a call that stops here still count in a later
  // refit. With a minimum of 4, the fifth point triggers the first estimate.
  if (count <= min_refit_points) return;
  const float n = static_cast<float>(count);
  const float vy = (sum_yy - sum_y * sum_y / n) / n;
  const float vx = (sum_xx - sum_x * sum_x / n) / n;
  // This is the negated covariance of x and y, while vx and vy are the variances. For (0,0),
  // (2,1), (4,2): vx = 8/3, vy = 2/3, c = -4/3, so the normal is (-4/3, 8/3) before scaling,
  // perpendicular to slope 1/2.
  const float c = (sum_x * sum_y / n - sum_xy) / n;
  float a, b;
  // The larger variance goes into the normal. On a horizontal row vy and c are both 0, and using
  // that pair would lose the direction.
  if (std::fabs(vy) > std::fabs(vx)) {
    a = vy;
    b = c;
  } else {
    a = c;
    b = vx;
  }
  const float norm = std::sqrt(a * a + b * b);
  // Points all at one place give no direction; keep the line.
  if (!(norm > 0)) return;
  a /= norm;
  b /= norm;
  // A negative dot product with the old normal means the estimate points to the other side. On a
  // fresh accumulator the old normal is zero, so the product is 0 and the sign stays as computed.
  if (!(a * nx + b * ny >= 0)) {
    a = -a;
    b = -b;
  }
  nx = a;
  ny = b;
  // Puts the mean of all points added so far on the line.
  rho = (ny * sum_y + nx * sum_x) / n;
}

void DetectorLineFitting::FitMeanAngleLine(const std::vector<BoundingBox>& boxes,
                                           const std::vector<int32_t>& indices, float* line_angle,
                                           float* line_offset, LineAccumulator* line) {
  CHECK(!indices.empty());
  float sum_x = 0, sum_y = 0;
  for (int32_t i : indices) {
    const Point c = DetectorBoxCenter(BoxAt(boxes, i));
    sum_x += c.first;
    sum_y += c.second;
  }
  const float n = static_cast<float>(indices.size());
  const float angle = MeanAngle(boxes, indices);
  *line_angle = angle;
  // The normal is the line angle plus 90 degrees: angle 0 gives about (0, 1), and rho is then the
  // mean y.
  const double normal_angle = (static_cast<double>(angle) + 90) * kPi / 180;
  line->nx = static_cast<float>(std::cos(normal_angle));
  line->ny = static_cast<float>(std::sin(normal_angle));
  const float mean_x = sum_x / n, mean_y = sum_y / n;
  // At 90 or 270 degrees the line has no intercept, so the mean y is stored instead; the normal
  // and rho still describe the vertical line.
  if (std::fabs(std::fmod(static_cast<double>(angle), 180.0) - 90) > 1e-8) {
    *line_offset = static_cast<float>(mean_y - std::tan(angle * kPi / 180) * mean_x);
  } else {
    *line_offset = mean_y;
  }
  line->rho = (line->nx * sum_x + line->ny * sum_y) / n;
}

void DetectorLineFitting::FitLineWithRansac(
    const std::vector<BoundingBox>& boxes, const std::vector<int32_t>& indices, int32_t min_points,
    int32_t iterations, std::vector<int32_t>* inlier_output_list,
    std::vector<int32_t>* outlier_output_list, float* line_angle, float* line_offset,
    float inlier_distance_factor, float accept_fraction, float min_inlier_fraction,
    LineAccumulator* line, float* mean_height) {
  CHECK(inlier_output_list != nullptr);
  CHECK(outlier_output_list != nullptr);
  CHECK(line != nullptr);
  const int32_t n = static_cast<int32_t>(indices.size());
  // Parallel to `indices`: points[k] is the centre of box indices[k]. The sampling works on
  // positions k, which must be mapped back before they reach the output lists.
  std::vector<Point> points;
  points.reserve(n);
  float height_sum = 0;
  for (int32_t i : indices) {
    const BoundingBox& box = BoxAt(boxes, i);
    points.push_back(DetectorBoxCenter(box));
    height_sum += box.height();
  }
  // Besides the mean height nothing is written for an empty group, so the caller's angle, offset,
  // line and lists keep their old contents.
  if (n == 0) {
    *mean_height = 0;
    return;
  }
  *mean_height = height_sum / static_cast<float>(n);

  auto plain_fit = [&]() {
    FitMeanAngleLine(boxes, indices, line_angle, line_offset, line);
    inlier_output_list->insert(inlier_output_list->end(), indices.begin(), indices.end());
  };
  // Two distinct points are needed to sample a line; a single box (possible
  // with a minimum of 0 or 1 from the settings) takes the plain fit.
  if (n < min_points || n < 2) {
    plain_fit();
    return;
  }

  // The floor of 1.5 keeps small text from demanding near-perfect alignment: mean height 10 with
  // factor 0.1 gives 1, raised to 1.5, while height 30 gives 3.
  const float threshold = std::max(*mean_height * inlier_distance_factor, 1.5f);
  ACMRandom random(kFitSeed);
  std::vector<int32_t> best_inliers, best_outliers, inliers, outliers;
  for (int32_t iteration = 0; iteration < iterations; ++iteration) {
    int32_t i1, i2;
    DrawPair(&random, n, &i1, &i2);
    inliers.clear();
    outliers.clear();
    for (int32_t k = 0; k < n; ++k) {
      const double d = LineDistance(points[i1], points[i2], points[k]);
      (d < threshold ? inliers : outliers).push_back(k);
    }
    // The line is fitted through the close points only, although the whole group is reported. With
    // 10 boxes, a fraction of 0.8 and 8 close centres, the fit uses 8 and the inlier list receives
    // 10.
    if (static_cast<double>(inliers.size()) / n >= accept_fraction) {
      FitThroughPositions(points, inliers, line_angle, line_offset, line);
      inlier_output_list->insert(inlier_output_list->end(), indices.begin(), indices.end());
      return;
    }
    // Strictly greater, so the earliest sample wins a tie. The swapped-out lists are cleared at
    // the start of the next iteration.
    if (inliers.size() > best_inliers.size()) {
      best_inliers.swap(inliers);
      best_outliers.swap(outliers);
    }
  }
  if (static_cast<double>(best_inliers.size()) / n < min_inlier_fraction) {
    outlier_output_list->insert(outlier_output_list->end(), indices.begin(), indices.end());
    return;
  }
  // No iteration ran and no minimum share was asked for: a fit through no
  // points would be NaN, so take the plain line.
  if (best_inliers.empty()) {
    plain_fit();
    return;
  }
  // Maps positions back to box indices. The lists are appended to, so entries already there
  // survive.
  for (int32_t k : best_inliers) inlier_output_list->push_back(indices[k]);
  FitThroughPositions(points, best_inliers, line_angle, line_offset, line);
  for (int32_t k : best_outliers) outlier_output_list->push_back(indices[k]);
}

void DetectorLineFitting::FitLineWithInliers(const std::vector<BoundingBox>& boxes,
                                             const std::vector<int32_t>& indices, bool use_centers,
                                             int32_t min_points, int32_t iterations, bool full_sort,
                                             std::vector<int32_t>* inlier_output_list,
                                             std::vector<int32_t>* outlier_output_list,
                                             float median_factor, float* line_angle,
                                             float* line_offset, float* mean_height,
                                             LineAccumulator* line) {
  CHECK(inlier_output_list != nullptr);
  CHECK(outlier_output_list != nullptr);
  const int32_t n = static_cast<int32_t>(indices.size());
  std::vector<Point> points;
  points.reserve(n);
  float height_sum = 0;
  for (int32_t i : indices) {
    const BoundingBox& box = BoxAt(boxes, i);
    points.push_back(use_centers ? DetectorBoxCenter(box) : FootPoint(box));
    height_sum += box.height();
  }
  if (n == 0) {
    *mean_height = 0;
    return;
  }
  *mean_height = height_sum / static_cast<float>(n);
  // Fewer than two points cannot be sampled, and without an iteration there
  // is no best sample to fit through: both take the plain answer.
  if (n < min_points || n < 2 || iterations <= 0) {
    *line_angle = MeanAngle(boxes, indices);
    inlier_output_list->insert(inlier_output_list->end(), indices.begin(), indices.end());
    return;
  }

  ACMRandom random(kFitSeed);
  float best_median = FLT_MAX;
  std::vector<int32_t> best_inliers, best_outliers;
  std::vector<std::pair<double, int32_t>> distances(n);
  auto by_distance = [](const std::pair<double, int32_t>& a, const std::pair<double, int32_t>& b) {
    return a.first < b.first;
  };
  for (int32_t iteration = 0; iteration < iterations; ++iteration) {
    int32_t i1, i2;
    DrawPair(&random, n, &i1, &i2);
    for (int32_t k = 0; k < n; ++k) {
      // Each distance carries its position because the sort below reorders the array; every slot
      // is rewritten in the next iteration.
      distances[k] = {LineDistance(points[i1], points[i2], points[k]), k};
    }
    if (full_sort) {
      std::sort(distances.begin(), distances.end(), by_distance);
    } else {
      // Puts the same distance at n / 2 as the full sort, in linear time on average, but leaves
      // the rest only partitioned around it.
      std::nth_element(distances.begin(), distances.begin() + n / 2, distances.end(), by_distance);
    }
    // For even n this is the upper middle value: index 2 of 4. The two sampled points lie on their
    // own line, so with 2 or 3 points the median is about 0.
    const float median = static_cast<float>(distances[n / 2].first);
    const float threshold = std::max(median * median_factor, 1.5f);
    // Only a strictly smaller median replaces the best sample, so the first one wins ties and a
    // NaN median is never taken.
    if (median < best_median) {
      best_median = median;
      best_inliers.clear();
      best_outliers.clear();
      for (const auto& [d, k] : distances)
        (d < threshold ? best_inliers : best_outliers).push_back(k);
    }
  }
  if (best_inliers.empty()) {
    // Only NaN distances get here (no median below the largest float).
    *line_angle = MeanAngle(boxes, indices);
    inlier_output_list->insert(inlier_output_list->end(), indices.begin(), indices.end());
    return;
  }
  for (int32_t k : best_inliers) inlier_output_list->push_back(indices[k]);
  FitThroughPositions(points, best_inliers, line_angle, line_offset, line);
  for (int32_t k : best_outliers) outlier_output_list->push_back(indices[k]);
}

void DetectorLineFitting::UnionRotatedBoxes(const std::vector<BoundingBox>& boxes,
                                            const std::vector<int32_t>& indices,
                                            BoundingBox* output_box, float angle) {
  if (indices.empty()) return;
  BoundingBox frame = BoxAt(boxes, indices[0]);
  float delta = angle - frame.angle();
  // Folds by half a turn: a first box at 170 and a target of -5 give -175, which becomes 5, so the
  // frame ends at 175. One step suffices for differences up to 270 degrees.
  if (std::fabs(delta) > 90) delta += delta > 0 ? -180.0f : 180.0f;
  const Point centre = DetectorBoxCenter(frame);
  RotateBoundingBox(&frame, centre.first, centre.second, delta);
  // The union accumulates into the output, so old contents must go first. `frame` is a turned
  // copy; the first box itself still joins in the loop.
  output_box->Clear();
  for (int32_t i : indices) UnionBoundingBoxesInFrame(frame, BoxAt(boxes, i), output_box);
}

void DetectorLineFitting::UnionBoxesAlongLine(const std::vector<BoundingBox>& boxes,
                                              const std::vector<int32_t>& indices,
                                              const LineAccumulator& line, BoundingBox* output_box,
                                              float* union_height, float angle, float end_extension,
                                              float top_extension, float bottom_extension) {
  CHECK(!indices.empty());
  // Must run first: its height is saved and its angle stays in the output, while position and size
  // are overwritten at the end.
  UnionRotatedBoxes(boxes, indices, output_box, angle);
  *union_height = static_cast<float>(output_box->height());
  const float nx = line.nx, ny = line.ny, rho = line.rho;
  float ref_x = 0, ref_y = 0;
  float a_x = 0, a_y = 0, b_x = 0, b_y = 0;
  int32_t a_width = 0, b_width = 0;
  float max_forward = 0, max_backward = 0;
  float height_sum = 0;
  for (size_t k = 0; k < indices.size(); ++k) {
    const BoundingBox& box = BoxAt(boxes, indices[k]);
    const auto [cx, cy] = DetectorBoxCenter(box);
    // Drops the centre perpendicularly onto the line, which holds only for a unit normal. With
    // normal (0, 1) and rho 50, centre (30, 53) lands on (30, 50).
    const float px = ny * (ny * cx - nx * cy) + rho * nx;
    const float py = nx * (nx * cy - ny * cx) + rho * ny;
    if (k == 0) {
      ref_x = a_x = b_x = px;
      ref_y = a_y = b_y = py;
      a_width = b_width = box.width();
    } else {
      // Dividing by the larger normal component avoids a near-zero divisor. The sign of t can mean
      // opposite directions in the two branches, which is harmless because both ends are treated
      // alike below.
      const float t = std::fabs(ny) > std::fabs(nx) ? (px - ref_x) / ny : (py - ref_y) / nx;
      VLOG(2) << "xc " << cx << " yc  " << cy << " xc_p " << px << " yc_p " << py << " t " << t;
      if (t > 0 && t > max_forward) {
        max_forward = t;
        a_x = px;
        a_y = py;
        a_width = box.width();
      } else if (-t > max_backward) {
        max_backward = -t;
        b_x = px;
        b_y = py;
        b_width = box.width();
      }
    }
    height_sum += box.height();
  }
  const float mean_height = height_sum / static_cast<float>(indices.size());
  const float mx = (a_x + b_x) / 2, my = (a_y + b_y) / 2;
  const float span = std::sqrt((a_x - b_x) * (a_x - b_x) + (a_y - b_y) * (a_y - b_y));
  // Adds half of each end box's width: centres 100 apart with widths 20 and 30 give 125. A single
  // box has span 0 and yields its own width.
  float length = span + static_cast<float>(a_width + b_width) / 2;
  // The extension is the total for both ends, since the box is centred on the midpoint; the
  // minimum limits the growth of very short lines.
  length = length + std::min(mean_height, length) * end_extension;

  float theta = angle;
  const float turn = theta - BoxAt(boxes, indices[0]).angle();
  // The same fold as in UnionRotatedBoxes. The two must agree, or the corner computed below would
  // not match the angle stored in the output.
  if (std::fabs(turn) > 90) theta += turn > 0 ? -180.0f : 180.0f;
  const float h = mean_height * (top_extension + 0.5f);
  const float half_length = length / 2;
  const float s = std::sin(theta * kDetectorDegToRad), c = std::cos(theta * kDetectorDegToRad);
  // The stored corner is the pivot, so it is reached from the midpoint by going h up and half the
  // length back, both in turned axes. At theta 0, midpoint (80, 50), length 130 and h 12 give (15,
  // 38).
  output_box->set_left(TruncateToInt(mx + s * h - c * half_length));
  output_box->set_top(TruncateToInt(my - c * h - s * half_length));
  output_box->set_width(TruncateToInt(std::ceil(length)));
  output_box->set_height(
      TruncateToInt(std::ceil(mean_height * (1 + top_extension + bottom_extension))));
  VLOG(2) << "Union " << BoundingBoxToString(*output_box) << " angle " << theta << " left_diff "
          << max_forward << " right_diff " << max_backward << " line_params " << nx << " " << ny
          << " " << rho;
}

}  // namespace scene
}  // namespace ocr
