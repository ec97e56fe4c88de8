// Decoding of the detector network's heat map into rotated text boxes.
#ifndef OCR_SCENE_DETECTION_TENSORFLOW_TENSOR_DETECTOR_UTIL_H_
#define OCR_SCENE_DETECTION_TENSORFLOW_TENSOR_DETECTOR_UTIL_H_

#include <stdint.h>

#include <vector>

#include "ocr/scene/segmentation/compax_model_interface.h"
#include "ocr/scene/utils/tensor.h"

namespace ocr {
namespace scene {

// Channels per anchor: score, column shift, row shift, width factor, height
// factor, cosine and sine of the box angle.
constexpr int kHeatmapChannelsPerAnchor = 7;

// Per cell of every tile keeps the best-scoring anchor (ties: the lower one)
// when its score passes `score_threshold` (compared as a logit when
// `sigmoid_scores`, whose kept score is then the sigmoid) and turns its
// regression into a box in tile pixels. `heatmap` holds the values laid out
// by `dims` (sizes innermost first: depth, width, height, tiles; strides in
// elements). Appends three tensors to `outputs`, with N the number of cells
// kept: int32 {1, N} tile index within the batch, float {1, N} score, float
// {1, N, 5} left, top, width, height, angle (degrees about the top-left
// corner). Candidates whose box is narrower or lower than 1 pixel, whose
// centre moved more than `max_center_shift` cells (when that is above 0), or
// whose box values are not finite are dropped and leave trailing rows of
// tile -1, score 0 and a zero box.
// Fatal: anchor lists of different lengths, a depth other than 7 per anchor,
// a threshold outside (0, 1).
void DecodeHeatmap(const float* heatmap, const Dims<4>& dims, int32_t heatmap_stride,
                   const std::vector<float>& anchor_widths,
                   const std::vector<float>& anchor_heights, bool exp_box_size, bool sigmoid_scores,
                   float score_threshold, float max_center_shift, float center_offset_x,
                   float center_offset_y, std::vector<tf::Tensor>* outputs);

}  // namespace scene
}  // namespace ocr

#endif  // OCR_SCENE_DETECTION_TENSORFLOW_TENSOR_DETECTOR_UTIL_H_
