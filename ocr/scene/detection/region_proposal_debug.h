// The region-proposal detector's process-wide debug values. Nothing in the
// library sets them: they stay empty and false unless a test or a developer's
// tool sets them before a detection, and with them unset no debug image is
// made or written.
#ifndef OCR_SCENE_DETECTION_REGION_PROPOSAL_DEBUG_H_
#define OCR_SCENE_DETECTION_REGION_PROPOSAL_DEBUG_H_

#include <string>

namespace ocr {
namespace scene {

struct RegionProposalDebugValues {
  // File name prefixes of the detection and proposal debug images.
  std::string detection_debug_prefix;
  std::string proposal_debug_prefix;
  // Keep each line's proposal boxes in the detection's member boxes.
  bool keep_member_boxes = false;
  // Hand the proposal picture to the debug image dump.
  bool show_proposal_debug = false;
  // Number of the next debug image; grows by one per written detection image.
  int debug_image_counter = 0;
};

// The one set of values of the process. Not synchronised: the detector runs
// under the engine's mutex.
RegionProposalDebugValues& RegionProposalDebug();

}  // namespace scene
}  // namespace ocr

#endif  // OCR_SCENE_DETECTION_REGION_PROPOSAL_DEBUG_H_
