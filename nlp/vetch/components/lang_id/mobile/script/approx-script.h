// The approximate Unicode script of a character, from a table of 359 code
// point ranges with script numbers in ICU's UScriptCode numbering. Code points
// of the common and inherited kinds (digits, punctuation, combining marks)
// and unassigned ones are in no range and give kUnknownScript.
#ifndef NLP_VETCH_COMPONENTS_LANG_ID_MOBILE_SCRIPT_APPROX_SCRIPT_H_
#define NLP_VETCH_COMPONENTS_LANG_ID_MOBILE_SCRIPT_APPROX_SCRIPT_H_

#include <stdint.h>

#include "nlp/vetch/components/lang_id/mobile/script/script-detector.h"

namespace nlp_vetch {
namespace mobile {

namespace approx_script_internal {

struct ScriptRange {
  int32_t first;  // inclusive
  int32_t last;   // inclusive
  uint8_t script;
};

// Sorted, disjoint ranges.
extern const ScriptRange kScriptRanges[];
extern const int kNumScriptRanges;
constexpr int kMaxScript = 184;
constexpr int kUnknownScript = 103;

// Script of a code point by binary search over the ranges.
int GetScriptOfCodepoint(int32_t codepoint);

}  // namespace approx_script_internal

class ApproxScriptDetector : public ScriptDetector {
 public:
  // Decodes by `num_bytes` alone, without checking continuation bytes; any
  // other length than 1 to 4 reads as code point 0.
  int GetScript(const char* s, int num_bytes) const override;
  int GetMaxScript() const override { return approx_script_internal::kMaxScript; }
};

}  // namespace mobile
}  // namespace nlp_vetch

#endif  // NLP_VETCH_COMPONENTS_LANG_ID_MOBILE_SCRIPT_APPROX_SCRIPT_H_
