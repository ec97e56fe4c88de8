// A script detector maps one UTF-8 character to a script number. Detectors
// are created by name from the "script detector" registry and are stateless.
#ifndef NLP_VETCH_COMPONENTS_LANG_ID_MOBILE_SCRIPT_SCRIPT_DETECTOR_H_
#define NLP_VETCH_COMPONENTS_LANG_ID_MOBILE_SCRIPT_SCRIPT_DETECTOR_H_

#include "nlp/vetch/opensource/fel/registry.h"

namespace nlp_vetch {
namespace mobile {

class ScriptDetector : public RegisterableClass<ScriptDetector> {
 public:
  // `s` points to the first of `num_bytes` bytes (1 to 4) of one character.
  virtual int GetScript(const char* s, int num_bytes) const = 0;
  // The largest number GetScript yields.
  virtual int GetMaxScript() const = 0;
};
template <>
ComponentRegistry* RegisterableClass<ScriptDetector>::registry();

// Registrations, once per process; each call logs "Problem registering
// <name>" when the registration was refused. Called by the library's load-time
// initialiser.
bool RegisterApproxScriptDetector();

namespace lang_id {
bool RegisterTinyScriptDetector();
}  // namespace lang_id

}  // namespace mobile
}  // namespace nlp_vetch

#endif  // NLP_VETCH_COMPONENTS_LANG_ID_MOBILE_SCRIPT_SCRIPT_DETECTOR_H_
