#include "ocr/scene/segmentation/word_segmenter_factory.h"

#include "base/logging.h"

namespace ocr {
namespace scene {

WordSegmenter* GetWordSegmenterFromSettings(const WordSegmenterSettings& settings) {
  if (!settings.has_segmenter_name()) {
    LOG(ERROR) << "Unrecognized settings.";
    return nullptr;
  }
  std::string error;
  if (!CheckWordSegmenterSettings(settings, &error)) {
    LOG(ERROR) << error;
    return nullptr;
  }
  CHECK(WordSegmenterRegisterer::IsValidName(settings.segmenter_name()))
      << settings.segmenter_name();
  return WordSegmenterRegisterer::FindOrDie(settings.segmenter_name()).factory->Run(settings);
}

bool CheckWordSegmenterSettings(const WordSegmenterSettings& settings, std::string* error) {
  if (!settings.has_segmenter_settings()) return true;
  if (settings.segmenter_name() == "CutWordSegmenter") {
    CutWordSegmenterSettings cut;
    if (!cut.ParseFromString(settings.segmenter_settings())) {
      *error = "Damaged word segmenter settings: not CutWordSegmenterSettings";
      return false;
    }
  }
  return true;
}

}  // namespace scene
}  // namespace ocr
