// Aztec symbols made by libzint read back through binarisation, bull's-eye
// detection, the mode message and sampling.
#include <gtest/gtest.h>
#include <zint.h>

#include <string>
#include <vector>

#include "barcode/barcode_format.h"
#include "barcode/icu_string_factory.h"
#include "barcode/string_factory.h"
#include "barcode/testing/render.h"
#include "barcode/testing/twod_scan.h"

namespace barcode {
namespace {

using testing::RenderedImage;
using testing::RenderOptions;

// Both binarisations, as a recognition call runs them; values in list order.
std::vector<std::string> ScanAztec(const RenderedImage& image) {
  // A fresh factory for each scan; the values are text it made from the symbol's bytes, so callers
  // compare them with strings, not with raw codewords.
  IcuStringFactory factory;
  return testing::ScanTwoDValues(image.View(), kFormatAztec, &factory);
}

// Returns the outcome as well as recording a failure, because a fatal ASSERT can't be used in a
// function that returns a value; callers wrap the call in ASSERT_TRUE so that a failed render ends
// the test before the image is scanned.
bool RenderAs(int symbology, const std::string& data, const RenderOptions& options,
              RenderedImage* image) {
  std::string error;
  const bool ok = testing::RenderBarcode(symbology, data, options, image, &error);
  EXPECT_TRUE(ok) << error;
  return ok;
}

// Text that fills much of a symbol of `size` (zint's size: 1-4 compact
// layers, 5-36 full-range layers 1-32).
std::string Filler(int size) {
  const bool compact = size <= 4;
  const int layers = compact ? size : size - 4;
  // An Aztec symbol holds (88 or 112, plus 16 per layer) times layers bits. Dividing by 14 allows
  // more bits per character than the text needs, which leaves room for error correction. Compact
  // size 2 gives (88 + 32) * 2 = 240 bits, so 17 characters; size 36 gives (112 + 512) * 32 =
  // 19968 bits, so 1426.
  const int chars = ((compact ? 88 : 112) + 16 * layers) * layers / 14;
  std::string data;
  // The literal has ten characters, so the index never reaches its terminating NUL.
  for (int i = 0; i < chars; ++i) data += "Aztec 2d? "[i % 10];
  return data;
}

TEST(AztecRenderTest, CompactLayersInAllOrientations) {
  for (int size = 1; size <= 4; ++size) {
    RenderOptions options;
    options.option_2 = size;
    options.module_pixels = 4;
    const std::string data = Filler(size);
    for (int rotation : {0, 90, 180, 270}) {
      SCOPED_TRACE(::testing::Message() << "size " << size << " rotation " << rotation);
      options.rotation = rotation;
      RenderedImage image;
      ASSERT_TRUE(RenderAs(BARCODE_AZTEC, data, options, &image));
      // Comparing with a one-element list also fails if the symbol is reported twice or something
      // else is found beside it.
      EXPECT_EQ(ScanAztec(image), std::vector<std::string>{data});
    }
  }
}

TEST(AztecRenderTest, FullRangeLayers) {
  for (int layers = 1; layers <= 32; ++layers) {
    SCOPED_TRACE(layers);
    RenderOptions options;
    // Sizes 1 to 4 select compact symbols, so full-range layer 1 is size 5 and layer 32 is size
    // 36.
    options.option_2 = layers + 4;
    options.module_pixels = 3;
    // Odd layer counts are turned by 90 degrees and even ones stay upright, so each count is read
    // in one orientation only.
    options.rotation = layers % 2 ? 90 : 0;
    const std::string data = Filler(layers + 4);
    RenderedImage image;
    ASSERT_TRUE(RenderAs(BARCODE_AZTEC, data, options, &image));
    EXPECT_EQ(ScanAztec(image), std::vector<std::string>{data});
  }
}

TEST(AztecRenderTest, BlurNoiseAndCameraFrames) {
  struct Case {
    int size, module_pixels, blur, noise, rotation;
  };
  // Values follow the field order of Case: {10, 4, 2, 0, 270} is size 10 (six full-range layers),
  // 4-pixel modules, two blur passes, no noise, turned by 270 degrees.
  const Case cases[] = {
      {2, 3, 1, 15, 90},  {4, 4, 2, 15, 0},  {6, 3, 1, 15, 180},
      {10, 4, 2, 0, 270}, {16, 3, 1, 15, 0}, {24, 4, 1, 15, 90},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.size);
    RenderOptions options;
    options.option_2 = c.size;
    options.module_pixels = c.module_pixels;
    options.blur_passes = c.blur;
    options.noise = c.noise;
    options.rotation = c.rotation;
    const std::string data = Filler(c.size);
    RenderedImage image;
    ASSERT_TRUE(RenderAs(BARCODE_AZTEC, data, options, &image));
    EXPECT_EQ(ScanAztec(image), std::vector<std::string>{data});
    // Aztec symbols are square, so a width under 640 also keeps the height within the 720 rows of
    // the frame.
    if (image.width < 640) {
      EXPECT_EQ(ScanAztec(testing::CameraFrame(1280, 720, image)), std::vector<std::string>{data});
    }
  }
}

// Sizes 1 and 3 are compact, 6 and 12 full-range with 2 and 8 layers; the text must come back
// unchanged although the image is reflected.
TEST(AztecRenderTest, MirroredSymbols) {
  for (int size : {1, 3, 6, 12}) {
    SCOPED_TRACE(size);
    RenderOptions options;
    options.option_2 = size;
    options.module_pixels = 4;
    options.mirror = true;
    const std::string data = Filler(size);
    RenderedImage image;
    ASSERT_TRUE(RenderAs(BARCODE_AZTEC, data, options, &image));
    EXPECT_EQ(ScanAztec(image), std::vector<std::string>{data});
  }
}

TEST(AztecRenderTest, CharacterModes) {
  struct Case {
    const char* name;
    std::string data;
  };
  std::string binary;
  // Makes 80 bytes, more than the 31 that the short form of binary shift can count.
  for (int i = 0; i < 40; ++i) binary += "\xC3\xA9";
  const Case cases[] = {
      {"punctuation", "Hello, World! (a+b)*c=d; [x]{y} \"q\" 'r' ?"},
      {"punctuation pairs", "One. Two, three: four\r\nfive"},
      {"mixed controls", "tab\there @home ^_^ ~|`\\"},
      {"digits and lower", "abc 123,456.78 xyz"},
      {"binary shift short", "caf\xC3\xA9 na\xC3\xAFve"},
      {"binary shift long", binary},
  };
  IcuStringFactory factory;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    RenderOptions options;
    options.module_pixels = 4;
    RenderedImage image;
    ASSERT_TRUE(RenderAs(BARCODE_AZTEC, c.data, options, &image));
    // Binary-shifted bytes come back as ISO-8859-1 or guessed: the factory
    // decides; compare with what it makes of the same bytes.
    std::vector<std::string> values = ScanAztec(image);
    // Fatal, since values[0] below must not be read from an empty list.
    ASSERT_EQ(values.size(), 1u);
    EXPECT_EQ(values[0], DecodeText(c.data, 0, &factory));
  }
}

TEST(AztecRenderTest, Runes) {
  for (int value : {0, 65, 200, 255}) {
    SCOPED_TRACE(value);
    RenderOptions options;
    options.module_pixels = 6;
    RenderedImage image;
    ASSERT_TRUE(RenderAs(BARCODE_AZRUNE, std::to_string(value), options, &image));
    IcuStringFactory factory;
    // A rune is rendered from decimal text but read as one byte: "200" comes back as byte 0xC8.
    // The count-and-character constructor keeps value 0 as a real one-byte string.
    const std::string want = DecodeText(std::string(1, static_cast<char>(value)), 0, &factory);
    EXPECT_EQ(ScanAztec(image), std::vector<std::string>{want});
    options.mirror = true;
    ASSERT_TRUE(RenderAs(BARCODE_AZRUNE, std::to_string(value), options, &image));
    EXPECT_EQ(ScanAztec(image), std::vector<std::string>{want}) << "mirrored";
  }
}

TEST(AztecRenderTest, BlankAndOtherSymbolsGiveNothing) {
  RenderedImage blank;
  blank.width = blank.height = 100;
  blank.pixels.assign(100 * 100, 235);
  EXPECT_TRUE(ScanAztec(blank).empty());
  RenderOptions options;
  options.module_pixels = 4;
  RenderedImage qr;
  // A row through the centre of a QR finder pattern has five runs, dark first, while the
  // bull's-eye test accepts only 9 or 13.
  ASSERT_TRUE(RenderAs(BARCODE_QRCODE, "not aztec", options, &qr));
  EXPECT_TRUE(ScanAztec(qr).empty());
}

}  // namespace
}  // namespace barcode
