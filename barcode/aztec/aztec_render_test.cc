// Aztec symbols made by libzint read back through binarisation, bull's-eye
// detection, the mode message and sampling.
#include <gtest/gtest.h>
#include <zint.h>

#include <string>
#include <vector>

#include "barcode/aztec/aztec_reader.h"
#include "barcode/binarizer.h"
#include "barcode/icu_string_factory.h"
#include "barcode/run_length_image.h"
#include "barcode/testing/render.h"

namespace barcode {
namespace {

using testing::RenderedImage;
using testing::RenderOptions;

// Both binarisations, as a recognition call runs them; values in list order.
std::vector<std::string> Scan(const RenderedImage& image) {
  IcuStringFactory factory;
  RecognitionOptions options;
  options.barcode_formats = kFormatAztec;
  options.string_factory = &factory;
  std::vector<BarcodeCandidate> list;
  RunLengthImage rli;
  if (BlockBinarizer(image.View(), &rli)) {
    rli.ComputeRowRuns();
    AztecReader::Read(rli, options, &list);
  }
  rli.Clear();
  HistogramRowBinarizer(image.View(), &rli);
  rli.ComputeRowRuns();
  AztecReader::Read(rli, options, &list);
  std::vector<std::string> values;
  for (const BarcodeCandidate& c : list) {
    values.push_back(c.format == kFormatAztec && c.points.size() == 4 ? c.rawValue
                                                                      : "unexpected hit");
  }
  return values;
}

bool Render(int symbology, const std::string& data, const RenderOptions& options,
            RenderedImage* image) {
  std::string error;
  const bool ok = testing::RenderBarcode(symbology, data, options, image, &error);
  EXPECT_TRUE(ok) << error;
  return ok;
}

TEST(AztecRenderTest, CompactInAllOrientations) {
  for (int size : {1}) {
    RenderOptions options;
    options.option_2 = size;
    options.module_pixels = 4;
    std::string data;
    for (int i = 0; i < 2 * size * size; ++i) data += "Aztec 2d? "[i % 10];
    for (int rotation : {0, 90, 180, 270}) {
      SCOPED_TRACE(::testing::Message() << "size " << size << " rotation " << rotation);
      options.rotation = rotation;
      RenderedImage image;
      ASSERT_TRUE(Render(BARCODE_AZTEC, data, options, &image));
      EXPECT_EQ(Scan(image), std::vector<std::string>{data});
    }
  }
}

TEST(AztecRenderTest, Runes) {
  for (int value : {0, 65, 200, 255}) {
    SCOPED_TRACE(value);
    RenderOptions options;
    options.module_pixels = 6;
    RenderedImage image;
    ASSERT_TRUE(Render(BARCODE_AZRUNE, std::to_string(value), options, &image));
    IcuStringFactory factory;
    const std::string want =
        DecodeText(std::string(1, static_cast<char>(value)), 0, &factory);
    EXPECT_EQ(Scan(image), std::vector<std::string>{want});
  }
}

TEST(AztecRenderTest, BlankAndOtherSymbolsGiveNothing) {
  RenderedImage blank;
  blank.width = blank.height = 100;
  blank.pixels.assign(100 * 100, 235);
  EXPECT_TRUE(Scan(blank).empty());
  RenderOptions options;
  options.module_pixels = 4;
  RenderedImage qr;
  ASSERT_TRUE(Render(BARCODE_QRCODE, "not aztec", options, &qr));
  EXPECT_TRUE(Scan(qr).empty());
}

}  // namespace
}  // namespace barcode
