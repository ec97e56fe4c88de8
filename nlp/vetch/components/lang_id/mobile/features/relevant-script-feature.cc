/*
 * Turns a sentence into the share of each script among its characters. Setup creates the detector
 * and reads the number of scripts, Init builds the feature type from that number, and Evaluate
 * needs both. Tokens are expected to carry one terminator character at either end, which is
 * skipped. The counters are local to Evaluate, so no counts pass from one sentence to the next.
 */
#include "nlp/vetch/components/lang_id/mobile/features/relevant-script-feature.h"

#include <vector>

#include "base/logging.h"
#include "util/utf8/unilib.h"

namespace nlp_vetch {
namespace mobile {
namespace lang_id {

bool RelevantScriptFeature::Setup(TaskContext* /*context*/) {
  std::string detector_name = GetParameter("script_detector_name");
  if (detector_name.empty()) detector_name = "tiny-script-detector";
  // Create returns a raw pointer; script_detector_ takes ownership and releases an earlier
  // detector if Setup runs again.
  script_detector_.reset(ScriptDetector::Create(detector_name));
  if (script_detector_ == nullptr) {
    LOG(ERROR) << "No script detector " << detector_name << " for " << FunctionName();
    return false;
  }
  num_supported_scripts_ = GetIntParameter("num_supported_scripts", 172);
  // A negative number would become a huge vector size in Evaluate. Zero is accepted and yields no
  // features.
  if (num_supported_scripts_ < 0) {
    LOG(ERROR) << "Bad num_supported_scripts " << num_supported_scripts_;
    return false;
  }
  return true;
}

bool RelevantScriptFeature::Init(TaskContext* /*context*/) {
  set_feature_type(new NumericFeatureType(FunctionName(), num_supported_scripts_));
  return true;
}

void RelevantScriptFeature::Evaluate(const WorkspaceSet& /*workspaces*/, const Sentence& sentence,
                                     FeatureVector* result) {
  std::vector<int> counts(num_supported_scripts_, 0);
  int total = 0;
  for (const std::string& token : sentence) {
    const char* const end = token.data() + token.size();
    const char* p = token.data();
    if (p == end) continue;
    p = unilib::OneCharLen(p);  // the "^"
    // For "^ab$" this looks at 'a' and 'b' and stops at '$', whose end is the token's end. A token
    // of terminators alone adds nothing.
    while (p < end) {
      const char* next = unilib::OneCharLen(p);
      if (next > end) break;  // a cut-off character is not looked at
      // The last character is the "$".
      if (next == end) break;
      const int script = script_detector_->GetScript(p, static_cast<int>(next - p));
      // Scripts outside the range are left out of `total` as well, so the weights still sum to 1.
      if (script >= 0 && script < num_supported_scripts_) {
        ++counts[script];
        ++total;
      }
      p = next;
    }
  }
  for (int script = 0; script < num_supported_scripts_; ++script) {
    if (counts[script] > 0) {
      // A positive count implies a positive `total`, so there is no division by zero. Counts of 3
      // and 1 give 0.75 and 0.25.
      const float weight = static_cast<float>(counts[script]) / static_cast<float>(total);
      result->add(feature_type(),
                  FloatFeatureValue(static_cast<uint32_t>(script), weight).discrete_value());
    }
  }
}

bool RegisterRelevantScriptFeature() {
  // Registration is tried once and its outcome kept, so a refusal is logged again on later calls.
  static const bool registered =
      FeatureFunction::Register("continuous-bag-of-relevant-scripts",
                                []() -> FeatureFunction* { return new RelevantScriptFeature; });
  if (!registered) LOG(ERROR) << "Problem registering continuous-bag-of-relevant-scripts";
  return registered;
}

}  // namespace lang_id
}  // namespace mobile
}  // namespace nlp_vetch
