/*
 * Tests the affine warp in three ways: against values worked out by hand, against OpenCV on a
 * smooth page, and byte for byte against a second implementation kept here. Pattern fills a source
 * buffer and Output a destination buffer. Both return views that point into the caller's vector,
 * so the vector must outlive the view and must not be resized while the view is in use. The
 * reference borrows the library's weight tables, matrix inversion and fixed-point conversion, so
 * comparing with it does not prove those parts; they have tests of their own. Programming errors
 * are checked with death tests, which match the text of the fatal message.
 */
#include "ocr/scene/detection/anigauss/affine_warp.h"

#include <gtest/gtest.h>
#include <leptonica/allheaders.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <opencv2/imgproc.hpp>
#include <random>
#include <vector>

#include "base/logging.h"
#include "ocr/scene/internal/leptonica_util.h"

namespace ocr {
namespace scene {
namespace anigauss {
namespace {

// A w x h grey view over `buffer` with a smooth pattern and some edges.
GrayImage Pattern(int w, int h, std::vector<uint8_t>* buffer) {
  buffer->resize(static_cast<size_t>(w) * h);
  for (int y = 0; y < h; ++y) {
    for (int x = 0; x < w; ++x) {
      // The ramp wraps at 256, and cells of 5 x 3 pixels alternate between v and 255 - v. On row
      // 0, x = 4 gives 255 - 28 = 227 and x = 5 gives 35, so a read one column off at a cell edge
      // changes the byte by a lot.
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

// The warp as first written, tile by tile through coordinate and table
// index buffers, with the fused float blend, for the exactness test.
constexpr int kTableBits = 5;
constexpr int kTableSize = 1 << kTableBits;
constexpr int kCoordBits = 10;
constexpr int kTilePixels = 4096;

// Does no bounds check: callers pass coordinates that were tested or clamped to the source. The
// offset is computed in 64 bits so that the products cannot overflow.
uint8_t ReferencePixel(const GrayImage& s, int32_t x, int32_t y) {
  return s.data[static_cast<int64_t>(y) * s.row_step + static_cast<int64_t>(x) * s.pixel_step];
}

// Each of the four neighbours is clamped on its own, so past an edge two or all four fall on the
// same edge pixel. As the weights sum to 32768, equal neighbours give back their own value: (200 *
// 32768 + 16384) >> 15 = 200. The largest sum, near 255 * 32768, fits in 32 bits.
uint8_t ReferenceFixedBilinear(const GrayImage& s, const FixedBilinearWeights& w, int32_t sx,
                               int32_t sy) {
  const int32_t x0 = std::clamp(sx, 0, s.width - 1);
  const int32_t x1 = std::clamp(sx + 1, 0, s.width - 1);
  const int32_t y0 = std::clamp(sy, 0, s.height - 1);
  const int32_t y1 = std::clamp(sy + 1, 0, s.height - 1);
  const int32_t v =
      (w.w[0] * ReferencePixel(s, x0, y0) + w.w[1] * ReferencePixel(s, x1, y0) +
       w.w[2] * ReferencePixel(s, x0, y1) + w.w[3] * ReferencePixel(s, x1, y1) + 16384) >>
      15;
  return static_cast<uint8_t>(std::clamp(v, 0, 255));
}

void ReferenceWarpAffine(const AffineMatrix& matrix, const WarpParams& params, const GrayImage& src,
                         GrayImage* dst) {
  // The codes are plain integers, so any value can arrive. They are checked before the size test,
  // which makes a bad code fatal even for empty images.
  if (params.interpolation != kInterpNearest && params.interpolation != kInterpBilinear) {
    LOG(FATAL) << "Invalid interp type: " << params.interpolation;
  }
  if (params.border != kBorderTransparent && params.border != kBorderConstant &&
      params.border != kBorderReplicate) {
    LOG(FATAL) << "Invalid border type: " << params.border;
  }
  // Without this return an empty destination would divide by zero in the tile sizes below, and an
  // empty source would give std::clamp an upper bound of -1 under its lower bound of 0.
  if (dst->width <= 0 || dst->height <= 0 || src.width <= 0 || src.height <= 0) return;
  const bool bilinear = params.interpolation == kInterpBilinear;
  const BilinearWeights* weights = BilinearTable();
  const FixedBilinearWeights* fixed = FixedBilinearTable();

  // Coordinates are stepped in 64 bits: a far-off matrix from a caller's
  // box must not wrap around into the image.
  std::vector<int64_t> coords(2 * kTilePixels);
  // The largest table index is 31 * 32 + 31 = 1023, so 16 bits are enough.
  std::vector<int16_t> indices(kTilePixels);

  // From here on m maps output to source. With `invert` set the caller's matrix goes the other
  // way, and a singular one is fatal.
  const AffineMatrix m = params.invert ? InvertAffine(matrix) : matrix;
  FixedAffine f;
  FixedPointAffine(&f, m, kCoordBits);
  // Half of the smallest step that is kept, so the shifts below round to nearest instead of down:
  // 16 is half of 1/32 pixel for bilinear, 512 is half a pixel for nearest.
  const int64_t round = bilinear ? 1 << (kCoordBits - kTableBits - 1) : 1 << (kCoordBits - 1);

  // Tiles are chosen so that bw * bh never exceeds kTilePixels, the capacity of both buffers. A
  // 600 x 40 output gets tiles of 128 x 32; a 70 x 130 output gets bw = 70 and then bh = 4096 / 70
  // = 58.
  const int32_t bh0 = std::min(32, dst->height);
  const int32_t bw = std::min(kTilePixels / bh0, dst->width);
  const int32_t bh = std::min(kTilePixels / bw, dst->height);
  // Bilinear also reads column x + 1 and row y + 1, so its unclamped area ends one pixel earlier.
  // A source 1 pixel wide has no such area at all.
  const int32_t max_x = bilinear ? src.width - 1 : src.width;
  const int32_t max_y = bilinear ? src.height - 1 : src.height;

  for (int32_t ty = 0; ty < dst->height; ty += bh) {
    const int32_t th = std::min(bh, dst->height - ty);
    for (int32_t tx = 0; tx < dst->width; tx += bw) {
      const int32_t tw = std::min(bw, dst->width - tx);
      for (int32_t y = 0; y < th; ++y) {
        const int64_t oy = ty + y;
        int64_t X =
            static_cast<int64_t>(f.m00) * tx + static_cast<int64_t>(f.m01) * oy + f.tx + round;
        int64_t Y =
            static_cast<int64_t>(f.m10) * tx + static_cast<int64_t>(f.m11) * oy + f.ty + round;
        // Stepping by integer additions gives exactly m00 * (tx + x), so the tile layout has no
        // influence on the result.
        for (int32_t x = 0; x < tw; ++x, X += f.m00, Y += f.m10) {
          // Rows are packed by tw, the width of this tile, not by bw. The second pass must use the
          // same formula to find its entries.
          const int k = y * tw + x;
          // The right shift rounds towards minus infinity, so a position of -0.25 lands in column
          // -1 and counts as outside, where truncation would give column 0.
          coords[2 * k] = X >> kCoordBits;
          coords[2 * k + 1] = Y >> kCoordBits;
          if (bilinear) {
            // Takes the upper five of the ten fraction bits. Position 1.25 is 1280 + 16 = 1296:
            // 1296 >> 10 = 1 is the column and (1296 >> 5) & 31 = 8 is the fraction 8/32. The mask
            // works for negatives too: -0.25 gives column -1 and fraction 24/32.
            indices[k] = static_cast<int16_t>(((X >> 5) & 31) + ((Y >> 5) & 31) * kTableSize);
          }
        }
      }
      for (int32_t y = 0; y < th; ++y) {
        uint8_t* row = dst->data + static_cast<int64_t>(ty + y) * dst->row_step;
        for (int32_t x = 0; x < tw; ++x) {
          const int k = y * tw + x;
          const int64_t sx64 = coords[2 * k], sy64 = coords[2 * k + 1];
          uint8_t* out = row + static_cast<int64_t>(tx + x) * dst->pixel_step;
          // Decided on the 64-bit values, before they are narrowed.
          const bool inside = sx64 >= 0 && sx64 < max_x && sy64 >= 0 && sy64 < max_y;
          // Far-off positions only ever meet the clamps below.
          const int32_t sx = static_cast<int32_t>(std::clamp<int64_t>(sx64, -2, src.width + 1));
          // The range leaves room for the + 1 neighbour: at -2 both -2 and -1 clamp to the first
          // row, and at height + 1 both clamp to the last, just as the true far-off position
          // would.
          const int32_t sy = static_cast<int32_t>(std::clamp<int64_t>(sy64, -2, src.height + 1));
          if (inside) {
            if (!bilinear) {
              *out = ReferencePixel(src, sx, sy);
            } else {
              const float* w = weights[indices[k]].w;
              const float p00 = ReferencePixel(src, sx, sy), p01 = ReferencePixel(src, sx + 1, sy);
              const float p10 = ReferencePixel(src, sx, sy + 1),
                          p11 = ReferencePixel(src, sx + 1, sy + 1);
              // In the default rounding mode std::rint sends halves to the even value, so 100.5
              // becomes 100. The fixed-point border path rounds halves up, to 101, so the two
              // paths are not interchangeable.
              const float v = std::rint(
                  std::fma(w[3], p11, std::fma(w[2], p10, std::fma(w[1], p01, w[0] * p00))));
              *out = static_cast<uint8_t>(std::clamp(v, 0.0f, 255.0f));
            }
            continue;
          }
          // Transparent has no branch here or in the bilinear case below: the destination keeps
          // the byte it already had.
          if (!bilinear) {
            if (params.border == kBorderConstant) {
              *out = params.border_value;
            } else if (params.border == kBorderReplicate) {
              *out = ReferencePixel(src, std::clamp(sx, 0, src.width - 1),
                                    std::clamp(sy, 0, src.height - 1));
            }
            continue;
          }
          // The last column and row are part of the source although they lack a right or lower
          // neighbour. With width 20, sx = 19 fails `inside` but passes here, so it is sampled
          // with clamped neighbours under every border rule rather than treated as border.
          const bool in_source = sx64 >= 0 && sx64 < src.width && sy64 >= 0 && sy64 < src.height;
          if (params.border == kBorderReplicate || in_source) {
            *out = ReferenceFixedBilinear(src, fixed[indices[k]], sx, sy);
          } else if (params.border == kBorderConstant) {
            *out = params.border_value;
          }
        }
      }
    }
  }
}

// Every byte gets the known fill, including those between pixels when a caller later widens the
// pixel step, so a pixel left alone can be told from a written one. The assignment may move the
// vector's storage, so earlier views of the same buffer must not be used afterwards.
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

// Output = 2 * in + 10 inverts to in = 0.5 * output - 5, and likewise -10 for y.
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

// The determinant 1 * 4 - 2 * 2 is exactly zero in floats, so no tolerance is involved.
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
  // The entry for fractions 16/32 in both directions, index 528. Each weight is 0.5 * 0.5 = 0.25,
  // which is 8192 in Q15.
  const int e = 16 * 32 + 16;
  for (int i = 0; i < 4; ++i) {
    EXPECT_FLOAT_EQ(f[e].w[i], 0.25f);
    EXPECT_EQ(q[e].w[i], 8192);
  }
  for (int k = 0; k < 32 * 32; ++k) {
    // The sum must be exact, not just close: it is what lets a flat area keep its value when
    // blended in fixed point.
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
  // Halfway between -1 and 0: the even neighbour is 0, while rounding away from zero would give
  // -1.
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
  // Written as a subtraction because 2147483648 does not fit in an int, so its negation is not an
  // int literal.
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
    // A default matrix is the identity. Weights of 32767 and 1 still reproduce a byte, because one
    // unit moves the sum by at most 255, far below the rounding term of 16384.
    WarpAffine(AffineMatrix(), p, src, &dst);
    EXPECT_EQ(dst_buf, src_buf) << interp;
  }
}

TEST(AffineWarpTest, BorderRules) {
  std::vector<uint8_t> src_buf, dst_buf;
  const GrayImage src = Pattern(20, 10, &src_buf);
  AffineMatrix shift;
  shift.tx = -3;  // output x = 0 reads sx = -3
  // Both flags false means replicate, where the edge pixel is expected.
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
    // The fill 77, the border value 9 and the pattern's column 0 have no value in common, so a
    // mix-up of border rules cannot pass unnoticed.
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
  // In fixed point this saturates at -2^31, about -2097152 pixels. With steps of 100000 pixels,
  // output column 20 reads near -97152 and column 21 near 2848, so the row jumps over the 8-pixel
  // source. Across 64 columns the coordinate grows by more than 32 bits can hold.
  m.tx = -1e9f;
  m.ty = 1e9f;
  WarpParams p;
  WarpAffine(m, p, src, &dst);  // replicate: only corner values
  for (uint8_t v : dst_buf) {
    // Indices 0, 7, 56 and 63 are the four corners of the 8 x 8 source.
    EXPECT_TRUE(v == src_buf[0] || v == src_buf[7] || v == src_buf[56] || v == src_buf[63]);
  }
}

TEST(AffineWarpTest, RotationMatchesOpenCv) {
  // A smooth page: the coordinates step by the rounded matrix while OpenCV
  // rounds every product, so positions drift apart by up to a few hundredths
  // of a pixel over a line; on smooth content that stays within 1 level.
  std::vector<uint8_t> src_buf, dst_buf;
  // Only the buffer and view are kept from the pattern; its pixels are overwritten in place below,
  // which leaves the view valid.
  GrayImage src = Pattern(300, 80, &src_buf);
  for (int y = 0; y < 80; ++y) {
    for (int x = 0; x < 300; ++x) {
      // The values stay within 28 to 228, so the cast cannot wrap.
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
    // Wraps the same bytes without copying. OpenCV takes rows before columns, so the height comes
    // first.
    cv::Mat in(80, 300, CV_8UC1, src_buf.data());
    cv::Mat out;
    cv::Mat mat = (cv::Mat_<double>(2, 3) << m.m00, m.m01, m.tx, m.m10, m.m11, m.ty);
    // WARP_INVERSE_MAP tells OpenCV that the matrix already maps output to source, as ours does
    // with `invert` off. Without the flag it would invert the matrix first.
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
  PixPtr one(pixCreate(10, 4, 1));
  pixSetPixel(one.get(), 2, 1, 1);
  // The box starts at (1, 1) and is 5 wide, so the set pixel (2, 1) becomes buffer[1], and
  // buffer[5 + 1] is the clear pixel below it.
  BoxPtr box(boxCreate(1, 1, 5, 2));
  std::vector<uint8_t> buffer;
  GrayImage view;
  PixRegionToGrayImage(one.get(), box.get(), &buffer, &view);
  ASSERT_EQ(buffer.size(), 10u);
  EXPECT_EQ(buffer[1], 0);
  EXPECT_EQ(buffer[0], 255);
  EXPECT_EQ(buffer[5 + 1], 255);
  // 32 bits: 0.3 R + 0.5 G + 0.2 B, rounded.
  PixPtr rgb(pixCreate(4, 4, 32));
  // Leptonica keeps red in the top byte, then green, then blue. The grey value is 30.3 + 25 + 1.4
  // + 0.5 = 57.2, cut to 57.
  pixSetPixel(rgb.get(), 1, 1, (101u << 24) | (50u << 16) | (7u << 8));
  PixToGrayImage(rgb.get(), &buffer, &view);
  EXPECT_EQ(buffer[5], static_cast<uint8_t>(0.3f * 101 + 0.5f * 50 + 0.2f * 7 + 0.5));
  // Back to a leptonica image.
  PixPtr back(GrayImageToPix(view));
  l_uint32 v = 0;
  pixGetPixel(back.get(), 1, 1, &v);
  EXPECT_EQ(v, buffer[5]);
  EXPECT_EQ(pixGetDepth(back.get()), 8);
  // A box reaching out of the image is a programming error.
  BoxPtr outside(boxCreate(2, 0, 9, 2));
  EXPECT_DEATH(PixRegionToGrayImage(one.get(), outside.get(), &buffer, &view),
               "box->x \\+ box->w <= pix->w");
}

// An image the conversion cannot read, a box past the image's edge and a
// matrix without an inverse are programming errors, each named once:
// "Check failed: " right after the log line's source location, then the
// check's own text.
TEST(AffineWarpTest, FatalChecksNameTheFailedCheckOnce) {
  PixPtr mapped(pixCreate(4, 4, 8));
  // The image takes ownership of the colour map. Its depth of 8 is accepted, so the colour map
  // alone makes the conversion fail.
  pixSetColormap(mapped.get(), pixcmapCreateLinear(8, 256));
  PixPtr sixteen(pixCreate(4, 4, 16));
  std::vector<uint8_t> buffer;
  GrayImage view;
  // The newline at the end of the pattern means that nothing may follow the check's text on that
  // line.
  EXPECT_DEATH(PixToGrayImage(mapped.get(), &buffer, &view),
               "affine_warp\\.cc:[0-9]+ Check failed: pix->colormap == nullptr \n");
  EXPECT_DEATH(PixToGrayImage(sixteen.get(), &buffer, &view),
               "affine_warp\\.cc:[0-9]+ Check failed: pix->d == 1 \\|\\| pix->d == 8 \\|\\| "
               "pix->d == 32 \n");
  PixPtr one(pixCreate(10, 4, 1));
  // Each box breaks one limit only: 2 + 9 = 11 exceeds the width 10, and in the next one 1 + 4 = 5
  // exceeds the height 4.
  const BoxPtr past_right(boxCreate(2, 0, 9, 2));
  const BoxPtr past_bottom(boxCreate(0, 1, 2, 4));
  EXPECT_DEATH(PixRegionToGrayImage(one.get(), past_right.get(), &buffer, &view),
               "affine_warp\\.cc:[0-9]+ Check failed: box->x \\+ box->w <= pix->w \n");
  EXPECT_DEATH(PixRegionToGrayImage(one.get(), past_bottom.get(), &buffer, &view),
               "affine_warp\\.cc:[0-9]+ Check failed: box->y \\+ box->h <= pix->h \n");
  AffineMatrix singular;
  singular.m00 = 1;
  singular.m01 = 2;
  singular.m10 = 2;
  singular.m11 = 4;
  EXPECT_DEATH(InvertAffine(singular),
               "affine_warp\\.cc:[0-9]+ Check failed: det != VType\\(0\\)  Can't inverse\\. "
               "Determinant = 0\\.\n");
}

TEST(AffineWarpTest, BadCodesAreFatal) {
  std::vector<uint8_t> src_buf, dst_buf;
  const GrayImage src = Pattern(4, 4, &src_buf);
  GrayImage dst = Output(4, 4, &dst_buf, 0);
  WarpParams p;
  p.interpolation = 3;
  EXPECT_DEATH(WarpAffine(AffineMatrix(), p, src, &dst), "Invalid interp type: 3");
  // Made valid again so that the border code is the only bad one.
  p.interpolation = 0;
  p.border = 5;
  EXPECT_DEATH(WarpAffine(AffineMatrix(), p, src, &dst), "Invalid border type: 5");
}

// The warp writes the bytes of the tiled float form it replaced: rotations,
// shears, scalings and shifts (far off too), both interpolations, every
// border rule, inverted matrices, odd sizes and pixel steps of 1 and 2 (the
// pixels between a step of 2 untouched).
TEST(AffineWarpTest, SameBytesAsReference) {
  // The fixed seed makes the engine give the same sequence on each run, so a failing case can be
  // repeated.
  std::mt19937 rng(5);
  std::uniform_real_distribution<float> unit(-1.0f, 1.0f);
  struct Size {
    int w, h;
  };
  // A 1 x 1 source has no interior for bilinear, so every pixel takes the edge path. The larger
  // outputs below need several tiles in the reference.
  const Size sources[] = {{1, 1}, {2, 3}, {7, 5}, {61, 37}, {600, 100}};
  const Size outputs[] = {{1, 1}, {3, 2}, {33, 7}, {600, 40}, {70, 130}};
  for (int round = 0; round < 40; ++round) {
    AffineMatrix m;
    const float angle = unit(rng) * 3.2f, scale = 1.0f + unit(rng) * 0.9f;
    m.m00 = scale * std::cos(angle) + 0.1f * unit(rng);
    m.m01 = -scale * std::sin(angle);
    m.m10 = scale * std::sin(angle);
    m.m11 = scale * std::cos(angle) + 0.1f * unit(rng);
    // Rounds 9, 19, 29 and 39 shift by up to 100000 pixels; round 19 also inverts its matrix.
    const float reach = round % 10 == 9 ? 1e5f : 40.0f;
    m.tx = reach * unit(rng);
    m.ty = reach * unit(rng);
    for (const Size& s : sources) {
      for (const Size& o : outputs) {
        for (int step = 1; step <= 2; ++step) {
          std::vector<uint8_t> src_buf;
          const GrayImage plain = Pattern(s.w * step, s.h, &src_buf);
          // Flips bits 0 and 4 at random, also in the bytes between pixels of step 2, so that
          // neighbours differ and a read at a wrong offset tends to show.
          for (uint8_t& b : src_buf) b = static_cast<uint8_t>(b ^ (rng() & 0x11));
          GrayImage src = plain;
          // The buffer is s.w * step bytes wide and row_step stays so, while the view counts only
          // real pixels. With width 7 and step 2, rows are 14 bytes apart and pixels sit at bytes
          // 0, 2, up to 12.
          src.width = s.w;
          src.pixel_step = step;
          for (int interpolation : {kInterpNearest, kInterpBilinear}) {
            for (int border : {kBorderTransparent, kBorderConstant, kBorderReplicate}) {
              WarpParams p;
              p.interpolation = interpolation;
              p.border = border;
              p.invert = round % 3 == 1;
              p.border_value = 77;
              std::vector<uint8_t> ours_buf, theirs_buf;
              GrayImage ours = Output(o.w * step, o.h, &ours_buf, 9);
              GrayImage theirs = Output(o.w * step, o.h, &theirs_buf, 9);
              ours.width = theirs.width = o.w;
              ours.pixel_step = theirs.pixel_step = step;
              WarpAffine(m, p, src, &ours);
              ReferenceWarpAffine(m, p, src, &theirs);
              // Compares whole buffers, so a write between the pixels of a step of 2 would also
              // fail. The loops make 40 * 25 * 2 * 6 = 12000 comparisons, and the first mismatch
              // ends the test.
              ASSERT_TRUE(ours_buf == theirs_buf)
                  << "round " << round << " " << s.w << "x" << s.h << " to " << o.w << "x" << o.h
                  << " step " << step << " interpolation " << interpolation << " border " << border;
            }
          }
        }
      }
    }
  }
}

}  // namespace
}  // namespace anigauss
}  // namespace scene
}  // namespace ocr
