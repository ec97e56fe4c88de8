/*
 * Builds and applies 3x3 projective matrices, stored row by row and acting on (x, y, 1). A mapping
 * between two quadrilaterals goes through the unit square: the source's square mapping is undone,
 * then the destination's is applied. MapPoint divides by w, so a common factor over a whole matrix
 * does not change where points land.
 */
#include "barcode/common/perspective_transform.h"

#include <cstddef>

namespace barcode {

PerspectiveTransform::PerspectiveTransform(float m00, float m01, float m02, float m10, float m11,
                                           float m12, float m20, float m21, float m22)
    : m{m00, m01, m02, m10, m11, m12, m20, m21, m22} {}

bool PerspectiveTransform::FromUnitSquare(float x0, float y0, float x1, float y1, float x2,
                                          float y2, float x3, float y3, PerspectiveTransform* out) {
  const float dx3 = x0 - x1 + x2 - x3;
  const float dy3 = y0 - y1 + y2 - y3;
  // Both sums are zero just when the corners form a parallelogram; the mapping is then affine and
  // its bottom row is 0, 0, 1. Corners (0,0), (2,0), (3,1), (1,1) give 0 - 2 + 3 - 1 = 0 and 0 - 0
  // + 1 - 1 = 0.
  if (dx3 == 0 && dy3 == 0) {
    *out = PerspectiveTransform(x1 - x0, x2 - x1, x0, y1 - y0, y2 - y1, y0, 0, 0, 1);
    return true;
  }
  const float dx1 = x1 - x2, dx2 = x3 - x2, dy1 = y1 - y2, dy2 = y3 - y2;
  // Cross product of the two edges meeting at corner 2; it is zero when corners 1, 2 and 3 lie on
  // one line.
  const float denominator = dx1 * dy2 - dx2 * dy1;
  if (denominator == 0) return false;
  const float m20 = (dx3 * dy2 - dx2 * dy3) / denominator;
  const float m21 = (dx1 * dy3 - dx3 * dy1) / denominator;
  *out = PerspectiveTransform(x1 - x0 + m20 * x1, x3 - x0 + m21 * x3, x0, y1 - y0 + m20 * y1,
                              y3 - y0 + m21 * y3, y0, m20, m21, 1);
  return true;
}

bool PerspectiveTransform::FromQuadrilaterals(const float src[8], const float dst[8],
                                              PerspectiveTransform* out) {
  PerspectiveTransform square_to_src, square_to_dst;
  if (!FromUnitSquare(src[0], src[1], src[2], src[3], src[4], src[5], src[6], src[7],
                      &square_to_src)) {
    return false;
  }
  // The adjugate is the inverse times the determinant, and that factor cancels in the division by
  // w, so it can stand in for the inverse.
  const PerspectiveTransform src_to_square = square_to_src.Adjugate();
  if (!FromUnitSquare(dst[0], dst[1], dst[2], dst[3], dst[4], dst[5], dst[6], dst[7],
                      &square_to_dst)) {
    return false;
  }
  *out = square_to_dst.Compose(src_to_square);
  return true;
}

PerspectiveTransform PerspectiveTransform::Adjugate() const {
  const float* a = m;
  return PerspectiveTransform(
      a[4] * a[8] - a[5] * a[7], a[2] * a[7] - a[1] * a[8], a[1] * a[5] - a[2] * a[4],
      a[5] * a[6] - a[3] * a[8], a[0] * a[8] - a[2] * a[6], a[2] * a[3] - a[0] * a[5],
      a[3] * a[7] - a[4] * a[6], a[1] * a[6] - a[0] * a[7], a[0] * a[4] - a[1] * a[3]);
}

PerspectiveTransform PerspectiveTransform::Compose(const PerspectiveTransform& other) const {
  PerspectiveTransform r;
  for (int i = 0; i < 3; ++i) {
    for (int j = 0; j < 3; ++j) {
      r.m[i * 3 + j] =
          m[i * 3] * other.m[j] + m[i * 3 + 1] * other.m[3 + j] + m[i * 3 + 2] * other.m[6 + j];
    }
  }
  return r;
}

bool PerspectiveTransform::Invert(PerspectiveTransform* out) const {
  const float det = m[0] * (m[4] * m[8] - m[5] * m[7]) - m[1] * (m[3] * m[8] - m[5] * m[6]) +
                    m[2] * (m[3] * m[7] - m[4] * m[6]);
  if (det == 0) return false;
  PerspectiveTransform adj = Adjugate();
  // Dividing by the determinant gives the exact inverse, not just a multiple of it.
  for (float& v : adj.m) v /= det;
  *out = adj;
  return true;
}

bool PerspectiveTransform::MapPoint(float* x, float* y) const {
  const float w = m[6] * *x + m[7] * *y + m[8];
  if (w == 0) return false;
  // Both results are computed before either is stored, since the second still needs the original
  // x.
  const float nx = (m[0] * *x + m[1] * *y + m[2]) / w;
  const float ny = (m[3] * *x + m[4] * *y + m[5]) / w;
  *x = nx;
  *y = ny;
  return true;
}

bool PerspectiveTransform::MapPoints(std::vector<float>* points) const {
  // An unpaired last value is left alone, and an empty vector succeeds.
  for (size_t i = 0; i + 1 < points->size(); i += 2) {
    if (!MapPoint(&(*points)[i], &(*points)[i + 1])) return false;
  }
  return true;
}

}  // namespace barcode
