/*
 * Checks the detection image helpers on small synthetic pages and masks whose right answers can be
 * worked out by hand or by a second library. Helper functions draw the pages and build the boxes,
 * and refused input is recognised by the return value, often together with the text it logs. The
 * captured log and the debug directory flag are process-wide state, so a test clears the log
 * before the call whose message it looks for, and sets the flag back to empty when done. Box
 * angles are in degrees, while the shear and warp calls take radians.
 */
#include "ocr/scene/detection/detection_util.h"

#include <dirent.h>
#include <gtest/gtest.h>
#include <leptonica/allheaders.h>
#include <unistd.h>

#include <cmath>
#include <cstdlib>
#include <opencv2/imgproc.hpp>
#include <string>
#include <vector>

#include "ocr/scene/detection/spix.h"
#include "ocr/scene/detection/text_detector.h"
#include "ocr/scene/internal/box_util.h"
#include "ocr/scene/internal/image_util_common.h"
#include "ocr/scene/internal/leptonica_util.h"
#include "ocr/scene/internal/line_metrics_util.h"
#include "platform/android/log.h"

namespace ocr {
namespace scene {
namespace {

// Matches a substring of any captured record, so a message left by an earlier call would also
// count. Call android_log::Clear() before the code under test.
bool Logged(const std::string& text) {
  for (const android_log::Record& r : android_log::Records()) {
    if (r.text.find(text) != std::string::npos) return true;
  }
  return false;
}

BoundingBox MakeBox(int l, int t, int w, int h, float a = 0.0f) {
  BoundingBox b;
  b.set_left(l);
  b.set_top(t);
  b.set_width(w);
  b.set_height(h);
  b.set_angle(a);
  return b;
}

// An 8-bit page with a smooth pattern.
PixPtr PatternPage(int w, int h) {
  PixPtr pix(pixCreate(w, h, 8));
  for (int y = 0; y < h; ++y) {
    for (int x = 0; x < w; ++x) {
      // The values stay between 28 and 228, so nothing clips at black or white. The slope reaches
      // about 11 levels per column and 14 per row, which makes a crop that is off by a pixel show
      // up in a comparison.
      pixSetPixel(pix.get(), x, y,
                  static_cast<l_uint32>(128 + 100 * std::sin(x / 9.0) * std::cos(y / 7.0)));
    }
  }
  return pix;
}

TEST(CropDetectionImageTest, UprightIsThePlainClip) {
  PixPtr page = PatternPage(120, 80);
  PixPtr crop(CropDetectionImage(page.get(), MakeBox(10, 20, 40, 15), 1.0f));
  ASSERT_NE(crop, nullptr);
  BoxPtr b(boxCreate(10, 20, 40, 15));
  PixPtr clip(pixClipRectangle(page.get(), b.get(), nullptr));
  l_int32 same = 0;
  pixEqual(crop.get(), clip.get(), &same);
  EXPECT_TRUE(same);
}

// Recomputes the warp independently and compares every pixel. The box is tilted, so the crop must
// still come out at the box's own 100 x 30, not at the size of its larger hull.
TEST(CropDetectionImageTest, TiltedMatchesOpenCvOnTheSameCrop) {
  PixPtr page = PatternPage(200, 120);
  const BoundingBox box = MakeBox(30, 25, 100, 30, 5.0f);
  PixPtr crop(CropDetectionImage(page.get(), box, 1.0f));
  ASSERT_NE(crop, nullptr);
  ASSERT_EQ(pixGetWidth(crop.get()), 100);
  ASSERT_EQ(pixGetHeight(crop.get()), 30);
  // The same hull crop through OpenCV.
  BoxPtr hull(BoundingBoxHull(box));
  BoxPtr clipped(boxClipToRectangle(hull.get(), 200, 120));
  const BoxGeometry h = GetBoxGeometry(clipped.get());
  cv::Mat in(h.h, h.w, CV_8UC1);
  // Copies the clipped hull, not the whole page, so that edge replication starts at the same
  // border as in the crop being tested. Coordinates in this matrix are page coordinates minus
  // (h.x, h.y).
  for (int y = 0; y < h.h; ++y) {
    for (int x = 0; x < h.w; ++x) {
      l_uint32 v;
      pixGetPixel(page.get(), h.x + x, h.y + y, &v);
      in.at<uint8_t>(y, x) = static_cast<uint8_t>(v);
    }
  }
  const float t = static_cast<float>(5.0 * 3.14159265358979323846 / 180.0);
  // Maps a crop pixel to its source: rotate by the angle, then add the box's left and top relative
  // to the hull. Crop pixel (0, 0) therefore lands on the box's own corner, which is the pivot.
  // WARP_INVERSE_MAP makes OpenCV use the matrix in this direction as it stands.
  cv::Mat m = (cv::Mat_<double>(2, 3) << std::cos(t), -std::sin(t), box.left() - h.x, std::sin(t),
               std::cos(t), box.top() - h.y);
  cv::Mat out;
  cv::warpAffine(in, out, m, cv::Size(100, 30), cv::INTER_LINEAR | cv::WARP_INVERSE_MAP,
                 cv::BORDER_REPLICATE);
  int worst = 0;
  for (int y = 0; y < 30; ++y) {
    for (int x = 0; x < 100; ++x) {
      l_uint32 v;
      pixGetPixel(crop.get(), x, y, &v);
      worst = std::max(worst, std::abs(static_cast<int>(v) - out.at<uint8_t>(y, x)));
    }
  }
  // One grey level of difference is allowed because the two bilinear warps may round differently.
  EXPECT_LE(worst, 1);
}

// The 64 x 48 page has a diagonal of 80, so sides of 2000000000 are refused before an image of
// that size is asked for. The NaN and infinite angles need their own cases because the sides of
// those boxes are valid. A box that misses the page has no expected message, only a null result.
TEST(CropDetectionImageTest, RefusedInputs) {
  struct Case {
    int depth;
    BoundingBox box;
    const char* log;
  } cases[] = {
      {24, MakeBox(1, 1, 5, 5), "Invalid depth 24"},
      {1, MakeBox(1, 1, 5, 5), "Invalid depth 1"},
      {8, MakeBox(1, 1, 0, 5, 3.0f), "Failed conversion for pix 64x48x8"},
      {8, MakeBox(1, 1, 5, -2, 3.0f), "Failed conversion for pix 64x48x8"},
      {8, MakeBox(1, 1, 2000000000, 2000000000, 3.0f), "Failed conversion for pix 64x48x8"},
      {8, MakeBox(1, 1, 20, 10, NAN), "Failed conversion for pix 64x48x8"},
      {8, MakeBox(1, 1, 20, 10, INFINITY), "Failed conversion for pix 64x48x8"},
      {32, MakeBox(1, 1, 20, 10, -INFINITY), "Failed conversion for pix 64x48x32"},
      {8, MakeBox(500, 500, 5, 5), nullptr},  // misses the page
  };
  for (const Case& c : cases) {
    // Several cases expect the same text, so without clearing here a message from one case would
    // satisfy the next.
    android_log::Clear();
    PixPtr page(pixCreate(64, 48, c.depth));
    EXPECT_EQ(CropDetectionImage(page.get(), c.box, 1.0f), nullptr) << c.depth;
    if (c.log != nullptr) {
      EXPECT_TRUE(Logged(c.log)) << c.log;
    }
  }
}

std::string Spix(const Pix* pix) {
  l_uint8* data = nullptr;
  size_t size = 0;
  // EXPECT is used because ASSERT returns without a value and so cannot appear in a function that
  // returns a string.
  EXPECT_EQ(pixWriteMemSpix(&data, &size, const_cast<Pix*>(pix)), 0);
  std::string s(reinterpret_cast<char*>(data), size);
  // The buffer was allocated by Leptonica, so it goes back through its own deallocator once the
  // bytes are copied.
  lept_free(data);
  return s;
}

TEST(SpixTest, RoundTripAndForgedHeaders) {
  PixPtr pix = PatternPage(13, 7);
  const std::string bytes = Spix(pix.get());
  PixPtr back(ReadSpixChecked(bytes));
  ASSERT_NE(back, nullptr);
  l_int32 same = 0;
  pixEqual(pix.get(), back.get(), &same);
  EXPECT_TRUE(same);
  // Overwrites one 32-bit header field in a copy of the valid bytes, so each forged string is
  // wrong in just that field and keeps its original length.
  auto forged = [&](size_t offset, int32_t value) {
    std::string b = bytes;
    memcpy(&b[offset], &value, 4);
    return b;
  };
  // The reader must accept only an exact length, so one byte too few and one too many both fail. A
  // row of 13 pixels at 8 bits takes 104 bits, which is 4 words, so the forged 1 word per line
  // contradicts the width and depth.
  const std::string bad[] = {
      "",
      "spix",
      bytes.substr(0, bytes.size() - 1),
      bytes + "x",
      forged(4, 100000),   // width
      forged(8, 1 << 30),  // height
      forged(12, 3),       // depth
      forged(16, 1),       // words per line
      forged(20, 1000),    // colours
      "xpix" + bytes.substr(4),
  };
  for (const std::string& b : bad) EXPECT_EQ(ReadSpixChecked(b), nullptr) << b.size();
}

TEST(CropDetectionTest, StoredImagePaths) {
  PixPtr page = PatternPage(100, 60);
  PixPtr rgb(pixCreate(20, 10, 32));
  // Leptonica keeps red in the top byte, then green, then blue, so this fills the image with red
  // 200, green 100, blue 50.
  pixSetAllArbitrary(rgb.get(), (200u << 24) | (100u << 16) | (50u << 8));
  DetectionBox d;
  *d.mutable_box() = MakeBox(10, 10, 40, 20);
  DetectionUtil::SerializePix(rgb.get(), 1, &d);
  ASSERT_TRUE(d.has_image());
  EXPECT_EQ(d.image_kind(), 1);

  PixArrayPtr crops(pixaCreate(0));
  BoxaPtr boxes(boxaCreate(0));
  BoundingBox crop_box;
  float scale = 0;
  ASSERT_TRUE(TextDetector::CropDetection(page.get(), d, true, false, 0, 0, crops.get(), nullptr,
                                          boxes.get(), &crop_box, &scale)
                  .ok());
  ASSERT_EQ(pixaGetCount(crops.get()), 1);
  PixPtr got(pixaGetPix(crops.get(), 0, L_CLONE));
  // Three zero weights select Leptonica's default grey weights. The result is then inverted in
  // place to give the expected crop.
  PixPtr gray(pixConvertRGBToGray(rgb.get(), 0, 0, 0));
  pixInvert(gray.get(), gray.get());
  l_int32 same = 0;
  pixEqual(got.get(), gray.get(), &same);
  EXPECT_TRUE(same) << "kind 1 is the grey image inverted";
  EXPECT_FLOAT_EQ(scale, 2.0f);  // 40 / 20

  // The image is dealt with before the mask: the last four cases also lack mask bytes, yet they
  // report the missing crop. The inner boxes fail for being empty, for ending at column 25 of a
  // 20-pixel image, and for starting at -1.
  struct Case {
    bool with_mask_bytes;
    std::string image;
    bool with_inner;
    BoundingBox inner;
    int code;
    const char* message;
  } cases[] = {
      {false, d.image(), false, {}, util::error::INVALID_ARGUMENT, "no binary mask"},
      {true, d.image(), false, {}, util::error::INVALID_ARGUMENT, "missing/bad cropped_mask"},
      {false, d.image().substr(0, 30), false, {}, util::error::INTERNAL, "no cropped pix"},
      {false, d.image(), true, MakeBox(0, 0, 0, 10), util::error::INTERNAL, "no cropped pix"},
      {false, d.image(), true, MakeBox(5, 0, 20, 10), util::error::INTERNAL, "no cropped pix"},
      {false, d.image(), true, MakeBox(-1, 0, 5, 5), util::error::INTERNAL, "no cropped pix"},
  };
  for (const Case& c : cases) {
    // Each case starts from a fresh copy, so mask bytes or an inner box set by one case do not
    // reach the next.
    DetectionBox e = d;
    e.set_image(c.image);
    if (c.with_mask_bytes) e.set_mask("format-4 bytes");
    if (c.with_inner) *e.mutable_aux_box() = c.inner;
    const util::Status s = TextDetector::CropDetection(
        page.get(), e, false, true, 0, 0, crops.get(), nullptr, boxes.get(), &crop_box, &scale);
    EXPECT_EQ(s.code(), c.code) << c.message;
    EXPECT_EQ(s.message(), c.message);
  }
}

// Padding of 3 and 2 moves the crop's corner from (10, 10) to (7, 8) and widens it to 40 + 2 * 3 =
// 46. The box stored beside the crop is relative to it, so the detection sits at (3, 2) with its
// width unchanged.
TEST(CropDetectionTest, PagePathPadsInsideThePage) {
  PixPtr page = PatternPage(100, 60);
  DetectionBox d;
  *d.mutable_box() = MakeBox(10, 10, 40, 20);
  PixArrayPtr crops(pixaCreate(0));
  BoxaPtr boxes(boxaCreate(0));
  BoundingBox crop_box;
  float scale = 0;
  ASSERT_TRUE(TextDetector::CropDetection(page.get(), d, false, false, 3, 2, crops.get(), nullptr,
                                          boxes.get(), &crop_box, &scale)
                  .ok());
  EXPECT_EQ(crop_box.left(), 7);
  EXPECT_EQ(crop_box.top(), 8);
  EXPECT_EQ(crop_box.width(), 46);
  const BoxGeometry inner = GetBoxGeometry(boxes.get(), 0);
  EXPECT_EQ(inner.x, 3);
  EXPECT_EQ(inner.y, 2);
  EXPECT_EQ(inner.w, 40);
  *d.mutable_box() = MakeBox(500, 500, 10, 10);
  EXPECT_EQ(TextDetector::CropDetection(page.get(), d, false, false, 0, 0, crops.get(), nullptr,
                                        boxes.get(), &crop_box, &scale)
                .code(),
            util::error::INTERNAL);
}

// The 40 x 12 masks agree with the 40 x 15 box in width alone and are accepted; 39 x 12 agrees in
// neither side. A null mask succeeds too, since it only sets the box.
TEST(DetectionMaskTest, SetDetectionMaskAcceptsOneMatchingSide) {
  BoxPtr box(boxCreate(5, 6, 40, 15));
  DetectionBox d;
  PixPtr ok(pixCreate(40, 12, 1));
  EXPECT_TRUE(SetDetectionMask(ok.get(), box.get(), &d));
  EXPECT_EQ(d.box().left(), 5);
  EXPECT_EQ(d.box().height(), 15);
  PixPtr grey(pixCreate(40, 12, 8));
  EXPECT_TRUE(SetDetectionMask(grey.get(), box.get(), &d));
  EXPECT_EQ(d.image_kind(), 1);
  EXPECT_TRUE(d.has_image());
  android_log::Clear();
  PixPtr bad(pixCreate(39, 12, 1));
  EXPECT_FALSE(SetDetectionMask(bad.get(), box.get(), &d));
  EXPECT_TRUE(Logged("Invalid mask for detection : w=39 h=12 d=1 detection=5 6 40 15"));
  EXPECT_TRUE(SetDetectionMask(nullptr, box.get(), &d));
}

TEST(DetectionMaskTest, SkewOfAnUpright1BitMaskIsZero) {
  PixPtr mask(pixCreate(80, 20, 1));
  for (int y = 6; y < 14; ++y) {
    for (int x = 4; x < 76; ++x) pixSetPixel(mask.get(), x, y, 1);
  }
  EXPECT_EQ(EstimateMaskSkew(mask.get(), 0.5f, 3.0f, 0.5f, 0.5f), 0.0f);
  // A sheared bar is found again (with the opposite sign of its shear).
  PixPtr sheared(pixVShearCorner(nullptr, mask.get(), 2.0f * 3.14159265f / 180, L_BRING_IN_WHITE));
  // The sweep moves in steps of 0.5 degrees, so the tolerance of 0.51 admits a neighbouring step.
  // The magnitude is compared because the sign is the reverse of the shear.
  const float a = EstimateMaskSkew(sheared.get(), 0.5f, 3.0f, 0.5f, 1.01f);
  EXPECT_NEAR(std::fabs(a), 2.0f, 0.51f);
}

TEST(DetectionMaskTest, FitRotatedMaskTurnsTheBoxBySkew) {
  // A bar sheared by 2 degrees in a mask the size of its box.
  PixPtr upright(pixCreate(200, 30, 1));
  for (int y = 12; y < 18; ++y) {
    for (int x = 10; x < 190; ++x) pixSetPixel(upright.get(), x, y, 1);
  }
  PixPtr mask(pixVShearCorner(nullptr, upright.get(), 2.0f * 3.14159265f / 180, L_BRING_IN_WHITE));
  BoxPtr box(boxCreate(100, 50, 200, 30));
  MaskOptions options;
  options.margin = 1;
  options.min_aspect = 2.0f;
  options.min_angle = 0.5f;
  options.max_angle = 4.0f;
  options.angle_step = 0.5f;
  options.min_gain = 1.01f;
  DetectionBox d;
  // The box ends at (300, 80), well inside the 1000 x 1000 image, so only the fit itself decides.
  // The bar is 6 rows thick and the margin adds 1 on each side, so the result should be far lower
  // than the 30 rows given.
  ASSERT_TRUE(FitRotatedMask(mask.get(), box.get(), 1000, 1000, options, &d));
  EXPECT_NEAR(std::fabs(d.box().angle()), 2.0f, 0.6f);
  EXPECT_LT(d.box().height(), 20) << "the fitted box hugs the bar";
  // Declines: a page too small for the box, a wrong-sized mask, a low aspect.
  EXPECT_FALSE(FitRotatedMask(mask.get(), box.get(), 250, 60, options, &d));
  android_log::Clear();
  PixPtr small(pixCreate(20, 30, 1));
  EXPECT_FALSE(FitRotatedMask(small.get(), box.get(), 1000, 1000, options, &d));
  EXPECT_TRUE(Logged("Invalid mask/box pair: 20 30 1 200 30"));
  // The box is 200 / 30, about 6.7 times as wide as high, which passed the limit of 2 but falls
  // short of 10.
  options.min_aspect = 10.0f;
  EXPECT_FALSE(FitRotatedMask(mask.get(), box.get(), 1000, 1000, options, &d));
}

TEST(DetectionImageTest, AttachDetectionImageStoresTheCrop) {
  PixPtr page = PatternPage(120, 80);
  DetectionBox d;
  *d.mutable_box() = MakeBox(10, 20, 40, 15, 3.0f);
  AttachDetectionImage(page.get(), &d);
  ASSERT_TRUE(d.has_image());
  PixPtr back(ReadSpixChecked(d.image()));
  ASSERT_NE(back, nullptr);
  EXPECT_EQ(pixGetWidth(back.get()), 40);
  EXPECT_EQ(pixGetHeight(back.get()), 15);
  EXPECT_FALSE(d.has_image_kind()) << "the base form stores no kind";
}

// The count is the number of values at or below the threshold: for 10, 12, 200, 210, 220 the
// threshold is 12 and the count 2. Equal or absent values cannot be split and give -1 and 0.
TEST(IntensityThresholdTest, OtsuCases) {
  struct Case {
    std::vector<int32_t> values;
    int32_t threshold, count;
  } cases[] = {
      {{0, 0, 255, 255}, 0, 2},
      {{7, 7, 7}, -1, 0},
      {{}, -1, 0},
      {{10, 12, 200, 210, 220}, 12, 2},
  };
  for (const Case& c : cases) {
    // Starts at a value no case expects, so the check fails if the count is left unwritten when
    // there is no threshold.
    int32_t count = -5;
    EXPECT_EQ(EstimateIntensityThreshold(c.values, &count), c.threshold);
    EXPECT_EQ(count, c.count);
  }
  EXPECT_DEATH(EstimateIntensityThreshold({256}, nullptr), "Intensities must be between 0 and 255");
}

// A white page with dark "words" (filled rectangles) on one line.
PixPtr WordsPage(const std::vector<std::pair<int, int>>& words, int top, int bottom) {
  PixPtr page(pixCreate(400, 60, 8));
  pixSetAll(page.get());
  for (const auto& w : words) {
    for (int y = top; y < bottom; ++y) {
      for (int x = w.first; x < w.second; ++x) pixSetPixel(page.get(), x, y, 20);
    }
  }
  return page;
}

// In the first case the window is 4 * 20 = 80 columns centred in 200, so it starts at 50 + 60 =
// 110. The count rounds up: the third case has 15 rows at step 2, giving 8 rows of 40 samples, or
// 320.
TEST(ColumnSegmentsTest, SampleWindow) {
  struct Case {
    int64_t left, top, w, h;
    int64_t x0, x1, y0, y1, step, count;
  } cases[] = {
      {50, 20, 200, 20, 110, 190, 20, 40, 2, 400},  // 80 x 20 = 1600 > 1024
      {50, 20, 40, 20, 50, 90, 20, 40, 1, 800},
      {-30, -5, 200, 20, 30, 110, 0, 15, 2, 320},  // clipped to the page
      {0, 0, 400, 100, 0, 400, 0, 60, 8, 400},     // 400 x 100: step 8
  };
  for (const Case& c : cases) {
    const ColumnSampleWindow w = SampleWindow(c.left, c.top, c.w, c.h, 400, 60);
    EXPECT_EQ(w.x0, c.x0);
    EXPECT_EQ(w.x1, c.x1);
    EXPECT_EQ(w.y0, c.y0);
    EXPECT_EQ(w.y1, c.y1);
    EXPECT_EQ(w.step, c.step);
    EXPECT_EQ(w.Count(), c.count);
  }
}

TEST(ColumnSegmentsTest, RunsFollowTheInk) {
  const std::vector<std::pair<int, int>> words = {{60, 110}, {125, 170}, {190, 240}};
  // Light text on a dark page must give the same runs as dark text on a light one.
  for (bool inverted : {false, true}) {
    PixPtr page = WordsPage(words, 22, 34);
    if (inverted) pixInvert(page.get(), page.get());
    std::vector<DetectionBox> detections(3);
    *detections[0].mutable_box() = MakeBox(50, 20, 200, 20);
    *detections[1].mutable_box() = MakeBox(50, 20, 200, 20, 4.0f);
    detections[1].add_nuggets()->set_left(99);
    *detections[2].mutable_box() = MakeBox(50, 20, 180, 20);  // last word cut at 230
    SegmentDetectionsByColumns(page.get(), &detections);
    ASSERT_EQ(detections[0].nuggets_size(), 3) << inverted;
    for (int i = 0; i < 3; ++i) {
      const BoundingBox& run = detections[0].nuggets(i);
      EXPECT_EQ(run.left() + 50, words[i].first);
      EXPECT_EQ(run.left() + 50 + run.width(), words[i].second);
      EXPECT_EQ(run.top(), 2);
      // Ink covers rows 22 to 33, and the expected height is the distance between them, 11, not
      // the 12 rows they span. The width, by contrast, counts every inked column.
      EXPECT_EQ(run.height(), 11);
    }
    EXPECT_EQ(detections[1].nuggets_size(), 1);
    EXPECT_EQ(detections[1].nuggets(0).left(), 99) << "4 degrees is left alone";
    ASSERT_EQ(detections[2].nuggets_size(), 3);
    EXPECT_EQ(detections[2].nuggets(2).left() + 50 + detections[2].nuggets(2).width(), 230);
  }
}

// The page's diagonal is about 404, so the first box is too wide, and the second has a negative
// height. The member box added beforehand must survive, which shows that skipping leaves a
// detection as it was.
TEST(ColumnSegmentsTest, ImpossibleBoxesAreSkipped) {
  PixPtr page = WordsPage({{60, 110}}, 22, 34);
  std::vector<DetectionBox> detections(2);
  *detections[0].mutable_box() = MakeBox(50, 20, 2000000000, 20);
  *detections[1].mutable_box() = MakeBox(50, 20, 100, -3);
  detections[0].add_nuggets();
  android_log::Clear();
  SegmentDetectionsByColumns(page.get(), &detections);
  EXPECT_EQ(detections[0].nuggets_size(), 1);
  EXPECT_TRUE(Logged("Failed conversion for pix 400x60x8"));
}

TEST(DetectionsPictureTest, WritesAPngOnlyWithADebugDirectory) {
  PixPtr page = WordsPage({{60, 110}}, 22, 34);
  std::vector<DetectionBox> detections(2);
  *detections[0].mutable_box() = MakeBox(50, 20, 200, 20);
  *detections[1].mutable_box() = MakeBox(10, 5, 30, 10, 10.0f);
  const char* outputs = getenv("TEST_UNDECLARED_OUTPUTS_DIR");
  std::string dir = std::string(outputs ? outputs : "/tmp") + "/detections_picture_XXXXXX";
  // mkdtemp replaces the trailing X characters in place, so it needs the string's own writable
  // buffer.
  ASSERT_NE(mkdtemp(&dir[0]), nullptr);
  FLAGS_debug_image_dir = "";
  TextDetector::DumpDetectionsPicture(page.get(), detections);
  FLAGS_debug_image_dir = dir;
  TextDetector::DumpDetectionsPicture(page.get(), detections);
  // Reset before the assertions, because a failing ASSERT leaves the test at once and later tests
  // would inherit the directory.
  FLAGS_debug_image_dir = "";
  std::vector<std::string> files;
  DIR* d = opendir(dir.c_str());
  ASSERT_NE(d, nullptr);
  while (dirent* e = readdir(d)) {
    if (e->d_name[0] != '.') files.push_back(e->d_name);
  }
  closedir(d);
  ASSERT_EQ(files.size(), 1u) << "only the call with a directory writes";
  EXPECT_EQ(files[0], "text_detections_00.png");
  const std::string path = dir + "/" + files[0];
  EXPECT_EQ(system(("pngcheck -q " + path + " > /dev/null").c_str()), 0);
  // The picture goes first, as rmdir removes only an empty directory.
  unlink(path.c_str());
  rmdir(dir.c_str());
}

}  // namespace
}  // namespace scene
}  // namespace ocr
