/*
 * Finds one EAN or UPC symbol in the run lengths of a single image line. The scan moves from bar
 * to bar, stops where a quiet zone and a start guard fit, and tries three layouts there, each at
 * fixed run offsets from that guard. A layout checks its guards first, then reads digits by
 * matching four runs at a time against width patterns. Where a layout has digits that are not
 * drawn, they come from the mix of L and G codes. A text is accepted only when its check digit
 * fits, and no state is kept between lines.
 */
#include "barcode/oned/upc_ean_reader.h"

#include "barcode/oned/pattern_match.h"

namespace barcode {
namespace oned {

namespace {

// L codes 0..9 then G codes 0..9 (the L code mirrored).
constexpr int32_t kDigitCodes[20][4] = {
    {3, 2, 1, 1}, {2, 2, 2, 1}, {2, 1, 2, 2}, {1, 4, 1, 1}, {1, 1, 3, 2},
    {1, 2, 3, 1}, {1, 1, 1, 4}, {1, 3, 1, 2}, {1, 2, 1, 3}, {3, 1, 1, 2},
    {1, 1, 2, 3}, {1, 2, 2, 2}, {2, 2, 1, 2}, {1, 1, 4, 1}, {2, 3, 1, 1},
    {1, 3, 2, 1}, {4, 1, 1, 1}, {2, 1, 3, 1}, {3, 1, 2, 1}, {2, 1, 1, 3},
};
// G positions of the six left digits (bit 5 = first) per EAN-13 first digit.
constexpr int kFirstDigitParity[10] = {0x00, 0x0B, 0x0D, 0x0E, 0x13, 0x19, 0x1C, 0x15, 0x16, 0x1A};
// UPC-E: G positions per number system (0, 1) and check digit.
constexpr int kUpcEParity[2][10] = {
    {0x38, 0x34, 0x32, 0x31, 0x2C, 0x26, 0x23, 0x2A, 0x29, 0x25},
    {0x07, 0x0B, 0x0D, 0x0E, 0x13, 0x19, 0x1C, 0x15, 0x16, 0x1A},
};
constexpr int32_t kGuard[3] = {1, 1, 1};
constexpr int32_t kMiddleGuard[5] = {1, 1, 1, 1, 1};
// Starts on a space: the start guard sits at an odd run d, so run d + 27 is even.
constexpr int32_t kUpcEEndGuard[6] = {1, 1, 1, 1, 1, 1};

// Reads `count` digits at `at`, four runs each; false on any failure. With
// `allow_g`, *parity gets bit (count-1-j) for a G code at digit j.
bool ReadDigits(const RunList& line, int32_t at, int count, bool allow_g, std::string* digits,
                int* parity) {
  for (int j = 0; j < count; ++j) {
    const int code = DecodeEanDigit(line, at + 4 * j, allow_g);
    if (code < 0) return false;
    digits->push_back(static_cast<char>('0' + code % 10));
    // For six digits, G codes at j = 2, 4 and 5 set bits 3, 1 and 0, which gives 0x0B, the EAN-13
    // entry for first digit 1.
    if (code >= 10) *parity |= 1 << (count - 1 - j);
  }
  return true;
}

// Takes 59 runs: start guard 3, six digits 24, middle guard 5, six digits 24, end guard 3, hence
// the last run d + 58.
bool TryEan13(const RunList& line, int32_t d, BarcodeCandidate* hit) {
  const int32_t n = RunCount(line);
  if (!(d + 58 < n) || !EndGuardOk(line, d + 56) || !MiddleGuardOk(line, d + 27)) return false;
  std::string left;
  int parity = 0;
  if (!ReadDigits(line, d + 3, 6, true, &left, &parity)) return false;
  int first = -1;
  for (int k = 0; k < 10; ++k) {
    if (kFirstDigitParity[k] == parity) first = k;
  }
  if (first < 0) return false;
  std::string value(1, static_cast<char>('0' + first));
  value += left;
  int unused = 0;
  // Right-hand digits have the L widths with bars and spaces swapped. Only run lengths are
  // compared, so the same ten patterns serve.
  if (!ReadDigits(line, d + 32, 6, false, &value, &unused)) return false;
  if (!EanChecksumOk(value)) return false;
  // Parity 0, all six left digits in L codes, gives first digit 0. It adds nothing to the
  // checksum, so dropping it leaves a valid 12-digit text.
  if (first == 0) {
    EmitLineCandidate(value.substr(1), kFormatUpcA, d, d + 58, line, hit);
  } else {
    EmitLineCandidate(value, kFormatEan13, d, d + 58, line, hit);
  }
  return true;
}

// Takes 43 runs: 3 + 16 + 5 + 16 + 3. Both halves allow L codes only, so the parity stays 0 and is
// ignored.
bool TryEan8(const RunList& line, int32_t d, BarcodeCandidate* hit) {
  const int32_t n = RunCount(line);
  if (!(d + 42 < n) || !EndGuardOk(line, d + 40) || !MiddleGuardOk(line, d + 19)) return false;
  std::string value;
  int unused = 0;
  if (!ReadDigits(line, d + 3, 4, false, &value, &unused) ||
      !ReadDigits(line, d + 24, 4, false, &value, &unused) || !EanChecksumOk(value)) {
    return false;
  }
  EmitLineCandidate(value, kFormatEan8, d, d + 42, line, hit);
  return true;
}

// Takes 33 runs, with no middle guard. The number system and check digit come from the parity
// alone: 0x34 means system 0 and check digit 1.
bool TryUpcE(const RunList& line, int32_t d, BarcodeCandidate* hit) {
  const int32_t n = RunCount(line);
  if (!(d + 32 < n) || !QuietZoneAfter(line, d + 27, 6) ||
      !PatternOk(line, d + 27, kUpcEEndGuard, 6)) {
    return false;
  }
  std::string digits;
  int parity = 0;
  if (!ReadDigits(line, d + 3, 6, true, &digits, &parity)) return false;
  for (int system = 0; system < 2; ++system) {
    for (int check = 0; check < 10; ++check) {
      if (kUpcEParity[system][check] != parity) continue;
      const std::string value =
          static_cast<char>('0' + system) + digits + static_cast<char>('0' + check);
      // The check digit belongs to the expanded 12-digit number. All 20 parities differ, so after
      // a failure here no other entry could match.
      if (!EanChecksumOk(ExpandUpcE(value))) return false;
      EmitLineCandidate(value, kFormatUpcE, d, d + 32, line, hit);
      return true;
    }
  }
  return false;
}

}  // namespace

bool GuardPatternOk(const RunList& line, int32_t at) { return PatternOk(line, at, kGuard, 3); }

bool EndGuardOk(const RunList& line, int32_t at) {
  return at + 3 <= RunCount(line) && QuietZoneAfter(line, at, 3) && GuardPatternOk(line, at);
}

bool MiddleGuardOk(const RunList& line, int32_t at) { return PatternOk(line, at, kMiddleGuard, 5); }

int DecodeEanDigit(const RunList& line, int32_t at, bool allow_g) {
  return BestPattern(line.lengths, at, &kDigitCodes[0][0], allow_g ? 20 : 10, 4, kTolerance70,
                     kLooseAverage);
}

// Counting from the right makes the weights independent of the length, 8, 12 or 13. For
// 012000003455 the sum is 5 + 15 + 4 + 9 + 6 + 1 = 40, which passes.
bool EanChecksumOk(const std::string& digits) {
  if (digits.empty()) return false;
  int sum = 0;
  // From the right: the check digit weighs 1, then 3, 1, 3, ...
  for (size_t k = 0; k < digits.size(); ++k) {
    const char c = digits[digits.size() - 1 - k];
    if (c < '0' || c > '9') return false;
    sum += (c - '0') * (k % 2 == 1 ? 3 : 1);
  }
  return sum % 10 == 0;
}

// The sixth digit tells where the zeros were removed. 01234505 has d = 123450, so its last digit 0
// gives 0, 12, 0, 0000, 345, 5, that is 012000003455.
std::string ExpandUpcE(const std::string& upce) {
  if (upce.size() != 8) return std::string();
  const std::string ns = upce.substr(0, 1), d = upce.substr(1, 6), check = upce.substr(7, 1);
  switch (d[5]) {
    case '0':
    case '1':
    case '2':
      return ns + d.substr(0, 2) + d[5] + "0000" + d.substr(2, 3) + check;
    case '3':
      return ns + d.substr(0, 3) + "00000" + d.substr(3, 2) + check;
    case '4':
      return ns + d.substr(0, 4) + "00000" + d[4] + check;
    default:
      return ns + d.substr(0, 5) + "0000" + d[5] + check;
  }
}

void UpcEanReader(const RunList& line, std::vector<BarcodeCandidate>* hits) {
  const int32_t n = RunCount(line);
  int32_t i = 1;
  while (i + 32 < n) {
    i = NextQuietZone(line, i, n - 32, 3, /*full=*/true);
    // The skip can end at or past its limit, so the room for the shortest symbol, 33 runs, is
    // tested again.
    if (i + 32 >= n) break;
    if (!GuardPatternOk(line, i)) {
      i += 2;
      continue;
    }
    BarcodeCandidate hit;
    if (TryEan13(line, i, &hit) || TryEan8(line, i, &hit) || TryUpcE(line, i, &hit)) {
      hits->push_back(std::move(hit));
      return;
    }
    // Like the step of 2 above, an even step keeps i odd and therefore on a bar.
    i += 4;
  }
}

}  // namespace oned
}  // namespace barcode
