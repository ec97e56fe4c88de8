#include "ocr/scene/line_detector/line_finder.h"

#include <gtest/gtest.h>

#include <functional>
#include <random>

#include "ocr/scene/internal/leptonica_util.h"
#include "ocr/scene/line_detector/testing/test_page.h"

namespace kyro {
namespace {

using ocr::scene::PixPtr;

// One frame's worth of records on an arena, as the engine sets them up.
class ExtractComponentsTest : public ::testing::Test {
 protected:
  static constexpr int64_t kGlyphBlock = sizeof(Glyph) * GlyphPool::kCapacity;

  // Runs one extraction of a w x h page drawn by `page` on an arena of
  // `arena_bytes` beyond the glyph block and the page's own buffers.
  int32_t Run(int32_t w, int32_t h, const std::function<uint8_t(int, int)>& page,
              int64_t arena_bytes = -1, int32_t passes = 0) {
    const int64_t pixels = int64_t{w} * h;
    // Images, bit images and the run list: about 18 bytes per pixel.
    arena_.reset(new MemStack(kGlyphBlock + (arena_bytes < 0 ? 20 * pixels : arena_bytes)));
    ref_ = {arena_.get(), 0};
    pool_.Init(static_cast<Glyph*>(ref_.AllocAligned(kGlyphBlock)));
    result_.reset(new OCRResult(ref_));
    result_->contrast_threshold = 128;
    bytes_.assign(static_cast<size_t>(pixels), 0);
    spare_bytes_.assign(static_cast<size_t>(pixels), 0);
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x) bytes_[static_cast<size_t>(y) * w + x] = page(x, y);
    ByteImage::View(&gray_, bytes_.data(), w, h);
    ByteImage::View(&spare_, spare_bytes_.data(), w, h);
    level_bytes_.assign(static_cast<size_t>(pixels), 0);
    inverted_bytes_.assign(static_cast<size_t>(pixels), 0);
    ByteImage::View(&level_, level_bytes_.data(), w, h);
    ByteImage::View(&inverted_, inverted_bytes_.data(), w, h);
    bits_.assign(static_cast<size_t>(pixels / 32), 0);
    inverted_bits_.assign(static_cast<size_t>(pixels / 32), 0);
    binary_ = {bits_.data(), w, h, false, &ref_};
    binary_inverted_ = {inverted_bits_.data(), w, h, false, &ref_};
    finder_.reset(new LineFinder());
    finder_->frame_alloc = &ref_;
    finder_->gray = &gray_;
    finder_->gray_spare = &spare_;
    retry_ = 7;
    return finder_->ExtractComponents(result_.get(), &binary_, &binary_inverted_, &level_,
                                      &inverted_, &pool_, passes, &retry_);
  }

  std::unique_ptr<MemStack> arena_;
  MemStackRef ref_;
  GlyphPool pool_;
  std::unique_ptr<OCRResult> result_;
  testing::AlignedBytes bytes_, spare_bytes_, level_bytes_, inverted_bytes_;
  std::vector<uint32_t> bits_, inverted_bits_;
  ByteImage gray_, spare_, level_, inverted_;
  BitImage binary_, binary_inverted_;
  std::unique_ptr<LineFinder> finder_;
  uint8_t retry_ = 0;
};

// Dark 5 x 5 squares every `step` pixels on light ground.
std::function<uint8_t(int, int)> Squares(int step) {
  return [step](int x, int y) {
    return x % step >= 2 && x % step < 7 && y % step >= 2 && y % step < 7 ? 20 : 230;
  };
}

TEST_F(ExtractComponentsTest, CleanFrameNeedsNoRetry) {
  ASSERT_EQ(Run(256, 128, Squares(16)), 0);
  EXPECT_EQ(retry_, 0);
  // 15 x 7 squares inside the border margin (the first column and row of
  // squares sit 2 pixels from the edge and are dropped).
  EXPECT_EQ(pool_.Size(), 15u * 7u);
  for (uint64_t i = 0; i < pool_.Size(); ++i) EXPECT_EQ(pool_.slots[i].polarity, 1);
  EXPECT_EQ(result_->blurred, 0);
  EXPECT_EQ(finder_->point_capacity, 3 * 256 * 128);
  // The kept squares' runs, and those of the components dropped at the
  // border (the light ground among them) stay in the list too.
  EXPECT_GT(finder_->point_count, 15 * 7 * 5 * 2);
}

TEST_F(ExtractComponentsTest, BlurPassesAlternateTheImages) {
  ASSERT_EQ(Run(256, 128, Squares(16), -1, 3), 0);
  EXPECT_EQ(finder_->blur_passes, 3);
  EXPECT_EQ(result_->blurred, 1);
  EXPECT_EQ(finder_->gray, &spare_);  // odd number of passes: the spare holds the result
}

TEST_F(ExtractComponentsTest, RetryRules) {
  struct Case {
    const char* name;
    std::function<uint8_t(int, int)> page;
    bool retry;
  };
  std::mt19937 rng(5);
  std::vector<uint8_t> speckle(256 * 128);
  for (uint8_t& v : speckle) v = rng() % 50 == 0 ? 10 : 230;
  const Case cases[] = {
      {"clean squares", Squares(16), false},
      {"one-pixel speckle", [&](int x, int y) { return speckle[y * 256 + x]; }, true},
      // 5 x 5 squares every 9 pixels: about 400 glyphs against a cap of 142.
      {"glyph count reaching the cap", Squares(9), true},
      // 2-pixel-wide bars: every glyph's smaller extent is 1.
      {"thin bars", [](int x, int y) { return x % 8 < 2 && y % 16 > 3 ? 20 : 230; }, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_EQ(Run(256, 128, c.page), 0);
    EXPECT_EQ(retry_, c.retry);
  }
  ASSERT_EQ(Run(256, 128, Squares(9)), 0);
  EXPECT_EQ(pool_.Size(), 256u * 128 / 230 - 1);  // stopped at the cap
}

TEST_F(ExtractComponentsTest, ExhaustedFrameAllocatorReturns15) {
  // Room for the images but not for the run list of 3 entries per pixel.
  EXPECT_EQ(Run(256, 128, Squares(16), 64 * 1024), kLineFinderFrameExhausted);
  EXPECT_EQ(finder_->points, nullptr);
  EXPECT_EQ(pool_.Size(), 0u);
  // Not even the min/max images.
  EXPECT_EQ(Run(256, 128, Squares(16), 256), kLineFinderFrameExhausted);
  EXPECT_EQ(finder_->min_quarter, nullptr);
}

TEST_F(ExtractComponentsTest, TextPageFindsBothPolarities) {
  PixPtr pix(testing::DrawTextPage(640, 480, 3));
  testing::AlignedBytes page;
  ByteImage image = testing::PixToByteImage(pix.get(), &page);
  ASSERT_EQ(Run(
                640, 480, [&](int x, int y) { return image.data[y * 640 + x]; }, -1, 1),
            0);
  int dark = 0, light = 0;
  for (uint64_t i = 0; i < pool_.Size(); ++i) (pool_.slots[i].polarity ? dark : light)++;
  EXPECT_GT(dark, 100);
  EXPECT_GT(light, 20);
}

}  // namespace
}  // namespace kyro
