/*
 * Compares the size, number and name tables with a literal copy, then checks widening and the
 * fatal refusals.
 */
#include "host_sw/api/numeric_type.h"

#include <cstdint>
#include <cstring>

#include "gtest/gtest.h"

namespace {

TEST(NumericTypeTest, TablesAndConversions) {
  struct Case {
    OskNumericType type;
    int32_t size, proto;
    const char* name;
  };
  // The API value and the DataBlob number differ for the same type: uint8 is 1 in the enum but 4
  // in the file.
  const Case cases[] = {
      {OSK_INT8, 1, 1, "int8"},       {OSK_UINT8, 1, 4, "uint8"},     {OSK_INT16, 2, 2, "int16"},
      {OSK_UINT16, 2, 5, "uint16"},   {OSK_INT32, 4, 3, "int32"},     {OSK_UINT32, 4, 6, "uint32"},
      {OSK_FLOAT16, 2, 7, "float16"}, {OSK_FLOAT32, 4, 8, "float32"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(NumericTypeSize(c.type), c.size) << c.name;
    EXPECT_EQ(NumericTypeToProto(c.type), c.proto) << c.name;
    EXPECT_STREQ(NumericTypeName(c.type), c.name);
  }
  EXPECT_STREQ(NumericTypeName(OSK_PACKED_UINT_2_10_10_10), "packed2101010");
  EXPECT_STREQ(NumericTypeName(OSK_PACKED_UINT_10_10_10_2), "packed1010102");

  // All bytes are alike, so one word serves every width on either byte order: 0xff reads as -1
  // signed and 255 unsigned.
  const uint32_t all_ones = 0xffffffffu;
  int64_t out = 7;
  EXPECT_TRUE(NumericTypeToInteger(OSK_INT8, &all_ones, &out));
  EXPECT_EQ(out, -1);
  NumericTypeToInteger(OSK_UINT8, &all_ones, &out);
  EXPECT_EQ(out, 255);
  NumericTypeToInteger(OSK_INT16, &all_ones, &out);
  EXPECT_EQ(out, -1);
  NumericTypeToInteger(OSK_UINT32, &all_ones, &out);
  EXPECT_EQ(out, 4294967295);
  // A negative float sets the top bit (0xbfc00000), so a sign-extended result would be negative
  // and fail the comparison.
  const float f = -1.5f;
  uint32_t bits;
  std::memcpy(&bits, &f, sizeof(bits));
  NumericTypeToInteger(OSK_FLOAT32, &f, &out);
  EXPECT_EQ(out, static_cast<int64_t>(bits));
}

TEST(NumericTypeDeathTest, Refusals) {
  // The contents do not matter, as the type alone causes the refusal.
  const uint16_t half = 0x3c00;
  int64_t out;
  EXPECT_DEATH(NumericTypeToInteger(OSK_FLOAT16, &half, &out),
               "Check failed: false Don't know how to convert this type to integer:float16");
  EXPECT_DEATH(NumericTypeToInteger(OSK_UINT10, &half, &out), "integer:uint10");
  EXPECT_DEATH(NumericTypeSize(OSK_UINT10), "Check failed");
  EXPECT_DEATH(NumericTypeToProto(OSK_UINT12), "Unreachable code ");
  // One past the last enumerator, which is 14.
  EXPECT_DEATH(NumericTypeName(static_cast<OskNumericType>(15)), "Unreachable code ");
}

}  // namespace
