/*
 * Reads Code 128 symbols from one line of alternating bar and space widths. The scan looks for a
 * quiet zone followed by one of the three start codes, then takes six runs at a time, updating
 * code set, weighted sum and text together. Which code is the check character is known only at the
 * stop, so its text is added like any other and taken back there. A hit needs trailing light, a
 * matching mod-103 sum and two remaining bytes.
 */
#include "barcode/oned/code128_reader.h"

#include "barcode/oned/pattern_match.h"

namespace barcode {
namespace oned {

// The row number is the code value that enters the checksum and selects the text, so rows must
// keep their order.
const int32_t kCode128Patterns[107][6] = {
    {2, 1, 2, 2, 2, 2}, {2, 2, 2, 1, 2, 2}, {2, 2, 2, 2, 2, 1}, {1, 2, 1, 2, 2, 3},  // 0-3
    {1, 2, 1, 3, 2, 2}, {1, 3, 1, 2, 2, 2}, {1, 2, 2, 2, 1, 3}, {1, 2, 2, 3, 1, 2},  // 4-7
    {1, 3, 2, 2, 1, 2}, {2, 2, 1, 2, 1, 3}, {2, 2, 1, 3, 1, 2}, {2, 3, 1, 2, 1, 2},  // 8-11
    {1, 1, 2, 2, 3, 2}, {1, 2, 2, 1, 3, 2}, {1, 2, 2, 2, 3, 1}, {1, 1, 3, 2, 2, 2},  // 12-15
    {1, 2, 3, 1, 2, 2}, {1, 2, 3, 2, 2, 1}, {2, 2, 3, 2, 1, 1}, {2, 2, 1, 1, 3, 2},  // 16-19
    {2, 2, 1, 2, 3, 1}, {2, 1, 3, 2, 1, 2}, {2, 2, 3, 1, 1, 2}, {3, 1, 2, 1, 3, 1},  // 20-23
    {3, 1, 1, 2, 2, 2}, {3, 2, 1, 1, 2, 2}, {3, 2, 1, 2, 2, 1}, {3, 1, 2, 2, 1, 2},  // 24-27
    {3, 2, 2, 1, 1, 2}, {3, 2, 2, 2, 1, 1}, {2, 1, 2, 1, 2, 3}, {2, 1, 2, 3, 2, 1},  // 28-31
    {2, 3, 2, 1, 2, 1}, {1, 1, 1, 3, 2, 3}, {1, 3, 1, 1, 2, 3}, {1, 3, 1, 3, 2, 1},  // 32-35
    {1, 1, 2, 3, 1, 3}, {1, 3, 2, 1, 1, 3}, {1, 3, 2, 3, 1, 1}, {2, 1, 1, 3, 1, 3},  // 36-39
    {2, 3, 1, 1, 1, 3}, {2, 3, 1, 3, 1, 1}, {1, 1, 2, 1, 3, 3}, {1, 1, 2, 3, 3, 1},  // 40-43
    {1, 3, 2, 1, 3, 1}, {1, 1, 3, 1, 2, 3}, {1, 1, 3, 3, 2, 1}, {1, 3, 3, 1, 2, 1},  // 44-47
    {3, 1, 3, 1, 2, 1}, {2, 1, 1, 3, 3, 1}, {2, 3, 1, 1, 3, 1}, {2, 1, 3, 1, 1, 3},  // 48-51
    {2, 1, 3, 3, 1, 1}, {2, 1, 3, 1, 3, 1}, {3, 1, 1, 1, 2, 3}, {3, 1, 1, 3, 2, 1},  // 52-55
    {3, 3, 1, 1, 2, 1}, {3, 1, 2, 1, 1, 3}, {3, 1, 2, 3, 1, 1}, {3, 3, 2, 1, 1, 1},  // 56-59
    {3, 1, 4, 1, 1, 1}, {2, 2, 1, 4, 1, 1}, {4, 3, 1, 1, 1, 1}, {1, 1, 1, 2, 2, 4},  // 60-63
    {1, 1, 1, 4, 2, 2}, {1, 2, 1, 1, 2, 4}, {1, 2, 1, 4, 2, 1}, {1, 4, 1, 1, 2, 2},  // 64-67
    {1, 4, 1, 2, 2, 1}, {1, 1, 2, 2, 1, 4}, {1, 1, 2, 4, 1, 2}, {1, 2, 2, 1, 1, 4},  // 68-71
    {1, 2, 2, 4, 1, 1}, {1, 4, 2, 1, 1, 2}, {1, 4, 2, 2, 1, 1}, {2, 4, 1, 2, 1, 1},  // 72-75
    {2, 2, 1, 1, 1, 4}, {4, 1, 3, 1, 1, 1}, {2, 4, 1, 1, 1, 2}, {1, 3, 4, 1, 1, 1},  // 76-79
    {1, 1, 1, 2, 4, 2}, {1, 2, 1, 1, 4, 2}, {1, 2, 1, 2, 4, 1}, {1, 1, 4, 2, 1, 2},  // 80-83
    {1, 2, 4, 1, 1, 2}, {1, 2, 4, 2, 1, 1}, {4, 1, 1, 2, 1, 2}, {4, 2, 1, 1, 1, 2},  // 84-87
    {4, 2, 1, 2, 1, 1}, {2, 1, 2, 1, 4, 1}, {2, 1, 4, 1, 2, 1}, {4, 1, 2, 1, 2, 1},  // 88-91
    {1, 1, 1, 1, 4, 3}, {1, 1, 1, 3, 4, 1}, {1, 3, 1, 1, 4, 1}, {1, 1, 4, 1, 1, 3},  // 92-95
    {1, 1, 4, 3, 1, 1}, {4, 1, 1, 1, 1, 3}, {4, 1, 1, 3, 1, 1}, {1, 1, 3, 1, 4, 1},  // 96-99
    {1, 1, 4, 1, 3, 1}, {3, 1, 1, 1, 4, 1}, {4, 1, 1, 1, 3, 1}, {2, 1, 1, 4, 1, 2},  // 100-103
    {2, 1, 1, 2, 1, 4}, {2, 1, 1, 2, 3, 2}, {2, 3, 3, 1, 1, 1},                      // 104-106
};

namespace {

constexpr int kStartA = 103, kStartB = 104, kStartC = 105, kStop = 106, kFnc1 = 102;
enum CodeSet { kSetA, kSetB, kSetC };

// The code in [first, last] with the smallest score below 0.25 module at
// `at`, or -1.
int BestCode(const RunList& line, int32_t at, int first, int last) {
  // The pattern pointer starts at row `first`, so the result counts from there: 1 in the range
  // 103..105 means code 104.
  const int32_t best = BestPattern(line.lengths, at, &kCode128Patterns[first][0], last - first + 1,
                                   6, kTolerance70, kStrictAverage);
  return best < 0 ? -1 : first + best;
}

}  // namespace

void AppendFnc1(std::string* value) {
  // The test is on the text, not on the code's position: an FNC1 after a mere code set switch
  // still finds the value empty and gives the identifier.
  if (value->empty()) {
    value->append("]C1");
  } else {
    value->push_back(static_cast<char>(29));
  }
}

void Code128Reader(const RunList& line, std::vector<BarcodeCandidate>* hits) {
  const int32_t n = RunCount(line);
  int32_t i = 1;
  // Start, one data code, check character and stop take 24 runs and the final bar one more. One
  // data code can be enough, since in set C it gives two digits.
  while (i + 24 < n) {
    i = NextQuietZone(line, i, n - 24, 7);
    if (i + 24 >= n) break;
    const int start = BestCode(line, i, kStartA, kStartC);
    if (start < 0) {
      // Runs alternate in colour, so a step of two goes from bar to bar.
      i += 2;
      continue;
    }
    int checksum = start, count = 0;
    CodeSet set = start == kStartA ? kSetA : start == kStartB ? kSetB : kSetC;
    std::string value;
    bool shift_pending = false;
    // Bytes of text the last code before the stop appended: the check
    // character's own text, removed once the stop is seen.
    size_t last_text = 0;
    int last_code = -1;
    int32_t d = i + 6;
    bool abandoned = false;
    for (;; d += 6) {
      // Leaves the function, not just this symbol: no later start on the line is tried.
      if (n < d + 6) return;
      const int code = BestCode(line, d, 0, kStop);
      if (code < 0) return;  // an undecodable code ends the line
      if (code >= kStartA && code <= kStartC) {
        abandoned = true;
        break;
      }
      if (code == kStop) break;
      ++count;
      // Weights count from 1 after the start code, which itself enters once. The check character
      // is added too and subtracted again at the stop.
      checksum += code * count;
      last_code = code;
      const size_t before = value.size();
      // Saved before the flag is cleared, so that this code knows it is the shifted one and can
      // restore the set below.
      const bool after_shift = shift_pending;
      shift_pending = false;
      bool new_shift = false;
      if (code == kFnc1) {
        AppendFnc1(&value);
      } else if (set == kSetC) {
        if (code < 100) {
          value.push_back(static_cast<char>('0' + code / 10));
          value.push_back(static_cast<char>('0' + code % 10));
        } else if (code == 100) {
          set = kSetB;
        } else if (code == 101) {
          set = kSetA;
        }
      } else if (code < 64 || (set == kSetB && code < 96)) {
        // Codes 0..63 mean the same in sets A and B: 33 gives 65, 'A'. Set B goes on up to 95,
        // which gives 127.
        value.push_back(static_cast<char>(code + 32));
      } else if (code < 96) {  // set A controls
        // Codes 64..95 become the control bytes 0..31.
        value.push_back(static_cast<char>(code - 64));
      } else if (code == 98) {
        // Shift: only the next character is read in the other set.
        set = set == kSetA ? kSetB : kSetA;
        new_shift = true;
      } else if (code == 99) {
        set = kSetC;
      } else if (code == 100 && set == kSetA) {
        set = kSetB;
      } else if (code == 101 && set == kSetB) {
        set = kSetA;
      }
      // Undoes the shift after the one character it covers has been read.
      if (after_shift) set = set == kSetA ? kSetB : kSetA;
      shift_pending = new_shift;
      // The text this code added; only the check character's is removed, so
      // a check value that is a switch, a shift or a function code adds
      // nothing to remove, and an FNC1 check value removes exactly its byte.
      last_text = value.size() - before;
    }
    if (abandoned) {
      // A start code inside a symbol drops it. Scanning resumes right after the first start, so
      // the inner one can still be found.
      i += 6;
      continue;
    }
    // d is the stop; d+6 its final bar.
    d += 6;
    // The seven runs are the whole stop, 13 modules, so the light after it must exceed 6.5
    // modules. At the end of the line the first test decides, which also keeps d + 1 in range.
    const bool quiet = d + 1 >= n - 1 || line.lengths[d + 1] > RunsWidth(line, d - 6, 7) / 2;
    // Start B, 33, 34 sums to 104 + 33 + 68 = 205, and 205 % 103 = 102. With check code 102 as
    // third code the total is 511, and 511 - 102 * 3 is 205 again. With no code between start and
    // stop, last_code is still -1 and the test fails.
    const bool check_ok = last_code >= 0 && (checksum - last_code * count) % 103 == last_code;
    if (quiet && check_ok) {
      value.resize(value.size() - last_text);
      if (value.size() >= 2) {
        BarcodeCandidate hit;
        EmitLineCandidate(value, kFormatCode128, i, d + 1, line, &hit);
        hits->push_back(std::move(hit));
        // d + 1 is the light after the stop, so d + 2 is the next bar, and that light can serve as
        // the next symbol's quiet zone.
        i = d + 2;
        continue;
      }
    }
    i += 6;
  }
}

}  // namespace oned
}  // namespace barcode
