/*
 * Geometry for bounding boxes kept as a top-left corner, a size and an angle in degrees, where the
 * angle turns the box about that corner. Most operations follow one path: compute the corners in
 * float, turn them into another frame, measure or clip there, then round back to saturated integer
 * fields. Two conventions for the far edge run side by side: corner lists stop at the last pixel,
 * while overlap and scaling code works with the end one past it. Operations on words, lines and
 * detections apply the box operation to the outer box and to the boxes nested in it. Results
 * returned as leptonica pointers belong to the caller.
 */
#include "ocr/scene/internal/box_util.h"

#include <math.h>

#include <algorithm>
#include <limits>

#include "base/logging.h"
#include "base/stringprintf.h"
#include "ocr/scene/internal/leptonica_util.h"

namespace ocr {
namespace scene {

namespace {

constexpr double kDegreesToRadians = 0.017453292519943295;

// The double product rounded to single precision, as every rotation here
// takes it; the inverse rotation negates the factor.
float Radians(float degrees) { return static_cast<float>(degrees * kDegreesToRadians); }
float InverseRadians(float degrees) { return static_cast<float>(degrees * -kDegreesToRadians); }

// Sine and cosine are taken once in single precision and reused for several points. With y growing
// downwards, a positive angle turns clockwise on the page: at 90 degrees the offset (1, 0) becomes
// (0, 1).
struct Rotation {
  explicit Rotation(float radians) : s(sinf(radians)), c(cosf(radians)) {}
  // (x, y) turned about (cx, cy).
  void Apply(float cx, float cy, float* x, float* y) const {
    // Both offsets are read before either output is written, because x and y are input and output
    // at once.
    float dx = *x - cx, dy = *y - cy;
    *x = cx + dx * c - dy * s;
    *y = cy + dx * s + dy * c;
  }
  float s, c;
};

// Right and Bottom name the last pixel inside the box, RightEnd and BottomEnd the first one past
// it: left 10 and width 5 give 14 and 15. The sums are made in 64 bits because left plus width can
// pass the int32 range.
int64_t Right(const BoundingBox& b) { return int64_t{b.left()} + b.width() - 1; }
int64_t Bottom(const BoundingBox& b) { return int64_t{b.top()} + b.height() - 1; }
int64_t RightEnd(const BoundingBox& b) { return int64_t{b.left()} + b.width(); }
int64_t BottomEnd(const BoundingBox& b) { return int64_t{b.top()} + b.height(); }
float Area(const BoundingBox& b) { return static_cast<float>(int64_t{b.width()} * b.height()); }

// The zero-size result stands for "nothing left". UnionBoundingBoxes takes a box of zero width or
// height as empty, so such a result can go straight into a union.
void SetAllZero(BoundingBox* b) {
  b->set_left(0);
  b->set_top(0);
  b->set_width(0);
  b->set_height(0);
  b->set_angle(0);
}

// Ties go to the even integer, so a corner at 2.5 lands on 2 and one at 3.5 on 4. Size and angle
// are left to the caller.
void SetCorner(BoundingBox* b, float x, float y) {
  b->set_left(RoundHalfEvenToInt(x));
  b->set_top(RoundHalfEvenToInt(y));
}

// A rectangle in 64 bits: hulls of host boxes can leave the int32 range.
struct Rect64 {
  int64_t x = 0, y = 0, w = 0, h = 0;
};

// The hull of four corners, each rounded half up.
Rect64 CornerHull(const float c[8], int64_t min_start, int64_t max_start) {
  // The starting extremes come from the caller because they take part in the result: a start
  // inside the range of the corners would stretch the hull to include it.
  int64_t min_x = min_start, min_y = min_start, max_x = max_start, max_y = max_start;
  for (int k = 0; k < 4; ++k) {
    int64_t x = RoundHalfUpToInt(c[2 * k]), y = RoundHalfUpToInt(c[2 * k + 1]);
    min_x = std::min(min_x, x);
    max_x = std::max(max_x, x);
    min_y = std::min(min_y, y);
    max_y = std::max(max_y, y);
  }
  // The corners are pixels inside the box, so the size needs the added 1: columns 10 to 14 make a
  // width of 5.
  return {min_x, min_y, max_x - min_x + 1, max_y - min_y + 1};
}

// The hull of the corners of GetBoundingBoxCorners.
Rect64 RotatedHull(const BoundingBox& b) {
  float c[8];
  GetBoundingBoxCorners(b, c);
  // Starting at the far ends of int64 lets the first corner replace both extremes. The rounded
  // corners are saturated to int32, so the size subtraction cannot overflow.
  return CornerHull(c, std::numeric_limits<int64_t>::max(), std::numeric_limits<int64_t>::min());
}

Rect64 UnclippedHull(const BoundingBox& b) {
  // An upright box returns its fields untouched, which keeps a zero size at zero. The corner path
  // would not: with left 10 and width 0 the corners lie at 10 and 9, and their hull is 2 wide.
  if (b.angle() == 0) return {b.left(), b.top(), b.width(), b.height()};
  return RotatedHull(b);
}

// boxCreate's rules: a negative size gives nothing; a negative x or y is cut
// off, and nothing is left when no column or row remains.
bool ClipLikeBoxCreate(Rect64* r) {
  // A box at x = -3 with width 10 becomes x = 0 with width 7. A zero size at a non-negative
  // position passes and returns true, so callers that need pixels must test the size themselves.
  if (r->w < 0 || r->h < 0) return false;
  if (r->x < 0) {
    r->w += r->x;
    r->x = 0;
    if (r->w <= 0) return false;
  }
  if (r->y < 0) {
    r->h += r->y;
    r->y = 0;
    if (r->h <= 0) return false;
  }
  return true;
}

// A leptonica box of the rectangle under boxCreate's rules; also nothing for
// a rectangle whose far edge leaves the int32 range, which leptonica's own
// arithmetic would overflow on.
Box* CreateBox(Rect64 r) {
  if (!ClipLikeBoxCreate(&r)) return nullptr;
  constexpr int64_t kMax = std::numeric_limits<int32_t>::max();
  // After the clip, position and size are non-negative, so bounding the two sums also bounds the
  // four fields, and the casts below lose nothing.
  if (r.x + r.w > kMax || r.y + r.h > kMax) return nullptr;
  return boxCreate(static_cast<int32_t>(r.x), static_cast<int32_t>(r.y), static_cast<int32_t>(r.w),
                   static_cast<int32_t>(r.h));
}

// Shared pixels of two boxes created from the fields (the unrotated overlap):
// leptonica's overlap region of valid boxes, in 64 bits. `area2` receives the
// area of the second created box.
int64_t UnrotatedSharedPixels(const BoundingBox& b1, const BoundingBox& b2, int64_t* area1,
                              int64_t* area2) {
  *area1 = 0;
  *area2 = 0;
  Rect64 r1{b1.left(), b1.top(), b1.width(), b1.height()};
  Rect64 r2{b2.left(), b2.top(), b2.width(), b2.height()};
  bool ok1 = ClipLikeBoxCreate(&r1), ok2 = ClipLikeBoxCreate(&r2);
  // The areas are those left after the clip at zero and are set even when the boxes do not meet. A
  // 10 x 4 box at x = -3 counts 28 pixels, not 40, and the overlap fractions divide by that
  // number.
  if (ok1) *area1 = r1.w * r1.h;
  if (ok2) *area2 = r2.w * r2.h;
  // The sizes are tested again because the clip accepts a box of zero width or height.
  if (!ok1 || !ok2 || r1.w <= 0 || r1.h <= 0 || r2.w <= 0 || r2.h <= 0) return 0;
  // Both ends are one past the last pixel, so no 1 is added: columns 0 to 9 and 6 to 15 share 10 -
  // 6 = 4.
  int64_t w = std::min(r1.x + r1.w, r2.x + r2.w) - std::max(r1.x, r2.x);
  int64_t h = std::min(r1.y + r1.h, r2.y + r2.h) - std::max(r1.y, r2.y);
  if (w <= 0 || h <= 0) return 0;
  return w * h;
}

// Tells callers how to go on: return zero, count shared pixels with UnrotatedSharedPixels, or use
// the polygon area that ClassifyOverlap has already computed.
enum class OverlapCase { kNone, kUnrotated, kRotated };

// Which measure applies to the pair; for rotated pairs *area is the shared
// area. Far-apart rotated pairs are rejected before any polygon is built:
// each box turns about its top-left corner inside the circle of its diagonal.
OverlapCase ClassifyOverlap(const BoundingBox& b1, const BoundingBox& b2, float* area) {
  *area = 0;
  if (b1.angle() == 0 && b2.angle() == 0) {
    // The comparison is strict, so boxes that merely touch pass as kUnrotated, and the pixel count
    // then yields 0 for them.
    if (std::max(b1.top(), b2.top()) > std::min(BottomEnd(b1), BottomEnd(b2)) ||
        std::max(b1.left(), b2.left()) > std::min(RightEnd(b1), RightEnd(b2))) {
      return OverlapCase::kNone;
    }
    return OverlapCase::kUnrotated;
  }
  // Sizes below 1 end here on the rotated path, which also means that callers dividing by Area
  // after kRotated divide by a positive number.
  if (b1.width() < 1 || b1.height() < 1 || b2.width() < 1 || b2.height() < 1) {
    return OverlapCase::kNone;
  }
  double distance =
      hypot(static_cast<double>(b1.left()) - b2.left(), static_cast<double>(b1.top()) - b2.top());
  // Two 3 x 4 boxes have diagonals of 5, so with corners more than 10 apart they cannot meet at
  // whatever angle. The doubles keep the coordinate differences from overflowing int32.
  if (distance > hypot(b1.width(), b1.height()) + hypot(b2.width(), b2.height())) {
    return OverlapCase::kNone;
  }
  std::unique_ptr<R2Polygon> polygon = ClipBoundingBoxPolygon(b1, b2);
  if (polygon == nullptr) return OverlapCase::kNone;
  *area = static_cast<float>(fabs(polygon->Area()));
  return OverlapCase::kRotated;
}

template <typename Message>
BoundingBox* MutableBoxOfImpl(Message* m) {
  // Presence must be read first, since mutable_box() itself marks the field as set. A box created
  // here gets explicit zeros, while an existing one is returned unchanged.
  bool had = m->has_box();
  BoundingBox* b = m->mutable_box();
  if (!had) {
    b->set_left(0);
    b->set_top(0);
    b->set_width(0);
    b->set_height(0);
  }
  return b;
}

}  // namespace

// ---- Numbers ----

float FoldAngle(float a) {
  // The remainder lies in [-180, 180], and the last test moves +180 to -180, so finite results
  // fall in [-180, 180): 270 becomes -90. An infinite or NaN angle comes out as NaN.
  float r = std::remainder(a, 360.0f);
  if (r < -180) r += 360;
  if (r >= 180) r -= 360;
  return r;
}

namespace {
// Converting a double outside the int32 range to an integer is undefined in C++, so the limits are
// tested before the cast. NaN has to be caught first because it fails both comparisons; it becomes
// 0.
int32_t SaturateDouble(double v) {
  if (std::isnan(v)) return 0;
  if (v >= 2147483647.0) return std::numeric_limits<int32_t>::max();
  if (v <= -2147483648.0) return std::numeric_limits<int32_t>::min();
  return static_cast<int32_t>(v);
}
}  // namespace

// Under the default floating-point mode, nearbyint sends ties to the even neighbour: 2.5 gives 2
// and 3.5 gives 4.
int32_t RoundHalfEvenToInt(float v) { return SaturateDouble(std::nearbyint(v)); }
int32_t TruncateToInt(float v) { return SaturateDouble(std::trunc(v)); }
// The truncation after adding 0.5 works towards zero: 2.5 gives 3, -0.5 gives 0, and -1.2 becomes
// -0.7 and then 0. Hulls use this rounding while moved corners use half-to-even, so the two can
// differ by a pixel.
int32_t RoundHalfUpToInt(double v) { return SaturateDouble(std::trunc(v + 0.5)); }
int32_t SaturateToInt(int64_t v) {
  return static_cast<int32_t>(std::clamp<int64_t>(v, std::numeric_limits<int32_t>::min(),
                                                  std::numeric_limits<int32_t>::max()));
}

BoundingBox* MutableBoxOf(SymbolBox* symbol) { return MutableBoxOfImpl(symbol); }
BoundingBox* MutableBoxOf(WordBox* word) { return MutableBoxOfImpl(word); }
BoundingBox* MutableBoxOf(LineBox* line) { return MutableBoxOfImpl(line); }
BoundingBox* MutableBoxOf(DetectionBox* detection) { return MutableBoxOfImpl(detection); }

// ---- Corners, rotation and frames ----

void GetBoundingBoxCorners(const BoundingBox& box, float corners[8]) {
  // The order is top-left, top-right, bottom-right, bottom-left in the box's own frame, and code
  // indexing corners depends on it. A box at (10, 20) of size 5 x 3 turned by 90 degrees yields
  // about (10, 20), (10, 24), (8, 24), (8, 20).
  float l = static_cast<float>(box.left()), t = static_cast<float>(box.top());
  float r = static_cast<float>(Right(box)), b = static_cast<float>(Bottom(box));
  float c[8] = {l, t, r, t, r, b, l, b};
  if (box.angle() != 0) {
    Rotation rot(Radians(box.angle()));
    // Corner 0 is the pivot and stays put, so the loop starts at 1.
    for (int k = 1; k < 4; ++k) rot.Apply(l, t, &c[2 * k], &c[2 * k + 1]);
  }
  std::copy(c, c + 8, corners);
}

// Gives the same corner order as GetBoundingBoxCorners, but as a leptonica point array turned by
// leptonica's own ptaRotate. The caller must destroy the returned array.
Pta* BoxUtil::BoxToPta(const BoundingBox& box) {
  PtaPtr box_pta(ptaCreate(0));
  CHECK(box_pta != nullptr);
  float l = static_cast<float>(box.left()), t = static_cast<float>(box.top());
  float r = static_cast<float>(Right(box)), b = static_cast<float>(Bottom(box));
  ptaAddPt(box_pta.get(), l, t);
  ptaAddPt(box_pta.get(), r, t);
  ptaAddPt(box_pta.get(), r, b);
  ptaAddPt(box_pta.get(), l, b);
  if (box.angle() != 0 && PtaCount(box_pta.get()) > 0) {
    float x0, y0;
    PtaPoint(box_pta.get(), 0, &x0, &y0);
    // ptaRotate builds a new array from the old one, and reset frees the old one only after that
    // call has returned.
    box_pta.reset(ptaRotate(box_pta.get(), x0, y0, Radians(box.angle())));
    CHECK(box_pta != nullptr);
  }
  return box_pta.release();
}

std::pair<float, float> GetBoundingBoxExtent(const BoundingBox& box, bool along_y) {
  PtaPtr points(BoxUtil::BoxToPta(box));
  CHECK(points.get() != nullptr);
  CHECK_AS(PtaCount(points.get()) == 4, "points->n == 4");
  // fmin and fmax ignore a NaN operand, so the first real coordinate replaces the start value. The
  // extent runs to the last pixel: left 10 and width 40 give {10, 49} along x.
  float lo = std::numeric_limits<float>::quiet_NaN(), hi = lo;
  for (int k = 0; k < 4; ++k) {
    float x, y;
    PtaPoint(points.get(), k, &x, &y);
    float v = along_y ? y : x;
    lo = std::fmin(lo, v);
    hi = std::fmax(hi, v);
  }
  return {lo, hi};
}

std::string BoundingBoxToString(const BoundingBox& box) {
  return StringPrintf("%d %d - %d %d [%f]", box.left(), box.top(), box.width(), box.height(),
                      static_cast<double>(box.angle()));
}

// Moving the top-left corner and adding to the angle is enough, since the other corners follow
// from them and the size. The corner is rounded to whole pixels, so turning a box and turning it
// back can shift it slightly.
void RotateBoundingBox(BoundingBox* box, float center_x, float center_y, float angle) {
  if (angle == 0) return;
  float x = static_cast<float>(box->left()), y = static_cast<float>(box->top());
  Rotation(Radians(angle)).Apply(center_x, center_y, &x, &y);
  SetCorner(box, x, y);
  box->set_angle(FoldAngle(box->angle() + angle));
}

// Makes the reference's top-left corner the origin and its top edge the x axis. With a reference
// at (100, 50) turned by 90 degrees, a box at (100, 60) with the same angle turns back to (110,
// 50) and then becomes (10, 0) with angle 0. A curved reference is fatal.
void TransformToReferenceFrame(const BoundingBox& reference_box, BoundingBox* box) {
  CHECK(!reference_box.has_curved_box());
  if (reference_box.angle() != 0) {
    float x = static_cast<float>(box->left()), y = static_cast<float>(box->top());
    Rotation(InverseRadians(reference_box.angle()))
        .Apply(static_cast<float>(reference_box.left()), static_cast<float>(reference_box.top()),
               &x, &y);
    SetCorner(box, x, y);
    box->set_angle(FoldAngle(box->angle() - reference_box.angle()));
  }
  // The shift comes last because the turn above uses the reference corner in image coordinates as
  // its pivot.
  box->set_left(SaturateToInt(int64_t{box->left()} - reference_box.left()));
  box->set_top(SaturateToInt(int64_t{box->top()} - reference_box.top()));
}

void TransformFromReferenceFrame(const BoundingBox& reference_box, BoundingBox* bounding_box) {
  if (reference_box.has_curved_box()) {
    CHECK(!bounding_box->has_curved_box());
    LOG(FATAL) << "Unsupported";
  }
  // Undoes TransformToReferenceFrame in the opposite order: first the turn about the origin, then
  // the shift. For a reference at (100, 50) turned by 90 degrees, (10, 0) turns to (0, 10) and
  // lands on (100, 60).
  if (reference_box.angle() != 0) {
    float x = static_cast<float>(bounding_box->left());
    float y = static_cast<float>(bounding_box->top());
    Rotation(Radians(reference_box.angle())).Apply(0, 0, &x, &y);
    SetCorner(bounding_box, x, y);
    bounding_box->set_angle(FoldAngle(bounding_box->angle() + reference_box.angle()));
  }
  bounding_box->set_left(SaturateToInt(int64_t{bounding_box->left()} + reference_box.left()));
  bounding_box->set_top(SaturateToInt(int64_t{bounding_box->top()} + reference_box.top()));
}

void TransformWordToReferenceFrame(const BoundingBox& reference_box, WordBox* word) {
  // An upright frame needs no more than a shift. TranslateWordBox makes it in integers, without
  // corner rounding, and carries the points of a curved box along.
  if (reference_box.angle() == 0) {
    TranslateWordBox(-reference_box.left(), -reference_box.top(), word);
    return;
  }
  TransformToReferenceFrame(reference_box, MutableBoxOf(word));
  for (SymbolBox& s : *word->mutable_symbols()) {
    TransformToReferenceFrame(reference_box, MutableBoxOf(&s));
  }
}

void TransformWordFromReferenceFrame(const BoundingBox& reference_box, WordBox* word) {
  // A curved reference must not take this shortcut; it goes on to TransformFromReferenceFrame,
  // which ends the process for it.
  if (reference_box.angle() == 0 && !reference_box.has_curved_box()) {
    TranslateWordBox(reference_box.left(), reference_box.top(), word);
    return;
  }
  TransformFromReferenceFrame(reference_box, MutableBoxOf(word));
  for (SymbolBox& s : *word->mutable_symbols()) {
    TransformFromReferenceFrame(reference_box, MutableBoxOf(&s));
  }
}

void TransformLineToReferenceFrame(const BoundingBox& reference_box, LineBox* line) {
  if (reference_box.angle() == 0) {
    TranslateLineBox(-reference_box.left(), -reference_box.top(), line);
    return;
  }
  // In the turned case the line's own box is rewritten before the words are visited, so
  // reference_box must not refer to that box. RecomputeLineBoxes passes a copy for this reason.
  TransformToReferenceFrame(reference_box, MutableBoxOf(line));
  for (WordBox& w : *line->mutable_words()) TransformWordToReferenceFrame(reference_box, &w);
}

void TransformLineFromReferenceFrame(const BoundingBox& reference_box, LineBox* line) {
  if (reference_box.angle() == 0 && !reference_box.has_curved_box()) {
    TranslateLineBox(reference_box.left(), reference_box.top(), line);
    return;
  }
  for (WordBox& w : *line->mutable_words()) TransformWordFromReferenceFrame(reference_box, &w);
  TransformFromReferenceFrame(reference_box, MutableBoxOf(line));
}

void TransformDetectionBoxToReferenceFrame(const BoundingBox& reference_box,
                                           DetectionBox* detection) {
  if (reference_box.angle() == 0) {
    TranslateDetectionBox(-reference_box.left(), -reference_box.top(), detection);
    return;
  }
  TransformToReferenceFrame(reference_box, MutableBoxOf(detection));
  for (BoundingBox& n : *detection->mutable_nuggets()) TransformToReferenceFrame(reference_box, &n);
}

void TransformDetectionBoxFromReferenceFrame(const BoundingBox& reference_box,
                                             DetectionBox* detection) {
  if (reference_box.angle() == 0 && !reference_box.has_curved_box()) {
    TranslateDetectionBox(reference_box.left(), reference_box.top(), detection);
    return;
  }
  TransformFromReferenceFrame(reference_box, MutableBoxOf(detection));
  for (BoundingBox& n : *detection->mutable_nuggets()) {
    TransformFromReferenceFrame(reference_box, &n);
  }
}

// Grows the second box to cover both. A box of zero width or height counts as empty: an empty
// first box changes nothing, and an empty second one becomes a full copy of the first, angle
// included. Otherwise the result is upright: {0, 0, 10, 10} and {20, 5, 10, 10} give {0, 0, 30,
// 15}.
void UnionBoundingBoxes(const BoundingBox& bounding_box1, BoundingBox* bounding_box2) {
  CHECK(bounding_box2 != nullptr);
  if (bounding_box1.width() == 0 || bounding_box1.height() == 0) return;
  if (bounding_box2->width() == 0 || bounding_box2->height() == 0) {
    *bounding_box2 = bounding_box1;
    return;
  }
  // Both hulls are computed before the setters run, since bounding_box2 is an input as well as the
  // result.
  Rect64 h1 = UnclippedHull(bounding_box1), h2 = UnclippedHull(*bounding_box2);
  int64_t left = std::min(h1.x, h2.x), top = std::min(h1.y, h2.y);
  bounding_box2->set_left(SaturateToInt(left));
  bounding_box2->set_top(SaturateToInt(top));
  bounding_box2->set_width(SaturateToInt(std::max(h1.x + h1.w, h2.x + h2.w) - left));
  bounding_box2->set_height(SaturateToInt(std::max(h1.y + h1.h, h2.y + h2.h) - top));
  bounding_box2->set_angle(0);
}

// Takes the union in the frame of reference_box, so boxes sharing its angle yield a tight box at
// that angle instead of an upright hull on the page. The first box is copied because it is const;
// the second makes the trip into the frame and back.
void UnionBoundingBoxesInFrame(const BoundingBox& reference_box, const BoundingBox& bounding_box1,
                               BoundingBox* bounding_box2) {
  CHECK(bounding_box2 != nullptr);
  BoundingBox copy = bounding_box1;
  TransformToReferenceFrame(reference_box, &copy);
  TransformToReferenceFrame(reference_box, bounding_box2);
  UnionBoundingBoxes(copy, bounding_box2);
  TransformFromReferenceFrame(reference_box, bounding_box2);
}

// Turns a copy of the box into the container's frame and tests its four corners, which is enough
// because the container is convex. Corners are last pixels and the limits lie one past the end, so
// an upright box contains itself: 14 < 15 for left 10 and width 5.
bool BoundingBoxContains(const BoundingBox& container, const BoundingBox& box) {
  BoundingBox copy = box;
  if (container.angle() != 0) {
    RotateBoundingBox(&copy, static_cast<float>(container.left()),
                      static_cast<float>(container.top()), -container.angle());
  }
  PtaPtr corners(BoxUtil::BoxToPta(copy));
  const float x0 = static_cast<float>(container.left());
  const float y0 = static_cast<float>(container.top());
  const float x1 = static_cast<float>(RightEnd(container));
  const float y1 = static_cast<float>(BottomEnd(container));
  for (int k = 0; k < PtaCount(corners.get()); ++k) {
    float x, y;
    PtaPoint(corners.get(), k, &x, &y);
    // Written as a negated conjunction so that a NaN coordinate also counts as outside.
    if (!(x0 <= x && x < x1 && y0 <= y && y < y1)) return false;
  }
  return true;
}

// ---- Quarter turns ----

Pta* RotatePtaOrth(const Pta* pta, int width, int height, int quads) {
  // One wrap is applied, so -4 to 7 quarter turns are accepted, with -1 becoming 3; counts beyond
  // that fail the checks below.
  if (quads < 0) {
    quads += 4;
  } else if (quads > 3) {
    quads -= 4;
  }
  CHECK_LT(quads, 4);
  CHECK_GE(quads, 0);
  CHECK(pta != nullptr);
  Pta* rot_pta = ptaCreate(0);
  CHECK(rot_pta != nullptr);
  // These are the image's sizes before the turn. Points are mapped as positions on a plane, not as
  // pixel indices: in a 100 x 40 image one quarter turn takes (0, 0) to (40, 0), not to (39, 0).
  const float w = static_cast<float>(width), h = static_cast<float>(height);
  for (int i = 0; i < PtaCount(pta); ++i) {
    float x, y;
    PtaPoint(pta, i, &x, &y);
    switch (quads) {
      case 0:
        ptaAddPt(rot_pta, x, y);
        break;
      case 1:
        ptaAddPt(rot_pta, h - y, x);
        break;
      case 2:
        ptaAddPt(rot_pta, w - x, h - y);
        break;
      case 3:
        ptaAddPt(rot_pta, y, w - x);
        break;
      default:
        LOG(FATAL) << "Unknown orth rotation " << quads;
    }
  }
  return rot_pta;
}

void RotateBoxOrth(int quads, int width, int height, BoundingBox* box) {
  CHECK_LT(quads, 4);
  CHECK_GE(quads, 0);
  // Both fields are copied first because the cases swap them: setting left would otherwise destroy
  // the value needed for top.
  const int64_t left = box->left(), top = box->top();
  switch (quads) {
    case 0:
      return;
    case 1:
      // The corner is mapped and the angle grows while width and height keep their meaning along
      // the box's own axes. In an image 40 high, the corner (10, 5) goes to (35, 10), and the
      // angle gains 90 degrees.
      box->set_left(SaturateToInt(height - top));
      box->set_top(SaturateToInt(left));
      break;
    case 2:
      box->set_left(SaturateToInt(width - left));
      box->set_top(SaturateToInt(height - top));
      break;
    case 3:
      box->set_left(SaturateToInt(top));
      box->set_top(SaturateToInt(width - left));
      break;
    default:
      LOG(FATAL) << "Unknow orth rotation " << quads;
  }
  box->set_angle(FoldAngle(box->angle() + 90.0f * quads));
}

// Describes the same rectangle from another starting corner. For {10, 20, 5, 3}, a shift of 1
// starts at the top-right pixel (14, 20) with size 3 x 5 and 90 degrees added. Shifts from -4 to 3
// are accepted, and a turned corner is truncated to whole pixels.
void ShiftBoundingBoxCorners(int shift, BoundingBox* box) {
  if (shift < 0) shift += 4;
  if (shift == 0) return;
  CHECK_LT(shift, 4);
  CHECK_GE(shift, 0);
  float c[8];
  GetBoundingBoxCorners(*box, c);
  box->set_left(TruncateToInt(c[2 * shift]));
  box->set_top(TruncateToInt(c[2 * shift + 1]));
  if (shift % 2 == 1) {
    int32_t w = box->width();
    box->set_width(box->height());
    box->set_height(w);
  }
  box->set_angle(FoldAngle(box->angle() + 90.0f * shift));
}

void VerticalExtentAtColumn(const BoundingBox& box, int x, int out[2]) {
  const float a = Radians(box.angle());
  const float t = tanf(a);
  const float left = static_cast<float>(box.left()), top = static_cast<float>(box.top());
  const float height = static_cast<float>(box.height());
  const float fx = static_cast<float>(x);
  // The bottom-left corner is the offset (0, height) turned with the box. The bottom edge has the
  // same slope as the top one, so a point on it is enough to evaluate it at column x.
  const float x_bl = left - height * sinf(a);
  const float y_bl = top + height * cosf(a);
  // The edges are treated as endless lines, so an x beyond the box still gets values. Since the
  // full height is used, the second row lies one past the last: top 10 and height 20 give {10, 30}
  // at angle 0. At 45 degrees the rows are height / cos apart, about 28.
  out[0] = TruncateToInt(top + t * (fx - left));
  out[1] = TruncateToInt(y_bl + t * (fx - x_bl));
}

Pta* BoundingBoxOutlinePoints(const BoundingBox& box, int width, bool with_curve) {
  PtaPtr box_pta(BoxUtil::BoxToPta(box));
  CHECK(box_pta != nullptr);
  Pta* outline = generatePtaPolyline(box_pta.get(), width, 1, 1);
  // Without a curve of at least two points, the outline of the straight box is the whole result;
  // it is null when leptonica could not build it.
  if (!with_curve || outline == nullptr) return outline;
  const Curve& curve = box.curved_box().curve();
  const int num_points = curve.points_size();
  if (num_points < 2) return outline;

  struct CenterAngle {
    float x, y, angle;
  };
  std::vector<CenterAngle> center_angles;
  std::vector<CenterAngle>* center_angle_vec = &center_angles;
  center_angles.reserve(num_points + 1);
  // Builds one entry more than there are points. The clamped indices make the first and last
  // entries the curve's ends and the ones between them the segment midpoints; with 3 points the
  // entries are point 0, the middle of 0-1, the middle of 1-2, and point 2.
  for (int k = 0; k <= num_points; ++k) {
    const Curve::Point& p = curve.points(std::max(k - 1, 0));
    const Curve::Point& q = curve.points(std::min(k, num_points - 1));
    const int j = std::min(std::max(k, 1), num_points - 1);
    double dx = curve.points(j).x() - curve.points(j - 1).x();
    double dy = curve.points(j).y() - curve.points(j - 1).y();
    center_angles.push_back({static_cast<float>((p.x() + q.x()) / 2),
                             static_cast<float>((p.y() + q.y()) / 2),
                             static_cast<float>(atan2(dx, -dy))});
  }
  CHECK(center_angle_vec->size() == num_points + 1);

  const float half = static_cast<float>(0.5 * box.curved_box().height());
  for (int j = 0; j + 1 < num_points; ++j) {
    const Curve::Point& a = curve.points(j);
    const Curve::Point& b = curve.points(j + 1);
    // Entry j + 1 belongs to the segment from point j to point j + 1, so its normal gives the
    // direction in which this band is widened.
    const float phi = center_angles[j + 1].angle;
    const float ox = static_cast<float>(static_cast<double>(cosf(phi)) * half);
    const float oy = static_cast<float>(static_cast<double>(sinf(phi)) * half);
    // The four points form a closed band around the segment, half the curve's height on either
    // side. They run along one side and back along the other so that the outline does not cross
    // itself.
    PtaPtr band(ptaCreate(4));
    ptaAddPt(band.get(), static_cast<float>(a.x() + ox), static_cast<float>(a.y() + oy));
    ptaAddPt(band.get(), static_cast<float>(b.x() + ox), static_cast<float>(b.y() + oy));
    ptaAddPt(band.get(), static_cast<float>(b.x() - ox), static_cast<float>(b.y() - oy));
    ptaAddPt(band.get(), static_cast<float>(a.x() - ox), static_cast<float>(a.y() - oy));
    PtaPtr band_outline(generatePtaPolyline(band.get(), width, 1, 1));
    if (band_outline != nullptr) ptaJoin(outline, band_outline.get(), 0, -1);
  }
  return outline;
}

// ---- Collecting boxes ----

namespace {

void AddBox(const BoundingBox& b, Boxa* boxa) {
  Box* box = BoundingBoxToBox(b);
  // BoundingBoxToBox returns null when clipping leaves nothing, and such boxes are skipped.
  // Positions in the Boxa therefore need not match symbol or word indices. L_INSERT hands the box
  // over to the Boxa.
  if (box != nullptr) boxaAddBox(boxa, box, L_INSERT);
}

void AppendWordBoxes(const WordBox& word, bool use_orig, Boxa* boxa) {
  BoxaPtr word_boxa(WordBoxesToBoxa(word, use_orig));
  boxaJoin(boxa, word_boxa.get(), 0, -1);
}

}  // namespace

// Lists the word's box first and then its symbols in order. With use_orig, a missing
// orig_image_box on the word or one of its symbols is fatal, not replaced by the plain box.
Boxa* WordBoxesToBoxa(const WordBox& word, bool use_orig) {
  Boxa* boxa = boxaCreate(0);
  CHECK(boxa != nullptr);
  if (use_orig) CHECK(word.has_orig_image_box());
  AddBox(use_orig ? word.orig_image_box() : word.box(), boxa);
  for (int i = 0; i < word.symbols_size(); ++i) {
    if (use_orig) CHECK(word.symbols(i).has_orig_image_box());
    AddBox(use_orig ? word.symbols(i).orig_image_box() : word.symbols(i).box(), boxa);
  }
  return boxa;
}

Boxa* LineBoxesToBoxa(const LineBox& line, bool use_orig) {
  Boxa* boxa = boxaCreate(0);
  CHECK(boxa != nullptr);
  if (use_orig) CHECK(line.has_orig_image_box());
  AddBox(use_orig ? line.orig_image_box() : line.box(), boxa);
  for (const WordBox& w : line.words()) AppendWordBoxes(w, use_orig, boxa);
  return boxa;
}

// Takes just the words, without the line's own box or the symbols that LineBoxesToBoxa adds.
Boxa* LineWordsToBoxa(const LineBox& line, bool use_orig) {
  Boxa* boxa = boxaCreate(0);
  CHECK(boxa != nullptr);
  for (const WordBox& word : line.words()) {
    if (use_orig) CHECK(word.has_orig_image_box());
    AddBox(use_orig ? word.orig_image_box() : word.box(), boxa);
  }
  return boxa;
}

// Unlike WordBoxesToBoxa, this keeps angles and boxes without area, so it yields exactly one entry
// for the word and one per symbol. Entries are appended to what the vector already holds.
void WordBoxesToBoundingBoxes(const WordBox& word, bool use_orig, std::vector<BoundingBox>* boxes) {
  CHECK(boxes != nullptr);
  if (use_orig) CHECK(word.has_orig_image_box());
  boxes->push_back(use_orig ? word.orig_image_box() : word.box());
  for (int i = 0; i < word.symbols_size(); ++i) {
    if (use_orig) CHECK(word.symbols(i).has_orig_image_box());
    boxes->push_back(use_orig ? word.symbols(i).orig_image_box() : word.symbols(i).box());
  }
}

void LineBoxesToBoundingBoxes(const LineBox& line, bool use_orig, std::vector<BoundingBox>* boxes) {
  CHECK(boxes != nullptr);
  if (use_orig) CHECK(line.has_orig_image_box());
  boxes->push_back(use_orig ? line.orig_image_box() : line.box());
  for (const WordBox& w : line.words()) WordBoxesToBoundingBoxes(w, use_orig, boxes);
}

// ---- Conversions and hulls ----

void BoxToBoundingBox(const Box* box, BoundingBox* bounding_box) {
  BoxGeometry g = GetBoxGeometry(box);
  bounding_box->set_left(g.x);
  bounding_box->set_top(g.y);
  bounding_box->set_width(g.w);
  bounding_box->set_height(g.h);
  // Just the angle is cleared. A curved_box already in the message stays, so a curved line
  // refreshed by RecomputeLineBoxes keeps its curve.
  bounding_box->clear_angle();
}

// Can return null: for a negative size, for a box cut away at the left or top edge, or for one
// whose far edge passes int32. A turned box becomes its upright hull, so its angle is lost.
Box* BoundingBoxToBox(const BoundingBox& bounding_box) {
  if (bounding_box.angle() == 0) {
    return CreateBox(
        {bounding_box.left(), bounding_box.top(), bounding_box.width(), bounding_box.height()});
  }
  // The corners of BoxToPta, as leptonica's bounding region takes them, with
  // its extremes starting at +-10^7.
  PtaPtr corners(BoxUtil::BoxToPta(bounding_box));
  float c[8];
  for (int k = 0; k < 4; ++k) PtaPoint(corners.get(), k, &c[2 * k], &c[2 * k + 1]);
  return CreateBox(CornerHull(c, 10000000, -10000000));
}

Box* BoundingBoxHull(const BoundingBox& bounding_box) {
  Box* box = boxCreate(0, 0, 0, 0);
  CHECK(box != nullptr);
  Rect64 h = UnclippedHull(bounding_box);
  // Setting the fields directly keeps negative positions, which boxCreate would cut off: {-3, 0,
  // 10, 10} keeps x = -3 here, while BoundingBoxToBox gives x = 0 and width 7.
  SetBoxFields(box, SaturateToInt(h.x), SaturateToInt(h.y), SaturateToInt(h.w), SaturateToInt(h.h));
  return box;
}

void MakeBoundingBoxAxisAligned(BoundingBox* box) {
  float c[8];
  GetBoundingBoxCorners(*box, c);
  float min_x = std::min({c[0], c[2], c[4], c[6]}), max_x = std::max({c[0], c[2], c[4], c[6]});
  float min_y = std::min({c[1], c[3], c[5], c[7]}), max_y = std::max({c[1], c[3], c[5], c[7]});
  // Rounds outwards, with floor for the start and ceil for the span, where the other hulls round
  // to the nearest pixel. The added 1 turns a distance between pixels into a count: corners at 10
  // and 14 keep the width 5.
  box->set_left(SaturateDouble(std::floor(min_x)));
  box->set_top(SaturateDouble(std::floor(min_y)));
  box->set_width(SaturateToInt(int64_t{SaturateDouble(std::ceil(max_x - min_x))} + 1));
  box->set_height(SaturateToInt(int64_t{SaturateDouble(std::ceil(max_y - min_y))} + 1));
  box->set_angle(0);
}

bool IsBoundingBoxInsideImage(const BoundingBox& box, int width, int height) {
  Rect64 h = RotatedHull(box);
  // The corners were rounded before this test, so one at -0.4 has become 0 and counts as inside.
  // The hull's end is one past its last pixel and may therefore equal the image size.
  return h.x >= 0 && h.x + h.w <= width && h.y >= 0 && h.y + h.h <= height;
}

// ---- Moving, scaling, growing and clipping ----

void TranslateBoundingBox(int dx, int dy, BoundingBox* box) {
  box->set_left(SaturateToInt(int64_t{box->left()} + dx));
  box->set_top(SaturateToInt(int64_t{box->top()} + dy));
  // The curve's points are in the same coordinates as the corner and must move with it, or the
  // curve would part from its box.
  if (box->has_curved_box()) {
    const double ddx = static_cast<float>(dx), ddy = static_cast<float>(dy);
    for (Curve::Point& p : *box->mutable_curved_box()->mutable_curve()->mutable_points()) {
      p.set_x(p.x() + ddx);
      p.set_y(p.y() + ddy);
    }
  }
}

void TranslateWordBox(int dx, int dy, WordBox* word) {
  TranslateBoundingBox(dx, dy, MutableBoxOf(word));
  for (SymbolBox& s : *word->mutable_symbols()) TranslateBoundingBox(dx, dy, MutableBoxOf(&s));
}

void TranslateLineBox(int dx, int dy, LineBox* line) {
  TranslateBoundingBox(dx, dy, MutableBoxOf(line));
  for (WordBox& w : *line->mutable_words()) TranslateWordBox(dx, dy, &w);
}

void TranslateDetectionBox(int dx, int dy, DetectionBox* detection) {
  TranslateBoundingBox(dx, dy, MutableBoxOf(detection));
  for (BoundingBox& n : *detection->mutable_nuggets()) TranslateBoundingBox(dx, dy, &n);
}

void ScaleBoundingBox(BoundingBox* box, float scale_x, float scale_y) {
  // Both ends are scaled and the size is their difference, so boxes that touch still touch: at
  // scale 0.5, columns 3 to 5 become start 1 and end 3, and a neighbour starting at 6 starts at 3.
  // A small box can shrink to size 0. The four values are read before the setters change the box.
  const int32_t l = TruncateToInt(scale_x * static_cast<float>(box->left()));
  const int32_t t = TruncateToInt(scale_y * static_cast<float>(box->top()));
  const int32_t r = TruncateToInt(scale_x * static_cast<float>(RightEnd(*box)));
  const int32_t b = TruncateToInt(scale_y * static_cast<float>(BottomEnd(*box)));
  box->set_left(l);
  box->set_top(t);
  box->set_width(SaturateToInt(int64_t{r} - l));
  box->set_height(SaturateToInt(int64_t{b} - t));
  if (box->has_curved_box()) {
    // A curve has a single height across its direction, so it can be scaled only by equal factors.
    CHECK_EQ(scale_x, scale_y);
    CurvedBoundingBox* curved = box->mutable_curved_box();
    curved->set_height(curved->height() * scale_x);
    for (Curve::Point& p : *curved->mutable_curve()->mutable_points()) {
      p.set_x(p.x() * scale_x);
      p.set_y(p.y() * scale_y);
    }
  }
}

void ScaleWordBox(bool with_orig, WordBox* word, float scale_x, float scale_y) {
  ScaleBoundingBox(MutableBoxOf(word), scale_x, scale_y);
  // Original boxes are scaled only where present, because asking for a mutable one would create
  // it. The plain box, in contrast, is created with zeros when missing.
  if (with_orig && word->has_orig_image_box()) {
    ScaleBoundingBox(word->mutable_orig_image_box(), scale_x, scale_y);
  }
  for (SymbolBox& s : *word->mutable_symbols()) {
    ScaleBoundingBox(MutableBoxOf(&s), scale_x, scale_y);
    if (with_orig && s.has_orig_image_box()) {
      ScaleBoundingBox(s.mutable_orig_image_box(), scale_x, scale_y);
    }
  }
}

void ScaleLineBox(bool with_orig, LineBox* line, float scale_x, float scale_y) {
  ScaleBoundingBox(MutableBoxOf(line), scale_x, scale_y);
  if (with_orig && line->has_orig_image_box()) {
    ScaleBoundingBox(line->mutable_orig_image_box(), scale_x, scale_y);
  }
  for (WordBox& w : *line->mutable_words()) ScaleWordBox(with_orig, &w, scale_x, scale_y);
}

void ScaleDetectionBox(DetectionBox* detection, float scale) {
  ScaleBoundingBox(MutableBoxOf(detection), scale, scale);
  for (BoundingBox& n : *detection->mutable_nuggets()) ScaleBoundingBox(&n, scale, scale);
}

namespace {

// The outward offset of corner k for margins (mx, my), turned with the box.
void CornerOffset(int k, const Rotation& rot, int mx, int my, float* ox, float* oy) {
  float vx, vy;
  // The cases follow the corner order of GetBoundingBoxCorners, each pushing away from the centre.
  // With margins (2, 1) and a box turned by 90 degrees, corner 0 starts as (-2, -1) and becomes
  // about (1, -2).
  switch (k) {
    case 0:
      vx = static_cast<float>(-mx), vy = static_cast<float>(-my);
      break;
    case 1:
      vx = static_cast<float>(mx), vy = static_cast<float>(-my);
      break;
    case 2:
      vx = static_cast<float>(mx), vy = static_cast<float>(my);
      break;
    case 3:
      vx = static_cast<float>(-mx), vy = static_cast<float>(my);
      break;
    default:
      LOG(FATAL) << "Unknown corner index " << k;
  }
  *ox = vx * rot.c - vy * rot.s;
  *oy = vx * rot.s + vy * rot.c;
}

}  // namespace

void ExtendBoundingBox(int margin_x, int margin_y, BoundingBox* bounding_box) {
  Rotation rot(Radians(bounding_box->angle()));
  float dx, dy;
  CornerOffset(0, rot, margin_x, margin_y, &dx, &dy);
  // The corner moves out by one margin along each box axis and the size grows by two, which keeps
  // the centre in place: {10, 10, 20, 8} with margins 3 and 2 becomes {7, 8, 26, 12}. Negative
  // margins shrink the box, and the checks below stop a size under zero.
  bounding_box->set_left(SaturateToInt(int64_t{bounding_box->left()} + RoundHalfEvenToInt(dx)));
  bounding_box->set_top(SaturateToInt(int64_t{bounding_box->top()} + RoundHalfEvenToInt(dy)));
  bounding_box->set_width(SaturateToInt(int64_t{bounding_box->width()} + 2 * int64_t{margin_x}));
  bounding_box->set_height(SaturateToInt(int64_t{bounding_box->height()} + 2 * int64_t{margin_y}));
  CHECK_GE(bounding_box->width(), 0);
  CHECK_GE(bounding_box->height(), 0);
}

void ExtendBoundingBoxInImage(int width, int height, int margin_x, int margin_y,
                              BoundingBox* bounding_box) {
  Rotation rot(Radians(bounding_box->angle()));
  float c[8];
  GetBoundingBoxCorners(*bounding_box, c);
  const float max_x = static_cast<float>(int64_t{width} - 1);
  const float max_y = static_cast<float>(int64_t{height} - 1);
  // The share of the margins that can be applied: the smallest factor over the corners that would
  // leave the image. With left 2 and a margin of 8, the left corners allow 2 / 8 = 0.25. The same
  // factor scales both margins, so the box grows by 2 on the left and 4 in width.
  float s = 1;
  for (int k = 0; k < 4; ++k) {
    float x = c[2 * k], y = c[2 * k + 1], ox, oy;
    CornerOffset(k, rot, margin_x, margin_y, &ox, &oy);
    if (x + ox < 0) s = std::fmin(s, x / std::fabs(ox));
    if (x + ox > max_x) s = std::fmin(s, (max_x - x) / std::fabs(ox));
    if (y + oy < 0) s = std::fmin(s, y / std::fabs(oy));
    if (y + oy > max_y) s = std::fmin(s, (max_y - y) / std::fabs(oy));
  }
  // A corner already on the edge it would cross gives 0 and one outside gives a negative factor;
  // in both cases the box stays as it is.
  if (!(s > 0)) return;
  float dx, dy;
  CornerOffset(0, rot, margin_x, margin_y, &dx, &dy);
  bounding_box->set_left(SaturateToInt(int64_t{bounding_box->left()} + RoundHalfEvenToInt(s * dx)));
  bounding_box->set_top(SaturateToInt(int64_t{bounding_box->top()} + RoundHalfEvenToInt(s * dy)));
  bounding_box->set_width(SaturateToInt(int64_t{bounding_box->width()} +
                                        TruncateToInt(2 * s * static_cast<float>(margin_x))));
  bounding_box->set_height(SaturateToInt(int64_t{bounding_box->height()} +
                                         TruncateToInt(2 * s * static_cast<float>(margin_y))));
  CHECK(bounding_box->width() > 0 && bounding_box->height() > 0);
}

// Margins are added just when the box lies wholly inside the image; a box that sticks out is
// clipped without growing. The result is a new box for the caller to destroy, or null when nothing
// remains.
Box* ExtendAndClipBox(const Box* box, const Pix* pix, int margin_x, int margin_y) {
  const BoxGeometry g = GetBoxGeometry(box);
  const int64_t w = PixWidth(pix), h = PixHeight(pix);
  // A box of no area (a detection with only its left set) covers nothing of
  // the image: there is nothing to grow, and the callers drop it.
  if (g.w <= 0 || g.h <= 0) return nullptr;
  if (g.x >= 0 && g.y >= 0 && int64_t{g.x} + g.w <= w && int64_t{g.y} + g.h <= h) {
    BoxPtr extended_box(
        boxAdjustSides(nullptr, const_cast<Box*>(box), -margin_x, margin_x, -margin_y, margin_y));
    // Margins that shrink the box to nothing leave nothing either.
    if (extended_box == nullptr) return nullptr;
    return boxClipToRectangle(extended_box.get(), static_cast<int>(w), static_cast<int>(h));
  }
  return boxClipToRectangle(const_cast<Box*>(box), static_cast<int>(w), static_cast<int>(h));
}

bool ClipBoundingBoxToImageAlongAxis(int width, int height, bool along_x, BoundingBox* box) {
  float a = FoldAngle(box->angle());
  if (a < 0) a += 360;
  // The nearest number of quarter turns, used by the fallback below: 100 degrees gives 1, while
  // 350 gives 4 and so 0. It is taken now because the fallback resets the angle.
  const int quadrant = RoundHalfEvenToInt(static_cast<float>(a * 0.011111111111111112)) % 4;

  PtaPtr corners(BoxUtil::BoxToPta(*box));
  R2Point c[4];
  for (int k = 0; k < 4; ++k) {
    float x, y;
    PtaPoint(corners.get(), k, &x, &y);
    c[k] = {x, y};
  }
  // The two edges along the clip axis, as indices into c.
  const int e[2][2] = {{0, along_x ? 1 : 3}, {along_x ? 3 : 1, 2}};
  // The far limits are the last pixel's coordinates, matching the corners from BoxToPta, which
  // also name last pixels.
  const R2Box image{{0, 0}, {static_cast<double>(width) - 1, static_cast<double>(height) - 1}};
  R2Point clipped[4] = {c[0], c[1], c[2], c[3]};
  bool clean = true, changed = false;
  for (const auto& edge : e) {
    std::vector<R2Polyline> pieces;
    R2PolylineClipper::ClipPolyline(R2PolylineClipper::kInside, {c[edge[0]], c[edge[1]]}, image,
                                    &pieces);
    // An edge must leave exactly one piece with two ends. An edge wholly outside leaves none, and
    // then the box can no longer be described by shortening both edges.
    if (pieces.size() != 1 || pieces[0].size() != 2) {
      clean = false;
      break;
    }
    if (pieces[0][0] != c[edge[0]] || pieces[0][1] != c[edge[1]]) changed = true;
    clipped[edge[0]] = pieces[0][0];
    clipped[edge[1]] = pieces[0][1];
  }

  if (clean) {
    const float left = static_cast<float>(box->left()), top = static_cast<float>(box->top());
    PtaPtr pts(ptaCreate(4));
    for (const R2Point& p : clipped) {
      ptaAddPt(pts.get(), static_cast<float>(p.x), static_cast<float>(p.y));
    }
    // Back in the box's own frame the two edges are parallel to an axis, so their clipped ends can
    // be compared by a single coordinate.
    Pta* pta = ptaRotate(pts.get(), left, top, InverseRadians(box->angle()));
    CHECK(pta != nullptr);
    PtaPtr framed(pta);
    float fx[4], fy[4];
    for (int k = 0; k < 4; ++k) PtaPoint(framed.get(), k, &fx[k], &fy[k]);
    const float* v = along_x ? fx : fy;
    // Keeps the span in which both edges lie inside the image: the later start and the earlier
    // end. If one edge survives over 0 to 30 and the other over 5 to 40, the span is 5 to 30 and
    // the new width is 1 - 5 + 30 = 26.
    float lo = std::max(std::min(v[e[0][0]], v[e[0][1]]), std::min(v[e[1][0]], v[e[1][1]]));
    float hi = std::min(std::max(v[e[0][0]], v[e[0][1]]), std::max(v[e[1][0]], v[e[1][1]]));
    // When the edges survive in separate stretches there is no common span, and the hull fallback
    // takes over.
    if (!(lo > hi)) {
      // The new corner slides along the clip axis and keeps its place on the other one. It must be
      // turned back to the image before it is stored.
      float x0 = along_x ? lo : fx[0], y0 = along_x ? fy[0] : lo;
      Rotation(Radians(box->angle())).Apply(left, top, &x0, &y0);
      SetCorner(box, x0, y0);
      if (along_x) {
        box->set_width(RoundHalfEvenToInt(1 - lo + hi));
      } else {
        box->set_height(RoundHalfEvenToInt(1 - lo + hi));
      }
      // True means that the edges were shortened. False covers a box that already fitted as well
      // as the fallback results below.
      return changed;
    }
  }

  // Fallback: the unrotated hull of the unclipped corners, clipped to the
  // image and turned to the box's quadrant.
  double min_x = c[0].x, max_x = c[0].x, min_y = c[0].y, max_y = c[0].y;
  for (const R2Point& p : c) {
    min_x = std::min(min_x, p.x);
    max_x = std::max(max_x, p.x);
    min_y = std::min(min_y, p.y);
    max_y = std::max(max_y, p.y);
  }
  // Even the hull misses the image, so the box becomes empty. Callers recognise this by the zero
  // size, not by the return value.
  if (min_x > width - 1.0 || min_y > height - 1.0 || max_x < 0 || max_y < 0) {
    SetAllZero(box);
    return false;
  }
  const double x0 = std::max(min_x, 0.0), y0 = std::max(min_y, 0.0);
  const double x1 = std::min(max_x, width - 1.0), y1 = std::min(max_y, height - 1.0);
  box->set_left(RoundHalfEvenToInt(static_cast<float>(x0)));
  box->set_top(RoundHalfEvenToInt(static_cast<float>(y0)));
  box->set_width(RoundHalfEvenToInt(static_cast<float>(x1 + 1 - x0)));
  box->set_height(RoundHalfEvenToInt(static_cast<float>(y1 + 1 - y0)));
  box->set_angle(0);
  if (box->width() == 0) {
    box->set_width(1);
    if (box->left() > 0) box->set_left(box->left() - 1);
  }
  if (box->height() == 0) {
    box->set_height(1);
    if (box->top() > 0) box->set_top(box->top() - 1);
  }
  // Gives the upright hull the starting corner nearest the original direction: for a box turned by
  // about 90 degrees, a 30 x 10 hull is stored from its top-right corner as 10 x 30 at 90 degrees.
  ShiftBoundingBoxCorners(quadrant, box);
  return false;
}

void ClipBoundingBoxToImage(int width, int height, BoundingBox* box) {
  // An upright box inside the image is its own clip. Every line, word and
  // symbol of a page is clipped, nearly all of them such boxes; the polygon
  // clip's copies and point lists took a fiftieth of a page. Coordinates
  // stay below 2^24, where the general clip's floats hold them exactly.
  constexpr int kExactInFloat = 1 << 24;
  if (box->angle() == 0 && box->left() >= 0 && box->top() >= 0 && box->width() >= 1 &&
      box->height() >= 1 && Right(*box) < width && Bottom(*box) < height &&
      width <= kExactInFloat && height <= kExactInFloat) {
    return;
  }
  // The copy must be taken before the first clip, which overwrites the box; the second clip needs
  // the original.
  BoundingBox copy = *box;
  // False means the result is final: the box fitted, was emptied, or was replaced by its clipped
  // hull. A second axis is tried only after a real shortening along the first.
  if (!ClipBoundingBoxToImageAlongAxis(width, height, true, box)) return;
  // When shortening works along both axes, the smaller result wins. If the clip along the second
  // axis falls back to the hull, the first result stays.
  if (ClipBoundingBoxToImageAlongAxis(width, height, false, &copy) &&
      int64_t{box->width()} * box->height() < int64_t{copy.width()} * copy.height()) {
    *box = copy;
  }
}

// ---- Overlaps ----

std::unique_ptr<R2Polygon> ClipBoundingBoxPolygon(const BoundingBox& box1,
                                                  const BoundingBox& box2) {
  // Ends one past the last pixel are used so that the polygon's area counts whole pixels: a 5 x 3
  // box covers 15, whereas the corners of BoxToPta would span 4 x 2.
  const float l2 = static_cast<float>(box2.left()), t2 = static_cast<float>(box2.top());
  const float r2 = static_cast<float>(RightEnd(box2)), b2 = static_cast<float>(BottomEnd(box2));
  float p[8] = {l2, t2, r2, t2, r2, b2, l2, b2};
  if (box2.angle() != 0) {
    Rotation rot(Radians(box2.angle()));
    for (int k = 1; k < 4; ++k) rot.Apply(l2, t2, &p[2 * k], &p[2 * k + 1]);
  }
  const float l1 = static_cast<float>(box1.left()), t1 = static_cast<float>(box1.top());
  if (box1.angle() != 0) {
    // Turning the second box into the first one's frame makes the first an upright rectangle to
    // clip against. Areas survive the turn, but the returned polygon is in that frame and not in
    // image coordinates. Corner 0 is turned too, as the pivot now belongs to the other box.
    Rotation rot(InverseRadians(box1.angle()));
    for (int k = 0; k < 4; ++k) rot.Apply(l1, t1, &p[2 * k], &p[2 * k + 1]);
  }
  R2Polyline ring;
  for (int k = 0; k < 4; ++k) ring.push_back({p[2 * k], p[2 * k + 1]});
  R2Polygon polygon(ring);
  const R2Box rect{{static_cast<double>(box1.left()), static_cast<double>(box1.top())},
                   {static_cast<double>(RightEnd(box1)), static_cast<double>(BottomEnd(box1))}};
  return std::unique_ptr<R2Polygon>(ClipPolygonToBox(polygon, rect));
}

// The share of box2 that box1 covers, so the order of arguments matters: {0, 0, 10, 10} against
// {5, 0, 10, 20} shares 50 pixels and gives 50 / 200 = 0.25, and 0.5 the other way round.
float BoundingBoxOverlapFraction(const BoundingBox& box1, const BoundingBox& box2) {
  float area;
  switch (ClassifyOverlap(box1, box2, &area)) {
    case OverlapCase::kNone:
      return 0;
    case OverlapCase::kRotated:
      return area / Area(box2);
    case OverlapCase::kUnrotated:
      break;
  }
  int64_t a1, a2;
  int64_t shared = UnrotatedSharedPixels(box1, box2, &a1, &a2);
  // Testing for zero shared pixels first also avoids 0/0 when the second box has no area.
  return shared == 0 ? 0.0f : static_cast<float>(shared) / static_cast<float>(a2);
}

float BoundingBoxOverlapArea(const BoundingBox& box1, const BoundingBox& box2) {
  float area;
  switch (ClassifyOverlap(box1, box2, &area)) {
    case OverlapCase::kNone:
      return 0;
    case OverlapCase::kRotated:
      return area;
    case OverlapCase::kUnrotated:
      break;
  }
  int64_t a1, a2;
  return static_cast<float>(UnrotatedSharedPixels(box1, box2, &a1, &a2));
}

void ComputeOverlapFractions(const BoundingBox& box1, const BoundingBox& box2,
                             std::pair<float, float>* overlap_fractions) {
  CHECK(overlap_fractions != nullptr);
  *overlap_fractions = {0.0f, 0.0f};
  float area;
  switch (ClassifyOverlap(box1, box2, &area)) {
    case OverlapCase::kNone:
      return;
    case OverlapCase::kRotated:
      *overlap_fractions = {area / Area(box1), area / Area(box2)};
      return;
    case OverlapCase::kUnrotated:
      break;
  }
  int64_t a1, a2;
  int64_t shared = UnrotatedSharedPixels(box1, box2, &a1, &a2);
  if (shared == 0) return;
  *overlap_fractions = {static_cast<float>(shared) / static_cast<float>(a1),
                        static_cast<float>(shared) / static_cast<float>(a2)};
}

float BoxUtil::OverlapRatio(const BoundingBox& box1, const BoundingBox& box2) {
  const float box1_area = Area(box1), box2_area = Area(box2);
  CHECK_GE(box1_area, 0);
  CHECK_GE(box2_area, 0);
  // The fraction refers to box2, so multiplying by its area restores the shared area. For a
  // fraction of 0.25 with areas 100 and 200, the intersection is 50, the union 250 and the ratio
  // 0.2.
  const float intersection = box2_area * BoundingBoxOverlapFraction(box1, box2);
  const float union_area = box1_area + box2_area - intersection;
  // Two empty boxes would give 0/0; callers compare the ratio with thresholds.
  if (!(union_area > 0)) return 0;
  return intersection / union_area;
}

// Replaces box2 by the bounds of the overlap, measured in box1's frame and given box1's angle.
// When the angles differ, the overlap can be a slanted polygon, and the resulting box then covers
// more than the overlap itself.
void IntersectBoundingBoxes(const BoundingBox& box1, BoundingBox* box2) {
  std::unique_ptr<R2Polygon> polygon = ClipBoundingBoxPolygon(box1, *box2);
  if (polygon == nullptr) {
    SetAllZero(box2);
    return;
  }
  const R2Box& bounds = polygon->bounding_box();
  const int64_t x_min = RoundHalfEvenToInt(static_cast<float>(bounds.lo.x));
  const int64_t y_min = RoundHalfEvenToInt(static_cast<float>(bounds.lo.y));
  const int64_t x_max = RoundHalfEvenToInt(static_cast<float>(bounds.hi.x));
  const int64_t y_max = RoundHalfEvenToInt(static_cast<float>(bounds.hi.y));
  // Rounding can push the bounds past box1, so they are limited to it again. The ends lie one past
  // the last pixel, hence no added 1 in the sizes.
  const int64_t left = std::max<int64_t>(box1.left(), x_min);
  const int64_t top = std::max<int64_t>(box1.top(), y_min);
  const int64_t width = std::min(RightEnd(box1), x_max) - left;
  const int64_t height = std::min(BottomEnd(box1), y_max) - top;
  if (width < 1 || height < 1) {
    SetAllZero(box2);
    return;
  }
  box2->set_left(SaturateToInt(left));
  box2->set_top(SaturateToInt(top));
  box2->set_width(SaturateToInt(width));
  box2->set_height(SaturateToInt(height));
  box2->set_angle(0);
  // The corner was found in box1's frame and is turned about box1's corner to return to the image.
  if (box1.angle() != 0) {
    float x = static_cast<float>(left), y = static_cast<float>(top);
    Rotation(Radians(box1.angle()))
        .Apply(static_cast<float>(box1.left()), static_cast<float>(box1.top()), &x, &y);
    SetCorner(box2, x, y);
    box2->set_angle(FoldAngle(box1.angle()));
  }
}

float SumSymbolBoxAreas(const LineBox& line) {
  float sum = 0;
  for (const WordBox& w : line.words()) {
    for (const SymbolBox& s : w.symbols()) sum += Area(s.box());
  }
  return sum;
}

float SymbolOverlapArea(const LineBox& line1, const LineBox& line2) {
  // Lines and then words are compared before their symbols, which spares most of the pairwise
  // work. It follows that a symbol reaching outside its word's box is not counted when the two
  // words do not overlap.
  if (BoundingBoxOverlapArea(line1.box(), line2.box()) == 0) return 0;
  float sum = 0;
  for (const WordBox& w1 : line1.words()) {
    for (const WordBox& w2 : line2.words()) {
      if (BoundingBoxOverlapArea(w1.box(), w2.box()) == 0) continue;
      for (const SymbolBox& s1 : w1.symbols()) {
        // Pairs are summed independently, so an area where several symbols of one line cover the
        // same symbol of the other counts more than once.
        for (const SymbolBox& s2 : w2.symbols()) sum += BoundingBoxOverlapArea(s1.box(), s2.box());
      }
    }
  }
  return sum;
}

namespace {
// The share of b that a covers (leptonica's boxOverlapFraction of (a, b)).
float CoveredShare(const Box* a, const Box* b) {
  float f = 0;
  boxOverlapFraction(const_cast<Box*>(a), const_cast<Box*>(b), &f);
  return f;
}
}  // namespace

// The larger share of the two directions, so a small box wholly inside a big one gives 1 however
// little of the big one it fills.
float MaxBoxOverlapFraction(const Box* a, const Box* b) {
  return std::max(CoveredShare(b, a), CoveredShare(a, b));
}

int FindMostOverlappedBox(const Box* box, const Boxa* boxa, float threshold) {
  int best = -1;
  float v = threshold;
  for (int i = 0; i < BoxaCount(boxa); ++i) {
    BoxPtr entry(boxaGetBox(const_cast<Boxa*>(boxa), i, L_CLONE));
    if (entry == nullptr) continue;
    float f = CoveredShare(box, entry.get());
    // Compares with the best share so far, starting from the threshold. An entry must exceed the
    // threshold strictly, and among equal shares the first index wins; -1 means none did.
    if (f > v) best = i;
    v = std::max(v, f);
  }
  return best;
}

float BoxOverlapToBoundingRatio(const Box* box1, const Box* box2) {
  CHECK(box1 != nullptr);
  CHECK(box2 != nullptr);
  BoxPtr overlap(boxOverlapRegion(const_cast<Box*>(box1), const_cast<Box*>(box2)));
  if (overlap == nullptr) return 0;
  BoxPtr bounding_box(boxBoundingRegion(const_cast<Box*>(box1), const_cast<Box*>(box2)));
  CHECK(bounding_box != nullptr);
  BoxGeometry o = GetBoxGeometry(overlap.get()), b = GetBoxGeometry(bounding_box.get());
  // Shared area over the area of the rectangle around both boxes. Two 10 x 10 boxes shifted by 5
  // columns share 50 of 150, which gives a third.
  return static_cast<float>(int64_t{o.w} * o.h) / static_cast<float>(int64_t{b.w} * b.h);
}

float MaxBoxOverlapToBoundingRatio(const Box* box, const Boxa* boxa) {
  CHECK(box != nullptr);
  CHECK(boxa != nullptr);
  float best = 0;
  for (int i = 0; i < BoxaCount(boxa); ++i) {
    BoxPtr entry(boxaGetBox(const_cast<Boxa*>(boxa), i, L_CLONE));
    if (entry != nullptr) best = std::max(best, BoxOverlapToBoundingRatio(box, entry.get()));
  }
  return best;
}

// ---- Enclosing boxes ----

void GetEnclosingBoundingBox(const std::vector<BoundingBox>& boxes, BoundingBox* box) {
  // With no input, the output box is left untouched, not cleared.
  if (boxes.empty()) return;
  BoundingBox frame = boxes[0];
  std::vector<float> angles = {boxes[0].angle()};
  for (size_t i = 1; i < boxes.size(); ++i) {
    UnionBoundingBoxes(boxes[i], &frame);
    angles.push_back(boxes[i].angle());
  }
  std::sort(angles.begin(), angles.end());
  // The frame takes the middle angle of the sorted list, the upper one for an even count: 0, 2, 4
  // and 50 give 4, so a single outlier does not tilt the result.
  frame.set_angle(angles[angles.size() / 2]);
  // The box must be empty before the loop, so that the first union copies the first box instead of
  // merging with old contents. It must not point into `boxes`, which is read afterwards.
  box->Clear();
  for (const BoundingBox& b : boxes) UnionBoundingBoxesInFrame(frame, b, box);
}

// A word without symbols keeps its box. With several non-empty symbols the union is upright in the
// current coordinates, so for a slanted line this has to run inside the line's frame, as
// RecomputeLineBoxes does.
void UnionSymbolBoxesIntoWordBox(WordBox* word) {
  if (word->symbols_size() == 0) return;
  *word->mutable_box() = word->symbols(0).box();
  for (int i = 1; i < word->symbols_size(); ++i) {
    UnionBoundingBoxes(word->symbols(i).box(), word->mutable_box());
  }
}

void UnionWordBoxesIntoLineBox(LineBox* line) {
  if (line->words_size() == 0) return;
  *line->mutable_box() = line->words(0).box();
  for (int i = 1; i < line->words_size(); ++i) {
    UnionBoundingBoxes(line->words(i).box(), line->mutable_box());
  }
}

bool RecomputeLineBoxes(LineBox* line) {
  // This must be a copy: the line's box is rewritten below, while the original frame is still
  // needed for the way back.
  const BoundingBox frame = line->box();
  if (!frame.has_curved_box()) {
    TransformLineToReferenceFrame(frame, line);
    // Words are rebuilt from their symbols before the line is rebuilt from the words, so the line
    // sees the new word boxes.
    for (WordBox& w : *line->mutable_words()) UnionSymbolBoxesIntoWordBox(&w);
    UnionWordBoxesIntoLineBox(line);
    TransformLineFromReferenceFrame(frame, line);
    return true;
  }
  if (line->words_size() == 0) return true;
  // A curved line cannot serve as a frame, so its box becomes the upright hull of its word boxes
  // on the page, and the word boxes stay as they were. If a word yields no leptonica box, false is
  // returned and the line is unchanged.
  BoxPtr hull(BoundingBoxToBox(line->words(0).box()));
  for (int i = 1; i < line->words_size() && hull != nullptr; ++i) {
    BoxPtr word_box(BoundingBoxToBox(line->words(i).box()));
    if (word_box == nullptr) {
      hull.reset();
      break;
    }
    hull.reset(boxBoundingRegion(hull.get(), word_box.get()));
  }
  if (hull == nullptr) return false;
  BoxToBoundingBox(hull.get(), line->mutable_box());
  return true;
}

// ---- Reading order ----

void ComputeColumnReadingOrder(const std::vector<BoundingBox>& boxes, std::vector<int32_t>* order) {
  order->clear();
  const size_t n = boxes.size();
  if (n == 0) return;
  // The occupied columns as intervals [start, end): the same splits as a map
  // of one entry per pixel column, without its size growing with the
  // coordinates.
  std::vector<std::pair<int64_t, int64_t>> covered;
  std::vector<int64_t> right_end(n), top_row(n);
  float height_sum = 0;
  for (size_t i = 0; i < n; ++i) {
    Rect64 h = UnclippedHull(boxes[i]);
    // Columns left of 0 are cut off. A box that covers no column adds no interval but still has an
    // end and a top row, so it gets its place in the order.
    int64_t s = std::max<int64_t>(h.x, 0), e = std::max<int64_t>(h.x + h.w, 0);
    if (s < e) covered.emplace_back(s, e);
    right_end[i] = e;
    top_row[i] = h.y;
    height_sum += static_cast<float>(boxes[i].height());
  }
  const float average_height = height_sum / static_cast<float>(n);

  // A free run between two occupied runs splits when it is at least the
  // average height wide; the split is its last free column.
  std::sort(covered.begin(), covered.end());
  std::vector<int64_t> splits;
  // -1 marks that no occupied run has been seen, so free space before the first box makes no
  // split.
  int64_t run_end = -1;
  for (const auto& [s, e] : covered) {
    if (run_end >= 0 && s > run_end) {
      const int64_t gap = s - run_end;
      // With an average height of 20, boxes over columns 0 to 99 and 130 to 199 leave a gap of 30,
      // and the split is column 129. A gap equal to the average also splits.
      if (!(average_height > static_cast<float>(gap))) splits.push_back(s - 1);
    }
    // The maximum is needed because an interval that starts later may end earlier, inside one
    // already seen.
    run_end = std::max(run_end, e);
  }

  std::vector<std::vector<std::pair<int64_t, int32_t>>> groups(splits.size() + 1);
  for (size_t i = 0; i < n; ++i) {
    // The group is the number of splits before the box's end. With a split at 129, a box ending at
    // 100 goes to group 0 and one ending at 200 to group 1. lower_bound sends an end equal to the
    // split to the left, which is needed when the gap is a single column.
    size_t g = std::lower_bound(splits.begin(), splits.end(), right_end[i]) - splits.begin();
    groups[g].emplace_back(top_row[i], static_cast<int32_t>(i));
  }
  for (auto& group : groups) {
    // Sorts by top row and then by input index, so boxes starting on the same row keep their input
    // order. The groups run from left to right, and every box index appears once in the output.
    std::sort(group.begin(), group.end());
    for (const auto& entry : group) order->push_back(entry.second);
  }
}

}  // namespace scene
}  // namespace ocr
