#include "ocr/scene/utils/image_scale.h"

#include <gtest/gtest.h>
#include <leptonica/allheaders.h>

#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>
#include <random>
#include <vector>

#include "ocr/scene/internal/leptonica_util.h"
#include "ocr/scene/utils/image_scale_pix.h"
#include "ocr/scene/utils/image_scale_reference.h"

namespace ocr {
namespace scene {
namespace {

PixPtr GrayImage(int w, int h, uint32_t seed) {
  PixPtr pix(pixCreate(w, h, 8));
  std::mt19937 rng(seed);
  for (int y = 0; y < h; ++y) {
    for (int x = 0; x < w; ++x) pixSetPixel(pix.get(), x, y, rng() & 255);
  }
  return pix;
}

uint32_t Pixel(const Pix* pix, int x, int y) {
  uint32_t v = 0;
  pixGetPixel(const_cast<Pix*>(pix), x, y, &v);
  return v;
}

bool SamePixels(const Pix* a, const Pix* b) {
  int same = 0;
  pixEqual(const_cast<Pix*>(a), const_cast<Pix*>(b), &same);
  return same == 1;
}

TEST(ImageScale, DownscaleByTwoAddsOne) {
  struct Case {
    uint32_t block[4];
    uint32_t expected;
  };
  const Case cases[] = {{{10, 10, 10, 11}, 10}, {{10, 11, 11, 11}, 11}, {{0, 0, 0, 2}, 0}};
  for (const Case& c : cases) {
    PixPtr in(pixCreate(100, 100, 8));
    pixSetPixel(in.get(), 0, 0, c.block[0]);
    pixSetPixel(in.get(), 1, 0, c.block[1]);
    pixSetPixel(in.get(), 0, 1, c.block[2]);
    pixSetPixel(in.get(), 1, 1, c.block[3]);
    PixPtr out(ScalePixByMethod(3, in.get(), 0.5f, 0.5f));
    ASSERT_EQ(pixGetWidth(out.get()), 50);
    EXPECT_EQ(Pixel(out.get(), 0, 0), c.expected);
  }
}

TEST(ImageScale, AreaMethodPaths) {
  PixPtr in = GrayImage(200, 150, 1);
  // Outside [0.125, 0.7] the area method is the bilinear scaler.
  for (float scale : {0.8f, 0.1f}) {
    PixPtr area(ScalePixByMethod(3, in.get(), scale, scale));
    PixPtr bilinear(ScalePixByMethod(4, in.get(), scale, scale));
    EXPECT_TRUE(SamePixels(area.get(), bilinear.get())) << scale;
  }
  PixPtr area(ScalePixByMethod(3, in.get(), 0.3f, 0.3f));
  PixPtr bilinear(ScalePixByMethod(4, in.get(), 0.3f, 0.3f));
  EXPECT_FALSE(SamePixels(area.get(), bilinear.get()));
}

TEST(ImageScale, BilinearUpscaleCopiesLastColumn) {
  PixPtr in(pixCreate(2, 1, 8));
  pixSetPixel(in.get(), 0, 0, 0);
  pixSetPixel(in.get(), 1, 0, 100);
  PixPtr out(ScalePixByMethod(4, in.get(), 2.0f, 1.0f));
  ASSERT_EQ(pixGetWidth(out.get()), 4);
  const uint32_t expected[] = {0, 50, 100, 100};
  for (int x = 0; x < 4; ++x) EXPECT_EQ(Pixel(out.get(), x, 0), expected[x]) << x;

  // Four components: the same row, every channel alike.
  PixPtr rgba(pixCreate(2, 1, 32));
  pixSetPixel(rgba.get(), 0, 0, 0);
  pixSetPixel(rgba.get(), 1, 0, 0x64646464);
  PixPtr out4(ScalePixByMethod(4, rgba.get(), 2.0f, 1.0f));
  const uint32_t expected4[] = {0, 0x32323232, 0x64646464, 0x64646464};
  for (int x = 0; x < 4; ++x) EXPECT_EQ(Pixel(out4.get(), x, 0), expected4[x]) << x;
}

TEST(ImageScale, NearestAndOutputSizes) {
  PixPtr in = GrayImage(10, 10, 2);
  PixPtr out(ScalePixByMethod(5, in.get(), 0.3f, 0.3f));
  ASSERT_EQ(pixGetWidth(out.get()), 3);
  ASSERT_EQ(pixGetHeight(out.get()), 3);
  for (int y = 0; y < 3; ++y) {
    for (int x = 0; x < 3; ++x) EXPECT_EQ(Pixel(out.get(), x, y), Pixel(in.get(), 3 * x, 3 * y));
  }
  struct Case {
    int size;
    float scale;
    int expected;
  };
  const Case cases[] = {{5, 0.5f, 3}, {3, 0.5f, 2}, {1, 0.1f, 1}, {10, 1.55f, 16}};
  for (const Case& c : cases) {
    PixPtr src = GrayImage(c.size, 4, 3);
    for (int method = 2; method <= 5; ++method) {
      PixPtr scaled(ScalePixByMethod(method, src.get(), c.scale, 1.0f));
      EXPECT_EQ(pixGetWidth(scaled.get()), c.expected) << c.size << " x " << c.scale;
    }
  }
}

TEST(ImageScale, FatalChecks) {
  PixPtr in = GrayImage(4, 4, 4);
  EXPECT_DEATH(ScalePixByMethod(6, in.get(), 1, 1), "oops, unknown scale method: 6");
  PixPtr one_bit(pixCreate(4, 4, 1)), four_bit(pixCreate(4, 4, 4));
  EXPECT_DEATH(ScalePixByMethod(4, one_bit.get(), 1, 1), "in->d >= 8");
  EXPECT_DEATH(ScalePixByMethod(4, four_bit.get(), 1, 1), "in->d >= 8");
  EXPECT_DEATH(ScalePixByMethod(4, in.get(), 0, 1), "scale_x > 0");
}

// Constant and smooth content survives every own scaler.
TEST(ImageScale, ConstantImagesStayConstant) {
  PixPtr in(pixCreate(64, 48, 8));
  pixSetAllArbitrary(in.get(), 77);
  for (int method = 2; method <= 5; ++method) {
    for (float scale : {0.3f, 0.5f, 0.77f, 1.5f}) {
      PixPtr out(ScalePixByMethod(method, in.get(), scale, scale));
      for (int y = 0; y < pixGetHeight(out.get()); ++y) {
        for (int x = 0; x < pixGetWidth(out.get()); ++x) {
          ASSERT_NEAR(static_cast<int>(Pixel(out.get(), x, y)), 77, 1)
              << method << " at " << scale << ": " << x << "," << y;
        }
      }
    }
  }
}

// Positions past 32767 pixels do not wrap: the right end of a wide ramp
// lands at the right end.
TEST(ImageScale, WideImagesDoNotWrap) {
  const int w = 40000;
  PixPtr in(pixCreate(w, 3, 8));
  for (int x = 0; x < w; ++x) {
    for (int y = 0; y < 3; ++y) pixSetPixel(in.get(), x, y, x * 255 / (w - 1));
  }
  for (int method : {3, 4}) {
    PixPtr out(ScalePixByMethod(method, in.get(), 0.4f, 0.7f));
    const int ow = pixGetWidth(out.get());
    EXPECT_NEAR(static_cast<int>(Pixel(out.get(), ow - 2, 0)), 255, 2) << method;
    EXPECT_NEAR(static_cast<int>(Pixel(out.get(), ow / 2, 0)), 127, 2) << method;
  }
}

// Depths the own scalers do not read go to leptonica.
TEST(ImageScale, SixteenBitImagesGoToLeptonica) {
  PixPtr in(pixCreate(20, 10, 16));
  PixPtr expected(pixScale(in.get(), 0.5f, 0.5f));
  PixPtr out(ScalePixByMethod(3, in.get(), 0.5f, 0.5f));
  ASSERT_EQ(out == nullptr, expected == nullptr);
  if (out != nullptr) {
    EXPECT_TRUE(SamePixels(out.get(), expected.get()));
  }
}

// Outside check of the nearest scaler and of the XOR-3 byte order: OpenCV's
// nearest neighbour on a Mat built pixel by pixel.
TEST(ImageScale, NearestMatchesOpenCv) {
  for (float scale : {0.5f, 0.25f}) {
    PixPtr in = GrayImage(64, 40, 9);
    cv::Mat mat(40, 64, CV_8UC1);
    for (int y = 0; y < 40; ++y) {
      for (int x = 0; x < 64; ++x) mat.at<uint8_t>(y, x) = Pixel(in.get(), x, y);
    }
    cv::Mat expected;
    cv::resize(mat, expected, cv::Size(), scale, scale, cv::INTER_NEAREST);
    PixPtr out(ScalePixByMethod(5, in.get(), scale, scale));
    ASSERT_EQ(pixGetWidth(out.get()), expected.cols);
    ASSERT_EQ(pixGetHeight(out.get()), expected.rows);
    for (int y = 0; y < expected.rows; ++y) {
      for (int x = 0; x < expected.cols; ++x) {
        ASSERT_EQ(Pixel(out.get(), x, y), expected.at<uint8_t>(y, x)) << scale << " " << x;
      }
    }
  }
}

// A view over its own zeroed bytes, rows padded as leptonica pads them.
struct OwnedView {
  std::vector<uint8_t> bytes;
  ScaleImageView view;
  OwnedView(int w, int h, int components) {
    view.width = w;
    view.height = h;
    view.components = components;
    view.row_bytes = components == 1 ? (w + 3) / 4 * 4 : 4 * w;
    bytes.assign(static_cast<size_t>(view.row_bytes) * h, 0);
    view.first_row = bytes.data();
  }
};

int ScaledSize(float scale, int size) {
  return std::max(1, static_cast<int>(std::round(scale * size)));
}

// A scaler held to its reference; `writes_all` when it writes every byte of
// its output, so that its output can start as noise.
using Scaler = void (*)(const ScaleImageView&, ScaleImageView*, float, float);
struct ScalerAndReference {
  const char* name;
  Scaler ours, reference;
  bool writes_all;
};

// Every scaler writes the same bytes as the one-pixel-at-a-time reference
// into a zeroed image, padding included: odd and tiny sizes, rows on both sides of a 16-byte
// window, both depths, scales on both sides of
// every threshold (0.125, 0.7, 1.2, exact halves), noise and hard edges (the
// cubic lobes clamp), and images large enough to be cut into row bands.
TEST(ImageScale, SameBytesAsReference) {
  struct Size {
    int w, h;
  };
  // 27 and 53 give 8 and 16 columns at x0.3 (whole blocks of the bilinear
  // column pairs); 1283 cuts the cubic pass's stretches of columns unevenly
  // at every scale.
  const Size sizes[] = {{1, 1},   {2, 2},    {3, 5},   {5, 3},    {7, 9},   {13, 4}, {16, 6},
                        {17, 5},  {20, 3},   {27, 11}, {31, 17},  {33, 9},  {53, 8}, {64, 40},
                        {97, 61}, {130, 33}, {257, 7}, {1001, 3}, {1283, 5}};
  const float scales[] = {0.1f, 0.125f, 0.2f, 0.3f,  0.333f, 0.5f, 0.55f,
                          0.7f, 0.77f,  1.0f, 1.21f, 1.5f,   2.0f, 3.1f};
  // All but the nearest scaler write every byte (their images are not
  // zeroed first): theirs start as noise.
  const ScalerAndReference methods[] = {{"cubic", ScaleCubic, reference::ScaleCubic, true},
                                        {"area", ScaleArea, reference::ScaleArea, true},
                                        {"bilinear", ScaleBilinear, reference::ScaleBilinear, true},
                                        {"nearest", ScaleNearest, reference::ScaleNearest, false}};
  auto check = [&](const OwnedView& in, float sx, float sy, const std::string& what) {
    const int ow = ScaledSize(sx, in.view.width), oh = ScaledSize(sy, in.view.height);
    for (const ScalerAndReference& m : methods) {
      OwnedView ours(ow, oh, in.view.components), theirs(ow, oh, in.view.components);
      if (m.writes_all) std::fill(ours.bytes.begin(), ours.bytes.end(), 0xa5);
      m.ours(in.view, &ours.view, sx, sy);
      m.reference(in.view, &theirs.view, sx, sy);
      ASSERT_TRUE(ours.bytes == theirs.bytes) << m.name << " " << what << " x " << sx << " / " << sy
                                              << " depth " << 8 * in.view.components;
    }
  };
  std::mt19937 rng(11);
  for (int components : {1, 4}) {
    for (const Size& size : sizes) {
      OwnedView noise(size.w, size.h, components), edges(size.w, size.h, components);
      for (uint8_t& b : noise.bytes) b = rng() & 255;
      for (size_t i = 0; i < edges.bytes.size(); ++i)
        edges.bytes[i] = (i / 3 + i / 7) % 2 ? 255 : 0;
      const std::string what = std::to_string(size.w) + "x" + std::to_string(size.h);
      for (float s : scales) {
        check(noise, s, s, what + " noise");
        check(edges, s, s, what + " edges");
      }
      check(noise, 0.3f, 1.5f, what + " noise");
      check(noise, 1.5f, 0.5f, what + " noise");
      check(noise, 0.5f, 0.3f, what + " noise");
      // Columns scaled up while rows are scaled down: the columns past the
      // last input column copy it, both their taps on one column.
      check(noise, 1.21f, 0.3f, what + " noise");
    }
    OwnedView large(1500, 1300, components);
    for (uint8_t& b : large.bytes) b = rng() & 255;
    for (float s : {0.3f, 0.5f, 1.5f}) check(large, s, s, "1500x1300");
  }
}

// The nearest and bilinear rows go through tables of shuffle blocks and
// lanes of four pixels, with plain loops for what the blocks do not cover:
// every width up to ten blocks, against the reference, at factors that give
// one to four chunks a block and more (the plain loop), and upscaling. The
// input's rows are longer than its pixels and the bytes past them are noise,
// which no output may take. Our outputs start as noise where the scaler
// writes every byte (the nearest one keeps the pixels it does not reach, and
// starts zeroed as its images are made); the reference's start zeroed.
TEST(ImageScale, EveryWidthOfShuffledRowsAsReference) {
  const ScalerAndReference methods[] = {{"nearest", ScaleNearest, reference::ScaleNearest, false},
                                        {"bilinear", ScaleBilinear, reference::ScaleBilinear, true},
                                        {"area", ScaleArea, reference::ScaleArea, true}};
  const float scales[] = {0.15f, 0.2f, 0.25f, 0.3f, 0.5f, 0.77f, 1.0f, 1.5f, 2.0f};
  std::mt19937 rng(5);
  auto noise = [&](std::vector<uint8_t>* bytes) {
    for (uint8_t& b : *bytes) b = rng() & 255;
  };
  for (int components : {1, 4}) {
    for (int w = 1; w <= 160; ++w) {
      for (int h : {2, 7}) {
        ScaleImageView in;
        in.width = w;
        in.height = h;
        in.components = components;
        in.row_bytes = (components == 1 ? (w + 3) / 4 * 4 : 4 * w) + 12;
        std::vector<uint8_t> in_bytes(static_cast<size_t>(in.row_bytes) * h);
        noise(&in_bytes);
        in.first_row = in_bytes.data();
        for (float s : scales) {
          const int ow = ScaledSize(s, w), oh = ScaledSize(s, h);
          for (const ScalerAndReference& m : methods) {
            OwnedView ours(ow, oh, components), theirs(ow, oh, components);
            if (m.writes_all) noise(&ours.bytes);
            m.ours(in, &ours.view, s, s);
            m.reference(in, &theirs.view, s, s);
            ASSERT_TRUE(ours.bytes == theirs.bytes)
                << m.name << " " << w << "x" << h << " x " << s << " depth " << 8 * components;
          }
        }
      }
    }
  }
}

// The cubic passes take four outputs at a time over taps padded to one
// count, write one-component rows back eight outputs by eight rows at a
// time (then a word, or a row, at a time), and sum the vertical taps over a
// ring of rows unless a window has more than 64 rows. Against the reference
// at every output width up to 20 (input rows with noise past their pixels,
// outputs starting as noise) and heights from 1 to past two blocks of
// eight rows, at scales whose windows hold about 5, 14 and 82 taps, and a
// wide, short image at a scale whose padded windows reach both of its edges.
TEST(ImageScale, CubicEveryOutputWidthAsReference) {
  struct Case {
    float scale;
    int heights[4];
  };
  const Case cases[] = {{0.9f, {1, 7, 9, 17}}, {0.3f, {3, 8, 27, 40}}, {0.05f, {20, 200, 260, 1}}};
  std::mt19937 rng(13);
  auto noise = [&](std::vector<uint8_t>* bytes) {
    for (uint8_t& b : *bytes) b = rng() & 255;
  };
  auto check = [&](int w, int h, int components, float sx, float sy) {
    ScaleImageView in;
    in.width = w;
    in.height = h;
    in.components = components;
    in.row_bytes = (components == 1 ? (w + 3) / 4 * 4 : 4 * w) + 12;
    std::vector<uint8_t> in_bytes(static_cast<size_t>(in.row_bytes) * h);
    noise(&in_bytes);
    in.first_row = in_bytes.data();
    OwnedView ours(ScaledSize(sx, w), ScaledSize(sy, h), components);
    OwnedView theirs(ScaledSize(sx, w), ScaledSize(sy, h), components);
    noise(&ours.bytes);
    ScaleCubic(in, &ours.view, sx, sy);
    reference::ScaleCubic(in, &theirs.view, sx, sy);
    return ours.bytes == theirs.bytes;
  };
  for (int components : {1, 4}) {
    for (const Case& c : cases) {
      for (int out_w = 1; out_w <= 20; ++out_w) {
        const int w = std::max(1, static_cast<int>(std::lround(out_w / c.scale)));
        for (int h : c.heights) {
          ASSERT_TRUE(check(w, h, components, c.scale, c.scale))
              << w << "x" << h << " x " << c.scale << " depth " << 8 * components;
        }
      }
    }
    ASSERT_TRUE(check(29, 3, components, 0.2f, 1.0f)) << "depth " << 8 * components;
  }
}

// The halving takes whole output words a row at a time (sixteen bytes, then
// single words) and the last partial word a column at a time. Against the
// reference at every output width across those steps, with inputs exactly
// twice the output and one column or row more (the extra input column
// shares a word with columns that are read), input rows longer than their
// pixels with noise past them, and outputs starting as noise: every byte,
// padding included, must come out as the reference writes it.
TEST(ImageScale, DownscaleByTwoEveryWidthAsReference) {
  struct Case {
    int extra_w, extra_h;
  };
  const Case extras[] = {{0, 0}, {1, 0}, {0, 1}, {1, 1}, {3, 2}};
  std::mt19937 rng(9);
  auto noise = [&](std::vector<uint8_t>* bytes) {
    for (uint8_t& b : *bytes) b = rng() & 255;
  };
  for (int ow = 1; ow <= 70; ++ow) {
    for (int oh : {1, 3}) {
      for (const Case& e : extras) {
        ScaleImageView in;
        in.width = 2 * ow + e.extra_w;
        in.height = 2 * oh + e.extra_h;
        in.components = 1;
        in.row_bytes = (in.width + 3) / 4 * 4 + 8;
        std::vector<uint8_t> in_bytes(static_cast<size_t>(in.row_bytes) * in.height);
        noise(&in_bytes);
        in.first_row = in_bytes.data();
        OwnedView ours(ow, oh, 1), theirs(ow, oh, 1);
        noise(&ours.bytes);
        DownscaleByTwo(in, &ours.view);
        reference::DownscaleByTwo(in, &theirs.view);
        ASSERT_TRUE(ours.bytes == theirs.bytes)
            << in.width << "x" << in.height << " to " << ow << "x" << oh;
      }
    }
  }
  // Large enough to be cut into row bands, all 255 (the largest sums) and
  // noise.
  for (int fill : {255, -1}) {
    OwnedView in(2003, 1201, 1), ours(1001, 600, 1), theirs(1001, 600, 1);
    if (fill < 0) {
      noise(&in.bytes);
    } else {
      std::fill(in.bytes.begin(), in.bytes.end(), fill);
    }
    noise(&ours.bytes);
    DownscaleByTwo(in.view, &ours.view);
    reference::DownscaleByTwo(in.view, &theirs.view);
    ASSERT_TRUE(ours.bytes == theirs.bytes) << fill;
  }
}

}  // namespace
}  // namespace scene
}  // namespace ocr
