// Creation of word segmenters by class name.
#ifndef OCR_SCENE_SEGMENTATION_WORD_SEGMENTER_FACTORY_H_
#define OCR_SCENE_SEGMENTATION_WORD_SEGMENTER_FACTORY_H_

#include <string>

#include "ocr/scene/proto/word_segmenter_portable.pb.h"
#include "ocr/scene/segmentation/word_segmenter.h"

namespace ocr {
namespace scene {

// A new segmenter (owned by the caller) of the class registered under the
// envelope's segmenter_name, built from the whole envelope. Without a name:
// an ERROR line "Unrecognized settings." and null; settings that
// CheckWordSegmenterSettings refuses: its reason as an ERROR line and null.
// A name no class is
// registered under is fatal: the configuration names a class this library
// does not hold.
WordSegmenter* GetWordSegmenterFromSettings(const WordSegmenterSettings& settings);

// Whether the settings the envelope carries parse as the settings message of
// the named segmenter, for the segmenters that have one: settings come from a
// file, and a damaged file must refuse the segmenter rather than stop the
// process in its constructor or at its first word. The LSTM segmenter's
// settings are read from its default file in FLAGS_word_segmenter_data_dir
// when the envelope has none; a combined segmenter needs members, each of a
// registered class and itself sound. False with `*error` otherwise.
bool CheckWordSegmenterSettings(const WordSegmenterSettings& settings, std::string* error);

}  // namespace scene
}  // namespace ocr

#endif  // OCR_SCENE_SEGMENTATION_WORD_SEGMENTER_FACTORY_H_
