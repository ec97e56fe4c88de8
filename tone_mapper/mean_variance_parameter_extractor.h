// Tile means and standard deviations of luma and chroma, measured over the
// pixels whose source luma is neither black nor near white, where enough of
// them exist, and the source planes' per-tile histograms.
#ifndef TONE_MAPPER_MEAN_VARIANCE_PARAMETER_EXTRACTOR_H_
#define TONE_MAPPER_MEAN_VARIANCE_PARAMETER_EXTRACTOR_H_

#include <stdint.h>

#include <opencv2/core.hpp>

#include "tone_mapper/parameter_extractor.h"

namespace clipframe_tone_mapper {

class MeanVarianceParameterExtractor : public ParameterExtractor {
 public:
  // A grid of rows x cols tiles; both must be positive.
  MeanVarianceParameterExtractor(int32_t rows, int32_t cols);

  // Per tile: the means of both lumas, the means and deviations of the four
  // chroma planes, and the source histograms. A plane that is null, not
  // 8-bit single-channel with x stride 1 and y stride at least its width, or
  // smaller than the grid in either direction is refused, logging one of
  // "Failed computing mean of source y", "Failed computing mean/variance of
  // source u", ... "Failed computing mean/variance of target v".
  bool Extract(const face_beautification::ImageBuffer* source_y,
               const face_beautification::ImageBuffer* source_u,
               const face_beautification::ImageBuffer* source_v,
               const face_beautification::ImageBuffer* target_y,
               const face_beautification::ImageBuffer* target_u,
               const face_beautification::ImageBuffer* target_v,
               ToneMapParameters* out) const override;

 private:
  int32_t rows_;
  int32_t cols_;
  bool compute_histograms_ = true;
  bool use_luma_mask_ = true;
};

// Views an 8-bit single-channel plane with x stride 1 as a matrix over its
// memory (no copy; the plane must outlive the matrix). False, logging why,
// for anything else.
bool PlaneAsMat(const face_beautification::ImageBuffer* plane, cv::Mat* mat);

// The tile grid of a plane: th = height/rows and tw = width/cols in float;
// tile (r, c) starts at (trunc(c tw), trunc(r th)) and is trunc(tw) x
// trunc(th) pixels, kept inside the plane.
class TileGrid {
 public:
  TileGrid(cv::Size plane, int rows, int cols);
  cv::Rect Tile(int r, int c) const;
  // tw x th: the area that valid fractions and histograms are taken over.
  float area() const { return tw_ * th_; }

 private:
  cv::Size plane_;
  float tw_;
  float th_;
};

// For each tile (r, c) of `plane`, the mean (and, when `deviation` is not
// null, the population standard deviation) into [r][c]. With a non-empty
// mask (resized bilinearly to the plane's size when it differs), a tile is
// measured over its mask's non-zero pixels when they make at least a tenth
// of the tile's area, and unmasked otherwise. Returns false, logging at
// ERROR, when an array is not rows x cols ("The mean array size is not
// correct.", "The variance array size is not correct.") or the plane is
// smaller than the grid.
bool ComputeTileMeanStd(const cv::Mat& plane, int rows, int cols, const cv::Mat& mask,
                        ToneMapArray2D<float>* mean, ToneMapArray2D<float>* deviation);

}  // namespace clipframe_tone_mapper

#endif  // TONE_MAPPER_MEAN_VARIANCE_PARAMETER_EXTRACTOR_H_
