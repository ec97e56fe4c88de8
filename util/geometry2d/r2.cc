/*
 * Measures polygons and cuts polygons and polylines to a closed box, by two separate routes.
 * ClipPolygonToBox feeds each ring point by point through the four half-plane stages of
 * ClipPipeline and builds a new R2Polygon from what comes out. ClipPolyline instead splits each
 * segment where it crosses the box, using Code and MoveOnto, and keeps the wanted pieces. Both
 * compare bounding boxes before cutting anything. Cut points take the box coordinate exactly,
 * which the later border and equality tests depend on.
 */
#include "util/geometry2d/r2.h"

#include <math.h>

#include <algorithm>

#include "base/logging.h"

namespace {

// The size test keeps a one-point ring from matching itself and becoming empty. Only one repeat is
// removed.
void DropClosingPoint(R2Polyline* ring) {
  if (ring->size() > 1 && ring->back() == ring->front()) ring->pop_back();
}

// Twice the signed area, as cross products of each edge's ends measured from o; the modulo joins
// the last point to the first. For the unit square with o at (0,0) the edges give 0, 1, 1 and 0,
// so the sum is 2.
double RingSum(const R2Polyline& ring, const R2Point& o) {
  double sum = 0;
  for (size_t k = 0; k < ring.size(); ++k) {
    const R2Point& p = ring[k];
    const R2Point& q = ring[(k + 1) % ring.size()];
    sum += (p.x - o.x) * (q.y - o.y) - (p.y - o.y) * (q.x - o.x);
  }
  return sum;
}

// One Sutherland-Hodgman stage per box edge, in the order y <= hi.y,
// x >= lo.x, y >= lo.y, x <= hi.x.
class ClipPipeline {
 public:
  ClipPipeline(const R2Box& box, R2Polyline* out) : box_(box), out_(out) {}

  void Add(const R2Point& p) { Pass(0, p); }
  void Close() {
    // Ascending order matters: closing a stage can still send points to later ones, which must see
    // them before their own closing edge.
    for (int s = 0; s < 4; ++s) {
      if (stage_[s].has_first) Pass(s, stage_[s].first, /*closing=*/true);
    }
  }

 private:
  struct Stage {
    bool has_first = false;
    R2Point first, prev;
  };

  bool Inside(int s, const R2Point& p) const {
    switch (s) {
      case 0:
        return p.y <= box_.hi.y;
      case 1:
        return p.x >= box_.lo.x;
      case 2:
        return p.y >= box_.lo.y;
      default:
        return p.x <= box_.hi.x;
    }
  }
  // From inside point a towards outside point b.
  R2Point Cut(int s, const R2Point& a, const R2Point& b) const {
    if (s == 0 || s == 2) {
      double y = s == 0 ? box_.hi.y : box_.lo.y;
      // The divisor is not zero, because a is inside the limit and b strictly beyond it.
      double t = (y - a.y) / (b.y - a.y);
      return {a.x + t * (b.x - a.x), y};
    }
    double x = s == 1 ? box_.lo.x : box_.hi.x;
    double t = (x - a.x) / (b.x - a.x);
    return {x, a.y + t * (b.y - a.y)};
  }
  void Emit(int s, const R2Point& p) {
    if (s == 3) {
      // A ring point lying exactly on a box edge can arrive twice, as the cut and as itself.
      if (out_->empty() || out_->back() != p) out_->push_back(p);
    } else {
      Pass(s + 1, p);
    }
  }
  void Pass(int s, const R2Point& p, bool closing = false) {
    Stage& st = stage_[s];
    // The first point has no edge leading to it yet; Close supplies that edge by passing the point
    // again.
    if (!st.has_first && !closing) {
      st.has_first = true;
      st.first = p;
      st.prev = p;
      if (Inside(s, p)) Emit(s, p);
      return;
    }
    const R2Point q = st.prev;
    const bool pin = Inside(s, p), qin = Inside(s, q);
    // On entry the crossing goes out before p to keep ring order. Cut gets the inside point first
    // in both directions.
    if (pin && !qin) {
      Emit(s, Cut(s, p, q));
      Emit(s, p);
    } else if (pin && qin) {
      Emit(s, p);
    } else if (!pin && qin) {
      Emit(s, Cut(s, q, p));
    }
    st.prev = p;
  }

  R2Box box_;
  R2Polyline* out_;
  Stage stage_[4];
};

}  // namespace

R2Box R2BoundingBox(const std::vector<R2Point>& points) {
  R2Box b;
  if (points.empty()) return b;
  b.lo = b.hi = points[0];
  for (const R2Point& p : points) {
    b.lo.x = std::min(b.lo.x, p.x);
    b.lo.y = std::min(b.lo.y, p.y);
    b.hi.x = std::max(b.hi.x, p.x);
    b.hi.y = std::max(b.hi.y, p.y);
  }
  return b;
}

R2Polygon::R2Polygon(const R2Polyline& ring) : outer_(ring) {
  CHECK(!ring.empty());
  DropClosingPoint(&outer_);
  CHECK(holes_.empty());
  // The box covers the outer ring alone; AddHole leaves it unchanged.
  box_ = R2BoundingBox(outer_);
}

R2Polygon::R2Polygon(const R2Polygon& other) : outer_(other.outer_), box_(other.box_) {
  for (const auto& h : other.holes_) holes_.push_back(std::make_unique<R2Polyline>(*h));
}

void R2Polygon::AddHole(const R2Polyline& ring) {
  holes_.push_back(std::make_unique<R2Polyline>(ring));
  DropClosingPoint(holes_.back().get());
}

double R2Polygon::Area() const {
  if (IsEmpty() || outer_.empty()) return 0;
  // Measuring from a point of the polygon keeps the products small, and so more precise, when the
  // shape lies far from (0,0).
  const R2Point& o = outer_[0];
  double total = RingSum(outer_, o);
  // The sums are signed, so a hole reduces the area only if it winds the same way as the outer
  // ring.
  for (const auto& h : holes_) total -= RingSum(*h, o);
  return total / 2;
}

R2Polygon* ClipPolygonToBox(const R2Polygon& polygon, const R2Box& box) {
  if (polygon.outer().size() < 3) return nullptr;
  for (const auto& h : polygon.holes()) {
    if (h->size() < 3) return nullptr;
  }
  if (box.Contains(polygon.bounding_box())) return new R2Polygon(polygon);
  if (!box.Intersects(polygon.bounding_box())) return nullptr;
  std::unique_ptr<R2Polygon> result;
  // A concave ring that the box cuts into several parts stays one ring, its parts joined along the
  // box border.
  auto clip_ring = [&](const R2Polyline& ring) {
    R2Polyline out;
    ClipPipeline pipe(box, &out);
    for (const R2Point& p : ring) pipe.Add(p);
    pipe.Close();
    if (out.size() > 2 && out.back() == out.front()) out.pop_back();
    if (out.size() < 3) return;
    // The first ring to survive becomes the outer ring, so the outer ring must be clipped before
    // the holes.
    if (result == nullptr) {
      result = std::make_unique<R2Polygon>(out);
    } else {
      result->AddHole(out);
    }
  };
  clip_ring(polygon.outer());
  for (const auto& h : polygon.holes()) clip_ring(*h);
  return result.release();
}

namespace {

int Code(const R2Point& p, const R2Box& b) {
  int c = 0;
  // Strict comparisons give border points code 0, in agreement with R2Box::Contains.
  if (p.x < b.lo.x)
    c |= 1;
  else if (p.x > b.hi.x)
    c |= 2;
  if (p.y < b.lo.y)
    c |= 4;
  else if (p.y > b.hi.y)
    c |= 8;
  return c;
}

// Moves `from` along the segment towards `to` onto the line of its first
// outside code bit (8, 4, 2, 1).
R2Point MoveOnto(const R2Point& from, const R2Point& to, const R2Box& b) {
  // The caller must ensure that both ends do not share an outside bit; then the divisor below
  // cannot be zero, since the ends lie on different sides of that line.
  int c = Code(from, b);
  if (c == 0) {
    LOG(ERROR) << "Trying to call R2PolylineClipper::FindFirstIntersection() but the given "
                  "outside_from_point is NOT outside the region.";
    return {NAN, NAN};
  }
  if (c & 8) return {from.x + (to.x - from.x) * (b.hi.y - from.y) / (to.y - from.y), b.hi.y};
  if (c & 4) return {from.x + (to.x - from.x) * (b.lo.y - from.y) / (to.y - from.y), b.lo.y};
  if (c & 2) return {b.hi.x, from.y + (to.y - from.y) * (b.hi.x - from.x) / (to.x - from.x)};
  return {b.lo.x, from.y + (to.y - from.y) * (b.lo.x - from.x) / (to.x - from.x)};
}

bool OnBorder(const R2Point& p, const R2Box& b) {
  return b.Contains(p) && (p.x == b.lo.x || p.x == b.hi.x || p.y == b.lo.y || p.y == b.hi.y);
}

}  // namespace

void R2PolylineClipper::ClipPolyline(Mode mode, const R2Polyline& line, const R2Box& box,
                                     std::vector<R2Polyline>* out) {
  // The output is cleared before the input is read, so line must not be an element of *out.
  out->clear();
  if (line.empty()) return;
  const R2Box bb = R2BoundingBox(line);
  if (box.Contains(bb)) {
    if (mode == kInside) out->push_back(line);
    return;
  }
  if (!box.Intersects(bb)) {
    if (mode == kOutside) out->push_back(line);
    return;
  }
  auto wanted = [&](const R2Point& p) {
    return mode == kInside ? box.Contains(p) : !box.Contains(p);
  };
  for (size_t k = 0; k + 1 < line.size(); ++k) {
    const R2Point start = line[k], end = line[k + 1];
    R2Point a = start, b = end;
    int ca = Code(a, box), cb = Code(b, box);
    // A shared bit means both ends lie beyond the same side, so the segment misses the box.
    // Otherwise a, then b, is moved until both codes are 0 or a shared bit appears.
    while ((ca | cb) != 0 && (ca & cb) == 0) {
      while (ca != 0 && (ca & cb) == 0) {
        a = MoveOnto(a, b, box);
        if (isnan(a.x)) break;
        ca = Code(a, box);
      }
      if (isnan(a.x) || (ca & cb) != 0 || cb == 0) break;
      b = MoveOnto(b, a, box);
      if (isnan(b.x)) break;
      cb = Code(b, box);
    }
    // The segment is split at a and b, without repeats. With a box from (1,0) to (3,2),
    // (0,1)-(4,1) becomes (0,1), (1,1), (3,1), (4,1).
    std::vector<R2Point> pts = {start};
    if (a != b && !isnan(a.x) && !isnan(b.x)) {
      if (pts.back() != a) pts.push_back(a);
      if (pts.back() != b) pts.push_back(b);
    }
    if (pts.back() != end) pts.push_back(end);
    for (size_t i = 0; i + 1 < pts.size(); ++i) {
      const R2Point& p = pts[i];
      const R2Point& q = pts[i + 1];
      const bool pb = OnBorder(p, box), qb = OnBorder(q, box);
      if (!wanted(p) && !pb) continue;
      if (!wanted(q) && !qb) continue;
      // The box is convex, so a piece between two border points runs within it and is not outside.
      if (mode == kOutside && pb && qb) continue;
      if (!out->empty() && out->back().back() == p) {
        out->back().push_back(q);
      } else {
        out->push_back({p, q});
      }
    }
  }
}
