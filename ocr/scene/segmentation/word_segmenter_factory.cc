/*
 * Turns a settings envelope into a live segmenter, or refuses it with a logged reason. Creation
 * runs the settings check first and only then asks the registry, so damaged bytes are refused
 * before a constructor sees them. The check picks the message to parse by segmenter name and calls
 * itself for the members of a combined segmenter.
 */
#include "ocr/scene/segmentation/word_segmenter_factory.h"

#include "base/logging.h"
#include "ocr/scene/utils/data_dirs.h"
#include "util/files/file.h"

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
  // The check above accepts names it has no branch for, so an unregistered name gets as far as
  // this line and stops the process here.
  CHECK(WordSegmenterRegisterer::IsValidName(settings.segmenter_name()))
      << settings.segmenter_name();
  return WordSegmenterRegisterer::FindOrDie(settings.segmenter_name()).factory->Run(settings);
}

namespace {

// The settings file TesselLstmWordSegmenter reads from the data directory
// when its envelope carries none.
constexpr char kTesselLstmDefaultSettingsFile[] = "tessel_lstm_segmenter_1.0.cfg";

}  // namespace

bool CheckWordSegmenterSettings(const WordSegmenterSettings& settings, std::string* error) {
  const std::string& name = settings.segmenter_name();
  if (name == "TesselLstmWordSegmenter") {
    std::string bytes = settings.segmenter_settings();
    // Settings that are present but empty do not fall back to the default file; they go on to the
    // parse below and are refused.
    if (!settings.has_segmenter_settings()) {
      const std::string path =
          file::JoinPath(FLAGS_word_segmenter_data_dir, kTesselLstmDefaultSettingsFile);
      if (!file::GetContents(path, &bytes, file::Defaults()).ok()) {
        *error = "Cannot read word segmenter settings " + path;
        return false;
      }
    }
    // Its settings hold required fields: empty bytes do not parse either.
    TesselLstmWordSegmenterSettings lstm;
    if (!lstm.ParseFromString(bytes)) {
      *error = "Damaged word segmenter settings: not TesselLstmWordSegmenterSettings";
      return false;
    }
    return true;
  }
  if (name == "CombinedWordSegmenter") {
    CombinedWordSegmenterSettings combined;
    // Absent settings leave `combined` empty, so they are refused by the member count below rather
    // than here.
    if (settings.has_segmenter_settings() &&
        !combined.ParseFromString(settings.segmenter_settings())) {
      *error = "Damaged word segmenter settings: not CombinedWordSegmenterSettings";
      return false;
    }
    // The combined segmenter stops the process at its first word without
    // members, and the factory at a member of no registered class.
    if (combined.segmenters_size() == 0) {
      *error = "Damaged word segmenter settings: a combined segmenter without segmenters";
      return false;
    }
    for (const WordSegmenterSettings& member : combined.segmenters()) {
      // Must come before the recursive call, which returns true for a name it does not know.
      if (!member.has_segmenter_name() ||
          !WordSegmenterRegisterer::IsValidName(member.segmenter_name())) {
        *error = "Damaged word segmenter settings: a combined segmenter's member named \"" +
                 member.segmenter_name() + "\"";
        return false;
      }
      // A member may itself be combined, so nested ones need members too. The innermost reason
      // reaches the caller unchanged in `*error`.
      if (!CheckWordSegmenterSettings(member, error)) return false;
    }
    return true;
  }
  if (!settings.has_segmenter_settings()) return true;
  if (name == "CutWordSegmenter") {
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
