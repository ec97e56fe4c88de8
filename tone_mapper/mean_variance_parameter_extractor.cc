/*
 * Turns six image planes into a record of per-tile statistics. Extract derives one validity mask
 * from the source luma, then sends each plane through PlaneAsMat and ComputeTileMeanStd with that
 * same mask, so corresponding tiles are judged by the same part of the picture. The source planes
 * then go through ComputeTileHistograms, which ignores the mask. Both measuring functions take
 * their rectangles from TileGrid, so means and histograms of a plane refer to the same tiles.
 */
#include "tone_mapper/mean_variance_parameter_extractor.h"

#include <algorithm>
#include <cmath>
#include <exception>
#include <opencv2/imgproc.hpp>

#include "base/logging.h"

namespace clipframe_tone_mapper {
namespace {

using face_beautification::ImageBuffer;

// One bin per byte value, and also the distance between the planes' sections in a cell.
constexpr int kBins = 256;
// Luma at or above this is too close to clipping to say anything.
constexpr int kNearWhite = 250;
// Below this fraction of valid pixels a tile is measured whole.
constexpr float kMinValidFraction = 0.1f;

// trunc(v) limited to [0, hi]; a value that is not a number gives 0.
int TruncIndex(float v, int hi) {
  // Written as a negated comparison because any comparison with NaN is false, which sends NaN here
  // along with the negatives.
  if (!(v >= 0.0f)) return 0;
  // The limit is tested in float, before the cast, since converting a float beyond the range of
  // int is undefined.
  if (v >= static_cast<float>(hi)) return hi;
  return std::min(static_cast<int>(v), hi);
}

bool SizeMatches(const ToneMapArray2D<float>& array, int rows, int cols) {
  return array.rows() == static_cast<uint64_t>(rows) && array.cols() == static_cast<uint64_t>(cols);
}

// The 256 bins of each source plane's tiles, scaled by the tile area, into
// bins [k*256, k*256+256) of the cells.
void ComputeTileHistograms(const cv::Mat& plane, int k, int rows, int cols,
                           ToneMapArray2D<HistogramCell>* histograms) {
  TileGrid grid(plane.size(), rows, cols);
  // The area keeps its fraction while tiles hold whole pixels, so a tile's bins can sum to
  // slightly less than 1.
  const float scale = 1.0f / grid.area();
  const int channels[] = {0};
  const int bins[] = {kBins};
  // The upper bound is exclusive: with 256 the bins are one value wide and 255 still gets counted.
  const float range[] = {0.0f, 256.0f};
  const float* ranges[] = {range};
  for (int r = 0; r < rows; ++r) {
    for (int c = 0; c < cols; ++c) {
      cv::Mat tile = plane(grid.Tile(r, c));
      cv::Mat hist;
      // The empty matrix is the mask argument, so black and near-white pixels count here even
      // where the means left them out.
      cv::calcHist(&tile, 1, channels, cv::Mat(), hist, 1, bins, ranges);
      float* out = (*histograms)[r][c].bins + k * kBins;
      for (int i = 0; i < kBins; ++i) out[i] = hist.at<float>(i) * scale;
    }
  }
}

}  // namespace

bool PlaneAsMat(const ImageBuffer* plane, cv::Mat* mat) {
  if (plane == nullptr || plane->data() == nullptr) {
    LOG(ERROR) << "The plane has no memory.";
    return false;
  }
  // A y stride below the width would make rows overlap, and an x stride other than 1 would mix in
  // bytes that are not neighbouring pixels of this plane.
  if (plane->channels() != 1 || plane->bytes_per_element() != 1 || plane->x_stride() != 1 ||
      plane->width() <= 0 || plane->height() <= 0 || plane->y_stride() < plane->width()) {
    LOG(ERROR) << "The plane is not an 8-bit single-channel image with dense rows.";
    return false;
  }
  *mat = cv::Mat(plane->height(), plane->width(), CV_8UC1, plane->data(),
                 static_cast<size_t>(plane->y_stride()));
  return true;
}

// Tile sizes stay fractional so that truncation does not add up from one tile start to the next.
TileGrid::TileGrid(cv::Size plane, int rows, int cols)
    : plane_(plane),
      tw_(static_cast<float>(plane.width) / static_cast<float>(cols)),
      th_(static_cast<float>(plane.height) / static_cast<float>(rows)) {}

// For 10 pixels in 4 columns tw is 2.5: the tiles start at 0, 2, 5 and 7 and are 2 wide, so pixels
// 4 and 9 belong to none.
cv::Rect TileGrid::Tile(int r, int c) const {
  // At very large sizes float rounding could push a tile one pixel out.
  int x = TruncIndex(static_cast<float>(c) * tw_, plane_.width);
  int y = TruncIndex(static_cast<float>(r) * th_, plane_.height);
  int width = std::min(TruncIndex(tw_, plane_.width), plane_.width - x);
  int height = std::min(TruncIndex(th_, plane_.height), plane_.height - y);
  return cv::Rect(x, y, width, height);
}

// The checks all come before the first write, so a false return leaves both arrays as they were.
bool ComputeTileMeanStd(const cv::Mat& plane, int rows, int cols, const cv::Mat& mask,
                        ToneMapArray2D<float>* mean, ToneMapArray2D<float>* deviation) {
  if (mean == nullptr || !SizeMatches(*mean, rows, cols)) {
    LOG(ERROR) << "The mean array size is not correct.";
    return false;
  }
  if (deviation != nullptr && !SizeMatches(*deviation, rows, cols)) {
    LOG(ERROR) << "The variance array size is not correct.";
    return false;
  }
  // Every tile must hold at least one pixel.
  if (plane.cols < cols || plane.rows < rows) {
    LOG(ERROR) << "The plane of " << plane.cols << "x" << plane.rows
               << " is smaller than the tile grid.";
    return false;
  }
  // This copies the header, not the pixels. When resizing is needed, cv::resize allocates a new
  // buffer for the different size, so the caller's mask stays intact for the next plane.
  cv::Mat plane_mask = mask;
  if (!mask.empty() && mask.size() != plane.size()) {
    cv::resize(mask, plane_mask, plane.size(), 0, 0, cv::INTER_LINEAR);
  }
  TileGrid grid(plane.size(), rows, cols);
  for (int r = 0; r < rows; ++r) {
    for (int c = 0; c < cols; ++c) {
      cv::Rect tile = grid.Tile(r, c);
      cv::Scalar m, s;
      bool masked = false;
      if (!plane_mask.empty()) {
        int valid = cv::countNonZero(plane_mask(tile));
        // Exactly a tenth is enough: 2560 valid pixels in a tile of area 25600 pass. The choice is
        // made per tile and per plane, so a chroma tile can differ from its luma tile after
        // resizing.
        masked = !(static_cast<float>(valid) / grid.area() < kMinValidFraction);
      }
      if (masked) {
        cv::meanStdDev(plane(tile), m, s, plane_mask(tile));
      } else {
        cv::meanStdDev(plane(tile), m, s);
      }
      (*mean)[r][c] = static_cast<float>(m[0]);
      if (deviation != nullptr) (*deviation)[r][c] = static_cast<float>(s[0]);
    }
  }
  return true;
}

MeanVarianceParameterExtractor::MeanVarianceParameterExtractor(int32_t rows, int32_t cols)
    : rows_(rows), cols_(cols) {
  // TileGrid divides by both counts.
  CHECK(rows > 0 && cols > 0) << "a tile grid needs rows and columns";
}

// A false return can leave *out partly filled: the record is replaced first, and planes measured
// before the failure keep their results.
bool MeanVarianceParameterExtractor::Extract(
    const ImageBuffer* source_y, const ImageBuffer* source_u, const ImageBuffer* source_v,
    const ImageBuffer* target_y, const ImageBuffer* target_u, const ImageBuffer* target_v,
    ToneMapParameters* out) const {
  if (out == nullptr) {
    LOG(ERROR) << "No parameter record to fill.";
    return false;
  }
  // OpenCV reports its own failures by throwing; they end here as false.
  try {
    *out = ToneMapParameters(rows_, cols_);

    cv::Mat mask;
    cv::Mat luma;
    // If source_y is refused here the mask stays empty, but the first step below refuses the same
    // plane again, so nothing gets measured unmasked because of it.
    if (use_luma_mask_ && PlaneAsMat(source_y, &luma)) {
      cv::bitwise_and(luma > 0, luma < kNearWhite, mask);
    }

    // The pointers lead into *out, so the record must have its final arrays before the steps are
    // built. A null deviation marks luma, for which the mean alone is kept.
    struct Step {
      const ImageBuffer* plane;
      ToneMapArray2D<float>* mean;
      ToneMapArray2D<float>* deviation;
      const char* failure;
    };
    const Step steps[] = {
        {source_y, &out->source_y_mean, nullptr, "Failed computing mean of source y"},
        {source_u, &out->source_u_mean, &out->source_u_std,
         "Failed computing mean/variance of source u"},
        {source_v, &out->source_v_mean, &out->source_v_std,
         "Failed computing mean/variance of source v"},
        {target_y, &out->target_y_mean, nullptr, "Failed computing mean of target y"},
        {target_u, &out->target_u_mean, &out->target_u_std,
         "Failed computing mean/variance of target u"},
        {target_v, &out->target_v_mean, &out->target_v_std,
         "Failed computing mean/variance of target v"},
    };
    for (const Step& step : steps) {
      cv::Mat plane;
      if (!PlaneAsMat(step.plane, &plane) ||
          !ComputeTileMeanStd(plane, rows_, cols_, mask, step.mean, step.deviation)) {
        LOG(ERROR) << step.failure;
        return false;
      }
    }

    // Without histograms the record is complete at this point.
    if (!compute_histograms_) return true;
    if (out->source_histograms.rows() != static_cast<uint64_t>(rows_) ||
        out->source_histograms.cols() != static_cast<uint64_t>(cols_)) {
      LOG(ERROR) << "The histograms array size is not correct.";
      LOG(ERROR) << "Failed computing histogram of source image";
      return false;
    }
    const ImageBuffer* sources[] = {source_y, source_u, source_v};
    // k selects the section of the cell: Y from bin 0, U from 256, V from 512.
    for (int k = 0; k < 3; ++k) {
      cv::Mat plane;
      PlaneAsMat(sources[k], &plane);  // measured above: cannot fail here
      ComputeTileHistograms(plane, k, rows_, cols_, &out->source_histograms);
    }
    return true;
  } catch (const std::exception& e) {
    LOG(ERROR) << "Failed computing tone map parameters: " << e.what();
    return false;
  }
}

}  // namespace clipframe_tone_mapper
