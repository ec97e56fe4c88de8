// DataMatrix symbols made by libzint read back through binarisation,
// detection of the L finder and sampling.
#include <gtest/gtest.h>
#include <zint.h>

#include <string>
#include <vector>

#include "barcode/datamatrix/datamatrix_version.h"
#include "barcode/icu_string_factory.h"
#include "barcode/testing/render.h"
#include "barcode/testing/twod_scan.h"

namespace barcode {
namespace {

using testing::RenderedImage;
using testing::RenderOptions;

std::vector<std::string> ScanDataMatrix(const RenderedImage& image) {
  IcuStringFactory factory;
  return testing::ScanTwoDValues(image.View(), kFormatDataMatrix, &factory);
}

bool RenderDataMatrix(const std::string& data, const RenderOptions& options, RenderedImage* image) {
  std::string error;
  const bool ok = testing::RenderBarcode(BARCODE_DATAMATRIX, data, options, image, &error);
  EXPECT_TRUE(ok) << error;
  return ok;
}

TEST(DataMatrixRenderTest, SizesInAllOrientations) {
  // zint sizes: 1-24 square 10x10 .. 144x144, 25-30 rectangular.
  for (int size = 1; size <= 30; ++size) {
    RenderOptions options;
    options.option_2 = size;
    options.module_pixels = size >= 20 && size <= 24 ? 3 : 5;
    RenderedImage probe;
    ASSERT_TRUE(RenderDataMatrix("1", options, &probe));
    const DataMatrixVersion* version =
        DataMatrixVersion::ForSize((probe.height - 2 * options.margin) / options.module_pixels,
                                   (probe.width - 2 * options.margin) / options.module_pixels);
    ASSERT_NE(version, nullptr);
    // A payload that fills the symbol: one codeword per character.
    std::string data;
    for (int i = 0; i < version->DataCodewords(); ++i) data += "Dm-q"[i % 4];
    for (int rotation : {0, 90, 180, 270}) {
      SCOPED_TRACE(::testing::Message() << "size " << size << " rotation " << rotation);
      options.rotation = rotation;
      RenderedImage image;
      ASSERT_TRUE(RenderDataMatrix(data, options, &image));
      EXPECT_EQ(ScanDataMatrix(image), std::vector<std::string>{data});
    }
  }
}

TEST(DataMatrixRenderTest, Encodations) {
  struct Case {
    const char* name;
    std::string data;
    int input_mode;
    std::string want;
  };
  const Case cases[] = {
      {"ascii digits", "1234567890123456", DATA_MODE, "1234567890123456"},
      {"c40", "ABCDEFGHIJKLMNOPQRSTUVWXYZ0123", DATA_MODE, "ABCDEFGHIJKLMNOPQRSTUVWXYZ0123"},
      {"text", "lower case text only here", DATA_MODE, "lower case text only here"},
      {"x12", "ABC>DEF*GHI\rJKL>MNO*PQR\r", DATA_MODE, "ABC>DEF*GHI\rJKL>MNO*PQR\r"},
      {"edifact", "=.:;<=>?@[\\]^=.:;<=>?@[\\]^", DATA_MODE, "=.:;<=>?@[\\]^=.:;<=>?@[\\]^"},
      {"base 256 utf-8", "\xC3\xA9t\xC3\xA9 \xE2\x82\xAC\xE2\x82\xAC\xE2\x82\xAC", DATA_MODE,
       "\xC3\xA9t\xC3\xA9 \xE2\x82\xAC\xE2\x82\xAC\xE2\x82\xAC"},
      {"gs1", "[01]09521234543213[10]ABC", GS1_MODE,
       "\x1D"
       "0109521234543213"
       "10ABC"},
      {"macro 05",
       "[)>\x1E"
       "05\x1D"
       "payload\x1E\x04",
       DATA_MODE,
       "[)>\x1E"
       "05\x1D"
       "payload\x1E\x04"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    RenderOptions options;
    options.input_mode = c.input_mode;
    options.module_pixels = 5;
    RenderedImage image;
    ASSERT_TRUE(RenderDataMatrix(c.data, options, &image));
    EXPECT_EQ(ScanDataMatrix(image), std::vector<std::string>{c.want});
  }
}

TEST(DataMatrixRenderTest, UnreadSymbologiesAndEdges) {
  RenderOptions options;
  options.module_pixels = 5;
  // Rectangular extension sizes are not read.
  options.option_3 = DM_DMRE;
  options.option_2 = 31;
  RenderedImage dmre;
  std::string error;
  ASSERT_TRUE(
      testing::RenderBarcode(BARCODE_DATAMATRIX, "rectangular extension", options, &dmre, &error))
      << error;
  ASSERT_NE(dmre.width, dmre.height);
  EXPECT_TRUE(ScanDataMatrix(dmre).empty());
  RenderOptions micro;
  micro.module_pixels = 5;
  RenderedImage micro_qr;
  ASSERT_TRUE(testing::RenderBarcode(BARCODE_MICROQR, "12345", micro, &micro_qr, &error));
  EXPECT_TRUE(ScanDataMatrix(micro_qr).empty());
  // 40x40 pixels or less: nothing.
  RenderOptions tiny;
  tiny.module_pixels = 2;
  tiny.margin = 5;
  RenderedImage small;
  ASSERT_TRUE(RenderDataMatrix("1", tiny, &small));
  ASSERT_LE(small.width, 40);
  EXPECT_TRUE(ScanDataMatrix(small).empty());
  // Blur and mild noise still read (the box grows until its borders are
  // clean, so heavy speckle in the quiet zone defeats the detector).
  RenderOptions rough;
  rough.module_pixels = 6;
  rough.blur_passes = 1;
  rough.noise = 15;
  RenderedImage noisy;
  ASSERT_TRUE(RenderDataMatrix("noisy symbol 42", rough, &noisy));
  EXPECT_EQ(ScanDataMatrix(noisy), std::vector<std::string>{"noisy symbol 42"});
}

// Small modules (2.4 pixels, a 0.6 scale print) on a label in a large
// textured frame: the frame's greys set the binarisers' thresholds there,
// the module edges go dark and the grid misreads, while the same symbol in
// a small image reads.
TEST(DataMatrixRenderTest, SmallModulesInALargeFrame) {
  const std::string data = "DataMatrix 0123456789";
  std::vector<uint8_t> grid;
  int gw = 0, gh = 0;
  std::string error;
  ASSERT_TRUE(
      testing::RenderModuleGrid(BARCODE_DATAMATRIX, data, RenderOptions(), &grid, &gw, &gh, &error))
      << error;
  ASSERT_NE(gw, gh);  // rectangular, as the default size for this text
  const RenderedImage scene = testing::TiltedInScene(grid, gw, gh, 2.4f, 0, 5, 1280, 720, 106);
  EXPECT_EQ(ScanDataMatrix(scene), std::vector<std::string>{data});
  // Tilted 12 degrees either way on a label with room around the symbol: the
  // size counted along the dotted edge is wrong, the L's shape is not.
  for (float degrees : {12.0f, -12.0f}) {
    SCOPED_TRACE(degrees);
    const RenderedImage tilted =
        testing::TiltedInScene(grid, gw, gh, 2.4f, degrees, 10, 1280, 720, 106);
    EXPECT_EQ(ScanDataMatrix(tilted), std::vector<std::string>{data});
  }
}

struct Place {
  float dx, dy;  // the label's offset from the frame's centre
};

// A label of 30 digits at 2.4 pixels a module, tilted 12 degrees either way
// in a textured 640x360 scene, at each of `places`. Rendering the scene is
// most of the test's time (under emulation most of all), so it is no larger
// than the places need: the detector's misses these cases guard against
// showed in it at as many places as in a 1280x720 frame, or more.
void ExpectTiltedSmallLabelReadsAt(const std::vector<Place>& places) {
  const std::string data = "123456789012345678901234567890";
  std::vector<uint8_t> grid;
  int gw = 0, gh = 0;
  std::string error;
  ASSERT_TRUE(
      testing::RenderModuleGrid(BARCODE_DATAMATRIX, data, RenderOptions(), &grid, &gw, &gh, &error))
      << error;
  for (float degrees : {12.0f, -12.0f}) {
    for (const Place& place : places) {
      SCOPED_TRACE(::testing::Message()
                   << degrees << " degrees at " << place.dx << ", " << place.dy);
      const RenderedImage scene = testing::TiltedInSceneAt(grid, gw, gh, 2.4f, degrees, 10, 640,
                                                           360, place.dx, place.dy, 106);
      EXPECT_EQ(ScanDataMatrix(scene), std::vector<std::string>{data});
    }
  }
}

// Around the frame's centre (where the detector's first box grows from): a
// corner found a pixel off, or a size miscounted along the dotted edges, no
// longer loses it.
TEST(DataMatrixRenderTest, TiltedSmallLabelAtSeveralPlaces) {
  ExpectTiltedSmallLabelReadsAt(
      {{0, 0}, {-24, 0}, {24, 0}, {-8, 0}, {0, -8}, {0, 8}, {-24, -8}, {24, 8}, {12, -4}});
}

// Anywhere in the frame, up to its corners (the tilted label, about 124 by 98
// pixels, a few pixels inside them): the detector looks for it where the
// binarised frame holds a patch of symbol-like detail inside light, not only
// over the frame's centre.
TEST(DataMatrixRenderTest, TiltedSmallLabelAcrossTheFrame) {
  ExpectTiltedSmallLabelReadsAt({{-250, -115},
                                 {250, -115},
                                 {-250, 115},
                                 {250, 115},
                                 {-100, 0},
                                 {150, 0},
                                 {0, -75},
                                 {0, 100},
                                 {-175, 60},
                                 {210, -50}});
}

}  // namespace
}  // namespace barcode
