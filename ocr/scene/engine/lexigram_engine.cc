// LexigramEngine: construction, the smaller operations, detection and the
// routing of requests to recognizers.
#include "ocr/scene/engine/lexigram_engine.h"

#include <leptonica/allheaders.h>

#include <algorithm>
#include <map>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "absl/strings/str_split.h"
#include "base/logging.h"
#include "ocr/scene/classifiers/text_classifier.h"
#include "ocr/scene/detection/detection_util.h"
#include "ocr/scene/detection/text_detector.h"
#include "ocr/scene/engine/compute_resource_manager.h"
#include "ocr/scene/internal/layout_util.h"
#include "ocr/scene/public/box_util.h"
#include "ocr/scene/recognition/assist_recognizer.h"
#include "ocr/scene/recognition/script_detector.h"
#include "ocr/scene/recognition/word_recognizer.h"
#include "ocr/scene/segmentation/word_segmenter.h"
#include "ocr/scene/segmentation/word_segmenter_factory.h"
#include "ocr/scene/utils/data_dirs.h"
#include "ocr/scene/utils/engine_closures.h"
#include "util/files/file.h"
#include "util/timer/cycle_timer.h"

namespace ocr {
namespace scene {
namespace {

using i18n::languages::Language;

// Reads `name` (resolved against `dir`) into *contents.
bool ReadSettingsFile(const std::string& dir, const std::string& name, std::string* contents) {
  // An absolute `name` is used as it stands and `dir` is ignored. An empty file still counts as
  // read.
  return file::GetContents(file::JoinPathRespectAbsolute(dir, name), contents, file::Defaults())
      .ok();
}

// Runs as a pooled closure. The slot holds a raw pointer, so ownership is released here and taken
// up again in InitRecognizers once the pool returns.
void CreateRecognizerTask(const std::string& name, const std::string& settings,
                          ComputeResourceManager* manager, WordRecognizer** slot) {
  *slot = CreateWordRecognizer(name, settings, manager).release();
}

bool Supports(const std::vector<Language>& languages, Language hint) {
  return std::find(languages.begin(), languages.end(), hint) != languages.end();
}

// `value` packs red, green and blue from the top byte down, with the lowest byte 0: 0xFFFF0000 is
// full red plus full green, hence yellow.
struct NamedColor {
  uint32_t value;
  const char* name;
};

const NamedColor* ColorTable() {
  static const NamedColor* const table =
      new NamedColor[8]{{0xFFFF0000u, "yellow"}, {0xFF000000u, "red"},     {0x00FF0000u, "green"},
                        {0x0000FF00u, "blue"},   {0xFF00FF00u, "magenta"}, {0x00FFFF00u, "cyan"},
                        {0x00000000u, "black"},  {0xFFFFFF00u, "white"}};
  return table;
}

}  // namespace

// The caller owns the engine. A pointer comes back even when the settings are missing or Init
// fails, so non-null doesn't mean ready.
OcrEngine* CreateLexigramEngine(const OcrEngineSettings& settings) {
  return new LexigramEngine(settings);
}

LexigramEngine::LexigramEngine(const OcrEngineSettings& settings) {
  if (!settings.has_engine_settings()) {
    LOG(ERROR) << "No settings.";
    return;
  }
  if (!settings_.ParseFromString(settings.engine_settings())) {
    LOG(ERROR) << "Couldn't parse settings.";
    return;
  }
  Init();
}

LexigramEngine::~LexigramEngine() {
  // The components first, the resource manager they were handed last.
  recognizer_languages_.clear();
  supported_language_codes_.clear();
  while (!recognizers_.empty()) recognizers_.pop_back();
  engine_stats_.reset();
  assist_recognizer_.reset();
  script_detector_.reset();
  text_classifier_.reset();
  while (!segmenters_.empty()) segmenters_.pop_back();
  text_detector_.reset();
  compute_resource_manager_.reset();
}

// The chain stops at its first failure and leaves initialized_ false, with the components made so
// far still in place. The resource manager comes first because the detector and the recognizers
// are handed a pointer to it. CheckRecognizerSettings compares the number of segmenters, so it
// follows InitSegmenters, and it must precede InitRecognizers, which relies on the counts it
// checks.
void LexigramEngine::Init() {
  ScopedElapsedLogger init_timer("Init", 0);
  initialized_ = false;
  compute_resource_manager_ = std::make_unique<ComputeResourceManager>();
  const std::string& model_dir = FLAGS_word_segmenter_data_dir;
  if (!InitDetector() || !InitSegmenters(model_dir) || !InitClassifier(model_dir) ||
      !InitAssistRecognizer() || !InitScriptDetector(model_dir) || !CheckRecognizerSettings() ||
      !InitRecognizers(model_dir)) {
    return;
  }
  // Recognizers may share languages, and std::unique drops only neighbouring repeats, so the sort
  // is needed: en, fr, en, ja becomes en, fr, ja.
  std::sort(supported_language_codes_.begin(), supported_language_codes_.end());
  supported_language_codes_.erase(
      std::unique(supported_language_codes_.begin(), supported_language_codes_.end()),
      supported_language_codes_.end());
  StopEngineStats();
  stats_log_level_ = 1;
  initialized_ = true;
  processing_enabled_ = true;
}

// No detector name is a valid setup: text_detector_ stays null and DetectTextLinesWithGrey uses
// the given boxes or one box for the whole area. The settings file is looked up in the detector's
// own data directory, not in `model_dir`.
bool LexigramEngine::InitDetector() {
  if (settings_.detector_name().empty()) return true;
  ScopedElapsedLogger timer("LexigramEngine::Init (detector)", 0);
  std::string detector_settings;
  if (settings_.has_detector_settings_file() &&
      !ReadSettingsFile(FLAGS_text_detector_data_dir, settings_.detector_settings_file(),
                        &detector_settings)) {
    LOG(ERROR) << "Failed to load: "
               << " " << FLAGS_text_detector_data_dir << " " << settings_.detector_settings_file();
    return false;
  }
  // Detector settings always configure something (language, padding,
  // limits); an empty file is what an interrupted copy leaves, and on the
  // defaults the detector would start and find the wrong lines.
  if (settings_.has_detector_settings_file() && detector_settings.empty()) {
    LOG(ERROR) << "Empty detector settings file: "
               << file::JoinPathRespectAbsolute(FLAGS_text_detector_data_dir,
                                                settings_.detector_settings_file());
    return false;
  }
  text_detector_.reset(TextDetector::Create(settings_.detector_name(), detector_settings,
                                            compute_resource_manager_.get()));
  if (text_detector_ == nullptr || !text_detector_->IsInitialized()) {
    LOG(ERROR) << "Failed to start the detector from " << settings_.detector_settings_file();
    return false;
  }
  return true;
}

// The single-file field, when set, wins over the list of files. The bytes are wrapped in a
// WordSegmenterSettings without being parsed here.
bool LexigramEngine::InitSegmenters(const std::string& model_dir) {
  if (settings_.segmenter_name().empty()) return true;
  ScopedElapsedLogger timer("LexigramEngine::Init (segmenter)", 0);
  std::vector<std::string> files;
  if (settings_.has_segmenter_settings_file()) {
    files.push_back(settings_.segmenter_settings_file());
  } else {
    files.assign(settings_.segmenter_settings_files().begin(),
                 settings_.segmenter_settings_files().end());
  }
  segmenters_.resize(files.size());
  for (size_t i = 0; i < files.size(); ++i) {
    segmenters_[i].reset();
    // An empty name leaves its slot null so that later segmenters keep their index: "a", "", "c"
    // fills slots 0 and 2. Loops over segmenters_ must therefore test for null.
    if (files[i].empty()) continue;
    std::string bytes;
    if (!ReadSettingsFile(model_dir, files[i], &bytes)) {
      LOG(ERROR) << "Failed to load: "
                 << " - " << model_dir << " - " << files[i];
      return false;
    }
    WordSegmenterSettings segmenter_settings;
    segmenter_settings.set_segmenter_name(settings_.segmenter_name());
    segmenter_settings.set_segmenter_settings(bytes);
    segmenters_[i].reset(GetWordSegmenterFromSettings(segmenter_settings));
    if (segmenters_[i] == nullptr) {
      LOG(ERROR) << "Failed to start the segmenter from " << files[i];
      return false;
    }
  }
  return true;
}

// Without a settings file the classifier is created from its name and an empty settings string.
bool LexigramEngine::InitClassifier(const std::string& model_dir) {
  if (settings_.classifier_name().empty()) return true;
  ScopedElapsedLogger timer("LexigramEngine::Init (classifier)", 0);
  std::string classifier_settings;
  if (settings_.has_classifier_settings_file() &&
      !ReadSettingsFile(model_dir, settings_.classifier_settings_file(), &classifier_settings)) {
    LOG(ERROR) << model_dir << " - " << settings_.classifier_settings_file();
    return false;
  }
  text_classifier_.reset(
      GetTextClassifierFromSettings(settings_.classifier_name(), classifier_settings));
  if (text_classifier_ == nullptr) {
    LOG(ERROR) << "Failed to create text classifier " << settings_.classifier_name() << " from "
               << settings_.classifier_settings_file();
    return false;
  }
  return true;
}

// The settings file alone switches this component on. The object is stored before its state is
// asked, so a non-null assist_recognizer_ doesn't prove that it started.
bool LexigramEngine::InitAssistRecognizer() {
  if (settings_.assist_recognizer_settings_file().empty()) return true;
  ScopedElapsedLogger timer("LexigramEngine::Init (assist recognizer)", 0);
  std::string bytes;
  if (!ReadSettingsFile(assist_data_dir, settings_.assist_recognizer_settings_file(), &bytes)) {
    LOG(ERROR) << "Failed to load: " << assist_data_dir << " - "
               << settings_.assist_recognizer_settings_file();
    return false;
  }
  assist_recognizer_ = std::make_unique<AssistRecognizer>(bytes);
  return assist_recognizer_->IsInitialized();
}

// Optional, but DetectLineScripts may be called only when script_detector_ exists, as its CHECK
// ends the process otherwise. DetectionColors just adds nothing without it.
bool LexigramEngine::InitScriptDetector(const std::string& model_dir) {
  if (settings_.script_detector_settings_file().empty()) return true;
  ScopedElapsedLogger timer("LexigramEngine::Init (script detector)", 0);
  std::string bytes;
  if (!ReadSettingsFile(model_dir, settings_.script_detector_settings_file(), &bytes)) {
    LOG(ERROR) << "Failed to load: " << model_dir << " - "
               << settings_.script_detector_settings_file();
    return false;
  }
  ScriptDetectorSettings script_settings;
  if (!script_settings.ParseFromString(bytes)) {
    LOG(ERROR) << "Failed to parse.";
    return false;
  }
  script_detector_ = std::make_unique<ScriptDetector>(script_settings);
  return true;
}

// Settles the counts that later code relies on: InitRecognizers reads settings file k for
// recognizer name k, and an index into the script list stands for a recognizer. An empty script
// list is allowed and turns script routing off.
bool LexigramEngine::CheckRecognizerSettings() {
  const int n = settings_.recognizer_name_size();
  // A pool of no workers and a selection over no recognizers are both
  // fatal, and a configuration file can name none.
  if (n == 0) {
    LOG(ERROR) << "No recognizer names.";
    return false;
  }
  if (settings_.recognizer_settings_file_size() != n) {
    LOG(ERROR) << "Recognizers size mismatch.";
    return false;
  }
  if (settings_.recognizer_script_size() > 0 && settings_.recognizer_script_size() != n) {
    LOG(ERROR) << "Recognizer scripts size mismatch.";
    return false;
  }
  // Reported only: a recognizer past the last segmenter uses the last one.
  if (segmenters_.size() > 1 && static_cast<int>(segmenters_.size()) != n) {
    LOG(ERROR) << "Segmenter/recognizer size mismatch.";
  }
  // The per-detection hook has no implementation in this engine; a
  // configuration asking for it would end the process at its first crop.
  if (settings_.detection_hook()) {
    LOG(ERROR) << "PrepareDetection is not supported by this engine.";
    return false;
  }
  return true;
}

// Files are read on this thread, recognizers are created in parallel, and the results are stored
// in order on this thread again, so the member vectors need no lock. recognizers_ and
// recognizer_languages_ share the index k. If recognizer k turns out unusable, those before it are
// already stored and the remaining slots stay null.
bool LexigramEngine::InitRecognizers(const std::string& model_dir) {
  const int n = settings_.recognizer_name_size();
  recognizers_.resize(n);
  supported_language_codes_.clear();
  recognizer_languages_.assign(n, {});

  ScopedElapsedLogger timer("LexigramEngine::Init (recognizer)", 0);
  const std::string& recognizer_dir = assist_data_dir.empty() ? model_dir : assist_data_dir;
  // Sized before the closures take the addresses of its elements, since growing it later would
  // leave those pointers dangling. Each closure writes its own slot only.
  std::vector<WordRecognizer*> slots(n, nullptr);
  std::vector<Closure*> tasks;
  bool read_all = true;
  for (int k = 0; k < n; ++k) {
    std::string bytes;
    if (!ReadSettingsFile(recognizer_dir, settings_.recognizer_settings_file(k), &bytes)) {
      LOG(ERROR) << "Failed to load: " << recognizer_dir << " - "
                 << settings_.recognizer_settings_file(k);
      read_all = false;
      break;
    }
    tasks.push_back(NewRecognizerCreationClosure(&CreateRecognizerTask,
                                                 settings_.recognizer_name(k), bytes,
                                                 compute_resource_manager_.get(), &slots[k]));
  }
  // The recognizers read so far are made (and dropped again) even when a
  // later file could not be read.
  RunOnEnginePool(static_cast<int>(tasks.size()), tasks);
  // The pool has returned, so the slots are final. Ownership is taken before the first return
  // below, so that a failure frees the recognizers not yet moved into recognizers_.
  std::vector<std::unique_ptr<WordRecognizer>> made(n);
  for (int k = 0; k < n; ++k) made[k].reset(slots[k]);
  if (!read_all) return false;
  for (int k = 0; k < n; ++k) {
    if (made[k] == nullptr || !made[k]->IsInitialized()) {
      LOG(ERROR) << "Failed to create recognizer " << k << " from "
                 << settings_.recognizer_settings_file(k);
      return false;
    }
    const std::vector<std::string>* codes = made[k]->GetSupportedLanguages();
    if (codes != nullptr) {
      supported_language_codes_.insert(supported_language_codes_.end(), codes->begin(),
                                       codes->end());
    }
    GetSupportedLanguageEnums(*made[k], &recognizer_languages_[k]);
    recognizers_[k] = std::move(made[k]);
  }
  return true;
}

// A missing detector passes, and so does an empty recognizer list. A null recognizer slot ends the
// process here, whereas CheckRecognizers answers false for a null slot and for an empty list.
bool LexigramEngine::CheckDetectorAndRecognizers() {
  if (text_detector_ != nullptr && !text_detector_->IsCapable()) return false;
  for (size_t i = 0; i < recognizers_.size(); ++i) {
    CHECK(recognizers_[i] != nullptr);
    if (!recognizers_[i]->CapabilityB()) return false;
  }
  return true;
}

bool LexigramEngine::CheckRecognizers() {
  if (recognizers_.empty()) return false;
  for (const auto& r : recognizers_) {
    if (r == nullptr || !r->CapabilityC()) return false;
  }
  return true;
}

// Starting again replaces the current measurements with new ones.
void LexigramEngine::StartEngineStats() {
  engine_stats_ = std::make_unique<OcrEngineMeasurements>();
}

void LexigramEngine::StopEngineStats() { engine_stats_.reset(); }

// False, with `*stats` untouched, while no measurements are kept. The pointer test avoids copying
// the object onto itself.
bool LexigramEngine::GetEngineStats(OcrEngineMeasurements* stats) {
  if (engine_stats_ == nullptr) return false;
  if (stats != engine_stats_.get()) *stats = *engine_stats_;
  return true;
}

// An invalid number leaves the old mode in force. Detection reads the mode at the start of a call,
// so a change applies from the next one.
bool LexigramEngine::SetDetectionMode(int mode) {
  if (!DetectionMode_IsValid(mode)) return false;
  settings_.set_detection_mode(static_cast<DetectionMode>(mode));
  return true;
}

// Null slots, which a failed InitRecognizers can leave, are skipped.
void LexigramEngine::SetEnableProcessing(bool enabled) {
  processing_enabled_.store(enabled);
  for (const auto& r : recognizers_) {
    if (r != nullptr) r->SetEnableProcessing(enabled);
  }
}

// Both steps work on `lines` in place; the sort comes last, to order what the filtering and
// grouping leave.
void LexigramEngine::MergeLineBoxes(Pix* pix, std::vector<LineBox>* lines) {
  LayoutUtil::FilterAndGroupLines(settings_.layout_flag_first(), settings_.layout_flag_second(),
                                  lines, pix, settings_.layout_param_first(),
                                  settings_.layout_param_second(),
                                  static_cast<float>(settings_.layout_param_third()));
  LayoutUtil::SortLines(lines);
}

// Appends one color per detection, in their order, without clearing `colors` first. Yellow, entry
// 0, marks a detection without a script; 0, the same value as black, marks a script that the
// detector's settings don't list.
void LexigramEngine::DetectionColors(const std::vector<DetectionBox>& detections,
                                     std::vector<uint32_t>* colors) const {
  if (script_detector_ == nullptr) return;
  const NamedColor* table = ColorTable();
  std::map<std::string, uint32_t> by_script;
  const auto& scripts = script_detector_->settings().scripts();
  for (int i = 0; i < scripts.size(); ++i) {
    // The shift by 1 sets yellow aside at first: script 0 gets red and script 6 white. Script 7
    // wraps to (7 + 1) % 8 = 0, yellow, and the colors repeat from there.
    const NamedColor& c = table[(i + 1) % 8];
    by_script[scripts[i]] = c.value;
    VLOG(1) << "Script: " << scripts[i] << " color: " << c.name;
  }
  for (const DetectionBox& d : detections) {
    if (!d.has_script() || d.script().empty()) {
      colors->push_back(table[0].value);
      continue;
    }
    auto it = by_script.find(d.script());
    colors->push_back(it == by_script.end() ? 0u : it->second);
  }
}

// second_num_threads follows the new count only if it was at least 1 already; a value of 0 stays
// 0. Components that are absent are skipped.
void LexigramEngine::SetComponentThreads(int num_threads) {
  if (settings_.second_num_threads() >= 1) settings_.set_second_num_threads(num_threads);
  for (const auto& r : recognizers_) {
    if (r != nullptr) r->SetNumThreads(num_threads);
  }
  settings_.set_num_threads(num_threads);
  for (const auto& s : segmenters_) {
    if (s != nullptr) s->SetNumThreads(num_threads);
  }
  if (text_detector_ != nullptr) text_detector_->SetNumThreads(num_threads);
  if (script_detector_ != nullptr) script_detector_->SetNumThreads(num_threads);
}

util::Status LexigramEngine::DetectTextLines(Pix* pix, Box* box,
                                             const std::vector<DetectionBox>& given,
                                             std::vector<DetectionBox>* out) {
  return DetectTextLinesWithGrey(pix, nullptr, box, given, out);
}

// With a detector, mode 1 takes the given boxes and skips the detector, 3 adds them to its
// detections, and 4 takes the given boxes if there are any and runs the detector otherwise.
// Without a detector the given boxes are the result or, if there are none, one box for `box` or
// the whole image. Mode 2 then keeps only results that overlap a given box.
util::Status LexigramEngine::DetectTextLinesWithGrey(Pix* pix, const Pix* grey, Box* box,
                                                     const std::vector<DetectionBox>& given,
                                                     std::vector<DetectionBox>* out) {
  const int mode = settings_.detection_mode();
  util::Status status;
  if (text_detector_ != nullptr) {
    if (!(mode == 1 || (mode == 4 && !given.empty()))) {
      status = text_detector_->DetectWithGrey(pix, grey, box, out);
    }
  } else if (!given.empty()) {
    *out = given;
  } else {
    BoundingBox whole;
    if (box != nullptr) {
      BoxToBoundingBox(box, &whole);
    } else {
      whole.set_left(0);
      whole.set_top(0);
      whole.set_width(pixGetWidth(pix));
      whole.set_height(pixGetHeight(pix));
    }
    *out->emplace_back().mutable_box() = whole;
  }
  if (text_detector_ != nullptr && (mode == 1 || mode == 3 || mode == 4)) {
    // Fixes the comparison to the boxes present before any given one is added. Given boxes aren't
    // compared with each other, so two that coincide are both added.
    const size_t detected = out->size();
    std::vector<const DetectionBox*> added;
    for (const DetectionBox& g : given) {
      bool duplicate = false;
      for (size_t i = 0; i < detected && !duplicate; ++i) {
        std::pair<float, float> f;
        ComputeOverlapFractions((*out)[i].box(), g.box(), &f);
        // Both fractions must exceed 0.7: 0.9 and 0.8 make a duplicate, while 1.0 and 0.3 don't,
        // and the given box is added.
        duplicate = f.first > 0.7f && f.second > 0.7f;
      }
      if (!duplicate) added.push_back(&g);
    }
    for (const DetectionBox* g : added) {
      out->push_back(*g);
      if (!out->back().has_image() && script_detector_ != nullptr &&
          script_detector_->HasUpsideDownClasses()) {
        AttachDetectionImage(pix, &out->back());
      }
    }
    VLOG(1) << "Added given valid GT line boxes as detections:  " << added.size();
  }
  if (mode == 2) {
    std::vector<DetectionBox> kept;
    for (DetectionBox& d : *out) {
      for (const DetectionBox& g : given) {
        // One given box with an overlap above 0.25 is enough. The break has to follow the move,
        // since a second match would push the moved-from `d` again.
        if (BoundingBoxOverlapFraction(d.box(), g.box()) > 0.25f) {
          kept.push_back(std::move(d));
          break;
        }
      }
    }
    out->swap(kept);
  }
  // A failed detector run is the request's answer: reported as "no text" it
  // would hide the failure and its compute-resource tag from the caller.
  return status;
}

// Without hints, or with a lone recognizer that lists no languages, recognizer 0 is chosen. If
// some hint has no recognizer at all, `out` stays empty, even when the other hints are supported,
// so callers must expect that. Otherwise the first recognizer covering all hints is taken alone.
void LexigramEngine::SelectRecognizers(const std::vector<Language>& hints,
                                       std::vector<int32_t>* out) const {
  out->clear();
  const int n = static_cast<int>(recognizers_.size());
  CHECK_AS(n > 0, "num_recognizers > 0");
  if (hints.empty() || (n == 1 && recognizer_languages_[0].empty())) {
    out->push_back(0);
    return;
  }
  for (Language hint : hints) {
    bool any = false;
    for (int r = 0; r < n && !any; ++r) any = Supports(recognizer_languages_[r], hint);
    if (!any) return;
  }
  for (int r = 0; r < n; ++r) {
    bool all = true;
    for (Language hint : hints) all &= Supports(recognizer_languages_[r], hint);
    if (all) {
      VLOG(1) << "Selecting recognizer " << r;
      out->push_back(r);
      return;
    }
  }
  // No single recognizer covers all hints, so each hint adds the first one that supports it,
  // except hints that all recognizers support. With recognizer 0 for en and fr, 1 for en and ja,
  // and the hints en, fr, ja: en is skipped, fr adds 0 and ja adds 1. The set removes repeats and
  // keeps the indices ascending.
  std::set<int32_t> chosen;
  for (Language hint : hints) {
    bool everyone = true;
    for (int r = 0; r < n; ++r) everyone &= Supports(recognizer_languages_[r], hint);
    if (everyone) continue;
    for (int r = 0; r < n; ++r) {
      if (Supports(recognizer_languages_[r], hint)) {
        chosen.insert(r);
        break;
      }
    }
  }
  // Holds because, if all recognizers supported all hints, recognizer 0 would have been returned
  // above.
  CHECK(!chosen.empty());
  std::string text;
  for (int32_t r : chosen) text += std::to_string(r) + " ";
  VLOG(1) << "Selected multiple recognizers " << text;
  out->assign(chosen.begin(), chosen.end());
}

// Entry i lists, separated by commas, the scripts of recognizer i, and the first match wins. With
// the entries "Latn,Cyrl" and "*", "Cyrl" gives 0 and "Jpan" gives 1. Entries after a "*" are not
// reached. Pieces must match exactly, as spaces aren't trimmed. An empty script gives 0; -1 means
// that no entry fits.
int32_t LexigramEngine::RecognizerIndexForScript(const std::string& script,
                                                 const LexigramSettings& settings) {
  if (script.empty()) return 0;
  for (int i = 0; i < settings.recognizer_script_size(); ++i) {
    const std::string& entry = settings.recognizer_script(i);
    if (entry == "*") return i;
    for (absl::string_view piece : absl::StrSplit(entry, ',')) {
      if (piece == script) {
        VLOG(2) << "Script " << script << " recognizer " << i;
        return i;
      }
    }
  }
  VLOG(2) << "Script " << script << " unsupported";
  return -1;
}

// Finds the script of each usable detection and turns it into a recognizer index. With a script
// list configured, `scripts` ends up parallel to `detections`, and detections whose script no
// recognizer takes are moved to `pruned`. False means that script detection failed; nothing has
// been pruned then.
bool LexigramEngine::DetectLineScripts(Pix* pix, std::vector<DetectionBox>* detections,
                                       std::vector<int32_t>* scripts,
                                       std::vector<DetectionBox>* pruned) {
  CHECK(script_detector_ != nullptr);
  if (detections->empty()) return true;
  std::vector<DetectionBox*> usable;
  for (DetectionBox& d : *detections) {
    // A detection with negative confidence isn't passed to the script detector but stays in the
    // list. The pointers lead into `*detections`, so that vector must not change size until
    // DetectScripts is done.
    if (d.confidence() >= 0) usable.push_back(&d);
  }
  if (!usable.empty() && !script_detector_->DetectScripts(pix, true, false, usable)) {
    LOG(ERROR) << "Script detection failed: " << 0 << " detections " << detections->size();
    return false;
  }
  scripts->clear();
  if (settings_.recognizer_script_size() == 0) return true;
  scripts->assign(detections->size(), 0);
  std::vector<size_t> unsupported;
  for (size_t i = 0; i < detections->size(); ++i) {
    const std::string& name = (*detections)[i].script();
    // Keeps index 0 from the assign above.
    if (name.empty()) continue;
    const int32_t r = RecognizerIndexForScript(name, settings_);
    if (r == -1) {
      unsupported.push_back(i);
    } else {
      (*scripts)[i] = r;
    }
  }
  VLOG(1) << "Unsupported script detections pruned: " << unsupported.size();
  // Erasing shifts what follows, so the highest index goes first. With 1 and 3 unsupported, 3 is
  // erased while 1 is still valid; in the other order, old 3 would have moved to 2. `pruned`
  // therefore receives them in reverse order. Erasing the same index from both vectors keeps them
  // parallel.
  for (auto it = unsupported.rbegin(); it != unsupported.rend(); ++it) {
    pruned->push_back((*detections)[*it]);
    detections->erase(detections->begin() + *it);
    scripts->erase(scripts->begin() + *it);
  }
  return true;
}

// Moves script and confidence from the words to the line's detection box. The table holds each
// script once, with its highest confidence among the words. A line without words gets an empty
// script and confidence -1.
void LexigramEngine::AssignLineScripts(std::vector<LineBox>* lines) const {
  for (LineBox& line : *lines) {
    std::vector<std::pair<std::string, float>> table;  // first-met order
    for (WordBox& word : *line.mutable_words()) {
      const std::string name = word.script();
      const float score = word.detection_confidence();
      auto it =
          std::find_if(table.begin(), table.end(), [&](const auto& e) { return e.first == name; });
      if (it == table.end()) {
        table.emplace_back(name, score);
      } else {
        it->second = std::max(it->second, score);
      }
      word.clear_script();
      word.clear_detection_confidence();
    }
    std::string chosen;
    float chosen_score = -1.0f;
    bool found = false;
    // The first supported script wins, not the most confident: Jpan at 0.6, met before Latn at
    // 0.9, is chosen if both have a recognizer. An empty script counts as supported, as
    // RecognizerIndexForScript gives it 0.
    for (const auto& [name, score] : table) {
      if (name.empty() || RecognizerIndexForScript(name, settings_) >= 0) {
        chosen = name;
        chosen_score = score;
        found = true;
        break;
      }
    }
    // No script has a recognizer, so the highest confidence decides, and the earlier entry wins a
    // tie. `!found` admits the first entry whatever its score.
    if (!found) {
      for (const auto& [name, score] : table) {
        if (!found || score > chosen_score) {
          chosen = name;
          chosen_score = score;
          found = true;
        }
      }
    }
    DetectionBox* d = line.mutable_detection_box();
    *d->mutable_box() = line.box();
    d->set_script(chosen);
    d->set_confidence(chosen_score);
  }
}

// Gives each pruned detection a line of its own, without words, after the existing lines. The
// nuggets are cleared in the copy only; `pruned` is unchanged.
void LexigramEngine::AppendPrunedDetectionsAsLines(const std::vector<DetectionBox>& pruned,
                                                   std::vector<LineBox>* lines) {
  for (const DetectionBox& d : pruned) {
    LineBox* line = &lines->emplace_back();
    *line->mutable_detection_box() = d;
    line->mutable_detection_box()->clear_nuggets();
    line->set_aux_value_a(0);
  }
}

}  // namespace scene
}  // namespace ocr
