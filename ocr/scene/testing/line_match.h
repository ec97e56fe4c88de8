// Rotated rectangles and the rule by which a found text line matches a
// truth line, shared by the tests of every text detector: a found line
// matches a truth line when their intersection covers at least 0.8 of the
// truth box and at least 0.5 of the found box (so no found line may span
// two truth lines); each truth line is matched at most once. Not part of
// any deliverable.
#ifndef OCR_SCENE_TESTING_LINE_MATCH_H_
#define OCR_SCENE_TESTING_LINE_MATCH_H_

#include <cstdint>
#include <string>
#include <vector>

namespace ocr {
namespace scene {
namespace testing {

struct Point2d {
  double x = 0.0;
  double y = 0.0;
};

// A rectangle at any angle, as its four corners in order round it
// (top-left, top-right, bottom-right, bottom-left for an upright box).
// Image coordinates: x to the right, y down.
struct RotatedRect {
  Point2d corner[4];

  // The upright box x..x + w, y..y + h.
  static RotatedRect FromBox(double x, double y, double w, double h);
  // A box of width x height turned by angle_degrees about its top-left
  // corner (left, top): its width runs along (cos a, sin a), its height
  // along (-sin a, cos a). Positive angles turn clockwise on screen.
  static RotatedRect FromTopLeft(double left, double top, double width, double height,
                                 double angle_degrees);

  // The same rectangle turned by angle_degrees (clockwise on screen) about
  // `centre`.
  RotatedRect Turned(double angle_degrees, Point2d centre) const;
  Point2d Centre() const;
  double Area() const;
  // Length of the first and of the second side.
  double Width() const;
  double Height() const;
  // Angle of the first side in degrees, -180 to 180.
  double AngleDegrees() const;
};

// Area of the overlap of two rectangles (0 when they are apart or either is
// degenerate).
double IntersectionArea(const RotatedRect& a, const RotatedRect& b);

struct LineMatchRule {
  double min_truth_cover = 0.8;  // of the truth box's area
  double min_found_cover = 0.5;  // of the found box's area
};

struct LineMatchResult {
  int32_t truth_count = 0;
  int32_t found_count = 0;
  int32_t matched = 0;
  // Per found line the index of the truth line it matched, or -1.
  std::vector<int32_t> truth_of_found;
  // Per truth line the index of the found line that matched it, or -1.
  std::vector<int32_t> found_of_truth;

  // matched / truth_count (1 when there is no truth line).
  double Recall() const;
  // matched / found_count (1 when nothing was found).
  double Precision() const;
  // "recall R precision P (matched M of T truth, F found)".
  std::string Summary() const;
};

// Matches found lines to truth lines in found order: each found line takes
// the first truth line not matched yet that it covers by the rule.
LineMatchResult MatchLines(const std::vector<RotatedRect>& truth,
                           const std::vector<RotatedRect>& found,
                           const LineMatchRule& rule = LineMatchRule());

}  // namespace testing
}  // namespace scene
}  // namespace ocr

#endif  // OCR_SCENE_TESTING_LINE_MATCH_H_
