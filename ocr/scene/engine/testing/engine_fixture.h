// The fixture of the engine tests: a temporary data directory holding the
// settings files of test doubles, engines built from LexigramSettings, and a
// one-call request helper.
#ifndef OCR_SCENE_ENGINE_TESTING_ENGINE_FIXTURE_H_
#define OCR_SCENE_ENGINE_TESTING_ENGINE_FIXTURE_H_

#include <leptonica/allheaders.h>
#include <stdlib.h>

#include <memory>
#include <string>
#include <vector>

#include "gtest/gtest.h"
#include "ocr/scene/engine/lexigram_engine.h"
#include "ocr/scene/engine/testing/engine_test_doubles.h"
#include "ocr/scene/proto/recognizer_settings.pb.h"
#include "ocr/scene/utils/data_dirs.h"
#include "platform/android/log.h"
#include "util/files/file.h"
#include "util/testing/scratch_dir.h"

namespace ocr {
namespace scene {
namespace testing {

using i18n::languages::Language;

// Uses EXPECT because ASSERT cannot be used in a function that returns a value. After an unknown
// code the test is marked as failed but goes on with whatever is in l.
inline Language Lang(const std::string& code) {
  Language l;
  EXPECT_TRUE(i18n::languages::LanguageFromCode(code.data(), code.size(), &l)) << code;
  return l;
}

inline DetectionBox Detection(int left, int top, int width, int height, float confidence = 1) {
  DetectionBox d;
  *d.mutable_box() = Box4(left, top, width, height);
  d.set_confidence(confidence);
  return d;
}

// pixDestroy wants the address of the pointer so that it can null it; here that is the local copy
// p, and the unique_ptr's own pointer is not touched.
struct PixDeleter {
  void operator()(Pix* p) const { pixDestroy(&p); }
};
using PixPtr = std::unique_ptr<Pix, PixDeleter>;

// In a 1-bit image a set bit is black, so white means all bits clear; at the greater depths white
// means all bits set.
inline PixPtr WhitePage(int w, int h, int depth = 8) {
  Pix* p = pixCreate(w, h, depth);
  if (depth == 1) {
    pixClearAll(p);
  } else {
    pixSetAll(p);
  }
  return PixPtr(p);
}

// A test first builds LexigramSettings with Recognizers, adds detectors to them, then calls Make
// and Run. The helpers write the files that the settings name, so they must come before Make.
class EngineTest : public ::testing::Test {
 public:
  void SetUp() override {
    // With an empty directory, Write would build paths directly under the root.
    ASSERT_FALSE(dir_.empty());
    FLAGS_word_segmenter_data_dir = dir_;
    FLAGS_text_detector_data_dir = dir_;
    assist_data_dir = dir_;
    ClearCalls();
    android_log::Clear();
  }

  // A failed ASSERT here returns from Write only; the calling helper carries on with the file
  // missing.
  void Write(const std::string& name, const std::string& contents) {
    ASSERT_TRUE(file::SetContents(dir_ + "/" + name, contents, file::Defaults()).ok());
  }

  // Settings with one FakeRecognizer per entry (its settings text).
  LexigramSettings Recognizers(const std::vector<std::string>& recognizer_settings) {
    // Names and files are parallel lists: entry 0 goes to rec0.cfg, entry 1 to rec1.cfg. A second
    // call in the same test overwrites those files.
    LexigramSettings s;
    for (size_t i = 0; i < recognizer_settings.size(); ++i) {
      const std::string file = "rec" + std::to_string(i) + ".cfg";
      Write(file, recognizer_settings[i]);
      s.add_recognizer_name("FakeRecognizer");
      s.add_recognizer_settings_file(file);
    }
    s.set_merge_line_boxes(false);
    return s;
  }

  void AddDetector(const std::vector<DetectionBox>& answer, LexigramSettings* s,
                   int status_code = 0, const std::string& message = "") {
    // The wanted answer itself, serialized, is the detector's settings file. The message is stored
    // only with a non-zero status code. The file name is fixed, so a later call replaces the
    // earlier answer.
    DetectionBoxes boxes;
    // Present even without a status, so that a detector that finds nothing
    // still has a settings file that is not empty (the engine refuses those).
    boxes.mutable_query_meta_results();
    for (const DetectionBox& d : answer) *boxes.add_detection_boxes() = d;
    if (status_code != 0) {
      boxes.mutable_query_meta_results()->set_status_code(status_code);
      boxes.mutable_query_meta_results()->set_status_message(message);
    }
    Write("detector.cfg", boxes.SerializeAsString());
    s->set_detector_name("FakeTextDetector");
    s->set_detector_settings_file("detector.cfg");
  }

  void AddScriptDetector(const std::vector<std::string>& scripts, const std::string& rows,
                         LexigramSettings* s) {
    ScriptDetectorSettings sd;
    sd.set_classifier_name("FakeTextClassifier");
    sd.set_classifier_settings("rows=" + rows);
    // Each script gets its own threshold, so the two lists stay equally long.
    for (const std::string& script : scripts) {
      sd.add_scripts(script);
      sd.add_thresholds(0.5f);
    }
    Write("scripts.cfg", sd.SerializeAsString());
    s->set_script_detector_settings_file("scripts.cfg");
  }

  // Constructs the engine directly instead of through the registry, so the caller gets the
  // concrete type, and gets an object even when its setup failed.
  std::unique_ptr<LexigramEngine> Make(const LexigramSettings& s) {
    OcrEngineSettings e;
    e.set_engine_name("LexigramEngine");
    e.set_engine_settings(s.SerializeAsString());
    return std::make_unique<LexigramEngine>(e);
  }

  // Looks through records of every priority since the last clear, which SetUp does before each
  // test.
  static bool Logged(const std::string& needle) {
    for (const auto& r : android_log::Records()) {
      if (r.text.find(needle) != std::string::npos) return true;
    }
    return false;
  }

  // One request over `page` with the given detections and hints.
  struct Result {
    bool ok = false;
    std::vector<LineBox> lines;
    QueryMetaResults meta;
  };
  static Result Run(LexigramEngine* engine, Pix* page, const std::vector<DetectionBox>& given,
                    const std::vector<Language>& hints = {}) {
    Result r;
    OcrQueryContext context;
    r.ok = engine->OcrBoxedPix(page, nullptr, nullptr, nullptr, hints, given, {}, &r.lines,
                               &context, nullptr);
    // Copied out because the context is destroyed when Run returns.
    r.meta = context.meta_results;
    return r;
  }

  // Must stay declared before dir_: members are initialized in declaration order, and dir_ reads
  // its path from this one.
  const util::ScratchDir scratch_{"lexigram_engine_test_"};
  const std::string dir_ = scratch_.path();
};

}  // namespace testing
}  // namespace scene
}  // namespace ocr

#endif  // OCR_SCENE_ENGINE_TESTING_ENGINE_FIXTURE_H_
