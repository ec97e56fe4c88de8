/*
 * Exercises QrDecoder from three sides: hand-built bit streams for the segment parser,
 * zint-rendered grids for the whole path from modules to text, and pseudo-random input for
 * robustness. Bits collects fields most significant bit first, and DecodeStream turns them into
 * bytes and runs the parser with an ICU factory. ZintGrid supplies undamaged symbols, which the
 * grid tests then transpose or damage in chosen places, so that each expected result depends on
 * one kind of redundancy. Version and format tables are checked against the symbol geometry first.
 */
#include "barcode/qr/qr_decoder.h"

#include <gtest/gtest.h>
#include <zint.h>

#include <string>
#include <utility>
#include <vector>

#include "barcode/icu_string_factory.h"
#include "barcode/qr/qr_version.h"
#include "barcode/testing/render.h"

namespace barcode {
namespace {

// Builds a QR data bit stream most significant bit first.
class Bits {
 public:
  // Returns itself so that fields chain in stream order. The low n bits are appended: Put(5, 4)
  // adds 0101.
  Bits& Put(uint32_t value, int n) {
    for (int i = n - 1; i >= 0; --i) bits_.push_back((value >> i) & 1);
    return *this;
  }
  std::vector<uint8_t> Bytes() const {
    // Rounds up to whole bytes and leaves the spare low bits zero. A 30-bit stream becomes 4 bytes
    // with 2 padding bits, too few for another 4-bit mode, so the decoder has to accept an end
    // without a terminator.
    std::vector<uint8_t> out((bits_.size() + 7) / 8, 0);
    for (size_t i = 0; i < bits_.size(); ++i) {
      if (bits_[i]) out[i / 8] |= 0x80 >> (i % 8);
    }
    return out;
  }

 private:
  std::vector<bool> bits_;
};

// On failure `text` is left untouched, so callers compare it only when decoding was expected to
// succeed.
bool DecodeStream(const Bits& bits, int version, std::string* text) {
  IcuStringFactory factory;
  BarcodeCandidate c;
  if (!QrDecoder::DecodeBitStream(bits.Bytes(), *QrVersion::ForNumber(version), &factory, &c)) {
    return false;
  }
  EXPECT_EQ(c.format, kFormatQrCode);
  EXPECT_EQ(c.confirmations, 5);
  *text = c.rawValue;
  return true;
}

TEST(QrVersionTest, TablesAgreeWithTheSymbolGeometry) {
  for (int v = 1; v <= 40; ++v) {
    SCOPED_TRACE(v);
    const QrVersion* version = QrVersion::ForNumber(v);
    ASSERT_NE(version, nullptr);
    EXPECT_EQ(QrVersion::ForDimension(version->Dimension()), version);
    int data_modules = 0;
    // Modules marked 0 are those that carry data. Dividing by 8 below drops the remainder bits:
    // version 2 has 359 such modules, which gives 44 codewords and 7 bits over.
    for (uint8_t m : version->FunctionPatternMask()) data_modules += m == 0;
    EXPECT_EQ(version->total_codewords, data_modules / 8);
    for (const QrEcBlocks& level : version->ec_blocks) {
      int total = 0;
      for (const QrEcBlockGroup& g : level.groups) {
        // Each level must split the same total differently. Version 5-H has 2 blocks of 11+22 and
        // 2 of 12+22 codewords: 66 + 68 = 134.
        total += g.count * (g.data_codewords + level.ec_codewords_per_block);
      }
      EXPECT_EQ(total, version->total_codewords);
    }
  }
  EXPECT_EQ(QrVersion::ForNumber(0), nullptr);
  EXPECT_EQ(QrVersion::ForNumber(41), nullptr);
  // Dimensions are 4 * version + 17, and 23 - 17 = 6 is not a multiple of 4.
  EXPECT_EQ(QrVersion::ForDimension(23), nullptr);
  EXPECT_EQ(QrVersion::ForDimension(17), nullptr);  // would be version 0
  EXPECT_EQ(QrVersionWord(7), 0x07C94u);
  // Data 0 has an all-zero code word, so only the XOR mask remains.
  EXPECT_EQ(QrFormatWord(0), 0x5412u);
}

TEST(QrDecoderTest, FormatBitsMatchExactlyOrByNearestWord) {
  int32_t data = -1, distance = -1;
  QrDecoder::DecodeFormatBits(QrFormatWord(13), QrFormatWord(13), &data, &distance);
  EXPECT_EQ(data, 13);
  EXPECT_EQ(distance, 0);
  // Unmasked words match through the first XOR with the mask pattern.
  QrDecoder::DecodeFormatBits(QrFormatWord(22) ^ 0x5412, 0, &data, &distance);
  EXPECT_EQ(data, 22);
  EXPECT_EQ(distance, 0);
  // Both words are 3 bits off. Format words differ from each other in at least 7 bits, so 3 errors
  // still leave a single nearest entry.
  QrDecoder::DecodeFormatBits(QrFormatWord(9) ^ 0x0111, QrFormatWord(9) ^ 0x7000, &data, &distance);
  EXPECT_EQ(data, 9);
  EXPECT_EQ(distance, 3);
}

TEST(QrDecoderTest, SegmentsOfEveryMode) {
  struct Case {
    const char* name;
    Bits bits;
    int version;
    bool ok;
    std::string text;
  };
  std::vector<Case> cases;
  // Seven digits are packed as 10 bits for 123, 10 for 456 and 4 for the lone 7. A second segment
  // with two digits in 7 bits checks that segments are appended.
  cases.push_back({"numeric 1,2,3k",
                   Bits()
                       .Put(1, 4)
                       .Put(7, 10)
                       .Put(123, 10)
                       .Put(456, 10)
                       .Put(7, 4)
                       .Put(1, 4)
                       .Put(2, 10)
                       .Put(89, 7)
                       .Put(0, 4),
                   1, true,
                   "1234567"
                   "89"});
  // Ten bits can hold up to 1023, so a group above 999 has to be rejected explicitly.
  cases.push_back({"numeric 1000 fails", Bits().Put(1, 4).Put(3, 10).Put(1000, 10), 1, false, ""});
  cases.push_back(
      {"numeric 2 digits 100 fails", Bits().Put(1, 4).Put(2, 10).Put(100, 7), 1, false, ""});
  cases.push_back({"numeric count width 12 from version 10",
                   Bits().Put(1, 4).Put(1, 12).Put(5, 4).Put(0, 4), 10, true, "5"});
  cases.push_back({"alphanumeric", Bits().Put(2, 4).Put(3, 9).Put(10 * 45 + 36, 11).Put(44, 6), 1,
                   true, "A :"});
  // The largest legal pair is 44 * 45 + 44 = 2024, yet 11 bits reach 2047.
  cases.push_back(
      {"alphanumeric value 45*45 fails", Bits().Put(2, 4).Put(2, 9).Put(2025, 11), 1, false, ""});
  // FNC1: A % % B % C -> A % B 0x1D C
  cases.push_back({"fnc1 percent rewrite",
                   Bits()
                       .Put(5, 4)
                       .Put(2, 4)
                       .Put(6, 9)
                       .Put(10 * 45 + 38, 11)
                       .Put(38 * 45 + 11, 11)
                       .Put(38 * 45 + 12, 11)
                       .Put(0, 4),
                   1, true,
                   "A%B\x1D"
                   "C"});
  cases.push_back({"byte utf-8 guessed", Bits().Put(4, 4).Put(2, 8).Put(0xC3, 8).Put(0xA9, 8), 1,
                   true, "\xC3\xA9"});
  // A lone 0xE9 is an incomplete UTF-8 sequence, so the guess must fall to Latin-1. The output
  // equals the previous case because both spell the same letter.
  cases.push_back(
      {"byte latin-1 guessed", Bits().Put(4, 4).Put(1, 8).Put(0xE9, 8), 1, true, "\xC3\xA9"});
  // ECI 7 (ISO-8859-5): 0xE9 is CYRILLIC SMALL LETTER SHCHA.
  cases.push_back({"eci selects charset",
                   Bits().Put(7, 4).Put(7, 8).Put(4, 4).Put(1, 8).Put(0xE9, 8), 1, true,
                   "\xD1\x89"});
  cases.push_back(
      {"eci 26 utf-8", Bits().Put(7, 4).Put(26, 8).Put(4, 4).Put(1, 8).Put('x', 8), 1, true, "x"});
  // The leading bits 10 announce a 14-bit value: the low 6 bits of 0x80 are 0, followed by 7, so
  // this is ECI 7 again.
  cases.push_back({"eci two-byte form",
                   Bits().Put(7, 4).Put(0x80, 8).Put(7, 8).Put(4, 4).Put(1, 8).Put(0xE9, 8), 1,
                   true, "\xD1\x89"});
  // A first byte starting with 111 matches none of the three ECI length forms.
  cases.push_back({"eci bad prefix", Bits().Put(7, 4).Put(0xE0, 8).Put(0, 16), 1, false, ""});
  cases.push_back({"byte longer than data", Bits().Put(4, 4).Put(5, 8).Put('a', 8), 1, false, ""});
  // Kanji 0x935F -> 0x935F - 0x8140 = 0x121F -> 0x12 * 0xC0 + 0x1F.
  cases.push_back({"kanji", Bits().Put(8, 4).Put(1, 8).Put(0x12 * 0xC0 + 0x1F, 13).Put(0, 4), 1,
                   true, "\xE7\x82\xB9"});
  // Hanzi 0xB0A1 (U+554A) -> 0xB0A1 - 0xA6A1 = 0x0A00 -> 0x0A * 0x60.
  cases.push_back({"hanzi subset 1",
                   Bits().Put(13, 4).Put(1, 4).Put(1, 8).Put(0x0A * 0x60, 13).Put(0, 4), 1, true,
                   "\xE5\x95\x8A"});
  // For a subset other than 1 just the subset nibble is consumed. The next four bits are already a
  // numeric mode, whose single digit 3 must come out.
  cases.push_back({"hanzi other subset skipped",
                   Bits().Put(13, 4).Put(2, 4).Put(1, 4).Put(1, 10).Put(3, 4).Put(0, 4), 1, true,
                   "3"});
  cases.push_back({"structured append header ignored",
                   Bits().Put(3, 4).Put(0x1234, 16).Put(1, 4).Put(1, 10).Put(9, 4), 1, true, "9"});
  cases.push_back({"unknown mode", Bits().Put(6, 4).Put(0, 12), 1, false, ""});
  // An immediate terminator is a success with empty text, and the digit after it is ignored.
  // QrReader::Read discards such empty results itself.
  cases.push_back(
      {"terminator first", Bits().Put(0, 4).Put(1, 4).Put(1, 10).Put(9, 4), 1, true, ""});
  // The count promises six digits, but the 24 bits end after the first group of three.
  cases.push_back({"read past end", Bits().Put(1, 4).Put(6, 10).Put(123, 10), 1, false, ""});
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string text;
    EXPECT_EQ(DecodeStream(c.bits, c.version, &text), c.ok);
    if (c.ok) {
      EXPECT_EQ(text, c.text);
    }
  }
}

// The module grid of a zint QR symbol, one byte per module.
std::vector<uint8_t> ZintGrid(const std::string& data, int level, int version, int* dimension,
                              int mask = 0) {
  testing::RenderOptions options;
  options.option_1 = level;
  options.option_2 = version;
  // zint takes a forced mask as (mask + 1) << 8, so mask 1 becomes 512. Zero leaves the choice to
  // the encoder.
  options.option_3 = mask ? (mask + 1) << 8 : 0;
  std::vector<uint8_t> grid;
  int height = 0;
  std::string error;
  EXPECT_TRUE(
      testing::RenderModuleGrid(BARCODE_QRCODE, data, options, &grid, dimension, &height, &error))
      << error;
  return grid;
}

// Swaps rows and columns, the layout that the mirrored branch of QrDecoder::Module reads back. The
// grid must be square.
std::vector<uint8_t> Transpose(const std::vector<uint8_t>& g, int d) {
  std::vector<uint8_t> t(g.size());
  for (int y = 0; y < d; ++y) {
    for (int x = 0; x < d; ++x) t[x * d + y] = g[y * d + x];
  }
  return t;
}

TEST(QrDecoderTest, GridsFromTheEncoder) {
  int d = 0;
  const std::string text = "HELLO grids 0123456789";
  const std::vector<uint8_t> plain = ZintGrid(text, 2, 8, &d);
  // Version 8 gives 4 * 8 + 17 = 49. The damage below indexes by this size, hence ASSERT rather
  // than EXPECT.
  ASSERT_EQ(d, 49);
  ASSERT_EQ(plain.size(), 49u * 49u);
  struct Case {
    const char* name;
    std::vector<uint8_t> grid;
    bool ok;
  };
  std::vector<Case> cases;
  cases.push_back({"plain", plain, true});
  cases.push_back({"mirrored", Transpose(plain, d), true});
  std::vector<uint8_t> first_copy_damaged = plain;
  // Four wrong bits exceed the 3 that a format word can correct, so the second copy must decide.
  for (int x : {0, 1, 2, 4}) first_copy_damaged[8 * d + x] ^= 1;
  cases.push_back({"first format copy damaged", first_copy_damaged, true});
  std::vector<uint8_t> both_damaged = first_copy_damaged;
  // These 8 modules and the 7 in the next loop invert the whole 15-bit second copy. An inverted
  // format word is again a valid one (0x5412 ^ 0x7FFF = 0x2BED, the word for 31), so it can match
  // exactly while naming the wrong level and mask.
  for (int x = d - 8; x < d; ++x) both_damaged[8 * d + x] ^= 1;
  for (int y = d - 1; y >= d - 7; --y) both_damaged[y * d + 8] ^= 1;
  cases.push_back({"both format copies damaged", both_damaged, false});
  std::vector<uint8_t> version_block_damaged = plain;
  // Flips one of the block's three columns, 6 of its 18 bits. That is beyond the 3 correctable
  // errors, so the bottom-left copy has to supply the version.
  for (int y = 0; y < 6; ++y) version_block_damaged.at(y * d + d - 10) ^= 1;
  cases.push_back({"top-right version block damaged", version_block_damaged, true});
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    BarcodeCandidate candidate;
    EXPECT_EQ(QrDecoder::Decode(c.grid, d, nullptr, &candidate), c.ok);
    if (c.ok) {
      EXPECT_EQ(candidate.rawValue, text);
    }
  }
  BarcodeCandidate candidate;
  // 45 is itself a valid dimension (version 7), but the grid holds 2401 bytes rather than 2025.
  EXPECT_FALSE(QrDecoder::Decode(plain, d - 4, nullptr, &candidate));
}

TEST(QrDecoderTest, DamageWithinCapacityDecodesBeyondItFails) {
  // Version 5-H: 4 blocks of 22 EC codewords, 11 correctable per block.
  int d = 0;
  const std::string text = "damage test 42";
  const std::vector<uint8_t> plain = ZintGrid(text, 4, 5, &d);
  const std::vector<uint8_t> function_mask = QrVersion::ForNumber(5)->FunctionPatternMask();
  // Flip whole data columns from the right: each 2-column pair of the
  // first codewords belongs to blocks in turn.
  for (int flipped_pairs : {1, 2, 9}) {
    std::vector<uint8_t> grid = plain;
    for (int x = d - 1; x >= d - 2 * flipped_pairs; --x) {
      for (int y = 0; y < d; ++y) {
        // Function modules stay intact, so only error correction is tested. One or two pairs spoil
        // 7 or 14 codewords, at most 4 per block. Nine pairs spoil about 70, some 17 per block
        // against a limit of 11.
        if (!function_mask[y * d + x]) grid[y * d + x] ^= 1;
      }
    }
    BarcodeCandidate candidate;
    const bool ok = QrDecoder::Decode(grid, d, nullptr, &candidate);
    SCOPED_TRACE(flipped_pairs);
    if (flipped_pairs <= 2) {
      EXPECT_TRUE(ok);
      EXPECT_EQ(candidate.rawValue, text);
    } else {
      EXPECT_FALSE(ok);
    }
  }
}

}  // namespace
}  // namespace barcode

namespace barcode {
namespace {

TEST(QrDecoderTest, ArbitraryInputNeverFaults) {
  // Random streams and grids: any result is fine, a crash or hang is not.
  uint32_t state = 12345;
  // A fixed seed makes failures repeatable. The top byte is used because the low bits of such a
  // generator repeat after very short periods.
  auto next = [&state] {
    state = state * 1664525u + 1013904223u;
    return state >> 24;
  };
  for (int trial = 0; trial < 2000; ++trial) {
    std::vector<uint8_t> bytes(1 + next() % 64);
    for (uint8_t& b : bytes) b = static_cast<uint8_t>(next());
    BarcodeCandidate c;
    // Cycling through all 40 versions covers each width of the character count fields.
    QrDecoder::DecodeBitStream(bytes, *QrVersion::ForNumber(1 + trial % 40), nullptr, &c);
  }
  // The smallest symbol, the first with version blocks, and the largest.
  for (int version : {1, 7, 40}) {
    const int d = 4 * version + 17;
    std::vector<uint8_t> grid(d * d);
    for (int trial = 0; trial < 20; ++trial) {
      for (uint8_t& m : grid) m = next() & 1;
      BarcodeCandidate c;
      QrDecoder::Decode(grid, d, nullptr, &c);
    }
  }
}

}  // namespace
}  // namespace barcode
