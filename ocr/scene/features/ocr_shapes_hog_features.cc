#include "ocr/scene/features/ocr_shapes_hog_features.h"

#include <cmath>

#include "allheaders.h"
#include "base/logging.h"
#include "ocr/scene/internal/image_util_common.h"
#include "ocr/scene/internal/leptonica_util.h"

namespace ocr {
namespace scene {
namespace {

// Models were trained with exactly these single-precision constants.
constexpr float kPi = 3.1415927f;
constexpr float kMaxAngle = 3.1415925f;

}  // namespace

void AccumulateShapesHog(int box_x, int box_y, int box_w, int box_h, int grad_width,
                         int grad_height, const float* grad_mag_array,
                         const float* grad_angle_array, int num_cells_x, int num_cells_y,
                         int num_angle_bins, std::vector<float>* hog) {
  CHECK(grad_mag_array != nullptr);
  CHECK(grad_angle_array != nullptr);
  CHECK_GE(box_x, 0);
  CHECK_GE(box_y, 0);
  CHECK_LE(box_x + box_w, grad_width);
  CHECK_LE(box_y + box_h, grad_height);
  CHECK_GT(num_cells_x, 0);
  CHECK_GT(num_cells_y, 0);
  CHECK_GT(num_angle_bins, 0);
  hog->assign(static_cast<size_t>(num_cells_x) * num_cells_y * num_angle_bins, 0.0f);
  const float cell_w = static_cast<float>(box_w) / num_cells_x;
  const float cell_h = static_cast<float>(box_h) / num_cells_y;
  const float x_end = static_cast<float>(box_x + box_w);
  const float y_end = static_cast<float>(box_y + box_h);
  for (int ic = 0; ic < num_cells_y; ++ic) {
    const float top = box_y + ic * cell_h;
    const float bottom = std::fmin(top + cell_h, y_end);
    const int r0 = static_cast<int>(std::floor(top));
    const int r1 = static_cast<int>(std::ceil(bottom)) - 1;
    const float first_row = std::fmin(cell_h, 1.0f - (top - r0));
    const float last_row = std::fmin(cell_h, bottom - r1);
    for (int jc = 0; jc < num_cells_x; ++jc) {
      const float left = box_x + jc * cell_w;
      const float right = std::fmin(left + cell_w, x_end);
      const int c0 = static_cast<int>(std::floor(left));
      const int c1 = static_cast<int>(std::ceil(right)) - 1;
      const float first_col = std::fmin(cell_w, 1.0f - (left - c0));
      const float last_col = std::fmin(cell_w, right - c1);
      const size_t base = (static_cast<size_t>(ic) * num_cells_x + jc) * num_angle_bins;
      for (int r = r0; r <= r1; ++r) {
        for (int c = c0; c <= c1; ++c) {
          // The last row and column count fully except in the cell's first
          // row and column: trained models depend on this weighting.
          float overlap = 1.0f;
          if (r == r0 || c == c0) {
            if (c == c0) overlap *= first_col;
            if (c == c1) overlap *= last_col;
            if (r == r0) overlap *= first_row;
            if (r == r1) overlap *= last_row;
          }
          CHECK_LE(overlap, 1.0);
          const size_t index = static_cast<size_t>(r) * grad_width + c;
          const float mag = grad_mag_array[index];
          CHECK_AS(!std::isnan(mag), "!MathLimits<float>::IsNaN(mag)")
              << "NaN found at grad_mag(" << c << ", " << r << ")";
          CHECK_AS(!std::isinf(mag), "!MathLimits<float>::IsInf(mag)")
              << "Inf found at grad_mag(" << c << ", " << r << ")";
          float theta = grad_angle_array[index];
          CHECK_AS(!std::isnan(theta), "!MathLimits<float>::IsNaN(theta)")
              << "NaN found at grad_angle(" << c << ", " << r << ")";
          CHECK_AS(!std::isinf(theta), "!MathLimits<float>::IsInf(theta)")
              << "Inf found at grad_angle(" << c << ", " << r << ")";
          if (theta > kMaxAngle) theta = 0.0f;
          const float mapped = theta * num_angle_bins / kPi;
          // floor without a library call (the baseline has no rounding
          // instruction); the angle is checked finite above.
          int binlow = static_cast<int>(mapped);
          if (static_cast<float>(binlow) > mapped) --binlow;
          const int binhigh = binlow + 1;
          CHECK(binlow >= 0 && base + binlow < hog->size())
              << "(ic * num_cells_x + jc) * num_angle_bins + binlow < hog->size()";
          CHECK_LT(base + (binhigh % num_angle_bins), hog->size())
              << "theta = " << theta << ", thetamapped = " << mapped;
          (*hog)[base + binlow] += (binhigh - mapped) * mag * overlap;
          (*hog)[base + (binhigh % num_angle_bins)] += (mapped - binlow) * mag * overlap;
        }
      }
    }
  }
}

OcrShapesHogFeatures::OcrShapesHogFeatures(const OcrFeaturesSettings& settings)
    : OcrFeatures(settings), hog_settings_(new OcrShapesHogFeaturesSettings) {
  if (settings.has_features_settings()) {
    CHECK(hog_settings_->ParseFromString(settings.features_settings()));
  }
  // Zero or negative grids would divide by zero or index nothing.
  CHECK_GT(hog_settings_->num_cells_x(), 0);
  CHECK_GT(hog_settings_->num_cells_y(), 0);
  CHECK_GT(hog_settings_->num_angle_bins(), 0);
}

bool OcrShapesHogFeatures::CalculateFeatures(Pix* pix, Pix* binary_pix, Box* box,
                                             std::vector<float>* features) {
  std::vector<float> mags, angles;
  ComputeGradients(pix, &mags, &angles);
  return CalculateFeaturesFromGradients(pix, box, mags, angles, features);
}

bool OcrShapesHogFeatures::CalculateFeaturesFromGradients(const Pix* pix, const Box* box,
                                                          const std::vector<float>& grad_mags,
                                                          const std::vector<float>& grad_angles,
                                                          std::vector<float>* features) {
  CHECK(box != nullptr);
  CHECK(pix != nullptr);
  const int width = pixGetWidth(const_cast<Pix*>(pix));
  const int height = pixGetHeight(const_cast<Pix*>(pix));
  CHECK_EQ(grad_mags.size(), static_cast<size_t>(width) * height);
  CHECK_EQ(grad_angles.size(), static_cast<size_t>(width) * height);
  const BoxPtr hog_box(boxClipToRectangle(const_cast<Box*>(box), width, height));
  CHECK(hog_box != nullptr);
  std::vector<float> hog;
  AccumulateShapesHog(hog_box->x, hog_box->y, hog_box->w, hog_box->h, width, height,
                      grad_mags.data(), grad_angles.data(), hog_settings_->num_cells_x(),
                      hog_settings_->num_cells_y(), hog_settings_->num_angle_bins(), &hog);
  float sum = 0.0f;
  for (float v : hog) sum += v;
  if (sum > 0.0f) {
    for (float& v : hog) v /= sum;
  }
  features->insert(features->end(), hog.begin(), hog.end());
  return true;
}

// Two start-up registrations of the same name from this file: the registry
// keeps the first.
REGISTER_OCR_FEATURES(OcrShapesHogFeatures, "./ocr/scene/features/ocr_shapes_hog_features");
REGISTER_OCR_FEATURES(OcrShapesHogFeatures, "./ocr/scene/features/ocr_shapes_hog_features");

}  // namespace scene
}  // namespace ocr
