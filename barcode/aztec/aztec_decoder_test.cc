// The Aztec character stream, mode message and layer decoding, on bit
// strings and on module grids made by libzint.
#include "barcode/aztec/aztec_decoder.h"

#include <gtest/gtest.h>
#include <zint.h>

#include <string>
#include <vector>

#include "barcode/aztec/aztec_reader.h"
#include "barcode/icu_string_factory.h"
#include "barcode/testing/render.h"

namespace barcode {
namespace {

// "0101 1" style strings (spaces ignored) to bits.
BitVector AztecBits(const std::string& text) {
  BitVector bits;
  for (char c : text) {
    if (c == '0' || c == '1') bits.Append(c == '1');
  }
  return bits;
}

TEST(AztecDecoderTest, DecodeCharacters) {
  struct Case {
    const char* name;
    const char* bits;
    bool ok;
    std::string want;
  };
  const Case cases[] = {
      {"upper letters", "00010 00011 00001 11011", true, "AB Z"},
      {"latch lower then shift upper", "11100 00010 11100 00011 00100", true, "aBc"},
      {"lower latch to digits", "11100 11110 0010 1011 1100 1101", true, "09,."},
      {"digit shift upper returns to digit", "11110 1111 00010 0011", true, "A1"},
      {"mixed control and specials", "11101 00010 10100 11011", true, "\x01@\x7F"},
      {"punct shift two-character entries", "00000 00010 00000 00101", true, "\r\n: "},
      {"punct latch and back", "11101 11110 00110 11111 00010", true, "!A"},
      {"punct code zero is a NUL byte", "00000 00000 00010", true, std::string("\0A", 2)},
      {"text ending inside a code is complete", "00010 0001", true, "A"},
      {"binary shift", "11111 00010 01000001 01000010 00010", true, "ABA"},
      {"binary shift long length", "11111 00000 00000000000", false, ""},
      {"binary shift runs out of bits", "11111 00011 01000001", false, ""},
      {"binary shift length cut off", "11111 001", false, ""},
      {"padding ones after lower text", "11100 00010 111111", true, "a"},
      {"padding ones cut the length short", "00010 11111 1111", true, "A"},
      {"padding ones inside the bytes", "11111 11111 1111111111", true, ""},
      {"padding in digits", "11110 0010 1111 1", true, "0"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string text;
    EXPECT_EQ(AztecDecoder::DecodeCharacters(AztecBits(c.bits), nullptr, &text), c.ok);
    if (c.ok) {
      EXPECT_EQ(text, c.want);
    }
  }
}

TEST(AztecDecoderTest, LongBinaryShiftReadsElevenBitLength) {
  // Length 0 then 11 bits of 2: 33 bytes of 'x'.
  std::string bits = "11111 00000 00000000010";
  for (int i = 0; i < 33; ++i) bits += "01111000";
  std::string text;
  ASSERT_TRUE(AztecDecoder::DecodeCharacters(AztecBits(bits), nullptr, &text));
  EXPECT_EQ(text, std::string(33, 'x'));
}

TEST(AztecDecoderTest, Sizes) {
  EXPECT_EQ(AztecDimension(true, 1), 15);
  EXPECT_EQ(AztecDimension(true, 4), 27);
  EXPECT_EQ(AztecDimension(false, 4), 31);
  EXPECT_EQ(AztecDimension(false, 5), 37);
  EXPECT_EQ(AztecDimension(false, 12), 67);
  EXPECT_EQ(AztecDimension(false, 26), 125);
  EXPECT_EQ(AztecDimension(false, 27), 131);
  EXPECT_EQ(AztecDimension(false, 28), 135);
  EXPECT_EQ(AztecDimension(false, 32), 151);
  EXPECT_EQ(AztecRawBits(true, 1), 104);
  EXPECT_EQ(AztecRawBits(false, 32), (112 + 16 * 32) * 32);
}

// Reads the mode message straight off a zint grid (no imaging) and decodes.
bool DecodeGrid(const std::vector<uint8_t>& grid, int d, std::string* text) {
  AztecCandidate candidate;
  // Compact symbols are at most 27 modules; full-range ones at least 19, so
  // try both where sizes overlap.
  for (int cl : {5, 7}) {
    candidate.center_layers = cl;
    const int h = d / 2;
    const int cx[4] = {h - cl, h + cl, h + cl, h - cl};
    const int cy[4] = {h - cl, h - cl, h + cl, h + cl};
    uint32_t sides[4];
    const int n = 2 * cl;
    for (int k = 0; k < 4; ++k) {
      sides[k] = 0;
      for (int i = 0; i < n; ++i) {
        const int x = cx[k] + (cx[(k + 1) % 4] - cx[k]) * i / n;
        const int y = cy[k] + (cy[(k + 1) % 4] - cy[k]) * i / n;
        if (grid[y * d + x]) sides[k] |= 1u << (n - 1 - i);
      }
    }
    int shift;
    bool mirrored;
    if (!AztecReader::DetermineOrientation(sides, n, &shift, &mirrored)) continue;
    // A compact reading of a full-range grid may pass by chance.
    if (shift != 0 || mirrored) continue;
    if (!AztecReader::DecodeModeMessage(sides, cl == 5, &candidate)) continue;
    if (AztecDimension(cl == 5, candidate.layers) != d) continue;
    BarcodeCandidate out;
    IcuStringFactory factory;
    if (!AztecDecoder::Decode(candidate, grid, &factory, &out)) return false;
    EXPECT_EQ(out.format, kFormatAztec);
    *text = out.rawValue;
    return true;
  }
  return false;
}

TEST(AztecDecoderTest, EveryLayerCountFromModuleGrids) {
  // zint size 1-4 compact, 5-36 full-range with 1-32 layers: every
  // codeword size and reference grid lines.
  for (int size = 1; size <= 36; ++size) {
    SCOPED_TRACE(size);
    testing::RenderOptions options;
    options.option_2 = size;
    std::string data;
    for (int i = 0; i < 2 * size; ++i) data += "Az09 .,!az"[i % 10];
    std::vector<uint8_t> grid;
    int w, h;
    std::string error;
    ASSERT_TRUE(testing::RenderModuleGrid(BARCODE_AZTEC, data, options, &grid, &w, &h, &error))
        << error;
    ASSERT_EQ(w, h);
    std::string text;
    ASSERT_TRUE(DecodeGrid(grid, w, &text));
    EXPECT_EQ(text, data);
  }
}

TEST(AztecDecoderTest, StuffedCodewordsAndBadGrids) {
  AztecCandidate candidate;
  candidate.center_layers = 5;
  candidate.layers = 1;
  candidate.data_codewords = 2;
  BarcodeCandidate out;
  // Wrong grid size.
  EXPECT_FALSE(AztecDecoder::Decode(candidate, std::vector<uint8_t>(14 * 14), nullptr, &out));
  // An all-light grid decodes to zero codewords, which are invalid stuffing.
  EXPECT_FALSE(AztecDecoder::Decode(candidate, std::vector<uint8_t>(15 * 15), nullptr, &out));
  // More data codewords than the layers hold.
  candidate.data_codewords = 40;
  EXPECT_FALSE(AztecDecoder::Decode(candidate, std::vector<uint8_t>(15 * 15), nullptr, &out));
}

}  // namespace
}  // namespace barcode
