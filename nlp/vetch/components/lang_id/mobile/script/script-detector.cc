/*
 * Defines the process-wide list of script detectors, made on first use and never destroyed, so
 * late lookups still work.
 */
#include "nlp/vetch/components/lang_id/mobile/script/script-detector.h"

namespace nlp_vetch {
namespace mobile {

template <>
ComponentRegistry* RegisterableClass<ScriptDetector>::registry() {
  static ComponentRegistry* const registry = new ComponentRegistry("script detector");
  return registry;
}

}  // namespace mobile
}  // namespace nlp_vetch
