// The region-proposal detector's step that turns the proposal boxes found on
// one image (a pyramid level, or the single scaled image) into text-line
// detections: box merging groups them into lines, and every line is brought
// back into the coordinates of the image given to the detector, checked
// against the size and score rules and given its confidence.
#ifndef OCR_SCENE_DETECTION_PROPOSAL_MERGING_H_
#define OCR_SCENE_DETECTION_PROPOSAL_MERGING_H_

#include <string>
#include <vector>

#include "ocr/scene/proto/detector_settings.pb.h"
#include "ocr/scene/proto/image_portable.pb.h"

struct Box;
struct Pix;

namespace ocr {
namespace scene {

// Appends one DetectionBox per accepted line to *detections.
// `scaled_pix` (not null) is the image the proposals were found on; its
// width scales the confidence. `boxes` are in its coordinates (relative to
// the region's cut when `region` is given, in working-image coordinates) and
// `scores` hold one score per box; both are reordered by box merging. `inv`
// is 1 / `scale`. `working_pix` is read only by the debug picture. `label`
// ("dom" or "nondom") names the debug files. A detection carries its line
// box, the confidence sum x width / (scaled width x height), one confidence
// component holding `scale`, and with the debug switch keep_member_boxes its
// member proposals (scaled back and moved) in `nuggets`.
void MergeProposals(const RegionProposalTextDetectorSettings& settings, Pix* scaled_pix,
                    const Box* region, Pix* working_pix, std::vector<BoundingBox>* boxes,
                    std::vector<float>* scores, std::vector<DetectionBox>* detections,
                    const std::string& label, float inv, float scale);

}  // namespace scene
}  // namespace ocr

#endif  // OCR_SCENE_DETECTION_PROPOSAL_MERGING_H_
