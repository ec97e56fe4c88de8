// Plane geometry of the engine: integer and float boxes, points, quads, one
// affine map and two size helpers. Nothing here allocates or fails.
//
// All float work is single precision. Lerp, Mix, Length and
// SignedDistanceToLine fuse the product that their formula adds to a sum
// (std::fma), and the engine is built with -ffp-contract=off so that no
// other operation is fused: results then match bit for bit on every target.
#ifndef OCR_SCENE_LINE_DETECTOR_GEOMETRY_H_
#define OCR_SCENE_LINE_DETECTOR_GEOMETRY_H_

#include <cstdint>

namespace kyro {

struct Point2f {
  float x = 0.0f;
  float y = 0.0f;
};

struct Point2i {
  int32_t x = 0;
  int32_t y = 0;
};

inline Point2f operator+(Point2f a, Point2f b) { return {a.x + b.x, a.y + b.y}; }
inline Point2f operator-(Point2f a, Point2f b) { return {a.x - b.x, a.y - b.y}; }
inline Point2f operator*(Point2f a, float s) { return {a.x * s, a.y * s}; }

// Inclusive integer box; valid when right >= left and bottom >= top. The
// empty box is {1, 1, -1, -1}.
struct Box {
  int32_t left = 1;
  int32_t top = 1;
  int32_t right = -1;
  int32_t bottom = -1;

  bool IsValid() const { return right >= left && bottom >= top; }
  void SetEmpty() { *this = Box(); }
  static Box FromPoint(Point2i p) { return {p.x, p.y, p.x, p.y}; }
  // Grows to take in p; an invalid box becomes FromPoint(p).
  void Extend(Point2i p);
  // other lies inside, edges may touch.
  bool Contains(const Box& other) const;
  // other lies inside without touching an edge.
  bool StrictlyContains(const Box& other) const;
  // Extends by other's two corners: an invalid box becomes a copy of other.
  void Union(const Box& other);
  // The overlap (inclusive: touching edges overlap), or the empty box.
  void Intersect(const Box& other);
  // Adds d1 to (left, top) and d2 to (right, bottom).
  void Expand(Point2i d1, Point2i d2);
  // ((left + right) / 2, (top + bottom) / 2), truncating toward zero.
  Point2i Center() const;
};

// Float box; valid when neither left > right nor top > bottom. The empty
// box is {1, 1, -1, -1}.
struct FloatBox {
  float left = 1.0f;
  float top = 1.0f;
  float right = -1.0f;
  float bottom = -1.0f;

  bool IsValid() const { return !(left > right) && !(top > bottom); }
  void SetEmpty() { *this = FloatBox(); }
  static FloatBox FromCorners(Point2f a, Point2f b) { return {a.x, a.y, b.x, b.y}; }
  void Extend(Point2f p);
  void Grow(Point2f d);
  // left <= p.x <= right and top <= p.y <= bottom (NaN is outside).
  bool Contains(Point2f p) const;
  // The segment {x0, y0, x1, y1} with each coordinate clamped into the box.
  FloatBox ClampSegment(const FloatBox& segment) const;
  // Corners of this box given in the frame of axis X (Y1 for the left
  // corners, Y2 for the right ones): X*left + Y1*top, X*right + Y2*top,
  // X*right + Y2*bottom, X*left + Y1*bottom. Returns 4.
  int Corners(Point2f X, Point2f Y1, Point2f Y2, Point2f* out) const;
};

// Four corners in order (top-left, top-right, bottom-right, bottom-left
// wherever the engine stores a cell).
struct Quad {
  Point2f corner[4];

  // The mean of the corners.
  static Point2f Center(const Quad& q);
};

// Maps (x, y) to (m0 x + m2 y + m4, m1 x + m3 y + m5).
struct Affine2f {
  float m[6] = {1.0f, 0.0f, 0.0f, 1.0f, 0.0f, 0.0f};

  static Point2f Apply(const Affine2f& a, Point2f p);
};

Point2f Scale(Point2f v, float s);
float Length(Point2f v);
float LengthSquared(Point2f v);
float Distance(Point2f a, Point2f b);
// v / Length(v), the length in *length when not null. A zero vector gives
// NaN components.
Point2f Normalize(Point2f v, float* length);
// a + (b - a) t.
Point2f Lerp(Point2f a, Point2f b, float t);
// a (1 - t) + b t: Lerp's point with other rounding.
Point2f Mix(Point2f a, Point2f b, float t);
// Meeting point of the line through A along G and the line through C
// along E; parallel lines give infinite or NaN components.
Point2f IntersectLines(Point2f A, Point2f G, Point2f C, Point2f E);
// Signed distance of P from the line through R and Q: with D = Q - R,
// (D.x (P.y - Q.y) - D.y (P.x - Q.x)) / |D|; swapping Q and R flips the
// sign. 0 when Q and R are closer than 0.1 pixel, instead of dividing.
float SignedDistanceToLine(Point2f P, Point2f Q, Point2f R);
// dx^2 + dy^2 and its square root truncated, in int32 as the engine's
// points need (exact for points of an image below 32768 pixels a side;
// larger differences wrap rather than overflow).
int32_t DistanceInt(Point2i p, Point2i q);
int32_t DistanceSquaredInt(Point2i p, Point2i q);

// floor(log2 n) for n >= 1; 0 for n = 0.
int32_t FloorLog2(uint32_t n);
// The smallest power of two >= n; 0 for 0 (and for n above 2^63).
uint64_t NextPowerOfTwo(uint64_t n);

}  // namespace kyro

#endif  // OCR_SCENE_LINE_DETECTOR_GEOMETRY_H_
