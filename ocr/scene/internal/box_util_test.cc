/*
 * Pins down how scene boxes rotate, shift, clip, merge, convert and overlap, using tables of
 * worked results and seeded random runs compared with Leptonica and OpenCV. Many of the functions
 * change a box in place, so a case builds a fresh box, makes the call and reads the same box back.
 * Two measures run through the expected numbers: corners sit on pixels, at left + width - 1, while
 * areas and overlaps use the full left + width. A box turns about its own top-left corner with y
 * pointing down, so a positive angle is clockwise on the screen. Broken preconditions end the
 * process, and the death tests match the text of the failed check, so rewording a check breaks
 * them.
 */
#include "ocr/scene/internal/box_util.h"

#include <gtest/gtest.h>
#include <math.h>

#include <limits>
#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>
#include <random>
#include <tuple>
#include <vector>

#include "ocr/scene/internal/box_test_util.h"
#include "ocr/scene/internal/leptonica_util.h"

namespace ocr {
namespace scene {
namespace {

using box_testing::MakeBox;

BoxGeometry Geometry(const Box* box) { return GetBoxGeometry(box); }

// The angle is compared exactly, like the integers, so this suits results whose angle is carried
// over unchanged or set to 0, not one that went through arithmetic.
void ExpectBox(const BoundingBox& b, int left, int top, int width, int height, float angle) {
  EXPECT_EQ(b.left(), left);
  EXPECT_EQ(b.top(), top);
  EXPECT_EQ(b.width(), width);
  EXPECT_EQ(b.height(), height);
  EXPECT_EQ(b.angle(), angle);
}

TEST(BoxUtilAngles, FoldAndRotationTable) {
  struct Case {
    float start, turn, expected;
  };
  const Case cases[] = {
      {90, 90, -180},                      // never 180
      {90, 180, -90},                      // 270 folds
      {-180, 360, -180}, {10, 530, -180},  // 540
      {200, 0, 200},                       // angle 0 changes nothing, not even an unfolded angle
      {170, 20, -170},
  };
  for (const Case& c : cases) {
    BoundingBox b = MakeBox(0, 0, 5, 5);
    // Set directly so that a start outside [-180, 180), such as 200, reaches the rotation
    // unfolded.
    b.set_angle(c.start);
    RotateBoundingBox(&b, 0, 0, c.turn);
    EXPECT_FLOAT_EQ(b.angle(), c.expected) << c.start << " + " << c.turn;
  }
  // Both ties of the IEEE remainder: 180 / 360 = 0.5 goes to the even 0 and leaves 180, which
  // needs the extra step to -180, while 540 / 360 = 1.5 goes to the even 2 and gives 540 - 720 =
  // -180 at once.
  EXPECT_EQ(FoldAngle(180), -180);
  EXPECT_EQ(FoldAngle(540), -180);
  EXPECT_EQ(FoldAngle(-180), -180);
  EXPECT_EQ(FoldAngle(179.5f), 179.5f);
}

TEST(BoxUtilAngles, RotationMovesTopLeftInDownwardY) {
  BoundingBox b = MakeBox(10, 0, 4, 2);
  // The corner follows x' = x cos a - y sin a, y' = x sin a + y cos a about the given centre, so
  // (10, 0) goes to (0, 10). The turn is carried by the corner and the angle; the width stays 4
  // instead of being swapped with the height.
  RotateBoundingBox(&b, 0, 0, 90);
  EXPECT_EQ(b.left(), 0);
  EXPECT_EQ(b.top(), 10);
  EXPECT_FLOAT_EQ(b.angle(), 90);
  EXPECT_EQ(b.width(), 4);
}

// Corners come as x, y pairs running round the box from the top-left; pair 1 is the top-right and
// pair 3 the bottom-left. Because the far corner is at left + width - 1, the four corners of a 1 x
// 1 box coincide, and an 11 x 3 box spans 10 along its top edge and 2 down its side.
TEST(BoxUtilCorners, UnitBoxAndRotatedCorners) {
  float c[8];
  GetBoundingBoxCorners(MakeBox(7, 3, 1, 1), c);
  for (int k = 0; k < 4; ++k) {
    EXPECT_EQ(c[2 * k], 7);
    EXPECT_EQ(c[2 * k + 1], 3);
  }
  // 90 degrees: the top edge runs down the screen.
  GetBoundingBoxCorners(MakeBox(0, 0, 11, 3, 90), c);
  EXPECT_NEAR(c[2], 0, 1e-5);
  EXPECT_NEAR(c[3], 10, 1e-5);
  EXPECT_NEAR(c[6], -2, 1e-5);
  EXPECT_NEAR(c[7], 0, 1e-5);
  // The smallest and largest corner coordinate along x: the side of the turned box runs 2 to the
  // left of its origin, hence -2 to 0.
  auto extent = GetBoundingBoxExtent(MakeBox(0, 0, 11, 3, 90), /*along_y=*/false);
  EXPECT_NEAR(extent.first, -2, 1e-5);
  EXPECT_NEAR(extent.second, 0, 1e-5);
  EXPECT_EQ(BoundingBoxToString(MakeBox(1, 2, 3, 4, 5.5f)), "1 2 - 3 4 [5.500000]");
}

TEST(BoxUtilQuarterTurns, RotateBoxOrthTable) {
  struct Case {
    int quads;
    int left, top;
    float angle;
  };
  // 100 x 50 image, box at (10, 20), angle 200 (stored unfolded).
  const Case cases[] = {{0, 10, 20, 200}, {1, 30, 10, -70}, {2, 90, 30, 20}, {3, 20, 90, 110}};
  // With W = 100 and H = 50 the corner (x, y) goes to (H - y, x), (W - x, H - y) and (y, W - x)
  // for one, two and three turns: (10, 20) gives (30, 10), (90, 30) and (20, 90). There is no - 1
  // in these formulas. The angle gains 90 per turn and is folded, 200 + 90 = 290 to -70, but zero
  // turns leave even the unfolded 200 alone.
  for (const Case& c : cases) {
    BoundingBox b = MakeBox(10, 20, 4, 6);
    b.set_angle(200);
    RotateBoxOrth(c.quads, 100, 50, &b);
    EXPECT_EQ(b.left(), c.left) << c.quads;
    EXPECT_EQ(b.top(), c.top) << c.quads;
    EXPECT_FLOAT_EQ(b.angle(), c.angle) << c.quads;
    EXPECT_EQ(b.width(), 4);
  }
  BoundingBox b = MakeBox(0, 0, 1, 1);
  // Turn counts are not wrapped here: 4 is refused instead of being taken as 0, unlike in
  // RotatePtaOrth below.
  EXPECT_DEATH(RotateBoxOrth(4, 10, 10, &b), "quads < 4");
  EXPECT_DEATH(RotateBoxOrth(-1, 10, 10, &b), "quads >= 0");
}

TEST(BoxUtilQuarterTurns, RotatePtaOrthNormalisesOnce) {
  PtaPtr pta(ptaCreate(0));
  ptaAddPt(pta.get(), 2, 3);
  struct Case {
    int quads;
    float x, y;
  };
  // 10 wide, 20 high.
  const Case cases[] = {{0, 2, 3}, {1, 17, 2}, {2, 8, 17}, {3, 3, 8}, {-1, 3, 8}, {4, 2, 3}};
  // A count out of range is moved by 4 one time, so -1 acts as 3 and 4 as 0. The points then
  // follow the same rule as box corners: one turn takes (2, 3) to (20 - 3, 2) = (17, 2).
  for (const Case& c : cases) {
    PtaPtr out(RotatePtaOrth(pta.get(), 10, 20, c.quads));
    float x, y;
    PtaPoint(out.get(), 0, &x, &y);
    EXPECT_EQ(x, c.x) << c.quads;
    EXPECT_EQ(y, c.y) << c.quads;
  }
  // A single correction is not enough for these: -5 becomes -1 and 8 becomes 4, both still outside
  // 0 to 3, so the range check fires.
  EXPECT_DEATH(RotatePtaOrth(pta.get(), 10, 20, -5), "quads >= 0");
  EXPECT_DEATH(RotatePtaOrth(pta.get(), 10, 20, 8), "quads < 4");
}

TEST(BoxUtilQuarterTurns, ShiftCorners) {
  BoundingBox b = MakeBox(0, 0, 10, 4);
  // Shifting by one makes the top-right corner (0 + 10 - 1, 0) the new origin. The sides swap and
  // the angle grows by 90, so the new width of 4 runs down the screen and the new height of 10
  // runs back to x = 0.
  ShiftBoundingBoxCorners(1, &b);
  EXPECT_EQ(b.left(), 9);
  EXPECT_EQ(b.top(), 0);
  EXPECT_EQ(b.width(), 4);
  EXPECT_EQ(b.height(), 10);
  EXPECT_FLOAT_EQ(b.angle(), 90);
  // The same rectangle: its hull is unchanged.
  BoxPtr hull(BoundingBoxHull(b));
  EXPECT_EQ(Geometry(hull.get()).x, 0);
  EXPECT_EQ(Geometry(hull.get()).w, 10);

  BoundingBox c = MakeBox(0, 0, 10, 4);
  c.set_angle(500);  // Returns before folding anything.
  // -4 is brought to 0, which is no shift at all; -5 below becomes -1 and fails the check.
  ShiftBoundingBoxCorners(-4, &c);
  EXPECT_EQ(c.angle(), 500);
  EXPECT_EQ(c.left(), 0);
  EXPECT_DEATH(ShiftBoundingBoxCorners(-5, &c), "shift >= 0");
}

TEST(BoxUtilFrames, RoundTripAndContainment) {
  const BoundingBox reference = MakeBox(30, 40, 100, 20);
  BoundingBox b = MakeBox(35, 45, 7, 9, 12);
  BoundingBox original = b;
  // With an unrotated reference the step is a plain subtraction, 35 - 30 and 45 - 40, so no
  // rounding occurs and the way back can be held to the exact bytes, field presence included.
  TransformToReferenceFrame(reference, &b);
  EXPECT_EQ(b.left(), 5);
  EXPECT_EQ(b.top(), 5);
  TransformFromReferenceFrame(reference, &b);
  EXPECT_EQ(b.SerializeAsString(), original.SerializeAsString());

  // A rotated reference: into the frame and back within the corner rounding.
  const BoundingBox turned = MakeBox(30, 40, 100, 20, 30);
  BoundingBox r = MakeBox(60, 70, 7, 9);
  TransformToReferenceFrame(turned, &r);
  EXPECT_FLOAT_EQ(r.angle(), -30);
  // The corner is rounded to whole pixels in each direction, hence the tolerance of 1 on left and
  // top, while the angle stays a float and returns almost exactly.
  TransformFromReferenceFrame(turned, &r);
  EXPECT_NEAR(r.left(), 60, 1);
  EXPECT_NEAR(r.top(), 70, 1);
  EXPECT_NEAR(r.angle(), 0, 1e-5);

  BoundingBox curved = reference;
  // Touching the mutable sub-message is what makes has_curved_box() true. A reference frame has to
  // be a plain rectangle, and the two directions fail with different messages.
  curved.mutable_curved_box()->set_height(3);
  EXPECT_DEATH(TransformToReferenceFrame(curved, &r), "!reference_box.has_curved_box()");
  EXPECT_DEATH(TransformFromReferenceFrame(curved, &r), "Unsupported");
}

TEST(BoxUtilFrames, ContainsTable) {
  struct Case {
    BoundingBox container, box;
    bool expected;
  };
  // In the last case the upright box's top-right corner (9, 0) becomes about (6.4, -6.4) in the
  // frame of the container turned by 45 degrees. That is above its top edge, although the box is
  // smaller and shares the origin.
  const Case cases[] = {
      {MakeBox(0, 0, 10, 10), MakeBox(0, 0, 10, 10), true},
      {MakeBox(0, 0, 10, 10), MakeBox(0, 0, 11, 10), false},
      {MakeBox(5, 5, 0, 10), MakeBox(5, 5, 0, 10), false},  // right corners at left - 1
      {MakeBox(0, 0, 20, 20, 45), MakeBox(0, 0, 10, 10, 45), true},
      {MakeBox(0, 0, 20, 20, 45), MakeBox(0, 0, 10, 10), false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(BoundingBoxContains(c.container, c.box), c.expected)
        << BoundingBoxToString(c.container) << " / " << BoundingBoxToString(c.box);
  }
}

TEST(BoxUtilUnions, Rules) {
  BoundingBox second = MakeBox(5, 5, 3, 3);
  UnionBoundingBoxes(MakeBox(0, 0, 0, 4), &second);  // first empty: untouched
  EXPECT_EQ(second.left(), 5);
  BoundingBox empty = MakeBox(9, 9, 4, 0);
  UnionBoundingBoxes(MakeBox(1, 2, 3, 4, 33), &empty);  // second empty: copy, angle too
  EXPECT_EQ(empty.left(), 1);
  EXPECT_FLOAT_EQ(empty.angle(), 33);
  BoundingBox b2 = MakeBox(20, 20, 5, 5, 10);
  // Two boxes with area give an upright result even though both were turned, and the angle is
  // written as an explicit 0. The first box's bottom-left corner lies at -5 - 2 sin 20, about
  // -5.7, so the union has to reach at least to -5.
  UnionBoundingBoxes(MakeBox(-5, 0, 3, 3, 20), &b2);
  EXPECT_EQ(b2.angle(), 0);
  EXPECT_TRUE(b2.has_angle());
  EXPECT_LE(b2.left(), -5);
  EXPECT_DEATH(UnionBoundingBoxes(b2, nullptr), "bounding_box2 != nullptr");

  // The median angle: 10, 20, 30, 40 uses the upper median, 30.
  std::vector<BoundingBox> boxes = {MakeBox(0, 0, 10, 5, 10), MakeBox(20, 0, 10, 5, 20),
                                    MakeBox(40, 0, 10, 5, 30), MakeBox(60, 0, 10, 5, 40)};
  BoundingBox enclosing;
  GetEnclosingBoundingBox(boxes, &enclosing);
  EXPECT_FLOAT_EQ(enclosing.angle(), 30);
  EXPECT_TRUE(enclosing.IsInitialized());
  for (const BoundingBox& b : boxes) {
    // The enclosing box has whole-pixel fields, so rounding can leave a corner slightly outside
    // it; one pixel more on each side absorbs that. A copy is grown because ExtendBoundingBox
    // works in place and the next round needs the original.
    BoundingBox grown = enclosing;
    ExtendBoundingBox(1, 1, &grown);
    EXPECT_TRUE(BoundingBoxContains(grown, b)) << BoundingBoxToString(b);
  }
}

TEST(BoxUtilConversions, HullsAndLeptonicaCreation) {
  // BoundingBoxToBox keeps the part at non-negative coordinates: columns -5 to -3 leave nothing
  // and give null, while columns -2 to 2 leave 0 to 2, a width of 3. BoundingBoxHull further down
  // keeps the negative position.
  EXPECT_EQ(BoundingBoxToBox(MakeBox(-5, 0, 3, 10)), nullptr);
  BoxPtr clipped(BoundingBoxToBox(MakeBox(-2, 0, 5, 10)));
  ASSERT_NE(clipped, nullptr);
  EXPECT_EQ(Geometry(clipped.get()).x, 0);
  EXPECT_EQ(Geometry(clipped.get()).w, 3);
  BoxPtr hull(BoundingBoxHull(MakeBox(-5, 0, 3, 10)));
  EXPECT_EQ(Geometry(hull.get()).x, -5);
  EXPECT_EQ(Geometry(hull.get()).w, 3);
  // 90 degrees about (0, 0), 10 x 1: the corner at -0 rounds to 0.
  BoxPtr turned(BoundingBoxToBox(MakeBox(0, 0, 10, 1, 90)));
  ASSERT_NE(turned, nullptr);
  BoxGeometry g = Geometry(turned.get());
  EXPECT_EQ(g.x, 0);
  EXPECT_EQ(g.y, 0);
  EXPECT_EQ(g.w, 1);
  EXPECT_EQ(g.h, 10);

  BoundingBox b;
  BoxPtr source(boxCreate(3, 4, 5, 6));
  // A stale angle that the conversion must not leave behind, since a Leptonica box is upright; the
  // byte comparison would show it.
  b.set_angle(7);
  BoxToBoundingBox(source.get(), &b);
  EXPECT_EQ(b.SerializeAsString(), MakeBox(3, 4, 5, 6).SerializeAsString());

  BoundingBox straight = MakeBox(10, 10, 10, 4, 30);
  MakeBoundingBoxAxisAligned(&straight);
  EXPECT_EQ(straight.angle(), 0);
  EXPECT_EQ(straight.left(), 8);  // floor(10 - 3 sin 30) = floor(8.5)

  // A corner at x -3 is outside; one at -0.4 rounds to 0 and is inside.
  EXPECT_FALSE(IsBoundingBoxInsideImage(MakeBox(0, 0, 7, 7, 30), 100, 100));
  BoundingBox tiny = MakeBox(0, 5, 3, 2, 23.578f);  // bottom-left x = -sin(a) = -0.4
  EXPECT_TRUE(IsBoundingBoxInsideImage(tiny, 100, 100));
}

TEST(BoxUtilScaling, TruncatedCornersAndCurvedBands) {
  BoundingBox b = MakeBox(3, 3, 3, 3);
  // The width follows from the scaled corners, not from scaling the width, which would give 1.5
  // and truncate to 1. Corners 3 and 5 become 1.5 and 2.5, truncate to 1 and 2, and so span 2
  // pixels.
  ScaleBoundingBox(&b, 0.5f, 0.5f);
  EXPECT_EQ(b.left(), 1);
  EXPECT_EQ(b.width(), 2);
  BoundingBox curved = MakeBox(0, 0, 4, 4);
  curved.mutable_curved_box()->set_height(6);
  Curve::Point* p = curved.mutable_curved_box()->mutable_curve()->add_points();
  p->set_x(1);
  p->set_y(2);
  // The band height and the curve points scale along with the box. The band has a single height
  // for both directions, which is why unequal factors are refused for a curved box below.
  ScaleBoundingBox(&curved, 2, 2);
  EXPECT_EQ(curved.curved_box().height(), 12);
  EXPECT_EQ(curved.curved_box().curve().points(0).y(), 4);
  EXPECT_DEATH(ScaleBoundingBox(&curved, 2, 3), "scale_x == scale_y");
}

TEST(BoxUtilGrowing, MarginsAndImageLimits) {
  BoundingBox b = MakeBox(10, 10, 8, 8);
  // The margin is added on both sides, so the width grows by 2 * 2 and the height by 2 * 3.
  ExtendBoundingBox(2, 3, &b);
  EXPECT_EQ(b.left(), 8);
  EXPECT_EQ(b.top(), 7);
  EXPECT_EQ(b.width(), 12);
  EXPECT_EQ(b.height(), 14);
  BoundingBox small = MakeBox(10, 10, 8, 8);
  // Negative margins shrink the box, here to 8 - 10 = -2, which is refused. The parentheses are
  // escaped because a death test reads its text as a regular expression.
  EXPECT_DEATH(ExtendBoundingBox(-5, -5, &small), "bounding_box->width\\(\\) >= 0");

  BoundingBox at_edge = MakeBox(0, 10, 8, 8);  // touches the left edge: s = 0
  // One factor s scales the margins on every side, so a box without room on the left does not grow
  // downwards or upwards either.
  ExtendBoundingBoxInImage(100, 100, 4, 4, &at_edge);
  EXPECT_EQ(at_edge.SerializeAsString(), MakeBox(0, 10, 8, 8).SerializeAsString());
  BoundingBox half = MakeBox(2, 10, 8, 8);  // only half of the margin of 4 fits
  // Two of the four pixels fit on the left, so s = 0.5 and both sides get 2: the width becomes 8 +
  // 2 * 2 = 12.
  ExtendBoundingBoxInImage(100, 100, 4, 4, &half);
  EXPECT_EQ(half.left(), 0);
  EXPECT_EQ(half.width(), 12);

  BoxPtr inside(boxCreate(10, 10, 5, 5));
  PixPtr pix(pixCreate(20, 20, 8));
  // Grown, the box would cover rows 2 to 22; the image ends after row 19, which leaves a height of
  // 18.
  BoxPtr grown(ExtendAndClipBox(inside.get(), pix.get(), 3, 8));
  BoxGeometry g = Geometry(grown.get());
  EXPECT_EQ(g.x, 7);
  EXPECT_EQ(g.y, 2);
  EXPECT_EQ(g.w, 11);
  EXPECT_EQ(g.h, 18);  // clipped at the bottom
}

// Boxes a caller may hand over as detections, on a 20 x 20 image: those of
// no area, inverted or outside answer nothing (the crop is refused, the
// process lives); those across an edge are clipped without growing.
TEST(BoxUtilGrowing, ExtendAndClipBoxOfHostileBoxes) {
  struct Case {
    const char* what;
    int x, y, w, h, mx, my;
    bool some;
    int ex, ey, ew, eh;
  };
  // Rows with no expected box leave the last four fields out; they become 0 and are not read.
  // Margins of -3 turn a side of 5 into -1. A box already across an edge is cut without its
  // margins: columns -2 to 3 become 0 to 3. In the last row x + w + margin lands exactly on the
  // largest int.
  const Case cases[] = {
      {"inside", 10, 10, 5, 5, 3, 8, true, 7, 2, 11, 18},
      {"the whole image", 0, 0, 20, 20, 3, 8, true, 0, 0, 20, 20},
      {"only left set", 5, 0, 0, 0, 3, 8, false},
      {"all zero", 0, 0, 0, 0, 3, 8, false},
      {"no width", 5, 5, 0, 4, 3, 8, false},
      {"no height", 5, 5, 4, 0, 3, 8, false},
      {"inverted width", 5, 5, -3, 4, 3, 8, false},
      {"inverted height", 5, 5, 4, -3, 3, 8, false},
      {"margins shrink it to nothing", 10, 10, 5, 5, -3, -3, false},
      {"right of the image", 25, 5, 4, 4, 3, 8, false},
      {"below the image", 5, 20, 4, 4, 3, 8, false},
      {"above and left", -10, -10, 5, 5, 3, 8, false},
      {"across the left edge", -2, 3, 6, 4, 3, 8, true, 0, 3, 4, 4},
      {"across the bottom edge", 4, 18, 6, 4, 3, 8, true, 4, 18, 6, 2},
      {"far outside", std::numeric_limits<int>::max() - 8, 0, 5, 5, 3, 8, false},
  };
  PixPtr pix(pixCreate(20, 20, 8));
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    BoxPtr box(boxCreate(0, 0, 1, 1));
    // The fields are written into an existing box because boxCreate refuses negative sizes and
    // clips negative positions, so it could not produce several of these rows.
    SetBoxFields(box.get(), c.x, c.y, c.w, c.h);
    BoxPtr out(ExtendAndClipBox(box.get(), pix.get(), c.mx, c.my));
    // An assertion rather than an expectation, since the geometry of a null result must not be
    // read below.
    ASSERT_EQ(out != nullptr, c.some);
    if (!c.some) continue;
    BoxGeometry g = Geometry(out.get());
    EXPECT_EQ(g.x, c.ex);
    EXPECT_EQ(g.y, c.ey);
    EXPECT_EQ(g.w, c.ew);
    EXPECT_EQ(g.h, c.eh);
  }
}

TEST(BoxUtilClipping, InsideOutsideAndAcross) {
  BoundingBox inside = MakeBox(10, 10, 20, 5, 20);
  BoundingBox copy = inside;
  ClipBoundingBoxToImage(100, 100, &copy);
  EXPECT_EQ(copy.SerializeAsString(), inside.SerializeAsString());

  BoundingBox outside = MakeBox(200, 200, 20, 5, 20);
  // With nothing left inside, the call returns false and zeroes the whole box, angle included, so
  // a caller that ignores the result holds an empty box.
  EXPECT_FALSE(ClipBoundingBoxToImageAlongAxis(100, 100, true, &outside));
  ExpectBox(outside, 0, 0, 0, 0, 0);

  BoundingBox across = MakeBox(90, 10, 30, 5);
  EXPECT_TRUE(ClipBoundingBoxToImageAlongAxis(100, 100, true, &across));
  EXPECT_EQ(across.left(), 90);
  EXPECT_EQ(across.width(), 10);
}

// Every upright box of a 7 x 5 image's neighbourhood: those inside, on the
// edges, across them, outside and of no width or height, with the angle unset
// and set to 0. The whole clip gives what the clip along x gives, and a box
// inside, of at least one pixel each way, comes back untouched.
TEST(BoxUtilClipping, UprightBoxesAgreeWithTheClipAlongX) {
  const int w = 7, h = 5;
  // The ranges let a box overhang both sides at once: from left = -2 a width of 10 ends at 8, past
  // the image's 7, and from top = -2 a height of 8 ends at 6, past 5.
  for (int left = -2; left <= w + 1; ++left) {
    for (int top = -2; top <= h + 1; ++top) {
      for (int width = 0; width <= w + 3; ++width) {
        for (int height = 0; height <= h + 3; ++height) {
          for (bool angle_set : {false, true}) {
            BoundingBox box = MakeBox(left, top, width, height);
            if (angle_set) box.set_angle(0);
            BoundingBox whole = box, along_x = box;
            ClipBoundingBoxToImage(w, h, &whole);
            ClipBoundingBoxToImageAlongAxis(w, h, true, &along_x);
            SCOPED_TRACE(box.ShortDebugString());
            // Serialized bytes tell an unset angle from one set to 0, so the two clips must also
            // agree on whether the field is present.
            EXPECT_EQ(whole.SerializeAsString(), along_x.SerializeAsString());
            // The far edges are exclusive, so a box ending exactly at w or h still counts as
            // inside. Boxes without width or height are held to the agreement above, not to coming
            // back unchanged.
            if (left >= 0 && top >= 0 && width >= 1 && height >= 1 && left + width <= w &&
                top + height <= h) {
              EXPECT_EQ(whole.SerializeAsString(), box.SerializeAsString());
            }
          }
        }
      }
    }
  }
}

// A box turned by 30 degrees whose far end leaves a 100 x 200 image on the
// right: its top edge meets x = 99 at 49 / cos 30 = 56.58 along the box and
// its bottom edge (starting 5 left of the top-left corner) further on, so the
// box keeps its corner, height and angle and shrinks to 1 + 56.58 -> 58 wide.
// The clip along y cannot hold the right edge, which lies wholly outside, so
// the clip along x stands.
TEST(BoxUtilClipping, RotatedBoxAcrossTheRightEdge) {
  BoundingBox along_x = MakeBox(50, 100, 101, 11, 30);
  EXPECT_TRUE(ClipBoundingBoxToImageAlongAxis(100, 200, true, &along_x));
  ExpectBox(along_x, 50, 100, 58, 11, 30);

  BoundingBox along_y = MakeBox(50, 100, 101, 11, 30);
  EXPECT_FALSE(ClipBoundingBoxToImageAlongAxis(100, 200, false, &along_y));
  EXPECT_EQ(along_y.angle(), 0);  // the axis-aligned fallback

  BoundingBox both = MakeBox(50, 100, 101, 11, 30);
  ClipBoundingBoxToImage(100, 200, &both);
  ExpectBox(both, 50, 100, 58, 11, 30);
}

TEST(BoxUtilOverlaps, UnrotatedTable) {
  struct Case {
    BoundingBox a, b;
    float fraction, area;
  };
  const Case cases[] = {
      {MakeBox(0, 0, 10, 10), MakeBox(10, 0, 10, 10), 0, 0},  // only touching
      {MakeBox(0, 0, 10, 10), MakeBox(0, 0, 10, 10), 1, 100},
      {MakeBox(0, 0, 10, 10), MakeBox(5, 0, 10, 20), 0.25f, 50},
      {MakeBox(0, 0, 0, 10), MakeBox(0, 0, 10, 10), 0, 0},
  };
  // The fraction is the share of the second box that is covered: columns 5 to 10 and rows 0 to 10
  // give 50, out of 10 * 20 = 200, hence 0.25. Far edges are exclusive, so boxes that meet at x =
  // 10 share no area.
  for (const Case& c : cases) {
    EXPECT_FLOAT_EQ(BoundingBoxOverlapFraction(c.a, c.b), c.fraction);
    EXPECT_FLOAT_EQ(BoundingBoxOverlapArea(c.a, c.b), c.area);
  }
  std::pair<float, float> f;
  // Gives both shares of the same overlap of 50: 50 / 100 of the first box and 50 / 200 of the
  // second.
  ComputeOverlapFractions(MakeBox(0, 0, 10, 10), MakeBox(5, 0, 10, 20), &f);
  EXPECT_FLOAT_EQ(f.first, 0.5f);
  EXPECT_FLOAT_EQ(f.second, 0.25f);
  EXPECT_FLOAT_EQ(BoxUtil::OverlapRatio(MakeBox(3, 3, 8, 8), MakeBox(3, 3, 8, 8)), 1);
  // Two empty boxes: 0, not a NaN that fails every comparison.
  EXPECT_EQ(BoxUtil::OverlapRatio(MakeBox(3, 3, 0, 0), MakeBox(3, 3, 0, 0)), 0);
}

// The unrotated measure equals leptonica's boxOverlapFraction of the boxes
// made from the fields, negative coordinates included.
TEST(BoxUtilOverlaps, UnrotatedAgreesWithLeptonica) {
  std::mt19937 rng(7);
  std::uniform_int_distribution<int> pos(-20, 60), size(0, 40);
  for (int n = 0; n < 2000; ++n) {
    BoundingBox a = MakeBox(pos(rng), pos(rng), size(rng), size(rng));
    BoundingBox b = MakeBox(pos(rng), pos(rng), size(rng), size(rng));
    // The conversion cuts both boxes to non-negative coordinates first, so the unrotated fraction
    // has to match that. For (0, 0, 10, 10) and (-10, 0, 20, 10) the second is cut to its right
    // half and the fraction is 1, not 0.5.
    BoxPtr la(BoundingBoxToBox(a)), lb(BoundingBoxToBox(b));
    float expected = 0;
    // Where a box is cut away entirely or has no area, Leptonica is not asked and the expected
    // fraction stays 0.
    if (la != nullptr && lb != nullptr && Geometry(la.get()).w > 0 && Geometry(la.get()).h > 0 &&
        Geometry(lb.get()).w > 0 && Geometry(lb.get()).h > 0) {
      boxOverlapFraction(la.get(), lb.get(), &expected);
    }
    ASSERT_FLOAT_EQ(BoundingBoxOverlapFraction(a, b), expected)
        << BoundingBoxToString(a) << " / " << BoundingBoxToString(b);
  }
}

// The hull of a rotated box equals leptonica's bounding region of its
// corner array.
TEST(BoxUtilConversions, RotatedHullAgreesWithLeptonica) {
  std::mt19937 rng(17);
  std::uniform_int_distribution<int> pos(-30, 300), size(0, 90);
  std::uniform_real_distribution<float> angle(-180, 180);
  for (int n = 0; n < 2000; ++n) {
    const BoundingBox b = MakeBox(pos(rng), pos(rng), size(rng), size(rng), angle(rng));
    // Both sides start from the same four corners, so what is compared is the rounding to whole
    // pixels and the treatment of negative coordinates. The two must also agree on when there is
    // no box.
    PtaPtr corners(BoxUtil::BoxToPta(b));
    BoxPtr expected(ptaGetBoundingRegion(corners.get()));
    BoxPtr got(BoundingBoxToBox(b));
    ASSERT_EQ(got == nullptr, expected == nullptr) << BoundingBoxToString(b);
    if (got == nullptr) continue;
    BoxGeometry e = Geometry(expected.get()), g = Geometry(got.get());
    ASSERT_EQ(std::make_tuple(g.x, g.y, g.w, g.h), std::make_tuple(e.x, e.y, e.w, e.h))
        << BoundingBoxToString(b);
  }
}

// The rotated overlap area against OpenCV's intersection of the same
// rectangles about their centres (the angle's sense is the same).
TEST(BoxUtilOverlaps, RotatedAreaAgreesWithOpenCv) {
  std::mt19937 rng(31);
  std::uniform_int_distribution<int> pos(0, 50), size(2, 80);
  std::uniform_real_distribution<float> angle(-180, 180);
  // OpenCV turns a rectangle about its centre, a box turns about its top-left corner, so half the
  // size is rotated and added to that corner. A 10 x 4 box at (0, 0) turned by 90 degrees has its
  // centre at (-2, 5). The full width is used, as areas do, not width - 1.
  auto rotated_rect = [](const BoundingBox& b) {
    const double a = b.angle() * M_PI / 180;
    const double hw = b.width() / 2.0, hh = b.height() / 2.0;
    cv::Point2f center(static_cast<float>(b.left() + hw * cos(a) - hh * sin(a)),
                       static_cast<float>(b.top() + hw * sin(a) + hh * cos(a)));
    return cv::RotatedRect(center, cv::Size2f(b.width(), b.height()), b.angle());
  };
  int compared = 0, overlapping = 0;
  for (int n = 0; n < 400; ++n) {
    BoundingBox a = MakeBox(pos(rng), pos(rng), size(rng), size(rng), angle(rng));
    // Every fourth pair has an upright second box, which covers the mix of a rotated and an
    // unrotated one.
    BoundingBox b = MakeBox(pos(rng), pos(rng), size(rng), size(rng), n % 4 == 0 ? 0 : angle(rng));
    std::vector<cv::Point2f> region, hull;
    double expected = 0;
    if (cv::rotatedRectangleIntersection(rotated_rect(a), rotated_rect(b), region) !=
            cv::INTERSECT_NONE &&
        region.size() >= 3) {
      // contourArea needs the vertices in order round the outline. The intersection of two
      // rectangles is convex, so taking its hull orders them without changing the area.
      cv::convexHull(region, hull);
      expected = cv::contourArea(hull);
    }
    const double got = BoundingBoxOverlapArea(a, b);
    // The tolerance is relative, with a floor of 0.001 for overlaps below one square pixel, where
    // a relative bound would demand too much of float arithmetic.
    EXPECT_NEAR(got, expected, 1e-3 * std::max(expected, 1.0))
        << BoundingBoxToString(a) << " / " << BoundingBoxToString(b);
    EXPECT_NEAR(BoundingBoxOverlapFraction(a, b),
                got / (static_cast<double>(b.width()) * b.height()), 1e-6);
    ++compared;
    if (expected > 0) ++overlapping;
  }
  EXPECT_EQ(compared, 400);
  // Keeps the comparison meaningful: if most pairs missed each other, an implementation returning
  // 0 would nearly pass.
  EXPECT_GT(overlapping, 150);

  // Far apart: nothing, whatever the sizes.
  EXPECT_EQ(BoundingBoxOverlapArea(MakeBox(0, 0, 10, 10, 45), MakeBox(1000, 1000, 10, 10, 10)), 0);
}

TEST(BoxUtilOverlaps, LeptonicaBoxMeasures) {
  BoxPtr a(boxCreate(0, 0, 10, 10)), b(boxCreate(5, 0, 10, 10)), c(boxCreate(0, 0, 20, 10));
  BoxaPtr boxa(boxaCreate(0));
  // L_COPY gives the array its own copies, so b and c stay owned by their smart pointers and are
  // not freed twice.
  boxaAddBox(boxa.get(), b.get(), L_COPY);
  boxaAddBox(boxa.get(), c.get(), L_COPY);
  // The overlap is 100, which is all of a and half of c; the larger share counts.
  EXPECT_FLOAT_EQ(MaxBoxOverlapFraction(a.get(), c.get()), 1);
  EXPECT_EQ(FindMostOverlappedBox(a.get(), boxa.get(), 0), 0);  // half of b, ties keep 0
  // Both candidates are covered by half, 50 / 100 and 100 / 200, so none reaches the demanded 1
  // and the index is -1.
  EXPECT_EQ(FindMostOverlappedBox(a.get(), boxa.get(), 1), -1);
  // The overlap is divided by the area of the box around both: 10 * 5 over 15 * 10. For a and c it
  // is 100 / 200, which is the maximum expected over the array below.
  EXPECT_FLOAT_EQ(BoxOverlapToBoundingRatio(a.get(), b.get()), 50.0f / 150);
  EXPECT_FLOAT_EQ(MaxBoxOverlapToBoundingRatio(a.get(), boxa.get()), 0.5f);
  BoxaPtr empty(boxaCreate(0));
  EXPECT_EQ(MaxBoxOverlapToBoundingRatio(a.get(), empty.get()), 0);
}

TEST(BoxUtilOverlaps, IntersectAndSymbolAreas) {
  BoundingBox b = MakeBox(5, 5, 20, 20);
  IntersectBoundingBoxes(MakeBox(0, 0, 10, 10), &b);
  EXPECT_EQ(b.left(), 5);
  EXPECT_EQ(b.width(), 5);
  EXPECT_EQ(b.height(), 5);
  BoundingBox apart = MakeBox(50, 50, 5, 5);
  // Boxes that do not meet leave the second one emptied and moved to 0, not at its old position
  // with no size.
  IntersectBoundingBoxes(MakeBox(0, 0, 10, 10), &apart);
  EXPECT_EQ(apart.width(), 0);
  EXPECT_EQ(apart.left(), 0);

  LineBox l1, l2;
  *l1.mutable_box() = MakeBox(0, 0, 100, 10);
  *l2.mutable_box() = MakeBox(0, 5, 100, 10);
  WordBox* w1 = l1.add_words();
  *w1->mutable_box() = MakeBox(0, 0, 20, 10);
  *w1->add_symbols()->mutable_box() = MakeBox(0, 0, 10, 10);
  *w1->add_symbols()->mutable_box() = MakeBox(10, 0, 10, 10);
  WordBox* w2 = l2.add_words();
  *w2->mutable_box() = MakeBox(5, 5, 10, 10);
  *w2->add_symbols()->mutable_box() = MakeBox(5, 5, 10, 10);
  // Symbols are what counts here, not words or lines: two of 10 x 10 give 200. The overlap sums
  // over symbol pairs, and the second line's symbol covers 5 x 5 of each symbol in the first. The
  // line boxes alone would share 100 * 5 = 500.
  EXPECT_FLOAT_EQ(SumSymbolBoxAreas(l1), 200);
  EXPECT_FLOAT_EQ(SymbolOverlapArea(l1, l2), 25 + 25);
}

TEST(BoxUtilOutline, BandsOfCurvedBoxes) {
  BoundingBox b = MakeBox(0, 0, 20, 20);
  PtaPtr plain(BoundingBoxOutlinePoints(b, 1, false));
  ASSERT_NE(plain, nullptr);
  // The box's own outline comes first in the result and band points are appended, so this count is
  // also the index where the band starts.
  const int plain_count = PtaCount(plain.get());
  EXPECT_GT(plain_count, 0);

  CurvedBoundingBox* curved = b.mutable_curved_box();
  curved->set_height(10);
  Curve::Point* p = curved->mutable_curve()->add_points();
  p->set_x(0);
  p->set_y(50);
  PtaPtr one_point(BoundingBoxOutlinePoints(b, 1, true));
  EXPECT_EQ(PtaCount(one_point.get()), plain_count);  // one point: no band

  p = curved->mutable_curve()->add_points();
  p->set_x(10);
  p->set_y(50);
  PtaPtr band(BoundingBoxOutlinePoints(b, 1, true));
  ASSERT_GT(PtaCount(band.get()), plain_count);
  // The band's outline lies on rows 45 and 55, 5 above and below the segment.
  float min_y = 1e9f, max_y = -1e9f;
  for (int k = plain_count; k < PtaCount(band.get()); ++k) {
    float x, y;
    PtaPoint(band.get(), k, &x, &y);
    min_y = std::min(min_y, y);
    max_y = std::max(max_y, y);
  }
  EXPECT_NEAR(min_y, 45, 1e-4);
  EXPECT_NEAR(max_y, 55, 1e-4);
}

TEST(BoxUtilLines, CollectingBoxes) {
  LineBox line;
  *line.mutable_box() = MakeBox(-50, -50, 10, 10);  // wholly negative: left out
  WordBox* w = line.add_words();
  *w->mutable_box() = MakeBox(0, 0, 10, 10);
  *w->add_symbols()->mutable_box() = MakeBox(0, 0, 5, 10);
  BoxaPtr all(LineBoxesToBoxa(line, false));
  // The word and the symbol remain. Plain copies into BoundingBox below skip the conversion that
  // drops negative boxes, so there all 3 come back.
  EXPECT_EQ(BoxaCount(all.get()), 2);
  BoxaPtr words(LineWordsToBoxa(line, false));
  EXPECT_EQ(BoxaCount(words.get()), 1);
  BoxaPtr none(LineWordsToBoxa(LineBox(), false));
  EXPECT_EQ(BoxaCount(none.get()), 0);
  std::vector<BoundingBox> copies;
  LineBoxesToBoundingBoxes(line, false, &copies);
  EXPECT_EQ(copies.size(), 3u);
  EXPECT_DEATH(LineBoxesToBoxa(line, true), "line.has_orig_image_box()");
}

// Boxes created on the way carry all four required fields, so a translated
// result still passes the initialisation test.
TEST(BoxUtilLines, CreatedBoxesAreInitialized) {
  TextImage image;
  image.set_image_data("");
  LineBox* line = image.add_lines();
  line->add_words()->add_symbols()->set_code('a');
  // Neither the word nor the symbol has a box yet. A missing one is created with zeros and then
  // moved, which gives left 3 and width 0.
  TranslateLineBox(3, 4, line);
  EXPECT_TRUE(image.IsInitialized()) << image.InitializationErrorString();
  EXPECT_EQ(line->words(0).box().left(), 3);
  EXPECT_EQ(line->words(0).box().width(), 0);

  DetectionBox detection;
  TransformDetectionBoxToReferenceFrame(MakeBox(1, 1, 5, 5, 10), &detection);
  EXPECT_TRUE(detection.IsInitialized());
}

TEST(BoxUtilLines, RecomputeLineBoxes) {
  LineBox line;
  *line.mutable_box() = MakeBox(10, 10, 50, 10, 15);
  LineBox before = line;
  // A line without words keeps its own box. The size must stay exact, while the corner may move by
  // a pixel through rounding.
  EXPECT_TRUE(RecomputeLineBoxes(&line));
  EXPECT_EQ(line.box().width(), before.box().width());
  EXPECT_NEAR(line.box().left(), 10, 1);
  EXPECT_NEAR(line.box().angle(), 15, 1e-4);

  LineBox words;
  *words.mutable_box() = MakeBox(0, 0, 1, 1);
  WordBox* w = words.add_words();
  *w->add_symbols()->mutable_box() = MakeBox(5, 5, 3, 4);
  *w->add_symbols()->mutable_box() = MakeBox(9, 6, 3, 4);
  // Words are rebuilt from their symbols before the line is rebuilt from its words. The symbols
  // span columns 5 to 12 and rows 5 to 10, giving 7 x 5, and the line's earlier box at (0, 0) is
  // replaced, not merged in.
  EXPECT_TRUE(RecomputeLineBoxes(&words));
  ExpectBox(words.words(0).box(), 5, 5, 7, 5, 0);
  EXPECT_EQ(words.box().left(), 5);
  EXPECT_EQ(words.box().width(), 7);
}

TEST(BoxUtilRows, VerticalExtentAtColumn) {
  int out[2];
  // The lower value is exclusive, top + height, so 10 + 20 = 30 and not the last row, 29.
  VerticalExtentAtColumn(MakeBox(0, 10, 100, 20), 50, out);
  EXPECT_EQ(out[0], 10);
  EXPECT_EQ(out[1], 30);
  // The lower edge through (-20 sin 45, 10 + 20 cos 45).
  VerticalExtentAtColumn(MakeBox(0, 10, 100, 20, 45), 0, out);
  EXPECT_EQ(out[0], 10);
  // The lower edge passes through about (-14.14, 24.14) and falls one row per column, so at column
  // 0 it is at 38.28, cut to 38.
  EXPECT_EQ(out[1], 38);
}

// Host-sized coordinates: no overflow, no allocation by coordinate.
TEST(BoxUtilLimits, HugeCoordinates) {
  // Close enough to the int32 limit that left + width, about 4.29e9, no longer fits. The corners
  // still have to come out as that large value rather than a wrapped negative one.
  const int big = std::numeric_limits<int32_t>::max() - 5;
  BoundingBox b = MakeBox(big, big, big, big);
  BoxPtr hull(BoundingBoxHull(b));
  EXPECT_EQ(Geometry(hull.get()).x, big);
  EXPECT_EQ(BoundingBoxToBox(b), nullptr);
  float c[8];
  GetBoundingBoxCorners(b, c);
  EXPECT_GT(c[2], 4e9f);
  // Moving by 100 would pass the limit by 95; the position stops at the largest int32 instead of
  // wrapping.
  TranslateBoundingBox(100, 100, &b);
  EXPECT_EQ(b.left(), std::numeric_limits<int32_t>::max());
  EXPECT_EQ(BoundingBoxOverlapFraction(b, b), 1);
}

}  // namespace
}  // namespace scene
}  // namespace ocr
