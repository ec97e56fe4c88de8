/*
 * Tests the defaults of TextDetector through one scripted subclass, which is registered under its
 * own name and made by TextDetector::Create. A box test casts the created pointer back to the
 * subclass to fill its script; the next DetectBoxes or DetectWithMasks call turns the script into
 * fresh boxes and masks, and the test checks what the base made of them. Errors that leave no
 * status are looked up in the recorded Android log, which the tests share, so a test clears it
 * before the calls it watches.
 */
#include "ocr/scene/detection/text_detector.h"

#include <gtest/gtest.h>
#include <leptonica/allheaders.h>

#include <string>
#include <vector>

#include "ocr/scene/detection/detection_util.h"
#include "ocr/scene/internal/leptonica_util.h"
#include "platform/android/log.h"

namespace ocr {
namespace scene {
namespace {

// Raised by every ScriptedDetector destructor, those of other tests included, so a test sets it to
// 0 before counting.
int g_destroyed = 0;

// Matches a part of the record, so a caller gives just the message. It stops at the first hit; use
// CountLogged where the number of reports matters.
bool Logged(int priority, const std::string& text) {
  for (const android_log::Record& r : android_log::Records()) {
    if (r.priority == priority && r.text.find(text) != std::string::npos) return true;
  }
  return false;
}
int CountLogged(int priority, const std::string& text) {
  int n = 0;
  for (const android_log::Record& r : android_log::Records()) {
    if (r.priority == priority && r.text.find(text) != std::string::npos) ++n;
  }
  return n;
}

// What the next DetexPixImpl call reports. The confidences are passed on as they are, even when
// their count differs from the boxes'.
struct Script {
  std::vector<BoxGeometry> boxes;
  std::vector<float> confidences;
  int masks = -1;  // -1: one mask per box
};

// A detector whose box-array path reports a scripted set of boxes, and
// whose Detect fails on images narrower than 10 pixels.
class ScriptedDetector : public TextDetector {
 public:
  // The settings text "fail" stands for a failed set-up: the object is still built, but
  // IsInitialized returns false.
  ScriptedDetector(const TextDetectorSettings& settings, ComputeResourceManager*)
      : initialized_(settings.detector_settings() != "fail") {}
  ~ScriptedDetector() override { ++g_destroyed; }
  util::Status Detect(const Pix* image, const Box* region,
                      std::vector<DetectionBox>* detections) override {
    return Detect(image, region, false, detections);
  }
  util::Status Detect(const Pix* image, const Box*, bool,
                      std::vector<DetectionBox>* detections) override {
    // The width goes into the message so that a test can tell which image's status came back.
    if (pixGetWidth(const_cast<Pix*>(image)) < 10) {
      return util::Status(util::error::INTERNAL,
                          "narrow " + std::to_string(pixGetWidth(const_cast<Pix*>(image))));
    }
    // Appends without clearing, so records already in the vector stay; the batch test counts on
    // this.
    detections->emplace_back();
    return util::Status();
  }
  bool IsInitialized() const override { return initialized_; }
  int GetNumThreads() const override { return 1; }
  void SetNumThreads(int) override {}
  int GetMaxImageSize() const override { return 0; }
  void SetMaxImageSize(int) override {}
  // Ignores the image, so the scripted coordinates are relative to whatever image the base passes
  // in, be it the page or a region's crop.
  util::Status DetexPixImpl(const Pix*, Boxa** boxes, std::vector<float>* confidences,
                            Pixa** masks) override {
    *boxes = boxaCreate(0);
    for (const BoxGeometry& g : script.boxes) {
      // boxCreate clips a negative origin itself: {-4, 2, 10, 5} would become {0, 2, 6, 5} before
      // the base saw it. A valid placeholder is made first and its fields are overwritten.
      Box* b = boxCreate(0, 0, 1, 1);
      SetBoxFields(b, g.x, g.y, g.w, g.h);
      boxaAddBox(*boxes, b, L_INSERT);
    }
    if (confidences != nullptr) *confidences = script.confidences;
    if (masks != nullptr) {
      *masks = pixaCreate(0);
      const int n = script.masks < 0 ? static_cast<int>(script.boxes.size()) : script.masks;
      for (int i = 0; i < n; ++i) {
        // The index wraps so that there can be more masks than boxes: with 2 boxes and 3 masks,
        // the third mask takes the size of box 0. Asking for masks needs at least one box.
        const BoxGeometry& g = script.boxes[i % script.boxes.size()];
        Pix* m = pixCreate(g.w, g.h, 1);
        // Mark the first column so that a clipped mask can be told apart.
        for (int y = 0; y < g.h; ++y) pixSetPixel(m, 0, y, 1);
        pixaAddPix(*masks, m, L_INSERT);
      }
    }
    return util::Status();
  }
  Script script;

 private:
  bool initialized_;
};

REGISTER_TEXT_DETECTOR(ScriptedDetector, "./ocr/scene/detection/text_detector_test");

TEST(TextDetectorCreateTest, FailuresReturnNullWithTheirReason) {
  android_log::Clear();
  TextDetectorSettings no_name;
  no_name.set_detector_settings("x");
  EXPECT_EQ(TextDetector::Create(no_name, nullptr), nullptr);
  EXPECT_TRUE(Logged(ANDROID_LOG_ERROR, "Unrecognized settings."));

  EXPECT_EQ(TextDetector::Create("NoSuchDetector", "", nullptr), nullptr);
  EXPECT_TRUE(Logged(ANDROID_LOG_ERROR, "Invalid name: NoSuchDetector"));

  g_destroyed = 0;
  // Here the class is found and its detector built, so Create has to destroy it before returning
  // null: exactly one destructor call.
  EXPECT_EQ(TextDetector::Create("ScriptedDetector", "fail", nullptr), nullptr);
  EXPECT_EQ(g_destroyed, 1);

  std::unique_ptr<TextDetector> ok(TextDetector::Create("ScriptedDetector", "", nullptr));
  ASSERT_NE(ok, nullptr);
  EXPECT_EQ(g_destroyed, 1);
}

TEST(TextDetectorDefaultsTest, ThresholdAndHints) {
  std::unique_ptr<TextDetector> d(TextDetector::Create("ScriptedDetector", "", nullptr));
  ASSERT_NE(d, nullptr);
  android_log::Clear();
  EXPECT_EQ(d->GetThreshold(), 0.0f);
  EXPECT_EQ(CountLogged(ANDROID_LOG_ERROR, "This detector does not provide a threshold"), 1);
  d->SetThreshold(0.5f);
  // The log is not cleared in between, so the count is 1 from GetThreshold plus 1 from
  // SetThreshold.
  EXPECT_EQ(CountLogged(ANDROID_LOG_ERROR, "This detector does not provide a threshold"), 2);
  EXPECT_EQ(d->GetFloatHint(), -1.0f);
  EXPECT_FALSE(d->IsCapable());
  EXPECT_FALSE(d->HasCalibratedConfidence());
}

TEST(TextDetectorBatchTest, StatusRules) {
  std::unique_ptr<TextDetector> d(TextDetector::Create("ScriptedDetector", "", nullptr));
  ASSERT_NE(d, nullptr);
  std::vector<std::vector<DetectionBox>> out;
  util::Status s = d->DetectBatch(nullptr, &out);
  EXPECT_EQ(s.code(), util::error::INVALID_ARGUMENT);
  EXPECT_EQ(s.message(), "null");
  const PixArrayPtr empty(pixaCreate(0));
  s = d->DetectBatch(empty.get(), &out);
  EXPECT_EQ(s.code(), util::error::INVALID_ARGUMENT);
  EXPECT_EQ(s.message(), "");

  struct Case {
    std::vector<int> widths;
    int code;
    std::string message;
  } cases[] = {
      {{20, 5, 20}, 0, ""},
      {{5, 6, 7}, util::error::INTERNAL, "narrow 5"},
      {{20}, 0, ""},
  };
  for (const Case& c : cases) {
    const PixArrayPtr images(pixaCreate(0));
    for (int w : c.widths) pixaAddPix(images.get(), pixCreate(w, 4, 8), L_INSERT);
    // Starts from seven stale entries of two records each. Widths {20, 5, 20} must leave three
    // entries of 3, 2 and 3 records: the array is cut to the image count, the kept entries are not
    // emptied, and the failure in the middle does not stop the third image.
    out.assign(7, std::vector<DetectionBox>(2));
    s = d->DetectBatch(images.get(), &out);
    EXPECT_EQ(s.code(), c.code);
    EXPECT_EQ(s.message(), c.message);
    ASSERT_EQ(out.size(), c.widths.size());
    for (size_t i = 0; i < c.widths.size(); ++i) {
      EXPECT_EQ(out[i].size(), c.widths[i] >= 10 ? 3u : 2u) << "every image is tried";
    }
  }
}

TEST(TextDetectorBoxesTest, OutsideBoxesAreClippedOrRemoved) {
  std::unique_ptr<TextDetector> base(TextDetector::Create("ScriptedDetector", "", nullptr));
  auto* d = static_cast<ScriptedDetector*>(base.get());
  // On the 100 x 40 page the first box spans x from -4 to 6 and is clipped to 0 to 6, the second
  // starts beyond the right edge and is removed, and the third lies inside.
  d->script.boxes = {{-4, 2, 10, 5}, {150, 0, 10, 10}, {3, 3, 20, 8}};
  d->script.confidences = {0.1f, 0.2f, 0.3f};
  PixPtr page(pixCreate(100, 40, 8));
  Boxa* found_boxes = nullptr;
  Pixa* found_masks = nullptr;
  std::vector<float> conf;
  android_log::Clear();
  const util::Status found = d->DetectBoxes(page.get(), nullptr, &found_boxes, &conf, &found_masks);
  // The new arrays get owners before the first ASSERT, which would leave the test and leak them.
  BoxaPtr boxes(found_boxes);
  const PixArrayPtr masks(found_masks);
  ASSERT_TRUE(found.ok());
  EXPECT_TRUE(Logged(ANDROID_LOG_ERROR, "Out of boundaries detection: -4 2 10 5 100 40"));
  EXPECT_TRUE(Logged(ANDROID_LOG_ERROR, "Skipping invalid detection: 150 0 10 10 100 40"));
  ASSERT_EQ(boxaGetCount(boxes.get()), 2);
  const BoxGeometry first = GetBoxGeometry(boxes.get(), 0);
  EXPECT_EQ(first.x, 0);
  EXPECT_EQ(first.w, 6);
  EXPECT_EQ(conf, (std::vector<float>{0.1f, 0.3f}));
  ASSERT_EQ(pixaGetCount(masks.get()), 2);
  PixPtr m0(pixaGetPix(masks.get(), 0, L_CLONE));
  EXPECT_EQ(pixGetWidth(m0.get()), 6);
  l_int32 count = 0;
  pixCountPixels(m0.get(), &count, nullptr);
  // A mask cut on the right would also be 6 wide but would keep its 5 marked pixels, so only this
  // count shows that the left side went.
  EXPECT_EQ(count, 0) << "the marked first column was cut off";

  // A region shifts every box back into page coordinates.
  d->script.boxes = {{1, 2, 5, 5}, {10, 3, 4, 4}};
  d->script.confidences = {};
  const BoxPtr region(boxCreate(100, 50, 60, 30));
  PixPtr big(pixCreate(300, 200, 8));
  conf.clear();
  found_boxes = nullptr;
  const util::Status shifted =
      d->DetectBoxes(big.get(), region.get(), &found_boxes, &conf, nullptr);
  // Frees the first call's array and takes over the second. The region's origin (100, 50) is added
  // to each box, so (1, 2) becomes (101, 52).
  boxes.reset(found_boxes);
  ASSERT_TRUE(shifted.ok());
  ASSERT_EQ(boxaGetCount(boxes.get()), 2);
  const BoxGeometry b0 = GetBoxGeometry(boxes.get(), 0);
  const BoxGeometry b1 = GetBoxGeometry(boxes.get(), 1);
  EXPECT_EQ(b0.x, 101);
  EXPECT_EQ(b0.y, 52);
  EXPECT_EQ(b1.x, 110);
  EXPECT_EQ(b1.y, 53);
  EXPECT_EQ(conf, (std::vector<float>{0.0f, 0.0f})) << "an empty vector is filled with zeros";
}

TEST(TextDetectorBoxesTest, MaskCountMismatchDropsMasks) {
  std::unique_ptr<TextDetector> base(TextDetector::Create("ScriptedDetector", "", nullptr));
  auto* d = static_cast<ScriptedDetector*>(base.get());
  d->script.boxes = {{1, 1, 5, 5}, {10, 1, 5, 5}};
  d->script.masks = 3;
  PixPtr page(pixCreate(50, 20, 8));
  android_log::Clear();
  std::vector<DetectionBox> detections;
  ASSERT_TRUE(d->DetectWithMasks(page.get(), nullptr, nullptr, &detections).ok());
  EXPECT_TRUE(Logged(ANDROID_LOG_ERROR,
                     "Number of detections boxes=2 does not match number of binary masks=3"));
  ASSERT_EQ(detections.size(), 2u);
  EXPECT_EQ(detections[1].box().left(), 10);
  EXPECT_FALSE(detections[1].has_image());

  // With masks of the right count, grey-stored masks need depth above 1;
  // 1-bit masks have no encoder here and leave the mask bytes empty.
  d->script.masks = -1;
  // The vector still holds the two records of the first call; a size of 2 afterwards, not 4, shows
  // that it was cleared.
  ASSERT_TRUE(d->DetectWithMasks(page.get(), nullptr, nullptr, &detections).ok());
  ASSERT_EQ(detections.size(), 2u);
  EXPECT_TRUE(detections[0].has_mask());
  EXPECT_EQ(detections[0].mask(), "");
  EXPECT_EQ(detections[0].box().width(), 5);

  PixPtr null_page;
  // A real output pointer is needed here, since a null one is a fatal check and not a status.
  Boxa* boxes = nullptr;
  const util::Status s = d->DetectBoxes(null_page.get(), nullptr, &boxes, nullptr, nullptr);
  EXPECT_EQ(s.code(), util::error::INVALID_ARGUMENT);
  EXPECT_EQ(s.message(), "null");
}

// Missing outputs are a caller's error, a fatal check whose text carries
// "Check failed: " once, right after the log line's source location.
TEST(TextDetectorDeathTest, FatalChecksNameTheFailedCheckOnce) {
  std::unique_ptr<TextDetector> d(TextDetector::Create("ScriptedDetector", "", nullptr));
  PixPtr page(pixCreate(20, 20, 8));
  DetectionBox detection;
  const PixArrayPtr crops(pixaCreate(0));
  BoxaPtr boxes(boxaCreate(0));
  // EXPECT_DEATH runs the call in a child process, so the page and arrays stay usable for the
  // checks that follow.
  EXPECT_DEATH(d->DetectBoxes(page.get(), nullptr, nullptr, nullptr, nullptr),
               "text_detector\\.cc:[0-9]+ Check failed: detection_boxa != nullptr \n");
  EXPECT_DEATH(d->DetectWithMasks(page.get(), nullptr, nullptr, nullptr),
               "text_detector\\.cc:[0-9]+ Check failed: detections != nullptr \n");
  EXPECT_DEATH(TextDetector::CropDetection(page.get(), detection, false, false, 0, 0, nullptr,
                                           nullptr, boxes.get(), nullptr, nullptr),
               "text_detector\\.cc:[0-9]+ Check failed: cropped_pixa != nullptr \n");
  // The crops are given this time, so the box array is the only required output missing.
  EXPECT_DEATH(TextDetector::CropDetection(page.get(), detection, false, false, 0, 0, crops.get(),
                                           nullptr, nullptr, nullptr, nullptr),
               "text_detector\\.cc:[0-9]+ Check failed: cropped_boxa != nullptr \n");
}

}  // namespace
}  // namespace scene
}  // namespace ocr
