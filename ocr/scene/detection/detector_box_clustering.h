// Clustering of one image scale's boxes into candidate text lines, in two
// phases. First every box votes for the line through its centre along its own
// orientation in an (angle, distance) accumulator; a box whose vote brings a
// bin to `min_line_boxes` seeds a line, which is traced both ways through a
// grid of cells, and a long enough chain becomes a line whose boxes leave the
// vote. Then the boxes on no line are joined by union-find when they overlap
// along x, lie close across the line and have similar heights.
//
// The result depends on the order of the boxes (votes grow with the boxes
// seen so far) and never on a hash map's order.
#ifndef OCR_SCENE_DETECTION_DETECTOR_BOX_CLUSTERING_H_
#define OCR_SCENE_DETECTION_DETECTOR_BOX_CLUSTERING_H_

#include <stdint.h>

#include <vector>

#include "ocr/scene/proto/detector_settings.pb.h"
#include "ocr/scene/proto/image_portable.pb.h"

namespace ocr {
namespace scene {

// Replaces *clusters with the clusters of box indices: the traced lines in
// the order found (members ascending; a box may be on several), then one
// cluster per group of the remaining boxes, ordered by their smallest member
// (members ascending). `boxes` must not be empty and lie in an image_width x
// image_height image. `cluster_by_textflow` is not available and stops the
// process with "Unsupported".
void ClusterBoxes(const std::vector<BoundingBox>& boxes,
                  const RegionProposalTextDetectorSettings& settings, int32_t image_width,
                  int32_t image_height, std::vector<std::vector<int32_t>>* clusters);

}  // namespace scene
}  // namespace ocr

#endif  // OCR_SCENE_DETECTION_DETECTOR_BOX_CLUSTERING_H_
