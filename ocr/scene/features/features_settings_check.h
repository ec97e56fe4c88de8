// The pre-load check of feature extractor settings, apart from the
// extractors themselves so that a model check can ask it without linking
// (and registering) them.
#ifndef OCR_SCENE_FEATURES_FEATURES_SETTINGS_CHECK_H_
#define OCR_SCENE_FEATURES_FEATURES_SETTINGS_CHECK_H_

#include <string>

#include "ocr/scene/proto/feature_portable.pb.h"

namespace ocr {
namespace scene {

// Whether GetOcrFeaturesFromSettings builds an extractor from `settings`
// without stopping: a name registered in this build and settings its class
// accepts, for the members of aligned features as well. Model files come
// from outside: their loaders ask this first. Says why not in `error`.
bool CheckOcrFeaturesSettings(const OcrFeaturesSettings& settings, std::string* error);

}  // namespace scene
}  // namespace ocr

#endif  // OCR_SCENE_FEATURES_FEATURES_SETTINGS_CHECK_H_
