/*
 * Exercises the validation rules with shapes built by the Shape helper. Accepted input is checked
 * through the returned value, fatal input through death tests that match the text written before
 * the process ends, and the storage rules that merely answer true or false through a table of
 * cases.
 */
#include "host_sw/api/validation.h"

#include <cstdint>
#include <vector>

#include "gtest/gtest.h"
#include "host_sw/api/osk_shape.h"
#include "host_sw/api/testing/osk_shape.h"

namespace {

using osk_testing::Shape;

TEST(ValidationTest, AcceptedShapesAndTypes) {
  EXPECT_TRUE(ValidateShape(Shape({64, 32, 1}), OSK_ACTUAL_SIZE));
  // No dimensions means the per-dimension loop has nothing to refuse.
  EXPECT_TRUE(ValidateShape(Shape({}), OSK_ACTUAL_SIZE));
  // UNKNOWN_SIZE needs no extent, when the caller allows that kind.
  EXPECT_TRUE(ValidateShape(Shape({0, 0}, {}, OSK_UNKNOWN_SIZE), OSK_UNKNOWN_SIZE));
  EXPECT_TRUE(ValidatePaddingShape(Shape({10, 20}, {}, OSK_MAX_SIZE)));
  EXPECT_TRUE(ValidateElementType(OSK_FLOAT32, false));
  EXPECT_TRUE(ValidateElementType(OSK_PACKED_UINT_10_10_10_2, true));
}

// EXPECT_DEATH runs its statement in a child process, so the test goes on after each fatal check.
TEST(ValidationDeathTest, RefusedShapesAndTypes) {
  // Four extents fill dim completely; raising the count to 5 afterwards breaks only the dimension
  // limit.
  OskShape five = Shape({1, 1, 1, 1});
  five.dimensions = 5;
  EXPECT_DEATH(ValidateShape(five, OSK_UNKNOWN_SIZE),
               "Check failed: false shape_to_check.dimensions=5");
  EXPECT_DEATH(ValidateShape(Shape({8, 0}), OSK_ACTUAL_SIZE), "Check failed: false extent=0");
  // The extent 8 is fine here; the kind MAX_SIZE lies above the allowed ACTUAL_SIZE.
  EXPECT_DEATH(ValidateShape(Shape({8}, {}, OSK_MAX_SIZE), OSK_ACTUAL_SIZE), "Check failed: false");
  EXPECT_DEATH(ValidatePaddingShape(Shape({8, 8, 8}, {}, OSK_MAX_SIZE)),
               "shape_to_check.dimensions=3");
  // Two dimensions with good extents, refused because Shape's default kind is ACTUAL_SIZE and
  // padding needs MAX_SIZE.
  EXPECT_DEATH(ValidatePaddingShape(Shape({8, 8})), "Check failed: false");
  EXPECT_DEATH(ValidateElementType(OSK_UINT10, false), "Check failed: false");
  EXPECT_DEATH(ValidateElementType(static_cast<OskNumericType>(15), true), "Check failed: false");
}

TEST(ValidationTest, StorageTable) {
  struct Case {
    OskNumericType type;
    OskLayout layout;
    OskShape shape;
    bool valid;
  };
  // The packed rows vary one condition at a time: 6-5-6 passes with 3 components and fails with 4,
  // 5-5-5-1 the reverse. The MAX_SIZE row ends in extent 4 but still fails on its kind.
  const Case cases[] = {
      {OSK_UINT16, OSK_LAYOUT_LINEAR, Shape({64, 32}), true},
      {OSK_PACKED_UINT_6_5_6, OSK_LAYOUT_PLANAR, Shape({64, 32, 3}), true},
      {OSK_PACKED_UINT_6_5_6, OSK_LAYOUT_LINEAR, Shape({64, 32, 4}), false},
      {OSK_PACKED_UINT_5_5_5_1, OSK_LAYOUT_LINEAR, Shape({64, 32, 4}), true},
      {OSK_PACKED_UINT_5_5_5_1, OSK_LAYOUT_LINEAR, Shape({64, 32, 3}), false},
      {OSK_PACKED_UINT_2_10_10_10, OSK_LAYOUT_PLANAR_TILED_4X4, Shape({}), false},
      {OSK_PACKED_UINT_5_5_5_1, OSK_LAYOUT_LINEAR, Shape({64, 4}, {}, OSK_MAX_SIZE), false},
      {OSK_UINT10, OSK_LAYOUT_RASTER_RAW10, Shape({64, 32}), true},
      {OSK_UINT16, OSK_LAYOUT_LINEAR_TILED_4X4, Shape({64, 32}), false},
      {OSK_UINT16, static_cast<OskLayout>(6), Shape({64, 32}), false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ValidateStorage({c.type, c.layout}, c.shape), c.valid)
        << c.type << " layout " << c.layout << " " << c.shape;
  }
}

TEST(ValidationDeathTest, StorageFaults) {
  // RAW10 with another element type is fatal, unlike the table's mismatches, which return false.
  EXPECT_DEATH(ValidateStorage({OSK_UINT12, OSK_LAYOUT_RASTER_RAW10}, Shape({64, 32})),
               "Check failed: false ");
  EXPECT_DEATH(
      ValidateStorage({static_cast<OskNumericType>(15), OSK_LAYOUT_LINEAR}, Shape({64, 32})),
      "Check failed");
}

}  // namespace
