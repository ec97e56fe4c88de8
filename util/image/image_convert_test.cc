#include "util/image/image_convert.h"

#include <leptonica/allheaders.h>

#include <vector>

#include "gtest/gtest.h"

namespace ocr_image {
namespace {

struct PixDeleter {
  void operator()(Pix* p) const { pixDestroy(&p); }
};
using PixPtr = std::unique_ptr<Pix, PixDeleter>;

uint32_t Rgb(uint32_t r, uint32_t g, uint32_t b) { return r << 24 | g << 16 | b << 8 | 255u; }

TEST(ImageConvertTest, GreyHalved) {
  const uint8_t grey[] = {0, 10, 20, 31,  //
                          4, 10, 40, 50};
  PixPtr p(ConvertRawImageToPix(grey, sizeof(grey), kFormatGrey, 4, 2, 1, 0, 0, 4, 2));
  ASSERT_NE(p, nullptr);
  EXPECT_EQ(pixGetWidth(p.get()), 2);
  EXPECT_EQ(pixGetHeight(p.get()), 1);
  EXPECT_EQ(pixGetDepth(p.get()), 8);
  l_uint32 v;
  pixGetPixel(p.get(), 0, 0, &v);
  EXPECT_EQ(v, 6u);  // floor(24 / 4)
  pixGetPixel(p.get(), 1, 0, &v);
  EXPECT_EQ(v, 35u);  // floor(141 / 4)
}

TEST(ImageConvertTest, InvalidArgumentsGiveNull) {
  std::vector<uint8_t> buf(64, 0);
  struct Case {
    const char* what;
    const uint8_t* bytes;
    int64_t len;
    int format, w, h, n, l, t, cw, ch;
  } cases[] = {
      {"no bytes", nullptr, 64, kFormatGrey, 4, 2, 0, 0, 0, 4, 2},
      {"odd width", buf.data(), 64, kFormatGrey, 3, 2, 0, 0, 0, 3, 2},
      {"odd height", buf.data(), 64, kFormatGrey, 4, 3, 0, 0, 0, 4, 3},
      {"crop at right edge", buf.data(), 64, kFormatGrey, 4, 2, 0, 4, 0, 1, 1},
      {"crop below", buf.data(), 64, kFormatGrey, 4, 2, 0, 0, 2, 1, 1},
      {"crop 1 halved", buf.data(), 64, kFormatGrey, 4, 2, 1, 0, 0, 1, 2},
      {"negative halvings", buf.data(), 64, kFormatGrey, 4, 2, -1, 0, 0, 4, 2},
      {"too few bytes", buf.data(), 7, kFormatGrey, 4, 2, 0, 0, 0, 4, 2},
      {"too few NV21 bytes", buf.data(), 11, kFormatNv21, 4, 2, 0, 0, 0, 4, 2},
      {"too few NV16 bytes", buf.data(), 15, kFormatNv16, 4, 2, 0, 0, 0, 4, 2},
      {"unknown format", buf.data(), 64, 35, 4, 2, 0, 0, 0, 4, 2},
      {"crop left of image", buf.data(), 64, kFormatGrey, 4, 2, 0, -5, 0, 5, 2},
      // More halvings than the image allows, though the crop would permit them.
      {"image too small", buf.data(), 64, kFormatGrey, 2, 2, 3, 0, 0, 8, 8},
      {"huge halvings", buf.data(), 64, kFormatGrey, 2, 2, 40, 0, 0, 8, 8},
      // width * height overflows 32 bits; the byte count must still be compared in 64.
      {"overflowing size", buf.data(), 64, kFormatNv21, 65536, 65536, 0, 0, 0, 4, 2},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ConvertRawImageToPix(c.bytes, c.len, c.format, c.w, c.h, c.n, c.l, c.t, c.cw, c.ch),
              nullptr)
        << c.what;
  }
}

TEST(ImageConvertTest, Nv21Colours) {
  struct Case {
    uint8_t y, v, u;
    uint32_t rgba;
  } cases[] = {
      {128, 128, 128, Rgb(128, 128, 128)},
      {128, 128, 255, Rgb(128, 85, 255)},
      {0, 0, 0, Rgb(0, 132, 0)},  // R and B sums are negative and limit to 0.
  };
  for (const Case& c : cases) {
    std::vector<uint8_t> nv21 = {c.y, c.y, c.y, c.y, c.v, c.u};
    PixPtr p(ConvertRawImageToPix(nv21.data(), nv21.size(), kFormatNv21, 2, 2, 0, 0, 0, 2, 2));
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(pixGetDepth(p.get()), 32);
    EXPECT_EQ(pixGetData(p.get())[0], c.rgba) << int(c.y) << "," << int(c.u) << "," << int(c.v);
  }
}

TEST(ImageConvertTest, ChromaLayoutsAndCrop) {
  // 4x2 image; the right 2x2 block has V = 255 (red), the left neutral chroma.
  const uint8_t y[8] = {100, 100, 100, 100, 100, 100, 100, 100};
  std::vector<uint8_t> nv21(y, y + 8), nv16(y, y + 8), yv12(y, y + 8);
  nv21.insert(nv21.end(), {128, 128, 255, 128});                      // V U V U
  nv16.insert(nv16.end(), {128, 128, 128, 255, 128, 128, 128, 255});  // U V U V per row
  yv12.insert(yv12.end(), {128, 255, 128, 128});                      // V plane, U plane
  const uint32_t neutral = Rgb(100, 100, 100);
  const uint32_t red = Rgb(255, 11, 100);  // R = (25600 + 351 * 127) >> 8 limited, G = 2867 >> 8.
  for (auto* bytes : {&nv21, &nv16, &yv12}) {
    int format = bytes == &nv21 ? kFormatNv21 : bytes == &nv16 ? kFormatNv16 : kFormatYv12;
    PixPtr p(ConvertRawImageToPix(bytes->data(), bytes->size(), format, 4, 2, 0, 0, 0, 4, 2));
    ASSERT_NE(p, nullptr) << format;
    for (int row = 0; row < 2; ++row) {
      const uint32_t* line = pixGetData(p.get()) + row * pixGetWpl(p.get());
      EXPECT_EQ(line[0], neutral) << format;
      EXPECT_EQ(line[3], red) << format;
    }
    // Halved: one pixel per block.
    PixPtr h(ConvertRawImageToPix(bytes->data(), bytes->size(), format, 4, 2, 1, 0, 0, 4, 2));
    ASSERT_NE(h, nullptr);
    EXPECT_EQ(pixGetWidth(h.get()), 2);
    EXPECT_EQ(pixGetData(h.get())[1], red) << format;
  }
  // A crop running past the right edge is cut there.
  PixPtr c(ConvertRawImageToPix(nv21.data(), nv21.size(), kFormatNv21, 4, 2, 0, 2, 0, 10, 2));
  ASSERT_NE(c, nullptr);
  EXPECT_EQ(pixGetWidth(c.get()), 2);
  EXPECT_EQ(pixGetData(c.get())[0], red);
}

// NV16 has a chroma row per luma row: each row takes its own, and a halved
// pixel the mean of its block's two, (128 + 255) >> 1 = 191 for V.
TEST(ImageConvertTest, Nv16ChromaPerRow) {
  const std::vector<uint8_t> nv16 = {100, 100, 100, 100,   // luma
                                     128, 128, 128, 255};  // U V of row 0, U V of row 1
  PixPtr p(ConvertRawImageToPix(nv16.data(), nv16.size(), kFormatNv16, 2, 2, 0, 0, 0, 2, 2));
  ASSERT_NE(p, nullptr);
  const uint32_t* data = pixGetData(p.get());
  const int wpl = pixGetWpl(p.get());
  const uint32_t neutral = Rgb(100, 100, 100), red = Rgb(255, 11, 100);
  EXPECT_EQ(data[0], neutral);
  EXPECT_EQ(data[1], neutral);
  EXPECT_EQ(data[wpl], red);
  EXPECT_EQ(data[wpl + 1], red);

  PixPtr h(ConvertRawImageToPix(nv16.data(), nv16.size(), kFormatNv16, 2, 2, 1, 0, 0, 2, 2));
  ASSERT_NE(h, nullptr);
  // R = (25600 + 351 * 63) >> 8, G = (25600 - 179 * 63) >> 8.
  EXPECT_EQ(pixGetData(h.get())[0], Rgb(186, 55, 100));
}

TEST(ImageConvertDeathTest, HalvePixChecks) {
  EXPECT_DEATH(HalvePix(nullptr), "Check failed: in != nullptr");
  PixPtr thin(pixCreate(1, 4, 8));
  EXPECT_DEATH(HalvePix(thin.get()), "in->w >= 2");
  PixPtr deep(pixCreate(4, 4, 16));
  EXPECT_DEATH(HalvePix(deep.get()), "Unsupported pix depth: 16");
}

}  // namespace
}  // namespace ocr_image
