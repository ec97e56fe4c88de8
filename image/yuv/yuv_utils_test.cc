// The conversions on image views: the documented refusals (texts, lines,
// nothing written, format unchanged), the format rule, RGBA output and views
// that are crops of larger images.
#include "image/yuv/yuv_utils.h"

#include <cstdint>
#include <string>
#include <vector>

#include "gmock/gmock.h"
#include "gtest/gtest.h"
#include "image/testing/failure_reports.h"
#include "image/testing/test_views.h"
#include "platform/android/log.h"

namespace tavik {
namespace {

using testing::TakeLog;
using testing::ViewFields;

// An owned YUV 4:2:0 image: luma w x h, chroma interleaved (w/2) x (h/2).
struct Yuv {
  // Declared before `view` because members are initialised in declaration order and the view takes
  // pointers into both vectors. Resizing either vector later could leave the view dangling.
  std::vector<uint8_t> luma_bytes, chroma_bytes;
  YuvWriteView view;
  // Chroma sides round down, so a 641 wide image gets 320 pairs per row. `luma_channels` other
  // than 1 builds the malformed luma plane that the conversions must refuse.
  Yuv(int w, int h, YuvFormat format, int luma_channels = 1, uint8_t fill = 7)
      : luma_bytes(static_cast<size_t>(w) * h * luma_channels, fill),
        chroma_bytes(static_cast<size_t>(w / 2) * (h / 2) * 2, fill),
        view(InterleavedWriteViewU8(luma_bytes.data(), w, h, luma_channels),
             InterleavedWriteViewU8(chroma_bytes.data(), w / 2, h / 2, 2), format) {}
  // `fill` must be the value given to the constructor; a single differing byte in either plane
  // makes the result false.
  bool Untouched(uint8_t fill = 7) const {
    for (uint8_t v : luma_bytes)
      if (v != fill) return false;
    for (uint8_t v : chroma_bytes)
      if (v != fill) return false;
    return true;
  }
};

// An owned interleaved image with its view. As in Yuv, the bytes come before the view that points
// into them.
struct Rgb {
  std::vector<uint8_t> bytes;
  InterleavedWriteViewU8 view;
  Rgb(int w, int h, int channels, uint8_t fill = 7)
      : bytes(static_cast<size_t>(w) * h * channels, fill), view(bytes.data(), w, h, channels) {}
};

// The seed is taken by value, so equal seeds fill equally sized vectors with the same bytes on
// every run.
void Pattern(std::vector<uint8_t>* bytes, uint32_t seed) {
  for (auto& b : *bytes) {
    seed = seed * 1664525u + 1013904223u;
    b = static_cast<uint8_t>(seed >> 24);
  }
}

using YuvUtilsTest = testing::FailureReportTest;

TEST_F(YuvUtilsTest, RgbToYuvRefusals) {
  struct Case {
    const char* name;
    int rgb_w, rgb_h, rgb_c, yuv_w, yuv_h, luma_c;
    std::string log;
  } cases[] = {
      {"odd width", 641, 480, 3, 641, 480, 1,
       "[yuv_utils.cc:123]: RgbToYuv: Rgb image must have even width and height to be converted "
       "into Yuv format."},
      {"odd height", 640, 479, 3, 640, 479, 1,
       "[yuv_utils.cc:123]: RgbToYuv: Rgb image must have even width and height to be converted "
       "into Yuv format."},
      {"taller yuv", 640, 480, 3, 640, 482, 1,
       "[yuv_utils.cc:128]: RgbToYuv: Output yuv image must match the dimension of the input rgb "
       "image."},
      {"4 channels", 640, 480, 4, 640, 480, 1,
       "[yuv_utils.cc:133]: RgbToYuv: Input Rgb image must have 3 channels."},
      // Would be a fatal check in the plane adapter: refused here instead.
      {"two-channel luma", 64, 48, 3, 64, 48, 2,
       "[yuv_utils.cc:140]: RgbToYuv: Yuv luma plane must have 1 channel and strides that fit 32 "
       "bits."},
  };
  for (const Case& c : cases) {
    // Grey 50 differs from the 7 in the output planes, so a conversion that ran in spite of the
    // refusal would show up in Untouched.
    Rgb rgb(c.rgb_w, c.rgb_h, c.rgb_c, 50);
    Yuv yuv(c.yuv_w, c.yuv_h, kYuvFormatNv21, c.luma_c);
    EXPECT_FALSE(RgbToYuv(&rgb.view, &yuv.view)) << c.name;
    // ElementsAre with one element also demands that a refusal is reported exactly once.
    EXPECT_THAT(TakeLog(), ::testing::ElementsAre(c.log)) << c.name;
    EXPECT_TRUE(yuv.Untouched()) << c.name;
    // The format is set only after a successful conversion, so a refused call must leave it as
    // NV21.
    EXPECT_EQ(yuv.view.yuv_format(), kYuvFormatNv21) << c.name;
  }
}

TEST_F(YuvUtilsTest, RgbToYuvRefusesNullAndUnservableViews) {
  Rgb rgb(16, 8, 3);
  Yuv yuv(16, 8, kYuvFormatNv12);
  const std::string kEmpty = "[yuv_utils.cc:120]: RgbToYuv: RgbToYuv received empty rgb or yuv.";
  EXPECT_FALSE(RgbToYuv(nullptr, &yuv.view));
  EXPECT_FALSE(RgbToYuv(&rgb.view, nullptr));
  // The fields are width, height, channels, pixel stride, row stride, channel stride and data. The
  // shape is valid here and only the sample pointer is null.
  InterleavedReadViewU8 no_samples = ViewFields{16, 8, 3, 3, 48, 1, nullptr};
  EXPECT_FALSE(RgbToYuv(&no_samples, &yuv.view));
  YuvWriteView no_chroma(yuv.view.luma_write_view(), InterleavedWriteViewU8(), kYuvFormatNv12);
  EXPECT_FALSE(RgbToYuv(&rgb.view, &no_chroma));
  EXPECT_THAT(TakeLog(), ::testing::ElementsAre(kEmpty, kEmpty, kEmpty, kEmpty));

  // Strides that 32 bits cannot hold, and a chroma plane the pipeline refuses.
  InterleavedReadViewU8 wrapped =
      ViewFields{16, 8, 3, 3, 48 + (int64_t{1} << 32), 1, rgb.bytes.data()};
  EXPECT_FALSE(RgbToYuv(&wrapped, &yuv.view));
  // The adapter has already reported the reason, so RgbToYuv returns false without adding a second
  // entry.
  EXPECT_THAT(TakeLog(), ::testing::ElementsAre(::testing::HasSubstr("ToHalideBuffer")));
  std::vector<uint8_t> planar(8 * 4 * 2, 7);
  YuvWriteView planar_chroma(yuv.view.luma_write_view(),
                             ViewFields{8, 4, 2, 1, 8, 32, planar.data()}, kYuvFormatNv12);
  EXPECT_FALSE(RgbToYuv(&rgb.view, &planar_chroma));
  EXPECT_THAT(TakeLog(),
              ::testing::ElementsAre("[yuv_utils.cc:151]: RgbToYuv: Rgb8ToYuv420Halide failed!"));
  // All the views above with a usable luma plane share this image's luma, so one check covers them
  // together.
  EXPECT_TRUE(yuv.Untouched());
}

TEST_F(YuvUtilsTest, FormatDecidesChromaOrder) {
  Rgb rgb(32, 16, 3);
  Pattern(&rgb.bytes, 3);
  struct Case {
    YuvFormat before, after;
  } cases[] = {{kYuvFormatInvalid, kYuvFormatNv12},
               {kYuvFormatNv12, kYuvFormatNv12},
               {kYuvFormatNv21, kYuvFormatNv21},
               {static_cast<YuvFormat>(9), kYuvFormatNv12}};
  Yuv nv12(32, 16, kYuvFormatNv12);
  ASSERT_TRUE(RgbToYuv(&rgb.view, &nv12.view));
  for (const Case& c : cases) {
    Yuv yuv(32, 16, c.before);
    ASSERT_TRUE(RgbToYuv(&rgb.view, &yuv.view));
    EXPECT_EQ(yuv.view.yuv_format(), c.after);
    EXPECT_EQ(yuv.luma_bytes, nv12.luma_bytes);
    for (size_t i = 0; i < yuv.chroma_bytes.size(); ++i) {
      // i ^ 1 swaps the two bytes of a pair (0 with 1, 2 with 3), so NV21 output must equal the
      // NV12 output with each chroma pair reversed.
      const size_t same = c.after == kYuvFormatNv21 ? (i ^ 1) : i;
      ASSERT_EQ(yuv.chroma_bytes[i], nv12.chroma_bytes[same]) << int(c.before) << " at " << i;
    }
  }
  // Reading back: each format with its own inverse gives the same RGB.
  Yuv nv21(32, 16, kYuvFormatNv21);
  ASSERT_TRUE(RgbToYuv(&rgb.view, &nv21.view));
  Rgb from12(32, 16, 3), from21(32, 16, 3);
  ASSERT_TRUE(YuvToRgb(&nv12.view, &from12.view));
  ASSERT_TRUE(YuvToRgb(&nv21.view, &from21.view));
  // Keeps the largest difference over all bytes, so the limit below holds for every channel of
  // every pixel and not just on average.
  int worst = 0;
  for (size_t i = 0; i < from12.bytes.size(); ++i) {
    worst = std::max(worst, std::abs(from12.bytes[i] - from21.bytes[i]));
  }
  EXPECT_LE(worst, 1);  // the two inverses differ by one in a few coefficients
  EXPECT_TRUE(TakeLog().empty());
}

TEST_F(YuvUtilsTest, YuvToRgbRefusals) {
  struct Case {
    const char* name;
    int yuv_w, yuv_h, rgb_w, rgb_h, rgb_c, luma_c;
    std::string log;
  } cases[] = {
      {"4 channels", 640, 480, 640, 480, 4, 1,
       "[yuv_utils.cc:242]: YuvToRgb: YuvToRgb expected destination extents (640, 480, 3) but "
       "got a buffer with extents (640, 480, 4)."},
      {"narrower rgb", 640, 480, 320, 480, 3, 1,
       "[yuv_utils.cc:242]: YuvToRgb: YuvToRgb expected destination extents (640, 480, 3) but "
       "got a buffer with extents (320, 480, 3)."},
      {"odd width", 641, 480, 641, 480, 3, 1,
       "[yuv_utils.cc:263]: YuvToRgb: Yuv420ToRgb8Halide failed!"},
      {"two-channel luma", 64, 48, 64, 48, 3, 2,
       "[yuv_utils.cc:250]: YuvToRgb: Yuv luma plane must have 1 channel and strides that fit 32 "
       "bits."},
  };
  for (const Case& c : cases) {
    Yuv yuv(c.yuv_w, c.yuv_h, kYuvFormatNv12, c.luma_c, 90);
    Rgb rgb(c.rgb_w, c.rgb_h, c.rgb_c);
    EXPECT_FALSE(YuvToRgb(&yuv.view, &rgb.view)) << c.name;
    EXPECT_THAT(TakeLog(), ::testing::ElementsAre(c.log)) << c.name;
    // The whole destination must still hold its initial 7s, which shows that nothing was written
    // before the refusal.
    EXPECT_EQ(rgb.bytes, std::vector<uint8_t>(rgb.bytes.size(), 7)) << c.name;
  }
  Yuv yuv(8, 4, kYuvFormatNv12);
  Rgb rgb(8, 4, 3);
  const std::string kEmpty = "[yuv_utils.cc:238]: YuvToRgb: YuvToRgb received empty yuv or rgb.";
  EXPECT_FALSE(YuvToRgb(nullptr, &rgb.view));
  EXPECT_FALSE(YuvToRgb(&yuv.view, nullptr));
  // Chroma is valid and luma has no samples, so this reaches the null check on the luma plane.
  YuvReadView no_luma(InterleavedReadViewU8(), yuv.view.chroma_read_view(), kYuvFormatNv12);
  EXPECT_FALSE(YuvToRgb(&no_luma, &rgb.view));
  EXPECT_THAT(TakeLog(), ::testing::ElementsAre(kEmpty, kEmpty, kEmpty));
}

// The output layout follows the RGB view's x stride: 4 writes R, G, B of
// RGBA pixels and keeps the fourth bytes.
TEST_F(YuvUtilsTest, YuvToRgbIntoRgbaKeepsFourthBytes) {
  Yuv yuv(34, 6, kYuvFormatNv21);
  Pattern(&yuv.luma_bytes, 5);
  Pattern(&yuv.chroma_bytes, 6);
  // The packed result is the reference. An RGBA destination cannot use the row-pair path, which
  // wants pixel stride 3, so where that path is available for the packed call this also compares
  // it with the pipeline.
  Rgb packed(34, 6, 3);
  ASSERT_TRUE(YuvToRgb(&yuv.view, &packed.view));
  std::vector<uint8_t> rgba(34 * 6 * 4);
  // Values cycle through 200 to 249, so neighbouring fourth bytes differ and overwriting them with
  // a constant would be noticed.
  for (size_t i = 0; i < rgba.size(); ++i) rgba[i] = static_cast<uint8_t>(200 + i % 50);
  const std::vector<uint8_t> before = rgba;
  // The channel count stays 3, because YuvToRgb refuses 4; the pixel stride of 4 alone marks the
  // buffer as RGBA.
  InterleavedWriteViewU8 view = ViewFields{34, 6, 3, 4, 34 * 4, 1, rgba.data()};
  ASSERT_TRUE(YuvToRgb(&yuv.view, &view));
  for (size_t p = 0; p < 34 * 6; ++p) {
    for (int c = 0; c < 3; ++c) ASSERT_EQ(rgba[p * 4 + c], packed.bytes[p * 3 + c]) << p;
    ASSERT_EQ(rgba[p * 4 + 3], before[p * 4 + 3]) << p;
  }
}

// Crops of larger images (padded rows, an offset start) in and out.
TEST_F(YuvUtilsTest, CroppedViewsConvertLikeDenseOnes) {
  constexpr int W = 40, H = 20, kPad = 24;
  Rgb dense(W, H, 3);
  Pattern(&dense.bytes, 8);
  std::vector<uint8_t> big((W + kPad) * 3 * (H + 2), 0);
  // Rows are 64 pixels or 192 bytes apart and the crop starts at byte 198, that is row 1, pixel 2.
  // Code that assumed dense rows or a start at the allocation's first byte would read the wrong
  // pixels.
  ViewFields crop{W, H, 3, 3, (W + kPad) * 3, 1, big.data() + (W + kPad) * 3 + 6};
  InterleavedWriteViewU8 cropped = crop;
  for (int y = 0; y < H; ++y)
    for (int x = 0; x < W; ++x)
      for (int c = 0; c < 3; ++c) cropped.at(x, y, c) = dense.view.at(x, y, c);
  Yuv want(W, H, kYuvFormatNv12);
  ASSERT_TRUE(RgbToYuv(&dense.view, &want.view));

  // Both planes use rows of 48 bytes: 40 luma samples or 20 chroma pairs, then 8 bytes of padding
  // that begin at 7.
  std::vector<uint8_t> luma((W + 8) * H, 7), chroma((W + 8) * (H / 2), 7);
  YuvWriteView padded(ViewFields{W, H, 1, 1, W + 8, 1, luma.data()},
                      ViewFields{W / 2, H / 2, 2, 2, W + 8, 1, chroma.data()}, kYuvFormatNv12);
  ASSERT_TRUE(RgbToYuv(&cropped, &padded));
  for (int y = 0; y < H; ++y) {
    for (int x = 0; x < W; ++x) {
      ASSERT_EQ(padded.luma_read_view().at(x, y), want.view.luma_read_view().at(x, y));
    }
    for (int x = W; x < W + 8; ++x) ASSERT_EQ(luma[y * (W + 8) + x], 7);  // padding untouched
  }
  for (int y = 0; y < H / 2; ++y)
    for (int x = 0; x < W / 2; ++x)
      for (int c = 0; c < 2; ++c)
        ASSERT_EQ(padded.chroma_read_view().at(x, y, c), want.view.chroma_read_view().at(x, y, c));

  Rgb back(W, H, 3);
  ASSERT_TRUE(YuvToRgb(&want.view, &back.view));
  // `cropped` views `big`, which still holds the source pixels. Clearing it first means that
  // whatever is compared below was written by this conversion.
  std::fill(big.begin(), big.end(), 0);
  // `padded` was just shown to hold the same samples as `want`, so the two RGB results must agree
  // byte for byte even though every stride differs.
  ASSERT_TRUE(YuvToRgb(&padded, &cropped));
  for (int y = 0; y < H; ++y)
    for (int x = 0; x < W; ++x)
      for (int c = 0; c < 3; ++c) ASSERT_EQ(cropped.at(x, y, c), back.view.at(x, y, c));
}

}  // namespace
}  // namespace tavik
