/*
 * Implements the plane geometry the engine calculates with: box growth, overlap and containment,
 * line intersection and distance, interpolation, and two power-of-two helpers. Both box types grow
 * through the one ExtendBy template, whose treatment of an invalid box lets a caller start from an
 * empty box and add points one by one. Each function works on its arguments or its own object and
 * shares no state, so calls may come in any order. Degenerate input yields an empty box, zero or a
 * non-finite number, not an error.
 */
#include "ocr/scene/line_detector/geometry.h"

#include <algorithm>
#include <cmath>

namespace kyro {

namespace {

// Grows an integer or float box to take in p; an invalid box becomes p.
template <typename B, typename P>
void ExtendBy(B* b, P p) {
  if (!b->IsValid()) {
    *b = {p.x, p.y, p.x, p.y};
    return;
  }
  b->left = std::min(b->left, p.x);
  b->top = std::min(b->top, p.y);
  b->right = std::max(b->right, p.x);
  b->bottom = std::max(b->bottom, p.y);
}

}  // namespace

void Box::Extend(Point2i p) { ExtendBy(this, p); }

bool Box::Contains(const Box& o) const {
  return o.left >= left && o.top >= top && o.right <= right && o.bottom <= bottom;
}

bool Box::StrictlyContains(const Box& o) const {
  return left < o.left && top < o.top && o.right < right && o.bottom < bottom;
}

void Box::Union(const Box& o) {
  // The other box has to be valid: its corners go in as plain points, so an empty one would add
  // (1, 1) and (-1, -1).
  Extend({o.left, o.top});
  Extend({o.right, o.bottom});
}

void Box::Intersect(const Box& o) {
  // The test uses >= because edges are inclusive: {0, 0, 4, 4} and {4, 4, 9, 9} share the single
  // pixel {4, 4, 4, 4}.
  if (right >= o.left && o.right >= left && bottom >= o.top && o.bottom >= top) {
    left = std::max(left, o.left);
    top = std::max(top, o.top);
    right = std::min(right, o.right);
    bottom = std::min(bottom, o.bottom);
  } else {
    SetEmpty();
  }
}

void Box::Expand(Point2i d1, Point2i d2) {
  left += d1.x;
  top += d1.y;
  right += d2.x;
  bottom += d2.y;
}

Point2i Box::Center() const {
  // In 64 bits so that boxes near the int32 limits cannot overflow.
  return {static_cast<int32_t>((int64_t{left} + right) / 2),
          static_cast<int32_t>((int64_t{top} + bottom) / 2)};
}

void FloatBox::Extend(Point2f p) { ExtendBy(this, p); }

void FloatBox::Grow(Point2f d) {
  left -= d.x;
  top -= d.y;
  right += d.x;
  bottom += d.y;
}

bool FloatBox::Contains(Point2f p) const {
  return left <= p.x && p.x <= right && top <= p.y && p.y <= bottom;
}

namespace {

// A NaN fails both comparisons and comes back as NaN, so clamping does not remove it.
float ClampInto(float v, float lo, float hi) { return v < lo ? lo : std::min(v, hi); }

}  // namespace

FloatBox FloatBox::ClampSegment(const FloatBox& s) const {
  return {ClampInto(s.left, left, right), ClampInto(s.top, top, bottom),
          ClampInto(s.right, left, right), ClampInto(s.bottom, top, bottom)};
}

int FloatBox::Corners(Point2f X, Point2f Y1, Point2f Y2, Point2f* out) const {
  out[0] = X * left + Y1 * top;
  out[1] = X * right + Y2 * top;
  out[2] = X * right + Y2 * bottom;
  out[3] = X * left + Y1 * bottom;
  return 4;
}

Point2f Quad::Center(const Quad& q) {
  return (q.corner[0] + q.corner[1] + q.corner[2] + q.corner[3]) * 0.25f;
}

Point2f Affine2f::Apply(const Affine2f& a, Point2f p) {
  return {a.m[0] * p.x + a.m[2] * p.y + a.m[4], a.m[1] * p.x + a.m[3] * p.y + a.m[5]};
}

Point2f Scale(Point2f v, float s) { return v * s; }

float Length(Point2f v) { return std::sqrt(std::fma(v.x, v.x, v.y * v.y)); }

float LengthSquared(Point2f v) { return v.x * v.x + v.y * v.y; }

float Distance(Point2f a, Point2f b) { return Length(a - b); }

Point2f Normalize(Point2f v, float* length) {
  float len = Length(v);
  if (length != nullptr) *length = len;
  return {v.x / len, v.y / len};
}

Point2f Lerp(Point2f a, Point2f b, float t) {
  return {std::fma(b.x - a.x, t, a.x), std::fma(b.y - a.y, t, a.y)};
}

Point2f Mix(Point2f a, Point2f b, float t) {
  float s = 1.0f - t;
  return {std::fma(a.x, s, b.x * t), std::fma(a.y, s, b.y * t)};
}

Point2f IntersectLines(Point2f A, Point2f G, Point2f C, Point2f E) {
  // The offset from C to the meeting point has no cross product with E, which leaves one equation
  // for t. The divisor is the cross product of G and E, zero when they are parallel.
  float t = ((A.y - C.y) * E.x - (A.x - C.x) * E.y) / (G.x * E.y - G.y * E.x);
  return A + G * t;
}

float SignedDistanceToLine(Point2f P, Point2f Q, Point2f R) {
  Point2f D = Q - R;
  float len = Length(D);
  if (len < 0.1f) return 0.0f;
  return std::fma(D.x, P.y - Q.y, -(D.y * (P.x - Q.x))) / len;
}

int32_t DistanceSquaredInt(Point2i p, Point2i q) {
  int64_t dx = int64_t{p.x} - q.x;
  int64_t dy = int64_t{p.y} - q.y;
  // The sum is formed in 64 bits and cut to 32 through unsigned, which avoids signed overflow.
  return static_cast<int32_t>(static_cast<uint32_t>(dx * dx + dy * dy));
}

int32_t DistanceInt(Point2i p, Point2i q) {
  // Reading the value as unsigned restores sums from 2^31 up to 2^32, which the int32 result holds
  // as negative numbers.
  float d = std::sqrt(static_cast<float>(static_cast<uint32_t>(DistanceSquaredInt(p, q))));
  return static_cast<int32_t>(d);
}

int32_t FloorLog2(uint32_t n) {
  int32_t shifts = 0;
  // Counts the bits up to the highest set one: 10 takes four shifts, so the result is 3.
  while (n != 0) {
    n >>= 1;
    ++shifts;
  }
  return shifts == 0 ? 0 : shifts - 1;
}

uint64_t NextPowerOfTwo(uint64_t n) {
  // Above 2^63 the doubling below would shift p to 0 and never end.
  if (n == 0 || n > (uint64_t{1} << 63)) return 0;
  uint64_t p = 1;
  while (p < n) p <<= 1;
  return p;
}

}  // namespace kyro
