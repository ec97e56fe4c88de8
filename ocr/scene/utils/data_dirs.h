// The directory settings every engine file is resolved against. An engine
// start stores its data directory in all four; until then the two flags hold
// build-tree test-data directories (which hold no engine configuration) and
// assist_data_dir and detector_model_directory are empty.
#ifndef OCR_SCENE_UTILS_DATA_DIRS_H_
#define OCR_SCENE_UTILS_DATA_DIRS_H_

#include <string>

#include "base/commandlineflags.h"

DECLARE_string(word_segmenter_data_dir);
DECLARE_string(text_detector_data_dir);

// Never destroyed: a request still running on a Java thread when the process
// exits may read it.
extern std::string& assist_data_dir;
// The directory the detector clients load their compiled models from.
extern std::string& detector_model_directory;

#endif  // OCR_SCENE_UTILS_DATA_DIRS_H_
