// Creation of word segmenters by class name.
#ifndef OCR_SCENE_SEGMENTATION_WORD_SEGMENTER_FACTORY_H_
#define OCR_SCENE_SEGMENTATION_WORD_SEGMENTER_FACTORY_H_

#include "ocr/scene/proto/word_segmenter_portable.pb.h"
#include "ocr/scene/segmentation/word_segmenter.h"

namespace ocr {
namespace scene {

// A new segmenter (owned by the caller) of the class registered under the
// envelope's segmenter_name, built from the whole envelope. Without a name:
// an ERROR line "Unrecognized settings." and null. A name no class is
// registered under is fatal: the configuration names a class this library
// does not hold.
WordSegmenter* GetWordSegmenterFromSettings(const WordSegmenterSettings& settings);

}  // namespace scene
}  // namespace ocr

#endif  // OCR_SCENE_SEGMENTATION_WORD_SEGMENTER_FACTORY_H_
