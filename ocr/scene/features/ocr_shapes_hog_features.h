// Histogram of oriented gradients over a grid of cells of a character box:
// each pixel votes with its gradient magnitude into the two orientation bins
// next to its angle, pixels on cell borders with the part of their area
// inside the cell; the descriptor is normalised to sum 1.
#ifndef OCR_SCENE_FEATURES_OCR_SHAPES_HOG_FEATURES_H_
#define OCR_SCENE_FEATURES_OCR_SHAPES_HOG_FEATURES_H_

#include <memory>
#include <vector>

#include "ocr/scene/features/ocr_features.h"
#include "ocr/scene/proto/feature_portable.pb.h"

namespace ocr {
namespace scene {

class OcrShapesHogFeatures : public OcrFeatures {
 public:
  explicit OcrShapesHogFeatures(const OcrFeaturesSettings& settings);

  // Gradients of the grey image, then CalculateFeaturesFromGradients.
  bool CalculateFeatures(Pix* pix, Pix* binary_pix, Box* box,
                         std::vector<float>* features) override;
  // `grad_mags` and `grad_angles` hold width x height values of `pix`,
  // row-major, angles in [0, pi]. The box is clipped to the image first (a
  // box wholly outside is fatal); appends the descriptor and returns true.
  virtual bool CalculateFeaturesFromGradients(const Pix* pix, const Box* box,
                                              const std::vector<float>& grad_mags,
                                              const std::vector<float>& grad_angles,
                                              std::vector<float>* features);

  const OcrShapesHogFeaturesSettings& hog_settings() const { return *hog_settings_; }

 private:
  std::unique_ptr<OcrShapesHogFeaturesSettings> hog_settings_;
};

// The descriptor of the box (x, y, w, h), inside a grad_width x grad_height
// gradient field, before normalisation: num_cells_y x num_cells_x x
// num_angle_bins votes in cell-row, cell-column, bin order.
void AccumulateShapesHog(int box_x, int box_y, int box_w, int box_h, int grad_width,
                         int grad_height, const float* grad_mag_array,
                         const float* grad_angle_array, int num_cells_x, int num_cells_y,
                         int num_angle_bins, std::vector<float>* hog);

}  // namespace scene
}  // namespace ocr

#endif  // OCR_SCENE_FEATURES_OCR_SHAPES_HOG_FEATURES_H_
