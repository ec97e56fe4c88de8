/*
 * Checks the exact text FormatValueArray makes from raw bit patterns, in hex and as floats, with
 * and without a mask, and that an 8-bit float request ends the process.
 */
#include "base/fp.h"

#include "gtest/gtest.h"

namespace base {
namespace {

ValueArray Row(std::vector<int64_t> values) {
  ValueArray array;
  // The size is read before the vector is moved from; afterwards it could no longer be relied on.
  array.width = static_cast<int32_t>(values.size());
  array.height = 1;
  array.values = std::move(values);
  return array;
}

TEST(FormatValueArrayTest, Table) {
  ValueMask second_clear;
  second_clear.width = 2;
  second_clear.height = 1;
  second_clear.bits = {true, false};
  ValueMask narrow;  // Covers only the first element: the second counts as valid.
  narrow.width = 1;
  narrow.height = 1;
  narrow.bits = {false};
  ValueArray square;
  square.width = 2;
  square.height = 2;
  square.values = {1, 2, 3, 0xabcd};

  struct Case {
    ValueArray array;
    bool as_float;
    int32_t bits;
    const ValueMask* mask;
    std::string text;
  };
  // Hex cells keep the low bits, one digit per four: 0x1ff at 8 bits gives ff. A masked cell is
  // dots of the cell's own width, three at 12 bits and six for a float. Zero padding goes before
  // the sign, so -2 reads 0-2.00.
  const Case cases[] = {
      {Row({0x1ff, 0x0a}), false, 8, nullptr, "ff 0a\n"},
      {Row({0x3c00}), true, 16, nullptr, "001.00\n"},
      {Row({0x3f800000, 0x40000000}), true, 32, &second_clear, "001.00 ......\n"},
      {Row({0x1ff, 0x0a}), false, 8, &second_clear, "ff ..\n"},
      {Row({5, 6}), false, 12, &narrow, "... 006\n"},
      {square, false, 16, nullptr, "\n0001 0002\n0003 abcd\n"},
      {Row({-1}), false, 64, nullptr, "ffffffffffffffff\n"},
      {Row({0xc000}), true, 16, nullptr, "0-2.00\n"},
      // Half-precision denormals flush to zero; exponent 31 is infinity.
      {Row({0x0001, 0x7c00}), true, 16, nullptr, "000.00 000inf\n"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(FormatValueArray(c.array, c.as_float, c.bits, c.mask), c.text) << c.text;
  }
}

TEST(FormatValueArrayDeathTest, FloatOfOtherWidth) {
  EXPECT_DEATH(FormatValueArray(Row({1}), true, 8, nullptr), "Unreachable code ");
}

}  // namespace
}  // namespace base
