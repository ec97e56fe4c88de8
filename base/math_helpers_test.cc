/*
 * Checks floor-style remainders and rounding to a given remainder, mainly with negative inputs,
 * where C++ division would round toward zero, and checks that bad remainders are fatal.
 */
#include "base/math_helpers.h"

#include "gtest/gtest.h"

namespace base {
namespace {

struct RoundCase {
  int64_t x;
  int32_t modulo;
  int32_t remainder;
  int64_t down;
  int64_t up;
};

// For {-5, 4, 1}, -5 - 1 = -6 leaves 2, giving -8 + 1 = -7 below and -3 above. -17 already leaves
// 15 modulo 16, so both directions keep it.
TEST(MathHelpersTest, RoundToRemainderTable) {
  const RoundCase cases[] = {
      {10, 16, 3, 3, 19}, {-1, 4, 0, -4, 0}, {2016, 64, 0, 1984, 2048}, {-5, 4, 1, -7, -3},
      {8, 8, 0, 8, 8},    {0, 1, 0, 0, 0},   {-17, 16, 15, -17, -17},
  };
  for (const RoundCase& c : cases) {
    EXPECT_EQ(round_down_to_remainder(c.x, c.modulo, c.remainder), c.down) << c.x;
    EXPECT_EQ(round_up_to_remainder(c.x, c.modulo, c.remainder), c.up) << c.x;
  }
}

TEST(MathHelpersTest, RemainderRoundsTowardMinusInfinity) {
  EXPECT_EQ(remainder_round_minus_inf(7, 4), 3);
  EXPECT_EQ(remainder_round_minus_inf(-7, 4), 1);
  EXPECT_EQ(remainder_round_minus_inf(-8, 4), 0);
  EXPECT_EQ(remainder_round_minus_inf(7, -4), -1);
}

TEST(MathHelpersDeathTest, RemainderOutsideModulo) {
  // Modulo 0 must fail this check before any division happens.
  EXPECT_DEATH(round_down_to_remainder(10, 0, 0), "remainder < modulo \\(0 vs. 0\\)");
  EXPECT_DEATH(round_up_to_remainder(10, 4, -1), "remainder >= 0");
  EXPECT_DEATH(round_up_to_remainder(10, 4, 4), "remainder < modulo");
}

}  // namespace
}  // namespace base
