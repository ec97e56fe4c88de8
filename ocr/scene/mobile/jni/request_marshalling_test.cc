#include "ocr/scene/mobile/jni/request_marshalling.h"

#include <leptonica/allheaders.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <cmath>
#include <set>
#include <thread>
#include <vector>

#include "gtest/gtest.h"
#include "ocr/scene/internal/box_test_util.h"
#include "ocr/scene/internal/leptonica_util.h"
#include "ocr/scene/mobile/jni/engine_host.h"
#include "ocr/scene/mobile/jni/testing/echo_engine.h"
#include "ocr/scene/public/box_util.h"
#include "platform/android/log.h"
#include "util/files/file.h"
#include "util/testing/scratch_dir.h"

namespace ocr {
namespace scene {
namespace mobile {
namespace {

// A data directory whose first type-0 candidate holds `settings`, in the
// program's own directory, which goes at exit.
std::string EchoDir(const std::string& name, const std::string& settings) {
  // One directory is made on the first call and shared by the tests, so each passes a name of its
  // own to keep its settings apart.
  static const util::ScratchDir scratch("request_marshalling_test_");
  std::string dir = scratch.File(name);
  // The result is not looked at here, because a missing directory makes the write below fail its
  // expectation.
  mkdir(dir.c_str(), 0755);
  EXPECT_TRUE(
      file::SetContents(dir + "/rpn_lstm_engine_mosaro_quant.bincfg", settings, file::Defaults())
          .ok());
  return dir;
}

// Finds the text anywhere within a record. SetUp clears the log, so a match comes from the running
// test.
bool Logged(const std::string& needle) {
  for (const auto& r : android_log::Records()) {
    if (r.text.find(needle) != std::string::npos) return true;
  }
  return false;
}

using box_testing::MakeBox;

DetectionBox Detection(int l, int t, int w, int h) {
  DetectionBox d;
  *d.mutable_box() = MakeBox(l, t, w, h);
  return d;
}

// Gives text such as "1,2 3x4", readable in a failed comparison. Any non-zero angle adds a suffix,
// so a turned box does not compare equal to an upright one with the same numbers.
std::string Rect(const BoundingBox& b) {
  return std::to_string(b.left()) + "," + std::to_string(b.top()) + " " +
         std::to_string(b.width()) + "x" + std::to_string(b.height()) +
         (b.angle() == 0 ? "" : " turned");
}

// RGBA bytes with a distinct word per pixel.
std::vector<uint8_t> Pattern(int w, int h, int stride) {
  // The stride is in bytes and may exceed w * 4; the padding then stays zero. A row of 100 pixels
  // at stride 416 ends in 16 such bytes.
  std::vector<uint8_t> bytes(static_cast<size_t>(stride) * h);
  for (int y = 0; y < h; ++y) {
    for (int x = 0; x < w; ++x) {
      uint8_t* p = &bytes[static_cast<size_t>(y) * stride + x * 4];
      p[0] = static_cast<uint8_t>(x);
      p[1] = static_cast<uint8_t>(y);
      p[2] = static_cast<uint8_t>(x * 7 + y);
      p[3] = 255;
    }
  }
  return bytes;
}

// Starts each test with no engine and an empty log, which the test for a missing engine and the
// log searches rely on.
class MarshallingTest : public testing::Test {
 protected:
  void SetUp() override {
    DeinitializeEngine();
    android_log::Clear();
  }
  void TearDown() override { DeinitializeEngine(); }
};

// Every quarter turn: a box mapped into the turned image covers the same
// pixels there as it covers in the crop, and maps back unchanged.
TEST_F(MarshallingTest, FrameBoxMapsBoxesOntoTheTurnedPixels) {
  // The sides differ, so a mix-up of width and height in FrameBox shows.
  const int w = 23, h = 17;
  PixPtr crop(pixCreate(w, h, 32));
  // Each pixel holds its own position, unique because x stays below 1000: (22, 16) holds 16022.
  for (int y = 0; y < h; ++y) {
    for (int x = 0; x < w; ++x) pixSetPixel(crop.get(), x, y, y * 1000 + x);
  }
  // The boxes include the first pixel, the last pixel, the whole crop and one that touches the top
  // and right edges, where an error of one pixel would leave the image.
  const BoundingBox boxes[] = {MakeBox(0, 0, 1, 1), MakeBox(3, 2, 5, 4), MakeBox(0, 0, w, h),
                               MakeBox(22, 16, 1, 1), MakeBox(10, 0, 13, 9)};
  // 5 and -1 stand for 1 and 3 once reduced to two bits.
  for (int rotation : {0, 1, 2, 3, 5, -1}) {
    // The clone adds a reference, so both holders can release the image on their own.
    PixPtr turned((rotation & 3) == 0 ? pixClone(crop.get())
                                      : pixRotateOrth(crop.get(), rotation & 3));
    const BoundingBox frame = FrameBox(w, h, rotation);
    for (const BoundingBox& box : boxes) {
      // Collects the pixel values under the box in the crop. A turn changes their order, so sets
      // are compared. For one quarter turn, the box at (3, 2) of 5 x 4 should cover columns 11..14
      // and rows 3..7 of the turned image, the same 20 values.
      std::set<uint32_t> want;
      for (int y = box.top(); y < box.top() + box.height(); ++y) {
        for (int x = box.left(); x < box.left() + box.width(); ++x) want.insert(y * 1000 + x);
      }
      BoundingBox mapped = box;
      TransformFromReferenceFrame(frame, &mapped);
      BoundingBox hull = EchoPixelHull(mapped);
      std::set<uint32_t> got;
      for (int y = hull.top(); y < hull.top() + hull.height(); ++y) {
        for (int x = hull.left(); x < hull.left() + hull.width(); ++x) {
          l_uint32 v = 0;
          // pixGetPixel answers non-zero outside the image, so a hull that sticks out fails here.
          ASSERT_EQ(pixGetPixel(turned.get(), x, y, &v), 0)
              << "rotation " << rotation << " box " << Rect(box) << " at " << x << "," << y;
          got.insert(v);
        }
      }
      EXPECT_EQ(got, want) << "rotation " << rotation << " box " << Rect(box);
      TransformToReferenceFrame(frame, &mapped);
      EXPECT_EQ(mapped.left(), box.left()) << rotation;
      EXPECT_EQ(mapped.top(), box.top()) << rotation;
      EXPECT_EQ(mapped.angle(), 0) << rotation;
    }
  }
}

TEST_F(MarshallingTest, BitmapStrides) {
  ASSERT_TRUE(StartEngine(EchoDir("stride", "echo"), 0));
  std::vector<uint8_t> bytes = Pattern(100, 50, 416);
  PixelRequest request;
  request.width = 100;
  request.height = 50;
  RecognitionInput input;
  input.detections.push_back(Detection(1, 2, 3, 4));

  QueryMetaResults meta;
  std::vector<LineBox> lines;
  // 402 bytes are 100 pixels and 2 bytes over. The engine is running, so the failure comes from
  // the stride check.
  EXPECT_FALSE(RecognizeBitmapPixels(bytes.data(), 1, 100, 50, 402, request, input, &meta, &lines));
  EXPECT_TRUE(Logged("Invalid stride: 402 for pixel bytes: 4"));
  EXPECT_TRUE(lines.empty());
  EXPECT_EQ(meta.status_code(), 3);
  EXPECT_EQ(meta.status_message(), "Invalid stride: 402 for pixel bytes: 4");

  // 416 bytes are 104 pixels: the image rows are 104 wide, the request still 100 x 50.
  meta.Clear();
  EXPECT_TRUE(RecognizeBitmapPixels(bytes.data(), 1, 100, 50, 416, request, input, &meta, &lines));
  // rfind with position 0 matches at the start only, so this tests a prefix and leaves the rest of
  // the message open.
  EXPECT_EQ(meta.status_message().rfind("echo 100x50 ", 0), 0u) << meta.status_message();
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(Rect(lines[0].box()), Rect(MakeBox(1, 2, 3, 4)));

  // A request wider than the bitmap is cut at the bitmap's edge, not at the padding.
  request.left = 90;
  request.width = 50;
  meta.Clear();
  lines.clear();
  EXPECT_TRUE(RecognizeBitmapPixels(bytes.data(), 1, 100, 50, 416, request, {}, &meta, &lines));
  // 100 - 90 leaves 10 columns; cutting at the padded width of 104 would have given 14.
  EXPECT_EQ(meta.status_message().rfind("echo 10x50 ", 0), 0u) << meta.status_message();
}

TEST_F(MarshallingTest, RequestsOutsideTheImageFailWithCode3) {
  ASSERT_TRUE(StartEngine(EchoDir("outside", "echo"), 0));
  std::vector<uint8_t> bytes = Pattern(20, 10, 80);
  RecognitionInput input;
  input.detections.push_back(Detection(0, 0, 2, 2));
  // The fields are downscale, rotation, left, top, width, height. In turn: left just past the last
  // column, a negative top, no width, and downscales below and above the allowed 0..30.
  const PixelRequest requests[] = {{0, 0, 20, 0, 5, 5},
                                   {0, 0, 0, -1, 5, 5},
                                   {0, 0, 0, 0, 0, 5},
                                   {-1, 0, 0, 0, 20, 10},
                                   {31, 0, 0, 0, 20, 10}};
  // Recognition and detection build their image the same way, so both must refuse with code 3. An
  // engine is running, which rules out code 9.
  for (const PixelRequest& r : requests) {
    QueryMetaResults meta;
    std::vector<LineBox> lines;
    EXPECT_FALSE(RecognizePixels(bytes.data(), bytes.size(), 1, 20, 10, r, input, &meta, &lines));
    EXPECT_TRUE(lines.empty());
    EXPECT_EQ(meta.status_code(), 3);
    std::vector<DetectionBox> detections;
    QueryMetaResults detect_meta;
    EXPECT_FALSE(DetectPixels(bytes.data(), bytes.size(), 1, 20, 10, r, &detect_meta, &detections));
    EXPECT_TRUE(detections.empty());
    EXPECT_EQ(detect_meta.status_code(), 3);
  }
}

TEST_F(MarshallingTest, DetectionsRoundTripThroughEveryTurnAndDownscale) {
  ASSERT_TRUE(StartEngine(EchoDir("roundtrip", "echo"), 0));
  const int w = 64, h = 40;
  std::vector<uint8_t> bytes = Pattern(w, h, w * 4);
  for (int downscale : {0, 1}) {
    for (int rotation : {0, 1, 2, 3, 5, -1}) {
      // A 48 x 32 crop at (8, 4) that lies inside the 64 x 40 image, so nothing is clipped.
      PixelRequest request{downscale, rotation, 8, 4, 48, 32};
      RecognitionInput input;
      // Measured from the crop's corner, these boxes, the nugget and the assist box have even
      // positions and sizes, so halving loses nothing and the way back can be exact: (10, 6) is
      // (2, 2) in the crop and (1, 1) after halving.
      input.detections = {Detection(10, 6, 20, 8), Detection(8, 4, 48, 32)};
      DetectionBox with_nugget = Detection(30, 20, 12, 6);
      *with_nugget.add_nuggets() = MakeBox(32, 22, 4, 2);
      input.detections.push_back(with_nugget);
      TextBox assist;
      *assist.mutable_box() = MakeBox(12, 10, 6, 4);
      input.assist_boxes.push_back(assist);
      QueryMetaResults meta;
      std::vector<LineBox> lines;
      ASSERT_TRUE(
          RecognizePixels(bytes.data(), bytes.size(), 1, w, h, request, input, &meta, &lines));
      // An odd number of quarter turns swaps the sides: downscale 1 with rotation 1 should reach
      // the engine as 16x24.
      const bool odd = (rotation & 1) != 0;
      const std::string size =
          odd ? std::to_string(32 >> downscale) + "x" + std::to_string(48 >> downscale)
              : std::to_string(48 >> downscale) + "x" + std::to_string(32 >> downscale);
      EXPECT_EQ(meta.status_message().rfind("echo " + size + " ", 0), 0u) << meta.status_message();
      // Three lines for the detections, in their order, then one for the assist box. Comparing
      // through Rect also requires that the angle is back to 0.
      ASSERT_EQ(lines.size(), 4u);
      for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(Rect(lines[i].box()), Rect(input.detections[i].box()))
            << "downscale " << downscale << " rotation " << rotation;
      }
      EXPECT_EQ(Rect(lines[3].box()), Rect(assist.box()));

      std::vector<DetectionBox> detections;
      QueryMetaResults detect_meta;
      ASSERT_TRUE(
          DetectPixels(bytes.data(), bytes.size(), 1, w, h, request, &detect_meta, &detections));
      ASSERT_EQ(detections.size(), 1u);
      // The engine's whole-image box comes back as the request rectangle
      // (turned boxes as the same rectangle from another corner). Scaling a
      // turned box up moves its anchor corner within its 2^s block, so that
      // case is left out.
      BoundingBox hull = EchoPixelHull(detections[0].box());
      if (downscale == 0 || (rotation & 3) == 0) {
        EXPECT_EQ(Rect(hull), Rect(MakeBox(8, 4, 48, 32)))
            << "downscale " << downscale << " rotation " << rotation;
      }
      EXPECT_EQ(detect_meta.status_code(), 0);
    }
  }
}

TEST_F(MarshallingTest, LinesWithoutTextAreDropped) {
  ASSERT_TRUE(StartEngine(EchoDir("empty", "echo"), 0));
  std::vector<uint8_t> bytes = Pattern(8, 8, 32);
  RecognitionInput input;
  input.detections = {Detection(0, 0, 2, 2), Detection(1, 1, 2, 2), Detection(2, 2, 2, 2)};
  // This script makes the engine answer the middle detection with an empty text, so the filter has
  // to close a gap: the lines of detections 0 and 2 remain, in that order.
  input.detections[1].set_script("echo:empty");
  std::vector<LineBox> lines;
  QueryMetaResults meta;
  ASSERT_TRUE(RecognizePixels(bytes.data(), bytes.size(), 1, 8, 8, {0, 0, 0, 0, 8, 8}, input, &meta,
                              &lines));
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0].utf8_string().rfind("det 0 ", 0), 0u);
  EXPECT_EQ(lines[1].utf8_string().rfind("det 2 ", 0), 0u);
}

TEST_F(MarshallingTest, NoEngineIsFailedPrecondition) {
  // Pixels and request are valid and the image is built before the engine is looked up, so the
  // code must be 9 and not 3.
  std::vector<uint8_t> bytes = Pattern(8, 8, 32);
  std::vector<LineBox> lines;
  QueryMetaResults meta;
  EXPECT_FALSE(
      RecognizePixels(bytes.data(), bytes.size(), 1, 8, 8, {0, 0, 0, 0, 8, 8}, {}, &meta, &lines));
  EXPECT_EQ(meta.status_code(), 9);
  EXPECT_EQ(meta.status_message(), kNoEngineMessage);
  std::vector<DetectionBox> detections;
  QueryMetaResults detect_meta;
  EXPECT_FALSE(DetectPixels(bytes.data(), bytes.size(), 1, 8, 8, {0, 0, 0, 0, 8, 8}, &detect_meta,
                            &detections));
  EXPECT_EQ(detect_meta.status_code(), 9);
  EXPECT_EQ(detect_meta.status_message(), kNoEngineMessage);
  EXPECT_TRUE(Logged(kNoEngineMessage));
}

TEST_F(MarshallingTest, IncompleteResultsLoseTheirLines) {
  LineBox complete;
  complete.set_utf8_string("ok");
  *complete.mutable_box() = MakeBox(1, 2, 3, 4);
  LineBox incomplete;
  incomplete.set_utf8_string("broken");
  incomplete.mutable_box()->set_left(1);  // top, width and height missing
  // A code of 0 must give way to 13 and the serialization text, while code 3 keeps both its code
  // and its message.
  const struct {
    int code;
    int want_code;
    std::string want_message;
  } cases[] = {
      {0, 13, "Serialization error; result message not fully initialized."},
      {3, 3, "kept"},
  };
  for (const auto& c : cases) {
    QueryMetaResults meta;
    meta.set_status_code(c.code);
    meta.set_status_message("kept");
    // The complete line goes as well: the lines are dropped together once one of them lacks a
    // required field.
    TextImage result = BuildResultTextImage({complete, incomplete}, meta);
    EXPECT_TRUE(result.IsInitialized());
    EXPECT_EQ(result.lines_size(), 0);
    EXPECT_EQ(result.query_meta_results().status_code(), c.want_code);
    EXPECT_EQ(result.query_meta_results().status_message(), c.want_message);
  }
  // With complete lines alone the same call keeps them and leaves the status at 0.
  QueryMetaResults meta;
  TextImage result = BuildResultTextImage({complete}, meta);
  EXPECT_EQ(result.lines_size(), 1);
  EXPECT_TRUE(result.has_image_data());
  EXPECT_EQ(result.query_meta_results().status_code(), 0);
}

TEST_F(MarshallingTest, EnableProcessingRunsWhileARecognitionWaits) {
  ASSERT_TRUE(StartEngine(EchoDir("block", "echo:block"), 0));
  std::vector<uint8_t> bytes = Pattern(8, 8, 32);
  QueryMetaResults meta;
  std::vector<LineBox> lines;
  // Starts as true so that the later check proves the thread stored a failure.
  bool ok = true;
  std::thread recognition([&] {
    ok =
        RecognizePixels(bytes.data(), bytes.size(), 1, 8, 8, {0, 0, 0, 0, 8, 8}, {}, &meta, &lines);
  });
  // Whether or not the recognition has entered the engine yet, disabling
  // must not wait for the engine mutex; once it is disabled the engine stops.
  usleep(50 * 1000);
  // If this call took the engine mutex it would wait for the recognition, which in turn waits to
  // be disabled, and the test would hang.
  EngineSetEnableProcessing(false);
  // The thread writes ok, meta and lines, so they may be read only after the join.
  recognition.join();
  EXPECT_FALSE(ok);
  EXPECT_EQ(meta.status_code(), 1);
  // Turned on again for the tests that follow, since TearDown just lets the engine go.
  EngineSetEnableProcessing(true);
}

}  // namespace
}  // namespace mobile
}  // namespace scene
}  // namespace ocr
