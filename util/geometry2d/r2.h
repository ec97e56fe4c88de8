// Double-precision plane geometry: points, closed axis-aligned boxes,
// polylines and polygons with holes; polygon area and clipping to a box.
#ifndef UTIL_GEOMETRY2D_R2_H_
#define UTIL_GEOMETRY2D_R2_H_

#include <memory>
#include <vector>

struct R2Point {
  double x = 0, y = 0;
  bool operator==(const R2Point& o) const { return x == o.x && y == o.y; }
  bool operator!=(const R2Point& o) const { return !(*this == o); }
};

struct R2Box {
  R2Point lo, hi;  // Both corners inclusive.
  bool Intersects(const R2Box& b) const {
    return lo.x <= b.hi.x && b.lo.x <= hi.x && lo.y <= b.hi.y && b.lo.y <= hi.y;
  }
  bool Contains(const R2Point& p) const {
    return p.x >= lo.x && p.x <= hi.x && p.y >= lo.y && p.y <= hi.y;
  }
  bool Contains(const R2Box& b) const { return Contains(b.lo) && Contains(b.hi); }
};

using R2Polyline = std::vector<R2Point>;

// (0,0)-(0,0) for no points.
R2Box R2BoundingBox(const std::vector<R2Point>& points);

class R2Polygon {
 public:
  // `ring` must not be empty; a closing repeat of the first point is dropped.
  explicit R2Polygon(const R2Polyline& ring);
  R2Polygon(const R2Polygon& other);
  R2Polygon& operator=(const R2Polygon&) = delete;

  void AddHole(const R2Polyline& ring);
  bool IsEmpty() const { return outer_.empty() && holes_.empty(); }
  // Signed: counter-clockwise outer rings (y up) count positive, holes subtract.
  double Area() const;

  const R2Polyline& outer() const { return outer_; }
  const std::vector<std::unique_ptr<R2Polyline>>& holes() const { return holes_; }
  const R2Box& bounding_box() const { return box_; }

 private:
  R2Polyline outer_;
  std::vector<std::unique_ptr<R2Polyline>> holes_;
  R2Box box_;
};

// The part of `polygon` inside `box`, owned by the caller; null when nothing
// is left or a ring has fewer than 3 points.
R2Polygon* ClipPolygonToBox(const R2Polygon& polygon, const R2Box& box);

class R2PolylineClipper {
 public:
  enum Mode { kInside = 0, kOutside = 1 };
  // Replaces *out with the pieces of `line` inside (or outside) the box.
  static void ClipPolyline(Mode mode, const R2Polyline& line, const R2Box& box,
                           std::vector<R2Polyline>* out);
};

#endif  // UTIL_GEOMETRY2D_R2_H_
