/*
 * Checks views, crops and copies on small in-memory images. View and crop cases compare pointers,
 * extents and strides without reading pixels. Copy cases first fill the target with 0xEE, a value
 * that the sources do not contain, so an untouched byte can be told from a written one.
 * LaidOutBuffer supplies destinations in layouts that ImageBufferPlanar cannot express, by passing
 * the layout code to the base class.
 */
#include "tone_mapper/image_buffer.h"

#include <cstdint>
#include <numeric>
#include <vector>

#include "gtest/gtest.h"
#include "platform/android/log.h"

namespace face_beautification {
namespace {

// An image of another layout, for the destinations of CopyTo.
class LaidOutBuffer : public ImageBuffer {
 public:
  LaidOutBuffer(uint8_t* data, int32_t width, int32_t height, int32_t channels, int32_t x_stride,
                int32_t y_stride, int32_t c_stride, int32_t layout)
      : ImageBuffer(data, width, height, channels, 1, x_stride, y_stride, c_stride, layout) {}
  buffer_t ToHalideBuffer() const override { return ToHalideBufferImpl(); }
  bool CopyTo(ImageBuffer* destination) const override { return CopyToImpl(destination); }
  buffer_t CropToHalideBuffer(const CropRect& rect) const override {
    return CropToHalideBufferImpl(rect);
  }
};

TEST(ImageBufferTest, HalideViewDescribesTheMemory) {
  // Ten bytes are enough to describe a 640 x 480 image, since ToHalideBuffer() stores the address
  // and reads no pixel.
  std::vector<uint8_t> memory(10);
  // The row stride exceeds the width by 16, so a view that confused the two would fail below.
  ImageBufferPlanar image(memory.data(), 640, 480, 3, 1, 1, 656, 656 * 480);
  EXPECT_EQ(image.layout(), kPlanarLayout);
  EXPECT_FALSE(image.owns_data());
  buffer_t view = image.ToHalideBuffer();
  EXPECT_EQ(view.host, memory.data());
  EXPECT_EQ(view.dev, 0u);
  EXPECT_EQ(view.extent[0], 640);
  EXPECT_EQ(view.extent[1], 480);
  EXPECT_EQ(view.extent[2], 3);
  EXPECT_EQ(view.extent[3], 0);
  EXPECT_EQ(view.stride[0], 1);
  EXPECT_EQ(view.stride[1], 656);
  EXPECT_EQ(view.stride[2], 656 * 480);
  EXPECT_EQ(view.min[0] | view.min[1] | view.min[2], 0);
  EXPECT_EQ(view.elem_size, 1);
  EXPECT_FALSE(view.host_dirty || view.dev_dirty);
}

TEST(ImageBufferTest, CropClampsItsCorners) {
  std::vector<uint8_t> memory(10);
  const int kYStride = 700;
  ImageBufferPlanar image(memory.data(), 640, 480, 2, 1, 1, kYStride, kYStride * 480);
  struct Case {
    CropRect rect;
    int x0, y0, width, height;
  };
  // In the fourth case x1 = 700 clamps to 639, so the width is 639 - 600 + 1 = 40, and y runs from
  // 0 to 5, height 6. The tag of 7 in the second case must not affect the result.
  const Case kCases[] = {
      {{-5, -5, 10000, 10000, 0}, 0, 0, 640, 480}, {{10, 20, 19, 39, 7}, 10, 20, 10, 20},
      {{639, 479, 639, 479, 0}, 639, 479, 1, 1},   {{600, -1, 700, 5, 0}, 600, 0, 40, 6},
      {{-9, 470, 3, 2000, 0}, 0, 470, 4, 10},
  };
  for (const Case& k : kCases) {
    buffer_t view = image.CropToHalideBuffer(k.rect);
    EXPECT_EQ(view.host, memory.data() + k.x0 + k.y0 * kYStride) << k.rect.x0 << "," << k.rect.y0;
    EXPECT_EQ(view.extent[0], k.width) << k.rect.x0;
    EXPECT_EQ(view.extent[1], k.height) << k.rect.y0;
    EXPECT_EQ(view.extent[2], 2);
    EXPECT_EQ(view.stride[1], kYStride);
    EXPECT_EQ(view.stride[2], kYStride * 480);
  }
}

TEST(ImageBufferTest, CropOfAnEmptyImageIsEmpty) {
  uint8_t byte = 0;
  ImageBufferPlanar image(&byte, 0, 0, 1, 1, 1, 0, 0);
  // Without the early return in the crop, both corners would clamp to 0 and the view would claim
  // one pixel.
  buffer_t view = image.CropToHalideBuffer({-5, -5, 10, 10, 0});
  EXPECT_EQ(view.extent[0], 0);
  EXPECT_EQ(view.extent[1], 0);
}

TEST(ImageBufferTest, PlanarCopyMovesTheSourceSpan) {
  std::vector<uint8_t> source(2 * 60);
  std::iota(source.begin(), source.end(), 1);
  ImageBufferPlanar from(source.data(), 8, 6, 2, 1, 1, 8, 60);
  for (int layout : {kPlanarLayout, kPlanarLayoutAlt}) {
    std::vector<uint8_t> target(2 * 60 + 4, 0xEE);
    // Describes 2 * 62 = 124 bytes against the source's 2 * 60 = 120, so the copy is allowed and
    // must leave the last four bytes alone.
    LaidOutBuffer to(target.data(), 8, 6, 2, 1, 8, 62, layout);
    ASSERT_TRUE(from.CopyTo(&to)) << layout;
    EXPECT_TRUE(std::equal(source.begin(), source.end(), target.begin())) << layout;
    EXPECT_EQ(target[120], 0xEE) << "copied past the source span";
  }
}

TEST(ImageBufferTest, CopyRefusesADestinationTooSmall) {
  std::vector<uint8_t> source(2 * 60, 7);
  ImageBufferPlanar from(source.data(), 8, 6, 2, 1, 1, 8, 60);
  struct Case {
    const char* what;
    int channels, c_stride, layout;
  };
  // The source spans 120 bytes. The first two cases describe 60 and 118, and the negative stride
  // makes PlanarBytes() return -1.
  const Case kCases[] = {
      {"one plane short", 1, 60, kPlanarLayout},
      {"planes a byte short", 2, 59, kPlanarLayoutAlt},
      {"negative plane stride", 2, -60, kPlanarLayout},
  };
  for (const Case& k : kCases) {
    std::vector<uint8_t> target(2 * 60, 0xEE);
    LaidOutBuffer to(target.data(), 8, 6, k.channels, 1, 8, k.c_stride, k.layout);
    EXPECT_FALSE(from.CopyTo(&to)) << k.what;
    EXPECT_EQ(target, std::vector<uint8_t>(2 * 60, 0xEE)) << k.what;
  }
  EXPECT_FALSE(from.CopyTo(nullptr));
}

TEST(ImageBufferTest, CopyIntoInterleavedKeepsChannelsApart) {
  const int kWidth = 37, kHeight = 5, kChannels = 3, kYStride = 40, kCStride = kYStride * kHeight;
  std::vector<uint8_t> planes(kCStride * kChannels);
  for (int c = 0; c < kChannels; ++c) {
    for (int y = 0; y < kHeight; ++y) {
      // x + y reaches at most 36 + 4 = 40, below the step of 50, so the channels take the separate
      // ranges 0..40, 50..90 and 100..140 and a mixed-up plane shows.
      for (int x = 0; x < kWidth; ++x) planes[c * kCStride + y * kYStride + x] = 50 * c + x + y;
    }
  }
  ImageBufferPlanar from(planes.data(), kWidth, kHeight, kChannels, 1, 1, kYStride, kCStride);
  std::vector<uint8_t> pixels(kWidth * kHeight * kChannels, 0xEE);
  // Strides of a packed interleaved image: 3 between pixels, 37 * 3 = 111 between rows, 1 between
  // channels.
  LaidOutBuffer to(pixels.data(), kWidth, kHeight, kChannels, kChannels, kWidth * kChannels, 1,
                   kInterleavedLayout);
  ASSERT_TRUE(from.CopyTo(&to));
  for (int y = 0; y < kHeight; ++y) {
    for (int x = 0; x < kWidth; ++x) {
      for (int c = 0; c < kChannels; ++c) {
        ASSERT_EQ(pixels[(y * kWidth + x) * kChannels + c], 50 * c + x + y) << x << "," << y;
      }
    }
  }
}

TEST(ImageBufferTest, InterleavedDestinationLargerThanTheSourceIsRefused) {
  android_log::SetEcho(false);
  std::vector<uint8_t> planes(3 * 16 * 4, 1);
  ImageBufferPlanar from(planes.data(), 16, 4, 3, 1, 1, 16, 64);
  std::vector<uint8_t> pixels(17 * 4 * 3, 0xEE);
  // One column wider than the 16-column source. The refusal must cover the whole copy: not even
  // the 16 columns that both images have may be written.
  LaidOutBuffer to(pixels.data(), 17, 4, 3, 3, 17 * 3, 1, kInterleavedLayout);
  EXPECT_FALSE(from.CopyTo(&to));
  EXPECT_EQ(pixels, std::vector<uint8_t>(17 * 4 * 3, 0xEE));
}

TEST(ImageBufferTest, CopyIntoAnUnknownLayoutWritesNothing) {
  std::vector<uint8_t> source(60, 7);
  ImageBufferPlanar from(source.data(), 10, 6, 1, 1, 1, 10, 60);
  std::vector<uint8_t> target(60, 0xEE);
  // Layout 3 has no case in the switch. Both images span 60 bytes, so the layout alone causes the
  // refusal.
  LaidOutBuffer to(target.data(), 10, 6, 1, 1, 10, 60, 3);
  EXPECT_FALSE(from.CopyTo(&to));
  EXPECT_EQ(target, std::vector<uint8_t>(60, 0xEE));
}

}  // namespace
}  // namespace face_beautification
