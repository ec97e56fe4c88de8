#include "ocr/scene/mobile/jni/pixels_to_pix.h"

#include <leptonica/allheaders.h>

#include <climits>
#include <vector>

#include "gtest/gtest.h"
#include "ocr/scene/internal/leptonica_util.h"

namespace ocr {
namespace scene {
namespace mobile {
namespace {

uint32_t PixelAt(Pix* pix, int x, int y) {
  l_uint32 v = 0;
  pixGetPixel(pix, x, y, &v);
  return v;
}

// RGBA bytes where pixel (x, y) is (x, y, x ^ y, 200).
std::vector<uint8_t> Rgba(int w, int h) {
  std::vector<uint8_t> bytes(static_cast<size_t>(w) * h * 4);
  for (int y = 0; y < h; ++y) {
    for (int x = 0; x < w; ++x) {
      uint8_t* p = &bytes[(static_cast<size_t>(y) * w + x) * 4];
      p[0] = static_cast<uint8_t>(x);
      p[1] = static_cast<uint8_t>(y);
      p[2] = static_cast<uint8_t>(x ^ y);
      p[3] = 200;
    }
  }
  return bytes;
}

TEST(PixelsToPixTest, Rgb565ChannelsRepeatTheirTopBits) {
  const struct {
    uint16_t word;
    uint32_t expected;
  } cases[] = {
      {0xF800, 0xFF0000FF}, {0x07E0, 0x00FF00FF}, {0x001F, 0x0000FFFF},
      {0x0000, 0x000000FF}, {0x8410, 0x848284FF},  // 10000 100000 10000
  };
  for (const auto& c : cases) {
    uint8_t bytes[2] = {static_cast<uint8_t>(c.word), static_cast<uint8_t>(c.word >> 8)};
    PixPtr pix(PixelsToPix(bytes, 2, kFormatRgb565, 1, 1, 0, 0, 0, 0, 1, 1));
    ASSERT_NE(pix, nullptr);
    EXPECT_EQ(pixGetDepth(pix.get()), 32);
    EXPECT_EQ(PixelAt(pix.get(), 0, 0), c.expected) << std::hex << c.word;
  }
}

// A small image, and a frame large enough to be converted in bands of rows
// on several threads.
TEST(PixelsToPixTest, RgbaKeepsAlphaAndSubsamplesEvenRowsAndColumns) {
  for (const auto [w, h] : {std::pair<int, int>{101, 51}, std::pair<int, int>{1001, 613}}) {
    SCOPED_TRACE(::testing::Message() << w << "x" << h);
    std::vector<uint8_t> bytes = Rgba(w, h);
    PixPtr full(PixelsToPix(bytes.data(), bytes.size(), kFormatRgba8888, w, h, 0, 0, 0, 0, w, h));
    ASSERT_NE(full, nullptr);
    for (int y = 0; y < h; ++y) {
      for (int x = 0; x < w; ++x) {
        const uint32_t r = x & 255, g = y & 255, b = (x ^ y) & 255;
        ASSERT_EQ(PixelAt(full.get(), x, y), (r << 24) | (g << 16) | (b << 8) | 200u)
            << x << "," << y;
      }
    }

    PixPtr half(PixelsToPix(bytes.data(), bytes.size(), kFormatRgba8888, w, h, 0, 1, 0, 0, w, h));
    ASSERT_NE(half, nullptr);
    EXPECT_EQ(pixGetWidth(half.get()), w / 2);
    EXPECT_EQ(pixGetHeight(half.get()), h / 2);
    for (int y = 0; y < h / 2; ++y) {
      for (int x = 0; x < w / 2; ++x) {
        ASSERT_EQ(PixelAt(half.get(), x, y), PixelAt(full.get(), 2 * x, 2 * y)) << x << "," << y;
      }
    }
  }

  // A crop, clipped at the right and bottom, with padded rows.
  std::vector<uint8_t> padded(60 * 20, 0);
  for (int y = 0; y < 20; ++y) {
    for (int x = 0; x < 10; ++x) padded[y * 60 + x * 4] = static_cast<uint8_t>(10 * y + x);
  }
  PixPtr crop(
      PixelsToPix(padded.data(), padded.size(), kFormatRgba8888, 10, 20, 60, 0, 7, 15, 50, 50));
  ASSERT_NE(crop, nullptr);
  EXPECT_EQ(pixGetWidth(crop.get()), 3);
  EXPECT_EQ(pixGetHeight(crop.get()), 5);
  EXPECT_EQ(PixelAt(crop.get(), 2, 4) >> 24, 10u * 19 + 9);
}

bool SamePixels(Pix* a, Pix* b) {
  l_int32 same = 0;
  return pixEqual(a, b, &same) == 0 && same == 1;
}

// A request's engine image over kept storage holds what PixelsToPix gives,
// at every size the storage is reshaped to; the storage is lent to one
// request at a time and never while something else still holds the image.
TEST(EngineImageTest, KeptStorageIsReshapedAndLentToOneRequest) {
  std::vector<uint8_t> bytes = Rgba(101, 51);
  auto convert = [&](int w, int h) {
    return PixelsToEngineImage(bytes.data(), bytes.size(), kFormatRgba8888, 101, 51, 0, 0, 0, 0, w,
                               h);
  };
  // Whatever an earlier test left kept is replaced by storage this large.
  { EngineImage warm = convert(101, 51); }
  l_uint32* storage = nullptr;
  {
    EngineImage first = convert(101, 51);
    storage = pixGetData(first.get());
  }
  const int sizes[][2] = {{60, 40}, {101, 51}, {7, 3}, {101, 51}};
  for (const auto& size : sizes) {
    const int w = size[0], h = size[1];
    PixPtr fresh(
        PixelsToPix(bytes.data(), bytes.size(), kFormatRgba8888, 101, 51, 0, 0, 0, 0, w, h));
    EngineImage image = convert(w, h);
    ASSERT_TRUE(image);
    EXPECT_EQ(pixGetData(image.get()), storage) << w << "x" << h;
    EXPECT_EQ(pixGetWpl(image.get()), w);
    EXPECT_TRUE(SamePixels(image.get(), fresh.get())) << w << "x" << h;
    {
      // An overlapping request gets storage of its own; given back first,
      // it is kept only until storage at least as large comes back.
      EngineImage other = convert(w, h);
      EXPECT_NE(pixGetData(other.get()), storage);
      EXPECT_TRUE(SamePixels(other.get(), fresh.get()));
    }
  }
  // An image something else still holds is not lent again.
  PixPtr held;
  {
    EngineImage image = convert(101, 51);
    ASSERT_EQ(pixGetData(image.get()), storage);
    held.reset(pixClone(image.get()));
  }
  EngineImage next = convert(101, 51);
  EXPECT_NE(pixGetData(next.get()), storage);
  PixPtr fresh(
      PixelsToPix(bytes.data(), bytes.size(), kFormatRgba8888, 101, 51, 0, 0, 0, 0, 101, 51));
  EXPECT_TRUE(SamePixels(held.get(), fresh.get()));
}

TEST(EngineImageTest, LargeImagesAreNotKept) {
  const int side = 2100;  // 2100 x 2100 words: above the kept limit
  ASSERT_GT(size_t{4} * side * side, EngineImage::kMaxKeptImageBytes);
  l_uint32* storage = nullptr;
  {
    EngineImage big = EngineImage::Take(side, side);
    ASSERT_TRUE(big);
    storage = pixGetData(big.get());
  }
  EngineImage small = EngineImage::Take(10, 10);
  EXPECT_NE(pixGetData(small.get()), storage);
}

// A frame above the kept limit gets storage of its own (in large pages where
// the kernel gives them): the same pixels as PixelsToPix, a crop and a
// subsampled request too, and an image leptonica can copy and free.
TEST(EngineImageTest, LargeFramesHoldTheSamePixels) {
  const int w = 3072, h = 2816;  // 33 MiB: beyond the heap's reused blocks too
  ASSERT_GT(size_t{4} * w * h, size_t{32} << 20);
  const std::vector<uint8_t> bytes = Rgba(w, h);
  struct Request {
    int downscale, left, top, width, height;
  } requests[] = {{0, 0, 0, w, h}, {0, 3, 5, w - 7, h - 9}, {1, 0, 0, w, h}};
  for (const Request& r : requests) {
    EngineImage image = PixelsToEngineImage(bytes.data(), bytes.size(), kFormatRgba8888, w, h, 0,
                                            r.downscale, r.left, r.top, r.width, r.height);
    ASSERT_TRUE(image);
    PixPtr fresh(PixelsToPix(bytes.data(), bytes.size(), kFormatRgba8888, w, h, 0, r.downscale,
                             r.left, r.top, r.width, r.height));
    EXPECT_TRUE(SamePixels(image.get(), fresh.get())) << r.downscale << " " << r.left;
    PixPtr copy(pixCopy(nullptr, image.get()));
    EXPECT_TRUE(SamePixels(copy.get(), fresh.get()));
  }
}

TEST(PixelsToPixTest, RejectsWhatCannotBeReadSafely) {
  std::vector<uint8_t> bytes = Rgba(16, 8);
  const int64_t n = bytes.size();
  const struct {
    const char* what;
    int64_t length;
    int format, width, height, stride, downscale, left, top, w, h;
  } cases[] = {
      {"negative left", n, 1, 16, 8, 0, 0, -1, 0, 4, 4},
      {"negative top", n, 1, 16, 8, 0, 0, 0, -1, 4, 4},
      {"left beyond", n, 1, 16, 8, 0, 0, 16, 0, 4, 4},
      {"top beyond", n, 1, 16, 8, 0, 0, 0, 8, 4, 4},
      {"empty width", n, 1, 16, 8, 0, 0, 0, 0, 0, 4},
      {"negative height", n, 1, 16, 8, 0, 0, 0, 0, 4, -3},
      {"negative downscale", n, 1, 16, 8, 0, -1, 0, 0, 16, 8},
      {"downscale 31", n, 1, 16, 8, 0, 31, 0, 0, 16, 8},
      {"downscale 32", n, 1, 16, 8, 0, 32, 0, 0, 16, 8},
      {"no pixel left", n, 1, 16, 8, 0, 4, 0, 0, 16, 8},
      {"short rgba", n - 1, 1, 16, 8, 0, 0, 0, 0, 16, 8},
      {"short rgb565", 16 * 8 * 2 - 1, 4, 16, 8, 0, 0, 0, 0, 16, 8},
      {"stride below a row", n, 1, 16, 8, 32, 0, 0, 0, 16, 8},
      {"no image", n, 1, 0, 8, 0, 0, 0, 0, 16, 8},
      {"no bytes", 0, 1, 16, 8, 0, 0, 0, 0, 16, 8},
      {"unknown raw format", n, 99, 16, 8, 0, 0, 0, 0, 16, 8},
  };
  for (const auto& c : cases) {
    PixPtr pix(PixelsToPix(bytes.data(), c.length, c.format, c.width, c.height, c.stride,
                           c.downscale, c.left, c.top, c.w, c.h));
    EXPECT_EQ(pix, nullptr) << c.what;
  }
  // The last row needs only the bytes up to the crop's right edge.
  PixPtr edge(PixelsToPix(bytes.data(), 7 * 64 + 12 * 4, 1, 16, 8, 0, 0, 2, 3, 10, 50));
  EXPECT_NE(edge, nullptr);
  // Sizes near the int32 limit neither overflow nor read past the bytes.
  PixPtr huge(PixelsToPix(bytes.data(), n, 1, 16, 8, 0, 0, 10, 2, INT_MAX, INT_MAX));
  ASSERT_NE(huge, nullptr);
  EXPECT_EQ(pixGetWidth(huge.get()), 6);
  EXPECT_EQ(PixelsToPix(bytes.data(), n, 1, INT_MAX, INT_MAX, 0, 0, 0, 0, 16, 8), nullptr);
}

TEST(PixelsToPixTest, OtherFormatsGoThroughTheRawConverter) {
  std::vector<uint8_t> grey(16 * 8, 77);
  PixPtr pix(PixelsToPix(grey.data(), grey.size(), 8, 16, 8, 0, 1, 0, 0, 16, 8));
  ASSERT_NE(pix, nullptr);
  EXPECT_EQ(pixGetDepth(pix.get()), 8);
  EXPECT_EQ(pixGetWidth(pix.get()), 8);
  EXPECT_EQ(pixGetHeight(pix.get()), 4);
  EXPECT_EQ(PixelsToPix(grey.data(), grey.size(), 8, 16, 8, 0, 0, 0, -2, 16, 8), nullptr);
}

}  // namespace
}  // namespace mobile
}  // namespace scene
}  // namespace ocr
