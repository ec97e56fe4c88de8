#include "ocr/scene/internal/image_analysis.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <leptonica/allheaders.h>
#include <math.h>

#include <algorithm>
#include <functional>
#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>
#include <random>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "base/logging.h"
#include "ocr/scene/internal/leptonica_util.h"

namespace ocr {
namespace scene {
namespace {

using ::testing::ElementsAre;

uint32_t Pixel(const Pix* pix, int x, int y) {
  uint32_t v = 0;
  pixGetPixel(const_cast<Pix*>(pix), x, y, &v);
  return v;
}

// Dark strokes (value 30) on a light page (220): three bars.
PixPtr TextLikeImage() {
  PixPtr pix(pixCreate(120, 40, 8));
  pixSetAllArbitrary(pix.get(), 220);
  for (int bar = 0; bar < 3; ++bar) {
    for (int y = 8; y < 32; ++y) {
      for (int x = 10 + 40 * bar; x < 20 + 40 * bar; ++x) pixSetPixel(pix.get(), x, y, 30);
    }
  }
  return pix;
}

int CountOn(Pix* pix) {
  int n = 0;
  pixCountPixels(pix, &n, nullptr);
  return n;
}

class ErrorLines : public base_logging::LogSink {
 public:
  ErrorLines() { base_logging::AddLogSink(this); }
  ~ErrorLines() override { base_logging::RemoveLogSink(this); }
  void Send(const base_logging::LogMessageData& data) override {
    if (data.severity == base_logging::ERROR) lines.emplace_back(data.message, data.message_length);
  }
  std::vector<std::string> lines;
};

TEST(ImageAnalysis, BinarizerKinds) {
  PixPtr page = TextLikeImage();
  const int strokes = 3 * 10 * 24;
  struct Case {
    int kind;
    float scale;
    int depth;  // 0: no image
    int width;
  };
  const Case cases[] = {{0, 1.0f, 8, 120}, {6, 1.0f, 1, 120},  {7, 1.0f, 1, 120},
                        {9, 1.0f, 1, 120}, {12, 1.0f, 8, 120}, {16, 0.5f, 1, 120},
                        {17, 1.0f, 0, 0},  {0, 0.5f, 8, 60}};
  for (const Case& c : cases) {
    ErrorLines errors;
    PixPtr out(BinarizePix(page.get(), c.kind, c.scale));
    if (c.depth == 0) {
      EXPECT_EQ(out, nullptr) << c.kind;
      continue;
    }
    ASSERT_NE(out, nullptr) << c.kind;
    EXPECT_EQ(pixGetDepth(out.get()), c.depth) << c.kind;
    EXPECT_EQ(pixGetWidth(out.get()), c.width) << c.kind;
    if (c.kind == 6 || c.kind == 7 || c.kind == 9) {
      // The strokes are the foreground, not the page.
      EXPECT_EQ(CountOn(out.get()), strokes) << c.kind;
    }
    if (c.kind == 16) {
      EXPECT_EQ(CountOn(out.get()), 0);
    }
    if (c.kind == 7) {
      EXPECT_THAT(
          errors.lines,
          ElementsAre("Binarizer 7 not supported: falling back to Leptonica Otsu thresholder"));
    } else {
      EXPECT_TRUE(errors.lines.empty()) << c.kind;
    }
  }
  PixPtr otsu(BinarizePix(page.get(), 6, 1.0f)), by_default(BinarizePix(page.get()));
  int same = 0;
  pixEqual(otsu.get(), by_default.get(), &same);
  EXPECT_EQ(same, 1);

  PixPtr one_bit(pixCreate(40, 20, 1));
  EXPECT_DEATH(BinarizePix(one_bit.get(), 12, 1.0f), "pix->d == 8 \\|\\| pix->d == 32");
  PixPtr from_one_bit(BinarizePix(one_bit.get(), 9, 1.0f));
  ASSERT_NE(from_one_bit, nullptr);
  EXPECT_EQ(pixGetDepth(from_one_bit.get()), 1);
}

// The Otsu binariser bit for bit against leptonica's one-tile Otsu, which
// it takes the split from: flat images (no split), two levels, noise, print
// with noise, widths that leave 0 to 3 pixels past the last whole word,
// 1-pixel lines, images smaller than leptonica's least tile, and levels at
// both ends of the range.
TEST(ImageAnalysis, OtsuMatchesLeptonica) {
  struct Case {
    int w, h;
    int kind;  // 0 flat, 1 two levels, 2 noise, 3 strokes with noise
    int a, b;  // levels
  };
  const Case cases[] = {{40, 20, 0, 128, 0},   {1, 1, 0, 0, 0},       {37, 1, 1, 0, 255},
                        {1, 29, 1, 10, 200},   {61, 23, 2, 0, 0},     {5, 5, 2, 0, 0},
                        {300, 40, 3, 40, 225}, {302, 41, 3, 225, 40}, {303, 17, 3, 120, 130},
                        {16, 16, 1, 254, 255}, {90, 7, 3, 0, 20},     {1201, 64, 3, 30, 200}};
  std::mt19937 rng(11);
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.w << "x" << c.h << " kind " << c.kind);
    PixPtr pix(pixCreate(c.w, c.h, 8));
    for (int y = 0; y < c.h; ++y) {
      for (int x = 0; x < c.w; ++x) {
        int v = c.a;
        if (c.kind == 1) v = (x + y) % 3 == 0 ? c.a : c.b;
        if (c.kind == 2) v = static_cast<int>(rng() % 256);
        if (c.kind == 3) v = (x % 11 < 3 ? c.a : c.b) + static_cast<int>(rng() % 21) - 10;
        pixSetPixel(pix.get(), x, y, std::clamp(v, 0, 255));
      }
    }
    Pix* expected = nullptr;
    pixOtsuAdaptiveThreshold(pix.get(), std::max(c.w, 16), std::max(c.h, 16), 0, 0, 0.0f, nullptr,
                             &expected);
    PixPtr owned(expected);
    PixPtr out(BinarizePix(pix.get(), 6, 1.0f));
    ASSERT_EQ(out == nullptr, expected == nullptr);
    if (out == nullptr) continue;
    // BinarizePix inverts a result that looks inverted; so must the peer.
    if (ImageAnalysis::LooksInverted(expected)) pixInvert(expected, expected);
    l_int32 same = 0;
    pixEqual(out.get(), expected, &same);
    EXPECT_EQ(same, 1);
  }
}

// The word-wise thresholder bit for bit against pixThresholdToBinary: every
// grey against every threshold, widths at and around whole words, 1-pixel
// lines and columns, and row padding that holds garbage (only the width's
// pixels may count). Resolution and input format carry over as leptonica's do.
TEST(ImageAnalysis, ThresholdGreyMatchesLeptonica) {
  struct Size {
    int w, h;
  };
  const Size sizes[] = {{1, 1},  {3, 1},  {4, 2},  {5, 3},  {1, 9},  {31, 2},  {32, 1},
                        {33, 4}, {63, 1}, {64, 3}, {65, 2}, {97, 5}, {263, 3}, {300, 7}};
  std::mt19937 rng(5);
  for (const Size& size : sizes) {
    PixPtr pix(pixCreate(size.w, size.h, 8));
    // Random words everywhere, padding included.
    l_uint32* data = pixGetData(pix.get());
    const int words = pixGetWpl(pix.get()) * size.h;
    for (int i = 0; i < words; ++i) data[i] = static_cast<uint32_t>(rng());
    // The first row runs through every grey where it is wide enough.
    for (int x = 0; x < size.w; ++x) pixSetPixel(pix.get(), x, 0, static_cast<uint32_t>(x % 256));
    pixSetResolution(pix.get(), 300, 150);
    pixSetInputFormat(pix.get(), IFF_PNG);
    for (int threshold = 0; threshold <= 256; ++threshold) {
      SCOPED_TRACE(testing::Message() << size.w << "x" << size.h << " at " << threshold);
      PixPtr expected(pixThresholdToBinary(pix.get(), threshold));
      PixPtr out(ThresholdGreyToBinary(pix.get(), threshold));
      ASSERT_NE(expected, nullptr);
      ASSERT_NE(out, nullptr);
      // pixEqual skips the padding: the raw words must agree too.
      const int out_words = pixGetWpl(out.get()) * size.h;
      ASSERT_EQ(pixGetWpl(out.get()), pixGetWpl(expected.get()));
      ASSERT_TRUE(std::equal(pixGetData(out.get()), pixGetData(out.get()) + out_words,
                             pixGetData(expected.get())));
      EXPECT_EQ(pixGetDepth(out.get()), 1);
      EXPECT_EQ(pixGetXRes(out.get()), pixGetXRes(expected.get()));
      EXPECT_EQ(pixGetYRes(out.get()), pixGetYRes(expected.get()));
      EXPECT_EQ(pixGetInputFormat(out.get()), pixGetInputFormat(expected.get()));
    }
  }
  // What it does not take: another depth, a colour map, a threshold out of
  // the grey range.
  PixPtr grey(pixCreate(9, 2, 8));
  PixPtr one_bit(pixCreate(9, 2, 1));
  PixPtr mapped(pixCreate(9, 2, 8));
  pixSetColormap(mapped.get(), pixcmapCreateLinear(8, 256));
  EXPECT_EQ(PixPtr(ThresholdGreyToBinary(nullptr, 128)), nullptr);
  EXPECT_EQ(PixPtr(ThresholdGreyToBinary(one_bit.get(), 1)), nullptr);
  EXPECT_EQ(PixPtr(ThresholdGreyToBinary(mapped.get(), 128)), nullptr);
  EXPECT_EQ(PixPtr(ThresholdGreyToBinary(grey.get(), -1)), nullptr);
  EXPECT_EQ(PixPtr(ThresholdGreyToBinary(grey.get(), 257)), nullptr);
}

TEST(ImageAnalysis, LooksInverted) {
  PixPtr mostly(pixCreate(10, 10, 1));
  pixSetAll(mostly.get());
  for (int x = 0; x < 10; ++x) {
    for (int y = 0; y < 3; ++y) pixClearPixel(mostly.get(), x, y);  // 70 % left
  }
  EXPECT_TRUE(ImageAnalysis::LooksInverted(mostly.get()));

  // 40 % foreground, but a border ring 90 % set.
  PixPtr ring(pixCreate(20, 20, 1));
  for (int k = 0; k < 20; ++k) {
    pixSetPixel(ring.get(), k, 0, 1);
    pixSetPixel(ring.get(), k, 19, 1);
    pixSetPixel(ring.get(), 0, k, 1);
    pixSetPixel(ring.get(), 19, k, 1);
  }
  for (int k = 1; k < 9; ++k) pixClearPixel(ring.get(), k, 0);  // ring 68 of 76: 89.5 %
  for (int y = 3; y < 11; ++y) {
    for (int x = 2; x < 14; ++x) pixSetPixel(ring.get(), x, y, 1);
  }
  const double share = CountOn(ring.get()) / 400.0;
  EXPECT_NEAR(share, 0.4, 0.05);
  EXPECT_TRUE(ImageAnalysis::LooksInverted(ring.get()));
  PixPtr plain(pixCreate(20, 20, 1));
  EXPECT_FALSE(ImageAnalysis::LooksInverted(plain.get()));
}

TEST(ImageAnalysis, ThresholderRadiiAndConstantImages) {
  EXPECT_THAT(AdaptiveBinarizeRadii(100, 40, -1, -1, 0.4), ElementsAre(5, 7, 10, 14, 20, 28, 40));
  EXPECT_THAT(AdaptiveBinarizeRadii(100, 40, 5, 3, 0.4), ElementsAre(5));
  // A radius of 0 with a proportional step would never grow.
  EXPECT_THAT(AdaptiveBinarizeRadii(100, 40, 0, 4, 0.4), ElementsAre(1, 2, 3));

  PixPtr constant(pixCreate(50, 30, 8));
  pixSetAllArbitrary(constant.get(), 90);
  PixPtr ternary(AdaptiveBinarizePix(constant.get()));
  for (int y = 0; y < 30; ++y) {
    for (int x = 0; x < 50; ++x) ASSERT_EQ(Pixel(ternary.get(), x, y), 128u);
  }
  PixPtr binary(ImageAnalysis::TernaryToBinary(ternary.get()));
  EXPECT_EQ(CountOn(binary.get()), 0);
  PixPtr flat(pixCreate(50, 1, 8));  // shorter than the grid step
  PixPtr flat_out(AdaptiveBinarizePix(flat.get()));
  EXPECT_EQ(Pixel(flat_out.get(), 10, 0), 128u);
  EXPECT_DEATH(AdaptiveBinarizePix(constant.get(), -1, -1, 0), "grid_step >= 1");

  // Dark strokes are 0, the page around them 255.
  PixPtr page = TextLikeImage();
  PixPtr decided(AdaptiveBinarizePix(page.get()));
  EXPECT_EQ(Pixel(decided.get(), 15, 20), 0u);
  EXPECT_EQ(Pixel(decided.get(), 25, 20), 255u);
}

TEST(ImageAnalysis, GradientsAndSaturation) {
  PixPtr rgb(pixCreate(3, 3, 32));
  // Centre column neighbours: red and blue differ equally, red wins.
  pixSetPixel(rgb.get(), 0, 1, 0x00000000);
  pixSetPixel(rgb.get(), 2, 1, 0x05000500);
  std::vector<int16_t> gx, gy;
  ImageAnalysis::ComputeGradientXY(rgb.get(), &gx, &gy);
  EXPECT_EQ(gx[4], 5);

  PixPtr grey(pixCreate(3, 3, 8));
  pixSetPixel(grey.get(), 0, 1, 3);  // dx = 0 - 3
  std::vector<float> mags, angles;
  ComputeGradients(grey.get(), &mags, &angles);
  EXPECT_FLOAT_EQ(mags[4], 3);
  EXPECT_FLOAT_EQ(angles[4], static_cast<float>(M_PI));
  EXPECT_EQ(angles[0], 0);

  PixPtr colours(pixCreate(2, 1, 32));
  pixSetPixel(colours.get(), 0, 0, 0xC8BEB900);  // (200, 190, 185)
  pixSetPixel(colours.get(), 1, 0, 0xFF000000);  // (255, 0, 0)
  PixPtr saturation(ImageAnalysis::ComputeSaturationPix(colours.get()));
  EXPECT_EQ(Pixel(saturation.get(), 0, 0), 0u);
  EXPECT_EQ(Pixel(saturation.get(), 1, 0), 255u);

  PixPtr line(pixCreate(20, 10, 1));
  for (int x = 2; x < 18; ++x) pixSetPixel(line.get(), x, 5, 1);
  BoxPtr box(ImageAnalysis::ForegroundBoundingBox(line.get()));
  BoxGeometry g = GetBoxGeometry(box.get());
  EXPECT_EQ(g.w, 0);
  EXPECT_EQ(g.x, 0);
  pixSetPixel(line.get(), 4, 7, 1);
  box.reset(ImageAnalysis::ForegroundBoundingBox(line.get()));
  g = GetBoxGeometry(box.get());
  EXPECT_EQ(g.x, 2);
  EXPECT_EQ(g.h, 3);
}

TEST(ImageAnalysis, CodeConversions) {
  int codes[4] = {7, 7, 7, 7};
  ImageAnalysis::DecodeUtf8ToCodesLimited("ab", 4, codes);
  EXPECT_THAT(codes, ElementsAre(97, 98, 0, 0));
  EXPECT_DEATH(ImageAnalysis::DecodeUtf8ToCodesLimited("ab", 1, codes),
               "codes.size\\(\\) <= num_codes");
  // The zeros behind a short text end it.
  EXPECT_EQ(CodesToUtf8(codes, 4), "ab");
  EXPECT_EQ(CodepointToUtf8(0x20AC), "\xE2\x82\xAC");
  // Code points of two and three bytes; a byte that is no UTF-8 is fatal, as
  // it is for the unlimited form.
  ImageAnalysis::DecodeUtf8ToCodesLimited("\xC3\xA9\xE2\x82\xAC", 3, codes);
  EXPECT_THAT(codes, ElementsAre(0xE9, 0x20AC, 0, 0));
  EXPECT_DEATH(ImageAnalysis::DecodeUtf8ToCodesLimited("a\xFF", 2, codes), "Error decoding a");

  std::vector<int> decoded;
  EXPECT_DEATH(ImageAnalysis::DecodeUtf8ToCodes("a\xFF", &decoded), "Error decoding a");
  ErrorLines errors;
  EXPECT_FALSE(ImageAnalysis::TryDecodeUtf8ToCodes("a\xFF", &decoded));
  ASSERT_EQ(errors.lines.size(), 1u);
  EXPECT_EQ(errors.lines[0], "Error decoding a\xFF");
  EXPECT_TRUE(ImageAnalysis::TryDecodeUtf8ToCodes("ok", &decoded));
  EXPECT_THAT(decoded, ElementsAre('o', 'k'));
}

PixPtr RandomGrey(int w, int h, uint32_t seed) {
  PixPtr pix(pixCreate(w, h, 8));
  std::mt19937 rng(seed);
  for (int y = 0; y < h; ++y) {
    uint32_t* line = pixGetData(pix.get()) + y * pixGetWpl(pix.get());
    for (int x = 0; x < w; ++x) SET_DATA_BYTE(line, x, rng() & 255);
  }
  return pix;
}

cv::Mat ToMat(const Pix* pix) {
  const int w = PixWidth(pix), h = PixHeight(pix);
  cv::Mat mat(h, w, CV_8UC1);
  for (int y = 0; y < h; ++y) {
    const uint32_t* line = pixGetData(const_cast<Pix*>(pix)) + y * pixGetWpl(const_cast<Pix*>(pix));
    for (int x = 0; x < w; ++x) mat.at<uint8_t>(y, x) = GET_DATA_BYTE(line, x);
  }
  return mat;
}

// The tables against cv::integral with double sums: the squares exactly, the
// 32-bit table and its window sums modulo 2^32, also on a 12-megapixel frame
// whose prefix sums pass 2^31. Widths on either side of the eight columns
// that 64-bit ARM sums at a time.
TEST(ImageAnalysis, IntegralImagesAgreeWithOpenCv) {
  for (auto size : {std::make_pair(1, 3), std::make_pair(7, 2), std::make_pair(8, 5),
                    std::make_pair(9, 4), std::make_pair(16, 3), std::make_pair(17, 6),
                    std::make_pair(97, 61), std::make_pair(4032, 3024)}) {
    const int w = size.first, h = size.second;
    PixPtr pix = RandomGrey(w, h, 13);
    IntegralImage<int32_t> sums(h + 1, w + 1);
    IntegralImage<int64_t> squares(h + 1, w + 1);
    ImageAnalysis::ComputeIntegralImages(pix.get(), &sums, &squares);
    cv::Mat sum, sqsum;
    cv::integral(ToMat(pix.get()), sum, sqsum, CV_64F, CV_64F);
    const int step = w > 1000 ? 37 : 1;
    for (int r = 0; r <= h; r += step) {
      for (int c = 0; c <= w; c += step) {
        const double s = sum.at<double>(r, c), q = sqsum.at<double>(r, c);
        ASSERT_EQ(static_cast<uint32_t>(sums.at(r, c)),
                  static_cast<uint32_t>(static_cast<uint64_t>(s)))
            << r << "," << c;
        ASSERT_EQ(squares.at(r, c), static_cast<int64_t>(q)) << r << "," << c;
      }
    }
    EXPECT_EQ(static_cast<uint32_t>(sums.WindowSum(0, 0, h - 1, w - 1)),
              static_cast<uint32_t>(static_cast<uint64_t>(sum.at<double>(h, w))));
    const int r0 = h / 3, c0 = w / 4, r1 = h - 2, c1 = w - 3;
    const double window = sum.at<double>(r1 + 1, c1 + 1) - sum.at<double>(r0, c1 + 1) -
                          sum.at<double>(r1 + 1, c0) + sum.at<double>(r0, c0);
    EXPECT_EQ(static_cast<uint32_t>(sums.WindowSum(r0, c0, r1, c1)),
              static_cast<uint32_t>(static_cast<uint64_t>(window)));
  }
}

// The local thresholder written plainly: statistics of each grid node from
// sums over its windows, then per pixel the bilinear blend of its four
// nodes, each summed from 0 in the order top-left, top-right, bottom-left,
// bottom-right.
PixPtr PlainAdaptiveBinarize(const Pix* pix, int grid_step, double min_stddev) {
  const int w = PixWidth(pix), h = PixHeight(pix);
  const std::vector<int> radii = AdaptiveBinarizeRadii(w, h, -1, -1, 0.4);
  auto grey = [&](int x, int y) { return static_cast<int64_t>(Pixel(pix, x, y)); };
  std::vector<int64_t> s((h + 1) * (w + 1)), q((h + 1) * (w + 1));
  auto at = [&](std::vector<int64_t>& t, int r, int c) -> int64_t& { return t[r * (w + 1) + c]; };
  for (int y = 1; y <= h; ++y) {
    for (int x = 1; x <= w; ++x) {
      const int64_t v = grey(x - 1, y - 1);
      at(s, y, x) = v + at(s, y - 1, x) + at(s, y, x - 1) - at(s, y - 1, x - 1);
      at(q, y, x) = v * v + at(q, y - 1, x) + at(q, y, x - 1) - at(q, y - 1, x - 1);
    }
  }
  auto window = [&](std::vector<int64_t>& t, int r0, int c0, int r1, int c1) {
    return at(t, r1 + 1, c1 + 1) - at(t, r0, c1 + 1) - at(t, r1 + 1, c0) + at(t, r0, c0);
  };
  const int g = grid_step, nx = w / g, ny = h / g;
  struct Node {
    float mean = 0, variance = 0;
    int valid = 0;
  };
  std::vector<Node> nodes((ny + 1) * (nx + 1));
  auto node = [&](int gy, int gx) -> Node& {
    return nodes[std::min(gy, std::max(ny - 1, 0)) * (nx + 1) + std::min(gx, std::max(nx - 1, 0))];
  };
  for (int gy = 0; gy < ny; ++gy) {
    for (int gx = 0; gx < nx; ++gx) {
      const int y = gy * g, x = gx * g;
      for (int r : radii) {
        const int r0 = std::max(y - r, 0), r1 = std::min(y + r, h - 1);
        const int c0 = std::max(x - r, 0), c1 = std::min(x + r, w - 1);
        const int64_t n = int64_t{r1 - r0 + 1} * (c1 - c0 + 1);
        const int64_t sum = window(s, r0, c0, r1, c1);
        const __int128 d =
            static_cast<__int128>(n) * window(q, r0, c0, r1, c1) - static_cast<__int128>(sum) * sum;
        const double dn = static_cast<double>(n);
        if (static_cast<double>(d) > min_stddev * min_stddev * dn * dn) {
          node(gy, gx) = {static_cast<float>(sum / dn), static_cast<float>(d / (dn * dn)), 1};
          break;
        }
      }
    }
  }
  PixPtr out(pixCreate(w, h, 8));
  for (int y = 0; y < h; ++y) {
    for (int x = 0; x < w; ++x) {
      const int gy = y / g, gx = x / g;
      const float fy = static_cast<float>(y - gy * g) / g, fx = static_cast<float>(x - gx * g) / g;
      const Node* corner[4] = {&node(gy, gx), &node(gy, gx + 1), &node(gy + 1, gx),
                               &node(gy + 1, gx + 1)};
      const float weight[4] = {(1 - fy) * (1 - fx), (1 - fy) * fx, fy * (1 - fx), fy * fx};
      float v = 0, m = 0, s2 = 0;
      for (int k = 0; k < 4; ++k) {
        const float wv = weight[k] * corner[k]->valid;
        v += wv;
        m += wv * corner[k]->mean;
        s2 += wv * corner[k]->variance;
      }
      int value = 128;
      const float delta = static_cast<float>(grey(x, y)) * v - m;
      if (v != 0 && delta != 0 && delta * delta >= s2 * v * 0.0625f) value = delta > 0 ? 255 : 0;
      pixSetPixel(out.get(), x, y, value);
    }
  }
  return out;
}

// The thresholder bit for bit against the plain form, on random pages of
// ink, paper and noise: odd and even sizes, lines shorter than the grid
// step, several grid steps and limits. The cases run in turn on one thread,
// larger images before smaller ones, so that each reuses the tables the
// thread kept from the one before and must not read what they left.
TEST(ImageAnalysis, ThresholderMatchesPlainForm) {
  struct Case {
    int w, h, grid_step;
    double min_stddev;
    int flat_columns;  // plain paper from the left edge: nodes without contrast
  };
  const Case cases[] = {{97, 61, 2, 10.0}, {320, 33, 2, 10.0}, {203, 21, 2, 10.0, 150},
                        {64, 48, 3, 10.0}, {50, 1, 2, 10.0},   {1, 40, 2, 10.0},
                        {45, 17, 1, 4.0},  {120, 40, 4, 25.0}, {7, 7, 2, 0.0}};
  std::mt19937 rng(5);
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.w << "x" << c.h << " step " << c.grid_step);
    PixPtr pix(pixCreate(c.w, c.h, 8));
    // Paper with noise, dark strokes and a few flat patches (variance 0).
    const int paper = 150 + rng() % 100, ink = rng() % 80;
    for (int y = 0; y < c.h; ++y) {
      for (int x = 0; x < c.w; ++x) {
        int v = (x / 5 + y / 7) % 3 == 0 ? ink : paper;
        if (x > c.w / 2) v += static_cast<int>(rng() % 41) - 20;
        if (x < c.flat_columns) v = paper;
        pixSetPixel(pix.get(), x, y, std::clamp(v, 0, 255));
      }
    }
    PixPtr fast(AdaptiveBinarizePix(pix.get(), -1, -1, c.grid_step, c.min_stddev));
    PixPtr plain = PlainAdaptiveBinarize(pix.get(), c.grid_step, c.min_stddev);
    for (int y = 0; y < c.h; ++y) {
      for (int x = 0; x < c.w; ++x) {
        ASSERT_EQ(Pixel(fast.get(), x, y), Pixel(plain.get(), x, y)) << x << "," << y;
      }
    }
  }
  // A 32-bit page is read by its luminance.
  PixPtr grey = RandomGrey(33, 21, 9);
  PixPtr colour(pixConvertTo32(grey.get()));
  PixPtr from_colour(AdaptiveBinarizePix(colour.get()));
  PixPtr from_grey(AdaptiveBinarizePix(grey.get()));
  PixPtr plain = PlainAdaptiveBinarize(grey.get(), 2, 10.0);
  for (int y = 0; y < 21; ++y) {
    for (int x = 0; x < 33; ++x) {
      ASSERT_EQ(Pixel(from_colour.get(), x, y), Pixel(plain.get(), x, y)) << x << "," << y;
      ASSERT_EQ(Pixel(from_grey.get(), x, y), Pixel(plain.get(), x, y)) << x << "," << y;
    }
  }
}

// Lines binarised on workers that start and end with each page share the
// kept tables: threads of several rounds, each on an image of its own size,
// all give the plain form's pixels.
TEST(ImageAnalysis, ThresholderOnShortLivedThreads) {
  constexpr int kThreads = 4;
  const int sizes[kThreads][2] = {{301, 40}, {97, 61}, {1200, 33}, {45, 17}};
  std::vector<PixPtr> pages, plains;
  for (int i = 0; i < kThreads; ++i) {
    pages.push_back(RandomGrey(sizes[i][0], sizes[i][1], 30 + i));
    // Ink strokes on flat paper in the left half, so that windows grow.
    for (int y = 0; y < sizes[i][1]; ++y) {
      for (int x = 0; x < sizes[i][0] / 2; ++x) {
        pixSetPixel(pages.back().get(), x, y, x % 23 < 3 ? 30 : 220);
      }
    }
    plains.push_back(PlainAdaptiveBinarize(pages.back().get(), 2, 10.0));
  }
  for (int round = 0; round < 5; ++round) {
    bool same[kThreads] = {};
    std::vector<std::thread> workers;
    for (int i = 0; i < kThreads; ++i) {
      workers.emplace_back([&, i] {
        bool all = true;
        for (int k = 0; k < 4; ++k) {
          PixPtr out(AdaptiveBinarizePix(pages[(i + round) % kThreads].get()));
          l_int32 equal = 0;
          all = all && pixEqual(out.get(), plains[(i + round) % kThreads].get(), &equal) == 0 &&
                equal == 1;
        }
        same[i] = all;
      });
    }
    for (std::thread& t : workers) t.join();
    for (int i = 0; i < kThreads; ++i) EXPECT_TRUE(same[i]) << "round " << round << " thread " << i;
  }
}

// The per-channel differences against cv::Sobel with ksize 1 at interior
// pixels (a grey image: all channels equal, red taken).
TEST(ImageAnalysis, GradientXYAgreesWithSobel) {
  PixPtr pix = RandomGrey(64, 48, 21);
  std::vector<int16_t> gx, gy;
  ImageAnalysis::ComputeGradientXY(pix.get(), &gx, &gy);
  cv::Mat dx, dy;
  cv::Sobel(ToMat(pix.get()), dx, CV_16S, 1, 0, 1);
  cv::Sobel(ToMat(pix.get()), dy, CV_16S, 0, 1, 1);
  for (int y = 1; y < 47; ++y) {
    for (int x = 1; x < 63; ++x) {
      ASSERT_EQ(gx[y * 64 + x], dx.at<int16_t>(y, x)) << x << "," << y;
      ASSERT_EQ(gy[y * 64 + x], dy.at<int16_t>(y, x)) << x << "," << y;
    }
  }
  EXPECT_EQ(gx[0], 0);
  EXPECT_EQ(gx[47 * 64 + 5], 0);
}

// A missing image prints "Check failed: pix != nullptr" with no blank after
// it, while the other checks of the same functions end in the usual blank.
// A line scaled to a classifier's height a few columns at a time: the
// columns are those of the whole scaled line, the size the line's, for
// lines scaled down a little and a lot, up, and by width; where the scaling
// is not the own scalers' (colour, factor 1), there are none.
TEST(ImageAnalysis, ScaledColumnsAsInTheWholeImage) {
  std::mt19937 rng(7);
  struct Case {
    int w, h, width, height;
  };
  const Case cases[] = {
      {300, 30, 0, 24}, {501, 61, 0, 24}, {97, 17, 0, 24}, {45, 200, 24, 0}, {640, 24, 0, 24}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.w << "x" << c.h << " to " << c.width << "x" << c.height);
    PixPtr line(pixCreate(c.w, c.h, 8));
    for (int y = 0; y < c.h; ++y) {
      for (int x = 0; x < c.w; ++x) pixSetPixel(line.get(), x, y, rng() & 255);
    }
    PixPtr whole(ScalePixToSize(line.get(), c.width, c.height, false));
    ASSERT_NE(whole, nullptr);
    int w = 0, h = 0;
    if (c.w == 640) {  // factor 1: leptonica's copy
      EXPECT_FALSE(ColumnScalableSize(line.get(), c.width, c.height, &w, &h));
      EXPECT_EQ(ScalePixToSizeColumns(line.get(), c.width, c.height, 0, 1), nullptr);
      continue;
    }
    ASSERT_TRUE(ColumnScalableSize(line.get(), c.width, c.height, &w, &h));
    ASSERT_EQ(w, pixGetWidth(whole.get()));
    ASSERT_EQ(h, pixGetHeight(whole.get()));
    for (int first : {0, w / 3, w - 5}) {
      const int count = std::min(5, w - first);
      PixPtr got(ScalePixToSizeColumns(line.get(), c.width, c.height, first, count));
      ASSERT_NE(got, nullptr);
      ASSERT_EQ(pixGetWidth(got.get()), count);
      ASSERT_EQ(pixGetHeight(got.get()), h);
      for (int y = 0; y < h; ++y) {
        for (int x = 0; x < count; ++x) {
          ASSERT_EQ(Pixel(got.get(), x, y), Pixel(whole.get(), first + x, y))
              << "column " << first + x << " row " << y;
        }
      }
    }
  }
  PixPtr colour(pixCreate(300, 30, 32));
  int w = 0, h = 0;
  EXPECT_FALSE(ColumnScalableSize(colour.get(), 0, 24, &w, &h));
  EXPECT_EQ(ScalePixToSizeColumns(colour.get(), 0, 24, 0, 1), nullptr);
}

TEST(ImageAnalysisDeathTest, FatalChecksPrintTheirLineExactly) {
  PixPtr pix = TextLikeImage();
  int16_t grad[120 * 40];
  const std::vector<std::pair<std::function<void()>, std::string>> cases = {
      {[] { BinarizePix(nullptr, 8, 1.0f); }, "pix != nullptr"},
      {[&] { ImageAnalysis::ComputeGradientXY(nullptr, grad, grad); }, "pix != nullptr"},
      {[] { ComputeGradients(nullptr, static_cast<std::vector<float>*>(nullptr), nullptr); },
       "pix != nullptr"},
      {[] { ScalePixToSize(nullptr, 10, 10, true); }, "pix != nullptr"},
      {[&] { ImageAnalysis::ComputeGradientXY(pix.get(), nullptr, grad); },
       "grad_x_array != nullptr "},
  };
  for (const auto& [call, text] : cases) {
    EXPECT_DEATH(call(), "image_analysis\\.cc:[0-9]+ Check failed: " + text + "\n") << text;
  }
}

}  // namespace
}  // namespace scene
}  // namespace ocr
