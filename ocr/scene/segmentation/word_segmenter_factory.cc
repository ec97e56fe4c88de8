#include "ocr/scene/segmentation/word_segmenter_factory.h"

#include "base/logging.h"

namespace ocr {
namespace scene {

WordSegmenter* GetWordSegmenterFromSettings(const WordSegmenterSettings& settings) {
  if (!settings.has_segmenter_name()) {
    LOG(ERROR) << "Unrecognized settings.";
    return nullptr;
  }
  CHECK(WordSegmenterRegisterer::IsValidName(settings.segmenter_name()))
      << settings.segmenter_name();
  return WordSegmenterRegisterer::FindOrDie(settings.segmenter_name()).factory->Run(settings);
}

}  // namespace scene
}  // namespace ocr
