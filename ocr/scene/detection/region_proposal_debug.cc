/*
 * Hands out one heap-allocated set of debug values, never destroyed, even at exit.
 */
#include "ocr/scene/detection/region_proposal_debug.h"

namespace ocr {
namespace scene {

RegionProposalDebugValues& RegionProposalDebug() {
  static RegionProposalDebugValues* values = new RegionProposalDebugValues;
  return *values;
}

}  // namespace scene
}  // namespace ocr
