/*
 * Checks the two generators against the standard library's engines and against twin objects with
 * the same seed. The twin comparisons also count draws: after a derived value is taken from one
 * object, the next words must still agree, so a call that consumes one word too many or too few
 * fails. Death tests cover arguments that are fatal.
 */
#include <memory>
#include <random>
#include <sstream>

#include "gtest/gtest.h"
#include "util/random/acmrandom.h"
#include "util/random/mtrandom.h"

namespace {

TEST(ACMRandomTest, MatchesMinstdRand0) {
  for (uint32_t seed : {1u, 2u, 12345u, 0x7FFFFFFEu}) {
    ACMRandom r(seed);
    std::minstd_rand0 ref(seed);
    for (int i = 0; i < 1000; ++i) ASSERT_EQ(r.Next(), ref()) << seed << " draw " << i;
  }
}

TEST(ACMRandomTest, DegenerateSeedsActAsOne) {
  // The low 31 bits of each seed are 0 or 2^31 - 1, both zero modulo 2^31 - 1; a purely
  // multiplicative generator started from zero would stay there.
  for (uint32_t seed : {0u, 0x7FFFFFFFu, 0x80000000u, 0xFFFFFFFFu}) {
    ACMRandom r(seed);
    EXPECT_EQ(r.Next(), 16807u) << seed;
    EXPECT_EQ(r.Next(), 282475249u) << seed;
  }
}

TEST(ACMRandomTest, DerivedValues) {
  ACMRandom a(1), b(1);
  EXPECT_EQ(a.Rand32(), 16807u - 1);
  EXPECT_EQ(a.Rand8(), static_cast<uint8_t>(282475249u >> 1));
  uint64_t x = b.Next(), y = b.Next();
  ACMRandom c(1);
  // Two draws, each less one, act as digits in base 0x7FFFFFFE, the first being the more
  // significant.
  EXPECT_EQ(c.Rand64(), (x - 1) * 0x7FFFFFFEull + (y - 1));
  // Clone continues the same sequence.
  std::unique_ptr<RandomBase> d(c.Clone());
  EXPECT_EQ(d->Rand32(), c.Rand32());
  // Uniform(0) is 0 and still draws.
  ACMRandom e(1);
  EXPECT_EQ(e.Uniform(0), 0);
  // The second value of the sequence, so Uniform(0) took exactly one draw.
  EXPECT_EQ(e.Next(), 282475249u);
  for (int32_t n : {1, 2, 7, 1000, 0x7FFFFFFD}) {
    for (int i = 0; i < 50; ++i) {
      int32_t u = e.Uniform(n);
      ASSERT_GE(u, 0);
      ASSERT_LT(u, n);
    }
  }
  for (uint64_t n : {3ull, 1ull << 40, (1ull << 63) + 5}) {
    for (int i = 0; i < 50; ++i) ASSERT_LT(e.UnbiasedUniform64(n), n);
  }
  EXPECT_EQ(e.Remainder(0), 0);
  EXPECT_EQ(e.Remainder(-1), 0);
}

TEST(ACMRandomDeathTest, UniformAboveRange) {
  ACMRandom r(1);
  EXPECT_DEATH(r.Uniform(0x7FFFFFFE), "n <= range");
}

// The seeding as documented, loaded into std::mt19937 through its stream form
// (the 624 words, then the index): both must then produce the same words.
TEST(MTRandomTest, MatchesStdMt19937FromSameState) {
  for (uint32_t seed : {0u, 1u, 5489u, 0xDEADBEEFu}) {
    MTRandom r(seed);
    std::stringstream ss;
    for (int i = 0; i < MTRandom::kStateSize; ++i) ss << r.state()[i] << ' ';
    ss << r.index();
    std::mt19937 ref;
    ss >> ref;
    ASSERT_FALSE(ss.fail());
    // 2000 draws make the state regenerate four times, at draws 0, 624, 1248 and 1872.
    for (int i = 0; i < 2000; ++i) ASSERT_EQ(r.Rand32(), ref()) << seed << " draw " << i;
  }
}

TEST(MTRandomTest, SeedingUsesItsOwnMultiplier) {
  MTRandom r(5489);
  // 5489 >> 30 is 0, so this is 1664525 * 5489 + 1 modulo 2^32.
  EXPECT_EQ(r.state()[1], 1664525u * (5489u ^ (5489u >> 30)) + 1u);
  std::mt19937 reference_seeding(5489);
  EXPECT_NE(r.Rand32(), reference_seeding());
}

TEST(MTRandomTest, BytesWordsAndClones) {
  MTRandom a(7), b(7);
  uint32_t w = b.Rand32();
  for (int i = 0; i < 4; ++i) EXPECT_EQ(a.Rand8(), static_cast<uint8_t>(w >> (8 * i)));
  EXPECT_EQ(a.Rand32(), b.Rand32());  // Four bytes used exactly one word.
  std::unique_ptr<RandomBase> c(a.Clone());
  // More than 624 draws, so the clone must renew its own copy of the state.
  for (int i = 0; i < 700; ++i) ASSERT_EQ(c->Rand32(), a.Rand32());
  MTRandom d(9), e(9);
  uint16_t hi = e.Rand8(), lo = e.Rand8();
  EXPECT_EQ(d.Rand16(), static_cast<uint16_t>(hi << 8 | lo));
  MTRandom f(3), g(3);
  EXPECT_EQ(f.Uniform(8), static_cast<int32_t>(g.Rand32() & 7));
  EXPECT_EQ(f.Uniform(0), 0);
  g.Rand32();
  EXPECT_EQ(f.Rand32(), g.Rand32());
  // Drawn in its own statement because the operands of | have no fixed evaluation order.
  uint64_t high = g.Rand32();
  EXPECT_EQ(f.Rand64(), high << 32 | g.Rand32());
  EXPECT_EQ(f.Remainder(0), 0);
  EXPECT_EQ(f.RandString(0), "");
  EXPECT_EQ(f.RandString(5).size(), 5u);
  for (int i = 0; i < 100; ++i) {
    float x = f.RandFloat();
    double y = f.RandDouble();
    ASSERT_TRUE(x >= 0 && x < 1);
    ASSERT_TRUE(y >= 0 && y < 1);
  }
}

TEST(MTRandomDeathTest, BadArguments) {
  MTRandom r(1);
  EXPECT_DEATH(r.RandString(-1), "desired_len >= 0");
  EXPECT_DEATH(r.Uniform(-1), "0 <= n");
}

}  // namespace
