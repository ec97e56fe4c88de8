#include "ocr/scene/detection/glossar_text_detector.h"

#include <gtest/gtest.h>
#include <leptonica/allheaders.h>

#include <memory>
#include <string>
#include <vector>

#include "ocr/scene/internal/leptonica_util.h"
#include "ocr/scene/line_detector/ocr_main.h"
#include "platform/android/log.h"

namespace ocr {
namespace scene {
namespace {

bool Logged(int priority, const std::string& text) {
  for (const android_log::Record& r : android_log::Records()) {
    if (r.priority == priority && r.text.find(text) != std::string::npos) return true;
  }
  return false;
}

std::string Settings(const GlossarDetectorSettings& s) { return s.SerializeAsString(); }

std::unique_ptr<TextDetector> Make(const GlossarDetectorSettings& s) {
  return std::unique_ptr<TextDetector>(
      TextDetector::Create("GlossarTextDetector", Settings(s), nullptr));
}

TEST(GlossarCreateTest, SettingsAndLanguages) {
  GlossarDetectorSettings absent;
  EXPECT_NE(Make(absent), nullptr) << "an absent language is English";
  for (const char* code : {"en", "zh", "ja", "ko"}) {
    GlossarDetectorSettings s;
    s.set_language_code(code);
    EXPECT_NE(Make(s), nullptr) << code;
  }
  struct Case {
    const char* code;
    const char* log;
  } bad[] = {{"de", "Found invalid language code de."}, {"", "Found invalid language code ."}};
  for (const Case& c : bad) {
    android_log::Clear();
    GlossarDetectorSettings s;
    s.set_language_code(c.code);
    EXPECT_EQ(Make(s), nullptr) << c.code;
    EXPECT_TRUE(Logged(ANDROID_LOG_ERROR, c.log)) << c.log;
  }
  for (int32_t arena : {0, -5}) {
    GlossarDetectorSettings s;
    s.set_line_detector_param(arena);
    EXPECT_EQ(Make(s), nullptr) << arena;
  }
}

TEST(GlossarCreateTest, EnvelopeFailures) {
  TextDetectorSettings envelope;
  envelope.set_detector_name("GlossarTextDetector");
  android_log::Clear();
  EXPECT_EQ(TextDetector::Create(envelope, nullptr), nullptr);
  EXPECT_TRUE(Logged(ANDROID_LOG_ERROR, "No settings."));

  envelope.set_detector_settings("\xff\xff\xff");
  android_log::Clear();
  EXPECT_EQ(TextDetector::Create(envelope, nullptr), nullptr);
  EXPECT_TRUE(Logged(ANDROID_LOG_ERROR, "Parse failed."));

  envelope.set_detector_name("RegionProposalTextDetector");
  envelope.set_detector_settings("");
  GlossarTextDetector direct(envelope, nullptr);
  EXPECT_FALSE(direct.IsInitialized());
  EXPECT_TRUE(Logged(ANDROID_LOG_ERROR,
                     "Name mismatch: RegionProposalTextDetector vs GlossarTextDetector"));
}

TEST(GlossarCreateTest, Slots) {
  auto d = Make(GlossarDetectorSettings());
  ASSERT_NE(d, nullptr);
  android_log::Clear();
  d->SetNumThreads(7);
  EXPECT_TRUE(Logged(ANDROID_LOG_INFO, "glossar set num threads: 7"));
  EXPECT_EQ(d->GetNumThreads(), 7);
  EXPECT_EQ(d->GetMaxImageSize(), 0);
  d->SetMaxImageSize(100);
  EXPECT_EQ(d->GetMaxImageSize(), 0);
  Boxa* boxes = nullptr;
  const util::Status s = d->DetexPixImpl(nullptr, &boxes, nullptr, nullptr);
  EXPECT_EQ(s.code(), util::error::UNIMPLEMENTED);
  EXPECT_EQ(s.message(), "");
  EXPECT_EQ(d->GetThreshold(), 0.0f);
}

TEST(GlossarScaleTest, ScaleTable) {
  struct Case {
    int w, h, limit;
    float downscale, scale;
  } cases[] = {
      {4000, 3000, 1000, 2, 0.25f}, {4000, 3000, 1000, 0, 0.25f}, {4000, 3000, 2500, 2, 0.5f},
      {800, 600, 1000, 2, 1.0f},    {4000, 3000, 0, 2, 1.0f},
  };
  for (const Case& c : cases) {
    EXPECT_FLOAT_EQ(GlossarTextDetector::ScaleForLimit(c.w, c.h, c.limit, c.downscale), c.scale);
  }
}

TEST(GlossarScaleTest, ScaleAndPadRepeatsTheEdges) {
  PixPtr pix(pixCreate(20, 20, 8));
  pixSetPixel(pix.get(), 19, 19, 77);
  PixPtr padded(GlossarTextDetector::ScaleAndPad(pix.get(), 1.0f));
  ASSERT_NE(padded, nullptr);
  EXPECT_EQ(pixGetWidth(padded.get()), 32);
  EXPECT_EQ(pixGetHeight(padded.get()), 32);
  l_uint32 v = 0;
  pixGetPixel(padded.get(), 31, 31, &v);
  EXPECT_EQ(v, 77u);
  kyro::KYROImage small;
  EXPECT_FALSE(GlossarTextDetector::PixToKYROImage(pix.get(), nullptr, &small));
}

TEST(GlossarDetectTest, SmallAndDegeneratePages) {
  GlossarDetectorSettings s;
  auto d = Make(s);
  ASSERT_NE(d, nullptr);
  PixPtr small(pixCreate(20, 20, 8));
  pixSetAll(small.get());
  std::vector<DetectionBox> out;
  EXPECT_TRUE(d->Detect(small.get(), nullptr, &out).ok());
  EXPECT_TRUE(out.empty());

  // A very wide page under max_image_size scales to less than one row: the
  // engine image may be refused but the process never aborts.
  s.set_max_image_size(100);
  auto limited = Make(s);
  for (auto size : {std::make_pair(20000, 40), std::make_pair(40, 20000)}) {
    PixPtr page(pixCreate(size.first, size.second, 8));
    pixSetAll(page.get());
    const util::Status status = limited->Detect(page.get(), nullptr, &out);
    EXPECT_TRUE(status.ok() || status.message() == "convert to KYROImage failed") << status;
  }
}

TEST(GlossarDetectTest, DefaultArenaIsTooSmallForAHugePage) {
  auto d = Make(GlossarDetectorSettings());
  PixPtr page(pixCreate(4000, 3000, 8));
  pixSetAll(page.get());
  std::vector<DetectionBox> out;
  android_log::Clear();
  const util::Status status = d->Detect(page.get(), nullptr, &out);
  EXPECT_EQ(status.code(), util::error::INTERNAL);
  EXPECT_EQ(status.message(), "DoOCR error: 15");
  EXPECT_TRUE(Logged(ANDROID_LOG_INFO, "DoOCR error: 15"));
}

TEST(GlossarDetectTest, ColourPageWithSaturationPass) {
  GlossarDetectorSettings s;
  s.set_saturation_pass(true);
  auto d = Make(s);
  d->SetNumThreads(7);
  PixPtr page(pixCreate(64, 64, 32));
  pixSetAllArbitrary(page.get(), 0x80808000u);
  std::vector<DetectionBox> out;
  EXPECT_TRUE(d->Detect(page.get(), nullptr, &out).ok());
}

TEST(GlossarRulesTest, RotatedLinesTest) {
  std::vector<BoundingBox> lines(10);
  for (int i = 0; i < 3; ++i) lines[i].set_angle(50.0f);
  EXPECT_TRUE(GlossarTextDetector::TooManyRotatedLines(lines, 45.0f, 0.2f));
  lines[2].set_angle(350.0f);  // counts as 10
  EXPECT_FALSE(GlossarTextDetector::TooManyRotatedLines(lines, 45.0f, 0.2f));
  lines.resize(2);
  lines[1].set_angle(0.0f);
  EXPECT_FALSE(GlossarTextDetector::TooManyRotatedLines(lines, 45.0f, 0.2f)) << "limit at least 1";
  EXPECT_FALSE(GlossarTextDetector::TooManyRotatedLines({}, 45.0f, 0.2f));
}

TEST(GlossarRulesTest, StreakCleaningFlattensLongRunsUnderEdgyRows) {
  PixPtr sat(pixCreate(60, 8, 8));
  // Row 0 alternates (many edges), row 5 holds a long plateau after a jump.
  for (int x = 0; x < 60; ++x) pixSetPixel(sat.get(), x, 0, (x % 2) ? 200 : 0);
  for (int x = 10; x < 40; ++x) pixSetPixel(sat.get(), x, 5, 100 + (x % 3));
  GlossarTextDetector::CleanSaturationStreaks(sat.get(), 5);
  l_uint32 v = 0;
  pixGetPixel(sat.get(), 20, 5, &v);
  EXPECT_EQ(v, 0u) << "the plateau takes the value before it";
  PixPtr flat(pixCreate(60, 8, 8));
  for (int x = 10; x < 40; ++x) pixSetPixel(flat.get(), x, 5, 100);
  GlossarTextDetector::CleanSaturationStreaks(flat.get(), 5);
  pixGetPixel(flat.get(), 20, 5, &v);
  EXPECT_EQ(v, 100u) << "no edges above: kept";
}

}  // namespace
}  // namespace scene
}  // namespace ocr
