// Proposal-like boxes for the tests and benchmarks of box merging: generated
// two-column pages of Latin text (the shared page builder), and per truth
// line the boxes a detector's heat map gives for it (the line's height and
// about as wide, every half height along the line, jittered by a pixel, in
// shuffled order). Not part of any deliverable.
#ifndef OCR_SCENE_DETECTION_TESTING_PROPOSAL_BOXES_H_
#define OCR_SCENE_DETECTION_TESTING_PROPOSAL_BOXES_H_

#include <stdint.h>

#include <memory>
#include <vector>

#include "ocr/scene/proto/image_portable.pb.h"
#include "ocr/scene/testing/page_builder.h"

namespace ocr {
namespace scene {
namespace testing {

// A width x height page with two columns of DejaVu Sans lines at `px`
// pixels, 150-px margins and a gutter of `gutter_sizes` font sizes. Null
// when the font cannot be opened.
std::unique_ptr<Page> TwoColumnPage(int32_t width, int32_t height, int32_t px,
                                    int32_t gutter_sizes);

// The proposal-like boxes of every truth line of `page`, shuffled; the same
// seed gives the same boxes.
std::vector<BoundingBox> ProposalBoxes(const Page& page, uint32_t seed);

}  // namespace testing
}  // namespace scene
}  // namespace ocr

#endif  // OCR_SCENE_DETECTION_TESTING_PROPOSAL_BOXES_H_
