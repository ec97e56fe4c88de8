// Robust fitting of a straight text line through a group of rotated boxes,
// and the line's box. Box merging asks which boxes of a candidate line really
// lie on one straight line and what that line is; the layout code builds its
// line boxes from words with the same routines.
//
// Box groups are a vector of boxes plus int32 indices into it; an index
// outside the vector is fatal. Every random sampling reseeds its own
// generator, so results depend only on the arguments. Reentrant, no state.
#ifndef OCR_SCENE_DETECTION_DETECTOR_LINE_FITTING_UTIL_H_
#define OCR_SCENE_DETECTION_DETECTOR_LINE_FITTING_UTIL_H_

#include <stdint.h>

#include <utility>
#include <vector>

#include "ocr/scene/proto/image_portable.pb.h"

namespace ocr {
namespace scene {

// The degree-to-radian factor of the detector's box geometry, in single
// precision as the stored detections were computed with it.
constexpr float kDetectorDegToRad = 0.017453292f;

// Centre of a box turned about its top-left corner: the sine and cosine in
// single precision, the products and sums in double, stored as float.
std::pair<float, float> DetectorBoxCenter(const BoundingBox& box);

// A traced or fitted text line: the line is nx * x + ny * y = rho with
// (nx, ny) of unit length; travelling along it goes in direction (-ny, nx).
// The sums collect the points added by AddPointsAndRefit.
struct LineAccumulator {
  float sum_x = 0, sum_y = 0;
  float sum_xx = 0, sum_yy = 0, sum_xy = 0;
  float nx = 0, ny = 0, rho = 0;
  int32_t count = 0;

  // Adds the points to the sums; once more than `min_refit_points` points
  // are in, re-estimates the line from the sums. The new normal keeps the
  // side of the old one, so the direction of travel does not flip.
  void AddPointsAndRefit(const std::vector<std::pair<float, float>>& points,
                         int32_t min_refit_points);
};

class DetectorLineFitting {
 public:
  // Sample-and-count fit through the box centres. *mean_height receives the
  // mean box height. With fewer than `min_points` (or fewer than two) boxes
  // the line is the mean box angle through the mean centre and every index
  // is an inlier. Otherwise up to `iterations` lines through two distinct
  // sampled centres are tried (inliers closer than max(mean height x
  // `inlier_distance_factor`, 1.5)): the first whose inlier share reaches
  // `accept_fraction` wins and every index is reported as an inlier; else the
  // line of the best sample is fitted and its inliers and outliers are
  // appended in list order, unless its share is below `min_inlier_fraction`:
  // then every index goes to the outliers and angle, offset and line are left
  // as they were. The offset is the intercept b of y = tan(angle) x + b.
  // Both lists and `line` must not be null (fatal).
  static void FitLineWithRansac(const std::vector<BoundingBox>& boxes,
                                const std::vector<int32_t>& indices, int32_t min_points,
                                int32_t iterations, std::vector<int32_t>* inlier_output_list,
                                std::vector<int32_t>* outlier_output_list, float* line_angle,
                                float* line_offset, float inlier_distance_factor,
                                float accept_fraction, float min_inlier_fraction,
                                LineAccumulator* line, float* mean_height);

  // Least-median fit through the centres (`use_centers`) or the rotated
  // bottom-left corners. With fewer than `min_points` or two boxes, or no
  // iteration, *line_angle is the mean box angle, every index is an inlier,
  // and offset and line are not written. Otherwise the sample with the
  // smallest median distance wins; points closer than max(median x
  // `median_factor`, 1.5) are its inliers (in distance order when
  // `full_sort`, else in the order the median selection leaves), appended to
  // the inlier list, the rest to the outlier list. `line` may be null.
  static void FitLineWithInliers(const std::vector<BoundingBox>& boxes,
                                 const std::vector<int32_t>& indices, bool use_centers,
                                 int32_t min_points, int32_t iterations, bool full_sort,
                                 std::vector<int32_t>* inlier_output_list,
                                 std::vector<int32_t>* outlier_output_list, float median_factor,
                                 float* line_angle, float* line_offset, float* mean_height,
                                 LineAccumulator* line);

  // *output_box becomes the union of the listed boxes taken in the frame of
  // the first box turned to `angle` (folded to within 90 degrees of the first
  // box's angle, so the reading direction is kept). An empty list leaves
  // *output_box unchanged.
  static void UnionRotatedBoxes(const std::vector<BoundingBox>& boxes,
                                const std::vector<int32_t>& indices, BoundingBox* output_box,
                                float angle);

  // The line box: the union at `angle` gives the angle and *union_height;
  // the box runs along `line` from the outermost projected centre to the
  // other, half a box width beyond each, grown by min(mean height, length) x
  // `end_extension`, and is mean height x (1 + top + bottom extension) high,
  // the top extension above the line. Conversions to int32 saturate (NaN
  // gives 0). `indices` must not be empty (fatal).
  static void UnionBoxesAlongLine(const std::vector<BoundingBox>& boxes,
                                  const std::vector<int32_t>& indices, const LineAccumulator& line,
                                  BoundingBox* output_box, float* union_height, float angle,
                                  float end_extension, float top_extension, float bottom_extension);

  // The line through the mean centre of the listed boxes at their mean
  // angle: *line_angle, *line_offset and line's normal and rho (the plain fit
  // of FitLineWithRansac). `indices` must not be empty.
  static void FitMeanAngleLine(const std::vector<BoundingBox>& boxes,
                               const std::vector<int32_t>& indices, float* line_angle,
                               float* line_offset, LineAccumulator* line);
};

}  // namespace scene
}  // namespace ocr

#endif  // OCR_SCENE_DETECTION_DETECTOR_LINE_FITTING_UTIL_H_
