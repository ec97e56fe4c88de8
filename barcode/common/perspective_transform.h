// A 3x3 projective mapping built from four point pairs; the 2D readers map
// module coordinates into the image with it.
#ifndef BARCODE_COMMON_PERSPECTIVE_TRANSFORM_H_
#define BARCODE_COMMON_PERSPECTIVE_TRANSFORM_H_

#include <vector>

namespace barcode {

class PerspectiveTransform {
 public:
  // All zeros.
  PerspectiveTransform() = default;
  PerspectiveTransform(float m00, float m01, float m02, float m10, float m11, float m12, float m20,
                       float m21, float m22);

  // Maps (0,0), (1,0), (1,1), (0,1) to the four points in that order. False
  // for a degenerate quadrilateral.
  static bool FromUnitSquare(float x0, float y0, float x1, float y1, float x2, float y2, float x3,
                             float y3, PerspectiveTransform* out);

  // Maps source corner i to destination corner i (src/dst hold x0, y0, ...,
  // x3, y3). False when either quadrilateral is degenerate.
  static bool FromQuadrilaterals(const float src[8], const float dst[8], PerspectiveTransform* out);

  // Transpose of the cofactor matrix.
  PerspectiveTransform Adjugate() const;
  // this * other: applying the result applies `other` first.
  PerspectiveTransform Compose(const PerspectiveTransform& other) const;
  // The inverse; false when the determinant is exactly 0.
  bool Invert(PerspectiveTransform* out) const;

  // Transforms the (x, y) pairs of `points` in place, in order. False at the
  // first pair that maps to infinity (earlier pairs are already mapped).
  bool MapPoints(std::vector<float>* points) const;
  // One point; false when it maps to infinity (then unchanged).
  bool MapPoint(float* x, float* y) const;

  float m[9] = {0, 0, 0, 0, 0, 0, 0, 0, 0};
};

}  // namespace barcode

#endif  // BARCODE_COMMON_PERSPECTIVE_TRANSFORM_H_
