/*
 * Checks the Data Matrix decoder from three sides. Codeword streams built by hand go straight to
 * DecodeBitStream, so each encodation scheme is tested without a grid or error correction. Grids
 * rendered by zint go through Decode, so placement and Reed-Solomon are checked against an
 * independent encoder, plain and with flipped modules. Pseudo-random bytes and grids then probe
 * input that no encoder would produce.
 */
#include "barcode/datamatrix/datamatrix_decoder.h"

#include <gtest/gtest.h>
#include <zint.h>

#include <string>
#include <vector>

#include "barcode/datamatrix/datamatrix_version.h"
#include "barcode/icu_string_factory.h"
#include "barcode/testing/render.h"

namespace barcode {
namespace {

// Codeword stream builder for the encodation schemes.
class Stream {
 public:
  // Values go in unchanged, which lets a case place latches, pads and invalid codewords exactly
  // where it needs them.
  Stream& Ascii(std::initializer_list<int> codewords) {
    for (int c : codewords) cw_.push_back(static_cast<uint8_t>(c));
    return *this;
  }
  Stream& Chars(const std::string& s) {
    // ASCII encodation stores a character as its value plus one, so 'A' (65) becomes 66. This
    // holds for 7-bit characters only, since 129 is the pad and higher codewords have other
    // meanings.
    for (unsigned char c : s) cw_.push_back(static_cast<uint8_t>(c + 1));
    return *this;
  }
  // C40/Text/X12 triples.
  Stream& Triple(int a, int b, int c) {
    // The three values are base-40 digits plus one, split into high and low byte. For (14, 15, 5)
    // that is 22400 + 600 + 5 + 1 = 23006, stored as 89, 222. The largest valid triple gives
    // 64000, a first byte of 250, so it cannot be mistaken for the unlatch 254.
    const int v = 1600 * a + 40 * b + c + 1;
    cw_.push_back(static_cast<uint8_t>(v / 256));
    cw_.push_back(static_cast<uint8_t>(v % 256));
    return *this;
  }
  // EDIFACT: four 6-bit values in three codewords.
  Stream& Edifact(int a, int b, int c, int d) {
    // For (1, 2, 0x31, 31) the packed value is 0x042C5F, stored as 0x04, 0x2C, 0x5F.
    const uint32_t v = (a << 18) | (b << 12) | (c << 6) | d;
    cw_.push_back(static_cast<uint8_t>(v >> 16));
    cw_.push_back(static_cast<uint8_t>(v >> 8));
    cw_.push_back(static_cast<uint8_t>(v));
    return *this;
  }
  // One Base 256 codeword, randomised for its position.
  Stream& Base256(int value) {
    // The position counts from 1 over the whole stream, latch included, so calls must be chained
    // in stream order. A length of 2 right after the latch has p = 2, offset 298 % 255 + 1 = 44,
    // and is stored as 46.
    const int p = static_cast<int>(cw_.size()) + 1;
    cw_.push_back(static_cast<uint8_t>((value + (149 * p) % 255 + 1) % 256));
    return *this;
  }
  const std::vector<uint8_t>& Codewords() const { return cw_; }

 private:
  std::vector<uint8_t> cw_;
};

TEST(DataMatrixDecoderTest, Encodations) {
  struct Case {
    const char* name;
    Stream stream;
    bool ok;
    std::string text;
  };
  std::vector<Case> cases;
  // Digit pairs are 130 plus the number, so 137 is "07" and 229 is "99". The pad 129 ends the
  // data, and the 42 after it must not reach the text.
  cases.push_back({"ascii, digit pairs, pad", Stream().Chars("Ab").Ascii({130 + 7, 229, 129, 42}),
                   true, "Ab0799"});
  // The shift waits through the pair "00" and then adds 128 to 'A', giving U+00C1, which is C3 81
  // in UTF-8.
  cases.push_back({"upper shift survives digits", Stream().Ascii({235, 130, 'A' + 1}), true,
                   std::string("00") + "\xC3\x81"});
  cases.push_back({"fnc1 and ignored codewords", Stream().Ascii({232, 'x' + 1, 233, 241, 'y' + 1}),
                   true, "\x1Dxy"});
  cases.push_back({"codeword 0 fails", Stream().Ascii({'a' + 1, 0}), false, ""});
  cases.push_back({"codeword 250 fails", Stream().Ascii({250}), false, ""});
  cases.push_back({"254 only last", Stream().Ascii({'a' + 1, 254}), true, "a"});
  cases.push_back({"254 with data after", Stream().Ascii({254, 'a' + 1}), false, ""});
  // The macro codeword expands to a header before the data and a trailer after it. The literal is
  // split because a hex escape would otherwise swallow the "05" and "AB" that follow.
  cases.push_back({"macro 05", Stream().Ascii({236}).Chars("AB"), true,
                   std::string("[)>\x1E"
                               "05\x1D"
                               "AB\x1E\x04",
                               11)});
  // C40: "AB1" then shift 2 '!' shift 1 0x01, unlatch.
  cases.push_back(
      {"c40",
       Stream().Ascii({230}).Triple(14, 15, 5).Triple(1, 0, 0).Triple(1, 3, 3).Ascii({254}).Chars(
           "z"),
       true, std::string("AB1!\x01  ", 7) + "z"});
  // With a single codeword left there is no room for a pair, so it is read as ASCII without an
  // unlatch.
  cases.push_back({"c40 last codeword ascii", Stream().Ascii({230}).Triple(14, 15, 16).Chars("q"),
                   true, "ABCq"});
  // Value 1 selects shift 2, where 30 is the upper shift. It adds 128 to the 'A' that follows.
  cases.push_back({"c40 upper shift", Stream().Ascii({230}).Triple(1, 30, 14), true, "\xC3\x81"});
  cases.push_back({"c40 shift 2 bad value", Stream().Ascii({230}).Triple(1, 28, 3), false, ""});
  cases.push_back(
      {"text shift 3", Stream().Ascii({239}).Triple(14, 2, 0).Triple(2, 1, 3), true, "a`A "});
  cases.push_back(
      {"text shift 3 high", Stream().Ascii({239}).Triple(2, 31, 3), true, std::string("\x7F ", 2)});
  cases.push_back({"x12", Stream().Ascii({238}).Triple(0, 1, 2).Triple(3, 4, 39), true, "\r*> 0Z"});
  // The triple packs to 64001, stored as 250, 1, which unpacks to a first value of 40, one past
  // the last X12 value.
  cases.push_back({"x12 value 40 fails", Stream().Ascii({238}).Triple(40, 0, 0), false, ""});
  // EDIFACT: "AB" (0x01, 0x02 with bit 5 clear -> +0x40), "1" (0x31), then 31.
  cases.push_back(
      {"edifact", Stream().Ascii({240}).Edifact(1, 2, 0x31, 31).Chars("k"), true, "AB1k"});
  // After one full group only two codewords remain, too few for another, so they are read as ASCII
  // with no unlatch value.
  cases.push_back({"edifact short tail returns to ascii",
                   Stream().Ascii({240}).Edifact(1, 2, 3, 4).Chars("k").Chars("m"), true,
                   "ABCDkm"});
  cases.push_back({"base 256 utf-8",
                   Stream().Ascii({231}).Base256(2).Base256(0xC3).Base256(0xA9).Chars("!"), true,
                   "\xC3\xA9!"});
  // A lone 0xE9 is not valid UTF-8. The segment is replaced by a fixed text, and decoding goes on
  // with the '!'.
  cases.push_back({"base 256 not utf-8", Stream().Ascii({231}).Base256(1).Base256(0xE9).Chars("!"),
                   true, "Unknown encoding!"});
  // A length of 0 means the segment runs to the end of the data.
  cases.push_back({"base 256 rest of data",
                   Stream().Ascii({231}).Base256(0).Base256('o').Base256('k'), true, "ok"});
  cases.push_back({"base 256 too long", Stream().Ascii({231}).Base256(5).Base256('a'), false, ""});
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    IcuStringFactory factory;
    BarcodeCandidate candidate;
    EXPECT_EQ(DataMatrixDecoder::DecodeBitStream(c.stream.Codewords(), &factory, &candidate), c.ok);
    // The candidate's contents are checked only after a success; a failed decode promises nothing
    // about them.
    if (c.ok) {
      EXPECT_EQ(candidate.rawValue, c.text);
      EXPECT_EQ(candidate.format, kFormatDataMatrix);
    }
  }
}

// The module grid of a zint symbol, one byte per module.
std::vector<uint8_t> ZintDataMatrixGrid(const std::string& data, int size, int* columns, int* rows,
                                        int input_mode = DATA_MODE) {
  testing::RenderOptions options;
  options.option_2 = size;
  options.input_mode = input_mode;
  std::vector<uint8_t> grid;
  std::string error;
  // EXPECT rather than ASSERT, because ASSERT needs a function returning void. After a failed
  // render the caller still gets whatever the grid holds.
  EXPECT_TRUE(
      testing::RenderModuleGrid(BARCODE_DATAMATRIX, data, options, &grid, columns, rows, &error))
      << error;
  return grid;
}

TEST(DataMatrixDecoderTest, EverySizeFromTheEncoder) {
  // zint sizes 1-24 are the square ones, 25-30 the rectangular ones.
  for (int size = 1; size <= 30; ++size) {
    int columns = 0, rows = 0;
    // This first symbol only reveals the dimensions of the size index, from which the capacity is
    // looked up.
    std::vector<uint8_t> grid = ZintDataMatrixGrid("1", size, &columns, &rows);
    SCOPED_TRACE(::testing::Message() << rows << "x" << columns);
    const DataMatrixVersion* version = DataMatrixVersion::ForSize(rows, columns);
    ASSERT_NE(version, nullptr);
    // Fill to capacity so every block carries data.
    std::string data;
    // No two digits are adjacent, so no pair shares a codeword. In ASCII each character takes one
    // codeword, and as many characters as data codewords fit exactly.
    for (int i = 0; i < version->DataCodewords(); ++i) data += "aZ-9 +"[i % 6];
    grid = ZintDataMatrixGrid(data, size, &columns, &rows);
    BarcodeCandidate candidate;
    ASSERT_TRUE(DataMatrixDecoder::Decode(grid, columns, rows, nullptr, &candidate));
    EXPECT_EQ(candidate.rawValue, data);
    // Damage: flip modules inside the data regions, up to the block's
    // capacity for one block's worth of codewords scattered over the
    // symbol; never a wrong value.
    std::vector<uint8_t> damaged = grid;
    for (int i = 0; i < version->ec_codewords / 2; ++i) {
      // Both coordinates stay between 1 and the dimension minus 2, off the outer border. In a
      // 10x10 symbol i = 1 flips column 8, row 6.
      const int x = 1 + (i * 7) % (columns - 2), y = 1 + (i * 5) % (rows - 2);
      damaged[y * columns + x] ^= 1;
    }
    BarcodeCandidate after;
    // A refusal is accepted here; only a successful decode is held to the original text.
    if (DataMatrixDecoder::Decode(damaged, columns, rows, nullptr, &after)) {
      EXPECT_EQ(after.rawValue, data);
    }
  }
}

TEST(DataMatrixDecoderTest, UnknownSizesAndOverDamage) {
  int columns = 0, rows = 0;
  const std::vector<uint8_t> grid = ZintDataMatrixGrid("0123456789", 3, &columns, &rows);
  BarcodeCandidate candidate;
  ASSERT_TRUE(DataMatrixDecoder::Decode(grid, columns, rows, nullptr, &candidate));
  EXPECT_EQ(candidate.rawValue, "0123456789");
  // 13 columns by 15 rows need 195 bytes and the grid has 196, so the buffer is long enough and
  // only the dimensions are wrong.
  EXPECT_FALSE(DataMatrixDecoder::Decode(grid, columns - 1, rows + 1, nullptr, &candidate));
  // A DMRE size (8x48) is not read.
  testing::RenderOptions options;
  options.option_2 = 31;
  std::vector<uint8_t> dmre;
  int dmre_columns = 0, dmre_rows = 0;
  std::string error;
  // ASSERT, so that the refusal below cannot come from an empty grid after a failed render.
  ASSERT_TRUE(testing::RenderModuleGrid(BARCODE_DATAMATRIX, "dmre", options, &dmre, &dmre_columns,
                                        &dmre_rows, &error))
      << error;
  EXPECT_FALSE(DataMatrixDecoder::Decode(dmre, dmre_columns, dmre_rows, nullptr, &candidate));
  // 14x14: 10 EC codewords, 5 correctable. Invert the whole data region.
  std::vector<uint8_t> over = grid;
  // The border stays intact while all 12x12 inner modules flip. That makes all 18 codewords wrong,
  // far beyond the 5 that can be corrected.
  for (int y = 1; y < rows - 1; ++y) {
    for (int x = 1; x < columns - 1; ++x) over[y * columns + x] ^= 1;
  }
  EXPECT_FALSE(DataMatrixDecoder::Decode(over, columns, rows, nullptr, &candidate));
}

}  // namespace
}  // namespace barcode

namespace barcode {
namespace {

TEST(DataMatrixDecoderTest, ArbitraryInputNeverFaults) {
  // The fixed seed makes each run use the same inputs, so a failure can be reproduced.
  uint32_t state = 777;
  auto next = [&state] {
    state = state * 1664525u + 1013904223u;
    // The top byte is used because the low bits of a generator modulo a power of two repeat after
    // short periods.
    return state >> 24;
  };
  for (int trial = 0; trial < 3000; ++trial) {
    std::vector<uint8_t> bytes(1 + next() % 80);
    for (uint8_t& b : bytes) b = static_cast<uint8_t>(next());
    BarcodeCandidate c;
    // The result is ignored, as random codewords may well form valid text; the call only has to
    // return.
    DataMatrixDecoder::DecodeBitStream(bytes, nullptr, &c);
  }
  // These are real symbol sizes, so the grids are not turned away for their dimensions, and 144 is
  // the largest square one.
  for (int side : {10, 26, 144}) {
    std::vector<uint8_t> grid(side * side);
    for (uint8_t& m : grid) m = next() & 1;
    BarcodeCandidate c;
    EXPECT_FALSE(DataMatrixDecoder::Decode(grid, side, side, nullptr, &c));
  }
}

}  // namespace
}  // namespace barcode
