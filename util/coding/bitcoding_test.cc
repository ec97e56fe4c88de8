#include "util/coding/bitcoding.h"

#include <string>
#include <vector>

#include "gtest/gtest.h"

namespace util {
namespace coding {
namespace {

// The bits of `data`, in writing order, as '0'/'1'.
std::string BitsOf(const uint8_t* data, size_t bits) {
  std::string s;
  for (size_t i = 0; i < bits; ++i) s += ((data[i / 8] >> (i % 8)) & 1) ? '1' : '0';
  return s;
}

TEST(BitCoding, GammaCodesInWritingOrder) {
  struct Case {
    uint64_t v;
    std::string bits;
  } cases[] = {
      {1, "0"},
      {2, "100"},
      {3, "101"},
      {4, "11000"},
      {5, "11010"},
      {255,
       "1111111"
       "0"
       "1111111"},  // 15 bits, from the table
      {256,
       "11111111"
       "0"
       "00000000"},  // 17 bits, coded directly
      {257,
       "11111111"
       "0"
       "10000000"},
  };
  for (const Case& c : cases) {
    uint8_t buf[16] = {};
    Encoder out(buf, sizeof buf);
    BitEncoder e(&out);
    e.PutGamma(c.v);
    EXPECT_EQ(e.BitLength(), c.bits.size()) << c.v;
    e.Flush();
    EXPECT_EQ(BitsOf(buf, c.bits.size()), c.bits) << c.v;
  }
  uint8_t buf[8] = {};
  Encoder out(buf, sizeof buf);
  BitEncoder e(&out);
  e.PutGamma(0);
  EXPECT_EQ(e.BitLength(), 0u);
}

TEST(BitCoding, RoundTripsAcrossWordBoundaries) {
  std::vector<uint64_t> values = {1,     7, 255, 256, 1000, 65535, 1ull << 40, (1ull << 63) + 5,
                                  ~0ull, 2, 1,   3};
  for (int lead = 0; lead < 64; lead += 9) {  // shifts every code to a new bit position
    uint8_t buf[256] = {};
    Encoder out(buf, sizeof buf);
    {
      BitEncoder e(&out);
      e.PutBits(0x5a5a5a5a5a5a5a5aull, lead);
      for (uint64_t v : values) e.PutGamma(v);
      e.PutUnary(200);
      e.PutBits(0xfedcba9876543210ull, 64);
      e.Flush();
    }
    BitDecoder d(buf, out.length());
    uint64_t got;
    ASSERT_TRUE(d.GetBits(lead, &got));
    if (lead > 0) {
      EXPECT_EQ(got, 0x5a5a5a5a5a5a5a5aull & ((1ull << lead) - 1));
    }
    for (uint64_t v : values) {
      ASSERT_TRUE(d.GetGamma(&got)) << v;
      EXPECT_EQ(got, v) << "lead " << lead;
    }
    ASSERT_TRUE(d.GetUnary(&got));
    EXPECT_EQ(got, 200u);
    ASSERT_TRUE(d.GetBits(64, &got));
    EXPECT_EQ(got, 0xfedcba9876543210ull);
  }
}

TEST(BitCoding, PaddingAndTheEndOfTheInput) {
  // 5 + 3 + 3 bits: the stream ends 3 bits into its second byte.
  uint8_t buf[8] = {};
  Encoder out(buf, sizeof buf);
  {
    BitEncoder e(&out);
    e.PutGamma(5);
    e.PutGamma(2);
    e.PutGamma(3);
    EXPECT_EQ(e.BitLength(), 11u);
    e.Flush(false);
  }
  ASSERT_EQ(out.length(), 2u);
  BitDecoder d(buf, 2);
  uint64_t v;
  for (uint64_t want : {5, 2, 3}) {
    ASSERT_TRUE(d.GetGamma(&v));
    EXPECT_EQ(v, want);
  }

  uint8_t ones[8] = {};
  Encoder ones_out(ones, sizeof ones);
  {
    BitEncoder e(&ones_out);
    e.PutGamma(3);  // 101, then five one-bits of padding
    e.Flush(true);
  }
  EXPECT_EQ(ones[0], 0xfd);

  const uint8_t all_ones = 0xff;
  BitDecoder no_zero(&all_ones, 1);
  EXPECT_FALSE(no_zero.GetUnary(&v));
  BitDecoder no_zero_gamma(&all_ones, 1);
  EXPECT_FALSE(no_zero_gamma.GetGamma(&v));
  const uint8_t cut = 0x03;  // 110...: the gamma code of 4 or more, cut short
  BitDecoder short_code(&cut, 1);
  EXPECT_TRUE(short_code.GetGamma(&v));  // 11000 from the zero padding = 4
  EXPECT_EQ(v, 4u);
  BitDecoder empty(nullptr, 0);
  EXPECT_FALSE(empty.GetBits(1, &v));

  // A unary prefix longer than 64 names a value that does not fit.
  uint8_t wide[16];
  for (uint8_t& b : wide) b = 0xff;
  wide[8] = 0xfe;  // 64 one-bits, then the zero-bit: n would be 64
  BitDecoder too_wide(wide, sizeof wide);
  EXPECT_FALSE(too_wide.GetGamma(&v));
}

TEST(BitCodingDeathTest, WritingPastTheBufferIsFatal) {
  EXPECT_DEATH(
      {
        uint8_t buf[8];
        Encoder out(buf, sizeof buf);
        BitEncoder e(&out);
        e.PutBits(~0ull, 64);
        e.PutBits(1, 8);
        e.Flush();
      },
      "Check failed: avail\\(\\) >= 1u");
  EXPECT_DEATH(
      {
        Encoder empty;
        empty.put64(1);
      },
      "Check failed: avail\\(\\) >= 8u");
}

}  // namespace
}  // namespace coding
}  // namespace util
