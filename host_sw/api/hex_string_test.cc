/*
 * Checks ToHexString on zero and on one value with letter digits.
 */
#include "host_sw/api/hex_string.h"

#include "gtest/gtest.h"

namespace {

TEST(HexStringTest, LowerCaseWithoutLeadingZeros) {
  EXPECT_EQ(ToHexString(0), "0");
  EXPECT_EQ(ToHexString(0xdeadbeefULL), "deadbeef");
}

}  // namespace
