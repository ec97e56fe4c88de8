/*
 * Walks a settings tree before anything is built and turns what would be a fatal check in an
 * extractor's constructor into a false result with a message. Each level checks its name, parses
 * the settings for that name and, for aligned features, recurses into the members. The first
 * problem ends the walk.
 */
#include "ocr/scene/features/features_settings_check.h"

#include <string>

#include "ocr/scene/features/ocr_features.h"

namespace ocr {
namespace scene {
namespace {

// Aligned features hold their members' settings inside their own: a file can
// nest them as deep as its size allows, and each level is one more call.
constexpr int kMaxFeaturesNesting = 8;

// Writes `error` only on failure, so it keeps its old content when the result is true.
bool CheckAtDepth(const OcrFeaturesSettings& settings, int depth, std::string* error) {
  if (!settings.has_features_name() ||
      !OcrFeaturesRegisterer::IsValidName(settings.features_name())) {
    *error = "no features named " + settings.features_name();
    return false;
  }
  const std::string& name = settings.features_name();
  if (name == "OcrShapesHogFeatures") {
    OcrShapesHogFeaturesSettings hog;
    // Absent settings are fine here: the message keeps its defaults, and the grid check below runs
    // on those.
    if (settings.has_features_settings() && !hog.ParseFromString(settings.features_settings())) {
      *error = name + " settings are not OcrShapesHogFeaturesSettings";
      return false;
    }
    if (hog.num_cells_x() <= 0 || hog.num_cells_y() <= 0 || hog.num_angle_bins() <= 0) {
      *error = name + " has an empty grid of cells or angle bins";
      return false;
    }
  } else if (name == "AlignedFeatures") {
    AlignedFeaturesSettings aligned;
    // Unlike HOG, aligned features cannot do without settings, because their member list is in
    // them.
    if (!settings.has_features_settings() ||
        !aligned.ParseFromString(settings.features_settings())) {
      *error = name + " settings are not AlignedFeaturesSettings";
      return false;
    }
    if (aligned.features_names_size() == 0 ||
        (aligned.features_settings_size() != 0 &&
         aligned.features_settings_size() != aligned.features_names_size())) {
      *error = name + " has no members, or settings for only some of them";
      return false;
    }
    // The outermost level has depth 0, so aligned features pass at depths 0 to 7 and a ninth level
    // is refused. Testing before the loop bounds the recursion.
    if (depth >= kMaxFeaturesNesting) {
      *error = name + " nested more than " + std::to_string(kMaxFeaturesNesting) + " deep";
      return false;
    }
    for (int i = 0; i < aligned.features_names_size(); ++i) {
      OcrFeaturesSettings member;
      member.set_features_name(aligned.features_names(i));
      // With no settings list the field stays unset: a HOG member then takes its defaults, while
      // an aligned member is refused.
      if (aligned.features_settings_size() > 0) {
        member.set_features_settings(aligned.features_settings(i));
      }
      if (!CheckAtDepth(member, depth + 1, error)) return false;
    }
  }
  // Other registered names get here on their name alone; their settings are not examined.
  return true;
}

}  // namespace

bool CheckOcrFeaturesSettings(const OcrFeaturesSettings& settings, std::string* error) {
  return CheckAtDepth(settings, 0, error);
}

}  // namespace scene
}  // namespace ocr
