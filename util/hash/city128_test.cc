// CityHash128 against Debian's FarmHash library, whose Fingerprint128 is the
// same function (CityHash 1.1's CityHash128). Test only.
#include "util/hash/city128.h"

#include <farmhash.h>

#include <random>
#include <string>

#include "gtest/gtest.h"

namespace util_hash {
namespace {

TEST(CityHash128Test, MatchesFingerprint128AtEveryLengthPath) {
  std::mt19937 rng(55);
  // Every length up to 400 covers the short paths, the Murmur loop, the
  // 128-byte blocks and each tail length; a few long strings repeat the blocks.
  for (size_t len = 0; len <= 2100; len += (len < 400 ? 1 : 113)) {
    for (int trial = 0; trial < 3; ++trial) {
      std::string s(len, '\0');
      for (char& c : s) c = static_cast<char>(rng());
      util::uint128_t want = util::Fingerprint128(s.data(), s.size());
      absl::uint128 got = CityHash128(s.data(), s.size());
      ASSERT_EQ(absl::Uint128Low64(got), util::Uint128Low64(want)) << len;
      ASSERT_EQ(absl::Uint128High64(got), util::Uint128High64(want)) << len;
    }
  }
}

TEST(CityHash128Test, MapHashIsTheLowHalf) {
  EXPECT_EQ(HashUint128ToSizeT()(absl::MakeUint128(1, 42)), 42u);
}

}  // namespace
}  // namespace util_hash
