/*
 * Builds a generator polynomial, divides the data by it in a shift register and negates the
 * remainder, so that data plus check codewords is zero at 3^1 up to 3^ec_count.
 */
#include "barcode/testing/pdf417_codewords.h"

#include <cstddef>

namespace barcode {
namespace testing {

namespace {

constexpr int32_t kModulus = 929;

int32_t Mul(int32_t a, int32_t b) {
  return static_cast<int32_t>(static_cast<int64_t>(a) * b % kModulus);
}

}  // namespace

std::vector<int32_t> Pdf417CheckCodewords(const std::vector<int32_t>& data, int32_t ec_count) {
  std::vector<int32_t> g = {1};  // highest degree first
  int32_t power = 1;
  for (int32_t i = 1; i <= ec_count; ++i) {
    power = Mul(power, 3);
    std::vector<int32_t> next(g.size() + 1, 0);
    // Multiplies g by (x - power). Adding kModulus first keeps the left side of % from going
    // negative. Two rounds give {1, 917, 27}, which is x^2 - 12x + 27.
    for (size_t j = 0; j < g.size(); ++j) {
      next[j] = (next[j] + g[j]) % kModulus;
      next[j + 1] = (next[j + 1] + kModulus - Mul(g[j], power)) % kModulus;
    }
    g = next;
  }
  std::vector<int32_t> r(ec_count, 0);
  for (int32_t d : data) {
    const int32_t factor = (d + r[0]) % kModulus;
    for (int32_t j = 0; j + 1 < ec_count; ++j) {
      r[j] = (r[j + 1] + kModulus - Mul(factor, g[j + 1])) % kModulus;
    }
    r[ec_count - 1] = (kModulus - Mul(factor, g[ec_count])) % kModulus;
  }
  // With data {5} and ec_count 1, r is 15 and becomes 914: 5*3 + 914 = 929, zero modulo 929.
  for (int32_t& v : r) v = (kModulus - v) % kModulus;
  return r;
}

std::vector<int32_t> WithPdf417CheckCodewords(const std::vector<int32_t>& data, int32_t ec_count) {
  std::vector<int32_t> all = data;
  const std::vector<int32_t> check = Pdf417CheckCodewords(data, ec_count);
  all.insert(all.end(), check.begin(), check.end());
  return all;
}

}  // namespace testing
}  // namespace barcode
