#include "ocr/scene/line_detector/strip_colors.h"

#include <cstring>

#include "gtest/gtest.h"
#include "ocr/scene/line_detector/mem_stack.h"
#include "ocr/scene/line_detector/ocr_main.h"

namespace kyro {
namespace {

constexpr int kW = 48, kH = 32;

class StripColorTest : public ::testing::Test {
 protected:
  StripColorTest() : stack_(1 << 20), strip_(MemStackRef{&stack_, 0}) {
    page_.Create(kW, kH, kFormatGray8);
    color_.Create(kW, kH, kFormatRGBA);
    first_.Create(kW, kH, kFormatGray8);
    second_.Create(kW, kH, kFormatGray8);
    FillSelector(&first_, 255);
    FillSelector(&second_, 255);
    FillColor(0, 0, kW, kH, 0xFF102030);
    in_.image = &page_;
    in_.color_image = &color_;
    // A strip from x 0 to 40, rows 10 to 20.
    quad_.corner[0] = {0, 10};
    quad_.corner[1] = {40, 10};
    quad_.corner[2] = {40, 20};
    quad_.corner[3] = {0, 20};
  }
  static void FillSelector(KYROImage* image, uint8_t v) {
    std::memset(image->GetPlane(0)->data, v, kW * kH);
  }
  static void SetSelector(KYROImage* image, int x0, int x1, int y, uint8_t v) {
    for (int x = x0; x <= x1; ++x) image->GetPlane(0)->data[y * kW + x] = v;
  }
  void FillColor(int x0, int y0, int x1, int y1, uint32_t c) {
    uint32_t* p = reinterpret_cast<uint32_t*>(color_.GetPlane(0)->data);
    for (int y = y0; y < y1; ++y) {
      for (int x = x0; x < x1; ++x) p[y * kW + x] = c;
    }
  }

  MemStack stack_;
  KYROImage page_, color_, first_, second_;
  OCRInput in_;
  Quad quad_;
  Strip strip_;
};

TEST_F(StripColorTest, TextColourDefaultsWhenNoStrokeIsCrossed) {
  uint8_t option = 0;
  // Polarity 1 reads `first`, all ground: no value below 64.
  EXPECT_FALSE(SampleStripTextColor(&option, &in_, first_, second_, quad_, 1, &strip_));
  EXPECT_EQ(strip_.text_color, 0xFF000000u);
  // Polarity 0 inverts `second`: keep it dark so that nothing qualifies.
  FillSelector(&second_, 0);
  EXPECT_FALSE(SampleStripTextColor(&option, &in_, first_, second_, quad_, 0, &strip_));
  EXPECT_EQ(strip_.text_color, 0xFFFFFFFFu);
  // Strokes on the middle line give their colour; the option byte the marker.
  SetSelector(&first_, 5, 30, 15, 10);
  EXPECT_TRUE(SampleStripTextColor(&option, &in_, first_, second_, quad_, 1, &strip_));
  EXPECT_EQ(strip_.text_color, 0xFF102030u);
  option = 1;
  EXPECT_TRUE(SampleStripTextColor(&option, &in_, first_, second_, quad_, 1, &strip_));
  EXPECT_EQ(strip_.text_color, kMissingColor);
  // No colour picture: nothing to sample.
  option = 0;
  in_.color_image = nullptr;
  EXPECT_FALSE(SampleStripTextColor(&option, &in_, first_, second_, quad_, 1, &strip_));
}

TEST_F(StripColorTest, InvertAddsTwoAndClamps) {
  FillColor(0, 0, kW, kH, 0xFF01FEFE);
  uint32_t out = 0;
  // Invert: selector 255 becomes 0, below the threshold everywhere.
  ASSERT_TRUE(SampleSegmentColor(color_, {0, 5, 20, 5}, first_, {0, 5, 20, 5}, true, 64, &out));
  EXPECT_EQ(out, 0xFF03FFFFu);
  out = 7;
  EXPECT_FALSE(SampleSegmentColor(color_, {0, 5, 20, 5}, first_, {0, 5, 20, 5}, false, 64, &out));
  EXPECT_EQ(out, 7u);
  // A segment far outside is clamped onto the image edge, not read past it.
  EXPECT_TRUE(SampleSegmentColor(color_, {-1e9f, -5, 1e9f, 1e9f}, first_, {-1e9f, -5, 1e9f, 1e9f},
                                 true, 64, &out));
}

TEST_F(StripColorTest, OneByteSamplesTwoHalfWindows) {
  FillColor(30, 0, kW, kH, 0xFF0000FF);  // right of x = 30 differs
  FillSelector(&second_, 0);             // polarity 0 reads it as is: all ground
  ASSERT_TRUE(SampleStripGroundColors(&in_, first_, second_, quad_, 1, 0, &strip_));
  ASSERT_EQ(strip_.top_colors.size(), 2u);
  EXPECT_EQ(strip_.top_points[0].x, 0.0f);
  EXPECT_EQ(strip_.top_points[1].x, 40.0f);
  EXPECT_EQ(strip_.bottom_points[1].y, 20.0f);
  EXPECT_EQ(strip_.top_colors[0], 0xFF102030u);  // x 0..20 only
  EXPECT_NE(strip_.top_colors[1], 0xFF102030u);
  EXPECT_EQ(strip_.bottom_colors[0], 0xFF102030u);
}

TEST_F(StripColorTest, AllFailingGiveGrey) {
  // Polarity 1 reads `first` inverted: at 0 everywhere it is all text, so
  // the ground test (below 128 after XOR) fails at every position.
  FillSelector(&first_, 0);
  ASSERT_TRUE(SampleStripGroundColors(&in_, first_, second_, quad_, 3, 1, &strip_));
  ASSERT_EQ(strip_.top_colors.size(), 4u);
  for (size_t k = 0; k < 4; ++k) {
    EXPECT_EQ(strip_.top_colors[k], kNoGroundColor);
    EXPECT_EQ(strip_.bottom_colors[k], kNoGroundColor);
  }
  EXPECT_FALSE(SampleStripGroundColors(&in_, first_, second_, quad_, 0, 1, &strip_));
  in_.color_image = nullptr;
  Strip untouched(MemStackRef{&stack_, 0});
  EXPECT_FALSE(SampleStripGroundColors(&in_, first_, second_, quad_, 3, 1, &untouched));
  EXPECT_TRUE(untouched.top_colors.empty());
}

TEST_F(StripColorTest, FailedTopEntryAveragesItsNeighbours) {
  // n = 2: top windows x [0, 10], [10, 30], [30, 40] on row 9. Text over
  // x 9..31 of that row fails the middle window only.
  FillSelector(&second_, 0);  // polarity 0 reads `second` as is: 0 is ground
  SetSelector(&second_, 9, 31, 9, 255);
  FillColor(0, 9, 9, 10, 0xFF0A141E);    // left: 10, 20, 30
  FillColor(32, 9, kW, 10, 0xFF465A5A);  // right: 70, 90, 90
  FillColor(0, 21, kW, 22, 0xFF283C32);  // bottom row: 40, 60, 50
  ASSERT_TRUE(SampleStripGroundColors(&in_, first_, second_, quad_, 2, 0, &strip_));
  EXPECT_EQ(strip_.top_colors[0], 0xFF0A141Eu);
  EXPECT_EQ(strip_.top_colors[2], 0xFF465A5Au);
  EXPECT_EQ(strip_.bottom_colors[1], 0xFF283C32u);
  EXPECT_EQ(strip_.top_colors[1], 0xFF283838u);  // (10+40+70)/3, (20+60+90)/3, (30+50+90)/3
}

}  // namespace
}  // namespace kyro
