// "continuous-bag-of-relevant-scripts": the relative frequencies of the
// scripts of the tokens' characters (terminators left out). Parameters:
// script_detector_name (default "tiny-script-detector") and
// num_supported_scripts (default 172); script numbers at or above the latter
// are not counted.
#ifndef NLP_VETCH_COMPONENTS_LANG_ID_MOBILE_FEATURES_RELEVANT_SCRIPT_FEATURE_H_
#define NLP_VETCH_COMPONENTS_LANG_ID_MOBILE_FEATURES_RELEVANT_SCRIPT_FEATURE_H_

#include <memory>

#include "nlp/vetch/components/common/mobile/feature-extractor.h"
#include "nlp/vetch/components/lang_id/mobile/script/script-detector.h"

namespace nlp_vetch {
namespace mobile {
namespace lang_id {

class RelevantScriptFeature : public FeatureFunction {
 public:
  // False (logged) when the detector is not registered or the number of
  // scripts is negative.
  bool Setup(TaskContext* context) override;
  bool Init(TaskContext* context) override;
  // One value {script, count / total} per counted script, in increasing order.
  void Evaluate(const WorkspaceSet& workspaces, const Sentence& sentence,
                FeatureVector* result) override;

 private:
  std::unique_ptr<ScriptDetector> script_detector_;
  int num_supported_scripts_ = 0;
};

// Registers "continuous-bag-of-relevant-scripts" once per process.
bool RegisterRelevantScriptFeature();

}  // namespace lang_id
}  // namespace mobile
}  // namespace nlp_vetch

#endif  // NLP_VETCH_COMPONENTS_LANG_ID_MOBILE_FEATURES_RELEVANT_SCRIPT_FEATURE_H_
