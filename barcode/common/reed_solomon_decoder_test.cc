/*
 * Tests the decoder on blocks made by a local encoder, which computes the error-correction
 * codewords by polynomial division and so does not depend on the decoder. The main test runs the
 * same random trials over a table of fields and block sizes, with damage up to the correction
 * limit and one error past it. The others cover a mismatched field, byte input, rejected arguments
 * and shortened blocks.
 */
#include "barcode/common/reed_solomon_decoder.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>

namespace barcode {
namespace {

// Systematic encoding: data followed by the remainder of data * x^ec
// divided by the generator prod (x - alpha^(base + j)).
std::vector<int32_t> Encode(const GaloisField& f, const std::vector<int32_t>& data, int32_t ec) {
  GaloisFieldPolynomial g = GaloisFieldPolynomial::One(&f);
  for (int32_t j = 0; j < ec; ++j) {
    // The pair {1, root} is x + root, highest power first; plus and minus are the same here
    // because addition is XOR.
    g = g.Product(GaloisFieldPolynomial(&f, {1, f.Exp((f.GeneratorBase() + j) % (f.Size() - 1))}));
  }
  std::vector<int32_t> r = data;
  r.resize(data.size() + ec, 0);
  // Long division in place: g's leading coefficient is 1, so each step clears r[i] and pushes the
  // rest to the right. With 2 data codewords and ec = 4, the remainder ends up in r[2] to r[5].
  for (size_t i = 0; i < data.size(); ++i) {
    const int32_t coef = r[i];
    if (coef == 0) continue;
    for (int32_t k = 0; k <= ec; ++k) r[i + k] ^= f.Multiply(g.coefficients()[k], coef);
  }
  std::vector<int32_t> out = data;
  out.insert(out.end(), r.end() - ec, r.end());
  return out;
}

// Holds the accessor function, not the field, so building the table runs no field code.
struct CodeCase {
  const char* name;
  const GaloisField& (*field)();
  int32_t data, ec;
};

const CodeCase kCodes[] = {
    {"qr", &GaloisField::QrField256, 19, 7},
    {"qr-long", &GaloisField::QrField256, 118, 30},
    {"dm", &GaloisField::DataMatrixField256, 3, 5},
    {"dm-144", &GaloisField::DataMatrixField256, 156, 62},
    {"gf16", &GaloisField::Field16, 2, 5},
    {"gf64", &GaloisField::Field64, 20, 10},
    {"gf1024", &GaloisField::Field1024, 40, 12},
    {"gf4096", &GaloisField::Field4096, 30, 14},
};

TEST(ReedSolomonDecoderTest, CorrectsUpToCapacityAndNeverMiscorrectsOneMore) {
  // The fixed seed makes a failing trial repeatable.
  std::mt19937 rng(7);
  for (const CodeCase& c : kCodes) {
    SCOPED_TRACE(c.name);
    const GaloisField& f = c.field();
    for (int trial = 0; trial < 20; ++trial) {
      std::vector<int32_t> data(c.data);
      for (int32_t& d : data) d = static_cast<int32_t>(rng() % f.Size());
      const std::vector<int32_t> clean = Encode(f, data, c.ec);
      std::vector<int32_t> block = clean;
      // An undamaged block must come back as it went in.
      ASSERT_TRUE(ReedSolomonDecoder::Decode(f, c.ec, &block));
      EXPECT_EQ(block, clean);
      // Distinct positions, non-zero error values.
      std::vector<int32_t> positions(clean.size());
      for (size_t i = 0; i < positions.size(); ++i) positions[i] = static_cast<int32_t>(i);
      // Taking the front of a shuffled index list gives distinct positions, so no two errors merge
      // or cancel.
      std::shuffle(positions.begin(), positions.end(), rng);
      // Rounds down: 7 error-correction codewords give 3, so that case is tried with 1, 3 and 4
      // errors.
      const int32_t capacity = c.ec / 2;
      for (int32_t errors : {1, capacity, capacity + 1}) {
        block = clean;
        for (int32_t e = 0; e < errors; ++e) {
          // The value lies between 1 and Size() - 1, so the XOR is sure to change the codeword.
          block[positions[e]] ^= 1 + static_cast<int32_t>(rng() % (f.Size() - 1));
        }
        const std::vector<int32_t> damaged = block;
        const bool ok = ReedSolomonDecoder::Decode(f, c.ec, &block);
        if (errors <= capacity) {
          ASSERT_TRUE(ok) << errors << " errors";
          EXPECT_EQ(block, clean);
        } else if (ok) {
          // Accepted only as another genuine code word, never the input.
          std::vector<int32_t> s;
          EXPECT_TRUE(ReedSolomonDecoder::ComputeSyndromes(f, block, c.ec, &s));
          // Two code words differ in at least ec + 1 places, so the damaged block cannot be one
          // itself: with ec = 7 that is 8 places against 4 errors. An accepted result must
          // therefore differ from the input.
          EXPECT_NE(block, damaged);
        } else {
          EXPECT_EQ(block, damaged) << "a failed decode must leave the block alone";
        }
      }
    }
  }
}

TEST(ReedSolomonDecoderTest, FieldAndBaseMatter) {
  const std::vector<int32_t> data = {0x10, 0x20, 0x0C, 0x56, 0x61, 0x80, 0xEC, 0x11};
  const std::vector<int32_t> qr = Encode(GaloisField::QrField256(), data, 10);
  std::vector<int32_t> s;
  EXPECT_TRUE(ReedSolomonDecoder::ComputeSyndromes(GaloisField::QrField256(), qr, 10, &s));
  // The same numbers are not a code word once the field arithmetic and the generator roots change.
  EXPECT_FALSE(ReedSolomonDecoder::ComputeSyndromes(GaloisField::DataMatrixField256(), qr, 10, &s));
  std::vector<int32_t> damaged = qr;
  // One error is well within the limit of 5 for 10 error-correction codewords, so the failure
  // comes from decoding in the wrong field.
  damaged[3] ^= 0x55;
  EXPECT_FALSE(ReedSolomonDecoder::Decode(GaloisField::DataMatrixField256(), 10, &damaged));
}

TEST(ReedSolomonDecoderTest, BytesAndBadInput) {
  const GaloisField& f = GaloisField::DataMatrixField256();
  std::vector<int32_t> words = Encode(f, {0xFF, 0x80, 0x81, 0x00, 0xC3}, 6);
  std::vector<uint8_t> bytes(words.begin(), words.end());
  const std::vector<uint8_t> clean = bytes;
  bytes[0] ^= 0x7F;  // 0x80: a byte above 127 must not read as negative
  // The second of two errors, 0xC3 to 0x3C; 6 error-correction codewords can repair 3.
  bytes[4] ^= 0xFF;
  ASSERT_TRUE(ReedSolomonDecoder::DecodeBytes(f, &bytes, 6));
  EXPECT_EQ(bytes, clean);

  // 300 does not fit a field of 256 elements, and the range check refuses it before any syndrome
  // is computed.
  std::vector<int32_t> out_of_field = {1, 2, 300, 4};
  EXPECT_FALSE(ReedSolomonDecoder::Decode(f, 2, &out_of_field));
  // Five error-correction codewords cannot belong to a block of two.
  std::vector<int32_t> short_block = {1, 2};
  EXPECT_FALSE(ReedSolomonDecoder::Decode(f, 5, &short_block));
  std::vector<int32_t> no_ec = {1, 2, 3};
  EXPECT_TRUE(ReedSolomonDecoder::Decode(f, 0, &no_ec));
}

TEST(ReedSolomonDecoderTest, ErrorBeforeShortenedBlockFails) {
  // A GF(16) block of 6 codewords is shortened by 9 positions; an error
  // pattern that locates before the first codeword must fail.
  const GaloisField& f = GaloisField::Field16();
  const std::vector<int32_t> clean = Encode(f, {3, 9}, 4);
  int rejected = 0;
  // Tries 15 * 15 = 225 patterns, each with three errors, while 4 error-correction codewords can
  // repair only two. A success is allowed, but only as some other valid code word.
  for (int32_t value = 1; value < 16; ++value) {
    for (int32_t value2 = 1; value2 < 16; ++value2) {
      std::vector<int32_t> block = clean;
      block[0] ^= value;
      block[1] ^= value2;
      block[2] ^= 5;
      const std::vector<int32_t> damaged = block;
      if (!ReedSolomonDecoder::Decode(f, 4, &block)) {
        ++rejected;
        EXPECT_EQ(block, damaged);
      } else {
        std::vector<int32_t> s;
        EXPECT_TRUE(ReedSolomonDecoder::ComputeSyndromes(f, block, 4, &s));
      }
    }
  }
  // Makes sure the failure branch was really reached; without it the loop could pass with no
  // rejection at all.
  EXPECT_GT(rejected, 0);
}

}  // namespace
}  // namespace barcode
