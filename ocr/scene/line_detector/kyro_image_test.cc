/*
 * Checks the image's ownership rules, its pixel layouts and the arithmetic of its colours. Tables
 * of cases run the same steps for several formats, with SCOPED_TRACE naming the case that failed.
 * Fills are made over a known background, so writes outside the rectangle show up as well as wrong
 * values inside it. Some tests edit the public planes list directly to build two-plane images, and
 * must then respect the rule that an owning image frees each plane it lists.
 */
#include "ocr/scene/line_detector/kyro_image.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <vector>

namespace kyro {
namespace {

TEST(KYROImageTest, CreateMakesOnePackedPlanePerFormat) {
  struct Case {
    int32_t format;
    int32_t bytes_per_pixel;
  };
  const Case cases[] = {{kFormat24, 3},   {kFormatBGRA, 4},     {kFormatRGBA, 4},
                        {kFormatCbCr, 2}, {kFormatXA8F, 1},     {kFormatXL8F, 1},
                        {kFormatGray8, 1}, {kFormatYCbCr420, 0}, {0x12345678, 0}};
  // One image serves all cases, so each Create after the first also has to replace the plane
  // before it.
  KYROImage image;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.format);
    image.Create(5, 3, c.format);  // re-creating frees what the image owned
    ASSERT_EQ(image.planes.size(), 1u);
    const KYROImage::Plane* plane = image.GetPlane(0);
    ASSERT_NE(plane, nullptr);
    EXPECT_EQ(plane->bytes_per_pixel, c.bytes_per_pixel);
    EXPECT_EQ(plane->stride, 5 * c.bytes_per_pixel);
    EXPECT_EQ(plane->chroma_swapped, 0);
    EXPECT_TRUE(image.owns_pixels);
    // Formats of 0 bytes per pixel ask for no memory, so their pointer is not checked for
    // alignment.
    if (c.bytes_per_pixel > 0) {
      EXPECT_EQ(reinterpret_cast<uintptr_t>(plane->data) % 16, 0u);
    }
    EXPECT_EQ(image.GetPlane(1), nullptr);
    EXPECT_EQ(image.GetPlane(-1), nullptr);
  }
}

TEST(KYROImageTest, CreateThatCannotAllocateLeavesNoPlane) {
  KYROImage image;
  image.Create(-4, 3, kFormatGray8);
  EXPECT_EQ(image.GetPlane(0), nullptr);
  EXPECT_FALSE(image.owns_pixels);
  image.Create(0x7FFFFFFF, 0x7FFFFFFF, kFormatRGBA);  // 2^64 bytes
  EXPECT_EQ(image.GetPlane(0), nullptr);
  // Width and height are positive here, so the refusal comes from the empty plane list.
  EXPECT_FALSE(FillRect(&image, 0, 0, 1, 1, 0));
}

TEST(KYROImageTest, WrapBorrowsThePixels) {
  uint8_t pixels[6] = {1, 2, 3, 4, 5, 6};
  KYROImage image;
  image.Wrap(pixels, 3, 2, kFormatGray8);
  ASSERT_NE(image.GetPlane(0), nullptr);
  EXPECT_EQ(image.GetPlane(0)->data, pixels);
  EXPECT_FALSE(image.owns_pixels);
  // Pixel (2, 1) is at index 1 * 3 + 2 = 5, which holds 6.
  EXPECT_EQ(image.GetPixelColor(2, 1), 0xFF060606u);
}

TEST(FillRectTest, ClampsTheRectangleAndWritesEachFormat) {
  struct Case {
    int32_t format;
    std::vector<uint8_t> pixel;  // bytes written for colour 0x11223344
    bool changes;
  };
  const Case cases[] = {
      {kFormat24, {0x22, 0x33, 0x44}, true},
      {kFormatRGBA, {0x44, 0x33, 0x22, 0x11}, true},
      {kFormatXA8F, {(0x22 + 0x44 + 2 * 0x33) >> 2}, true},
      {kFormatGray8, {(0x22 + 0x44 + 2 * 0x33) >> 2}, true},
      {kFormatBGRA, {}, false},
      {kFormatCbCr, {}, false},
      {kFormatXL8F, {}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.format);
    KYROImage image;
    image.Create(20, 6, c.format);
    KYROImage::Plane* plane = image.GetPlane(0);
    // The background 0xEE differs from each byte the fill writes, so untouched and filled bytes
    // can be told apart.
    std::memset(plane->data, 0xEE, static_cast<size_t>(plane->stride) * 6);
    // x -5, w 10: columns 0 to 9 (the size is added to the clamped origin);
    // rows 4 to 5, the last row.
    EXPECT_TRUE(FillRect(&image, -5, 4, 10, 100, 0x11223344u));
    const int bpp = plane->bytes_per_pixel;
    for (int y = 0; y < 6; ++y) {
      for (int x = 0; x < 20; ++x) {
        const uint8_t* p = plane->data + y * plane->stride + x * bpp;
        // For formats that FillRect leaves alone, inside is false throughout, so the whole plane
        // must still be 0xEE and the empty c.pixel is not read.
        const bool inside = c.changes && y >= 4 && x < 10;
        for (int k = 0; k < bpp; ++k) {
          ASSERT_EQ(p[k], inside ? c.pixel[k] : 0xEE) << x << "," << y;
        }
      }
    }
  }
}

TEST(FillRectTest, RefusesImagesItCannotFill) {
  EXPECT_FALSE(FillRect(nullptr, 0, 0, 1, 1, 0));
  KYROImage empty;
  EXPECT_FALSE(FillRect(&empty, 0, 0, 1, 1, 0));
  KYROImage two_planes;
  two_planes.Create(4, 4, kFormatGray8);
  // The copied plane points at the same pixels as the first; it is there to make the count two.
  two_planes.planes.push_back(two_planes.planes[0]);
  uint8_t before = two_planes.planes[0].data[0] = 7;
  EXPECT_FALSE(FillRect(&two_planes, 0, 0, 4, 4, 0xFFFFFFFF));
  EXPECT_EQ(two_planes.planes[0].data[0], before);
  // The copy must go before the destructor runs, or Release would free the same buffer twice.
  two_planes.planes.pop_back();
}

TEST(KYROImageTest, GetPixelColor) {
  KYROImage grey;
  grey.Create(2, 2, kFormatGray8);
  // In an image 2 wide, byte 3 is pixel (1, 1).
  grey.planes[0].data[3] = 0x80;
  EXPECT_EQ(grey.GetPixelColor(1, 1), 0xFF808080u);

  KYROImage rgb;
  rgb.Create(2, 1, kFormat24);
  const uint8_t bytes[] = {1, 2, 3, 4, 5, 6};
  std::memcpy(rgb.planes[0].data, bytes, 6);
  EXPECT_EQ(rgb.GetPixelColor(1, 0), 0xFF040506u);

  KYROImage rgba;
  rgba.Create(1, 1, kFormatRGBA);
  const uint32_t word = 0x12345678;
  // The word is copied in and read back in the machine's own byte order, so the expected value
  // holds on either endianness.
  std::memcpy(rgba.planes[0].data, &word, 4);
  EXPECT_EQ(rgba.GetPixelColor(0, 0), word);

  KYROImage bgra;
  bgra.Create(1, 1, kFormatBGRA);
  // The pixel was never initialised, but that does not matter: this format returns 0 without
  // reading it.
  EXPECT_EQ(bgra.GetPixelColor(0, 0), 0u);
}

TEST(KYROImageTest, GetPixelColorOfYCbCr420) {
  struct Case {
    uint8_t y, first, second;
    int32_t swapped;
    uint32_t colour;
  };
  // In the first case Y 16 and neutral chroma of 128 make all three sums 0, leaving opaque black.
  const Case cases[] = {
      {16, 128, 128, 0, 0xFF000000u},
      {235, 128, 128, 0, 0xFFFEFEFEu},  // 219 * 1.164 = 254.9: fractions dropped
      // Y' = 130.368; Cr 240 (first byte): R 309 -> 255, G 39.3, B 130.4.
      {128, 240, 128, 0, 0xFF8227FFu},
      // The same bytes read as (Cb, Cr): R 130.4, G 86.5, B 356 -> 255.
      {128, 240, 128, 1, 0xFFFF5682u},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.y);
    std::vector<uint8_t> luma(4 * 4, c.y);
    std::vector<uint8_t> chroma(2 * 2 * 2, 0);
    // The other pairs stay 0, which would give another colour, so picking the wrong block makes
    // the test fail.
    chroma[2 * (1 * 2 + 1)] = c.first;  // the pair of block (1, 1)
    chroma[2 * (1 * 2 + 1) + 1] = c.second;
    KYROImage image;
    image.Wrap(luma.data(), 4, 4, kFormatYCbCr420);
    // The second plane keeps the luma plane's size and format, which is enough because
    // GetPixelColor reads just its data and chroma_swapped. The image is wrapped, so neither
    // vector's memory is freed by it.
    KYROImage::Plane plane = image.planes[0];
    plane.data = chroma.data();
    plane.chroma_swapped = c.swapped;
    image.planes.push_back(plane);
    EXPECT_EQ(image.GetPixelColor(3, 2), c.colour);
  }
}

TEST(PackColorTest, ClampsEachChannel) {
  EXPECT_EQ(PackColor(255, 1, 2, 3), 0xFF010203u);
  // 300 and 256 are limited to 0xFF and -5 to 0, while 128 passes as 0x80.
  EXPECT_EQ(PackColor(300, -5, 256, 128), 0xFF00FF80u);
}

}  // namespace
}  // namespace kyro
