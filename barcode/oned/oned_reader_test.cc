// The line scan, the readers' own rules and the confirmation table, on
// lines built from libzint rows and from code values.
#include "barcode/oned/oned_reader.h"

#include <zint.h>

#include <string>
#include <vector>

#include "barcode/oned/codabar_reader.h"
#include "barcode/oned/code128_reader.h"
#include "barcode/oned/code39_reader.h"
#include "barcode/oned/code93_reader.h"
#include "barcode/oned/itf_reader.h"
#include "barcode/oned/upc_ean_reader.h"
#include "barcode/testing/render.h"
#include "gtest/gtest.h"

namespace barcode {
namespace {

using Pixels = std::vector<bool>;  // one scan line, true = dark

// The middle row of a libzint render at 2 pixels per module, with its
// quiet margin.
Pixels ZintRow(int symbology, const std::string& data, int input_mode = DATA_MODE) {
  testing::RenderOptions options;
  options.input_mode = input_mode;
  // This margin is in pixels and sits on both sides of the symbol, so two rows joined end to end
  // have 60 light pixels between their symbols.
  options.margin = 30;
  testing::RenderedImage image;
  std::string error;
  // A failed render is recorded with libzint's message, but the function goes on and still returns
  // a row, so later failures in the same test may follow from this one.
  EXPECT_TRUE(testing::RenderBarcode(symbology, data, options, &image, &error)) << error;
  Pixels row(image.width);
  for (int32_t x = 0; x < image.width; ++x) {
    row[x] = image.pixels[(image.height / 2) * image.width + x] < 128;
  }
  return row;
}

// Code 128 from code values: start, data, the computed check, the stop.
Pixels Code128Row(const std::vector<int>& codes, int check_offset = 0) {
  // The 24 light pixels are 12 modules at the 2 pixels per module that put draws, enough for the
  // 10-module quiet zone of Code 128.
  Pixels row(24, false);
  auto put = [&](const int32_t* widths, int count) {
    // Even elements are bars and odd ones are spaces. A six-element character therefore ends in a
    // space and the next can follow directly, while the seven-element stop ends in a bar and needs
    // the light pixels after it.
    for (int e = 0; e < count; ++e) row.insert(row.end(), 2 * widths[e], e % 2 == 0);
  };
  // The start code counts once and each later code is weighted by its position. For {105, 12, 34}
  // the sum is 105 + 12 + 2*34 = 185, which gives check code 82 (mod 103). The list must hold at
  // least the start code.
  int sum = codes[0];
  for (size_t i = 0; i < codes.size(); ++i) {
    put(oned::kCode128Patterns[codes[i]], 6);
    if (i > 0) sum += codes[i] * static_cast<int>(i);
  }
  // A nonzero offset draws a well-formed character with the wrong value, so a rejection tests the
  // checksum and not the pattern match. Codes {104, 33, 34, 35} sum to 310, or 1 mod 103, and
  // offset 1 draws code 2 instead.
  put(oned::kCode128Patterns[(sum + check_offset) % 103], 6);
  static const int32_t kStop[7] = {2, 3, 3, 1, 1, 1, 2};
  put(kStop, 7);
  row.insert(row.end(), 24, false);
  return row;
}

// The first row is taken by value and extended, so the caller's row keeps its length. Both quiet
// margins are kept and meet as one light run.
Pixels Concat(Pixels a, const Pixels& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

Pixels Mirror(Pixels row) { return Pixels(row.rbegin(), row.rend()); }

// An image whose first `lines` rows are `row` (the others blank).
RunLengthImage ImageOf(const Pixels& row, int lines, int height = 0) {
  RunLengthImage image;
  image.Init(static_cast<int32_t>(row.size()), height > 0 ? height : lines);
  for (int y = 0; y < lines; ++y) {
    for (size_t x = 0; x < row.size(); ++x) {
      if (row[x]) image.Set(static_cast<int32_t>(x), y);
    }
  }
  // The runs are derived from the pixels, so this has to come after the last Set call.
  image.ComputeRowRuns();
  return image;
}

// The run list is returned by value, so it remains valid after the temporary image is gone.
RunList LineOf(const Pixels& row) { return ImageOf(row, 1).row_runs[0]; }

// The rows are identical, so a symbol is seen once per row and its confirmations should equal
// `lines`. With formats 0 every reader runs, and a stray hit from another symbology shows up as an
// extra result.
std::vector<BarcodeCandidate> Scan(const Pixels& row, int lines, int32_t formats = 0) {
  RecognitionOptions options;
  options.barcode_formats = formats;
  std::vector<BarcodeCandidate> out;
  OneDReader::ScanLines(ImageOf(row, lines), options, &out);
  return out;
}

// The order of the hits is kept, so comparing these lists also checks the order in which symbols
// were reported.
std::vector<std::string> Values(const std::vector<BarcodeCandidate>& hits) {
  std::vector<std::string> v;
  for (const BarcodeCandidate& h : hits) v.push_back(h.rawValue);
  return v;
}

TEST(OneDReaderTest, ConfirmationTable) {
  // Most rows sit on either side of a threshold. Code 39 and Code 93 values of up to four
  // characters need (5 - length) * 2 sightings: 2 for length 4, 4 for length 3, and 10 for an
  // empty value. From length 5 on, one is enough.
  const struct {
    int32_t format;
    int length;
    int32_t confirmations;
    bool kept;
  } cases[] = {
      {kFormatCode39, 5, 1, true},   {kFormatCode39, 4, 1, false}, {kFormatCode39, 4, 2, true},
      {kFormatCode39, 3, 3, false},  {kFormatCode39, 3, 4, true},  {kFormatCode39, 2, 5, false},
      {kFormatCode39, 2, 6, true},   {kFormatCode93, 1, 7, false}, {kFormatCode93, 1, 8, true},
      {kFormatCode93, 0, 9, false},  {kFormatCode93, 0, 10, true}, {kFormatCode93, 4, 1, false},
      {kFormatCodabar, 9, 1, false}, {kFormatCodabar, 9, 2, true}, {kFormatEan8, 8, 2, false},
      {kFormatEan8, 8, 3, true},     {kFormatUpcE, 8, 2, false},   {kFormatUpcE, 8, 3, true},
      {kFormatCode128, 2, 1, true},  {kFormatEan13, 13, 1, true},  {kFormatItf, 6, 1, true},
      {kFormatUpcA, 12, 1, true},
  };
  for (const auto& c : cases) {
    BarcodeCandidate hit;
    hit.format = c.format;
    // The characters themselves do not matter, because the rule looks at the format, the length
    // and the confirmations.
    hit.rawValue.assign(c.length, '1');
    hit.confirmations = c.confirmations;
    EXPECT_EQ(OneDReader::IsConfirmed(hit), c.kept)
        << c.format << " length " << c.length << " seen " << c.confirmations;
  }
}

// The same rules end to end: a symbol drawn on k rows counts k.
TEST(OneDReaderTest, SymbolsNeedTheirLinesEndToEnd) {
  // The pairs give the largest row count that is still refused and the next one, which is
  // accepted. EAN-13 and Code 128 have no such threshold and pass on a single row.
  const struct {
    const char* name;
    Pixels row;
    int lines;
    bool kept;
  } cases[] = {
      {"code39_4_on_1", ZintRow(BARCODE_CODE39, "AB12"), 1, false},
      {"code39_4_on_2", ZintRow(BARCODE_CODE39, "AB12"), 2, true},
      {"code39_3_on_3", ZintRow(BARCODE_CODE39, "AB1"), 3, false},
      {"code39_3_on_4", ZintRow(BARCODE_CODE39, "AB1"), 4, true},
      {"code93_3_on_3", ZintRow(BARCODE_CODE93, "AB1"), 3, false},
      {"code93_3_on_4", ZintRow(BARCODE_CODE93, "AB1"), 4, true},
      {"codabar_on_1", ZintRow(BARCODE_CODABAR, "A1234567B"), 1, false},
      {"codabar_on_2", ZintRow(BARCODE_CODABAR, "A1234567B"), 2, true},
      {"ean8_on_2", ZintRow(BARCODE_EANX, "9638507"), 2, false},
      {"ean8_on_3", ZintRow(BARCODE_EANX, "9638507"), 3, true},
      {"upce_on_2", ZintRow(BARCODE_UPCE, "0123456"), 2, false},
      {"upce_on_3", ZintRow(BARCODE_UPCE, "0123456"), 3, true},
      {"ean13_on_1", ZintRow(BARCODE_EANX, "590123412345"), 1, true},
      {"code128_on_1", ZintRow(BARCODE_CODE128, "Zq"), 1, true},
  };
  for (const auto& c : cases) {
    const std::vector<BarcodeCandidate> out = Scan(c.row, c.lines);
    EXPECT_EQ(out.size(), c.kept ? 1u : 0u) << c.name;
    // The guard keeps out[0] valid for the cases that expect no hit. Merging adds a count and two
    // end points per row, so a symbol on 4 rows has 4 confirmations and 8 points.
    if (!out.empty()) {
      EXPECT_EQ(out[0].confirmations, c.lines) << c.name;
      EXPECT_EQ(out[0].points.size(), 2u * c.lines) << c.name;
    }
  }
}

TEST(OneDReaderTest, UpsideDownSymbolIsReadMirroredWithMirroredPoints) {
  // An EAN-13 at x = 100 of a 640-pixel line, and the same line reversed.
  Pixels row(100, false);
  row = Concat(row, ZintRow(BARCODE_EANX, "590123412345"));
  // Padding the right side to 640 leaves the symbol off centre, so a position that was not
  // mirrored back would differ from the expected one.
  row.resize(640, false);
  const std::vector<BarcodeCandidate> forward = Scan(row, 1);
  const std::vector<BarcodeCandidate> mirrored = Scan(Mirror(row), 1);
  ASSERT_EQ(forward.size(), 1u);
  ASSERT_EQ(mirrored.size(), 1u);
  EXPECT_EQ(mirrored[0].rawValue, "5901234123457");
  // ScanLines maps x to length - x - 1 and does not swap the points, so point 0 is still the start
  // of the symbol, now at its right end. A start at 130 would become 509.
  EXPECT_EQ(mirrored[0].points[0].x, 639 - forward[0].points[0].x);
  EXPECT_EQ(mirrored[0].points[1].x, 639 - forward[0].points[1].x);
}

TEST(OneDReaderTest, UpcAIsDroppedWhenOnlyEan13IsRequested) {
  // UPC-A has the same bars as an EAN-13 with a leading 0, so a request for EAN-13 does run the
  // reader that finds it. ReadLine then drops the hit because its format was not requested.
  const Pixels row = ZintRow(BARCODE_UPCA, "03600029145");
  EXPECT_TRUE(Scan(row, 1, kFormatEan13).empty());
  EXPECT_EQ(Values(Scan(row, 1, kFormatUpcA)), std::vector<std::string>{"036000291452"});
  EXPECT_EQ(Values(Scan(row, 1, 0)), std::vector<std::string>{"036000291452"});
}

// Two symbols on one line are two hits, each with its own two end points.
TEST(OneDReaderTest, EverySymbolOnALineIsItsOwnHit) {
  // The ITF row also exercises the search by alignment. Its 87 runs put the first symbol at run 1
  // and the second at run 49. With e = 83 the alignments are 8 and 0, so the first start tries end
  // positions 75, 65, 55 and then 45, its own end, and the second start finds its end at 83 at
  // once.
  const struct {
    const char* name;
    Pixels row;
    std::vector<std::string> values;
  } cases[] = {
      {"code128",
       Concat(ZintRow(BARCODE_CODE128, "Left"), ZintRow(BARCODE_CODE128, "Right")),
       {"Left", "Right"}},
      {"code39",
       Concat(ZintRow(BARCODE_CODE39, "LEFT1"), ZintRow(BARCODE_CODE39, "RIGHT")),
       {"LEFT1", "RIGHT"}},
      {"codabar",
       Concat(ZintRow(BARCODE_CODABAR, "A12345678B"), ZintRow(BARCODE_CODABAR, "C87654321D")),
       {"A12345678B", "C87654321D"}},
      {"code93",
       Concat(ZintRow(BARCODE_CODE93, "LEFT9"), ZintRow(BARCODE_CODE93, "RIGHT")),
       {"LEFT9", "RIGHT"}},
      {"itf",
       Concat(ZintRow(BARCODE_C25INTER, "12345678"), ZintRow(BARCODE_C25INTER, "876543")),
       {"12345678", "876543"}},
      // UPC/EAN stops after its first symbol.
      {"ean13_then_ean8",
       Concat(ZintRow(BARCODE_EANX, "590123412345"), ZintRow(BARCODE_EANX, "9638507")),
       {"5901234123457"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    RecognitionOptions all;
    std::vector<BarcodeCandidate> hits;
    // ReadLine applies neither the confirmation rule nor the mirrored pass, so one line is enough
    // here, even for Codabar.
    OneDReader::ReadLine(LineOf(c.row), all, &hits);
    EXPECT_EQ(Values(hits), c.values);
    for (size_t i = 0; i < hits.size(); ++i) {
      ASSERT_EQ(hits[i].points.size(), 2u);
      if (i > 0) {
        // Each symbol must begin to the right of where the one before it ended. A hit that joined
        // the start of one symbol to the end of the next would break this.
        EXPECT_GT(hits[i].points[0].x, hits[i - 1].points[1].x);
      }
    }
  }
}

TEST(Code128ReaderTest, CodeSequences) {
  // Values 103, 104 and 105 start sets A, B and C. Code 102 is FNC1, which becomes the prefix ]C1
  // in first place and byte 0x1d later on. Code 98 in set B shifts a single character to set A, so
  // 65 gives 0x01 and the following 34 is read in set B again. The literals are split before "B"
  // because a hex escape would otherwise take it as another digit.
  const struct {
    const char* name;
    std::vector<int> codes;  // start and data; the check is computed
    int check_offset;
    std::vector<std::string> values;
  } cases[] = {
      {"set_c_digits", {105, 12, 34}, 0, {"1234"}},
      {"fnc1_first", {105, 102, 12, 34}, 0, {"]C11234"}},
      {"fnc1_later",
       {104, 33, 102, 34},
       0,
       {"A\x1d"
        "B"}},
      // 105 + 98 = 203 = 100 mod 103: the check character is "switch to B".
      {"check_is_a_switch", {105, 98}, 0, {"98"}},
      // 104 + 33 + 2*34 = 205 = 102 mod 103: the check character is FNC1,
      // whose byte must not stay in the value.
      {"check_is_fnc1", {104, 33, 34}, 0, {"AB"}},
      {"shift_reads_one_char_in_a",
       {104, 33, 98, 65, 34},
       0,
       {"A\x01"
        "B"}},
      {"set_a_controls", {103, 33, 64, 95}, 0, {"A\x00\x1f"}},
      {"one_byte_not_reported", {104, 33}, 0, {}},
      {"wrong_check", {104, 33, 34, 35}, 1, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<BarcodeCandidate> hits;
    oned::Code128Reader(LineOf(Code128Row(c.codes, c.check_offset)), &hits);
    std::vector<std::string> want;
    for (const std::string& v : c.values) want.push_back(v);
    // The value in the table is built from a C string and stops at its NUL, which leaves just "A".
    // The expected three bytes are therefore set here with an explicit length.
    if (std::string(c.name) == "set_a_controls") want = {std::string("A\0\x1f", 3)};
    EXPECT_EQ(Values(hits), want);
  }
}

TEST(OneDReaderTest, ReaderLengthRules) {
  Pixels filler;  // thin bars after a symbol: the rules must not depend on what follows
  filler.assign(40, false);
  // This adds 80 pixels in runs of one pixel, so the line has plenty of runs after the symbol. The
  // "alone" cases have none to spare and test that a reader does not ask for more runs than its
  // shortest symbol takes.
  for (int i = 0; i < 40; ++i) {
    filler.push_back(true);
    filler.push_back(false);
  }
  // For ITF the limit follows from the run count. Six digits take 4 + 30 + 3 runs plus the two
  // margins, 39 in all, so c = 1 passes c + 36 < n. Four digits give 29 runs and the loop is not
  // entered.
  const struct {
    const char* name;
    Pixels row;
    std::vector<std::string> values;
  } cases[] = {
      {"codabar_6_chars", Concat(ZintRow(BARCODE_CODABAR, "A1234B"), filler), {"A1234B"}},
      {"codabar_5_chars", Concat(ZintRow(BARCODE_CODABAR, "A123B"), filler), {}},
      {"codabar_6_chars_alone", ZintRow(BARCODE_CODABAR, "A1234B"), {"A1234B"}},
      {"codabar_7_chars_alone", ZintRow(BARCODE_CODABAR, "A40156B"), {"A40156B"}},
      {"codabar_5_chars_alone", ZintRow(BARCODE_CODABAR, "A123B"), {}},
      {"code39_2_chars", ZintRow(BARCODE_CODE39, "AB"), {"AB"}},
      {"code39_1_char", ZintRow(BARCODE_CODE39, "A"), {}},
      {"itf_4", ZintRow(BARCODE_C25INTER, "1234"), {}},
      {"itf_6", ZintRow(BARCODE_C25INTER, "123456"), {"123456"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const RunList line = LineOf(c.row);
    std::vector<BarcodeCandidate> hits;
    // The four readers append to one list, so each case also requires that the other three find
    // nothing in the symbol.
    oned::CodabarReader(line, &hits);
    oned::Code39Reader(line, &hits);
    oned::ItfReader(line, &hits);
    oned::Code93Reader(line, &hits);
    EXPECT_EQ(Values(hits), c.values);
  }
}

TEST(OneDReaderTest, Code39WithoutStopYieldsNothing) {
  Pixels row = ZintRow(BARCODE_CODE39, "ABC");
  // Cut the line inside the stop character (the last 30 + 2*13 pixels).
  row.resize(row.size() - 30 - 20);
  // The light margin is put back, so the incomplete stop is what makes the reader refuse the line,
  // and not a missing quiet zone.
  row.insert(row.end(), 30, false);
  std::vector<BarcodeCandidate> hits;
  oned::Code39Reader(LineOf(row), &hits);
  EXPECT_TRUE(hits.empty());
}

TEST(Code93Test, ChecksAndFullAscii) {
  // "TEST93" with its check characters C = '+', K = '6'.
  EXPECT_TRUE(oned::Code93CheckOk("TEST93+6", 6, 20));
  // With T=29, E=14, S=28, the weighted sum for C is 3 + 18 + 87 + 112 + 70 + 174 = 464, or 41 mod
  // 47, which is '+'. K also covers C: 41 + 6 + 27 + 116 + 140 + 84 + 203 = 617, or 6 mod 47.
  EXPECT_TRUE(oned::Code93CheckOk("TEST93+6", 7, 15));
  EXPECT_FALSE(oned::Code93CheckOk("TEST93+7", 7, 15));
  EXPECT_FALSE(oned::Code93CheckOk("TEST94+6", 6, 20));
  // The NUL that "bU" yields is built with an explicit length, since a literal would give an empty
  // string. The last three cases fail: (/) does not shift P, a shift ends the value, and ($) does
  // not shift a digit.
  const struct {
    std::string in;
    bool ok;
    std::string out;
  } cases[] = {
      {"bA", true, "\x1b"}, {"bK", true, "["},
      {"aA", true, "\x01"}, {"bU", true, std::string(1, '\0')},
      {"bV", true, "@"},    {"bZ", true, "\x7f"},
      {"cZ", true, ":"},    {"cO", true, "/"},
      {"dZ", true, "z"},    {"AB", true, "AB"},
      {"cP", false, ""},    {"b", false, ""},
      {"a1", false, ""},
  };
  for (const auto& c : cases) {
    std::string out;
    EXPECT_EQ(oned::DecodeCode93FullAscii(c.in, &out), c.ok) << c.in;
    if (c.ok) {
      EXPECT_EQ(out, c.out) << c.in;
    }
  }
}

TEST(UpcEanTest, ChecksumAndExpansion) {
  // Digits are weighted 1, 3, 1, 3 from the right and must sum to a multiple of 10; 5901234123457
  // gives 90. Empty input and input with a non-digit are refused.
  const struct {
    std::string digits;
    bool ok;
  } sums[] = {{"5901234123457", true},
              {"5901234123458", false},
              {"96385074", true},
              {"036000291452", true},
              {"", false},
              {"12a4", false}};
  for (const auto& c : sums) EXPECT_EQ(oned::EanChecksumOk(c.digits), c.ok) << c.digits;
  // The digit before the check digit selects where the zeros go. In 01234565 it is 6, so it
  // follows 12345 and four zeros; in 04252635 it is 3, so 425 is followed by five zeros and 26. An
  // input of the wrong length expands to an empty string.
  const struct {
    std::string upce, upca;
  } expansions[] = {{"01234565", "012345000065"},
                    {"04252635", "042500000265"},
                    {"01234505", "012000003455"},
                    {"01234545", "012340000055"},
                    {"0123", ""}};
  for (const auto& c : expansions) EXPECT_EQ(oned::ExpandUpcE(c.upce), c.upca) << c.upce;
}

}  // namespace
}  // namespace barcode

namespace barcode {
namespace {

// Lines of random runs (short and long, some starting dark) must never make
// a reader read past its line; under a checked build this finds any stray
// index.
TEST(OneDReaderTest, RandomLinesAreReadSafely) {
  // The seed is fixed, so each run of the test sees the same 300 lines and a failure can be
  // repeated.
  uint32_t state = 99;
  auto next = [&state](uint32_t n) {
    state = state * 1664525u + 1013904223u;
    // The low bits of a generator that wraps at a power of two repeat quickly, so they are dropped
    // before the remainder is taken. `n` must not be zero.
    return (state >> 8) % n;
  };
  RecognitionOptions all;
  for (int round = 0; round < 300; ++round) {
    Pixels row;
    const int runs = static_cast<int>(next(200));
    bool dark = next(2) == 1;
    for (int r = 0; r < runs; ++r) {
      // Every third round draws runs of 1 to 12 pixels and the others 1 to 4, which mixes lines
      // with wide gaps and lines that are dense throughout.
      row.insert(row.end(), 1 + next(round % 3 == 0 ? 12 : 4), dark);
      dark = !dark;
    }
    // The run count can be 0, and this keeps the image at least one pixel wide.
    if (row.empty()) row.push_back(false);
    const RunList line = LineOf(row);
    RunList mirrored;
    line.Reversed(&mirrored);
    std::vector<BarcodeCandidate> hits;
    OneDReader::ReadLine(line, all, &hits);
    OneDReader::ReadLine(mirrored, all, &hits);
    for (const BarcodeCandidate& h : hits) {
      // Hits from both directions go into one list and may merge, so a hit can have more than two
      // points, but they come in pairs.
      ASSERT_EQ(h.points.size() % 2, 0u);
      for (const BarcodePoint& p : h.points) {
        EXPECT_GE(p.x, 0);
        // A point may lie one past the last pixel, hence the inclusive bound. Points from the
        // mirrored line are not mapped back, but that line has the same width and the same limits
        // hold.
        EXPECT_LE(p.x, static_cast<float>(row.size()));
      }
    }
  }
}

}  // namespace
}  // namespace barcode
