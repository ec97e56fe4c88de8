// Outside check: our conversions against libyuv's full-range BT.601 ("JPEG")
// conversions, which use the same matrix with their own fixed-point rounding.
#include <libyuv.h>

#include <cstdint>
#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#include "gtest/gtest.h"
#include "image/yuv/yuv_utils.h"

namespace tavik {
namespace {

// Largest differences the two fixed-point forms allow. RGB to YUV: libyuv's
// 8-bit weights are ours divided by 16, except for chroma weights of 127
// against 128 and its pairwise rounded block means: luma agrees exactly,
// chroma within 2. YUV to RGB: libyuv keeps 6 fractional bits where we keep 12.
constexpr int kLumaTolerance = 0;
constexpr int kChromaTolerance = 2;
constexpr int kRgbTolerance = 2;

struct Image {
  const char* name;
  int w, h;
  std::function<void(int x, int y, uint8_t rgb[3])> pixel;
};

uint32_t Hash(uint32_t v) {
  v ^= v >> 16;
  v *= 0x7feb352du;
  v ^= v >> 15;
  v *= 0x846ca68bu;
  return v ^ (v >> 16);
}

const Image kImages[] = {
    {"grey ramp", 256, 4, [](int x, int, uint8_t p[3]) { p[0] = p[1] = p[2] = x; }},
    {"colour bars", 64, 16,
     [](int x, int, uint8_t p[3]) {
       const int bar = x / 8;  // white, yellow, cyan, green, magenta, red, blue, black
       p[0] = (bar == 0 || bar == 1 || bar == 4 || bar == 5) ? 255 : 0;
       p[1] = (bar <= 3) ? 255 : 0;
       p[2] = (bar == 0 || bar == 2 || bar == 4 || bar == 6) ? 255 : 0;
     }},
    {"gradients", 130, 66,
     [](int x, int y, uint8_t p[3]) {
       p[0] = x * 255 / 129;
       p[1] = y * 255 / 65;
       p[2] = (x + y) * 255 / 194;
     }},
    {"noise", 640, 480,
     [](int x, int y, uint8_t p[3]) {
       const uint32_t v = Hash(y * 640 + x);
       p[0] = v, p[1] = v >> 8, p[2] = v >> 16;
     }},
    {"one block", 2, 2,
     [](int x, int y, uint8_t p[3]) { p[0] = 250, p[1] = x * 90, p[2] = y * 200; }},
};

int MaxDifference(const uint8_t* a, const uint8_t* b, size_t n, size_t step = 1) {
  int worst = 0;
  for (size_t i = 0; i < n; i += step) worst = std::max(worst, std::abs(a[i] - b[i]));
  return worst;
}

TEST(LibyuvComparison, ForwardAndInverseAgreeWithinTheRounding) {
  for (const Image& im : kImages) {
    const int w = im.w, h = im.h, cw = w / 2, ch = h / 2;
    std::vector<uint8_t> rgb(static_cast<size_t>(w) * h * 3);
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x) im.pixel(x, y, &rgb[(static_cast<size_t>(y) * w + x) * 3]);
    const InterleavedReadViewU8 rgb_view(rgb.data(), w, h, 3);

    // libyuv's "RAW" is R, G, B in memory order.
    std::vector<uint8_t> y_ref(w * h), u_ref(cw * ch), v_ref(cw * ch);
    ASSERT_EQ(libyuv::RAWToJ420(rgb.data(), w * 3, y_ref.data(), w, u_ref.data(), cw, v_ref.data(),
                                cw, w, h),
              0);
    for (YuvFormat format : {kYuvFormatNv12, kYuvFormatNv21}) {
      const bool nv21 = format == kYuvFormatNv21;
      std::vector<uint8_t> luma(w * h), chroma(cw * ch * 2);
      YuvWriteView yuv(InterleavedWriteViewU8(luma.data(), w, h, 1),
                       InterleavedWriteViewU8(chroma.data(), cw, ch, 2), format);
      ASSERT_TRUE(RgbToYuv(&rgb_view, &yuv)) << im.name;
      EXPECT_LE(MaxDifference(luma.data(), y_ref.data(), luma.size()), kLumaTolerance) << im.name;
      std::vector<uint8_t> u(cw * ch), v(cw * ch);
      for (int i = 0; i < cw * ch; ++i) {
        u[i] = chroma[2 * i + (nv21 ? 1 : 0)];
        v[i] = chroma[2 * i + (nv21 ? 0 : 1)];
      }
      EXPECT_LE(MaxDifference(u.data(), u_ref.data(), u.size()), kChromaTolerance) << im.name;
      EXPECT_LE(MaxDifference(v.data(), v_ref.data(), v.size()), kChromaTolerance) << im.name;

      // Back to RGB from the same planes, both ways.
      std::vector<uint8_t> ours(rgb.size()), theirs(rgb.size());
      InterleavedWriteViewU8 out(ours.data(), w, h, 3);
      ASSERT_TRUE(YuvToRgb(&yuv, &out)) << im.name;
      const int rc =
          nv21 ? libyuv::NV21ToRAWMatrix(luma.data(), w, chroma.data(), cw * 2, theirs.data(),
                                         w * 3, &libyuv::kYuvJPEGConstants, w, h)
               : libyuv::NV12ToRAWMatrix(luma.data(), w, chroma.data(), cw * 2, theirs.data(),
                                         w * 3, &libyuv::kYuvJPEGConstants, w, h);
      ASSERT_EQ(rc, 0);
      EXPECT_LE(MaxDifference(ours.data(), theirs.data(), ours.size()), kRgbTolerance)
          << im.name << (nv21 ? " NV21" : " NV12");
    }
  }
}

}  // namespace
}  // namespace tavik
