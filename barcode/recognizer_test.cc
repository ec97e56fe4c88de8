/*
 * Tests the recogniser at two levels. The first group passes fake readers that note each call or
 * return fixed hits, which pins down the readers chosen, their order, the column runs each
 * binarisation offers and the handling of column hits, with nothing decoded. The second group
 * draws symbols with libzint, the square encoders or a module grid, pastes some on a larger
 * canvas, degrades others with blur or specks, and sends them through the default readers to check
 * values, parsed content, order and corners. Small helpers build the images and call the entry
 * point.
 */
#include "barcode/recognizer.h"

#include <zint.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "barcode/icu_string_factory.h"
#include "barcode/square/testing/square_encoder.h"
#include "barcode/testing/render.h"
#include "gtest/gtest.h"

namespace barcode {
namespace {

using testing::RenderedImage;
using testing::RenderOptions;

// ---------------------------------------------------------------------------
// Which readers run on which binarisation: recorders in place of the readers.

std::vector<std::string>* g_calls = nullptr;

// Tells how many columns have runs from the index, which Init sets to -1 and ComputeColumnRuns
// sets to the column number. With a step of 4, columns 0, 4, 8 are filled, so column 0 is set
// while column 1 is still -1. The size check comes first because column 1 is read below; an image
// less than two columns wide counts as "none".
std::string Columns(const RunLengthImage& image) {
  if (image.column_runs.size() < 2 || image.column_runs[0].index < 0) return "none";
  return image.column_runs[1].index < 0 ? "every4" : "all";
}

// Builds one line per reader call, such as "1d T F=20 every4": the reader, T for a transposed
// image, the formats in hex, then the column state. A null `options` leaves out the F part, for
// readers whose signature has no options.
void Record(const RunLengthImage& image, const char* reader, const RecognitionOptions* options) {
  std::string call = reader;
  if (image.transposed) call += " T";
  if (options != nullptr) {
    // Sixteen bytes are enough: 3 characters of prefix, at most 8 hex digits and the terminator
    // make 12.
    char f[16];
    std::snprintf(f, sizeof(f), " F=%x", options->barcode_formats);
    call += f;
  }
  call += " " + Columns(image);
  g_calls->push_back(call);
}

// ReaderSet holds plain function pointers, so these lambdas cannot capture a list and report
// through g_calls instead. It must point at a live list during a run, because Record dereferences
// it unchecked. None of them adds a candidate, so each recorded run proceeds as if no symbol had
// been read.
const ReaderSet kRecorders = {
    [](const RunLengthImage& i, const RecognitionOptions& o, std::vector<BarcodeCandidate>*) {
      Record(i, "1d", &o);
    },
    [](const RunLengthImage& i, StringFactory*, std::vector<BarcodeCandidate>*) {
      Record(i, "qr", nullptr);
    },
    [](const RunLengthImage& i, std::vector<BarcodeCandidate>*) { Record(i, "sq4000", nullptr); },
    [](const RunLengthImage& i, const BarcodeImage&, const RecognitionOptions& o,
       std::vector<BarcodeCandidate>*) { Record(i, "dm", &o); },
    [](const RunLengthImage& i, const RecognitionOptions& o, std::vector<BarcodeCandidate>*) {
      Record(i, "aztec", &o);
    },
    [](const RunLengthImage& i, std::vector<BarcodeCandidate>*) { Record(i, "sq8000", nullptr); },
    [](const RunLengthImage& i, const BarcodeImage&, StringFactory*,
       std::vector<BarcodeCandidate>*) { Record(i, "pdf417", nullptr); },
};

// Returns the reader calls of one run in order. g_calls points at the local list only while the
// recogniser runs and is cleared before the list goes out of scope.
std::vector<std::string> Calls(int32_t size, int32_t formats) {
  std::vector<uint8_t> pixels(static_cast<size_t>(size) * size, 200);
  // Every third pixel is dark, so the image holds two greys. At size 64 the pattern shifts from
  // row to row, as 64 is not a multiple of 3: row 0 is dark at columns 0, 3, 6, row 1 at 2, 5, 8.
  // Size 30 gives vertical stripes.
  for (size_t i = 0; i < pixels.size(); i += 3) pixels[i] = 20;
  std::vector<std::string> calls;
  g_calls = &calls;
  RecognitionOptions options;
  options.barcode_formats = formats;
  std::vector<BarcodeResult> results;
  RecognizeBarcodes(BarcodeImage{pixels.data(), size, size, size}, options, &results, kRecorders);
  g_calls = nullptr;
  EXPECT_TRUE(results.empty());
  return calls;
}

TEST(RecognizerPassesTest, ReadersPerFormatSet) {
  using V = std::vector<std::string>;
  // One full pass over the standard formats. The in-house readers are absent because formats 0
  // does not select them.
  const V all_every4 = {"1d F=0 every4",    "1d T F=0 every4", "qr every4",      "dm F=0 every4",
                        "aztec F=0 every4", "pdf417 every4",   "pdf417 T every4"};
  V everything = {"1d F=0 all",    "1d T F=0 all", "qr all",      "dm F=0 all",
                  "aztec F=0 all", "pdf417 all",   "pdf417 T all"};
  // The pass with all columns comes first and the one with every fourth column second; with the
  // three calls added below, 17 calls are expected.
  everything.insert(everything.end(), all_every4.begin(), all_every4.end());
  // With no matrix symbol read, a last look for each on a single threshold.
  everything.insert(everything.end(), {"qr none", "dm F=0 none", "aztec F=0 none"});
  // Lists are compared whole, so a missing, extra or reordered call fails the case. The formats
  // handed on can differ between passes: for 0x4020 the 1D reader sees F=4020, then F=20, then
  // F=4020 again, and the 0x4000 reader is left out of the middle pass. Column runs follow the
  // request too: 0x100 alone expects none, 0x800 alone expects all.
  const struct {
    int32_t size, formats;
    V calls;
  } kCases[] = {
      {64, 0x100, {"qr none", "qr none"}},
      {64, 0, everything},
      {64, 0x4000, {"sq4000 none", "sq4000 none"}},
      {64, 0x20, {"1d F=20 every4", "1d T F=20 every4", "1d F=20 every4", "1d T F=20 every4"}},
      {64, 0x8010, {"dm F=8010 none", "sq8000 none", "dm F=8010 none"}},
      {64, 0x800, {"pdf417 all", "pdf417 T all"}},
      {64, 0x1800, {"aztec F=1800 all", "pdf417 all", "pdf417 T all", "aztec F=1800 none"}},
      {64,
       0x4020,
       {"1d F=4020 every4", "1d T F=4020 every4", "sq4000 every4", "1d F=20 every4",
        "1d T F=20 every4", "1d F=4020 none", "1d T F=4020 none", "sq4000 none"}},
      // The block binariser refuses images under 40 x 40: pass 1 reads nothing.
      {30, 0, all_every4},
      {30, 0x100, {}},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(::testing::Message() << c.size << " px, formats 0x" << std::hex << c.formats);
    EXPECT_EQ(Calls(c.size, c.formats), c.calls);
  }
}

TEST(RecognizerPassesTest, BadImagesReadNothing) {
  std::vector<uint8_t> pixels(64 * 64, 128);
  // In turn: no pixels, width 0, height 0, a stride one byte short of the width, and a negative
  // width.
  const BarcodeImage kBad[] = {
      {nullptr, 64, 64, 64},       {pixels.data(), 0, 64, 64},  {pixels.data(), 64, 0, 64},
      {pixels.data(), 64, 64, 63}, {pixels.data(), -1, 64, 64},
  };
  for (const BarcodeImage& image : kBad) {
    std::vector<std::string> calls;
    // The list is set even though no call is expected: a recorder that did run would then fail the
    // check below rather than write through a null pointer.
    g_calls = &calls;
    std::vector<BarcodeResult> results;
    RecognizeBarcodes(image, RecognitionOptions(), &results, kRecorders);
    g_calls = nullptr;
    EXPECT_TRUE(calls.empty());
    EXPECT_TRUE(results.empty());
  }
}

// Column hits come back in image coordinates, merged into the list, with the
// transposed flag cleared.
TEST(RecognizerPassesTest, ColumnHitsAreSwappedBack) {
  // The request below selects only 1D, QR and PDF417, so the other four entries can be null;
  // calling one of them would crash the test.
  const ReaderSet readers = {
      [](const RunLengthImage& image, const RecognitionOptions&,
         std::vector<BarcodeCandidate>* out) {
        BarcodeCandidate c;
        c.format = kFormatCode128;
        c.rawValue = image.transposed ? "column" : "row";
        c.points = {{10, 70}, {90, 70}};
        c.confirmations = 2;
        out->push_back(c);
      },
      [](const RunLengthImage& image, StringFactory*, std::vector<BarcodeCandidate>*) {
        // QR runs between the 1D column scan and the PDF417 reader, so it sees whether the flag
        // was cleared in between.
        EXPECT_FALSE(image.transposed);
      },
      nullptr,
      nullptr,
      nullptr,
      nullptr,
      [](const RunLengthImage& image, const BarcodeImage& grey, StringFactory*,
         std::vector<BarcodeCandidate>* out) {
        // The grey image is 7 pixels wide and the run-length image 64, so the width tells which
        // size the reader was handed.
        EXPECT_EQ(grey.width, 7);
        BarcodeCandidate c;
        c.format = kFormatPdf417;
        c.rawValue = image.transposed ? "pdf column" : "pdf row";
        c.points = {{1, 2}, {3, 4}, {5, 6}, {7, 8}};
        out->push_back(c);
      },
  };
  RunLengthImage rli;
  // The fake readers look at no pixels, so an image with no dark pixel will do.
  rli.Init(64, 64);
  std::vector<uint8_t> pixels(7 * 7);
  std::vector<BarcodeCandidate> list;
  RecognitionOptions options;
  options.barcode_formats = kFormatCode128 | kFormatQrCode | kFormatPdf417;
  RunReaders(&rli, BarcodeImage{pixels.data(), 7, 7, 7}, options, &list, readers);
  EXPECT_FALSE(rli.transposed);
  ASSERT_EQ(list.size(), 4u);
  EXPECT_EQ(list[0].rawValue, "row");
  // The 1D reader reports (10, 70) and (90, 70) on both calls. The row hit keeps them; the column
  // hit must arrive as (70, 10) and (70, 90).
  EXPECT_EQ(list[0].points[0].x, 10);
  EXPECT_EQ(list[1].rawValue, "column");
  EXPECT_EQ(list[1].points[0].x, 70);
  EXPECT_EQ(list[1].points[0].y, 10);
  EXPECT_EQ(list[1].points[1].y, 90);
  EXPECT_EQ(list[2].rawValue, "pdf row");
  EXPECT_EQ(list[3].rawValue, "pdf column");
  // Reported as (7, 8). Checking the last of four points shows that the swap covers the whole
  // list, not just the two ends a 1D hit has.
  EXPECT_EQ(list[3].points[3].x, 8);
  EXPECT_EQ(list[3].points[3].y, 7);
}

// ---------------------------------------------------------------------------
// The real readers on symbols rendered by libzint.

RenderedImage RenderSymbol(int symbology, const std::string& data, int module_pixels) {
  // The margin is 16 pixels whatever the module size, so tests can find the symbol's edges by
  // adding or subtracting 16.
  RenderOptions options;
  options.module_pixels = module_pixels;
  options.margin = 16;
  RenderedImage image;
  std::string error;
  // EXPECT rather than ASSERT, because gtest's fatal checks need a function returning void. After
  // a failed render the caller carries on with whatever `image` holds.
  EXPECT_TRUE(testing::RenderBarcode(symbology, data, options, &image, &error)) << error;
  return image;
}

RenderedImage Canvas(int32_t width, int32_t height) {
  RenderedImage canvas;
  canvas.width = width;
  canvas.height = height;
  canvas.pixels.assign(static_cast<size_t>(width) * height, 235);
  return canvas;
}

// Runs the default readers. The factory lives on this stack frame, which is long enough because
// the recogniser keeps no pointer to it after returning.
std::vector<BarcodeResult> Recognize(const RenderedImage& image, int32_t formats = 0) {
  IcuStringFactory factory;
  RecognitionOptions options;
  options.barcode_formats = formats;
  options.string_factory = &factory;
  std::vector<BarcodeResult> results;
  RecognizeBarcodes(image.View(), options, &results);
  return results;
}

// Expects an upright symbol, with corners clockwise from the top left.
void ExpectCornersNear(const BarcodeResult& r, float left, float top, float right, float bottom,
                       float tolerance) {
  // Stops this helper before the loop indexes a short list; the calling test itself continues.
  ASSERT_EQ(r.cornerPoints.size(), 4u);
  const float want[4][2] = {{left, top}, {right, top}, {right, bottom}, {left, bottom}};
  for (int i = 0; i < 4; ++i) {
    EXPECT_NEAR(r.cornerPoints[i].x, want[i][0], tolerance) << "corner " << i;
    EXPECT_NEAR(r.cornerPoints[i].y, want[i][1], tolerance) << "corner " << i;
  }
}

TEST(RecognizerTest, QrPhoneNumberWithCorners) {
  const RenderedImage qr = RenderSymbol(BARCODE_QRCODE, "TEL:+1234", 4);
  RenderedImage canvas = Canvas(320, 240);
  // With its 16-pixel margin the symbol starts at (116, 66). The tolerance of 4 used below is one
  // module.
  testing::Paste(qr, 100, 50, &canvas);
  // Formats 0 runs the other standard readers as well, so a single result also shows that none of
  // them adds a false hit.
  for (int32_t formats : {0, static_cast<int>(kFormatQrCode)}) {
    SCOPED_TRACE(formats);
    const std::vector<BarcodeResult> results = Recognize(canvas, formats);
    ASSERT_EQ(results.size(), 1u);  // found in both passes, kept once
    const BarcodeResult& r = results[0];
    EXPECT_EQ(r.format, kFormatQrCode);
    EXPECT_EQ(r.rawValue, "TEL:+1234");
    EXPECT_EQ(r.valueFormat, kValuePhone);
    EXPECT_EQ(r.displayValue, "+1234");
    EXPECT_EQ(r.phone.number, "+1234");
    EXPECT_EQ(r.phone.type, 0);
    // The symbol's modules span the rendered image without its margin.
    ExpectCornersNear(r, 100 + 16, 50 + 16, 100 + qr.width - 16, 50 + qr.height - 16, 4);
  }
}

// A 7-pixel horizontal motion blur over 4-pixel modules leaves the light
// modules between dark ones a mid grey that the block thresholds take as
// dark. DataMatrix (oblong and square) and Aztec read, on their own and in a
// camera frame, for the format alone and for every format.
TEST(RecognizerTest, MatrixSymbolsUnderMotionBlur) {
  const struct {
    int symbology;
    const char* data;
    int32_t format;
  } kCases[] = {
      {BARCODE_DATAMATRIX, "DataMatrix 0123456789", kFormatDataMatrix},
      {BARCODE_DATAMATRIX, "Hello", kFormatDataMatrix},
      {BARCODE_AZTEC, "Aztec symbol 42", kFormatAztec},
  };
  for (const auto& c : kCases) {
    const RenderedImage sharp = RenderSymbol(c.symbology, c.data, 4);
    const RenderedImage blurred = testing::HorizontalMotionBlur(sharp, 7);
    const RenderedImage frame = testing::CameraFrame(1280, 720, blurred);
    const RenderedImage& small = blurred;
    // Each symbol is read four times: alone and in the frame, each with its own format and with 0.
    for (const RenderedImage* image : {&small, &frame}) {
      for (int32_t formats : {c.format, 0}) {
        SCOPED_TRACE(::testing::Message()
                     << c.data << " in " << image->width << " px, formats " << formats);
        const std::vector<BarcodeResult> results = Recognize(*image, formats);
        ASSERT_EQ(results.size(), 1u);
        EXPECT_EQ(results[0].format, c.format);
        EXPECT_EQ(results[0].rawValue, c.data);
      }
    }
  }
}

TEST(RecognizerTest, IsbnOnOneDScan) {
  // libzint gets 12 digits and adds the check digit: the weighted sum is 93, so 7 completes it to
  // 100. The prefix 978 is what makes the value an ISBN rather than a product.
  const RenderedImage ean = RenderSymbol(BARCODE_EANX, "978030640615", 2);
  RenderedImage canvas = Canvas(320, 200);
  testing::Paste(ean, 60, 40, &canvas);
  const std::vector<BarcodeResult> results = Recognize(canvas, kFormatEan13);
  ASSERT_EQ(results.size(), 1u);
  const BarcodeResult& r = results[0];
  EXPECT_EQ(r.format, kFormatEan13);
  EXPECT_EQ(r.rawValue, "9780306406157");
  EXPECT_EQ(r.valueFormat, kValueIsbn);
  EXPECT_EQ(r.displayValue, "9780306406157");
  ASSERT_EQ(r.cornerPoints.size(), 4u);
  // Top-left, top-right, bottom-right, bottom-left inside the symbol.
  EXPECT_LT(r.cornerPoints[0].x, r.cornerPoints[1].x);
  // Only the order of the corners and a bounding box are checked, since scan lines need not reach
  // the top and bottom of the bars. The slack of 4 pixels is two modules.
  EXPECT_LT(r.cornerPoints[0].y, r.cornerPoints[3].y);
  EXPECT_LT(r.cornerPoints[1].y, r.cornerPoints[2].y);
  for (const BarcodePoint& p : r.cornerPoints) {
    EXPECT_GE(p.x, 60 + 16 - 4);
    EXPECT_LE(p.x, 60 + ean.width - 16 + 4);
    EXPECT_GE(p.y, 40 + 16 - 4);
    EXPECT_LE(p.y, 40 + ean.height - 16 + 4);
  }
}

TEST(RecognizerTest, SeveralSymbolsQrFirstThenByCentre) {
  RenderedImage canvas = Canvas(640, 480);
  // The DataMatrix sits in the middle, the EAN-13 near the bottom edge, two
  // QR codes in the corners.
  testing::Paste(RenderSymbol(BARCODE_QRCODE, "WIFI:S:Home;T:WPA;P:secret;;", 3), 10, 10, &canvas);
  // Both QR Codes lie farther from the centre (320, 240) than the other two symbols, so they can
  // lead the list only by the QR-first rule.
  testing::Paste(RenderSymbol(BARCODE_QRCODE, "geo:47.6,-122.3", 3), 480, 10, &canvas);
  const RenderedImage dm = RenderSymbol(BARCODE_DATAMATRIX, "plain text", 4);
  testing::Paste(dm, (640 - dm.width) / 2, (480 - dm.height) / 2, &canvas);
  testing::Paste(RenderSymbol(BARCODE_EANX, "400638133393", 2), 200, 330, &canvas);
  const std::vector<BarcodeResult> results = Recognize(canvas);
  std::vector<std::string> values;
  for (const BarcodeResult& r : results) values.push_back(r.rawValue);
  ASSERT_EQ(values.size(), 4u);
  EXPECT_EQ(results[0].format, kFormatQrCode);
  EXPECT_EQ(results[1].format, kFormatQrCode);
  EXPECT_EQ(values[2], "plain text");
  EXPECT_EQ(results[2].format, kFormatDataMatrix);
  EXPECT_EQ(results[2].valueFormat, kValueText);
  EXPECT_EQ(values[3], "4006381333931");
  EXPECT_EQ(results[3].valueFormat, kValueProduct);
  // The order of the two QR Codes is not asserted, so their contents are matched by value format
  // instead of by index.
  for (const BarcodeResult& r : results) {
    if (r.valueFormat == kValueWifi) {
      EXPECT_EQ(r.wifi.ssid, "Home");
      EXPECT_EQ(r.wifi.password, "secret");
      EXPECT_EQ(r.wifi.encryptionType, 2);
    } else if (r.valueFormat == kValueGeo) {
      EXPECT_DOUBLE_EQ(r.geoPoint.lat, 47.6);
      EXPECT_DOUBLE_EQ(r.geoPoint.lng, -122.3);
    }
  }
}

// A module grid drawn as a printer would: `module_pixels` a module, a quiet
// zone of `margin` modules, print and paper greys of its own.
RenderedImage DrawGrid(const std::vector<uint8_t>& grid, int width, int height, int module_pixels,
                       int margin, uint8_t dark, uint8_t light) {
  // `width`, `height` and `margin` count modules. A 21-module grid with margin 4 at 4 pixels a
  // module gives (21 + 8) * 4 = 116 pixels a side.
  RenderedImage image;
  image.width = (width + 2 * margin) * module_pixels;
  image.height = (height + 2 * margin) * module_pixels;
  image.pixels.assign(static_cast<size_t>(image.width) * image.height, light);
  for (int y = 0; y < height * module_pixels; ++y) {
    for (int x = 0; x < width * module_pixels; ++x) {
      // Walks the symbol's pixels and divides back to the module: pixel 9 at 4 pixels a module
      // belongs to module 2. The margin is added only to the target position.
      if (grid[static_cast<size_t>(y / module_pixels) * width + x / module_pixels] != 0) {
        image.pixels[static_cast<size_t>(y + margin * module_pixels) * image.width + x +
                     margin * module_pixels] = dark;
      }
    }
  }
  return image;
}

// A QR Code ("Speck 42", level L) as another encoder than libzint lays out
// its modules: '#' dark.
const char* const kOtherEncoderQr[] = {
    "#######...#.#.#######", "#.....#.#.#.#.#.....#", "#.###.#.#.##..#.###.#",
    "#.###.#.....#.#.###.#", "#.###.#.#####.#.###.#", "#.....#.###...#.....#",
    "#######.#.#.#.#######", "........#............", "##.#..##..###.###.##.",
    ".#.##...####.#..##..#", "#.....###..#.#....#.#", ".##.....###.####.#...",
    "####.##...##..###...#", "........###..##....#.", "#######.##.##.#.#.##.",
    "#.....#..##...##...#.", "#.###.#..#..###....#.", "#.###.#.#.#..####..##",
    "#.###.#...##.##.##..#", "#.....#.#..##........", "#######.###..#...#.#.",
};

// Dust, print specks and hot pixels: a share of a symbol's pixels pure black
// or white. Every symbology reads through them with the value of the clean
// symbol, whether libzint renders it or its module grid is drawn with other
// greys and module sizes (and a second encoder's QR Code).
TEST(RecognizerTest, SpeckedSymbolsRead) {
  const struct {
    int symbology;
    const char* data;
    int32_t format;
  } kCases[] = {
      {BARCODE_CODE128, "Speck 128-42", kFormatCode128},
      {BARCODE_CODE39, "SPECK39", kFormatCode39},
      {BARCODE_CODE93, "SPECK93", kFormatCode93},
      {BARCODE_CODABAR, "A40156B", kFormatCodabar},
      {BARCODE_EANX, "590123412345", kFormatEan13},
      {BARCODE_EANX, "9638507", kFormatEan8},
      {BARCODE_UPCE, "0123456", kFormatUpcE},
      {BARCODE_UPCA, "03600029145", kFormatUpcA},
      {BARCODE_C25INTER, "12345678", kFormatItf},
      {BARCODE_QRCODE, "https://example.test/specks", kFormatQrCode},
      {BARCODE_DATAMATRIX, "DataMatrix specks 0123", kFormatDataMatrix},
      {BARCODE_AZTEC, "Aztec specks 42", kFormatAztec},
      {BARCODE_PDF417, "PDF417 with specks", kFormatPdf417},
  };
  // Holds no expected text, because some symbologies add to their input: EAN-13 data 590123412345
  // reads back with its check digit 7. The clean image's own result serves as the reference.
  struct Symbol {
    std::string name;
    int32_t format;
    RenderedImage image;
  };
  std::vector<Symbol> symbols;
  for (const auto& c : kCases) {
    symbols.push_back(
        {std::string(c.data) + " rendered", c.format, RenderSymbol(c.symbology, c.data, 3)});
    RenderOptions options;
    std::vector<uint8_t> grid;
    int width = 0, height = 0;
    std::string error;
    ASSERT_TRUE(
        testing::RenderModuleGrid(c.symbology, c.data, options, &grid, &width, &height, &error))
        << error;
    // Same modules as the rendered symbol, but 4 pixels wide instead of 3, with a 10-module quiet
    // zone and greys 40 and 215.
    symbols.push_back(
        {std::string(c.data) + " drawn", c.format, DrawGrid(grid, width, height, 4, 10, 40, 215)});
  }
  std::vector<uint8_t> qr;
  for (const char* row : kOtherEncoderQr) {
    for (const char* p = row; *p != 0; ++p) qr.push_back(*p == '#');
  }
  symbols.push_back({"other encoder's QR", kFormatQrCode, DrawGrid(qr, 21, 21, 4, 4, 30, 225)});

  for (const Symbol& symbol : symbols) {
    const std::vector<BarcodeResult> clean = Recognize(symbol.image);
    // Fatal, because clean[0] is used from here on. Thirteen cases drawn two ways plus the extra
    // QR Code make 27 symbols, each then read with nine speck patterns.
    ASSERT_EQ(clean.size(), 1u) << symbol.name;
    ASSERT_EQ(clean[0].format, symbol.format) << symbol.name;
    for (double fraction : {0.02, 0.04, 0.06}) {
      for (uint32_t seed : {1u, 2u, 3u}) {
        SCOPED_TRACE(::testing::Message()
                     << symbol.name << ", " << fraction * 100 << "% specks, seed " << seed);
        const std::vector<BarcodeResult> results =
            Recognize(testing::Specked(symbol.image, fraction, seed));
        // ITF has no check character, and a line whose bars specks cut
        // short is kept as a shorter symbol on its own; the whole value
        // must still be read.
        bool whole = false;
        for (const BarcodeResult& r : results) {
          EXPECT_EQ(r.format, symbol.format);
          if (r.rawValue == clean[0].rawValue) {
            whole = true;
          } else {
            // A shorter ITF value must be a prefix of the whole one: for 12345678 a hit of 1234
            // passes and 3456 fails. For any other format a differing value is an error.
            EXPECT_EQ(r.format, kFormatItf) << r.rawValue;
            EXPECT_EQ(clean[0].rawValue.compare(0, r.rawValue.size(), r.rawValue), 0) << r.rawValue;
          }
        }
        // Needed because the loop above checks nothing when the result list is empty.
        EXPECT_TRUE(whole);
      }
    }
  }
}

TEST(RecognizerTest, BlankImageGivesNothing) {
  EXPECT_TRUE(Recognize(Canvas(200, 150)).empty());
  // Below 40 x 40 the block binariser takes no part, so this size covers the remaining passes on
  // an even image.
  EXPECT_TRUE(Recognize(Canvas(20, 20)).empty());
}

// The in-house symbologies run only when their own bit asks for them.
TEST(RecognizerTest, InHouseSymbologiesOnlyOnRequest) {
  using testing::SquareRenderOptions;
  using testing::SquareWords;
  // The function pointers let both symbologies share one loop.
  const struct {
    int32_t format;
    std::string text;
    bool (*encode)(const std::string&, int32_t, int32_t, SquareWords*);
    testing::SquareDrawing (*draw)(const SquareWords&);
  } kCases[] = {
      {kFormatInHouse4000, "Hello-World_", testing::EncodeSquare4000, testing::DrawSquare4000},
      {kFormatInHouse8000, "Hello0World9", testing::EncodeSquare8000, testing::DrawSquare8000},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.text);
    SquareWords words;
    ASSERT_TRUE(c.encode(c.text, 0, 0, &words));
    SquareRenderOptions o;
    o.size = 240;
    BarcodePoint corners[4];
    const RenderedImage image = testing::RenderSquareDrawing(c.draw(words), o, corners);
    // Formats 0 must yield nothing at all, so this also catches a standard reader that mistakes
    // the drawing for its own symbol.
    EXPECT_TRUE(Recognize(image, 0).empty());
    const std::vector<BarcodeResult> results = Recognize(image, c.format);
    ASSERT_EQ(results.size(), 1u);
    EXPECT_EQ(results[0].format, c.format);
    EXPECT_EQ(results[0].rawValue, c.text);
    EXPECT_EQ(results[0].valueFormat, kValueText);
    EXPECT_EQ(results[0].displayValue, c.text);
    // Corners 0 and 2, the top left and bottom right, describe the whole box because the drawing
    // is upright.
    ExpectCornersNear(results[0], corners[0].x, corners[0].y, corners[2].x, corners[2].y, 4);
  }
}

TEST(RecognizerTest, AamvaDriverLicenceInPdf417) {
  const std::string text =
      "@\n\x1e\rANSI 636000090001DL00310071DLDAQD1234567\nDCSDOE\nDACJOHN\nDBB19800101\n"
      "DAG1 MAIN ST\nDAIANYTOWN\nDAJCA\r";
  RenderOptions options;
  options.module_pixels = 2;
  RenderedImage pdf;
  std::string error;
  ASSERT_TRUE(testing::RenderBarcode(BARCODE_PDF417, text, options, &pdf, &error)) << error;
  const std::vector<BarcodeResult> results = Recognize(pdf, kFormatPdf417);
  ASSERT_EQ(results.size(), 1u);
  const BarcodeResult& r = results[0];
  EXPECT_EQ(r.format, kFormatPdf417);
  // The raw value keeps the header and control characters; only the parsed fields below are
  // stripped of them.
  EXPECT_EQ(r.rawValue, text);
  EXPECT_EQ(r.valueFormat, kValueDriverLicense);
  // Built from the record type and the names in elements DCS and DAC. The fields below drop their
  // three-letter codes: DAQD1234567 gives D1234567.
  EXPECT_EQ(r.displayValue, "DL DOE JOHN");
  EXPECT_EQ(r.driverLicense.licenseNumber, "D1234567");
  EXPECT_EQ(r.driverLicense.birthDate, "19800101");
  EXPECT_EQ(r.driverLicense.addressCity, "ANYTOWN");
  ExpectCornersNear(r, 24, 24, pdf.width - 24, pdf.height - 24, 6);
}

}  // namespace
}  // namespace barcode
