#include "ocr/scene/line_detector/image_kernels.h"

#include <gtest/gtest.h>
#include <leptonica/allheaders.h>

#include <algorithm>
#include <cstring>
#include <random>
#include <vector>

#include "ocr/scene/internal/leptonica_util.h"
#include "ocr/scene/line_detector/testing/test_page.h"

namespace kyro {
namespace {

using ocr::scene::PixPtr;

using testing::AlignedBytes;

struct OwnedImage {
  OwnedImage(int32_t w, int32_t h, uint8_t fill = 0) : bytes(static_cast<size_t>(w) * h, fill) {
    ByteImage::View(&image, bytes.data(), w, h);
  }
  uint8_t& at(int32_t x, int32_t y) { return bytes[static_cast<size_t>(y) * image.width + x]; }
  AlignedBytes bytes;
  ByteImage image;
};

TEST(Blur3x3Test, ConstantImagesStayConstantBorderIncluded) {
  const struct { int32_t w, h; } sizes[] = {{3, 3}, {5, 4}, {64, 17}, {2000, 3}, {1, 1}, {2, 7}};
  for (const auto& s : sizes) {
    SCOPED_TRACE(s.w);
    OwnedImage src(s.w, s.h, 173), dst(s.w, s.h, 0);
    ASSERT_TRUE(Blur3x3(src.image, &dst.image));
    for (uint8_t v : dst.bytes) ASSERT_EQ(v, 173);
  }
}

TEST(Blur3x3Test, WeightsTheNeighboursAndRepeatsTheInnerBorder) {
  const int32_t w = 37, h = 11;
  OwnedImage src(w, h), dst(w, h);
  std::mt19937 rng(3);
  for (uint8_t& v : src.bytes) v = static_cast<uint8_t>(rng());
  ASSERT_TRUE(Blur3x3(src.image, &dst.image));
  auto s = [&](int x, int y) { return static_cast<int>(src.at(x, y)); };
  std::vector<int> expected(static_cast<size_t>(w) * h);
  auto e = [&](int x, int y) -> int& { return expected[static_cast<size_t>(y) * w + x]; };
  for (int y = 1; y < h - 1; ++y) {
    for (int x = 1; x < w - 1; ++x) {
      e(x, y) = (4 * s(x, y) + 2 * (s(x, y - 1) + s(x, y + 1) + s(x - 1, y) + s(x + 1, y)) +
                 s(x - 1, y - 1) + s(x + 1, y - 1) + s(x - 1, y + 1) + s(x + 1, y + 1)) >>
                4;
    }
  }
  for (int x = 0; x < w; ++x) e(x, 0) = e(x, 1), e(x, h - 1) = e(x, h - 2);
  for (int y = 0; y < h; ++y) e(0, y) = e(1, y), e(w - 1, y) = e(w - 2, y);
  for (int y = 0; y < h; ++y) {
    for (int x = 0; x < w; ++x) ASSERT_EQ(dst.at(x, y), e(x, y)) << x << "," << y;
  }
}

TEST(Blur3x3Test, RefusesAMissingOrMismatchedDestination) {
  OwnedImage src(8, 8, 1), other(8, 7, 9);
  EXPECT_FALSE(Blur3x3(src.image, nullptr));
  EXPECT_FALSE(Blur3x3(src.image, &other.image));
  for (uint8_t v : other.bytes) EXPECT_EQ(v, 9);
}

TEST(BlockMinMaxTest, UsesWholeBlocksOfFourColumns) {
  MemStack arena(1 << 16);
  MemStackRef frame{&arena, 0};
  OwnedImage src(35, 9, 100);
  // Extremes in the unused columns 32-34 and row 8.
  for (int y = 0; y < 9; ++y) src.at(33, y) = 0, src.at(34, y) = 255;
  for (int x = 0; x < 35; ++x) src.at(x, 8) = 0;
  src.at(5, 6) = 7;     // block (1, 1)
  src.at(30, 1) = 250;  // block (7, 0)
  ByteImage *mn, *mx;
  BlockMinMax(src.image, 4, 4, &mn, &mx, &frame);
  ASSERT_NE(mn, nullptr);
  ASSERT_NE(mx, nullptr);
  EXPECT_EQ(mn->width, 8);
  EXPECT_EQ(mn->height, 2);
  for (int y = 0; y < 2; ++y) {
    for (int x = 0; x < 8; ++x) {
      EXPECT_EQ(mn->data[y * 8 + x], x == 1 && y == 1 ? 7 : 100);
      EXPECT_EQ(mx->data[y * 8 + x], x == 7 && y == 0 ? 250 : 100);
    }
  }
  // Blocks narrower than four bytes count no pixel.
  BlockMinMax(src.image, 3, 3, &mn, &mx, &frame);
  ASSERT_NE(mn, nullptr);
  EXPECT_EQ(mn->width, 11);
  EXPECT_EQ(mn->data[0], 255);
  EXPECT_EQ(mx->data[0], 0);
  // An arena without room gives no images.
  MemStack tiny(64);
  MemStackRef small{&tiny, 0};
  BlockMinMax(src.image, 4, 4, &mn, &mx, &small);
  EXPECT_EQ(mn, nullptr);
  EXPECT_EQ(mx, nullptr);
}

// Random pages of many widths (output rows of 1 to 40 blocks, so that
// every count of blocks is left over after fours) and block shapes against
// the definition written out: the extremes of each block's first
// 4 * (block_width / 4) columns.
TEST(BlockMinMaxTest, MatchesTheDefinitionOnRandomPages) {
  std::mt19937 rng(5);
  MemStack arena(1 << 20);
  struct Shape {
    int bw, bh;
  };
  for (const Shape shape : {Shape{4, 4}, Shape{4, 1}, Shape{4, 3}, Shape{8, 2}, Shape{5, 4},
                            Shape{6, 5}}) {
    for (int blocks = 1; blocks <= 40; blocks += 1 + blocks / 8) {
      SCOPED_TRACE(::testing::Message() << shape.bw << "x" << shape.bh << ", " << blocks);
      const int w = blocks * shape.bw + static_cast<int>(rng() % shape.bw);
      const int h = 3 * shape.bh + static_cast<int>(rng() % shape.bh);
      OwnedImage src(w, h);
      for (uint8_t& v : src.bytes) v = static_cast<uint8_t>(rng());
      arena.PushMark(0);
      MemStackRef frame{&arena, 0};
      ByteImage *mn, *mx;
      BlockMinMax(src.image, shape.bw, shape.bh, &mn, &mx, &frame);
      ASSERT_NE(mn, nullptr);
      ASSERT_EQ(mn->width, blocks);
      ASSERT_EQ(mn->height, 3);
      const int counted = shape.bw / 4 * 4;
      for (int by = 0; by < 3; ++by) {
        for (int bx = 0; bx < blocks; ++bx) {
          int lo = 255, hi = 0;
          for (int y = by * shape.bh; y < (by + 1) * shape.bh; ++y) {
            for (int x = bx * shape.bw; x < bx * shape.bw + counted; ++x) {
              lo = std::min<int>(lo, src.at(x, y));
              hi = std::max<int>(hi, src.at(x, y));
            }
          }
          ASSERT_EQ(mn->data[by * blocks + bx], lo) << bx << "," << by;
          ASSERT_EQ(mx->data[by * blocks + bx], hi) << bx << "," << by;
        }
      }
      arena.PopMark(0);
    }
  }
}

TEST(MinMaxPyramid2x2Test, HalvesBothImages) {
  MemStack arena(1 << 12);
  MemStackRef frame{&arena, 0};
  OwnedImage mx(5, 4, 10), mn(5, 4, 200);
  mx.at(1, 1) = 90;
  mx.at(4, 0) = 255;  // odd last column: unused
  mn.at(2, 3) = 3;
  ByteImage *out_max, *out_min;
  MinMaxPyramid2x2(mx.image, mn.image, &out_max, &out_min, &frame);
  ASSERT_NE(out_max, nullptr);
  EXPECT_EQ(out_max->width, 2);
  EXPECT_EQ(out_max->height, 2);
  const uint8_t want_max[] = {90, 10, 10, 10};
  const uint8_t want_min[] = {200, 200, 200, 3};
  for (int i = 0; i < 4; ++i) {
    EXPECT_EQ(out_max->data[i], want_max[i]) << i;
    EXPECT_EQ(out_min->data[i], want_min[i]) << i;
  }
  OwnedImage thin(1, 9, 0);
  MinMaxPyramid2x2(thin.image, thin.image, &out_max, &out_min, &frame);
  ASSERT_NE(out_max, nullptr);
  EXPECT_EQ(out_max->width, 0);
}

TEST(LevelImageTest, MapsEachPixelIntoItsLocalRange) {
  struct Case {
    const char* name;
    uint8_t min, max, p;
    int32_t offset;
    uint8_t level, inverted;
  };
  const Case cases[] = {
      {"flat ground", 100, 100, 100, 128, 255, 0},        {"mid grey", 0, 200, 100, 128, 128, 127},
      {"offset raised by 8", 0, 200, 100, 136, 120, 135}, {"dark pixel", 0, 200, 10, 128, 12, 12},
      {"bright pixel", 0, 200, 250, 128, 255, 255},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    OwnedImage src(32, 24, c.p), level(32, 24, 77), inverted(32, 24, 77);
    OwnedImage mn(3, 2, c.min), mx(3, 2, c.max);
    LevelImage(src.image, 8, 8, mn.image, mx.image, &level.image, &inverted.image, c.offset);
    // Cells: columns 4 to 19 (two sample pairs), rows 4 to 11.
    for (int y = 0; y < 24; ++y) {
      for (int x = 0; x < 32; ++x) {
        const bool cell = x >= 4 && x < 20 && y >= 4 && y < 12;
        ASSERT_EQ(level.at(x, y), cell ? c.level : 0) << x << "," << y;
        ASSERT_EQ(inverted.at(x, y), cell ? c.inverted : 255) << x << "," << y;
      }
    }
  }
}

TEST(LevelImageTest, InterpolatesBetweenTheSamples) {
  // Maximum 0 on the left sample and 240 on the right one, minimum 0: along
  // a row of the cell hi = 240 n / 8 = 30 n and lo = 0.
  OwnedImage src(32, 24, 60), level(32, 24), inverted(32, 24);
  OwnedImage mn(2, 2, 0), mx(2, 2, 0);
  mx.at(1, 0) = mx.at(1, 1) = 240;
  LevelImage(src.image, 8, 8, mn.image, mx.image, &level.image, &inverted.image, 128);
  EXPECT_EQ(level.at(4 + 4, 6), 128);  // hi 120: p mid-range
  EXPECT_EQ(inverted.at(4 + 4, 6), 127);
  EXPECT_EQ(level.at(4 + 7, 6), (60 * 256) / 210);  // hi 210
  EXPECT_EQ(level.at(4 + 2, 6), 255);               // hi 60: a window of 62 from -2
  EXPECT_EQ(level.at(4 + 0, 6), 255);               // hi 0: window -62..0, p above it
}

// The levelling formula written out with integer divisions, as a reference
// for the kernel's faster exact form.
void ReferenceLevel(const OwnedImage& src, int L, int K, const OwnedImage& mn, const OwnedImage& mx,
                    int offset, std::vector<int>* level, std::vector<int>* inverted) {
  const int w = src.image.width, h = src.image.height;
  level->assign(static_cast<size_t>(w) * h, 0);
  inverted->assign(static_cast<size_t>(w) * h, 255);
  auto at = [](const OwnedImage& m, int x, int y) {
    return static_cast<int>(m.bytes[static_cast<size_t>(y) * m.image.width + x]);
  };
  for (int i = 0; i + 1 < mn.image.height; ++i) {
    for (int j = 0; j + 1 < mn.image.width; ++j) {
      for (int k = 0; k < K; ++k) {
        for (int n = 0; n < L; ++n) {
          const int x = L / 2 + L * j + n, y = K / 2 + K * i + k;
          if (x >= w || y >= h) continue;
          const int maxL = (k * at(mx, j, i + 1) + (K - k) * at(mx, j, i)) / K;
          const int maxR = (k * at(mx, j + 1, i + 1) + (K - k) * at(mx, j + 1, i)) / K;
          const int minL = (k * at(mn, j, i + 1) + (K - k) * at(mn, j, i)) / K;
          const int minR = (k * at(mn, j + 1, i + 1) + (K - k) * at(mn, j + 1, i)) / K;
          const int hi = (maxL * L + n * (maxR - maxL)) / L;
          const int lo = (minL * L + n * (minR - minL)) / L;
          int range = hi - lo, low = lo, high = hi;
          if (range < 62) range = 62, low = hi - 62, high = lo + 62;
          const int p = at(src, x, y);
          (*level)[static_cast<size_t>(y) * w + x] =
              std::min(std::max(((p - low) * 256) / range - (offset - 128), 0), 255);
          (*inverted)[static_cast<size_t>(y) * w + x] =
              std::min(std::max((offset - 128) + 255 - ((high - p) * 256) / range, 0), 255);
        }
      }
    }
  }
}

TEST(LevelImageTest, MatchesTheIntegerFormulaEverywhere) {
  std::mt19937 rng(17);
  // extra_columns > 0 gives more samples than the image has cells, so the
  // last cell of each row is cut by the image's edge.
  auto check = [&](int L, int K, int w, int h, int offset, int extra_columns = 0) {
    const int mw = w / L + extra_columns, mh = h / K;
    OwnedImage src(w, h), mn(mw, mh), mx(mw, mh), level(w, h), inverted(w, h);
    for (uint8_t& v : src.bytes) v = static_cast<uint8_t>(rng());
    for (size_t i = 0; i < mn.bytes.size(); ++i) {
      // Mostly proper ranges, some inverted ones (min above max).
      uint8_t a = static_cast<uint8_t>(rng()), b = static_cast<uint8_t>(rng());
      mn.bytes[i] = rng() % 8 == 0 ? std::max(a, b) : std::min(a, b);
      mx.bytes[i] = rng() % 8 == 0 ? std::min(a, b) : std::max(a, b);
    }
    LevelImage(src.image, L, K, mn.image, mx.image, &level.image, &inverted.image, offset);
    std::vector<int> want_level, want_inverted;
    ReferenceLevel(src, L, K, mn, mx, offset, &want_level, &want_inverted);
    for (size_t i = 0; i < want_level.size(); ++i) {
      ASSERT_EQ(level.bytes[i], want_level[i]) << i;
      ASSERT_EQ(inverted.bytes[i], want_inverted[i]) << i;
    }
  };
  for (int round = 0; round < 6; ++round) {
    SCOPED_TRACE(round);
    check(4 + round % 3 * 2, 5 + round % 4, 97, 61, 96 + 8 * (round * 3 % 12));
  }
  // Tall cells put the rows' interpolation of the samples near the ends of
  // its exact range (numerators up to 255 K); one-row cells at its start; a
  // frame of one-pixel cells needs more than the stack buffer.
  struct Case {
    int L, K, w, h;
  };
  for (const Case& c :
       {Case{16, 255, 70, 700}, Case{3, 1000, 20, 2600}, Case{5, 1, 40, 9}, Case{7, 97, 60, 300}}) {
    SCOPED_TRACE(c.K);
    check(c.L, c.K, c.w, c.h, 128);
  }
  // The line finder's 8-pixel cells, whole and cut at every width of the
  // last cell, with and without the edge cutting it.
  for (int w = 16; w <= 200; w += 7) {
    SCOPED_TRACE(w);
    check(8, 8, w, 40, 128, 1);
    check(8, 8, w, 27, 120, 0);
    check(8, 3, w + 1, 20, 136, 2);
    // Offsets just under the middle: the first whose negative quotients
    // can show through the clamp.
    check(8, 8, w, 48, 126 + w % 3, 1);
  }
  // Offsets far from the middle, beyond 16 bits among them, take every
  // level to one end of its clamp; those near 0 and 383 leave a few inside.
  for (int offset : {-70000, -32768, -200, 0, 5, 250, 383, 32767, 32768, 70000}) {
    SCOPED_TRACE(offset);
    check(8, 8, 67, 30, offset, 1);
  }
}

// Every numerator and range the levelling meets: the quotient from the
// reciprocal is the truncating integer division, exact integers included.
TEST(LevelImageTest, QuotientFromTheReciprocalIsTheIntegerDivision) {
  for (int32_t range = 62; range <= 255; ++range) {
    const float reciprocal = 1.0f / static_cast<float>(range);
    for (int32_t v = -255; v <= 317; ++v) {
      const int32_t n = v * 256;
      ASSERT_EQ(LevelQuotient(n, reciprocal), n / range) << n << " / " << range;
    }
  }
}

// Levelling with the packing folded in gives the pixels and bits of the two
// steps one after the other: pages a multiple of 32 wide (packed by row,
// including the rows and columns no cell fills), and shapes that take the
// two steps (a width not a multiple of 32, bit images of another size).
// With a runner, pages large enough go out in bands, here each on a thread
// of its own and started last to first: the same pixels and bits again.
TEST(LevelImageToBitsTest, SameAsLevellingThenPacking) {
  std::mt19937 rng(41);
  struct Case {
    int L, K, w, h, bits_w, bits_h, samples_w, samples_h;
    bool banded;  // with a runner, whether it is used
  };
  const Case cases[] = {
      {8, 8, 128, 72, 128, 72, 16, 9, false},    {8, 8, 96, 37, 96, 37, 13, 5, false},
      {8, 8, 64, 16, 64, 16, 9, 3, false},       {4, 6, 64, 30, 64, 30, 16, 5, false},
      {8, 8, 100, 40, 128, 40, 12, 5, false},    {8, 8, 64, 24, 64, 32, 8, 3, false},
      {8, 8, 32, 5, 32, 5, 1, 1, false},         {8, 8, 64, 40, 64, 40, 2, 2, false},
      {8, 8, 1024, 40, 1024, 40, 129, 6, true},  {8, 8, 640, 480, 640, 480, 81, 61, true},
      {6, 8, 960, 263, 960, 263, 161, 33, true}, {8, 8, 4096, 9, 4096, 9, 513, 2, false},
  };
  int32_t largest_run = 0;
  const ItemRunner on_threads = testing::ItemsOnThreadsLastFirst(
      [&largest_run](int32_t count) { largest_run = std::max(largest_run, count); });
  for (const Case& c : cases) {
    for (const bool with_runner : {false, true}) {
      SCOPED_TRACE(::testing::Message() << c.w << "x" << c.h << " cells " << c.L << "x" << c.K
                                        << (with_runner ? " with a runner" : ""));
      largest_run = 0;
      OwnedImage src(c.w, c.h), mn(c.samples_w, c.samples_h), mx(c.samples_w, c.samples_h);
      for (uint8_t& v : src.bytes) v = static_cast<uint8_t>(rng());
      for (size_t i = 0; i < mn.bytes.size(); ++i) {
        const uint8_t a = static_cast<uint8_t>(rng()), b = static_cast<uint8_t>(rng());
        mn.bytes[i] = std::min(a, b);
        mx.bytes[i] = std::max(a, b);
      }
      const size_t words = static_cast<size_t>(c.bits_w) * c.bits_h / 32 + 1;
      OwnedImage level(c.w, c.h, 9), inverted(c.w, c.h, 9), want_level(c.w, c.h, 9),
          want_inverted(c.w, c.h, 9);
      std::vector<uint32_t> dark_words(words, 0xA5A5A5A5u), light_words(words, 0x5A5A5A5Au);
      std::vector<uint32_t> want_dark(dark_words), want_light(light_words);
      auto bits = [&](std::vector<uint32_t>* storage) {
        BitImage b;
        b.words = storage->data();
        b.width = c.bits_w;
        b.height = c.bits_h;
        return b;
      };
      BitImage dark = bits(&dark_words), light = bits(&light_words);
      BitImage want_dark_bits = bits(&want_dark), want_light_bits = bits(&want_light);
      LevelImageToBits(src.image, c.L, c.K, mn.image, mx.image, &level.image, &inverted.image, 128,
                       &dark, &light, with_runner ? &on_threads : nullptr);
      LevelImage(src.image, c.L, c.K, mn.image, mx.image, &want_level.image, &want_inverted.image,
                 128);
      ThresholdToBits(&want_dark_bits, want_level.image, want_inverted.image, &want_light_bits);
      EXPECT_EQ(largest_run > 1, with_runner && c.banded) << largest_run;
      ASSERT_EQ(level.bytes, want_level.bytes);
      ASSERT_EQ(inverted.bytes, want_inverted.bytes);
      ASSERT_EQ(dark_words, want_dark);
      ASSERT_EQ(light_words, want_light);
    }
  }
}

TEST(ThresholdToBitsTest, PacksLeastSignificantBitFirst) {
  OwnedImage level(32, 1), inverted(32, 1);
  for (int x = 0; x < 32; ++x) {
    level.at(x, 0) = x < 16 ? 200 : 50;
    inverted.at(x, 0) = x < 8 ? 10 : 128;
  }
  uint32_t dark_word = 0xDEADBEEF, light_word = 0xDEADBEEF;
  BitImage dark, light;
  dark.words = &dark_word;
  dark.width = 32;
  dark.height = 1;
  light = dark;
  light.words = &light_word;
  ThresholdToBits(&dark, level.image, inverted.image, &light);
  EXPECT_EQ(dark_word, 0x0000FFFFu);
  EXPECT_EQ(light_word, 0x000000FFu);
  // Fewer than 4 pixels: untouched.
  OwnedImage tiny(3, 1, 200);
  dark_word = 7;
  ThresholdToBits(&dark, tiny.image, tiny.image, &light);
  EXPECT_EQ(dark_word, 7u);
}

// The engine's kernels against leptonica's on a drawn page.
class TextPageTest : public ::testing::Test {
 protected:
  static constexpr int32_t kWidth = 640, kHeight = 480;
  TextPageTest() : arena_(64 << 20) {
    pix_.reset(testing::DrawTextPage(kWidth, kHeight, 7));
    page_ = testing::PixToByteImage(pix_.get(), &page_bytes_);
  }

  MemStack arena_;
  MemStackRef frame_{&arena_, 0};
  PixPtr pix_;
  AlignedBytes page_bytes_;
  ByteImage page_;
};

TEST_F(TextPageTest, PageHasBothPolarities) {
  int dark = 0, light = 0;
  for (int y = 0; y < kHeight; ++y) {
    for (int x = 0; x < kWidth; ++x) {
      const uint8_t v = page_.data[y * kWidth + x];
      dark += v < 60;
      light += v > 220 && y > kHeight * 2 / 3;
    }
  }
  EXPECT_GT(dark, 2000);
  EXPECT_GT(light, 1000);
}

TEST_F(TextPageTest, BlockMinMaxEqualsLeptonica) {
  ByteImage *mn, *mx;
  BlockMinMax(page_, 4, 4, &mn, &mx, &frame_);
  ASSERT_NE(mn, nullptr);
  PixPtr lmin(pixScaleGrayMinMax(pix_.get(), 4, 4, L_CHOOSE_MIN));
  PixPtr lmax(pixScaleGrayMinMax(pix_.get(), 4, 4, L_CHOOSE_MAX));
  ASSERT_EQ(pixGetWidth(lmin.get()), mn->width);
  ASSERT_EQ(pixGetHeight(lmin.get()), mn->height);
  PixPtr emin(testing::ByteImageToPix(*mn));
  PixPtr emax(testing::ByteImageToPix(*mx));
  l_int32 same_min = 0, same_max = 0;
  pixEqual(lmin.get(), emin.get(), &same_min);
  pixEqual(lmax.get(), emax.get(), &same_max);
  EXPECT_TRUE(same_min);
  EXPECT_TRUE(same_max);
}

TEST_F(TextPageTest, ThresholdToBitsIsLeptonicasThresholdInverted) {
  ByteImage level, inverted;
  ByteImage::Init(&level, kWidth, kHeight, &frame_);
  ByteImage::Init(&inverted, kWidth, kHeight, &frame_);
  ByteImage *mn4, *mx4, *mn8, *mx8;
  BlockMinMax(page_, 4, 4, &mn4, &mx4, &frame_);
  MinMaxPyramid2x2(*mx4, *mn4, &mx8, &mn8, &frame_);
  LevelImage(page_, 8, 8, *mn8, *mx8, &level, &inverted, 128);
  BitImage dark, light;
  ASSERT_NE(BitImage::Init(&dark, kWidth, kHeight, &frame_), nullptr);
  ASSERT_NE(BitImage::Init(&light, kWidth, kHeight, &frame_), nullptr);
  ThresholdToBits(&dark, level, inverted, &light);
  PixPtr lev(testing::ByteImageToPix(level));
  PixPtr inv(testing::ByteImageToPix(inverted));
  PixPtr lbin(pixThresholdToBinary(lev.get(), 128));  // 1 where below 128
  PixPtr libin(pixThresholdToBinary(inv.get(), 128));
  int64_t set_dark = 0, set_light = 0;
  for (int y = 0; y < kHeight; ++y) {
    for (int x = 0; x < kWidth; ++x) {
      ASSERT_EQ(testing::EngineBit(dark, x, y), !testing::PixBit(lbin.get(), x, y))
          << x << "," << y;
      ASSERT_EQ(testing::EngineBit(light, x, y), testing::PixBit(libin.get(), x, y))
          << x << "," << y;
      set_dark += !testing::EngineBit(dark, x, y);
      set_light += !testing::EngineBit(light, x, y);
    }
  }
  // Both polarities collect something, and far from everything.
  EXPECT_GT(set_dark, 1000);
  EXPECT_GT(set_light, 500);
  EXPECT_LT(set_dark, kWidth * kHeight / 4);
}

}  // namespace
}  // namespace kyro
