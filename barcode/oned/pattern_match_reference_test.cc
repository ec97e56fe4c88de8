// PatternVariance, BestPattern and the Code 39 and Codabar element
// classifiers against
// the plain forms of their rules (consistency first, 64-bit arithmetic, one
// division per pattern; one pass per threshold), on random runs near and far
// from the patterns: the results must be equal.
#include <cstdlib>
#include <vector>

#include "barcode/oned/codabar_reader.h"
#include "barcode/oned/code39_reader.h"
#include "barcode/oned/pattern_match.h"
#include "gtest/gtest.h"

namespace barcode {
namespace oned {
namespace {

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
  const int64_t unit = (total * 256) / modules;
  for (int32_t j = 0; j < count; ++j) {
    for (int32_t k = j + 2; k < count; k += 2) {
      if (pattern[j] == pattern[k] && std::llabs(int64_t{c[j]} - c[k]) * 256 >= (unit * 3) >> 2) {
        return kNoMatch;
      }
    }
  }
  int64_t sum = 0;
  for (int32_t i = 0; i < count; ++i) {
    const int64_t d = std::llabs(int64_t{c[i]} * 256 - pattern[i] * unit);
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
  auto next = [&s] {
    s = s * 1664525u + 1013904223u;
    return s >> 8;
  };
  for (int round = 0; round < 20000; ++round) {
    const int32_t scale = 1 + static_cast<int32_t>(next() % (round % 10 == 0 ? 3000000 : 12));
    const int32_t* model = patterns[next() % kPatterns];
    std::vector<int32_t> runs(8);
    for (int32_t i = 0; i < 8; ++i) {
      const int32_t base = i >= 1 && i < 7 ? model[i - 1] * scale : scale;
      runs[i] = std::max<int32_t>(0, base + static_cast<int32_t>(next() % (scale + 2)) - scale / 2);
    }
    const int32_t at = static_cast<int32_t>(next() % 4) - 1;  // -1 and 3 go past the ends
    const int32_t tolerance = round % 2 ? kTolerance70 : kTolerance80;
    int32_t want_best = -1, limit = round % 3 ? kLooseAverage : kStrictAverage;
    for (int32_t p = 0; p < kPatterns; ++p) {
      const int32_t want = ReferenceVariance(runs, at, patterns[p], 6, tolerance);
      ASSERT_EQ(PatternVariance(runs, at, patterns[p], 6, tolerance), want) << round << " " << p;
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
  const int32_t patterns[][4] = {
      {1, 1, 1, 1}, {3, 2, 1, 1}, {1, 1, 3, 2}, {2, 4, 1, 2}, {1, 1, 1, 0}};
  std::vector<int32_t> runs(4);
  for (int32_t v = 0; v < 14 * 14 * 14 * 14; ++v) {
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
  int32_t t = 0x7FFFFFFF;
  while (true) {
    int32_t next = -1;
    for (int i = 0; i < 9; ++i) {
      if (w[i] < t && w[i] > next) next = w[i];
    }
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
    if (wide > 3) return -1;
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
        bool ok = !(1.5f * b > a || 4 * b < a);
        for (int i = 0; ok && i < 7; ++i) {
          const float m = w[i] >= t ? a : b;
          const int32_t lo = round((w[i] >= t ? 0.172f : 0.129f) * m), hi = round(1.7f * m);
          ok = w[i] >= lo && w[i] <= hi;
        }
        if (ok) return kAlphabet[c];
        break;
      }
    }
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
    const int32_t at = static_cast<int32_t>(round % 2);
    const char want = ReferenceCodabarChar(line.lengths.data() + at);
    found += want != '!';
    ASSERT_EQ(DecodeCodabarChar(line, at), want) << round;
  }
  EXPECT_GT(found, 1000);  // characters were read, not only refused
}

}  // namespace
}  // namespace oned
}  // namespace barcode
