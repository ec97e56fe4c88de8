/*
 * Turns the per-class scores of one classifier call into a script name for each detection. Init
 * validates the settings and builds the lookup tables that the passes then index without further
 * checks. DetectScripts classifies all detections at once, picks scripts with either the plain or
 * the logistic rule, and then runs the optional passes in a fixed order: dominant script, vertical
 * forms, upside-down turning. The passes communicate through the detections themselves, since each
 * reads the script, confidence or box left by the one before. The raw score vectors stay unchanged
 * throughout.
 */
#include "ocr/scene/recognition/script_detector.h"

#include <math.h>

#include <algorithm>
#include <string>
#include <utility>
#include <vector>

#include "Eigen/Core"
#include "base/logging.h"
#include "ocr/scene/classifiers/text_classifier.h"
#include "ocr/scene/public/box_util.h"

namespace ocr {
namespace scene {
namespace {

// These are compared with script names from the settings, so the spelling there must match
// exactly.
constexpr char kLatin[] = "latin";
constexpr char kCommon[] = "common";

// Width over height in floating point: a zero height gives infinity or NaN instead of a trap,
// which is why ApplyUpsideDown tests the height first.
float AspectRatio(const BoundingBox& box) {
  return static_cast<float>(box.width()) / static_cast<float>(box.height());
}

}  // namespace

ScriptDetector::ScriptDetector(const ScriptDetectorSettings& settings) : settings_(settings) {
  Init();
}

// Defined here and not in the header, where TextClassifier is only forward-declared: the
// unique_ptr needs the complete type to delete it.
ScriptDetector::~ScriptDetector() = default;

// Runs once from the constructor. The script index must be filled before the groups are resolved,
// because group members are given by name and looked up in it.
void ScriptDetector::Init() {
  script_classifier_.reset(
      GetTextClassifierFromSettings(settings_.classifier_name(), settings_.classifier_settings()));
  // An unknown classifier name ends here, so DetectScripts can use the pointer without a test.
  CHECK(script_classifier_ != nullptr);
  CHECK(settings_.scripts_size() >= 2);
  if (!settings_.use_score_multipliers()) {
    CHECK(settings_.thresholds_size() == 0 ||
          settings_.thresholds_size() == settings_.scripts_size());
    // Without one threshold per script the per-script values do not exist,
    // so a chosen group member would have no value of its own.
    CHECK(settings_.thresholds_size() == settings_.scripts_size());
  }
  for (int i = 0; i < settings_.scripts_size(); ++i) script_to_index_[settings_.scripts(i)] = i;
  for (const ScriptDetectorSettings::MergedClassifiers& group : settings_.merged_classifiers()) {
    // A group without members could never choose a script.
    CHECK(group.values_1_size() > 0);
    std::vector<int32_t> members;
    for (const std::string& script : group.values_1()) {
      CHECK(script_to_index_.find(script) != script_to_index_.end());
      members.push_back(script_to_index_[script]);
    }
    // Groups keep the order of the settings: entry g here belongs to merged_classifiers(g), and
    // ChooseScriptsPlain relies on that match.
    merged_indices_.push_back(std::move(members));
  }
  if (settings_.use_score_multipliers()) {
    CHECK(settings_.score_multipliers_size() == settings_.scripts_size());
    // The logistic rule reads thresholds(0) for each detection. A second threshold is optional, so
    // the count need not equal the number of scripts in this mode.
    CHECK(settings_.thresholds_size() > 0);
    score_weights_.assign(settings_.score_multipliers().begin(),
                          settings_.score_multipliers().end());
  }
}

int ScriptDetector::GetNumThreads() const {
  return script_classifier_ == nullptr ? 0 : script_classifier_->GetNumThreads();
}

void ScriptDetector::SetNumThreads(int num_threads) {
  if (script_classifier_ != nullptr) script_classifier_->SetNumThreads(num_threads);
}

// Wraps the detections in pointers and forwards to the other overload. The pointers stay valid
// because the vector is not resized during the call.
bool ScriptDetector::DetectScripts(const Pix* pix, bool set_confidence, bool add_script_scores,
                                   std::vector<DetectionBox>* detections) {
  std::vector<DetectionBox*> pointers;
  for (DetectionBox& d : *detections) pointers.push_back(&d);
  return DetectScripts(pix, set_confidence, add_script_scores, pointers);
}

bool ScriptDetector::DetectScripts(const Pix* pix, bool set_confidence, bool add_script_scores,
                                   const std::vector<DetectionBox*>& detections) {
  std::vector<const DetectionBox*> read_only(detections.begin(), detections.end());
  std::vector<std::vector<float>> scores;
  // Returning before any pass has run is what leaves the detections untouched on failure.
  if (!script_classifier_->ClassifyDetectionsPerClass(pix, read_only, &scores)) return false;
  const size_t num_detections = detections.size();
  CHECK(scores.size() == num_detections);
  // Every vector must hold an entry per script: classifier output is data.
  for (const std::vector<float>& s : scores) {
    // The choosing passes index the scores by script number without looking at the vector's
    // length, so a short vector has to stop here.
    CHECK_GE(s.size(), static_cast<size_t>(settings_.scripts_size()));
  }
  if (settings_.use_score_multipliers()) {
    ChooseScriptsLogistic(scores, set_confidence, add_script_scores, detections);
  } else {
    ChooseScriptsPlain(scores, set_confidence, add_script_scores, detections);
  }
  // Order matters: the dominant pass compares plain script names, so it must run before the
  // vertical pass appends a suffix to them. It also reads the confidence, which is the fresh score
  // with set_confidence and otherwise whatever the caller stored.
  if (settings_.param_11()) ApplyDominantScript(detections);
  if (settings_.values_20_size() > 0) ApplyVerticalScripts(scores, detections);
  if (settings_.upsidedown_classes_size() > 0) ApplyUpsideDown(scores, detections);
  return true;
}

// Builds one list of candidates per detection: first a value per script, then a value per group.
// The largest wins, and a winning group is resolved to one of its members. For thresholds of 0.9,
// scores 0.2, 0.4, 0.4 and a group of the last two with limit 0.5, the list is 0, 0, 0, 0.8: the
// group wins at index 3.
void ScriptDetector::ChooseScriptsPlain(const std::vector<std::vector<float>>& scores,
                                        bool set_confidence, bool add_script_scores,
                                        const std::vector<DetectionBox*>& detections) const {
  const int num_thresholds = settings_.thresholds_size();
  for (size_t i = 0; i < detections.size(); ++i) {
    DetectionBox* d = detections[i];
    const std::vector<float>& s = scores[i];
    const BoundingBox& b = d->box();
    std::vector<float> values;
    for (int k = 0; k < num_thresholds; ++k) {
      // A score equal to its threshold counts as 0. The multiplier applies after the threshold
      // test, and scripts beyond the end of the multiplier list keep their value.
      float v = s[k] > settings_.thresholds(k) ? s[k] : 0.0f;
      if (k < settings_.score_multipliers_size()) v *= settings_.score_multipliers(k);
      values.push_back(v);
      VLOG(1) << b.left() << " " << b.top() << " " << b.left() + b.width() << " "
              << b.top() + b.height() << " Script " << settings_.scripts(k) << " score " << s[k]
              << " threshold " << settings_.thresholds(k);
    }
    for (int g = 0; g < settings_.merged_classifiers_size(); ++g) {
      float sum = 0;
      // Groups add up raw scores, so members that each miss their own threshold can still win
      // together.
      for (int32_t m : merged_indices_[g]) sum += s[m];
      values.push_back(sum > settings_.merged_classifiers(g).param_2() ? sum : 0.0f);
    }
    if (values.empty()) continue;
    // max_element returns the first maximum, so on equal values an earlier script beats a later
    // one and a script beats a group.
    const int best =
        static_cast<int>(std::max_element(values.begin(), values.end()) - values.begin());
    int chosen = best;
    if (best >= num_thresholds) {
      chosen = -1;
      // The strict comparison keeps the earliest listed member among equal raw scores.
      float top = -1.0f;
      for (int32_t m : merged_indices_[best - num_thresholds]) {
        if (s[m] > top) {
          top = s[m];
          chosen = m;
        }
      }
    }
    // A group whose members all score -1 or less resolves to no member; its
    // detection keeps what it had.
    const float score = chosen >= 0 ? values[chosen] : 0.0f;
    // Written even when no script is chosen below, so a detection can keep its old script with a
    // confidence of 0.
    if (set_confidence) d->set_confidence(score);
    VLOG(1) << "Best script " << best << " score " << score;
    if (add_script_scores) {
      // Appends the raw scores, before thresholds and multipliers; entries already present are
      // kept.
      for (int k = 0; k < num_thresholds; ++k) d->add_filter_patches()->set_score(s[k]);
    }
    // With nothing above its threshold the best value is 0, and the previous script stays.
    if (values[best] > 0 && chosen >= 0) d->set_script(settings_.scripts(chosen));
  }
}

// Decides between the primary script, param_9, and the best of the others. Needs the
// score_weights_ that Init fills when use_score_multipliers is set. Unlike the plain rule it
// writes a script to each detection.
void ScriptDetector::ChooseScriptsLogistic(const std::vector<std::vector<float>>& scores,
                                           bool set_confidence, bool add_script_scores,
                                           const std::vector<DetectionBox*>& detections) const {
  const int num_scripts = settings_.scripts_size();
  const int n = static_cast<int>(detections.size());
  if (n == 0) return;
  // One column per detection, so a single product of the weight row with this matrix gives all the
  // logits.
  Eigen::MatrixXf m(num_scripts, n);
  for (int i = 0; i < n; ++i) {
    for (int k = 0; k < num_scripts; ++k) m(k, i) = scores[i][k];
  }
  const Eigen::Map<const Eigen::RowVectorXf> w(score_weights_.data(), num_scripts);
  const Eigen::RowVectorXf logits = (w * m).array() + settings_.param_7();
  // The logistic function of weighted sum plus param_7. With weights 1, 0, 0, an offset of -2 and
  // scores 4, 0, 0 the logit is 2 and p about 0.88.
  const Eigen::RowVectorXf p = (1.0f + (-logits.array()).exp()).inverse();
  const std::string& primary = settings_.param_9();
  for (int i = 0; i < n; ++i) {
    DetectionBox* d = detections[i];
    const std::vector<float>& s = scores[i];
    std::string script;
    float score = 0;
    if (p(i) > settings_.thresholds(0)) {
      script = primary;
      score = p(i);
    } else {
      std::string other;
      float other_score = -1.0f;
      for (int k = 0; k < num_scripts; ++k) {
        if (settings_.scripts(k) == primary) continue;
        if (s[k] > other_score) {
          other_score = s[k];
          other = settings_.scripts(k);
        }
      }
      // "common" is not reported as a script of its own here: the primary script takes its place,
      // but with the score of "common".
      if (other == kCommon) {
        script = primary;
        score = other_score;
      } else if (settings_.thresholds_size() >= 2 && other_score < settings_.thresholds(1)) {
        script = primary;
        score = p(i);
      } else {
        script = other;
        score = other_score;
      }
    }
    if (set_confidence) d->set_confidence(score);
    if (add_script_scores) {
      for (int k = 0; k < settings_.score_multipliers_size(); ++k) {
        d->add_filter_patches()->set_score(s[k]);
      }
    }
    d->set_script(script);
  }
}

// Weighs the scripts over the whole page, derives a short list of allowed ones and overwrites the
// script of each detection outside that list. Confidences are left as they are.
void ScriptDetector::ApplyDominantScript(const std::vector<DetectionBox*>& detections) const {
  std::map<std::string, float> weights;
  for (const DetectionBox* d : detections) {
    if (d->script().empty() || d->script() == kCommon) continue;
    if (!(d->confidence() > settings_.param_14())) continue;
    const float r = AspectRatio(d->box());
    // Folds the ratio to 1 or more, so a 100x10 and a 10x100 box both weigh 10: long lines count
    // more, whatever their direction.
    weights[d->script()] += r >= 1 ? r : 1 / r;
  }
  std::vector<std::pair<float, std::string>> pairs;
  for (const auto& [name, weight] : weights) pairs.emplace_back(weight, name);
  // Heaviest first. Equal weights fall back to the name in descending order, which makes the
  // result deterministic: "latin" comes before "greek".
  std::sort(pairs.begin(), pairs.end(), [](const auto& a, const auto& b) {
    if (a.first != b.first) return a.first > b.first;
    return a.second > b.second;
  });
  const float dominant_weight = pairs.empty() ? 0.0f : pairs[0].first;
  const std::string dominant = pairs.empty() ? std::string() : pairs[0].second;
  if (VLOG_IS_ON(1)) {
    std::string others;
    for (size_t i = 1; i < pairs.size(); ++i) {
      others += pairs[i].second + "=" + std::to_string(pairs[i].first) + " ";
    }
    VLOG(1) << "Dominant " << dominant << " score " << dominant_weight << " others " << others;
  }
  std::vector<std::string> allowed;
  if (!dominant.empty() && dominant_weight >= settings_.param_15()) {
    allowed.push_back(dominant);
    if (dominant == kLatin) {
      // Beside Latin a second script is allowed if it is heavy enough and stands out from the
      // third. With param_16 at 0.5, weights 10 and 6 pass since 6 > 5, but a third of 3.5 blocks
      // it since 6 is not above 7.
      if (pairs.size() >= 2 && pairs[1].first > settings_.param_16() * dominant_weight &&
          (pairs.size() == 2 || pairs[1].first > 2 * pairs[2].first)) {
        VLOG(1) << "Second dominant " << pairs[1].second << " score " << pairs[1].first;
        allowed.push_back(pairs[1].second);
      }
    } else if (settings_.param_13()) {
      allowed.push_back(kLatin);
    }
  } else {
    allowed.push_back(kLatin);
  }
  VLOG(1) << "Allowed scripts: " << allowed.size();
  for (DetectionBox* d : detections) {
    const bool keep = !d->script().empty() &&
                      std::find(allowed.begin(), allowed.end(), d->script()) != allowed.end();
    // The list has at least one entry on each path above: the dominant script, or Latin when none
    // is heavy enough. Detections with no script or with "common" are also renamed here.
    if (!keep) d->set_script(allowed[0]);
  }
}

// Compares the summed scores of two vertical classes with those of the remaining orientation
// classes, and adds a suffix to scripts listed in values_20.
void ScriptDetector::ApplyVerticalScripts(const std::vector<std::vector<float>>& scores,
                                          const std::vector<DetectionBox*>& detections) const {
  CHECK(settings_.upsidedown_classes_size() == 2);
  // The pair is the class just below the first upside-down class and the second upside-down class
  // itself: settings 3 and 4 give 2 and 4.
  const int vertical_a = settings_.upsidedown_classes(0) - 1;
  const int vertical_b = settings_.upsidedown_classes(1);
  for (size_t i = 0; i < detections.size(); ++i) {
    DetectionBox* d = detections[i];
    const BoundingBox& b = d->box();
    if (b.height() < settings_.param_17()) continue;
    const float ar = AspectRatio(b);
    if (!(ar >= settings_.param_19())) continue;
    CHECK(scores[i].size() > static_cast<size_t>(settings_.thresholds_size()));
    float vertical = 0, horizontal = 0;
    for (size_t k = settings_.thresholds_size(); k < scores[i].size(); ++k) {
      const int kk = static_cast<int>(k);
      if (kk == vertical_a || kk == vertical_b) {
        vertical += scores[i][k];
        VLOG(2) << "Vertical class " << k << " score " << scores[i][k];
      } else {
        horizontal += scores[i][k];
        VLOG(2) << "Horizontal class " << k << " score " << scores[i][k];
      }
    }
    const auto& forms = settings_.values_20();
    // Equal sums leave the script unchanged.
    if (vertical > horizontal &&
        std::find(forms.begin(), forms.end(), d->script()) != forms.end()) {
      d->set_script(d->script() + "_vertical");
      VLOG(1) << "Vertical script " << d->script();
    }
    VLOG(1) << "Detection " << i << " angle " << b.angle() << " height " << b.height()
            << " horizontal " << horizontal << " vertical " << vertical << " ar " << ar
            << " script " << d->script();
  }
}

// remainder gives -180 to 180, and the steps below move that to 0 up to 360. For -90 the result is
// 270 / 90 = 3; 359.9 rounds up to 4, which callers reduce modulo 4 to mean the same as 0.
int ScriptDetector::Quadrant(float angle) {
  float a = std::remainder(angle, 360.0f);
  if (a < -180) a += 360;
  if (a >= 180) a -= 360;
  if (a < 0) a += 360;
  return static_cast<int>(std::nearbyint(a / 90.0f));
}

// Collects evidence from lines large enough to judge, then decides which detections to turn,
// either per group of parallel lines or one by one. Deciding waits until all evidence is summed,
// since one line can change the outcome for its group.
void ScriptDetector::ApplyUpsideDown(const std::vector<std::vector<float>>& scores,
                                     const std::vector<DetectionBox*>& detections) const {
  const size_t n = detections.size();
  std::vector<int> quad(n);
  std::vector<bool> pos_quad(n);
  std::vector<float> upsidedown(n, 0.0f), upright(n, 0.0f);
  float pos_scores[2] = {0, 0}, neg_scores[2] = {0, 0};
  const auto& classes = settings_.upsidedown_classes();
  for (size_t i = 0; i < n; ++i) {
    const BoundingBox& b = detections[i]->box();
    quad[i] = Quadrant(b.angle());
    // Quadrants 0 and 1 are positive, 2 and 3 their opposites. Parity then separates the two line
    // directions: 0 pairs with 2, and 1 with 3.
    pos_quad[i] = (quad[i] % 4) < 2;
    const float ar = b.height() != 0 ? AspectRatio(b) : 0.0f;
    if (b.height() >= settings_.param_17() && ar >= settings_.param_19()) {
      CHECK(scores[i].size() > static_cast<size_t>(settings_.thresholds_size()));
      for (size_t k = settings_.thresholds_size(); k < scores[i].size(); ++k) {
        if (std::find(classes.begin(), classes.end(), static_cast<int>(k)) != classes.end()) {
          upsidedown[i] += scores[i][k];
        } else {
          upright[i] += scores[i][k];
        }
      }
      // Tall and long lines weigh more, with the height part capped at 1. If param_18 were 40, a
      // 100x20 line would weigh 0.5 * 5 = 2.5.
      const float score_factor =
          std::min(static_cast<float>(b.height()) / settings_.param_18(), 1.0f) * ar;
      const int parity = (quad[i] % 4) % 2;
      // An upright line in a positive quadrant and an upside-down line in a negative one both
      // support the positive direction, so each adds to the same sum.
      pos_scores[parity] += (pos_quad[i] ? upright[i] : upsidedown[i]) * score_factor;
      neg_scores[parity] += (pos_quad[i] ? upsidedown[i] : upright[i]) * score_factor;
      VLOG(1) << "Detection " << i << " angle " << b.angle() << " height " << b.height()
              << " pos_quad " << pos_quad[i] << " upright " << upright[i] << " upsidedown "
              << upsidedown[i] << " ar " << ar << " score_factor " << score_factor;
    }
  }
  std::vector<bool> turn(n, false);
  if (settings_.param_12()) {
    for (int parity = 0; parity < 2; ++parity) {
      const bool is_positive = pos_scores[parity] > neg_scores[parity];
      VLOG(1) << "Quad " << parity << " is_positive " << is_positive << " pos_scores "
              << pos_scores[parity] << " neg_scores " << neg_scores[parity];
      for (size_t i = 0; i < n; ++i) {
        // Turns the lines that disagree with their group's direction, including small ones that
        // gave no evidence themselves.
        if (quad[i] % 2 == parity && pos_quad[i] != is_positive) turn[i] = true;
      }
    }
  } else {
    // Without grouping each line decides for itself; one without evidence has 0 on both sides and
    // stays.
    for (size_t i = 0; i < n; ++i) turn[i] = upsidedown[i] > upright[i];
  }
  for (size_t i = 0; i < n; ++i) {
    if (!turn[i]) continue;
    DetectionBox* d = detections[i];
    // A group can also turn a detection without a box, so explicit zeros are stored before the
    // corners are shifted.
    if (!d->has_box()) {
      BoundingBox* zero = d->mutable_box();
      zero->set_left(0);
      zero->set_top(0);
      zero->set_width(0);
      zero->set_height(0);
    }
    ShiftBoundingBoxCorners(2, d->mutable_box());
    // The stored image is turned by the image-string codec, which this
    // configuration does not have: its bytes stay, marked present.
    d->set_image(d->image());
    VLOG(1) << "Detection " << i << " upsidedown " << upsidedown[i];
  }
}

}  // namespace scene
}  // namespace ocr
