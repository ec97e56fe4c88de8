// A small script detector: twelve classes from the byte length and a few
// code point blocks (5 Greek, 6 Cyrillic, 7 Hebrew, 8 Arabic, 9 Hangul Jamo,
// 10 Hiragana, 11 Katakana; 1 to 4 any other character of that many bytes;
// 0 for a length outside 1 to 4).
#ifndef NLP_VETCH_COMPONENTS_LANG_ID_MOBILE_SCRIPT_TINY_SCRIPT_DETECTOR_H_
#define NLP_VETCH_COMPONENTS_LANG_ID_MOBILE_SCRIPT_TINY_SCRIPT_DETECTOR_H_

#include "nlp/vetch/components/lang_id/mobile/script/script-detector.h"

namespace nlp_vetch {
namespace mobile {
namespace lang_id {

class TinyScriptDetector : public ScriptDetector {
 public:
  int GetScript(const char* s, int num_bytes) const override;
  int GetMaxScript() const override { return 11; }
};

}  // namespace lang_id
}  // namespace mobile
}  // namespace nlp_vetch

#endif  // NLP_VETCH_COMPONENTS_LANG_ID_MOBILE_SCRIPT_TINY_SCRIPT_DETECTOR_H_
