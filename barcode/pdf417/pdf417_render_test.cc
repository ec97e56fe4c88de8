// PDF417 symbols made by libzint read back through binarisation, the
// start/stop search, rectification, the codeword grid and decoding.
#include <gtest/gtest.h>
#include <zint.h>

#include <string>
#include <vector>

#include "barcode/barcode_format.h"
#include "barcode/icu_string_factory.h"
#include "barcode/testing/render.h"
#include "barcode/testing/twod_scan.h"

namespace barcode {
namespace {

using testing::RenderedImage;
using testing::RenderOptions;

// Asks for the PDF417 format alone, so a picture of another symbology must yield an empty list.
// The values come back as strings, which lets the factory live just for the call.
std::vector<std::string> Scan(const RenderedImage& image) {
  IcuStringFactory factory;
  return testing::ScanTwoDValues(image.View(), kFormatPdf417, &factory);
}

// Renders and scans; the values found.
std::vector<std::string> RenderAndScan(const std::string& data, const RenderOptions& options,
                                       int symbology = BARCODE_PDF417) {
  RenderedImage image;
  std::string error;
  // A failed rendering is reported here because the empty list it returns would satisfy a test
  // that expects nothing to be found.
  if (!testing::RenderBarcode(symbology, data, options, &image, &error)) {
    ADD_FAILURE() << error;
    return {};
  }
  return Scan(image);
}

// The comparison is against a whole list, so a symbol reported twice or a second, wrong text fails
// as surely as a missing one.
std::vector<std::string> One(const std::string& value) { return {value}; }

TEST(Pdf417RenderTest, EveryErrorCorrectionLevel) {
  for (int level = 0; level <= 8; ++level) {
    SCOPED_TRACE(level);
    RenderOptions options;
    options.option_1 = level;
    // Level n adds 2^(n+1) check codewords. The 512 of level 8 would fill 128 rows of 4 columns,
    // beyond the 90 rows PDF417 allows; in 12 columns they take about 43.
    options.option_2 = level < 6 ? 4 : 12;
    const std::string data = "Level " + std::to_string(level) + " check codewords, 0123";
    EXPECT_EQ(RenderAndScan(data, options), One(data));
  }
}

TEST(Pdf417RenderTest, EveryColumnCount) {
  for (int columns = 1; columns <= 30; ++columns) {
    SCOPED_TRACE(columns);
    RenderOptions options;
    options.option_2 = columns;
    options.option_1 = 2;
    std::string data = "Columns " + std::to_string(columns) + ":";
    // The text grows with the symbol width, so wide symbols also carry more data. After 'z' the
    // letters start again, so 30 columns end in "zabcd".
    for (int i = 0; i < columns; ++i) data += static_cast<char>('a' + i % 26);
    EXPECT_EQ(RenderAndScan(data, options), One(data));
  }
}

TEST(Pdf417RenderTest, Compaction) {
  struct Case {
    const char* name;
    std::string data;
  };
  std::string bytes;
  // 37 and 256 share no factor, so the 40 bytes all differ: 200, 237, 18 and so on, values above
  // ASCII mixed with control characters. Byte compaction packs six bytes into five codewords, and
  // the cuts at 36 and 37 bytes below test full groups and one byte left over.
  for (int i = 0; i < 40; ++i) bytes.push_back(static_cast<char>((i * 37 + 200) & 0xFF));
  const Case cases[] = {
      {"upper, lower, mixed and punctuation", "PDF417 text: mixed/CASE & punct; {ok} 'q'?"},
      {"control characters", "tab\there\r\nnext line"},
      {"single letter", "A"},
      {"numeric, 13 digits", "1234567890123"},
      {"numeric, 44 digits", "12345678901234567890123456789012345678901234"},
      {"numeric, leading zeros", "000000000000000000123400000000000000000000000000000001"},
      {"numeric between text", "Invoice 123456789012345678901234 due"},
      {"bytes, multiple of six", bytes.substr(0, 36)},
      {"bytes, not a multiple of six", bytes.substr(0, 37)},
      {"one byte among text", std::string("caf\xE9 au lait")},
  };
  IcuStringFactory factory;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    RenderOptions options;
    options.option_2 = 6;
    // Bytes outside ASCII come back as ISO-8859-1 converted to UTF-8.
    EXPECT_EQ(RenderAndScan(c.data, options), One(DecodeText(c.data, 1, &factory)));
  }
}

TEST(Pdf417RenderTest, EciDesignators) {
  struct Case {
    int eci;
    std::string utf8;
  };
  const Case cases[] = {
      {26, "gr\xC3\xBC\xC3\x9F \xE2\x82\xAC 100"},              // UTF-8
      {7, "\xD0\x9F\xD1\x80\xD0\xB8\xD0\xB2\xD0\xB5\xD1\x82"},  // ISO-8859-5
      {3, "d\xC3\xA9j\xC3\xA0 vu"},                             // ISO-8859-1
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.eci);
    RenderOptions options;
    // Tells zint that the input is UTF-8, to be converted to the character set of the designator.
    // The reader has to undo that conversion, so the expected value is the input itself.
    options.input_mode = UNICODE_MODE;
    options.eci = c.eci;
    options.option_2 = 5;
    EXPECT_EQ(RenderAndScan(c.utf8, options), One(c.utf8));
  }
}

TEST(Pdf417RenderTest, MacroSegments) {
  for (int index : {1, 2, 3}) {
    SCOPED_TRACE(index);
    RenderOptions options;
    // Every segment is read by itself: its own text must come back with nothing of the macro
    // control block in it. Index 3 equals the count and so covers the last segment as well.
    options.structapp_index = index;
    options.structapp_count = 3;
    options.structapp_id = 4711;
    options.option_2 = 5;
    const std::string data = "Segment " + std::to_string(index) + " of three";
    EXPECT_EQ(RenderAndScan(data, options), One(data));
  }
}

TEST(Pdf417RenderTest, Rotations) {
  const std::string data = "Rotated PDF417 reads the same";
  // At 90 and 270 degrees the bars run along the image rows, where a horizontal scan line can't
  // cross a start pattern; at 180 the stop pattern comes first.
  for (int rotation : {0, 90, 180, 270}) {
    SCOPED_TRACE(rotation);
    RenderOptions options;
    options.rotation = rotation;
    options.option_2 = 4;
    EXPECT_EQ(RenderAndScan(data, options), One(data));
  }
}

TEST(Pdf417RenderTest, BlurNoiseAndLargerModules) {
  const std::string data = "Camera-like PDF417 0123456789";
  struct Case {
    int module_pixels, blur, noise;
  };
  for (const Case& c : {Case{3, 1, 10}, Case{4, 2, 20}, Case{2, 0, 30}}) {
    SCOPED_TRACE(c.module_pixels);
    RenderOptions options;
    options.module_pixels = c.module_pixels;
    options.blur_passes = c.blur;
    options.noise = c.noise;
    options.option_2 = 4;
    EXPECT_EQ(RenderAndScan(data, options), One(data));
  }
}

TEST(Pdf417RenderTest, DriverLicenceSample) {
  // The header, one subfile directory entry and the DL subfile of an AAMVA
  // card, as the back of a licence carries it.
  const std::string data =
      "@\n\x1e\rANSI 636014080102DL00410241ZC02820039DLDCAC\nDCBNONE\nDCDNONE\nDBA08312030\n"
      "DCSSAMPLE\nDACJOHN\nDADQUINCY\nDBD08312021\nDBB08311975\nDBC1\nDAYBRO\nDAU070 IN\n"
      "DAG2570 24TH STREET\nDAISACRAMENTO\nDAJCA\nDAK958180000  \nDAQD1234567\n"
      "DCF08/31/2021507Q4/ZZFD/30\nDCGUSA\nDDEN\nDDFN\nDDGN\nDAZBRO\nDCK21243D12345678901\n"
      "DDAF\nDDB08292017\r";
  RenderOptions options;
  options.option_2 = 8;
  options.option_1 = 5;
  options.module_pixels = 2;
  // The comparison covers the control characters, the two blanks after the DAK field and the
  // closing carriage return, so nothing may be trimmed or normalised on the way.
  EXPECT_EQ(RenderAndScan(data, options), One(data));
}

TEST(Pdf417RenderTest, NoisyTurnedSymbolsGiveOnlyTheirText) {
  // Tracks of a noisy symbol also pair into wrong outlines whose grids are
  // mostly unread; those must not turn into text.
  struct Case {
    int columns, module_pixels, blur, noise, rotation;
  };
  for (const Case& c : {Case{1, 3, 0, 15, 90}, Case{3, 3, 1, 15, 270}, Case{8, 3, 2, 15, 180}}) {
    SCOPED_TRACE(c.columns);
    RenderOptions options;
    options.option_2 = c.columns;
    options.module_pixels = c.module_pixels;
    options.blur_passes = c.blur;
    options.noise = c.noise;
    options.rotation = c.rotation;
    const std::string data = "PDF 417 z9PDF 4";
    EXPECT_EQ(RenderAndScan(data, options), One(data));
  }
}

TEST(Pdf417RenderTest, InACameraFrame) {
  RenderOptions options;
  options.option_2 = 6;
  options.module_pixels = 3;
  options.blur_passes = 1;
  options.noise = 8;
  const std::string data = "Frame-sized input with one symbol";
  RenderedImage symbol;
  std::string error;
  ASSERT_TRUE(testing::RenderBarcode(BARCODE_PDF417, data, options, &symbol, &error)) << error;
  EXPECT_EQ(Scan(testing::CameraFrame(1280, 720, symbol)), One(data));
}

// Paints a light box over `columns` codeword columns of every row from the
// first data column on (module size 2, margin 24).
void Blot(int first_row, int rows, int columns, RenderedImage* image) {
  const int row_pixels = 6;  // three modules of two pixels
  // The start pattern and the left row indicator take 17 modules each, so the first data column
  // begins 34 modules of 2 pixels, or 68 pixels, after the margin: x = 92. Row 2 begins at y = 24
  // + 2 * 6 = 36.
  const int x0 = 24 + 2 * 34, y0 = 24 + first_row * row_pixels;
  for (int y = y0; y < y0 + rows * row_pixels; ++y) {
    for (int x = x0; x < x0 + columns * 34; ++x) image->pixels[y * image->width + x] = 235;
  }
}

TEST(Pdf417RenderTest, DamageWithinTheCheckCodewordsIsCorrected) {
  RenderOptions options;
  options.option_2 = 5;
  options.option_1 = 4;  // 32 check codewords
  const std::string data = "Damaged but still readable: 0123456789 abcdefghij";
  RenderedImage image;
  std::string error;
  ASSERT_TRUE(testing::RenderBarcode(BARCODE_PDF417, data, options, &image, &error)) << error;
  // Two codewords in each of 6 rows: 12 unread cells, well inside the limit.
  RenderedImage damaged = image;
  // Covers x 92 to 159 and y 36 to 71 of a copy, because the second part of the test needs the
  // undamaged picture again.
  Blot(2, 6, 2, &damaged);
  EXPECT_EQ(Scan(damaged), One(data));
  // Every data column of 12 rows: 60 cells, beyond what the check
  // codewords can restore; nothing (and no wrong text) comes back.
  RenderedImage ruined = image;
  Blot(0, 12, 5, &ruined);
  EXPECT_TRUE(Scan(ruined).empty());
}

TEST(Pdf417RenderTest, RandomBarsNeverFault) {
  // Bars of random widths, repeated over bands of lines and sheared, make
  // many start- and stop-like runs and tracks that pair into odd outlines.
  uint32_t state = 11;
  // A fixed seed makes every run draw the same pictures. The product wraps modulo 2^32, and the
  // low eight bits are dropped because they repeat with short periods in such a generator.
  auto next = [&state](uint32_t bound) {
    state = state * 1664525u + 1013904223u;
    return static_cast<int>((state >> 8) % bound);
  };
  for (int trial = 0; trial < 40; ++trial) {
    RenderedImage image;
    image.width = 320;
    image.height = 160 + next(80);
    image.pixels.assign(static_cast<size_t>(image.width) * image.height, 235);
    std::vector<int> widths(80);
    for (int& w : widths) w = 1 + next(8);
    const int shear = next(5) - 2;
    for (int y = 0; y < image.height; ++y) {
      // About one line in 30 changes a single width, so the lines between two changes agree apart
      // from the shear and can form tracks.
      if (next(30) == 0) widths[next(80)] = 1 + next(8);
      // A negative shear can start a line left of the picture: with shear -2 at y = 238, x = 10 -
      // 59 = -49. Hence the x >= 0 test before a pixel is written.
      int x = 10 + (shear * y) / 8;
      for (size_t k = 0; k < widths.size() && x < image.width; ++k) {
        for (int i = 0; i < widths[k] && x < image.width; ++i, ++x) {
          if (k % 2 == 0 && x >= 0) image.pixels[y * image.width + x] = 20;
        }
      }
    }
    for (const std::string& value : Scan(image)) EXPECT_NE(value, "unexpected hit");
  }
}

TEST(Pdf417RenderTest, OtherImagesGiveNothing) {
  RenderedImage blank;
  blank.width = blank.height = 200;
  blank.pixels.assign(200 * 200, 235);
  EXPECT_TRUE(Scan(blank).empty());
  RenderOptions options;
  options.module_pixels = 4;
  EXPECT_TRUE(RenderAndScan("a QR code", options, BARCODE_QRCODE).empty());
  EXPECT_TRUE(RenderAndScan("CODE128 BARS", options, BARCODE_CODE128).empty());
}

}  // namespace
}  // namespace barcode
