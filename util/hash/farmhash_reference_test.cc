// StringHash64 against Debian's FarmHash library, which publishes the same
// algorithm: the xo variant's Hash64, XORed with 0x5B. Test only; the
// library itself never links it.
#include <farmhash.h>

#include <random>
#include <string>

#include "gtest/gtest.h"
#include "util/hash/string_hash.h"

namespace farmhashxo {
uint64_t Hash64(const char* s, size_t len);
}  // namespace farmhashxo

namespace util_hash {
namespace {

TEST(FarmHashReferenceTest, EveryLengthPathMatches) {
  std::mt19937 rng(20261215);
  // Every length up to 300 covers each length path and its boundaries;
  // a few long strings cover the block loop.
  for (size_t len = 0; len <= 1100; len += (len < 300 ? 1 : 97)) {
    for (int trial = 0; trial < 3; ++trial) {
      std::string s(len, '\0');
      for (char& c : s) c = static_cast<char>(rng());
      ASSERT_EQ(StringHash64(s), farmhashxo::Hash64(s.data(), s.size()) ^ 0x5B) << len;
    }
  }
}

}  // namespace
}  // namespace util_hash
