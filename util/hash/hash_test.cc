#include <cstdint>
#include <string>
#include <unordered_set>

#include "gtest/gtest.h"
#include "util/hash/city.h"
#include "util/hash/string_hash.h"
#include "util/hash/string_trim.h"

namespace util_hash {
namespace {

constexpr uint64_t kK2 = 0x9AE16A3B2F90404FULL;

std::string Pattern(size_t len) {
  std::string s(len, '\0');
  for (size_t i = 0; i < len; ++i) s[i] = static_cast<char>(i * 7 + 3);
  return s;
}

TEST(HashTest, EmptyStrings) {
  EXPECT_EQ(CityHash64("", 0), kK2);
  EXPECT_EQ(StringHash64("", 0), kK2 ^ 0x5B);
  EXPECT_EQ(SeededStringHash32("", 0, 0), 0u);
  EXPECT_EQ(SeededStringHash32("", 0, kAliasHashSeed), kAliasHashSeed);
}

// Every length path must read every byte it is given: flipping any one byte
// changes the hash, and the hashes of the lengths around each boundary differ.
TEST(HashTest, EveryByteCountsOnEveryLengthPath) {
  for (size_t len : {1, 3, 4, 8, 9, 16, 17, 32, 33, 64, 65, 96, 97, 256, 257, 1000}) {
    std::string s = Pattern(len);
    uint64_t city = CityHash64(s.data(), s.size());
    uint64_t farm = StringHash64(s);
    uint32_t seeded = SeededStringHash32(s.data(), s.size(), 1);
    for (size_t i = 0; i < len; ++i) {
      std::string t = s;
      t[i] ^= 0x40;
      EXPECT_NE(CityHash64(t.data(), t.size()), city) << len << " byte " << i;
      EXPECT_NE(StringHash64(t), farm) << len << " byte " << i;
      EXPECT_NE(SeededStringHash32(t.data(), t.size(), 1), seeded) << len << " byte " << i;
    }
  }
}

TEST(HashTest, DistinctAcrossLengths) {
  std::unordered_set<uint64_t> city, farm;
  for (size_t len = 0; len <= 300; ++len) {
    std::string s = Pattern(len);
    EXPECT_TRUE(city.insert(CityHash64(s.data(), s.size())).second) << len;
    EXPECT_TRUE(farm.insert(StringHash64(s)).second) << len;
  }
}

// Values computed by testdata/hash_pins.py, an implementation of its own, for
// lengths on both sides of every length path of each hash. The CityHash64
// pins past 64 bytes (one, two and fifteen rounds of the 64-byte loop) are
// also made by testdata/city64_reference.c, a second implementation in C.
TEST(HashTest, PinnedValues) {
  const struct {
    size_t len;
    uint64_t hash;
  } city[] = {
      {0, 0x9AE16A3B2F90404FULL},    {1, 0x5068A5B3D87A0284ULL},   {2, 0x6EA90655F7A8EA3CULL},
      {3, 0xF6AA543CA4B8BF14ULL},    {4, 0x9DD33B80B9FA6393ULL},   {5, 0x4F7DF53BD5A2CED5ULL},
      {8, 0x37FED2DBA3A300E3ULL},    {9, 0x29B1FF616F22D6F6ULL},   {15, 0xF35205FD9DB2C504ULL},
      {16, 0xBDF5BCBC9B4603A4ULL},   {17, 0xA75FE55F0D775EDAULL},  {24, 0x7353F72904323F52ULL},
      {31, 0xA74E1D551760088DULL},   {32, 0xD7989F47D40C660DULL},  {33, 0xEF04FA08E8E5B8FBULL},
      {48, 0xA7B0EB0C7882E506ULL},   {63, 0x4CCA3400AFAFEFF4ULL},  {64, 0xC1515868C51FC399ULL},
      {65, 0xACF6A69F1F078342ULL},   {100, 0x90D13909657DCF12ULL}, {129, 0x511FB0CF56A6E561ULL},
      {1000, 0x94A5DB893804C92EULL},
  };
  for (const auto& c : city) {
    const std::string s = Pattern(c.len);
    EXPECT_EQ(CityHash64(s.data(), s.size()), c.hash) << c.len;
  }
  const struct {
    size_t len;
    uint32_t seed;
    uint32_t hash;
  } seeded[] = {
      {0, 0u, 0x00000000u},           {0, 314159265u, 0x12B9B0A1u},  {1, 0u, 0xAA8D473Eu},
      {2, 7u, 0x99CDDDADu},           {11, 314159265u, 0xAC6408F1u}, {12, 314159265u, 0xB2F71CA3u},
      {13, 314159265u, 0xC83C1422u},  {24, 1u, 0x42132ACCu},         {25, 4294967295u, 0x2DDD3ADBu},
      {100, 314159265u, 0x9C0CEBFAu},
  };
  for (const auto& c : seeded) {
    const std::string s = Pattern(c.len);
    EXPECT_EQ(SeededStringHash32(s.data(), s.size(), c.seed), c.hash) << c.len << " " << c.seed;
  }
}

TEST(HashTest, HashStringIsCityHash) {
  std::string s = "ocr.scene.BeamSearchSettings";
  EXPECT_EQ(HashString()(s), static_cast<size_t>(CityHash64(s.data(), s.size())));
}

TEST(HashTest, SeedChangesSeededHash) {
  EXPECT_NE(SeededStringHash32("abc", 3, 1), SeededStringHash32("abc", 3, 2));
  // A length that is a multiple of 12 ends with a full last block, so 24
  // bytes differ from the same 12 bytes hashed twice as separate strings.
  std::string s = Pattern(24);
  EXPECT_NE(SeededStringHash32(s.data(), 24, 7), SeededStringHash32(s.data(), 12, 7));
}

TEST(TrimTest, Cases) {
  struct Case {
    const char* in;
    const char* set;
    const char* leading;
    size_t leading_n;
    const char* trailing;
    size_t trailing_n;
  } cases[] = {
      {"  ab  ", " ", "ab  ", 2, "  ab", 2},
      {"xyx", "xy", "", 3, "", 3},
      {"", "x", "", 0, "", 0},
      {"abc", "", "abc", 0, "abc", 0},
      {"-_a_-", "_-", "a_-", 2, "-_a", 2},
  };
  for (const Case& c : cases) {
    std::string s = c.in;
    EXPECT_EQ(TrimLeadingChars(&s, c.set, strlen(c.set)), c.leading_n) << c.in;
    EXPECT_EQ(s, c.leading);
    s = c.in;
    EXPECT_EQ(TrimTrailingChars(&s, c.set, strlen(c.set)), c.trailing_n) << c.in;
    EXPECT_EQ(s, c.trailing);
  }
  // A set holding NUL matches embedded NULs.
  std::string z("\0\0a", 3);
  EXPECT_EQ(TrimLeadingChars(&z, "\0", 1), 2u);
  EXPECT_EQ(z, "a");
}

}  // namespace
}  // namespace util_hash
