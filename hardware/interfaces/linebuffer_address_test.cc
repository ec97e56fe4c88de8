/*
 * These tests pin down how abstract coordinates fold into an image, how a bit field of x picks a
 * slice, and which local coordinates an interval reads. Expected values come from hand-worked
 * tables and, for the mirror and repeat methods, from a slow recursive fold that serves as a
 * second opinion. Each test builds its addresses through small helpers and shares no state with
 * the others. Death tests match the text of the fatal checks, so rewording one of those messages
 * breaks them.
 */
#include "hardware/interfaces/linebuffer_address.h"

#include <climits>
#include <sstream>

#include "gtest/gtest.h"

namespace hardware {
namespace {

// Pool, line-buffer and pointer ids stay 0 because these tests look only at the arithmetic. With
// the default slice width of 0 the address is unsliced.
LinebufferAddress Address(PaddingMethod method, base::ImageRegion region, int32_t period = 0,
                          int32_t slice_width = 0, int32_t slice_lsb = 0) {
  LinebufferAddress a;
  a.slice_id_width = slice_width;
  a.slice_id_lsb = slice_lsb;
  a.padding.method = method;
  a.padding.value_or_period = period;
  a.padding.padding_region = region;
  return a;
}

struct MapCase {
  LinebufferAddress address;
  int32_t coordinate;
  int32_t max_length;
  AddressRun run;
};

TEST(LinebufferAddressTest, MapAbstractCoordinateTable) {
  const base::ImageRegion r100(0, 99, 0, 99);
  const base::ImageRegion r10(0, 9, 0, 9);
  // Every row starts a forward run on x. MIRROR_IMAGE at -3 lands on 2 and walks down to 0, hence
  // length 3, while MIRROR_INTERIOR at -1 skips the edge pixel and lands on 1. With period 4 on
  // 0..9, coordinates above the region replay the last full period 6..9: 10 reads 6, and a limit
  // of 20 gives 20 / 4 = 5 repeats, but 12 reads 8 and has only 2 columns left in its period.
  const MapCase cases[] = {
      {Address(MIRROR_IMAGE, r100), -1, 10, {0, true, 1, 1}},
      {Address(MIRROR_IMAGE, r100), -3, 10, {2, true, 3, 1}},
      {Address(MIRROR_IMAGE, r100), 100, 10, {99, true, 10, 1}},
      {Address(MIRROR_INTERIOR, r100), -1, 10, {1, true, 2, 1}},
      {Address(MIRROR_INTERIOR, r100), 100, 10, {98, true, 10, 1}},
      {Address(REPEAT_IMAGE, r100), -1, 10, {99, false, 1, 1}},
      {Address(REPEAT_IMAGE, r100), -150, 10, {50, false, 10, 1}},
      {Address(MIRROR_IMAGE, r100), 40, 1000, {40, false, 60, 1}},
      {Address(PERIODIC, r10, 4), -1, 10, {3, false, 1, 1}},
      {Address(PERIODIC, r10, 4), -4, 10, {0, false, 4, 1}},
      {Address(PERIODIC, r10, 4), -8, 10, {0, false, 4, 2}},
      {Address(PERIODIC, r10, 4), 10, 20, {6, false, 4, 5}},
      {Address(PERIODIC, r10, 4), 10, 3, {6, false, 3, 1}},
      {Address(PERIODIC, r10, 4), 12, 10, {8, false, 2, 1}},
      // Without a period a coordinate below the region reads itself up to it.
      {Address(PERIODIC, r10, 0), -3, 10, {-3, false, 3, 1}},
      // Above it, it reads itself for the whole length (the general rule
      // would divide by the period, or give a negative length).
      {Address(PERIODIC, r10, 0), 10, 7, {10, false, 7, 1}},
      {Address(PERIODIC, r10, 0), 12, 7, {12, false, 7, 1}},
      {Address(DO_NOT_PAD, r10), -5, 7, {-5, false, 7, 1}},
      {Address(CONSTANT, r10, 9), 50, 7, {50, false, 7, 1}},
      {Address(SYMMETRIC, r10, 2), 3, 100, {3, false, 7, 1}},
      // Mirroring about a single pixel reads that pixel (it used to bounce
      // between its neighbours forever).
      {Address(MIRROR_INTERIOR, base::ImageRegion(5, 5, 0, 0)), 3, 10, {5, false, 1, 1}},
      {Address(MIRROR_IMAGE, base::ImageRegion(0, 0, 0, 0)), INT32_MIN, 10, {0, false, 1, 1}},
      {Address(REPEAT_IMAGE, base::ImageRegion(0, 2, 0, 0)), INT32_MAX, 10, {1, false, 2, 1}},
  };
  for (const MapCase& c : cases) {
    SCOPED_TRACE(testing::Message() << c.address.padding << " at " << c.coordinate);
    EXPECT_EQ(MapAbstractCoordinate(c.address, 0, c.coordinate, false, c.max_length), c.run);
  }
  // The y axis folds over top and bottom.
  EXPECT_EQ(MapAbstractCoordinate(Address(MIRROR_IMAGE, base::ImageRegion(0, 99, 10, 19)), 1, 8,
                                  false, 5),
            (AddressRun{11, true, 2, 1}));
}

// The folds as plain recursion, one mirror or repeat at a time.
AddressRun NaiveFold(PaddingMethod m, int64_t l, int64_t h, int64_t e, bool rev, int32_t max) {
  // Inside the region the recursion ends. The room left depends on direction: a reversed run can
  // go down to l, a forward one up to h, both ends included.
  if (e >= l && e <= h) {
    const int64_t room = rev ? e - l + 1 : h - e + 1;
    return {static_cast<int32_t>(e), rev, static_cast<int32_t>(std::min<int64_t>(room, max)), 1};
  }
  // The 64-bit arguments keep sums such as 2 * l - e from overflowing for 32-bit coordinates.
  const int64_t w = h - l + 1;
  if (e < l) {
    // Mirroring flips the direction, repeating keeps it. For l = 0 and e = -1, MIRROR_IMAGE gives
    // 0 because the edge pixel is read twice, and MIRROR_INTERIOR gives 1 because it is not.
    if (m == MIRROR_IMAGE) return NaiveFold(m, l, h, 2 * l - e - 1, !rev, max);
    if (m == MIRROR_INTERIOR) return NaiveFold(m, l, h, 2 * l - e, !rev, max);
    return NaiveFold(m, l, h, e + w, rev, max);
  }
  // The same folds about the upper edge: for the region 0..3 and e = 4 they give 3, 2 and 0.
  if (m == MIRROR_IMAGE) return NaiveFold(m, l, h, 2 * h - e + 1, !rev, max);
  if (m == MIRROR_INTERIOR) return NaiveFold(m, l, h, 2 * h - e, !rev, max);
  return NaiveFold(m, l, h, e - w, rev, max);
}

TEST(LinebufferAddressTest, FoldsMatchOneFoldAtATime) {
  struct Region {
    int32_t l, h;
  };
  for (PaddingMethod m : {MIRROR_IMAGE, MIRROR_INTERIOR, REPEAT_IMAGE}) {
    for (Region r : {Region{0, 3}, Region{-5, 7}, Region{2, 2}, Region{10, 11}}) {
      // With a single pixel the interior mirror would recurse forever here: for l = h = 2, 3 maps
      // to 1 and 1 maps back to 3. The table test covers that case instead.
      if (m == MIRROR_INTERIOR && r.l == r.h) continue;
      const LinebufferAddress a = Address(m, base::ImageRegion(r.l, r.h, 0, 0));
      // The span crosses even the widest region, 13 columns, several times on both sides, so odd
      // and even numbers of folds are both compared.
      for (int32_t e = -80; e <= 80; ++e) {
        for (bool rev : {false, true}) {
          ASSERT_EQ(MapAbstractCoordinate(a, 0, e, rev, 5), NaiveFold(m, r.l, r.h, e, rev, 5))
              << a.padding << " at " << e << (rev ? " reversed" : "");
        }
      }
    }
  }
}

TEST(LinebufferAddressDeathTest, MappingPreconditions) {
  const base::ImageRegion r10(0, 9, 0, 9);
  EXPECT_DEATH(MapAbstractCoordinate(Address(SYMMETRIC, r10, 2), 0, -1, false, 4),
               "Unimplemented code ");
  // Coordinate 12 has to lie outside 0..9, since the fatal path for an unknown method belongs to
  // coordinates that need padding.
  EXPECT_DEATH(MapAbstractCoordinate(Address(static_cast<PaddingMethod>(9), r10), 0, 12, false, 4),
               "Unimplemented code ");
  EXPECT_DEATH(GetPaddingPeriod(Address(MIRROR_IMAGE, r10).padding), "Unreachable code ");
  // An inverted region cannot take a folded coordinate in.
  EXPECT_DEATH(
      MapAbstractCoordinate(Address(MIRROR_IMAGE, base::ImageRegion(5, 3, 0, 0)), 0, 4, false, 4),
      "Check failed: a_abstract_max >= a_abstract_min \\(3 vs. 5\\)");
  std::ostringstream os;
  EXPECT_DEATH(os << Address(static_cast<PaddingMethod>(7), r10).padding, "Unreachable code ");
}

TEST(LinebufferAddressTest, PaddingPrintsAndPeriods) {
  std::ostringstream os;
  os << Address(PERIODIC, base::ImageRegion(0, 9, -1, 5), 4).padding;
  EXPECT_EQ(os.str(), "periodic(4) padding_region (0,9:-1,5)");
  EXPECT_EQ(GetPaddingPeriod(Address(PERIODIC, {}, 4).padding), 4);
  EXPECT_EQ(GetPaddingPeriod(Address(SYMMETRIC, {}, 3).padding), 3);
  // For CONSTANT the 3 is a fill value and not a period, so the answer is 0.
  EXPECT_EQ(GetPaddingPeriod(Address(CONSTANT, {}, 3).padding), 0);
}

// Two slices alternating every 32 columns of a 128 x 64 image.
LinebufferAddress Sliced(PaddingMethod method = MIRROR_IMAGE) {
  // Width 1 at bit 5 makes x & 32 the slice id, so each slice holds 64 of the 128 columns.
  return Address(method, base::ImageRegion(0, 127, 0, 63), 0, 1, 5);
}

TEST(LinebufferAddressTest, SlicesAndLocalCoordinates) {
  const LinebufferAddress a = Sliced();
  struct Case {
    int32_t x, slice, local;
  };
  // The local coordinate is x with the slice bit taken out: 96 is 64 + 32, bit 5 selects slice 1,
  // and the 64 above it counts as one earlier unit of 32, giving local 32. Negative x folds first,
  // so -33 becomes 32, which is slice 1, local 0.
  const Case cases[] = {{0, 0, 0},   {31, 0, 31}, {32, 1, 0},   {63, 1, 31}, {64, 0, 32},
                        {95, 0, 63}, {96, 1, 32}, {127, 1, 63}, {-1, 0, 0},  {-33, 1, 0}};
  for (const Case& c : cases) {
    EXPECT_EQ(GetSliceId(a, c.x), c.slice) << c.x;
    EXPECT_EQ(GetLocalCoordinate(a, 0, c.x), c.local) << c.x;
  }
  // Column 40 lies in slice 1 at local 8. Slice 0 has no data there and resumes at column 64, its
  // local 32.
  EXPECT_EQ(GetLocalCoordinateOnSlice(a, 0, 40, 0), 32);
  EXPECT_EQ(GetLocalCoordinateOnSlice(a, 0, 40, 1), 8);
  EXPECT_EQ(GetLocalCoordinateOnSlice(a, 1, 40, 0), 40);
  // On x a run stops at the next multiple of 32; on y only the image height of 64 limits it.
  EXPECT_EQ(MapAbstractRun(a, 0, 0, 128), (AddressRun{0, false, 32, 1}));
  EXPECT_EQ(MapAbstractRun(a, 0, 30, 128), (AddressRun{30, false, 2, 1}));
  EXPECT_EQ(MapAbstractRun(a, 1, 0, 128), (AddressRun{0, false, 64, 1}));

  // Without padding, a coordinate outside the region is extrapolated from the
  // nearest edge.
  const LinebufferAddress open = Sliced(DO_NOT_PAD);
  EXPECT_EQ(GetLocalCoordinate(open, 0, -3), -3);
  // The last column, 127, is local 63 on slice 1, and 130 lies 3 beyond it, hence 66. The slice
  // also comes from the edge column and not from the bits of 130, which would select slice 0.
  EXPECT_EQ(GetLocalCoordinate(open, 0, 130), 66);
  EXPECT_EQ(GetSliceId(open, 130), 1);
  EXPECT_EQ(GetSliceId(open, -3), 0);

  // Unsliced: the local coordinate is the coordinate, and no run is cut.
  const LinebufferAddress flat = Address(MIRROR_IMAGE, base::ImageRegion(0, 127, 0, 63));
  EXPECT_EQ(GetLocalCoordinate(flat, 0, 100), 100);
  EXPECT_EQ(MapAbstractRun(flat, 0, 0, 128), (AddressRun{0, false, 128, 1}));
}

TEST(LinebufferAddressTest, LimitRunToSliceUnitTable) {
  const LinebufferAddress a = Sliced();
  struct Case {
    int axis;
    int32_t coordinate;
    bool reversed;
    int32_t length, limited;
  };
  // Coordinates outside the region count with the edge unit next to them: from -5 forward there
  // are 5 outside plus 32 in the first unit, 37 in all, and from 130 down to 96 there are 35. The
  // INT32_MAX row requires that the limit is found without overflowing coordinate + length.
  const Case cases[] = {
      {0, 30, false, 10, 2},
      {0, 30, false, 1, 1},
      {0, 33, true, 10, 2},
      {0, 31, true, 100, 32},
      {0, -5, false, 100, 37},
      {0, 130, true, 100, 35},
      // The last unit before the region's end is not cut.
      {0, 100, false, 100, 100},
      {0, 10, true, 100, 11},
      {1, 3, false, 100, 100},
      {0, 5, false, INT32_MAX, 27},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(LimitRunToSliceUnit(a, c.axis, c.coordinate, c.reversed, c.length), c.limited)
        << c.axis << ": " << c.coordinate << (c.reversed ? " reversed" : "");
  }
  // The reversed run reads 10, 9, 8, 7, so the forward one starts at 10 - 4 + 1 = 7. The repeat
  // count is kept.
  EXPECT_EQ(NormalizeRun({10, true, 4, 2}), (AddressRun{7, false, 4, 2}));
  EXPECT_EQ(NormalizeRun({10, false, 4, 2}), (AddressRun{10, false, 4, 2}));
}

TEST(LinebufferAddressTest, BufferRangesAndClamping) {
  const LinebufferAddress a = Sliced();
  struct Case {
    LinebufferAddress address;
    int axis;
    int32_t min, max, slice;
    base::Range range;
  };
  // For x in [-2, 70], slice 0 gets 1 and 0 from the mirrored part, 0..31 directly, and 64..70 as
  // local 32..38, so the hull is 0..38. Slice 1 sees only 32..63, its local 0..31.
  const Case cases[] = {
      {a, 0, -2, 70, 0, base::Range(0, 38)},
      {a, 0, -2, 70, 1, base::Range(0, 31)},
      {a, 1, -3, 66, 0, base::Range(0, 63)},
      // A slice that the interval never touches.
      {a, 0, 0, 31, 1, base::Range()},
      {a, 0, 32, 63, 1, base::Range(0, 31)},
      {Address(PERIODIC, base::ImageRegion(0, 9, 0, 9), 4), 1, -8, 3, 0, base::Range(0, 3)},
      {Address(DO_NOT_PAD, base::ImageRegion(0, 9, 0, 9)), 1, -4, 12, 0, base::Range(-4, 12)},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ComputeBufferRange(c.address, c.axis, c.min, c.max, c.slice), c.range)
        << c.address.padding << " axis " << c.axis << " [" << c.min << ", " << c.max << "] slice "
        << c.slice;
  }
  EXPECT_EQ(ClampImageRegion(a, base::ImageRegion(-2, 70, -3, 66), 0),
            base::ImageRegion(0, 38, 0, 63));
  // Columns 0..31 all belong to slice 0, so slice 1 gets an empty x range, written as 0..-1, while
  // y keeps its rows.
  EXPECT_EQ(ClampImageRegion(a, base::ImageRegion(0, 31, 0, 3), 1), base::ImageRegion(0, -1, 0, 3));
  // An inverted region comes back as it was whatever the slice, even 5, which a one-bit slice id
  // cannot express.
  for (int32_t slice : {0, 1, 5}) {
    EXPECT_EQ(ClampImageRegion(a, base::ImageRegion(5, 4, 0, 9), slice),
              base::ImageRegion(5, 4, 0, 9));
  }
  // A long interval of one-column slice units is walked without recursion.
  const LinebufferAddress fine = Address(MIRROR_IMAGE, base::ImageRegion(0, 199999, 0, 0), 0, 1, 0);
  // Slice 1 holds the odd columns, so column 199999 is its local 99999.
  EXPECT_EQ(ComputeBufferRange(fine, 0, 0, 199999, 1), base::Range(0, 99999));
}

TEST(LinebufferAddressDeathTest, RangePreconditions) {
  const LinebufferAddress a = Sliced();
  EXPECT_DEATH(ComputeBufferRange(a, 0, 5, 4, 0),
               "Check failed: buffer_coordinate_max >= buffer_coordinate_min \\(4 vs. 5\\)");
  EXPECT_DEATH(GetSliceId(Address(DO_NOT_PAD, base::ImageRegion(3, 2, 0, 0)), 1),
               "Check failed: x_abstract_max >= x_abstract_min \\(2 vs. 3\\)");
  // Only y is inverted here, and y is the axis asked for.
  EXPECT_DEATH(GetLocalCoordinate(Address(DO_NOT_PAD, base::ImageRegion(0, 0, 3, 2)), 1, 0),
               "Check failed: a_abstract_max >= a_abstract_min \\(2 vs. 3\\)");
  // A negative period gives runs that do not advance; that must stop, not hang.
  EXPECT_DEATH(
      ComputeBufferRange(Address(PERIODIC, base::ImageRegion(0, 9, 0, 9), -4), 1, 11, 20, 0),
      "length >= 0|does not advance");
  // Slice fields that do not fit a coordinate.
  EXPECT_DEATH(GetSliceId(Address(DO_NOT_PAD, base::ImageRegion(0, 9, 0, 9), 0, 8, 30), 1),
               "slice_id_width \\+ address.slice_id_lsb <= 31");
}

}  // namespace
}  // namespace hardware
