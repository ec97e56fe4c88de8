// PatternVariance, BestPattern and the Code 39 and Codabar element
// classifiers against
// the plain forms of their rules (consistency first, 64-bit arithmetic, one
// division per pattern; one pass per threshold), on random runs near and far
// from the patterns: the results must be equal.
#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <vector>

#include "barcode/oned/codabar_reader.h"
#include "barcode/oned/code39_reader.h"
#include "barcode/oned/pattern_match.h"
#include "gtest/gtest.h"

namespace barcode {
namespace oned {
namespace {

// Applies the rules in their plainest order: the runs exist, the total covers the modules, equal
// elements agree, each element is near its width. Every refusal gives the same kNoMatch, so
// PatternVariance may test in another order and still have to return the same number.
int32_t ReferenceVariance(const std::vector<int32_t>& lengths, int32_t at, const int32_t* pattern,
                          int32_t count, int32_t max_individual) {
  if (at < 0 || count <= 0 || int64_t{at} + count > static_cast<int64_t>(lengths.size())) {
    return kNoMatch;
  }
  const int32_t* c = lengths.data() + at;
  int64_t total = 0, modules = 0;
  for (int32_t i = 0; i < count; ++i) {
    total += c[i];
    modules += pattern[i];
  }
  if (total < modules || modules <= 0) return kNoMatch;
  // The test above leaves total at least 1 and unit at least 256, so no division here is by zero.
  // Runs 4 2 4 4 4 4 against 2 1 2 2 2 2 give total 22, modules 11 and unit 512, which is two
  // pixels a module.
  const int64_t unit = (total * 256) / modules;
  for (int32_t j = 0; j < count; ++j) {
    for (int32_t k = j + 2; k < count; k += 2) {
      // With unit 512 the bound is 384: equal elements one pixel apart (256) pass, two pixels
      // apart (512) are refused.
      if (pattern[j] == pattern[k] && std::llabs(int64_t{c[j]} - c[k]) * 256 >= (unit * 3) >> 2) {
        return kNoMatch;
      }
    }
  }
  int64_t sum = 0;
  for (int32_t i = 0; i < count; ++i) {
    const int64_t d = std::llabs(int64_t{c[i]} * 256 - pattern[i] * unit);
    // With unit 512 and max_individual 179 the limit is 358, so an element may be one pixel off
    // its width but not two.
    if (d > ((unit * max_individual) >> 8)) return kNoMatch;
    sum += d;
  }
  return static_cast<int32_t>(sum / total);
}

TEST(PatternMatchReferenceTest, ScoresEqualOnRandomRuns) {
  // Patterns of mixed module counts, so that BestPattern changes its unit.
  const int32_t patterns[][6] = {{2, 1, 2, 2, 2, 2}, {1, 1, 1, 1, 1, 1}, {2, 1, 2, 2, 2, 2},
                                 {3, 1, 1, 1, 4, 1}, {1, 2, 1, 2, 2, 3}, {4, 1, 1, 1, 1, 3}};
  constexpr int32_t kPatterns = 6;
  uint32_t s = 7;
  // The seed is fixed, so a failing round number always names the same runs. The low eight bits
  // are dropped because in a generator modulo 2^32 they repeat after short periods, and the
  // callers take small remainders.
  auto next = [&s] {
    s = s * 1664525u + 1013904223u;
    return s >> 8;
  };
  for (int round = 0; round < 20000; ++round) {
    // Every tenth round draws scales up to 3000000, which can push the total past 2^23 pixels,
    // where UnitOf changes to 64-bit division and FirstSurelyTooFar stops judging. The other
    // rounds stay at 1 to 12 pixels a module, where rounding matters most.
    const int32_t scale = 1 + static_cast<int32_t>(next() % (round % 10 == 0 ? 3000000 : 12));
    const int32_t* model = patterns[next() % kPatterns];
    std::vector<int32_t> runs(8);
    for (int32_t i = 0; i < 8; ++i) {
      // The model fills runs 1 to 6 between two one-module runs, so only at 1 is it read in line;
      // other positions give near misses.
      const int32_t base = i >= 1 && i < 7 ? model[i - 1] * scale : scale;
      runs[i] = std::max<int32_t>(0, base + static_cast<int32_t>(next() % (scale + 2)) - scale / 2);
    }
    const int32_t at = static_cast<int32_t>(next() % 4) - 1;  // -1 and 3 go past the ends
    const int32_t tolerance = round % 2 ? kTolerance70 : kTolerance80;
    int32_t want_best = -1, limit = round % 3 ? kLooseAverage : kStrictAverage;
    for (int32_t p = 0; p < kPatterns; ++p) {
      const int32_t want = ReferenceVariance(runs, at, patterns[p], 6, tolerance);
      ASSERT_EQ(PatternVariance(runs, at, patterns[p], 6, tolerance), want) << round << " " << p;
      // Strictly smaller, so the first of equal scores wins. Patterns 0 and 2 are identical to
      // force such ties: index 2 must never be returned.
      if (want < limit) {
        limit = want;
        want_best = p;
      }
    }
    ASSERT_EQ(BestPattern(runs, at, &patterns[0][0], kPatterns, 6, tolerance,
                          round % 3 ? kLooseAverage : kStrictAverage),
              want_best)
        << round;
  }
}

// Every line of four runs 0..13 pixels wide against patterns of 3 to 9
// modules: the scores sit on every side of each limit.
TEST(PatternMatchReferenceTest, ScoresEqualOnEverySmallLine) {
  // The module counts are 4, 7, 7, 9 and 3. The last pattern has an element of width 0, whose
  // whole run counts as deviation.
  const int32_t patterns[][4] = {
      {1, 1, 1, 1}, {3, 2, 1, 1}, {1, 1, 3, 2}, {2, 4, 1, 2}, {1, 1, 1, 0}};
  std::vector<int32_t> runs(4);
  for (int32_t v = 0; v < 14 * 14 * 14 * 14; ++v) {
    // The digits of v in base 14 are the four widths: v = 17 gives 3, 1, 0, 0. At v = 0 the total
    // is 0, which must be refused before any division.
    for (int32_t i = 0, rest = v; i < 4; ++i, rest /= 14) runs[i] = rest % 14;
    for (const auto& pattern : patterns) {
      for (int32_t tolerance : {kTolerance70, kTolerance80, 0, 255}) {
        ASSERT_EQ(PatternVariance(runs, 0, pattern, 4, tolerance),
                  ReferenceVariance(runs, 0, pattern, 4, tolerance))
            << v << " " << pattern[0] << pattern[1] << pattern[2] << pattern[3] << " " << tolerance;
      }
    }
  }
}

// Lowers the threshold through the distinct widths until three elements
// lie above it.
int32_t ReferenceCode39Pattern(const int32_t* w) {
  // Starts above every width, so the first pass takes the widest as threshold and finds nothing
  // above it. Widths 5 2 2 5 2 2 2 2 5 go on to threshold 2, where elements 0, 3 and 8 are wide
  // and the pattern is 256 + 32 + 1 = 289.
  int32_t t = 0x7FFFFFFF;
  while (true) {
    int32_t next = -1;
    for (int i = 0; i < 9; ++i) {
      if (w[i] < t && w[i] > next) next = w[i];
    }
    // No smaller width is left and fewer than three elements were wide, as when all nine are
    // equal.
    if (next < 0) return -1;
    t = next;
    int wide = 0, wide_sum = 0, pattern = 0;
    for (int i = 0; i < 9; ++i) {
      if (w[i] > t) {
        ++wide;
        wide_sum += w[i];
        pattern |= 1 << (8 - i);
      }
    }
    if (wide < 3) continue;
    // Equal widths pass the threshold together, so the count can jump from two to four; no
    // threshold then separates exactly three.
    if (wide > 3) return -1;
    // Refuses a wide element that outweighs the other two: 5 5 5 gives r = 6 and passes, 4 4 9
    // gives r = 7 and fails on the 9.
    int32_t r = wide_sum / 2 - 1;
    if (r < t) r = t;
    for (int i = 0; i < 9; ++i) {
      if (w[i] > r) return -1;
    }
    return pattern;
  }
}

TEST(PatternMatchReferenceTest, Code39ClassifierEqualOnRandomRuns) {
  uint32_t s = 11;
  auto next = [&s] {
    s = s * 1664525u + 1013904223u;
    return s >> 8;
  };
  int found = 0;
  for (int round = 0; round < 50000; ++round) {
    RunList line;
    // Narrow/wide elements (three wide most of the time), ties, zeros.
    const int32_t narrow = static_cast<int32_t>(next() % 6), wide = narrow * 2 + 1 + next() % 4;
    const int32_t wides = 2 + static_cast<int32_t>(next() % 3);
    for (int i = 0; i < 10; ++i) {
      // wides sets the chance of each run being wide, not an exact count, so lines with too few or
      // too many wide elements also occur.
      int32_t v = static_cast<int32_t>(next() % 9) < wides ? wide : narrow;
      if (round % 4 == 0) v += static_cast<int32_t>(next() % 3);
      if (round % 17 == 0) v = static_cast<int32_t>(next() % 5);
      line.lengths.push_back(v);
    }
    const int32_t at = static_cast<int32_t>(round % 2);
    const int32_t want = ReferenceCode39Pattern(line.lengths.data() + at);
    found += want >= 0;
    ASSERT_EQ(Code39Pattern(line, at), want) << round;
  }
  EXPECT_GT(found, 1000);  // the classifier's accepting path was exercised
}

// Lowers the threshold through the distinct widths until a character of two
// or three wide elements fits, or three or more are wide.
char ReferenceCodabarChar(const int32_t* w) {
  static const char kAlphabet[] = "0123456789-$:/.+ABCD";
  static const int32_t kPatterns[20] = {0x03, 0x06, 0x09, 0x60, 0x12, 0x42, 0x21, 0x24, 0x30, 0x48,
                                        0x0C, 0x18, 0x45, 0x51, 0x54, 0x15, 0x1A, 0x29, 0x0B, 0x0E};
  auto round = [](float v) { return static_cast<int32_t>(v + 0.5f); };
  int32_t t = 0x7FFFFFFF;
  while (true) {
    int32_t next = -1;
    for (int i = 0; i < 7; ++i) {
      if (w[i] < t && w[i] > next) next = w[i];
    }
    if (next < 0) return '!';
    t = next;
    int wide = 0, pattern = 0;
    for (int i = 0; i < 7; ++i) {
      // The threshold itself counts as wide here, unlike in the Code 39 form. Widths 2 2 2 2 2 5 5
      // at threshold 5 set the two lowest bits, 0x03, which is the character 0.
      if (w[i] >= t) {
        ++wide;
        pattern |= 1 << (6 - i);
      }
    }
    if (wide == 2 || wide == 3) {
      for (int c = 0; c < 20; ++c) {
        if (kPatterns[c] != pattern) continue;
        float wide_sum = 0, narrow_sum = 0;
        for (int i = 0; i < 7; ++i) (w[i] >= t ? wide_sum : narrow_sum) += w[i];
        const float a = wide_sum / wide, b = narrow_sum / (7 - wide);
        // The mean wide width must be 1.5 to 4 times the mean narrow one. Narrow elements that are
        // all zero fail this, since any wide mean exceeds 4 * 0.
        bool ok = !(1.5f * b > a || 4 * b < a);
        for (int i = 0; ok && i < 7; ++i) {
          const float m = w[i] >= t ? a : b;
          // For means 5 and 2 a wide element may measure 1 to 9 pixels and a narrow one 0 to 3.
          const int32_t lo = round((w[i] >= t ? 0.172f : 0.129f) * m), hi = round(1.7f * m);
          ok = w[i] >= lo && w[i] <= hi;
        }
        if (ok) return kAlphabet[c];
        // Leaves only the character loop: two wide elements that failed may still become a valid
        // three at the next lower threshold.
        break;
      }
    }
    // No pattern has more than three wide elements, and lowering the threshold can only add to
    // them.
    if (wide >= 3) return '!';
  }
}

TEST(PatternMatchReferenceTest, CodabarClassifierEqualOnRandomRuns) {
  uint32_t s = 13;
  auto next = [&s] {
    s = s * 1664525u + 1013904223u;
    return s >> 8;
  };
  int found = 0;
  for (int round = 0; round < 50000; ++round) {
    RunList line;
    const int32_t narrow = static_cast<int32_t>(next() % 6), wide = narrow * 2 + 1 + next() % 4;
    const int32_t wides = 1 + static_cast<int32_t>(next() % 4);
    for (int i = 0; i < 8; ++i) {
      int32_t v = static_cast<int32_t>(next() % 7) < wides ? wide : narrow;
      if (round % 4 == 0) v += static_cast<int32_t>(next() % 3);
      if (round % 17 == 0) v = static_cast<int32_t>(next() % 5);
      line.lengths.push_back(v);
    }
    // Eight runs hold a seven-element character at both 0 and 1, so the classifier is also tried
    // away from the start of the line.
    const int32_t at = static_cast<int32_t>(round % 2);
    const char want = ReferenceCodabarChar(line.lengths.data() + at);
    found += want != '!';
    ASSERT_EQ(DecodeCodabarChar(line, at), want) << round;
  }
  EXPECT_GT(found, 1000);  // characters were read, not only refused
}

// Bars and spaces measured apart, every character tried in floats: the one
// whose classes hold their elements closest, '!' for none or a tie.
char ReferenceSpreadCodabarChar(const int32_t* w, bool start_stop_only) {
  static const char kAlphabet[] = "0123456789-$:/.+ABCD";
  static const int32_t kPatterns[20] = {0x03, 0x06, 0x09, 0x60, 0x12, 0x42, 0x21, 0x24, 0x30, 0x48,
                                        0x0C, 0x18, 0x45, 0x51, 0x54, 0x15, 0x1A, 0x29, 0x0B, 0x0E};
  // Each of A to D has a wide middle space, one more wide space and a narrow first bar. A middle
  // space narrower than both others, or a first bar wider than every other bar, therefore rules
  // out all four.
  if (start_stop_only &&
      (w[3] < std::min(w[1], w[5]) || std::max(std::max(w[2], w[4]), w[6]) < w[0])) {
    return '!';
  }
  const float bars = static_cast<float>(w[0] + w[2] + w[4] + w[6]),
              spaces = static_cast<float>(w[1] + w[3] + w[5]);
  char best = '!';
  float best_error = 0;
  bool tie = false;
  for (int c = start_stop_only ? 16 : 0; c < 20; ++c) {
    if (c >= 12 && c < 16) continue;  // : / . + are not read apart
    // Every character tried has exactly one wide bar, jb. js is the space unlike the other two:
    // the wide one in digits, - and $, the narrow one in A to D.
    int jb = -1, js = -1, wide_spaces = 0;
    for (int i = 0; i < 7; ++i) {
      const bool wide = (kPatterns[c] >> (6 - i)) & 1;
      if (i % 2 == 0 && wide) jb = i;
      if (i % 2 == 1 && wide) ++wide_spaces;
    }
    for (int i = 1; i < 7; i += 2) {
      if ((((kPatterns[c] >> (6 - i)) & 1) != 0) == (wide_spaces == 1)) js = i;
    }
    const bool lone_wide = c < 16;
    const float wide_bar = static_cast<float>(w[jb]), narrow_bar = (bars - wide_bar) / 3;
    const float lone = static_cast<float>(w[js]), pair = (spaces - lone) / 2;
    const float wide_space = lone_wide ? lone : pair, narrow_space = lone_wide ? pair : lone;
    // Averaging the two narrow widths cancels the spread. Runs 3 1 3 1 3 4 6, read as 0, have
    // narrow bars of 3 and narrow spaces of 1, so narrow is 2, and both the bar step and the space
    // step are 3.
    const float narrow = (narrow_bar + narrow_space) / 2, step = wide_bar - narrow_bar;
    if (step < 0.6f * narrow || step > 3.5f * narrow) continue;
    const float space_step = wide_space - narrow_space;
    if (space_step < 0.4f * narrow || std::fabs(space_step - step) > 0.5f * step + 1) continue;
    const float tolerance = std::max(1.0f, 0.3f * step);
    float error = 0;
    bool fits = true;
    for (int i : {0, 2, 4, 6, 1, 3, 5}) {  // bars first: the error's sum in that order
      // The wide bar and the odd space are alone in their classes and equal their own mean, so
      // only the three narrow bars and the paired spaces can deviate.
      if (!fits || i == jb || i == js) continue;
      const float d = w[i] - (i % 2 == 0 ? narrow_bar : pair);
      fits = std::fabs(d) <= tolerance;
      error += d * d;
    }
    if (!fits) continue;
    // A tie stands until a strictly smaller error clears it. Seven runs of zero fit every
    // character tried with error 0, so they end as '!'.
    if (best != '!' && error == best_error) tie = true;
    if (best == '!' || error < best_error) {
      best = kAlphabet[c];
      best_error = error;
      tie = false;
    }
  }
  return tie ? '!' : best;
}

// Runs of every character with their bars widened and spaces narrowed by a
// gain, jittered, and plain random runs of all sizes: the reading apart,
// which refuses most characters in integers first, must agree everywhere.
TEST(PatternMatchReferenceTest, SpreadCodabarClassifierEqualOnRandomRuns) {
  static const int32_t kPatterns[20] = {0x03, 0x06, 0x09, 0x60, 0x12, 0x42, 0x21, 0x24, 0x30, 0x48,
                                        0x0C, 0x18, 0x45, 0x51, 0x54, 0x15, 0x1A, 0x29, 0x0B, 0x0E};
  uint32_t s = 29;
  auto next = [&s] {
    s = s * 1664525u + 1013904223u;
    return s >> 8;
  };
  int found = 0, starts = 0;
  for (int round = 0; round < 400000; ++round) {
    RunList line;
    if (round % 3 == 0) {
      const int32_t largest = 1 + static_cast<int32_t>(next() % 300);
      for (int i = 0; i < 7; ++i) line.lengths.push_back(static_cast<int32_t>(next() % largest));
    } else {
      const int32_t pattern = kPatterns[next() % 20];
      const int32_t narrow = 1 + static_cast<int32_t>(next() % 8);
      // wide runs from narrow + 1 to 3 * narrow + 2, so the steps fall on both sides of the
      // accepted range.
      const int32_t wide = narrow + 1 + static_cast<int32_t>(next() % (2 * narrow + 2));
      const int32_t gain = static_cast<int32_t>(next() % (narrow + 1)), jitter = next() % 3;
      for (int i = 0; i < 7; ++i) {
        int32_t v = ((pattern >> (6 - i)) & 1) ? wide : narrow;
        v += (i % 2 == 0 ? gain : -gain) + static_cast<int32_t>(next() % (2 * jitter + 1)) -
             static_cast<int32_t>(jitter);
        // A gain as large as narrow, with jitter on top, can take a space below zero; a run length
        // is never negative.
        line.lengths.push_back(std::max(0, v));
      }
    }
    // Alternates by 2 while the kind of runs goes by 3, so both kinds are read with and without
    // the restriction.
    const bool start_stop_only = round % 2 == 0;
    const char want = ReferenceSpreadCodabarChar(line.lengths.data(), start_stop_only);
    found += want != '!';
    // Counted apart because digits alone could meet the total while no start or stop character was
    // ever accepted.
    starts += want >= 'A' && want <= 'D';
    ASSERT_EQ(DecodeSpreadCodabarChar(line, 0, start_stop_only), want) << round;
  }
  EXPECT_GT(found, 10000);  // characters were read apart, not only refused
  EXPECT_GT(starts, 1000);
}

}  // namespace
}  // namespace oned
}  // namespace barcode
