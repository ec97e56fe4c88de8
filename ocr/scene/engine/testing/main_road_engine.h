// The main road's engine over a data directory the build made (the engine
// tests' LATIN_DIR): its settings file upstroke_engine_0.3.bincfg, with the
// segmenter's, detector's and assist models read from the same directory.
#ifndef OCR_SCENE_ENGINE_TESTING_MAIN_ROAD_ENGINE_H_
#define OCR_SCENE_ENGINE_TESTING_MAIN_ROAD_ENGINE_H_

#include <memory>
#include <string>

#include "gtest/gtest.h"
#include "ocr/scene/engine/ocr_engine.h"
#include "ocr/scene/utils/data_dirs.h"
#include "util/files/file.h"

namespace ocr {
namespace scene {
namespace testing {

inline std::unique_ptr<OcrEngine> MainRoadEngine(const std::string& dir) {
  FLAGS_word_segmenter_data_dir = dir;
  FLAGS_text_detector_data_dir = dir;
  assist_data_dir = dir;
  std::string settings;
  EXPECT_TRUE(
      file::GetContents(dir + "/upstroke_engine_0.3.bincfg", &settings, file::Defaults()).ok());
  return OcrEngine::Create("LexigramEngine", settings);
}

}  // namespace testing
}  // namespace scene
}  // namespace ocr

#endif  // OCR_SCENE_ENGINE_TESTING_MAIN_ROAD_ENGINE_H_
