// Symbols rendered by libzint must decode to exactly the encoded value and
// format, upright, turned and upside down, sharp and slightly blurred and
// noisy. The encoder is the outside check on every pattern table.
#include <zint.h>

#include <string>
#include <vector>

#include "barcode/barcode_format.h"
#include "barcode/candidate_list.h"
#include "barcode/testing/oned_scan.h"
#include "barcode/testing/render.h"
#include "gtest/gtest.h"

namespace barcode {
namespace {

using testing::RenderBarcode;
using testing::RenderedImage;
using testing::RenderOptions;
using testing::ScanOneD;

struct SymbolCase {
  const char* name;
  int symbology;
  int input_mode;
  std::string data;
  int32_t format;
  std::string expected;
};

const SymbolCase kSymbols[] = {
    // Six to eight characters: a complete symbol with only its quiet zone
    // after it on every line.
    {"codabar_6", BARCODE_CODABAR, DATA_MODE, "C1234D", kFormatCodabar, "C1234D"},
    {"codabar_7", BARCODE_CODABAR, DATA_MODE, "A40156B", kFormatCodabar, "A40156B"},
    {"codabar_short", BARCODE_CODABAR, DATA_MODE, "A123456B", kFormatCodabar, "A123456B"},
    {"codabar_long", BARCODE_CODABAR, DATA_MODE, "C40156-$:/.+29D", kFormatCodabar,
     "C40156-$:/.+29D"},
    {"code39_short", BARCODE_CODE39, DATA_MODE, "AB12", kFormatCode39, "AB12"},
    {"code39_all", BARCODE_CODE39, DATA_MODE, "CODE-39. $/+%XYZ", kFormatCode39,
     "CODE-39. $/+%XYZ"},
    {"code93_upper", BARCODE_CODE93, DATA_MODE, "CODE 93", kFormatCode93, "CODE 93"},
    {"code93_full_ascii", BARCODE_CODE93, DATA_MODE, "Full ascii: a@b{}~\x01\x1b", kFormatCode93,
     "Full ascii: a@b{}~\x01\x1b"},
    {"code93_digits", BARCODE_CODE93, DATA_MODE, "0123456789", kFormatCode93, "0123456789"},
    {"code128_b", BARCODE_CODE128, DATA_MODE, "Hello, World!", kFormatCode128, "Hello, World!"},
    {"code128_c", BARCODE_CODE128, DATA_MODE, "12345678901234", kFormatCode128, "12345678901234"},
    {"code128_a_controls", BARCODE_CODE128, DATA_MODE,
     "AB\x01\x02"
     "CD\tX",
     kFormatCode128,
     "AB\x01\x02"
     "CD\tX"},
    {"code128_mixed_sets", BARCODE_CODE128, DATA_MODE, "ab123456cd\x03", kFormatCode128,
     "ab123456cd\x03"},
    {"code128_two_bytes", BARCODE_CODE128, DATA_MODE, "Zq", kFormatCode128, "Zq"},
    {"gs1_128_fnc1", BARCODE_GS1_128, GS1_MODE, "[01]12345678901231", kFormatCode128,
     "]C10112345678901231"},
    {"gs1_128_inner_fnc1", BARCODE_GS1_128, GS1_MODE, "[10]ABC123[21]XYZ", kFormatCode128,
     "]C110ABC123\x1d"
     "21XYZ"},
    {"itf_6", BARCODE_C25INTER, DATA_MODE, "123456", kFormatItf, "123456"},
    {"itf_14", BARCODE_C25INTER, DATA_MODE, "00012345678905", kFormatItf, "00012345678905"},
    {"ean8", BARCODE_EANX, DATA_MODE, "9638507", kFormatEan8, "96385074"},
    {"ean13", BARCODE_EANX, DATA_MODE, "590123412345", kFormatEan13, "5901234123457"},
    {"ean13_isbn", BARCODE_EANX, DATA_MODE, "978030640615", kFormatEan13, "9780306406157"},
    {"upca", BARCODE_UPCA, DATA_MODE, "03600029145", kFormatUpcA, "036000291452"},
    {"upce_ns0", BARCODE_UPCE, DATA_MODE, "0123456", kFormatUpcE, "01234565"},
    {"upce_ns1", BARCODE_UPCE, DATA_MODE, "1654321", kFormatUpcE, "16543214"},
    {"upce_last_3", BARCODE_UPCE, DATA_MODE, "0425263", kFormatUpcE, "04252635"},
};

struct Look {
  const char* name;
  int rotation;
  int module_pixels;
  int blur_passes;
  int noise;
};

const Look kLooks[] = {
    {"upright", 0, 2, 0, 0},       {"turned90", 90, 2, 0, 0},     {"upside_down", 180, 2, 0, 0},
    {"upright_blur", 0, 3, 1, 12}, {"turned_blur", 90, 3, 1, 12}, {"flipped_blur", 180, 3, 1, 12},
};

TEST(OneDRenderTest, EveryRenderedSymbolDecodesToItsValue) {
  for (const SymbolCase& s : kSymbols) {
    for (const Look& look : kLooks) {
      SCOPED_TRACE(std::string(s.name) + " " + look.name);
      RenderOptions options;
      options.input_mode = s.input_mode;
      options.rotation = look.rotation;
      options.module_pixels = look.module_pixels;
      options.blur_passes = look.blur_passes;
      options.noise = look.noise;
      RenderedImage image;
      std::string error;
      ASSERT_TRUE(RenderBarcode(s.symbology, s.data, options, &image, &error)) << error;
      const std::vector<BarcodeCandidate> found = ScanOneD(image.View(), 0);
      EXPECT_EQ(found.size(), 1u);
      if (found.empty()) continue;
      EXPECT_EQ(found[0].format, s.format) << FormatName(found[0].format);
      EXPECT_EQ(found[0].rawValue, s.expected);
      EXPECT_GE(found[0].confirmations, 3);
    }
  }
}

// Long symbols small and tilted in a textured 800x450 scene: at 12 degrees
// every row and column leaves the bars before the stop (a drift of more
// than the 50-module bar height), so only the slanted lines read them.
// Rendering the scene is most of the test's time (under emulation most of
// all): without the slanted lines both symbols are lost there both ways, as
// in a 1280x720 one.
TEST(OneDRenderTest, LongSymbolTiltedInASceneDecodes) {
  const struct {
    const char* name;
    int symbology;
    std::string data;
    int32_t format;
  } kCases[] = {
      {"code128", BARCODE_CODE128, "ABCDEFGHIJKLMNOPQRSTUVWX", kFormatCode128},
      {"code93", BARCODE_CODE93, "CODE 93 IN A TEXTURED SCENE", kFormatCode93},
  };
  for (const auto& c : kCases) {
    std::vector<uint8_t> grid;
    int gw = 0, gh = 0;
    std::string error;
    ASSERT_TRUE(
        testing::RenderModuleGrid(c.symbology, c.data, RenderOptions(), &grid, &gw, &gh, &error))
        << error;
    for (float degrees : {12.0f, -12.0f}) {
      SCOPED_TRACE(std::string(c.name) + " at " + std::to_string(degrees));
      const RenderedImage scene =
          testing::TiltedInScene(grid, gw, gh, 1.8f, degrees, 10, 800, 450, 106);
      const std::vector<BarcodeCandidate> found = ScanOneD(scene.View(), 0);
      std::vector<std::string> values;
      for (const BarcodeCandidate& f : found) {
        values.push_back(std::string(FormatName(f.format)) + " " + f.rawValue);
      }
      EXPECT_EQ(values, std::vector<std::string>{std::string(FormatName(c.format)) + " " + c.data});
    }
  }
}

// Short Codabar symbols (6-8 characters, no check character) as a camera
// sees them: blurred so that every bar prints wider than its spaces, small
// (1.8 px a module) in a textured frame, and tilted there too. Each must give
// its one value: a lenient reading of the spread bars must not also give
// wrong ones. The 640x360 scene (a quarter of 1280x720 to render) loses the
// same symbols without the reading apart, and fails alike with its tolerance
// doubled.
TEST(OneDRenderTest, ShortCodabarBlurredSmallAndInASceneDecodes) {
  for (const std::string data : {"C1234D", "A40156B", "B123456A"}) {
    std::vector<uint8_t> grid;
    int gw = 0, gh = 0;
    std::string error;
    ASSERT_TRUE(
        testing::RenderModuleGrid(BARCODE_CODABAR, data, RenderOptions(), &grid, &gw, &gh, &error))
        << error;
    RenderedImage blurred[2];
    for (int k = 0; k < 2; ++k) {
      RenderOptions options;
      options.module_pixels = 3;
      options.blur_passes = 2 + 2 * k;
      ASSERT_TRUE(RenderBarcode(BARCODE_CODABAR, data, options, &blurred[k], &error)) << error;
    }
    const struct {
      const char* look;
      RenderedImage image;
    } kLooks[] = {
        {"blurred", blurred[0]},
        {"blurred more", blurred[1]},
        {"small", testing::TiltedInScene(grid, gw, gh, 1.8f, 0, 10, 640, 360, 106)},
        {"tilted", testing::TiltedInScene(grid, gw, gh, 1.8f, 12, 10, 640, 360, 106)},
        {"tilted back", testing::TiltedInScene(grid, gw, gh, 1.8f, -12, 10, 640, 360, 106)},
    };
    for (const auto& look : kLooks) {
      SCOPED_TRACE(data + " " + look.look);
      std::vector<std::string> values;
      for (const BarcodeCandidate& f : ScanOneD(look.image.View(), 0)) {
        values.push_back(std::string(FormatName(f.format)) + " " + f.rawValue);
      }
      EXPECT_EQ(values, std::vector<std::string>{"CODABAR " + data});
    }
  }
}

// Points come back in image coordinates along the direction of reading.
TEST(OneDRenderTest, PointsLieOnTheSymbol) {
  RenderOptions options;
  options.margin = 30;
  for (int rotation : {0, 90}) {
    options.rotation = rotation;
    RenderedImage image;
    std::string error;
    ASSERT_TRUE(RenderBarcode(BARCODE_EANX, "590123412345", options, &image, &error));
    const std::vector<BarcodeCandidate> found = ScanOneD(image.View(), kFormatEan13);
    ASSERT_EQ(found.size(), 1u);
    for (const BarcodePoint& p : found[0].points) {
      EXPECT_GE(p.x, 20);
      EXPECT_LT(p.x, image.width - 20);
      EXPECT_GE(p.y, 20);
      EXPECT_LT(p.y, image.height - 20);
    }
    EXPECT_EQ(IsHorizontalScan(found[0]), rotation == 0);
  }
}

}  // namespace
}  // namespace barcode
