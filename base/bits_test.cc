/*
 * Checks the bit-field and byte-swap functions with tables of worked values and with death tests
 * for their argument checks. The tables pair inputs with literal results, so a wrong mask or shift
 * shows up as a differing byte or word. The death tests match the text of the failed condition,
 * which ties them to how the checks are spelled.
 */
#include "base/bits.h"

#include <cstdint>
#include <vector>

#include "gtest/gtest.h"

namespace base {
namespace {

struct BitsCase {
  int64_t offset;
  int width;
  uint32_t value;
  std::vector<uint8_t> before;
  std::vector<uint8_t> after;
};

// Each case writes into `before`, expects `after`, and reads the value back.
const BitsCase kBitsCases[] = {
    {4, 8, 0xAB, {0x00, 0x00}, {0xB0, 0x0A}},
    // Bits around the field survive, on both partial bytes.
    {4, 8, 0xAB, {0x0F, 0xF0}, {0xBF, 0xFA}},
    {0, 8, 0x5A, {0xFF, 0xFF}, {0x5A, 0xFF}},
    {3, 2, 0x2, {0xFF}, {0xF7}},
    // A field across three bytes, starting mid-byte and ending mid-byte.
    {6, 12, 0xABC, {0x00, 0x00, 0x00}, {0x00, 0xAF, 0x02}},
    {0, 32, 0xFFFFFFFFu, {0, 0, 0, 0, 0}, {0xFF, 0xFF, 0xFF, 0xFF, 0x00}},
    {7, 32, 0x80000001u, {0, 0, 0, 0, 0}, {0x80, 0x00, 0x00, 0x00, 0x40}},
    {17, 1, 1, {0, 0, 0}, {0, 0, 0x02}},
};

TEST(BitsTest, WriteThenReadTable) {
  for (const BitsCase& c : kBitsCases) {
    std::vector<uint8_t> bytes = c.before;
    WriteBits(bytes.data(), c.offset, c.width, c.value);
    EXPECT_EQ(bytes, c.after) << "offset " << c.offset << " width " << c.width;
    // Reading back alone would miss damage to neighbouring bits, and comparing bytes alone would
    // not test ReadBits.
    EXPECT_EQ(ReadBits(bytes.data(), c.offset, c.width), c.value)
        << "offset " << c.offset << " width " << c.width;
  }
}

TEST(BitsTest, ZeroWidthTouchesNothing) {
  uint8_t bytes[2] = {0x12, 0x34};
  WriteBits(bytes, 5, 0, 0);
  EXPECT_EQ(bytes[0], 0x12);
  EXPECT_EQ(bytes[1], 0x34);
  EXPECT_EQ(ReadBits(bytes, 5, 0), 0u);
}

TEST(BitsDeathTest, WriteArgumentErrors) {
  uint8_t bytes[8] = {};
  // The bound is exclusive: 255 is the largest value for 8 bits. The parentheses are escaped
  // because EXPECT_DEATH takes a regular expression.
  EXPECT_DEATH(WriteBits(bytes, 0, 8, 256),
               "Check failed: value < 1ull << width \\(256 vs. 256\\)");
  EXPECT_DEATH(WriteBits(bytes, -1, 8, 1), "Check failed: offset >= 0");
  EXPECT_DEATH(WriteBits(bytes, 0, 33, 1), "Check failed: width <= 32");
  EXPECT_DEATH(ReadBits(bytes, 0, 33), "Check failed: width <= 32");
}

struct SwapCase {
  uint64_t value;
  int width;
  uint64_t bytes_swapped;
  uint64_t half_words_swapped;
};

// The second row has more bits than its width, and both functions drop the upper half: 0x3344
// becomes 0x4433.
const SwapCase kSwapCases[] = {
    {0x1234, 16, 0x3412, 0x3412},
    {0x11223344, 16, 0x4433, 0x4433},
    {0x11223344, 32, 0x44332211, 0x22114433},
    {0x1122334455667788ull, 64, 0x8877665544332211ull, 0x2211443366558877ull},
};

// Whole bytes and half words differ from 32 bits up: 0x11223344 gives 0x44332211 in one and
// 0x22114433 in the other.
TEST(BitsTest, SwapTable) {
  for (const SwapCase& c : kSwapCases) {
    EXPECT_EQ(SwapBytes(c.value, c.width), c.bytes_swapped) << std::hex << c.value;
    EXPECT_EQ(SwapBytesInHalfWords(c.value, c.width), c.half_words_swapped) << std::hex << c.value;
  }
  EXPECT_EQ(SwapBytes(0x112233, 24), 0x332211u);
  EXPECT_EQ(SwapBytes(0xAB, 8), 0xABu);
}

TEST(BitsDeathTest, SwapWidthErrors) {
  EXPECT_DEATH(SwapBytes(1, 12), "Check failed: width % 8 == 0 ");
  EXPECT_DEATH(SwapBytesInHalfWords(1, 8), "Check failed: width % 16 == 0 ");
}

TEST(BitsTest, SetBitField) {
  uint64_t word = ~0ull;
  // Starting from all ones shows that only bits 4 to 11 are cleared.
  SetBitField(&word, 4, 8, 0);
  EXPECT_EQ(word, 0xFFFFFFFFFFFFF00Full);
  SetBitField(&word, 4, 8, 0xA5);
  EXPECT_EQ(word, ~0ull & 0xFFFFFFFFFFFFFA5Full);
  word = 0;
  SetBitField(&word, 56, 8, 0xFF);
  EXPECT_EQ(word, 0xFF00000000000000ull);
  // The full-width field replaces the whole word, including the 0xFF left in the top byte.
  SetBitField(&word, 0, 64, 5);
  EXPECT_EQ(word, 5u);
}

TEST(BitsDeathTest, SetBitFieldErrors) {
  uint64_t word = 0;
  // The value 1 fits in 8 bits, so the range check passes and the position check fails, as 60 + 8
  // is 68.
  EXPECT_DEATH(SetBitField(&word, 60, 8, 1), "Check failed: offset \\+ length <= 64");
  EXPECT_DEATH(SetBitField(&word, 0, 4, 16), "Check failed: value < 1ll << length");
  EXPECT_DEATH(SetBitField(&word, 0, 4, -1), "Check failed: value >= 0");
}

}  // namespace
}  // namespace base
