/*
 * Turns a network heat map into box tensors in two passes. The first pass picks one anchor per
 * cell by score and counts the survivors, because that count fixes the tensor shapes before any
 * row is written. The second pass reads the regression channels of those survivors, computes the
 * geometry and writes rows densely from the front. Candidates rejected there shrink the number of
 * filled rows, not the tensors, so the prefilled tail stays visible to the caller.
 */
#include "ocr/scene/detection/tensorflow/tensor_detector_util.h"

#include <math.h>

#include <algorithm>
#include <cmath>

#include "base/logging.h"

namespace ocr {
namespace scene {
namespace {

// A cell that passed the threshold; x and y count cells, not pixels, and score is already in its
// output form.
struct Candidate {
  float score;
  int32_t x;
  int32_t y;
  int32_t anchor;
};

// Carries its own tile index because tiles without candidates are never stored, so list position
// and tile number can differ.
struct TileCandidates {
  int32_t tile;
  std::vector<Candidate> candidates;
};

}  // namespace

void DecodeHeatmap(const float* heatmap, const Dims<4>& dims, int32_t heatmap_stride,
                   const std::vector<float>& anchors_widths,
                   const std::vector<float>& anchors_heights, bool exp_box_size,
                   bool sigmoid_scores, float threshold, float max_center_shift,
                   float center_offset_x, float center_offset_y, std::vector<tf::Tensor>* outputs) {
  // Widths and heights are indexed by the same anchor number.
  CHECK_EQ(anchors_widths.size(), anchors_heights.size());
  const int heatmap_depth = dims.sizes[0];
  const int channels = kHeatmapChannelsPerAnchor;
  const int scales = static_cast<int>(anchors_widths.size());
  CHECK_EQ(heatmap_depth, channels * scales);
  CHECK_GT(threshold, 0);
  CHECK_LT(threshold, 1);
  // Inverse of the sigmoid, so raw channel values can be compared directly: 0.5 maps to 0, and 0.9
  // to about 2.2. The range checks above keep the logarithm's argument positive.
  const float logit_threshold = -logf(1.0f / threshold - 1.0f);

  const int64_t cstride = dims.strides[0];
  const int64_t xstride = dims.strides[1];
  const int64_t ystride = dims.strides[2];
  const int64_t mstride = dims.strides[3];
  auto at = [&](int m, int y, int x, int c) {
    return heatmap[m * mstride + y * ystride + x * xstride + c * cstride];
  };

  std::vector<TileCandidates> tiles;
  int64_t total = 0;
  for (int m = 0; m < dims.sizes[3]; ++m) {
    std::vector<Candidate> list;
    for (int y = 0; y < dims.sizes[2]; ++y) {
      for (int x = 0; x < dims.sizes[1]; ++x) {
        // Lowest finite float: a NaN or minus infinity score never compares greater, so a cell
        // holding nothing else keeps best_anchor at -1 and is skipped.
        float best = -3.4028235e38f;
        int best_anchor = -1;
        for (int a = 0; a < scales; ++a) {
          const float v = at(m, y, x, a * channels);
          if (v > best) {
            best = v;
            best_anchor = a;
          }
        }
        if (best_anchor < 0) continue;
        float score;
        if (sigmoid_scores) {
          // Strict comparison: a logit exactly at the threshold is dropped. The exponential is
          // evaluated only for cells that pass.
          if (!(best > logit_threshold)) continue;
          score = 1.0f / (1.0f + expf(-best));
        } else {
          if (!(best > threshold)) continue;
          score = best;
        }
        list.push_back({score, x, y, best_anchor});
      }
    }
    if (!list.empty()) {
      total += static_cast<int64_t>(list.size());
      tiles.push_back({m, std::move(list)});
    }
  }
  // One cell gives at most one candidate, so the count is bounded by the
  // heat map the caller allocated; the tensor checks the int32 range.
  CHECK_LE(total, INT32_MAX);
  const int32_t n = static_cast<int32_t>(total);
  tf::Tensor indices(tf::DT_INT32, {1, n});
  tf::Tensor scores(tf::DT_FLOAT, {1, n});
  tf::Tensor boxes(tf::DT_FLOAT, {1, n, 5});
  int32_t* index_data = indices.data<int32_t>();
  float* score_data = scores.data<float>();
  float* box_data = boxes.data<float>();
  if (n > 0) {
    // Rows that the second pass does not reach keep these values; tile -1 marks them as unused.
    std::fill(index_data, index_data + n, -1);
    std::fill(score_data, score_data + n, 0.0f);
    std::fill(box_data, box_data + static_cast<size_t>(n) * 5, 0.0f);
  }

  const float stride = static_cast<float>(heatmap_stride);
  int32_t r = 0;
  for (const TileCandidates& tile : tiles) {
    const int m = tile.tile;
    for (const Candidate& c : tile.candidates) {
      const int base = c.anchor * channels;
      const float dx = at(m, c.y, c.x, base + 1);
      const float dy = at(m, c.y, c.x, base + 2);
      // A NaN shift passes this comparison, but it makes left or top NaN and is rejected by the
      // finiteness test below.
      if (max_center_shift > 0 &&
          (std::fabs(dx) > max_center_shift || std::fabs(dy) > max_center_shift)) {
        continue;
      }
      const float fw = at(m, c.y, c.x, base + 3);
      const float fh = at(m, c.y, c.x, base + 4);
      float height, width;
      if (exp_box_size) {
        height = expf(fh) * anchors_heights[c.anchor];
        width = expf(fw) * anchors_widths[c.anchor];
      } else {
        height = fh * anchors_heights[c.anchor];
        width = fw * anchors_widths[c.anchor];
      }
      // The negated form also rejects NaN sizes, which a plain "less than 1" test would let
      // through.
      if (!(height >= 1.0f) || !(width >= 1.0f)) continue;
      // Only the centre is scaled by the stride; width and height are already in the anchors'
      // units. Column 3 with offset 0.5, no shift and stride 16 gives 56.
      const float cx = (static_cast<float>(c.x) + center_offset_x + dx) * stride;
      const float cy = (static_cast<float>(c.y) + center_offset_y + dy) * stride;
      const float cosine = at(m, c.y, c.x, base + 5);
      const float sine = at(m, c.y, c.x, base + 6);
      // Rotates the centre-to-corner offset (-width/2, -height/2) by the box angle. Centre (56,
      // 40) with size 40 x 10 gives (36, 35) unrotated, and (61, 20) for cosine 0 and sine 1.
      const float left = cx - (width / 2) * cosine + (height / 2) * sine;
      const float top = cy - (width / 2) * sine - (height / 2) * cosine;
      // Sizes from e^x and from configured scales can overflow; such a box
      // names no place in the tile.
      if (!std::isfinite(left) || !std::isfinite(top) || !std::isfinite(width) ||
          !std::isfinite(height)) {
        continue;
      }
      // The network's sine may stray slightly past 1 in magnitude, where asinf would return NaN.
      // Clamping affects only the angle; the corner above uses the raw value.
      float s = sine;
      if (!(s <= 1.0f)) {
        s = 1.0f;
      } else if (s < -1.0f) {
        s = -1.0f;
      }
      const float angle = static_cast<float>(static_cast<double>(asinf(s) * 180.0f) / M_PI);
      index_data[r] = m;
      score_data[r] = c.score;
      float* row = box_data + static_cast<size_t>(r) * 5;
      row[0] = left;
      row[1] = top;
      row[2] = width;
      row[3] = height;
      row[4] = angle;
      // Advances only for kept boxes, so r never exceeds n and rows stay ordered by tile, then
      // row, then column.
      ++r;
    }
  }
  VLOG(1) << "Produced " << r << " boxes";
  // Moved only after the last write through the raw data pointers; callers rely on this order of
  // the three tensors.
  outputs->push_back(std::move(indices));
  outputs->push_back(std::move(scores));
  outputs->push_back(std::move(boxes));
}

}  // namespace scene
}  // namespace ocr
