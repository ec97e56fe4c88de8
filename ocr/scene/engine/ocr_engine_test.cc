#include "ocr/scene/engine/ocr_engine.h"

#include <leptonica/allheaders.h>

#include <optional>
#include <string>
#include <vector>

#include "gtest/gtest.h"
#include "platform/android/log.h"

namespace ocr {
namespace scene {
namespace {

// An engine that keeps the settings it was made from and reports its
// destruction, to see that creation goes through the registry and that
// deletion through the base pointer reaches the derived destructor.
class TestEngine : public OcrEngine {
 public:
  static int destroyed;
  explicit TestEngine(const OcrEngineSettings& settings) : settings_(settings) {}
  ~TestEngine() override { ++destroyed; }

  bool OcrBoxedPix(Pix*, Pix*, Box*, void*, const std::vector<i18n::languages::Language>&,
                   const std::vector<DetectionBox>&, const std::vector<TextBox>&,
                   std::vector<LineBox>*, OcrQueryContext*, OcrEngineMeasurements*) override {
    return false;
  }
  util::Status DetectTextLines(Pix*, Box*, const std::vector<DetectionBox>&,
                               std::vector<DetectionBox>*) override {
    return util::Status();
  }
  const std::vector<std::string>& GetSupportedLanguages() override { return languages_; }
  bool IsInitialized() override { return true; }

  const OcrEngineSettings& settings() const { return settings_; }

 private:
  OcrEngineSettings settings_;
  std::vector<std::string> languages_;
};
int TestEngine::destroyed = 0;

OcrEngine* NewTestEngine(const OcrEngineSettings& settings) { return new TestEngine(settings); }
const registration::Registrant<OcrEngine, const OcrEngineSettings&> kTestEngineRegistrant(
    "TestEngine", __FILE__, &NewTestEngine);

std::vector<std::string> ErrorLines() {
  std::vector<std::string> errors;
  for (const android_log::Record& r : android_log::Records()) {
    if (r.priority == ANDROID_LOG_ERROR) errors.push_back(r.text);
  }
  return errors;
}

TEST(OcrEngineCreateTest, RegisteredEngineGetsItsSettingsAndDiesThroughTheBase) {
  // Settings bytes with a NUL and non-UTF-8 bytes must arrive unchanged.
  const std::string bytes(
      "\x0a\x03"
      "abc\x00\xff\x12",
      8);
  TestEngine::destroyed = 0;
  for (bool from_strings : {false, true}) {
    SCOPED_TRACE(from_strings);
    std::unique_ptr<OcrEngine> engine;
    if (from_strings) {
      engine = OcrEngine::Create("TestEngine", bytes);
    } else {
      OcrEngineSettings settings;
      settings.set_engine_name("TestEngine");
      settings.set_engine_settings(bytes);
      engine = OcrEngine::Create(settings);
    }
    ASSERT_NE(engine, nullptr);
    const auto* test_engine = dynamic_cast<const TestEngine*>(engine.get());
    ASSERT_NE(test_engine, nullptr);
    EXPECT_EQ(test_engine->settings().engine_name(), "TestEngine");
    EXPECT_TRUE(test_engine->settings().has_engine_settings());
    EXPECT_EQ(test_engine->settings().engine_settings(), bytes);
    EXPECT_TRUE(engine->IsInitialized());
  }
  EXPECT_EQ(TestEngine::destroyed, 2);
}

TEST(OcrEngineCreateTest, MissingEmptyOrUnregisteredNameGivesNullAndAnError) {
  struct Case {
    std::optional<std::string> name;
    std::string want_error;
  };
  const Case cases[] = {
      {std::nullopt, "Unrecognized settings."},
      {"", "Unregistered engine name: \"\""},
      {"NoSuchEngine", "Unregistered engine name: \"NoSuchEngine\""},
      // Names are matched exactly.
      {"testengine", "Unregistered engine name: \"testengine\""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.want_error);
    android_log::Clear();
    OcrEngineSettings settings;
    if (c.name) settings.set_engine_name(*c.name);
    settings.set_engine_settings("ignored");
    EXPECT_EQ(OcrEngine::Create(settings), nullptr);
    const std::vector<std::string> errors = ErrorLines();
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_NE(errors[0].find(c.want_error), std::string::npos) << errors[0];
  }
  android_log::Clear();
  EXPECT_EQ(OcrEngine::Create("", "x"), nullptr);
  EXPECT_EQ(ErrorLines().size(), 1u);
}

TEST(OcrQueryContextTest, StartsEmptyAndOwnsItsImagesAndBoxes) {
  {
    OcrQueryContext context;
    EXPECT_EQ(context.crop_images, nullptr);
    EXPECT_EQ(context.crop_boxes, nullptr);
    EXPECT_TRUE(context.detection_boxes.empty());
    EXPECT_TRUE(context.segment_boxes.empty());
    EXPECT_TRUE(context.final_detections.empty());
    EXPECT_FALSE(context.query_options.has_ignore_detections());
    EXPECT_FALSE(context.meta_results.has_status_code());
  }
  // What the engine sets is released with the record (the leak checker of
  // the sanitizer build sees any miss).
  OcrQueryContext context;
  context.crop_images = pixaCreate(2);
  Pix* pix = pixCreate(8, 8, 8);
  pixaAddPix(context.crop_images, pix, L_INSERT);
  context.crop_boxes = boxaCreate(2);
  boxaAddBox(context.crop_boxes, boxCreate(0, 0, 8, 8), L_INSERT);
  context.segment_boxes.resize(2);
}

constexpr char kZeroTimes[] =
    "Latency: total 0.00 detection 0.00 recognition 0.00 filter 0.00 segmentation 0.00 "
    "classification 0.00 decoding 0.00 postproc 0.00 ";

TEST(FormatLatencyTest, Table) {
  struct Case {
    std::optional<int> runs;
    float total;
    std::string want;
  };
  const Case cases[] = {
      {4, 100.0f,
       "Latency: total 25.00 detection 0.00 recognition 0.00 filter 0.00 segmentation 0.00 "
       "classification 0.00 decoding 0.00 postproc 0.00 runs 4 "},
      {std::nullopt, 100.0f, std::string(kZeroTimes) + "runs 0 "},
      {0, 100.0f, std::string(kZeroTimes) + "runs 0 "},
      {-2, 100.0f, std::string(kZeroTimes) + "runs -2 "},
  };
  for (const Case& c : cases) {
    OcrEngineMeasurements m;
    m.set_total_time_ms(c.total);
    if (c.runs) m.set_runs(*c.runs);
    EXPECT_EQ(FormatLatency(m), c.want);
  }
}

TEST(FormatLatencyTest, ValuesInOrder) {
  OcrEngineMeasurements m;
  m.set_runs(1);
  m.set_total_time_ms(1);
  m.set_detection_time_ms(2);
  m.set_recognition_time_ms(3);
  m.set_filter_time_ms(4);
  m.set_segmentation_time_ms(5);
  m.set_classification_time_ms(6);
  m.set_decoding_time_ms(7);
  m.set_postproc_time_ms(8);
  m.set_postproc_cpu_time_ms(99);  // not printed
  EXPECT_EQ(FormatLatency(m),
            "Latency: total 1.00 detection 2.00 recognition 3.00 filter 4.00 segmentation 5.00 "
            "classification 6.00 decoding 7.00 postproc 8.00 runs 1 ");
}

// The message uses the lite runtime, so the fields are listed by hand.
struct FieldAccess {
  int number;
  void (*set)(OcrEngineMeasurements*, float);
  float (*get)(const OcrEngineMeasurements&);
  bool (*has)(const OcrEngineMeasurements&);
};

#define OCR_FIELD(n, name)                                                           \
  FieldAccess {                                                                      \
    n, [](OcrEngineMeasurements* m, float v) { m->set_##name(v); },                  \
        [](const OcrEngineMeasurements& m) { return static_cast<float>(m.name()); }, \
        [](const OcrEngineMeasurements& m) { return m.has_##name(); }                \
  }
const FieldAccess kFields[] = {
    OCR_FIELD(1, detection_cpu_time_ms),  OCR_FIELD(2, recognition_cpu_time_ms),
    OCR_FIELD(3, total_cpu_time_ms),      OCR_FIELD(4, num_detections),
    OCR_FIELD(5, detection_time_ms),      OCR_FIELD(6, recognition_time_ms),
    OCR_FIELD(7, filter_time_ms),         OCR_FIELD(8, segmentation_time_ms),
    OCR_FIELD(9, classification_time_ms), OCR_FIELD(10, decoding_time_ms),
    OCR_FIELD(11, total_time_ms),         OCR_FIELD(12, runs),
    OCR_FIELD(13, spare_time_ms_13),      OCR_FIELD(14, spare_time_ms_14),
    OCR_FIELD(15, postproc_cpu_time_ms),  OCR_FIELD(16, postproc_time_ms),
    OCR_FIELD(17, prepare_cpu_time_ms),   OCR_FIELD(18, prepare_time_ms),
    OCR_FIELD(19, num_result_lines),
};
#undef OCR_FIELD

OcrEngineMeasurements FullRun(float base) {
  OcrEngineMeasurements m;
  for (const FieldAccess& f : kFields) f.set(&m, base + f.number);
  m.set_runs(1);
  return m;
}

TEST(AccumulateMeasurementsTest, TwoRunsIntoEmptyTotal) {
  OcrEngineMeasurements total;
  AccumulateMeasurements(FullRun(0), &total);
  AccumulateMeasurements(FullRun(10), &total);
  EXPECT_EQ(total.runs(), 2);
  for (const FieldAccess& f : kFields) {
    SCOPED_TRACE(f.number);
    if (f.number == 15) {
      EXPECT_FALSE(f.has(total));
      continue;
    }
    EXPECT_TRUE(f.has(total));
    if (f.number != 12) {
      EXPECT_FLOAT_EQ(f.get(total), 10.0f + 2 * f.number);
    }
  }
}

TEST(AccumulateMeasurementsTest, AbsentRunFieldsCountAsZeroAndField15Kept) {
  OcrEngineMeasurements total;
  total.set_postproc_cpu_time_ms(7.5f);
  total.set_total_time_ms(3.0f);
  OcrEngineMeasurements run;
  run.set_postproc_cpu_time_ms(100.0f);
  run.set_runs(1);
  AccumulateMeasurements(run, &total);
  EXPECT_FLOAT_EQ(total.postproc_cpu_time_ms(), 7.5f);
  EXPECT_FLOAT_EQ(total.total_time_ms(), 3.0f);
  EXPECT_TRUE(total.has_detection_time_ms());
  EXPECT_EQ(total.detection_time_ms(), 0.0f);
  EXPECT_EQ(total.runs(), 1);
}

TEST(AccumulateMeasurementsDeathTest, NullTotalDies) {
  OcrEngineMeasurements run;
  EXPECT_DEATH(AccumulateMeasurements(run, nullptr), "Check failed: stats != nullptr ");
}

WordBox Word(float confidence, int symbols) {
  WordBox w;
  w.set_confidence(confidence);
  for (int i = 0; i < symbols; ++i) w.add_symbols();
  return w;
}

TEST(WeightedWordConfidenceTest, SumsWordsStrictlyAboveThreshold) {
  EXPECT_EQ(WeightedWordConfidence({}, 0.5f), 0.0f);
  std::vector<LineBox> lines(2);
  *lines[0].add_words() = Word(0.9f, 3);
  *lines[0].add_words() = Word(0.5f, 4);  // equal to the threshold: ignored
  *lines[1].add_words() = Word(0.75f, 2);
  *lines[1].add_words() = Word(0.1f, 10);
  EXPECT_FLOAT_EQ(WeightedWordConfidence(lines, 0.5f), 0.9f * 3 + 0.75f * 2);
  EXPECT_EQ(WeightedWordConfidence(lines, 1.0f), 0.0f);
}

}  // namespace
}  // namespace scene
}  // namespace ocr
