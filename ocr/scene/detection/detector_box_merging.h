// Box merging of the region-proposal detector: one image scale's small
// rotated boxes become text lines. The boxes are put in a fixed order, grouped
// into clusters (detector_box_clustering), every cluster is turned into one or
// more line boxes by robust line fitting (detector_line_fitting_util), and
// optionally small lines covered by others are dropped. Stateless.
#ifndef OCR_SCENE_DETECTION_DETECTOR_BOX_MERGING_H_
#define OCR_SCENE_DETECTION_DETECTOR_BOX_MERGING_H_

#include <stdint.h>

#include <vector>

#include "ocr/scene/proto/detector_settings.pb.h"
#include "ocr/scene/proto/image_portable.pb.h"

namespace ocr {
namespace scene {

// Fills *clusters (cleared first) and appends to *lines: element k of
// *clusters lists the indices into *boxes of the boxes line k was built from.
// *boxes is reordered in place first: by `confidences`, highest first and
// stable, when it holds one value per box (rewritten in the same order);
// otherwise shuffled by an MTRandom seeded with `random_seed`. Empty *boxes
// returns at once, leaving everything as it was. `confidences` may be null.
// The boxes lie in an image_width x image_height image.
void MergeBoxesIntoLines(const RegionProposalTextDetectorSettings& settings,
                         std::vector<BoundingBox>* boxes, std::vector<float>* confidences,
                         std::vector<std::vector<int32_t>>* clusters,
                         std::vector<BoundingBox>* lines, int32_t image_width,
                         int32_t image_height);

// Repeated line extraction from the boxes listed in *indices (consumed):
// up to `max_passes` least-median fits, each keeping the union of its inliers
// as a line when it is less than `max_union_height_ratio` mean heights high
// and going on with the outliers; once at most `min_ransac_boxes` indices are
// left, each becomes a line of its own. Appends to *clusters and *lines.
void ExtractLines(const std::vector<BoundingBox>& boxes,
                  const RegionProposalTextDetectorSettings& settings, std::vector<int32_t>* indices,
                  std::vector<std::vector<int32_t>>* clusters, std::vector<BoundingBox>* lines,
                  int32_t max_passes);

}  // namespace scene
}  // namespace ocr

#endif  // OCR_SCENE_DETECTION_DETECTOR_BOX_MERGING_H_
