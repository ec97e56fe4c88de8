#include "barcode/warp_perspective.h"

#include "gtest/gtest.h"

namespace barcode {
namespace {

GrayImage Ramp(int32_t w, int32_t h) {
  GrayImage g(w, h);
  for (int32_t y = 0; y < h; ++y) {
    for (int32_t x = 0; x < w; ++x) g.pixels[y * w + x] = static_cast<uint8_t>(x * 10 + y);
  }
  return g;
}

TEST(WarpPerspectiveTest, IdentityAndShiftReproducePixels) {
  const GrayImage source = Ramp(12, 9);
  const float identity[9] = {1, 0, 0, 0, 1, 0, 0, 0, 1};
  GrayImage out(12, 9);
  WarpPerspective(source, identity, &out);
  for (int32_t y = 0; y < 9; ++y) {
    for (int32_t x = 0; x < 12; ++x) {
      // The sample sits 1/64 pixel into the cell: the bilinear weights round
      // back to the pixel itself.
      EXPECT_EQ(out.pixels[y * 12 + x], source.pixels[y * 12 + x]) << x << "," << y;
    }
  }
  // A shift of two to the left: outside columns are 0.
  const float shift[9] = {1, 0, -2, 0, 1, 0, 0, 0, 1};
  WarpPerspective(source, shift, &out);
  EXPECT_EQ(out.pixels[0], 0);
  EXPECT_EQ(out.pixels[1], 0);
  EXPECT_EQ(out.pixels[2], source.pixels[0]);
}

TEST(WarpPerspectiveTest, HalfPixelIsInterpolatedAndEdgesAreNearest) {
  const GrayImage source = Ramp(4, 4);
  const float half[9] = {1, 0, 0.5f, 0, 1, 0, 0, 0, 1};
  GrayImage out(4, 4);
  WarpPerspective(source, half, &out);
  // Between 0 and 10 (row 0) with weights 31/64 and 33/64 and 0.5 rounding.
  EXPECT_EQ(out.pixels[0], 5);
  // The last column maps to x = 3.5: past width-1, nearest pixel (3, y).
  EXPECT_EQ(out.pixels[3], source.pixels[3]);
}

TEST(WarpPerspectiveTest, ZeroDenominatorAndHugeValuesAreSafe) {
  const GrayImage source = Ramp(5, 5);
  const float zero_w[9] = {1, 0, 0, 0, 1, 0, 0, 0, 0};
  GrayImage out(3, 3);
  WarpPerspective(source, zero_w, &out);
  // w = 0 at (0, 0): the sample falls on source (0, 0), cell (0, 0).
  EXPECT_EQ(out.pixels[0], source.pixels[0]);
  const float huge[9] = {1e30f, 0, 0, 0, 1e30f, 0, 0, 0, 1e-30f};
  WarpPerspective(source, huge, &out);
  for (int i = 1; i < 9; ++i) EXPECT_EQ(out.pixels[i], 0) << i;
}

TEST(GrayImageTest, WrapDoesNotOwnAndMoveTransfers) {
  uint8_t data[6] = {1, 2, 3, 4, 5, 6};
  {
    GrayImage view = GrayImage::Wrap(BarcodeImage{data, 2, 2, 3});
    EXPECT_EQ(view.width, 3);
    EXPECT_FALSE(view.owns_pixels);
  }
  EXPECT_EQ(data[0], 1);
  GrayImage a(4, 4);
  uint8_t* p = a.pixels;
  GrayImage b = std::move(a);
  EXPECT_EQ(b.pixels, p);
  EXPECT_EQ(a.pixels, nullptr);
}

}  // namespace
}  // namespace barcode
