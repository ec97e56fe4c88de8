// The data directory of the OCR engine's segmentation and recognition files:
// model weights, classifier and segmenter settings. The engine assigns it when
// it starts from a data directory; until then it names the build tree's test
// data.
#ifndef OCR_SCENE_ENGINE_DATA_DIRS_H_
#define OCR_SCENE_ENGINE_DATA_DIRS_H_

#include "base/commandlineflags.h"

DECLARE_string(word_segmenter_data_dir);

#endif  // OCR_SCENE_ENGINE_DATA_DIRS_H_
