/*
 * Finds Aztec symbols in a run-length image and turns them into barcode results. Detect scans the
 * lines for a bull's-eye run pattern, confirms hits with a vertical and a horizontal ray and
 * merges those on the same centre. For centres hit often enough it locates the four mode-message
 * corners, settles orientation and mirroring, decodes the mode message and samples the module
 * grid. The order matters: sides can be sampled only once the corners are known, and the mode
 * message reads correctly only from the reference corner. Read then decodes the grids, or the rune
 * byte, into text.
 */
#include "barcode/aztec/aztec_reader.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "barcode/aztec/aztec_decoder.h"
#include "barcode/aztec/candidate_grid.h"
#include "barcode/candidate_list.h"
#include "barcode/common/bit_stream_reader.h"
#include "barcode/common/galois_field.h"
#include "barcode/common/module_grid_sampler.h"
#include "barcode/common/perspective_transform.h"
#include "barcode/common/reed_solomon_decoder.h"
#include "barcode/string_factory.h"

namespace barcode {

namespace {

constexpr float kPi = 3.14159265358979323846f;

float Distance(BarcodePoint a, BarcodePoint b) { return std::hypot(a.x - b.x, a.y - b.y); }

// a + truncation(b - a) * f, per coordinate.
BarcodePoint Extend(BarcodePoint a, BarcodePoint b, float f) {
  // With f = 0.5 this is the middle between a and b; with f above 1 it lies beyond b.
  return BarcodePoint{a.x + std::trunc(b.x - a.x) * f, a.y + std::trunc(b.y - a.y) * f};
}

// Walks from (x, y) in direction (dx, dy), recording the first pixel (in
// the ray's forward sense) of each new run into points[first], first+step,
// ... while `remaining` points are wanted.
void Walk(const RunLengthImage& image, int32_t x, int32_t y, int32_t dx, int32_t dy, int32_t first,
          int32_t step, int32_t wanted, bool backwards, std::vector<BarcodePoint>* points,
          int32_t* missing) {
  const int32_t width = LogicalWidth(image), height = LogicalHeight(image);
  const bool x_major = std::abs(dx) >= std::abs(dy);
  const int32_t major = x_major ? std::abs(dx) : std::abs(dy);
  const int32_t minor = x_major ? std::abs(dy) : std::abs(dx);
  const int32_t sx = dx > 0 ? 1 : (dx < 0 ? -1 : 0), sy = dy > 0 ? 1 : (dy < 0 ? -1 : 0);
  // Steps as in Bresenham's line algorithm: one pixel along the longer axis each time, and one
  // along the shorter axis whenever the accumulator reaches the longer length.
  int32_t accumulator = major / 2;
  bool colour = IsDarkPixel(image, x, y);
  int32_t index = first;
  int32_t found = 0;
  int32_t px = x, py = y;
  while (found < wanted) {
    int32_t nx = px, ny = py;
    if (x_major) {
      nx += sx;
    } else {
      ny += sy;
    }
    accumulator += minor;
    if (major > 0 && accumulator >= major) {
      accumulator -= major;
      if (x_major) {
        ny += sy;
      } else {
        nx += sx;
      }
    }
    if (nx < 0 || ny < 0 || nx >= width || ny >= height) break;
    const bool c = IsDarkPixel(image, nx, ny);
    if (c != colour) {
      colour = c;
      // Going backwards the run just left starts (in forward sense) at the
      // previous pixel.
      (*points)[index] = backwards ? BarcodePoint{static_cast<float>(px), static_cast<float>(py)}
                                   : BarcodePoint{static_cast<float>(nx), static_cast<float>(ny)};
      index += step;
      ++found;
    }
    px = nx;
    py = ny;
  }
  // One missing transition is forgiven: when the outermost run reaches the image edge, the last
  // pixel inside stands for its end.
  if (found == wanted - 1) {
    (*points)[index] = BarcodePoint{static_cast<float>(px), static_cast<float>(py)};
    ++found;
  }
  *missing = wanted - found;
}

// The angle and ray count only while ok is true; SearchRays can give up with both already filled.
struct SearchResult {
  bool ok = false;
  float angle = 0;
  AztecRay ray;
};

// Tries k + 1 directions spread evenly over w radians from a and keeps the one with the longest
// span. The rings are square, so the span grows towards a diagonal, up to about 1.4 times its
// length across the sides, and the winner points at a corner.
SearchResult SearchRays(const RunLengthImage& image, int32_t cx, int32_t cy, int32_t k, float a,
                        float w, int32_t n) {
  SearchResult best;
  int32_t failures = 0;
  float best_span = -1;
  for (int32_t j = 0; j <= k; ++j) {
    const float angle = a + w / k * j;
    const int32_t dx = static_cast<int32_t>(1000 * std::cos(angle));
    const int32_t dy = static_cast<int32_t>(1000 * std::sin(angle));
    AztecRay ray;
    if (AztecReader::TraceRay(image, cx, cy, dx, dy, n, &ray)) {
      if (ray.span > best_span) {
        best_span = ray.span;
        best.ok = true;
        best.angle = angle;
        best.ray = std::move(ray);
      }
    } else {
      // A refused ray also turns the remaining directions by about 1.4 degrees. After k / 2
      // failures the search ends without a result, even if an earlier ray passed.
      a += kPi / 128;
      if (++failures >= k / 2) {
        best.ok = false;
        return best;
      }
    }
  }
  return best;
}

// n is 13 for the full-range bull's eye and 9 for the compact one. Three searches narrow down the
// diagonals: a quarter turn in steps of 22.5 degrees, then 11.25 degrees to either side of the
// winner, then directions around 90 degrees further on for the other diagonal. The candidate
// changes only on success.
bool FindCorners(const RunLengthImage& image, int32_t n, AztecCandidate* c) {
  const int32_t cx = static_cast<int32_t>(c->x), cy = static_cast<int32_t>(c->y);
  const SearchResult s1 = SearchRays(image, cx, cy, 4, 0, kPi / 2, n);
  if (!s1.ok) return false;
  const SearchResult s2 = SearchRays(image, cx, cy, 6, s1.angle - kPi / 16, kPi / 8, n);
  if (!s2.ok) return false;
  const SearchResult s3 = SearchRays(image, cx, cy, 4, s2.angle + 15 * kPi / 32, kPi / 16, n);
  if (!s3.ok) return false;
  const std::vector<BarcodePoint>& r = s2.ray.points;
  const std::vector<BarcodePoint>& s = s3.ray.points;
  const bool compact = n == 9;
  const int32_t a = compact ? 6 : 10, b = compact ? 8 : 12;
  // In a compact symbol these points lie 1.5 and 3.5 modules out, so the extension ends at 1.5 +
  // 1.75 * 2 = 5 modules; in a full-range one it is 3.5 + 1.75 * 2 = 7. Both equal center_layers.
  BarcodePoint corners[4] = {Extend(r[3], r[1], 1.75f), Extend(s[3], s[1], 1.75f),
                             Extend(r[a], r[b], 1.75f), Extend(s[a], s[b], 1.75f)};
  const int32_t width = LogicalWidth(image), height = LogicalHeight(image);
  for (const BarcodePoint& p : corners) {
    if (p.x < 0 || p.y < 0 || p.x >= width || p.y >= height) return false;
  }
  std::copy(corners, corners + 4, c->corners);
  c->center_layers = compact ? 5 : 7;
  return true;
}

// Side k runs from corner k up to, but not including, corner k + 1, so a corner module is read
// once: 10 samples a side for compact, 14 for full-range.
void SampleSides(const RunLengthImage& image, const AztecCandidate& c, uint32_t sides[4]) {
  for (int32_t k = 0; k < 4; ++k) {
    sides[k] =
        AztecReader::SampleSide(image, c.corners[k], c.corners[(k + 1) % 4], 2 * c.center_layers);
  }
}

// A line through `point` along `direction` (unit length).
struct FittedLine {
  float px = 0, py = 0, dx = 0, dy = 0;
};

// Total least squares; false for fewer than three points.
bool FitLine(const std::vector<BarcodePoint>& points, FittedLine* line) {
  if (points.size() < 3) return false;
  double mx = 0, my = 0;
  for (const BarcodePoint& p : points) {
    mx += p.x;
    my += p.y;
  }
  mx /= points.size();
  my /= points.size();
  double sxx = 0, sxy = 0, syy = 0;
  for (const BarcodePoint& p : points) {
    sxx += (p.x - mx) * (p.x - mx);
    sxy += (p.x - mx) * (p.y - my);
    syy += (p.y - my) * (p.y - my);
  }
  // Direction of the main axis of the point scatter. Vertical lines need no special case: sxx =
  // sxy = 0 gives half of atan2(0, negative), a quarter turn.
  const double angle = 0.5 * std::atan2(2 * sxy, sxx - syy);
  *line = FittedLine{static_cast<float>(mx), static_cast<float>(my),
                     static_cast<float>(std::cos(angle)), static_cast<float>(std::sin(angle))};
  return true;
}

bool IntersectFitted(const FittedLine& a, const FittedLine& b, BarcodePoint* out) {
  const float det = a.dx * b.dy - a.dy * b.dx;
  // For unit directions det is the sine of the angle between the lines; near zero they are almost
  // parallel and the division below would blow up.
  if (std::fabs(det) < 1e-3f) return false;
  const float t = ((b.px - a.px) * b.dy - (b.py - a.py) * b.dx) / det;
  *out = BarcodePoint{a.px + t * a.dx, a.py + t * a.dy};
  return true;
}

// The corners of the mode-message ring, extrapolated from two rays, are
// too coarse to sample a large symbol. The bull's eye gives a sharper
// reference: the edge where its outermost light ring meets its outermost
// dark ring is a square at center_layers - 1.5 modules from the centre.
// Walks from the centre across that edge along each side, fits a line per
// side and moves the four corners to where the fitted square puts them.
// False (corners untouched) when an edge cannot be found.
bool RefineCorners(const RunLengthImage& image, AztecCandidate* candidate) {
  const AztecCandidate& c = *candidate;
  // Module space centred on the bull's eye.
  const float h = 0;
  const float r = static_cast<float>(c.center_layers);
  // 3.5 modules for compact, 5.5 for full-range.
  const float b = r - 1.5f;
  PerspectiveTransform coarse;
  {
    const float src[8] = {-r, -r, r, -r, r, r, -r, r};
    const float dst[8] = {c.corners[0].x, c.corners[0].y, c.corners[1].x, c.corners[1].y,
                          c.corners[2].x, c.corners[2].y, c.corners[3].x, c.corners[3].y};
    if (!PerspectiveTransform::FromQuadrilaterals(src, dst, &coarse)) return false;
  }
  const int32_t width = LogicalWidth(image), height = LogicalHeight(image);
  FittedLine sides[4];
  for (int32_t k = 0; k < 4; ++k) {
    std::vector<BarcodePoint> edge;
    // Stays one module clear of the square's corners, where a ray would pass close to the adjacent
    // side. For compact, s runs from -2.5 to 2.5, which makes 11 rays a side.
    for (float s = -b + 1; s <= b - 1 + 1e-3f; s += 0.5f) {
      // Module-space point on side k: top, right, bottom, left.
      float mx = h + s, my = h - b;
      if (k == 1) {
        mx = h + b;
        my = h + s;
      } else if (k == 2) {
        mx = h - s;
        my = h + b;
      } else if (k == 3) {
        mx = h - b;
        my = h - s;
      }
      float tx = mx, ty = my;
      if (!coarse.MapPoint(&tx, &ty)) return false;
      const float ux = tx - c.x, uy = ty - c.y;
      const float expected = std::hypot(ux, uy);
      // Written as a negation so that NaN is refused as well.
      if (!(expected > 1)) return false;
      // Pixels per module along this ray: the mapped distance over the distance in modules.
      const float module = expected / std::hypot(b, s);
      const float dx = ux / expected, dy = uy / expected;
      // Light-to-dark edges inside the bull's eye lie two or more modules apart along the ray, so
      // taking only those within 0.8 modules of the prediction helps to keep the neighbouring ring
      // out.
      float best = -1, best_error = 0.8f * module;
      // Starting as dark keeps the first pixel from counting as an edge.
      bool previous_dark = true;
      for (float t = 0; t <= expected + module; t += 0.25f) {
        const float px = c.x + t * dx, py = c.y + t * dy;
        if (px < 0 || py < 0 || px >= width || py >= height) break;
        const bool dark = IsDarkPixel(image, static_cast<int32_t>(px), static_cast<int32_t>(py));
        if (dark && !previous_dark) {
          // The edge lies between this sample and the one a quarter pixel earlier, so the midpoint
          // is taken.
          const float at = t - 0.125f;
          if (std::fabs(at - expected) < best_error) {
            best_error = std::fabs(at - expected);
            best = at;
          }
        }
        previous_dark = dark;
      }
      // A ray without an edge is left out; FitLine refuses the side when fewer than three points
      // remain.
      if (best >= 0) edge.push_back(BarcodePoint{c.x + best * dx, c.y + best * dy});
    }
    if (!FitLine(edge, &sides[k])) return false;
  }
  float dst[8];
  for (int32_t k = 0; k < 4; ++k) {
    BarcodePoint corner;
    // Corner k is where side k - 1 meets side k; corner 0 joins left and top. This order has to
    // match src below.
    if (!IntersectFitted(sides[(k + 3) % 4], sides[k], &corner)) return false;
    dst[2 * k] = corner.x;
    dst[2 * k + 1] = corner.y;
  }
  const float src[8] = {h - b, h - b, h + b, h - b, h + b, h + b, h - b, h + b};
  PerspectiveTransform fine;
  if (!PerspectiveTransform::FromQuadrilaterals(src, dst, &fine)) return false;
  std::vector<float> corners = {-r, -r, r, -r, r, r, -r, r};
  if (!fine.MapPoints(&corners)) return false;
  // The candidate is written only here, after the last step that can fail.
  for (int32_t k = 0; k < 4; ++k) {
    candidate->corners[k] = BarcodePoint{corners[2 * k], corners[2 * k + 1]};
  }
  return true;
}

// The image position of the dark module centred at module point (u, v) that
// is bounded by light modules left, right, above and below (a reference
// grid crossing): the middle of its dark runs along both module axes.
bool MeasureCrossing(const RunLengthImage& image, const PerspectiveTransform& t, float u, float v,
                     BarcodePoint* out) {
  // The points one module further along u and along v give the local length and direction of both
  // module axes in pixels.
  float px = u, py = v, ax = u + 1, ay = v, bx = u, by = v + 1;
  if (!t.MapPoint(&px, &py) || !t.MapPoint(&ax, &ay) || !t.MapPoint(&bx, &by)) return false;
  const int32_t width = LogicalWidth(image), height = LogicalHeight(image);
  auto dark = [&](float x, float y) {
    return x >= 0 && y >= 0 && x < width && y < height &&
           IsDarkPixel(image, static_cast<int32_t>(x), static_cast<int32_t>(y));
  };
  // The prediction has to land on the dark module itself; a drift past its edge counts as not
  // found.
  if (!dark(px, py)) return false;
  BarcodePoint centre{px, py};
  const float axes[2][2] = {{ax - px, ay - py}, {bx - px, by - py}};
  for (const auto& axis : axes) {
    const float length = std::hypot(axis[0], axis[1]);
    if (!(length > 1)) return false;
    const float ux = axis[0] / length, uy = axis[1] / length;
    float ends[2];
    for (int32_t side = 0; side < 2; ++side) {
      const float sign = side == 0 ? 1.0f : -1.0f;
      float t = 0;
      // Moves a quarter pixel at a time from the predicted point, once in each direction, and
      // stops at 1.5 modules at the latest.
      while (t < 1.5f * length &&
             dark(px + sign * (t + 0.25f) * ux, py + sign * (t + 0.25f) * uy)) {
        t += 0.25f;
      }
      ends[side] = t + 0.125f;
    }
    const float run = ends[0] + ends[1];
    // A longer run means that dark neighbours touch the module, and its middle would mislead the
    // fit. At 10 pixels a module, runs from 5 to 16 pixels pass.
    if (run < 0.5f * length || run > 1.6f * length) return false;
    // Reaching 7.125 pixels forwards and 3.125 backwards puts the middle 2 pixels forwards.
    const float offset = (ends[0] - ends[1]) / 2;
    centre.x += offset * ux;
    centre.y += offset * uy;
  }
  *out = centre;
  return true;
}

// Least-squares projective transform from module points to image points
// (at least four, not three on a line).
bool FitTransform(const std::vector<BarcodePoint>& modules, const std::vector<BarcodePoint>& pixels,
                  PerspectiveTransform* out) {
  const size_t n = modules.size();
  // Eight unknowns need four points, at two equations each.
  if (n < 4) return false;
  // Centre both point sets for conditioning.
  double mu = 0, mv = 0, mx = 0, my = 0;
  for (size_t i = 0; i < n; ++i) {
    mu += modules[i].x;
    mv += modules[i].y;
    mx += pixels[i].x;
    my += pixels[i].y;
  }
  mu /= n;
  mv /= n;
  mx /= n;
  my /= n;
  // Normal equations, with the right-hand side as ninth column. Each row comes from x = (h0 u + h1
  // v + h2) / (h6 u + h7 v + 1), or the same form for y, multiplied out so that it is linear in h.
  double a[8][9] = {};
  for (size_t i = 0; i < n; ++i) {
    const double u = modules[i].x - mu, v = modules[i].y - mv;
    const double x = pixels[i].x - mx, y = pixels[i].y - my;
    const double rows[2][9] = {{u, v, 1, 0, 0, 0, -u * x, -v * x, x},
                               {0, 0, 0, u, v, 1, -u * y, -v * y, y}};
    for (const auto& r : rows) {
      for (int32_t j = 0; j < 8; ++j) {
        for (int32_t k = 0; k < 9; ++k) a[j][k] += r[j] * r[k];
      }
    }
  }
  // Gauss-Jordan elimination with the largest remaining pivot of each column. Clearing the rows
  // above as well as below leaves a diagonal, so no back substitution is needed.
  for (int32_t col = 0; col < 8; ++col) {
    int32_t pivot = col;
    for (int32_t r = col + 1; r < 8; ++r) {
      if (std::fabs(a[r][col]) > std::fabs(a[pivot][col])) pivot = r;
    }
    // Points that do not determine the transform, such as collinear ones, leave a vanishing pivot.
    if (std::fabs(a[pivot][col]) < 1e-12) return false;
    for (int32_t k = 0; k < 9; ++k) std::swap(a[col][k], a[pivot][k]);
    for (int32_t r = 0; r < 8; ++r) {
      if (r == col) continue;
      const double f = a[r][col] / a[col][col];
      for (int32_t k = col; k < 9; ++k) a[r][k] -= f * a[col][k];
    }
  }
  double h[8];
  for (int32_t j = 0; j < 8; ++j) h[j] = a[j][8] / a[j][j];
  // Undo the centring: image = C_x * H * C_u^-1.
  const PerspectiveTransform centred(static_cast<float>(h[0]), static_cast<float>(h[1]),
                                     static_cast<float>(h[2]), static_cast<float>(h[3]),
                                     static_cast<float>(h[4]), static_cast<float>(h[5]),
                                     static_cast<float>(h[6]), static_cast<float>(h[7]), 1.0f);
  const PerspectiveTransform to_image(1, 0, static_cast<float>(mx), 0, 1, static_cast<float>(my), 0,
                                      0, 1);
  const PerspectiveTransform from_modules(1, 0, static_cast<float>(-mu), 0, 1,
                                          static_cast<float>(-mv), 0, 0, 1);
  *out = to_image.Compose(centred).Compose(from_modules);
  return true;
}

// Full-range symbols carry a reference grid: every 16 modules out from the
// centre a dark crossing with light neighbours. Extrapolating from the
// bull's eye alone drifts by whole modules at the edge of a large symbol,
// so the crossings are measured ring by ring outwards, each ring predicted
// by the transform fitted to everything measured before it.
void RefineWithReferenceGrid(const RunLengthImage& image, const AztecCandidate& c, int32_t d,
                             PerspectiveTransform* transform) {
  // Module i covers i to i + 1, so for an odd d this is the centre of the middle module: 18.5 for
  // d = 37.
  const float h = d / 2.0f;
  const float r = static_cast<float>(c.center_layers);
  // The four mode-message corners start the fit and stay in it; their order is that of c.corners.
  std::vector<BarcodePoint> modules = {
      {h - r, h - r}, {h + r, h - r}, {h + r, h + r}, {h - r, h + r}};
  std::vector<BarcodePoint> pixels(c.corners, c.corners + 4);
  // 37 modules give 18 / 16 = 1 ring, 151 give 75 / 16 = 4.
  const int32_t rings = (d / 2) / 16;
  for (int32_t ring = 1; ring <= rings; ++ring) {
    const size_t before = modules.size();
    for (int32_t i = -ring; i <= ring; ++i) {
      for (int32_t j = -ring; j <= ring; ++j) {
        // Visits just the outline of the square, 8 * ring crossings; the inner ones had their turn
        // in earlier rings.
        if (std::max(std::abs(i), std::abs(j)) != ring) continue;
        const float u = h + 16 * i, v = h + 16 * j;
        BarcodePoint p;
        if (MeasureCrossing(image, *transform, u, v, &p)) {
          modules.push_back(BarcodePoint{u, v});
          pixels.push_back(p);
        }
      }
    }
    // With nothing measured in this ring, the next one would be predicted even further out from an
    // unimproved transform.
    if (modules.size() == before) return;
    PerspectiveTransform fitted;
    if (FitTransform(modules, pixels, &fitted)) *transform = fitted;
  }
}
}  // namespace

// The inner runs must average at least two pixels and each lie within t of their mean m. Seven
// runs summing to 70 give m = 10 and t = 6, so lengths 4 to 16 pass. The first and last run have
// only a lower bound, since the outer dark ring can merge with dark modules beyond it.
bool AztecReader::CheckBullsEyeRuns(const int32_t* runs, int32_t count) {
  if (count != 9 && count != 13) return false;
  const int32_t inner = count - 2;
  int32_t s = 0;
  for (int32_t i = 1; i <= inner; ++i) s += runs[i];
  if (s <= (count == 9 ? 13 : 21)) return false;
  const int32_t m = s / inner;
  const int32_t t = s / (2 * inner) + 1;
  for (int32_t i = 1; i <= inner; ++i) {
    if (std::abs(runs[i] - m) > t) return false;
  }
  return runs[0] >= m - t && runs[count - 1] >= m - t;
}

bool AztecReader::TraceRay(const RunLengthImage& image, int32_t x, int32_t y, int32_t dx,
                           int32_t dy, int32_t n, AztecRay* ray) {
  // n runs are bounded by n + 1 points; the centre run lies between points n / 2 and n / 2 + 1.
  ray->points.assign(n + 1, BarcodePoint{});
  ray->runs.assign(n, 0);
  ray->span = 0;
  // With a zero direction Walk would stay on its pixel and never end.
  if (dx == 0 && dy == 0) return false;
  if (x < 0 || y < 0 || x >= LogicalWidth(image) || y >= LogicalHeight(image)) return false;
  int32_t missing;
  // Fills the points from n / 2 down to 0, and the second walk those from n / 2 + 1 up to n, so
  // together they are in order along (dx, dy).
  Walk(image, x, y, -dx, -dy, n / 2, -1, n / 2 + 1, true, &ray->points, &missing);
  if (missing > 0) return false;
  Walk(image, x, y, dx, dy, n / 2 + 1, 1, n - n / 2, false, &ray->points, &missing);
  if (missing > 0) return false;
  float total = 0;
  for (int32_t i = 0; i < n; ++i) {
    const float d = Distance(ray->points[i], ray->points[i + 1]);
    ray->runs[i] = static_cast<int32_t>(d);
    total += d;
    // The first and last run may extend beyond the bull's eye, so the span leaves them out and
    // covers n - 2 runs.
    if (i == 0 || i == n - 1) total -= d;
  }
  ray->span = total;
  return CheckBullsEyeRuns(ray->runs.data(), n);
}

// The sample at p becomes the highest of the n bits; q itself is not read, as it starts the next
// side.
uint32_t AztecReader::SampleSide(const RunLengthImage& image, BarcodePoint p, BarcodePoint q,
                                 int32_t n) {
  uint32_t result = 0;
  for (int32_t i = 0; i < n; ++i) {
    const int32_t x = static_cast<int32_t>(p.x + (q.x - p.x) * i / n);
    const int32_t y = static_cast<int32_t>(p.y + (q.y - p.y) * i / n);
    if (IsDarkPixel(image, x, y)) result |= 1u << (n - 1 - i);
  }
  return result;
}

// Uses three samples per side, the first two and the last. Rotating right by one bit puts a side's
// last sample in front of the next side's first two, so each group of three surrounds one corner.
// Entry i of the tables is the pattern for the reference at corner i: 0xEE0 rotated right by three
// bits is 0x1DC. Up to two of the twelve bits may be wrong.
bool AztecReader::DetermineOrientation(const uint32_t sides[4], int32_t n, int32_t* shift,
                                       bool* mirrored) {
  static const uint32_t kNormal[4] = {0xEE0, 0x1DC, 0x83B, 0x707};
  static const uint32_t kMirrored[4] = {0x137, 0x9B8, 0xDC4, 0xE26};
  uint32_t bits = 0;
  for (int32_t k = 0; k < 4; ++k) {
    const uint32_t side = sides[k];
    bits = (bits << 3) | (((side >> (n - 2)) & 3) << 1) | (side & 1);
  }
  bits = ((bits >> 1) | ((bits & 1) << 11)) & 0xFFF;
  for (int32_t i = 0; i < 4; ++i) {
    if (HammingDistance(bits, kNormal[i]) < 3) {
      *shift = i;
      *mirrored = false;
      return true;
    }
    if (HammingDistance(bits, kMirrored[i]) < 3) {
      *shift = i;
      *mirrored = true;
      return true;
    }
  }
  return false;
}

// Expects the sides rotated so that side 0 starts at the reference corner. On success, layers and
// data_codewords both 0 mark a rune, which is tried for compact symbols only; a regular message
// gives at least 1 for each.
bool AztecReader::DecodeModeMessage(const uint32_t sides[4], bool compact,
                                    AztecCandidate* candidate) {
  uint64_t bits = 0;
  int32_t count = 0;
  for (int32_t k = 0; k < 4; ++k) {
    if (compact) {
      // Keeps bits 1 to 7 of the ten; the two at the start and the one at the end are the
      // orientation samples.
      bits = (bits << 7) | ((sides[k] >> 1) & 0x7F);
    } else {
      // Bit 6 of the 14 is the middle module, on the reference grid line, and is skipped; five
      // message bits remain on either side of it.
      bits = (bits << 10) | (((sides[k] >> 7) & 0x1F) << 5) | ((sides[k] >> 1) & 0x1F);
    }
  }
  count = compact ? 7 : 10;
  std::vector<int32_t> codewords(count);
  for (int32_t i = 0; i < count; ++i) {
    codewords[i] = static_cast<int32_t>((bits >> (4 * (count - 1 - i))) & 0xF);
  }
  // Corrects a copy, because the rune attempt below needs the codewords as they were read.
  std::vector<int32_t> corrected = codewords;
  if (ReedSolomonDecoder::Decode(GaloisField::Field16(), compact ? 5 : 6, &corrected)) {
    if (compact) {
      // For example 0x47 is 01 000111 in binary: 2 layers and 8 data codewords.
      const int32_t v = (corrected[0] << 4) | corrected[1];
      candidate->layers = (v >> 6) + 1;
      candidate->data_codewords = (v & 0x3F) + 1;
    } else {
      const int32_t v =
          (corrected[0] << 12) | (corrected[1] << 8) | (corrected[2] << 4) | corrected[3];
      // The top five bits give 1 to 32 layers, the lower eleven 1 to 2048 data codewords.
      candidate->layers = (v >> 11) + 1;
      candidate->data_codewords = (v & 0x7FF) + 1;
    }
    return true;
  }
  if (!compact) return false;
  for (int32_t& c : codewords) c ^= 0xA;
  if (!ReedSolomonDecoder::Decode(GaloisField::Field16(), 5, &codewords)) return false;
  candidate->layers = 0;
  candidate->data_codewords = 0;
  candidate->rune_value = static_cast<uint8_t>((codewords[0] << 4) | codewords[1]);
  return true;
}

bool AztecReader::Detect(const RunLengthImage& image, std::vector<AztecCandidate>* out) {
  out->clear();
  std::vector<AztecCandidate> found;
  CandidateGrid grid(LogicalWidth(image), LogicalHeight(image));
  const int32_t rows = image.LineCount();
  for (int32_t row = 0; row < rows; ++row) {
    const RunList& runs = image.LineRuns(row);
    if (runs.index < 0) continue;
    const int32_t count = static_cast<int32_t>(runs.lengths.size());
    // Stepping by two keeps to runs of one colour. Nine runs serve both sizes, as the inner nine
    // of a full-range bull's eye form the same pattern.
    for (int32_t j = 1; j + 9 <= count; j += 2) {
      if (!CheckBullsEyeRuns(&runs.lengths[j], 9)) continue;
      const int32_t cx = runs.starts[j + 4] + runs.lengths[j + 4] / 2;
      AztecRay vertical;
      if (!TraceRay(image, cx, row, 0, 1, 9, &vertical)) continue;
      // The scan line may cross above or below the middle, so y comes from the centre run of the
      // vertical ray, and x then from a horizontal ray through that y.
      const float cy = Extend(vertical.points[4], vertical.points[5], 0.5f).y;
      AztecRay horizontal;
      if (!TraceRay(image, cx, static_cast<int32_t>(cy), 1, 0, 9, &horizontal)) continue;
      const BarcodePoint centre = Extend(horizontal.points[4], horizontal.points[5], 0.5f);
      const int32_t match = grid.Find(found, centre);
      if (match >= 0) {
        // The centre stays where the first hit put it; later hits only raise the count.
        found[match].count += 1;
      } else {
        AztecCandidate c;
        c.x = centre.x;
        c.y = centre.y;
        c.module_width = horizontal.span / 7;
        c.module_height = vertical.span / 7;
        c.count = 1;
        found.push_back(std::move(c));
        grid.Add(found, static_cast<int32_t>(found.size()) - 1);
      }
    }
  }
  for (AztecCandidate& c : found) {
    // With modules 20 pixels high a centre needs more than 5 hits; with small ones still more than
    // 2, which drops chance patterns.
    if (!(c.count > std::max(c.module_height / 4, 2.0f))) continue;
    // Thirteen runs are tried first, since a full-range bull's eye could also pass as a compact
    // one with its inner nine.
    if (!FindCorners(image, 13, &c) && !FindCorners(image, 9, &c)) continue;
    // The result is not needed: on failure the coarse corners stay and are used.
    RefineCorners(image, &c);
    uint32_t sides[4];
    SampleSides(image, c, sides);
    int32_t shift;
    bool mirrored;
    const int32_t n = 2 * c.center_layers;
    if (!DetermineOrientation(sides, n, &shift, &mirrored)) continue;
    if (mirrored) {
      // Swapping two opposite corners reverses the direction of the ring, so the sides have to be
      // sampled again before the second check.
      std::swap(c.corners[1], c.corners[3]);
      SampleSides(image, c, sides);
      if (!DetermineOrientation(sides, n, &shift, &mirrored) || mirrored) continue;
    }
    BarcodePoint corners[4];
    uint32_t rotated[4];
    for (int32_t k = 0; k < 4; ++k) {
      // Brings the reference corner to index 0 and rotates the sides along with it, which saves
      // another sampling.
      corners[k] = c.corners[(k + shift) % 4];
      rotated[k] = sides[(k + shift) % 4];
    }
    std::copy(corners, corners + 4, c.corners);
    if (!DecodeModeMessage(rotated, c.compact(), &c)) continue;
    if (c.layers != 0 || c.data_codewords != 0) {
      // A compact side spans 10 modules and a full-range one 14, so both limits ask for a little
      // over or about 1.8 pixels per module.
      const float minimum = c.compact() ? 18 : 26;
      if (Distance(c.corners[0], c.corners[1]) < minimum ||
          Distance(c.corners[1], c.corners[2]) < minimum) {
        continue;
      }
      const int32_t d = AztecDimension(c.compact(), c.layers);
      const float h = d / 2.0f, r = static_cast<float>(c.center_layers);
      const float src[8] = {h - r, h - r, h + r, h - r, h + r, h + r, h - r, h + r};
      const float dst[8] = {c.corners[0].x, c.corners[0].y, c.corners[1].x, c.corners[1].y,
                            c.corners[2].x, c.corners[2].y, c.corners[3].x, c.corners[3].y};
      PerspectiveTransform transform;
      if (!PerspectiveTransform::FromQuadrilaterals(src, dst, &transform)) continue;
      if (!c.compact()) RefineWithReferenceGrid(image, c, d, &transform);
      if (!ModuleGridSampler::Sample(image, d, d, transform, &c.modules)) continue;
      // The result points are the outer corners of the whole symbol; the mode-message corners
      // stand in when these cannot be mapped.
      std::vector<float> points = {0,
                                   0,
                                   static_cast<float>(d),
                                   0,
                                   static_cast<float>(d),
                                   static_cast<float>(d),
                                   0,
                                   static_cast<float>(d)};
      if (transform.MapPoints(&points)) {
        for (int32_t k = 0; k < 4; ++k)
          c.points[k] = BarcodePoint{points[2 * k], points[2 * k + 1]};
      } else {
        std::copy(c.corners, c.corners + 4, c.points);
      }
    } else {
      // A rune has no module grid to confirm it, so it needs about twice the hits of the first
      // test.
      if (!(c.count > std::max(c.module_height / 2, 4.0f))) continue;
      std::copy(c.corners, c.corners + 4, c.points);
    }
    out->push_back(std::move(c));
  }
  return !out->empty();
}

void AztecReader::Read(const RunLengthImage& image, const RecognitionOptions& options,
                       std::vector<BarcodeCandidate>* list) {
  std::vector<AztecCandidate> candidates;
  if (!Detect(image, &candidates)) return;
  for (const AztecCandidate& c : candidates) {
    BarcodeCandidate result;
    result.format = kFormatAztec;
    if (c.layers != 0 || c.data_codewords != 0) {
      // A grid that fails to decode drops its own candidate; the others go on.
      if (!AztecDecoder::Decode(c, c.modules, options.string_factory, &result)) continue;
    } else {
      result.rawValue =
          DecodeText(std::string(1, static_cast<char>(c.rune_value)), 0, options.string_factory);
    }
    result.points.assign(c.points, c.points + 4);
    AddCandidate(list, result);
  }
}

}  // namespace barcode
