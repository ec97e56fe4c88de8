// The engine's configuration operations: thread counts, statistics and
// corrections, the detection mode, the recognizer check, the detector's
// image size, compute resources and the wake lock.
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "absl/strings/str_split.h"
#include "gmock/gmock.h"
#include "gtest/gtest.h"
#include "ml/ocr/nnapi/ocr_nnapi_system_wrapper.h"
#include "ocr/scene/engine/lexigram_engine.h"
#include "ocr/scene/engine/testing/engine_fixture.h"
#include "ocr/scene/engine/testing/engine_test_doubles.h"
#include "ocr/scene/utils/engine_closures.h"

namespace ocr {
namespace scene {
namespace {

using mosaro_nn::OcrNNApiSystemWrapper;
using testing::Box4;
using testing::EngineTest;
namespace fakes = ::ocr::scene::testing;

class OpsTest : public EngineTest {
 protected:
  // The creator is set through a static call and would outlive the test that installed it, so it
  // is reset after each test.
  void TearDown() override { OcrNNApiSystemWrapper::SetCreatorForTesting(nullptr); }

  // An engine with recognizers (thread counts given), optional segmenters,
  // a detector and a script detector of the given thread counts (-1: none).
  std::unique_ptr<LexigramEngine> WithThreads(const std::vector<int>& recognizers, int segmenter,
                                              int detector, int script_detector, int field24 = 0) {
    std::vector<std::string> settings;
    for (size_t i = 0; i < recognizers.size(); ++i) {
      // The id equals the index, which is how the fakes' records can later be asked for
      // "recognizer 0" or "recognizer 1".
      settings.push_back("id=" + std::to_string(i) + ";threads=" + std::to_string(recognizers[i]));
    }
    LexigramSettings s = Recognizers(settings);
    // Field 24 is the second thread count, the one that makes GetNumThreads ignore the recognizers
    // when it is not 0.
    s.set_second_num_threads(field24);
    // Zero is a thread count worth testing, so absence has to be a negative number.
    if (segmenter >= 0) {
      Write("seg.cfg", "id=7;threads=" + std::to_string(segmenter));
      s.set_segmenter_name("FakeWordSegmenter");
      s.set_segmenter_settings_file("seg.cfg");
    }
    if (detector >= 0) {
      // The size of 640 is what DetectorImageSize reads back before it changes it.
      Write("det.cfg", "threads=" + std::to_string(detector) + ";size=640");
      s.set_detector_name("FakeTextDetector");
      s.set_detector_settings_file("det.cfg");
    }
    if (script_detector >= 0) {
      ScriptDetectorSettings sd;
      sd.set_classifier_name("FakeTextClassifier");
      sd.set_classifier_settings("threads=" + std::to_string(script_detector));
      for (const char* script : {"latin", "greek"}) {
        // Scripts and thresholds are parallel lists, so both must grow in the same step.
        sd.add_scripts(script);
        sd.add_thresholds(0.5f);
      }
      Write("scripts.cfg", sd.SerializeAsString());
      s.set_script_detector_settings_file("scripts.cfg");
    }
    auto engine = Make(s);
    // An ASSERT would not compile here, as it returns without a value from a function that has to
    // return the engine.
    EXPECT_TRUE(engine->IsInitialized());
    return engine;
  }
};

TEST_F(OpsTest, GetNumThreads) {
  // A component at -1 is left out. Field 25 is the settings' first thread count, and a manager
  // value of 0 leaves the manager's preferences untouched.
  struct Case {
    const char* name;
    std::vector<int> recognizers;
    int segmenter, detector, script_detector, field24, field25, manager;
    int expected;
  };
  // In each row after the first, the expected count occurs in one source only, so a source that
  // GetNumThreads skipped would change the result.
  const Case cases[] = {
      {"everything at 0 or 1", {0, 1}, 1, 0, 1, 0, 0, 0, 1},
      {"field 24 hides the recognizers", {8}, -1, -1, -1, 4, 0, 0, 4},
      {"without field 24 the recognizers count", {2, 8}, -1, -1, -1, 0, 0, 0, 8},
      {"the segmenter", {1}, 5, 2, 2, 0, 0, 0, 5},
      {"the detector", {1}, 2, 6, 2, 0, 0, 0, 6},
      {"the script detector", {1}, 2, 2, 7, 0, 0, 0, 7},
      {"field 25", {1}, -1, -1, -1, 0, 9, 0, 9},
      {"the manager", {1}, 2, 2, 2, 0, 0, 11, 11},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto engine = WithThreads(c.recognizers, c.segmenter, c.detector, c.script_detector, c.field24);
    // Written straight into the settings rather than through SetNumThreads, which would give every
    // component the same count and hide which source won.
    engine->mutable_settings()->set_num_threads(c.field25);
    if (c.manager > 0) {
      ComputeResourcePreferences prefs;
      // Reads, changes and writes back, so that the preferences other than the thread count stay
      // as they were.
      engine->GetComputeResourcePreferences(&prefs);
      prefs.set_num_threads(c.manager);
      engine->SetComputeResourcePreferences(prefs);
    }
    EXPECT_EQ(engine->GetNumThreads(), c.expected);
  }
}

// Follows one count from SetNumThreads into the manager, the components and the settings,
// including values outside the range.
TEST_F(OpsTest, SetNumThreadsReachesEveryComponentClamped) {
  struct Case {
    int requested;
    int field24_before;
    int stored;
    int field24_after;
  };
  // A request of 3 is stored as it is, 0 and -5 become 1, and 100000 becomes kMaxEngineThreads. A
  // second count of 0 stays 0, while one of 2 takes the stored value.
  for (const Case& c : {Case{3, 0, 3, 0}, Case{3, 2, 3, 3}, Case{0, 2, 1, 1}, Case{-5, 2, 1, 1},
                        Case{100000, 2, kMaxEngineThreads, kMaxEngineThreads}}) {
    SCOPED_TRACE(c.requested);
    // The fakes' records are shared between engines, so they are emptied to make sure that the
    // settings seen below come from this one.
    fakes::ClearCalls();
    auto engine = WithThreads({1, 1}, 1, 1, 1, c.field24_before);
    engine->SetNumThreads(c.requested);
    ComputeResourcePreferences prefs;
    engine->GetComputeResourcePreferences(&prefs);
    EXPECT_TRUE(prefs.has_num_threads());
    EXPECT_EQ(prefs.num_threads(), c.stored);
    for (const char* name :
         {"recognizer 0", "recognizer 1", "segmenter 7", "detector", "classifier"}) {
      EXPECT_EQ(fakes::LastSetting(name), c.stored) << name;
    }
    EXPECT_EQ(engine->settings().num_threads(), c.stored);
    EXPECT_EQ(engine->settings().second_num_threads(), c.field24_after);
    EXPECT_GE(engine->GetNumThreads(), c.stored);
  }
}

TEST_F(OpsTest, StatisticsAndCorrections) {
  auto engine = Make(Recognizers({"id=0"}));
  OcrEngineMeasurements out;
  // The 5 marks the record: a refused call must leave it alone, and a successful one must replace
  // it rather than add to it.
  out.set_runs(5);
  EXPECT_FALSE(engine->GetEngineStats(&out));
  EXPECT_EQ(out.runs(), 5);
  engine->StartEngineStats();
  EXPECT_TRUE(engine->GetEngineStats(&out));
  // Zero bytes means that no field is set at all, so the earlier 5 is gone and fresh statistics
  // start out empty.
  EXPECT_EQ(out.ByteSizeLong(), 0u);

  // A line read as "Hel1o world", corrected by ground truth over its box.
  auto line_of = [](const std::string& text) {
    // Every character, the space included, is 10 wide. "Hel1o world" has 11 characters and so a
    // width of 110, the words starting at 0 and 60, which matches the box of the truth below.
    LineBox line;
    *line.mutable_box() = Box4(0, 0, 10 * static_cast<int>(text.size()), 10);
    line.set_utf8_string(text);
    line.set_confidence(0.5f);
    int x = 0;
    for (absl::string_view part : absl::StrSplit(text, ' ')) {
      WordBox* w = line.add_words();
      *w->mutable_box() = Box4(x, 0, 10 * static_cast<int>(part.size()), 10);
      w->set_utf8_string(std::string(part));
      for (char c : part) {
        SymbolBox* s = w->add_symbols();
        // The cast through unsigned char keeps bytes above 127 from turning into negative codes.
        s->set_code(static_cast<unsigned char>(c));
        *s->mutable_box() = Box4(x, 0, 10, 10);
        s->set_utf8_string(std::string(1, c));
        x += 10;
      }
      x += 10;
    }
    return line;
  };
  TextBox truth;
  *truth.mutable_box() = Box4(0, 0, 110, 10);
  truth.set_text("Hello world");
  std::vector<LineBox> lines = {line_of("Hel1o world")};
  // With a null record the times go to the running statistics, which the next lines read.
  EXPECT_TRUE(engine->ApplyCorrections({truth}, &lines, nullptr));
  EXPECT_EQ(lines[0].utf8_string(), "Hello world");
  ASSERT_TRUE(engine->GetEngineStats(&out));
  EXPECT_TRUE(out.has_spare_time_ms_13());
  EXPECT_TRUE(out.has_spare_time_ms_14());
  EXPECT_TRUE(out.has_total_time_ms());
  // Corrections add times but do not count as a run.
  EXPECT_EQ(out.runs(), 0);

  // With a record of its own the running total stays as it was.
  const std::string total_before = out.SerializeAsString();
  // The whole record is compared in serialized form, so a change in any field of the running total
  // would show.
  OcrEngineMeasurements record;
  lines = {line_of("Hel1o world")};
  engine->ApplyCorrections({truth}, &lines, &record);
  EXPECT_TRUE(record.has_spare_time_ms_13());
  ASSERT_TRUE(engine->GetEngineStats(&out));
  EXPECT_EQ(out.SerializeAsString(), total_before);

  engine->StopEngineStats();
  // After the stop there are no statistics to read, so the call is refused just as it was before
  // the start.
  EXPECT_FALSE(engine->GetEngineStats(&out));
}

TEST_F(OpsTest, DetectionModeAndRecognizerCheck) {
  auto engine = Make(Recognizers({"id=0", "id=1;incapable", "id=2"}));
  EXPECT_TRUE(engine->SetDetectionMode(2));
  EXPECT_TRUE(engine->settings().has_detection_mode());
  EXPECT_EQ(engine->settings().detection_mode(), 2);
  // Together with the 5 refused below, 4 marks the upper end of the accepted modes, and 0 and -1
  // mark the lower end.
  for (int mode : {0, 4}) {
    EXPECT_TRUE(engine->SetDetectionMode(mode)) << mode;
    EXPECT_EQ(engine->settings().detection_mode(), mode);
  }
  // A value that is no mode leaves the stored mode as it was.
  for (int mode : {-1, 5, 7, 100, INT32_MIN}) {
    EXPECT_FALSE(engine->SetDetectionMode(mode)) << mode;
    EXPECT_EQ(engine->settings().detection_mode(), 4) << mode;
  }
  EXPECT_FALSE(Make(Recognizers({"id=0"}))->SetDetectionMode(9));

  fakes::ClearCalls();
  // Recognizer 1 is the incapable one, so the check fails there without asking recognizer 2; -1000
  // is what the fakes report for a setting never recorded.
  EXPECT_FALSE(engine->CheckRecognizers());
  EXPECT_EQ(fakes::LastSetting("capability 1"), 1);
  EXPECT_EQ(fakes::LastSetting("capability 2"), -1000);  // the walk stopped at 1
  EXPECT_TRUE(Make(Recognizers({"id=0", "id=1"}))->CheckRecognizers());
}

TEST_F(OpsTest, DetectorImageSize) {
  auto without = Make(Recognizers({"id=0"}));
  EXPECT_EQ(without->GetDetectorMaxImageSize(), 0);
  // Without a detector the setter has nothing to store the size in, so the getter still answers 0.
  without->SetDetectorMaxImageSize(100);
  EXPECT_EQ(without->GetDetectorMaxImageSize(), 0);
  EXPECT_EQ(fakes::LastSetting("detector size"), -1000);
  auto with = WithThreads({1}, -1, 1, -1);
  EXPECT_EQ(with->GetDetectorMaxImageSize(), 640);
  with->SetDetectorMaxImageSize(320);
  EXPECT_EQ(with->GetDetectorMaxImageSize(), 320);
}

// A wake-lock service that counts its calls and answers scripted results.
class CountingWakelock : public OcrNNApiSystemWrapper {
 public:
  int InitializeWakelockOemModel() override { return 0; }
  // Counts first, then answers. The 4 here, the 5 below and the engine's own -1 all differ, so a
  // call that reached the wrong method would show.
  int AcquireWakelock() override { return ++acquires, 4; }
  int ReleaseWakelock() override { return ++releases, 5; }
  int acquires = 0;
  int releases = 0;
};

// Checks the default and the available resources, then the wake lock without a service and with
// one.
TEST_F(OpsTest, ComputeResourcesAndWakeLock) {
  auto engine = Make(Recognizers({"id=0"}));
  ComputeResourcePreferences prefs;
  engine->GetDefaultComputeResourcePreferences(&prefs);
  ASSERT_EQ(prefs.resources_size(), 3);
  EXPECT_EQ(prefs.resources(0).type(), 3);
  EXPECT_EQ(prefs.resources(0).mode(), 1);
  EXPECT_EQ(prefs.resources(1).mode(), 0);
  EXPECT_EQ(prefs.resources(2).type(), 1);
  engine->GetAvailableComputeResources(&prefs);
  ASSERT_EQ(prefs.resources_size(), 1);
  EXPECT_EQ(prefs.resources(0).type(), 1);
  EXPECT_TRUE(prefs.has_num_threads());
  EXPECT_EQ(prefs.num_threads(), 0);
  // No creator is installed yet, so this engine has no service to ask and answers -1.
  EXPECT_EQ(engine->AcquireWakelock(), -1);
  EXPECT_EQ(engine->ReleaseWakelock(), -1);

  // The raw pointer is kept to read the counters after ownership has moved on; it is valid only
  // while the new owner keeps the object.
  auto* service = new CountingWakelock;
  auto holder = std::make_shared<std::unique_ptr<CountingWakelock>>(service);
  // The shared holder keeps the lambda copyable, which a captured unique_ptr would not. The
  // service can be handed out once; a second call would yield null.
  OcrNNApiSystemWrapper::SetCreatorForTesting(
      [holder]() -> std::unique_ptr<OcrNNApiSystemWrapper> { return std::move(*holder); });
  // A new engine is built after the creator is installed, as the service is taken up during
  // construction.
  auto with = Make(Recognizers({"id=0"}));
  EXPECT_EQ(with->AcquireWakelock(), 4);
  EXPECT_EQ(with->AcquireWakelock(), 4);
  EXPECT_EQ(with->ReleaseWakelock(), 5);
  // Both acquires reach the service: a second one is passed on, not swallowed because the lock is
  // already held.
  EXPECT_EQ(service->acquires, 2);
  EXPECT_EQ(service->releases, 1);
}

TEST_F(OpsTest, FatalOperations) {
  auto engine = Make(Recognizers({"id=0"}));
  // EXPECT_DEATH runs its statement in a child process, so the engine is still usable for the next
  // check.
  EXPECT_DEATH(engine->GetComputeResourcePreferences(nullptr), "Check failed: prefs != nullptr ");
  DetectionBox d;
  EXPECT_DEATH(engine->AdjustDetection(nullptr, &d),
               "Unsupported: to be implemented in derived class.");
}

}  // namespace
}  // namespace scene
}  // namespace ocr
