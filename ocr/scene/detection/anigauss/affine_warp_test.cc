#include "ocr/scene/detection/anigauss/affine_warp.h"

#include <gtest/gtest.h>
#include <leptonica/allheaders.h>

#include <cmath>
#include <cstdlib>
#include <opencv2/imgproc.hpp>
#include <vector>

namespace ocr {
namespace scene {
namespace anigauss {
namespace {

// A w x h grey view over `buffer` with a smooth pattern and some edges.
GrayImage Pattern(int w, int h, std::vector<uint8_t>* buffer) {
  buffer->resize(static_cast<size_t>(w) * h);
  for (int y = 0; y < h; ++y) {
    for (int x = 0; x < w; ++x) {
      const int v = (x * 7 + y * 13) % 256;
      (*buffer)[y * w + x] = static_cast<uint8_t>(((x / 5 + y / 3) % 2) ? v : 255 - v);
    }
  }
  GrayImage g;
  g.data = buffer->data();
  g.width = w;
  g.height = h;
  g.pixel_step = 1;
  g.row_step = w;
  return g;
}

GrayImage Output(int w, int h, std::vector<uint8_t>* buffer, uint8_t fill) {
  buffer->assign(static_cast<size_t>(w) * h, fill);
  GrayImage g;
  g.data = buffer->data();
  g.width = w;
  g.height = h;
  g.pixel_step = 1;
  g.row_step = w;
  return g;
}

TEST(AffineWarpTest, InvertAffine) {
  AffineMatrix m;
  m.m00 = 2;
  m.m01 = 0;
  m.m10 = 0;
  m.m11 = 2;
  m.tx = 10;
  m.ty = 20;
  const AffineMatrix r = InvertAffine(m);
  EXPECT_FLOAT_EQ(r.m00, 0.5f);
  EXPECT_FLOAT_EQ(r.m01, 0.0f);
  EXPECT_FLOAT_EQ(r.m10, 0.0f);
  EXPECT_FLOAT_EQ(r.m11, 0.5f);
  EXPECT_FLOAT_EQ(r.tx, -5.0f);
  EXPECT_FLOAT_EQ(r.ty, -10.0f);
}

TEST(AffineWarpTest, ZeroDeterminantIsFatal) {
  AffineMatrix m;
  m.m00 = 1;
  m.m01 = 2;
  m.m10 = 2;
  m.m11 = 4;
  EXPECT_DEATH(InvertAffine(m), "Can't inverse. Determinant = 0.");
}

TEST(AffineWarpTest, TablesSumToOneAndHoldQuarterWeights) {
  const BilinearWeights* f = BilinearTable();
  const FixedBilinearWeights* q = FixedBilinearTable();
  const int e = 16 * 32 + 16;
  for (int i = 0; i < 4; ++i) {
    EXPECT_FLOAT_EQ(f[e].w[i], 0.25f);
    EXPECT_EQ(q[e].w[i], 8192);
  }
  for (int k = 0; k < 32 * 32; ++k) {
    EXPECT_EQ(q[k].w[0] + q[k].w[1] + q[k].w[2] + q[k].w[3], 32768) << k;
  }
  // Entry 0 puts all weight on the pixel itself; 32768 saturates to
  // 32767 and the shortfall goes to the smallest weight.
  EXPECT_FLOAT_EQ(f[0].w[0], 1.0f);
  EXPECT_EQ(q[0].w[0], 32767);
  EXPECT_EQ(q[0].w[1], 1);
}

TEST(AffineWarpTest, FixedPointRoundsHalfToEvenAndSaturates) {
  AffineMatrix m;
  m.m00 = 1.5f / 1024;  // 1.5 ulps: rounds to 2
  m.m01 = 2.5f / 1024;  // 2.5: rounds to 2
  m.m10 = -0.5f / 1024;
  m.m11 = 1.0f;
  m.tx = 3e6f;  // beyond 2^21 - 0.5 with 10 bits
  m.ty = -3e6f;
  FixedAffine f;
  FixedPointAffine(&f, m, 10);
  EXPECT_EQ(f.m00, 2);
  EXPECT_EQ(f.m01, 2);
  EXPECT_EQ(f.m10, 0);
  EXPECT_EQ(f.m11, 1024);
  EXPECT_EQ(f.tx, 2147483647);
  EXPECT_EQ(f.ty, -2147483647 - 1);
  EXPECT_EQ(f.half, 512);
  EXPECT_DEATH(FixedPointAffine(&f, m, 17), "bits <= 16");
}

TEST(AffineWarpTest, IdentityReproducesTheSource) {
  std::vector<uint8_t> src_buf, dst_buf;
  const GrayImage src = Pattern(77, 45, &src_buf);
  for (int interp : {kInterpNearest, kInterpBilinear}) {
    GrayImage dst = Output(77, 45, &dst_buf, 0);
    WarpParams p;
    p.interpolation = interp;
    WarpAffine(AffineMatrix(), p, src, &dst);
    EXPECT_EQ(dst_buf, src_buf) << interp;
  }
}

TEST(AffineWarpTest, BorderRules) {
  std::vector<uint8_t> src_buf, dst_buf;
  const GrayImage src = Pattern(20, 10, &src_buf);
  AffineMatrix shift;
  shift.tx = -3;  // output x = 0 reads sx = -3
  struct Case {
    int interp, border;
    bool keeps_fill;  // the pixel is left as it was
    bool gets_value;  // the pixel is the border value
  } cases[] = {
      {kInterpNearest, kBorderReplicate, false, false},
      {kInterpBilinear, kBorderReplicate, false, false},
      {kInterpNearest, kBorderConstant, false, true},
      {kInterpBilinear, kBorderConstant, false, true},
      {kInterpNearest, kBorderTransparent, true, false},
      {kInterpBilinear, kBorderTransparent, true, false},
  };
  for (const Case& c : cases) {
    GrayImage dst = Output(20, 10, &dst_buf, 77);
    WarpParams p;
    p.interpolation = c.interp;
    p.border = c.border;
    p.border_value = 9;
    WarpAffine(shift, p, src, &dst);
    for (int y = 0; y < 10; ++y) {
      const uint8_t got = dst_buf[y * 20];
      if (c.keeps_fill) {
        EXPECT_EQ(got, 77);
      } else if (c.gets_value) {
        EXPECT_EQ(got, 9);
      } else {
        EXPECT_EQ(got, src_buf[y * 20]) << "replicate takes column 0";
      }
      // Column 3 maps onto source column 0 in every mode.
      EXPECT_EQ(dst_buf[y * 20 + 3], src_buf[y * 20]);
    }
  }
}

TEST(AffineWarpTest, FarOffMatrixStaysInBounds) {
  std::vector<uint8_t> src_buf, dst_buf;
  const GrayImage src = Pattern(8, 8, &src_buf);
  GrayImage dst = Output(64, 64, &dst_buf, 0);
  AffineMatrix m;
  m.m00 = 1e5f;
  m.m11 = -1e5f;
  m.tx = -1e9f;
  m.ty = 1e9f;
  WarpParams p;
  WarpAffine(m, p, src, &dst);  // replicate: only corner values
  for (uint8_t v : dst_buf) {
    EXPECT_TRUE(v == src_buf[0] || v == src_buf[7] || v == src_buf[56] || v == src_buf[63]);
  }
}

TEST(AffineWarpTest, RotationMatchesOpenCv) {
  // A smooth page: the coordinates step by the rounded matrix while OpenCV
  // rounds every product, so positions drift apart by up to a few hundredths
  // of a pixel over a line; on smooth content that stays within 1 level.
  std::vector<uint8_t> src_buf, dst_buf;
  GrayImage src = Pattern(300, 80, &src_buf);
  for (int y = 0; y < 80; ++y) {
    for (int x = 0; x < 300; ++x) {
      src_buf[y * 300 + x] =
          static_cast<uint8_t>(128 + 100 * std::sin(x / 9.0) * std::cos(y / 7.0));
    }
  }
  for (float degrees : {5.0f, -12.0f, 30.0f}) {
    const float t = degrees * 3.14159265f / 180;
    AffineMatrix m;
    m.m00 = std::cos(t);
    m.m01 = -std::sin(t);
    m.m10 = std::sin(t);
    m.m11 = std::cos(t);
    m.tx = 12.25f;
    m.ty = 3.5f;
    GrayImage dst = Output(120, 60, &dst_buf, 0);
    WarpAffine(m, WarpParams(), src, &dst);
    cv::Mat in(80, 300, CV_8UC1, src_buf.data());
    cv::Mat out;
    cv::Mat mat = (cv::Mat_<double>(2, 3) << m.m00, m.m01, m.tx, m.m10, m.m11, m.ty);
    cv::warpAffine(in, out, mat, cv::Size(120, 60), cv::INTER_LINEAR | cv::WARP_INVERSE_MAP,
                   cv::BORDER_REPLICATE);
    int worst = 0;
    for (int y = 0; y < 60; ++y) {
      for (int x = 0; x < 120; ++x) {
        worst = std::max(worst, std::abs(out.at<uint8_t>(y, x) - dst_buf[y * 120 + x]));
      }
    }
    EXPECT_LE(worst, 1) << degrees;
  }
}

TEST(AffineWarpTest, PixConversions) {
  // 1 bit: set pixels are black.
  Pix* one = pixCreate(10, 4, 1);
  pixSetPixel(one, 2, 1, 1);
  Box* box = boxCreate(1, 1, 5, 2);
  std::vector<uint8_t> buffer;
  GrayImage view;
  PixRegionToGrayImage(one, box, &buffer, &view);
  ASSERT_EQ(buffer.size(), 10u);
  EXPECT_EQ(buffer[1], 0);
  EXPECT_EQ(buffer[0], 255);
  EXPECT_EQ(buffer[5 + 1], 255);
  // 32 bits: 0.3 R + 0.5 G + 0.2 B, rounded.
  Pix* rgb = pixCreate(4, 4, 32);
  pixSetPixel(rgb, 1, 1, (101u << 24) | (50u << 16) | (7u << 8));
  PixToGrayImage(rgb, &buffer, &view);
  EXPECT_EQ(buffer[5], static_cast<uint8_t>(0.3f * 101 + 0.5f * 50 + 0.2f * 7 + 0.5));
  // Back to a leptonica image.
  Pix* back = GrayImageToPix(view);
  l_uint32 v = 0;
  pixGetPixel(back, 1, 1, &v);
  EXPECT_EQ(v, buffer[5]);
  EXPECT_EQ(pixGetDepth(back), 8);
  // A box reaching out of the image is a programming error.
  Box* outside = boxCreate(2, 0, 9, 2);
  EXPECT_DEATH(PixRegionToGrayImage(one, outside, &buffer, &view), "box->x \\+ box->w <= pix->w");
  boxDestroy(&outside);
  boxDestroy(&box);
  pixDestroy(&back);
  pixDestroy(&rgb);
  pixDestroy(&one);
}

TEST(AffineWarpTest, BadCodesAreFatal) {
  std::vector<uint8_t> src_buf, dst_buf;
  const GrayImage src = Pattern(4, 4, &src_buf);
  GrayImage dst = Output(4, 4, &dst_buf, 0);
  WarpParams p;
  p.interpolation = 3;
  EXPECT_DEATH(WarpAffine(AffineMatrix(), p, src, &dst), "Invalid interp type: 3");
  p.interpolation = 0;
  p.border = 5;
  EXPECT_DEATH(WarpAffine(AffineMatrix(), p, src, &dst), "Invalid border type: 5");
}

}  // namespace
}  // namespace anigauss
}  // namespace scene
}  // namespace ocr
