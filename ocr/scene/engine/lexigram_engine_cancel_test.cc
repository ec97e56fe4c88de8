// The engine through the engine host: cancellation of a recognition in
// flight (the request runs under the host's engine mutex while another
// thread disables processing; that call takes only the control mutex and
// must not wait for the request), control calls racing recognitions, and a
// configuration the engine refuses.
#include <leptonica/allheaders.h>
#include <stdlib.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "gtest/gtest.h"
#include "ocr/scene/engine/lexigram_engine.h"
#include "ocr/scene/engine/testing/engine_test_doubles.h"
#include "ocr/scene/internal/leptonica_util.h"
#include "ocr/scene/mobile/jni/engine_host.h"
#include "platform/android/log.h"
#include "util/files/file.h"
#include "util/testing/scratch_dir.h"

namespace ocr {
namespace scene {
namespace {

namespace fakes = ::ocr::scene::testing;

std::string MakeDataDir(const util::ScratchDir& scratch, const std::string& recognizer = "latch") {
  const std::string dir = scratch.path();
  EXPECT_FALSE(dir.empty());
  LexigramSettings s;
  s.add_recognizer_name("FakeRecognizer");
  s.add_recognizer_settings_file("latch.cfg");
  s.set_merge_line_boxes(false);
  EXPECT_TRUE(file::SetContents(dir + "/latch.cfg", recognizer, file::Defaults()).ok());
  EXPECT_TRUE(file::SetContents(dir + "/tessel_lstm_engine_0.7.bincfg", s.SerializeAsString(),
                                file::Defaults())
                  .ok());
  return dir;
}

bool Logged(const std::string& needle) {
  for (const auto& r : android_log::Records()) {
    if (r.text.find(needle) != std::string::npos) return true;
  }
  return false;
}

TEST(LexigramEngineCancelTest, DisablingProcessingDuringARecognitionCancelsIt) {
  const util::ScratchDir scratch("lexigram_cancel_test_");
  ASSERT_TRUE(mobile::StartOcr(MakeDataDir(scratch), "latin_script_legacy"));
  for (int round = 0; round < 2; ++round) {
    SCOPED_TRACE(round);
    fakes::LatchReset();
    android_log::Clear();
    mobile::EngineSetEnableProcessing(true);
    std::atomic<bool> done{false};
    bool ok = true;
    QueryMetaResults meta;
    std::thread request([&] {
      mobile::WithCurrentEngine([&](OcrEngine* engine, const std::string&) {
        PixPtr page(pixCreate(120, 60, 8));
        pixSetAll(page.get());
        DetectionBox d;
        BoundingBox* b = d.mutable_box();
        b->set_left(10);
        b->set_top(10);
        b->set_width(80);
        b->set_height(20);
        d.set_confidence(1);
        std::vector<LineBox> lines;
        OcrQueryContext context;
        ok = engine->OcrBoxedPix(page.get(), nullptr, nullptr, nullptr, {}, {d}, {}, &lines,
                                 &context, nullptr);
        meta = context.meta_results;
      });
      done = true;
    });
    fakes::LatchWaitUntilEntered();
    // Returns while the request still holds the engine mutex.
    mobile::EngineSetEnableProcessing(false);
    EXPECT_FALSE(done.load());
    fakes::LatchRelease();
    request.join();
    EXPECT_FALSE(ok);
    EXPECT_EQ(meta.status_code(), 1);
    EXPECT_EQ(meta.status_message(), "Recognition iteraton complete");
    EXPECT_TRUE(Logged("Aborted at Recognition iteraton complete"));
  }
  mobile::DeinitializeEngine();
}

// A configuration without recognizers is refused at load: the engine stays
// uninitialised and the host keeps none.
TEST(LexigramEngineHostTest, ConfigurationWithoutRecognizersIsRefused) {
  const util::ScratchDir scratch("lexigram_host_test_");
  const std::string dir = scratch.path();
  ASSERT_FALSE(dir.empty());
  LexigramSettings s;
  ASSERT_TRUE(file::SetContents(dir + "/tessel_lstm_engine_0.7.bincfg", s.SerializeAsString(),
                                file::Defaults())
                  .ok());
  android_log::Clear();
  EXPECT_FALSE(mobile::StartOcr(dir, "latin_script_legacy"));
  EXPECT_TRUE(Logged("No recognizer names."));
  EXPECT_TRUE(Logged("Cannot initialize model."));
  EXPECT_FALSE(mobile::WithCurrentEngine([](OcrEngine*, const std::string&) {}));
}

// Recognitions run one after another under the engine mutex while another
// thread switches processing and the wake lock under the control mutex only.
TEST(LexigramEngineRaceTest, ControlCallsDuringRecognitions) {
  const util::ScratchDir scratch("lexigram_cancel_test_");
  ASSERT_TRUE(mobile::StartOcr(MakeDataDir(scratch, "spin=2000"), "latin_script_legacy"));
  std::atomic<bool> stop{false};
  std::atomic<int> requests{0};
  std::thread reader([&] {
    PixPtr page(pixCreate(60, 30, 8));
    pixSetAll(page.get());
    while (!stop.load()) {
      mobile::WithCurrentEngine([&](OcrEngine* engine, const std::string&) {
        std::vector<LineBox> lines;
        OcrQueryContext context;
        engine->OcrBoxedPix(page.get(), nullptr, nullptr, nullptr, {}, {}, {}, &lines, &context,
                            nullptr);
      });
      ++requests;
    }
  });
  for (int i = 0; i < 10000; ++i) {
    mobile::EngineSetEnableProcessing(i % 2 == 0);
    mobile::EngineAcquireWakelock();
    mobile::EngineReleaseWakelock();
  }
  // On a loaded machine the switching may end before the first request.
  while (requests.load() == 0) std::this_thread::yield();
  stop = true;
  reader.join();
  mobile::EngineSetEnableProcessing(true);
  mobile::DeinitializeEngine();
}

}  // namespace
}  // namespace scene
}  // namespace ocr
