#include "barcode/speck_filter.h"

#include <zint.h>

#include <string>
#include <vector>

#include "barcode/testing/render.h"
#include "gtest/gtest.h"

namespace barcode {
namespace {

// An image of one row per string: '#' print (20), '.' paper (235), 'K' a
// pure black and 'W' a pure white pixel.
struct Pixels {
  int32_t width = 0, height = 0;
  std::vector<uint8_t> data;
  BarcodeImage View() const { return BarcodeImage{data.data(), width, height, width}; }
};

Pixels FromRows(const std::vector<std::string>& rows) {
  Pixels p;
  p.width = static_cast<int32_t>(rows[0].size());
  p.height = static_cast<int32_t>(rows.size());
  for (const std::string& row : rows) {
    for (char c : row) p.data.push_back(c == '#' ? 20 : c == '.' ? 235 : c == 'K' ? 0 : 255);
  }
  return p;
}

// Each pixel of `out` as '#' (below 128) or '.'.
std::vector<std::string> Dark(const std::vector<uint8_t>& out, int32_t width) {
  std::vector<std::string> rows;
  for (size_t i = 0; i < out.size(); i += width) {
    std::string row;
    for (int32_t x = 0; x < width; ++x) row.push_back(out[i + x] < 128 ? '#' : '.');
    rows.push_back(row);
  }
  return rows;
}

TEST(SpeckFilterTest, SpecksAloneInPairsAndClumps) {
  const struct {
    const char* name;
    int32_t alike;
    std::vector<std::string> in, want;
    int32_t strong;
  } kCases[] = {
      {"alone on paper and on print",
       1,
       {"......", ".K....", "...###", "...#W#", "...###"},
       {"......", "......", "...###", "...###", "...###"},
       2},
      {"a pair side by side", 1, {".....", ".KK..", "....."}, {".....", ".....", "....."}, 2},
      // A clump of three is beyond only the third darkest of each member's
      // neighbours.
      {"a clump of three, pairs only",
       1,
       {".....", ".KK..", ".K...", "....."},
       {".....", ".##..", ".#...", "....."},
       0},
      {"a clump of three",
       2,
       {".....", ".KK..", ".K...", "....."},
       {".....", ".....", ".....", "....."},
       3},
      // Print of modules two pixels wide: every pixel has three neighbours
      // of its colour, so none is taken for a speck.
      {"two-pixel modules",
       2,
       {"##..##..", "##..##..", "..##..##", "..##..##", "##..##.."},
       {"##..##..", "##..##..", "..##..##", "..##..##", "##..##.."},
       0},
      // A speck beside print is beyond it too: pure black is darker than
      // any print.
      {"beside a bar", 1, {"##...", "##K..", "##..."}, {"##...", "##...", "##..."}, 0},
      // Border pixels keep their grey.
      {"on the border", 1, {"K....", ".....", "....W"}, {"#....", ".....", "....."}, 0},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    const Pixels in = FromRows(c.in);
    std::vector<uint8_t> out;
    EXPECT_EQ(RemoveSpecks(in.View(), c.alike, &out), c.strong);
    EXPECT_EQ(Dark(out, in.width), c.want);
  }
}

TEST(SpeckFilterTest, CleanImagesStayAsTheyAre) {
  // A rendered symbol and a camera frame around it: no pixel changes, and
  // nothing is counted, so the recognizer never looks again.
  testing::RenderOptions options;
  options.module_pixels = 2;
  testing::RenderedImage symbol;
  std::string error;
  ASSERT_TRUE(testing::RenderBarcode(BARCODE_QRCODE, "clean symbol", options, &symbol, &error));
  const testing::RenderedImage frame = testing::CameraFrame(640, 360, symbol);
  const testing::RenderedImage* const images[] = {&symbol, &frame};
  for (const testing::RenderedImage* image : images) {
    for (int32_t alike : {1, 2}) {
      std::vector<uint8_t> out;
      EXPECT_EQ(RemoveSpecks(image->View(), alike, &out), 0) << image->width << " " << alike;
      EXPECT_EQ(out, image->pixels) << image->width << " " << alike;
    }
  }
}

TEST(SpeckFilterTest, StridedAndDegenerateImages) {
  // A stride wider than the image: the padding is neither read as
  // neighbours nor copied.
  std::vector<uint8_t> padded(5 * 8, 0);
  for (int32_t y = 0; y < 5; ++y) {
    for (int32_t x = 0; x < 5; ++x) padded[y * 8 + x] = 235;
  }
  padded[2 * 8 + 2] = 0;
  std::vector<uint8_t> out;
  EXPECT_EQ(RemoveSpecks(BarcodeImage{padded.data(), 5, 5, 8}, 1, &out), 1);
  EXPECT_EQ(out, std::vector<uint8_t>(25, 235));

  const uint8_t pixel[4] = {0, 0, 0, 0};
  const struct {
    BarcodeImage image;
    int32_t alike;
  } kRefused[] = {
      {{nullptr, 5, 5, 5}, 1}, {{pixel, 2, 2, 2}, 1},         {{pixel, 4, 1, 4}, 1},
      {{pixel, 2, 2, 1}, 1},   {{padded.data(), 5, 5, 8}, 3}, {{padded.data(), 5, 5, 8}, -1},
  };
  for (const auto& c : kRefused) {
    out.assign(3, 7);
    EXPECT_EQ(RemoveSpecks(c.image, c.alike, &out), 0);
    EXPECT_TRUE(out.empty());
  }
}

}  // namespace
}  // namespace barcode
