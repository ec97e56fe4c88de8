// QR symbols made by the encoders (libzint, and the qrencode command when
// installed) read back through binarisation, finder search and sampling.
#include <gtest/gtest.h>
#include <zint.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "barcode/binarizer.h"
#include "barcode/icu_string_factory.h"
#include "barcode/qr/qr_reader.h"
#include "barcode/qr/qr_version.h"
#include "barcode/recognizer.h"
#include "barcode/testing/render.h"
#include "barcode/testing/twod_scan.h"

namespace barcode {
namespace {

using testing::RenderedImage;
using testing::RenderOptions;

// Asks for QR Code alone, so a hit of another symbology can't satisfy or disturb an expectation.
// The values come back as plain strings, so the factory need only live for the call.
std::vector<std::string> ScanQr(const RenderedImage& image) {
  IcuStringFactory factory;
  return testing::ScanTwoDValues(image.View(), kFormatQrCode, &factory);
}

// Uses EXPECT rather than ASSERT, because gtest's ASSERT macros need a function that returns void.
// After a failed render the caller therefore goes on with whatever the image holds.
RenderedImage RenderQr(const std::string& data, RenderOptions options) {
  RenderedImage image;
  std::string error;
  EXPECT_TRUE(testing::RenderBarcode(BARCODE_QRCODE, data, options, &image, &error)) << error;
  return image;
}

// Appends whole copies and then cuts to exactly `length` bytes: the 11-character "level H 33 " at
// length 300 grows to 308 and is cut back. `unit` must not be empty, or the loop would never end,
// and a multi-byte character could be split by the cut.
std::string Repeat(const std::string& unit, size_t length) {
  std::string s;
  while (s.size() < length) s += unit;
  s.resize(length);
  return s;
}

TEST(QrRenderTest, VersionsAndLevels) {
  // Data sized to land in the requested version; zint picks modes itself.
  for (int version = 1; version <= 40; version += (version < 10 ? 1 : 3)) {
    for (int level = 1; level <= 4; ++level) {
      // Versions 1 to 3 run at all four levels. Above that only even sums remain, such as levels 2
      // and 4 for version 4 and levels 1 and 3 for version 5. The step of 3 from version 10 on
      // flips the parity each time, so both pairs keep being covered.
      if ((version + level) % 2 == 1 && version > 3) continue;  // half the grid
      SCOPED_TRACE(::testing::Message() << "version " << version << " level " << level);
      RenderOptions options;
      options.option_1 = level;
      options.option_2 = version;
      // Version 40 is 177 modules wide, so 3 pixels per module keep it at 531 pixels where 4 would
      // take 708.
      options.module_pixels = version > 20 ? 3 : 4;
      // Filled to the capacity of byte mode at this version and level.
      const QrEcBlocks& blocks = QrVersion::ForNumber(version)->ec_blocks[level - 1];
      int data_codewords = 0;
      for (const QrEcBlockGroup& g : blocks.groups) data_codewords += g.count * g.data_codewords;
      // Byte mode spends 4 bits on the mode and 8 or 16 on the length, at most 20 bits, so three
      // codewords fewer always fit. Version 40 at level M has 18 * 47 + 31 * 48 = 2334 data
      // codewords and gets 2331 characters.
      const std::string data =
          Repeat("v" + std::to_string(version) + " Mixed data 0123456789 abc ", data_codewords - 3);
      // Comparing the whole list also fails on a symbol reported twice.
      EXPECT_EQ(ScanQr(RenderQr(data, options)), std::vector<std::string>{data});
    }
  }
}

TEST(QrRenderTest, ModesEciAndFnc1) {
  struct Case {
    const char* name;
    std::string data;
    int input_mode;
    // 0 asks for no ECI. Input is UTF-8 in the ECI rows too, so the reader has to convert the
    // symbol's bytes back to get the same text.
    int eci;
    int option_3;
    // Differs from `data` in the GS1 rows: the brackets are only input notation, and the
    // variable-length field 10 is closed by a 0x1D separator before 21. Fields 01 and 3103 have
    // fixed lengths, so no separator follows them.
    std::string want;
  };
  // Some literals are split after a hex escape because the escape takes every hex digit that
  // follows: "\x9F" directly before "e", or "\x1D" before "21", would be read as one longer
  // escape.
  const Case cases[] = {
      {"numeric", "314159265358979323846", DATA_MODE, 0, 0, "314159265358979323846"},
      {"alphanumeric", "HELLO WORLD $%*+-./:", DATA_MODE, 0, 0, "HELLO WORLD $%*+-./:"},
      {"byte utf-8",
       "gr\xC3\xBC\xC3\x9F"
       "e",
       UNICODE_MODE, 0, 0,
       "gr\xC3\xBC\xC3\x9F"
       "e"},
      // Kanji mode: zint takes UTF-8 and encodes Shift_JIS double-byte characters.
      {"kanji", "\xE6\xBC\xA2\xE5\xAD\x97\xE7\x82\xB9", UNICODE_MODE, 0, 0,
       "\xE6\xBC\xA2\xE5\xAD\x97\xE7\x82\xB9"},
      {"eci 26 utf-8", "\xE2\x82\xAC 5", UNICODE_MODE, 26, 0, "\xE2\x82\xAC 5"},
      {"eci 7 cyrillic", "\xD0\x96\xD1\x89", UNICODE_MODE, 7, 0, "\xD0\x96\xD1\x89"},
      {"gs1 fnc1", "[01]09521234543213[3103]000123", GS1_MODE, 0, 0,
       "010952123454321331030001"
       "23"},
      {"gs1 variable field", "[10]ABC123[21]XYZ", GS1_MODE, 0, 0,
       "10ABC123\x1D"
       "21XYZ"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    RenderOptions options;
    options.input_mode = c.input_mode;
    options.eci = c.eci;
    options.option_3 = c.option_3;
    options.module_pixels = 4;
    EXPECT_EQ(ScanQr(RenderQr(c.data, options)), std::vector<std::string>{c.want});
  }
}

// The three symbols share one id and count and differ in index, which starts at 1. Each must give
// just its own text, with neither the sequence header in it nor the parts joined.
TEST(QrRenderTest, StructuredAppendSymbolsDecodeOnTheirOwn) {
  for (int index = 1; index <= 3; ++index) {
    RenderOptions options;
    options.structapp_index = index;
    options.structapp_count = 3;
    options.structapp_id = 77;
    options.module_pixels = 4;
    const std::string part = "part " + std::to_string(index) + " of three";
    EXPECT_EQ(ScanQr(RenderQr(part, options)), std::vector<std::string>{part});
  }
}

TEST(QrRenderTest, OrientationsMirrorAndNoise) {
  RenderOptions options;
  options.module_pixels = 5;
  // Version 7 is the smallest with version information blocks and has six alignment patterns, so
  // every orientation exercises them as well.
  options.option_2 = 7;
  const std::string data = "https://example.test/orientation?x=1";
  for (int rotation : {0, 90, 180, 270}) {
    SCOPED_TRACE(rotation);
    options.rotation = rotation;
    EXPECT_EQ(ScanQr(RenderQr(data, options)), std::vector<std::string>{data});
  }
  // Mirrored: the transposed image.
  options.rotation = 0;
  const RenderedImage image = RenderQr(data, options);
  RenderedImage mirrored = image;
  // The sizes are swapped before the copy because the new width is the row stride in the loop
  // below. The pixel buffer already has the right length, as width times height is unchanged.
  mirrored.width = image.height;
  mirrored.height = image.width;
  for (int y = 0; y < image.height; ++y) {
    for (int x = 0; x < image.width; ++x) {
      // Pixel (x, y) moves to (y, x). The top-left finder stays in its corner while the other two
      // change places, which no rotation can produce.
      mirrored.pixels[x * mirrored.width + y] = image.pixels[y * image.width + x];
    }
  }
  EXPECT_EQ(ScanQr(mirrored), std::vector<std::string>{data});
  options.blur_passes = 1;
  options.noise = 30;
  EXPECT_EQ(ScanQr(RenderQr(data, options)), std::vector<std::string>{data});
}

// A 7-pixel horizontal motion blur over 4-pixel modules: the finder's light
// ring is left a mid grey (4 light pixels of 7 at best) beside the dark ring
// (3 of 7). Read by the 2D scan and by the recognition driver, in a small
// image and in a 1280x720 frame.
TEST(QrRenderTest, HorizontalMotionBlur) {
  RenderOptions options;
  options.module_pixels = 4;
  options.margin = 32;
  // With full contrast and an even average, the light ring peaks at 4/7 of 255, about 146, and the
  // dark ring sinks to 3/7, about 109. A threshold has to fall between the two for the finder to
  // survive.
  options.dark = 0;
  options.light = 255;
  const std::string data = "https://example.com/qr?id=42";
  const RenderedImage sharp = RenderQr(data, options);
  const RenderedImage blurred = testing::HorizontalMotionBlur(sharp, 7);
  const RenderedImage frame = testing::CameraFrame(1280, 720, blurred);
  const RenderedImage& small = blurred;
  for (const RenderedImage* image : {&small, &frame}) {
    SCOPED_TRACE(image->width);
    EXPECT_EQ(ScanQr(*image), std::vector<std::string>{data});
    IcuStringFactory factory;
    RecognitionOptions recognition;
    recognition.string_factory = &factory;
    std::vector<BarcodeResult> results;
    RecognizeBarcodes(image->View(), recognition, &results);
    // ASSERT, since the lines below index results[0]. More than one result would mean that hits
    // from several passes were not merged.
    ASSERT_EQ(results.size(), 1u);
    EXPECT_EQ(results[0].format, kFormatQrCode);
    EXPECT_EQ(results[0].rawValue, data);
  }
}

TEST(QrRenderTest, TwoSymbolsInOneImage) {
  RenderOptions options;
  options.module_pixels = 4;
  const RenderedImage a = RenderQr("first symbol", options);
  const RenderedImage b = RenderQr("second symbol, another size 123456789", options);
  RenderedImage canvas;
  // Leaves 5 pixels left of `a`, 10 between the symbols and 5 right of `b`, whose left edge is at
  // a.width + 15.
  canvas.width = a.width + b.width + 20;
  canvas.height = std::max(a.height, b.height) + 20;
  canvas.pixels.assign(static_cast<size_t>(canvas.width) * canvas.height, 235);
  testing::Paste(a, 5, 10, &canvas);
  testing::Paste(b, a.width + 15, 5, &canvas);
  std::vector<std::string> values = ScanQr(canvas);
  // The order in which symbols are found is not part of what is tested.
  std::sort(values.begin(), values.end());
  EXPECT_EQ(values,
            (std::vector<std::string>{"first symbol", "second symbol, another size 123456789"}));
}

TEST(QrRenderTest, DamageBeyondCapacityReportsNothing) {
  RenderOptions options;
  options.module_pixels = 4;
  options.option_1 = 1;  // L: little redundancy
  options.option_2 = 4;
  const std::string data = "a value that must never come back altered";
  RenderedImage image = RenderQr(data, options);
  // The undamaged image must read first, otherwise the empty result at the end would prove
  // nothing.
  EXPECT_EQ(ScanQr(image), std::vector<std::string>{data});
  // A light stripe through the data area away from the finders.
  const int m = options.module_pixels, margin = options.margin;
  // Version 4 at level L is one block of 80 data and 20 error-correction codewords, so up to 10
  // wrong codewords can be repaired. The small patch covers 3 by 2 modules and so touches at most
  // 6 codewords.
  RenderedImage small_damage = image, big_damage = image;
  for (int y = margin + 10 * m; y < margin + 12 * m; ++y) {
    for (int x = margin + 10 * m; x < margin + 13 * m; ++x)
      small_damage.pixels[y * image.width + x] = 235;
  }
  // Modules 9 to 23 both ways avoid the finders, format areas, timing lines and the alignment
  // pattern centred at 26. These 225 modules spread over at least 29 codewords, well past the 10
  // that can be repaired.
  for (int y = margin + 9 * m; y < margin + 24 * m; ++y) {
    for (int x = margin + 9 * m; x < margin + 24 * m; ++x) {
      big_damage.pixels[y * image.width + x] = ((x / m + y / m) % 3 == 0) ? 20 : 235;
    }
  }
  EXPECT_EQ(ScanQr(small_damage), std::vector<std::string>{data});
  EXPECT_TRUE(ScanQr(big_damage).empty());
}

TEST(QrRenderTest, NotAQrSymbol) {
  RenderedImage image;
  std::string error;
  RenderOptions options;
  options.module_pixels = 4;
  // Called directly because RenderQr always makes a full QR Code. A Micro QR symbol has a single
  // finder pattern, so no triple can be formed from it.
  ASSERT_TRUE(testing::RenderBarcode(BARCODE_MICROQR, "12345", options, &image, &error));
  EXPECT_TRUE(ScanQr(image).empty());
  RenderedImage blank;
  blank.width = blank.height = 200;
  blank.pixels.assign(200 * 200, 235);
  EXPECT_TRUE(ScanQr(blank).empty());
}

// qrencode -t ASCII draws a module as two characters, "##" for dark.
bool QrencodeImage(const std::string& data, const std::string& flags, int module_pixels,
                   RenderedImage* out) {
  // mkstemp writes the final name over the X's, so this must be a writable array and not a pointer
  // to a literal.
  char path[] = "/tmp/qrencode_input_XXXXXX";
  const int fd = mkstemp(path);
  if (fd < 0) return false;
  std::FILE* f = fdopen(fd, "wb");
  // The data goes through a file and not the command line, so quotes, spaces and Shift_JIS bytes
  // never meet the shell.
  std::fwrite(data.data(), 1, data.size(), f);
  std::fclose(f);
  // With -m 0 there is no quiet zone in the output, so the number of lines is the symbol's
  // dimension. The margin is added when drawing.
  const std::string command =
      "qrencode -t ASCII -m 0 " + flags + " -r " + path + " -o - 2>/dev/null";
  std::FILE* pipe = popen(command.c_str(), "r");
  std::vector<std::string> lines;
  if (pipe != nullptr) {
    char buffer[1024];
    std::string line;
    while (std::fgets(buffer, sizeof(buffer), pipe) != nullptr) {
      // fgets returns at most 1023 characters, so pieces are collected until the newline arrives.
      line += buffer;
      if (!line.empty() && line.back() == '\n') {
        line.pop_back();
        lines.push_back(line);
        line.clear();
      }
    }
    pclose(pipe);
  }
  // Removed before the check for output, so the file is gone on failure too.
  std::remove(path);
  if (lines.empty()) return false;
  const int d = static_cast<int>(lines.size());
  const int margin = 16;
  out->width = out->height = d * module_pixels + 2 * margin;
  out->pixels.assign(static_cast<size_t>(out->width) * out->height, 235);
  for (int y = 0; y < d; ++y) {
    for (int x = 0; x < d; ++x) {
      // Module x starts at character 2 * x. Positions past the end of a short line stay light.
      if (2 * x < static_cast<int>(lines[y].size()) && lines[y][2 * x] == '#') {
        for (int dy = 0; dy < module_pixels; ++dy) {
          for (int dx = 0; dx < module_pixels; ++dx) {
            out->pixels[(margin + y * module_pixels + dy) * out->width + margin +
                        x * module_pixels + dx] = 20;
          }
        }
      }
    }
  }
  return true;
}

TEST(QrRenderTest, QrencodeSymbols) {
  if (std::system("command -v qrencode >/dev/null 2>&1") != 0) {
    GTEST_SKIP() << "qrencode is not installed";
  }
  struct Case {
    std::string data, flags, want;
  };
  const Case cases[] = {
      {"0123456789012345", "-l L", "0123456789012345"},
      {"QRENCODE ALNUM 42", "-l M -v 3", "QRENCODE ALNUM 42"},
      {"bytes: mixed Case text!", "-l Q -8", "bytes: mixed Case text!"},
      {"\x8A\xBF\x8E\x9A", "-l H -k", "\xE6\xBC\xA2\xE5\xAD\x97"},  // Shift_JIS kanji
      {Repeat("Large symbol 0123456789 ", 900), "-l L -v 36",
       Repeat("Large symbol 0123456789 ", 900)},
      {Repeat("level H 33 ", 300), "-l H -v 33", Repeat("level H 33 ", 300)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.flags);
    RenderedImage image;
    // ASSERT, because the image has not been drawn when this fails.
    ASSERT_TRUE(QrencodeImage(c.data, c.flags, 3, &image));
    EXPECT_EQ(ScanQr(image), std::vector<std::string>{c.want});
  }
}

}  // namespace
}  // namespace barcode

namespace barcode {
namespace {

TEST(QrFinderTest, EachFinderStoredOnceWithItsRowCount) {
  RenderOptions options;
  options.module_pixels = 6;
  options.option_2 = 1;
  const RenderedImage image = RenderQr("finder", options);
  RunLengthImage rli;
  ASSERT_TRUE(BlockBinarizer(image.View(), &rli));
  // The finder search works on the row runs, so they must exist before it is called.
  rli.ComputeRowRuns();
  std::vector<FinderCandidate> finders;
  QrReader::FindFinderPatterns(rli, &finders);
  ASSERT_EQ(finders.size(), 3u);
  // Discovery order: top-left and top-right share rows, bottom-left last.
  const float m = options.module_pixels, margin = options.margin;
  // A version 1 symbol is 21 modules wide and a finder 7, so the centres lie 3.5 modules from the
  // edges: at 3.5 and 21 - 3.5 = 17.5.
  const float want[3][2] = {{margin + 3.5f * m, margin + 3.5f * m},
                            {margin + 17.5f * m, margin + 3.5f * m},
                            {margin + 3.5f * m, margin + 17.5f * m}};
  for (int i = 0; i < 3; ++i) {
    SCOPED_TRACE(i);
    EXPECT_NEAR(finders[i].x, want[i][0], m);
    EXPECT_NEAR(finders[i].y, want[i][1], m);
    EXPECT_NEAR(finders[i].module_size, m, 1);
    // Seen on the rows through its centre module (3 modules of 6 rows)
    // within the cross-check tolerances.
    EXPECT_GT(finders[i].count, 3);
  }
}

TEST(QrFinderTest, ImageTiledWithFindersKeepsEightOfThem) {
  // 160000 finder-like blobs, 7 by 7 every 8 pixels, each seen on several
  // rows. Merging every detection against every candidate so far, or
  // dropping outliers one erase at a time, grows with the square of their
  // number (over half a minute here); the search must stay linear.
  constexpr int32_t kSide = 3200, kPitch = 8;
  RunLengthImage image;
  image.Init(kSide, kSide);
  for (int32_t y = 0; y < kSide; ++y) {
    for (int32_t x = 0; x < kSide; ++x) {
      const int32_t u = x % kPitch, v = y % kPitch;
      if (u == 7 || v == 7) continue;
      // Distance from the tile's edge: 0 is the dark outer ring, 1 the light ring, 2 and 3 the
      // dark 3 by 3 core. Row v = 3 gives 0 1 2 3 2 1 0, the finder's 1:1:3:1:1 at one pixel per
      // module.
      const int32_t ring = std::min(std::min(u, v), std::min(6 - u, 6 - v));
      if (ring != 1) image.Set(x, y);
    }
  }
  image.ComputeRowRuns();
  std::vector<FinderCandidate> finders;
  QrReader::FindFinderPatterns(image, &finders);
  ASSERT_EQ(finders.size(), 8u);
  for (const FinderCandidate& f : finders) {
    // Any of the blobs may be among the eight kept, so only the position within its tile is
    // checked.
    EXPECT_NEAR(std::fmod(f.x, kPitch), 3.5f, 0.5f);
    EXPECT_NEAR(std::fmod(f.y, kPitch), 3.5f, 0.5f);
    EXPECT_NEAR(f.module_size, 1, 0.2f);
  }
}

}  // namespace
}  // namespace barcode
