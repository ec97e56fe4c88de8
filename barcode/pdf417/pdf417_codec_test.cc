// GF(929) correction, the codeword stream decoder, the k-d tree and the
// codeword matcher, on codeword arrays and widths built by the tests.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "barcode/barcode_format.h"
#include "barcode/icu_string_factory.h"
#include "barcode/pdf417/codeword_grid.h"
#include "barcode/pdf417/codeword_matcher.h"
#include "barcode/pdf417/kd_tree.h"
#include "barcode/pdf417/pdf417_decoder.h"
#include "barcode/pdf417/pdf417_error_correction.h"
#include "barcode/pdf417/pdf417_patterns.h"
#include "barcode/pdf417/prime_field.h"
#include "barcode/testing/pdf417_codewords.h"

namespace barcode {
namespace {

using testing::WithPdf417CheckCodewords;

const PrimeField& Field() { return PrimeField::Pdf417(); }

TEST(PrimeFieldTest, Arithmetic) {
  const PrimeField& f = Field();
  EXPECT_EQ(f.Multiply(3, f.Inverse(3)), 1);
  EXPECT_EQ(f.Exp(0), 1);
  // Powers of the generator repeat after 928 steps, the number of non-zero elements, so Exp(928)
  // equals Exp(0).
  EXPECT_EQ(f.Exp(928), 1);
  EXPECT_EQ(f.Log(1), 0);
  EXPECT_EQ(f.Multiply(0, 500), 0);
  EXPECT_EQ(f.Multiply(500, 0), 0);
  EXPECT_EQ(f.Log(0), PrimeField::kInvalid);
  EXPECT_EQ(f.Inverse(0), PrimeField::kInvalid);
  EXPECT_EQ(f.Subtract(2, 5), 926);
  // Every non-zero element has an inverse.
  for (int32_t a = 1; a < 929; ++a) ASSERT_EQ(f.Multiply(a, f.Inverse(a)), 1) << a;
}

TEST(PrimeFieldTest, Polynomials) {
  const PrimeField& f = Field();
  // Coefficients run from the highest power down, and the leading zeros must not raise the degree
  // above 2.
  const PrimeFieldPolynomial p(f, {0, 0, 2, 0, 5});  // 2x^2 + 5
  EXPECT_EQ(p.Degree(), 2);
  EXPECT_EQ(p.Coefficient(0), 5);
  EXPECT_EQ(p.ValueAt(0), 5);
  EXPECT_EQ(p.ValueAt(1), 7);
  EXPECT_EQ(p.ValueAt(30), (2 * 900 + 5) % 929);
  EXPECT_TRUE(p.Subtract(p).IsZero());
  EXPECT_EQ(p.Add(p.Negative()).Degree(), 0);
  // 928 is -1 in this field. The factor gives q a root at 1 and raises the degree from 2 to 3.
  const PrimeFieldPolynomial q = p.Multiply(PrimeFieldPolynomial(f, {1, 928}));  // * (x - 1)
  EXPECT_EQ(q.ValueAt(1), 0);
  EXPECT_EQ(q.Degree(), 3);
  EXPECT_TRUE(PrimeFieldPolynomial::Monomial(f, 4, 0).IsZero());
  // (2x^2 + 5) * 3x^2 = 6x^4 + 15x^2; the first argument is the degree, the second the
  // coefficient.
  EXPECT_EQ(p.MultiplyByMonomial(2, 3).coefficients(), (std::vector<int32_t>{6, 0, 15, 0, 0}));
}

// Twenty data codewords, the first holding the length 20, then the check codewords: with 8 of
// them, positions 20..27 of the block.
std::vector<int32_t> SampleBlock(int32_t ec_count) {
  std::vector<int32_t> data = {0};
  for (int32_t i = 1; i < 20; ++i) data.push_back((i * 137 + 11) % 929);
  data[0] = static_cast<int32_t>(data.size());
  return WithPdf417CheckCodewords(data, ec_count);
}

TEST(Pdf417ErrorCorrectionTest, CorrectsUpToHalfTheCheckCodewords) {
  struct Case {
    const char* name;
    int32_t ec_count;
    std::vector<int32_t> positions;  // codewords made wrong
    int32_t want;                    // result; -1 uncorrectable
  };
  // The limit is half of ec_count: 4 wrong codewords with 8 check codewords, 1 with 2, 32 with 64.
  // No case here exceeds it.
  const Case cases[] = {
      {"clean block", 8, {}, 0},
      {"one data codeword", 8, {3}, 1},
      {"first and last codeword", 8, {0, 27}, 2},
      {"check codewords only", 8, {20, 22, 25}, 3},
      {"four of eight", 8, {1, 5, 9, 24}, 4},
      {"two of two", 2, {4}, 1},
      {"many with level 5", 64, {0, 3, 7, 11, 15, 19, 30, 45, 60, 70}, 10},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::vector<int32_t> good = SampleBlock(c.ec_count);
    std::vector<int32_t> bad = good;
    // The offset 100 + p stays below 929 for these positions, so each listed codeword really
    // changes.
    for (int32_t p : c.positions) bad[p] = (bad[p] + 100 + p) % 929;
    EXPECT_EQ(CorrectPdf417Errors(Field(), c.ec_count, {}, &bad), c.want);
    EXPECT_EQ(bad, good);
  }
}

TEST(Pdf417ErrorCorrectionTest, TooManyErrorsAndErasures) {
  const std::vector<int32_t> good = SampleBlock(8);
  std::vector<int32_t> bad = good;
  for (int32_t p : {1, 4, 7, 10, 13}) bad[p] = (bad[p] + 1) % 929;
  std::vector<int32_t> copy = bad;
  // Five errors with eight check codewords: either refused or changed into
  // something other than the original.
  const int32_t result = CorrectPdf417Errors(Field(), 8, {}, &copy);
  EXPECT_TRUE(result == -1 || copy != good);
  // The erasure list does not enter the correction.
  std::vector<int32_t> one = good, other = good;
  // good[6] is 6 * 137 + 11 = 833, so the 0 is a real error. Position 9 is listed as an erasure
  // below but holds its right value.
  one[6] = other[6] = 0;
  EXPECT_EQ(CorrectPdf417Errors(Field(), 8, {}, &one), 1);
  EXPECT_EQ(CorrectPdf417Errors(Field(), 8, {6, 9}, &other), 1);
  EXPECT_EQ(one, other);
}

// A codeword array: `data` after the length descriptor, then 4 check
// codewords (which the stream decoder must never read as data).
std::vector<int32_t> Codewords(std::vector<int32_t> data) {
  // The length counts itself and the data but not the check codewords: one data codeword gives a
  // descriptor of 2.
  data.insert(data.begin(), static_cast<int32_t>(data.size()) + 1);
  return WithPdf417CheckCodewords(data, 4);
}

// Text mode packs two values 0..29 into a codeword: Pair(28, 10) is 28 * 30 + 10 = 850.
int32_t Pair(int32_t high, int32_t low) { return high * 30 + low; }

TEST(Pdf417DecoderTest, Streams) {
  struct Case {
    const char* name;
    // Cases written without Codewords() set the length by hand, and what lies behind it stands
    // where check codewords would: in {2, 900, 12, 34} only the latch is data.
    std::vector<int32_t> codewords;  // with length descriptor
    bool ok;
    // Wanted strings holding NUL bytes are built with an explicit length, because a plain literal
    // would end at the first NUL.
    std::string want;
  };
  const std::string latin_e_acute = "\xC3\xA9";
  // In {3, 57, 31, 0, 0}, 57 is 1 * 30 + 27, a B and the latch to lower case, and 31 is 1 * 30 +
  // 1, two more b. In byte mode five codewords make six bytes: 0, 0, 0, 0, 65 gives five NULs and
  // an A. The two left over are one byte each after 901 but dropped after 924. The literal \xE9 is
  // split from the B, which would otherwise be read as a hex digit.
  const Case cases[] = {
      {"only a text latch", {2, 900, 12, 34}, false, ""},
      {"one data codeword", Codewords({Pair(0, 29)}), true, "A"},
      {"text without latch, lower latch", {3, 57, 31, 0, 0}, true, "Bbb"},
      {"byte shift in alpha", Codewords({900, 913, 65}), true, "A"},
      {"byte shift in lower", Codewords({Pair(27, 0), 913, 65}), true, "aA"},
      {"byte shift in mixed", Codewords({Pair(28, 0), 913, 65}), true, "0A"},
      {"byte shift in punct", Codewords({Pair(28, 25), 913, 65}), true, "A"},
      {"byte shift after punct shift returns", Codewords({Pair(0, 29), 913, 65, Pair(1, 1)}), true,
       "AABB"},
      {"alpha shift drops a byte shift", Codewords({Pair(27, 27), 913, 65, Pair(0, 0)}), true,
       "aa"},
      {"mixed and punct characters", Codewords({Pair(28, 10), Pair(25, 0), Pair(15, 29)}), true,
       "&;\n"},
      {"punct shift from mixed returns to mixed", Codewords({Pair(28, 29), Pair(10, 1)}), true,
       "!1"},
      {"text latch resets to alpha", Codewords({Pair(27, 0), 900, Pair(0, 0)}), true, "aAA"},
      {"byte shift as mode codeword", Codewords({913, 0xE9, 900, Pair(1, 29)}), true,
       "\xE9"
       "B"},
      {"numeric group", Codewords({902, 1, 624, 434, 632, 282, 200}), true, "000213298174000"},
      {"numeric then text", Codewords({902, 1, 624, 434, 632, 282, 200, 900, Pair(2, 29)}), true,
       "000213298174000C"},
      {"numeric without leading one", Codewords({902, 5}), false, ""},
      {"byte 901 with seven codewords", Codewords({901, 0, 0, 0, 0, 65, 66, 67}), true,
       std::string("\0\0\0\0\0A", 6) + "BC"},
      {"byte 924 with ten codewords", Codewords({924, 0, 0, 0, 0, 65, 0, 0, 0, 0, 66}), true,
       std::string("\0\0\0\0\0A\0\0\0\0\0B", 12)},
      {"byte 924 drops a short tail", Codewords({924, 0, 0, 0, 0, 65, 1, 2}), true,
       std::string("\0\0\0\0\0A", 6)},
      {"latin-1 bytes by default", Codewords({901, 0xE9}), true, latin_e_acute},
      {"eci 26 makes bytes utf-8", Codewords({927, 26, 901, 0xC3, 0xA9}), true, latin_e_acute},
      {"general and user eci are skipped", Codewords({925, 5, 926, 1, 2, Pair(0, 29)}), true, "A"},
      {"macro block then text", {8, 928, 1, 100, 17, 5, 922, 31, 7, 7}, true, "BB"},
      {"macro block with optional fields", Codewords({Pair(0, 1), 928, 1, 100, 17, 923, 1, 5, 922}),
       true, "AB"},
      {"macro block with a bad optional field", Codewords({Pair(0, 1), 928, 1, 100, 923, 1, 900}),
       false, ""},
      {"macro segment index without leading one", Codewords({Pair(0, 1), 928, 0, 5, 922}), false,
       ""},
      {"macro block cut short", Codewords({Pair(0, 1), 928, 1}), false, ""},
      {"terminator outside a macro block", Codewords({Pair(0, 1), 922, Pair(0, 1)}), false, ""},
      {"trailing terminator is never read", Codewords({Pair(0, 1), 922}), true, "AB"},
  };
  IcuStringFactory factory;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    BarcodeCandidate candidate;
    const bool ok = DecodePdf417Codewords(c.codewords, &factory, &candidate);
    EXPECT_EQ(ok, c.ok);
    if (ok) {
      EXPECT_EQ(candidate.format, kFormatPdf417);
      EXPECT_EQ(candidate.rawValue, c.want);
    } else {
      // A failed decode must leave the candidate like a fresh one, with neither format nor text.
      EXPECT_EQ(candidate.format, BarcodeCandidate().format);
      EXPECT_TRUE(candidate.rawValue.empty());
    }
  }
}

TEST(Pdf417DecoderTest, Base900Groups) {
  struct Case {
    std::vector<int32_t> codewords;
    bool ok;
    std::string want;
  };
  // The codewords form a base-900 number whose decimal digits must begin with a 1, which is then
  // removed: {1, 100} is 1 * 900 + 100 = 1000 and gives 000, {11} gives 1, and {2} is refused.
  const Case cases[] = {
      {{1, 624, 434, 632, 282, 200}, true, "000213298174000"},
      {{1}, true, ""},
      {{11}, true, "1"},
      {{2}, false, ""},
      {{1, 100}, true, "000"},
  };
  for (const Case& c : cases) {
    std::string digits = "untouched";
    EXPECT_EQ(
        Base900GroupToDigits(c.codewords.data(), static_cast<int32_t>(c.codewords.size()), &digits),
        c.ok);
    EXPECT_EQ(digits, c.ok ? c.want : "untouched");
  }
  std::vector<int32_t> sixteen(16, 1);
  std::string digits;
  EXPECT_FALSE(Base900GroupToDigits(sixteen.data(), 16, &digits));
}

std::vector<int8_t> RandomPoints(int32_t count, uint32_t seed) {
  std::vector<int8_t> points;
  for (int32_t i = 0; i < count * 8; ++i) {
    // The sequence is fixed by its seed, so a failure repeats. Its low bits have short periods,
    // hence the shift below.
    seed = seed * 1664525u + 1013904223u;
    points.push_back(static_cast<int8_t>(static_cast<int32_t>((seed >> 16) % 200) - 100));
  }
  return points;
}

TEST(Pdf417DecoderTest, ArbitraryCodewordsNeverFault) {
  // Values 0..928 as the correction leaves them, any length descriptor up
  // to the array's length; mode codewords are frequent.
  uint32_t state = 5;
  auto next = [&state](uint32_t bound) {
    state = state * 1664525u + 1013904223u;
    return (state >> 8) % bound;
  };
  for (int trial = 0; trial < 3000; ++trial) {
    std::vector<int32_t> codewords(2 + next(40));
    for (int32_t& c : codewords)
      c = next(4) == 0 ? 900 + static_cast<int32_t>(next(29)) : next(929);
    codewords[0] = 1 + static_cast<int32_t>(next(static_cast<uint32_t>(codewords.size())));
    BarcodeCandidate candidate;
    // No string factory is passed, so the decoder has to cope with a null one.
    if (DecodePdf417Codewords(codewords, nullptr, &candidate)) {
      EXPECT_FALSE(candidate.rawValue.empty());
    }
    std::vector<int32_t> copy = codewords;
    // The check codeword count runs from 2 to 17 and may exceed the array's length. Whatever the
    // outcome, the codewords must stay within 0..928.
    CorrectPdf417Errors(Field(), 2 + static_cast<int32_t>(next(16)), {}, &copy);
    for (int32_t c : copy) ASSERT_TRUE(c >= 0 && c < 929);
  }
}

TEST(KdTreeTest, NearestMatchesBruteForce) {
  const std::vector<int8_t> points = RandomPoints(500, 7);
  // A leaf size of 4 spreads the 500 points over many leaves, so the search has to return to
  // queued branches.
  KdTreeBuilder builder(4);
  for (int32_t i = 0; i < 500; ++i) builder.AddPoint(&points[8 * i], i);
  const std::unique_ptr<KdTree> tree = builder.Build();
  const std::vector<int8_t> queries = RandomPoints(200, 99);
  for (int32_t q = 0; q < 200; ++q) {
    const int8_t* query = &queries[8 * q];
    int32_t best = INT32_MAX;
    for (int32_t i = 0; i < 500; ++i) {
      int32_t d = 0;
      for (int32_t k = 0; k < 8; ++k)
        d += (query[k] - points[8 * i + k]) * (query[k] - points[8 * i + k]);
      best = std::min(best, d);
    }
    KdMatch match;
    tree->Nearest(query, INT32_MAX, INT32_MAX, &match);
    ASSERT_NE(match.value, nullptr);
    // Distances are compared, not values, since two points can be equally near.
    EXPECT_EQ(match.distance, best) << q;
  }
  // A stored point finds itself; a bound of 0 finds nothing.
  KdMatch self;
  tree->Nearest(&points[8 * 123], INT32_MAX, INT32_MAX, &self);
  EXPECT_EQ(self.distance, 0);
  KdMatch none;
  // 77 is a marker: Nearest writes to the match only when it finds a point, and a squared distance
  // of 0 is not below a bound of 0.
  none.distance = 77;
  tree->Nearest(&points[8 * 123], 0, INT32_MAX, &none);
  EXPECT_EQ(none.value, nullptr);
  EXPECT_EQ(none.distance, 77);
}

// With no dimension varying, ChooseSplit returns false and all 40 points share one leaf in the
// order added, despite the leaf size of 2.
TEST(KdTreeTest, EqualPointsFormOneLeaf) {
  KdTreeBuilder builder(2);
  const int8_t same[8] = {1, 2, 3, 4, 5, 6, 7, 8};
  for (int32_t i = 0; i < 40; ++i) builder.AddPoint(same, i);
  const std::unique_ptr<KdTree> tree = builder.Build();
  KdMatch match;
  tree->Nearest(same, INT32_MAX, INT32_MAX, &match);
  ASSERT_NE(match.value, nullptr);
  EXPECT_EQ(*match.value, 0);  // the first of equally near points
}

// Element widths in pixels of a table pattern at `scale` pixels a module.
void Widths(uint32_t pattern, int32_t scale, int32_t widths[8]) {
  int32_t modules[8];
  PatternElementWidths(static_cast<int32_t>(pattern), modules);
  for (int32_t k = 0; k < 8; ++k) widths[k] = modules[k] * scale;
}

TEST(CodewordMatcherTest, ExactAndNearPatterns) {
  EXPECT_EQ(CodewordFromPattern(0x1025e), 768);
  EXPECT_EQ(CodewordFromPattern(0x1ffff), -1);
  EXPECT_EQ(CodewordFromPattern(0x10000), -1);
  for (int32_t i = 0; i < kPdf417PatternCount; i += 7) {
    const uint32_t pattern = kPdf417Patterns[i];
    int32_t w[8];
    for (int32_t scale : {1, 3, 5}) {
      Widths(pattern, scale, w);
      ASSERT_EQ(CodewordPatternFromWidths(w), static_cast<int32_t>(pattern)) << i;
    }
    // One element one pixel too wide at 3 pixels a module.
    for (int32_t k = 0; k < 8; ++k) {
      Widths(pattern, 3, w);
      w[k] += 1;
      // The extra pixel makes the total 52 instead of 51. It moves a normalised width by at most
      // about 5 units, while a whole module is 15, so the original pattern is still expected.
      ASSERT_EQ(CodewordPatternFromWidths(w), static_cast<int32_t>(pattern)) << i << " " << k;
    }
  }
}

TEST(CodewordMatcherTest, ClustersAndValuesCoverTheTable) {
  // Every codeword appears once in each cluster, and the cluster computed
  // from the element widths agrees with the table's numbering.
  std::vector<int32_t> seen(3 * 929, 0);
  for (int32_t i = 0; i < kPdf417PatternCount; ++i) {
    int32_t m[8];
    PatternElementWidths(static_cast<int32_t>(kPdf417Patterns[i]), m);
    // Only the bars count. The 9 keeps the dividend from going negative: with 17 modules and each
    // element at least 1, the difference is never below 2 - 11 = -9.
    const int32_t bucket = (m[0] - m[2] + m[4] - m[6] + 9) % 9;
    const int32_t n = kPdf417PatternNumbers[i] - 1;
    // The integer division comes first: n = 929..1857 gives 1 * 3 = 3.
    EXPECT_EQ(bucket, n / 929 * 3) << i;
    EXPECT_EQ(CodewordFromPattern(static_cast<int32_t>(kPdf417Patterns[i])), n % 929);
    ++seen[n];
  }
  for (int32_t v : seen) ASSERT_EQ(v, 1);
}

TEST(CodewordGridTest, ValueVotesTieGoesToTheSmallest) {
  ValueVotes votes;
  EXPECT_TRUE(votes.MostVoted().empty());
  votes.Add(9);
  votes.Add(4);
  votes.Add(9);
  votes.Add(4);
  votes.Add(6);
  // 9 and 4 tie with two votes and both come back, lowest first; 6 has only one.
  EXPECT_EQ(votes.MostVoted(), (std::vector<int32_t>{4, 9}));
}

// A left indicator column with one hit per row for a symbol of `rows` rows,
// `columns` columns and error-correction level `ec`.
CodewordColumn LeftIndicators(int32_t rows, int32_t columns, int32_t ec) {
  CodewordColumn column;
  column.is_left = true;
  for (int32_t r = 0; r < rows; ++r) {
    CodewordHit hit;
    // Rows go in groups of three. For 10 rows, 5 columns and level 3 the kinds are 3, 9 and 4, so
    // row 4 gets 30 * 1 + 9 = 39. The row count follows as 3 * 3 + 0 + 1 = 10.
    const int32_t base = 30 * (r / 3);
    const int32_t kinds[3] = {(rows - 1) / 3, ec * 3 + (rows - 1) % 3, columns - 1};
    hit.value = base + kinds[r % 3];
    // The bucket tells which kind of indicator the value is; row_number keeps its default of -1.
    hit.bucket = (r % 3) * 3;
    column.hits.push_back(hit);
  }
  return column;
}

TEST(CodewordGridTest, SymbolDimensionsFromIndicators) {
  struct Case {
    int32_t rows, columns, ec;
    bool ok;
  };
  // The first two cases are the smallest and largest row count, column count and level of PDF417.
  // With 2 rows there is no row of the third kind, so no indicator states the column count.
  const Case cases[] = {
      {3, 1, 0, true},
      {90, 30, 8, true},
      {10, 5, 3, true},
      {2, 4, 1, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.rows);
    CodewordColumn column = LeftIndicators(c.rows, c.columns, c.ec);
    const std::optional<SymbolDimensions> d = ReadSymbolDimensions(&column);
    ASSERT_EQ(d.has_value(), c.ok);
    if (!c.ok) continue;
    EXPECT_EQ(d->row_count, c.rows);
    EXPECT_EQ(d->column_count, c.columns);
    EXPECT_EQ(d->ec_level, c.ec);
    for (const CodewordHit& hit : column.hits) EXPECT_FALSE(hit.empty());
  }
  // A stray indicator that disagrees is dropped, the rest kept.
  CodewordColumn column = LeftIndicators(12, 6, 2);
  // Rows 2, 5, 8 and 11 carry the column count, so 6 columns still wins by three votes to one.
  column.hits[2].value += 1;  // a column count of 7
  const std::optional<SymbolDimensions> d = ReadSymbolDimensions(&column);
  ASSERT_TRUE(d.has_value());
  EXPECT_EQ(d->column_count, 6);
  EXPECT_TRUE(column.hits[2].empty());
  EXPECT_FALSE(column.hits[5].empty());
}

}  // namespace
}  // namespace barcode
