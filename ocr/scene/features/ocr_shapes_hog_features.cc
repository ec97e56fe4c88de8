#include "ocr/scene/features/ocr_shapes_hog_features.h"

#include <cmath>
#include <cstdint>
#include <cstring>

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

// The pixels one cell covers along an axis: rows (or columns) `first` to
// `last`, and the part of the first and of the last that lies in the cell.
// Both accumulation paths take their cells from here, so they weigh alike.
struct CellSpan {
  int first;
  int last;
  float first_part;
  float last_part;
};

CellSpan SpanOfCell(int cell, float cell_size, int box_start, float box_end) {
  const float start = box_start + cell * cell_size;
  const float end = std::fmin(start + cell_size, box_end);
  CellSpan span;
  span.first = static_cast<int>(std::floor(start));
  span.last = static_cast<int>(std::ceil(end)) - 1;
  span.first_part = std::fmin(cell_size, 1.0f - (start - span.first));
  span.last_part = std::fmin(cell_size, end - span.last);
  return span;
}

// Each pixel's vote with the checks on it, cell by cell: the path for
// gradients with a value that is not finite or whose bin falls outside
// [0, num_angle_bins), so that such input fails (or, for a bin of exactly
// num_angle_bins, votes) just where and as it always has. `*hog` is zeroed.
void AccumulateCheckingEachPixel(int box_x, int box_y, int box_w, int box_h, int grad_width,
                                 const float* grad_mag_array, const float* grad_angle_array,
                                 int num_cells_x, int num_cells_y, int num_angle_bins,
                                 std::vector<float>* hog) {
  const float cell_w = static_cast<float>(box_w) / num_cells_x;
  const float cell_h = static_cast<float>(box_h) / num_cells_y;
  const float x_end = static_cast<float>(box_x + box_w);
  const float y_end = static_cast<float>(box_y + box_h);
  for (int ic = 0; ic < num_cells_y; ++ic) {
    const CellSpan rows = SpanOfCell(ic, cell_h, box_y, y_end);
    const int r0 = rows.first, r1 = rows.last;
    const float first_row = rows.first_part, last_row = rows.last_part;
    for (int jc = 0; jc < num_cells_x; ++jc) {
      const CellSpan cols = SpanOfCell(jc, cell_w, box_x, x_end);
      const int c0 = cols.first, c1 = cols.last;
      const float first_col = cols.first_part, last_col = cols.last_part;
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

// Lanes of four (a cast between the two reinterprets the bits).
typedef float Floats4 __attribute__((vector_size(16)));
typedef int32_t Ints4 __attribute__((vector_size(16)));
constexpr int32_t kExponent = 0x7f800000;

// A pixel's two votes before the cell's coverage weight: bin `low` gets
// `to_low`, the next bin (cyclically) `to_high`.
struct PixelVote {
  std::vector<int32_t> low;
  std::vector<float> to_low, to_high;
};

// The votes of every pixel of the box, row-major, in the arithmetic of the
// checked path: ((low + 1) - a) * m and (a - low) * m with a = theta * D / pi.
// Four pixels a step in vector lanes (the same single-precision operations,
// one rounding each), the row's rest one by one. Returns false when a value
// is not finite or a bin is outside [0, D).
bool ComputeVotes(int box_x, int box_y, int box_w, int box_h, int grad_width,
                  const float* grad_mag_array, const float* grad_angle_array, int num_angle_bins,
                  PixelVote* votes) {
  const size_t n = static_cast<size_t>(box_w) * box_h;
  votes->low.resize(n);
  votes->to_low.resize(n);
  votes->to_high.resize(n);
  const float bins = static_cast<float>(num_angle_bins);
  uint32_t bad = 0;
  Ints4 bad4 = {0, 0, 0, 0};
  for (int r = 0; r < box_h; ++r) {
    const size_t in = static_cast<size_t>(box_y + r) * grad_width + box_x;
    const float* mags = grad_mag_array + in;
    const float* angles = grad_angle_array + in;
    const size_t out = static_cast<size_t>(r) * box_w;
    int32_t* low = votes->low.data() + out;
    float* to_low = votes->to_low.data() + out;
    float* to_high = votes->to_high.data() + out;
    int c = 0;
    for (; c + 4 <= box_w; c += 4) {
      Floats4 mag, theta;
      std::memcpy(&mag, mags + c, sizeof(mag));
      std::memcpy(&theta, angles + c, sizeof(theta));
      const Ints4 mag_bits = (Ints4)mag;
      Ints4 theta_bits = (Ints4)theta;
      bad4 |= ((mag_bits & kExponent) == kExponent) | ((theta_bits & kExponent) == kExponent);
      theta_bits &= ~(theta > kMaxAngle);
      theta = (Floats4)theta_bits;
      const Floats4 mapped = theta * bins / kPi;
      const Ints4 in_range = (mapped >= 0.0f) & (mapped < bins);
      const Ints4 kept_bits = (Ints4)mapped & in_range;
      const Ints4 binlow = __builtin_convertvector((Floats4)kept_bits, Ints4);
      bad4 |= ~in_range | (binlow >= num_angle_bins);
      const Floats4 to_low4 = (__builtin_convertvector(binlow + 1, Floats4) - mapped) * mag;
      const Floats4 to_high4 = (mapped - __builtin_convertvector(binlow, Floats4)) * mag;
      std::memcpy(low + c, &binlow, sizeof(binlow));
      std::memcpy(to_low + c, &to_low4, sizeof(to_low4));
      std::memcpy(to_high + c, &to_high4, sizeof(to_high4));
    }
    for (; c < box_w; ++c) {
      const float mag = mags[c];
      float theta = angles[c];
      uint32_t mag_bits, theta_bits;
      std::memcpy(&mag_bits, &mag, sizeof(mag));
      std::memcpy(&theta_bits, &theta, sizeof(theta));
      // An all-ones exponent: infinity or NaN.
      bad |= static_cast<uint32_t>((mag_bits & 0x7f800000u) == 0x7f800000u) |
             static_cast<uint32_t>((theta_bits & 0x7f800000u) == 0x7f800000u);
      theta = theta > kMaxAngle ? 0.0f : theta;
      const float mapped = theta * bins / kPi;
      // Truncation is the floor for the bins kept; a negative or too large
      // value sends the box to the checked path.
      const bool in_range = (mapped >= 0.0f) & (mapped < bins);
      const int32_t binlow = static_cast<int32_t>(in_range ? mapped : 0.0f);
      bad |= static_cast<uint32_t>(!in_range) | static_cast<uint32_t>(binlow >= num_angle_bins);
      low[c] = binlow;
      to_low[c] = (static_cast<float>(binlow + 1) - mapped) * mag;
      to_high[c] = (mapped - static_cast<float>(binlow)) * mag;
    }
  }
  for (int lane = 0; lane < 4; ++lane) bad |= static_cast<uint32_t>(bad4[lane]);
  return bad == 0;
}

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
  // The votes of character-sized boxes stay allocated per thread between
  // calls; a larger box gets scratch of its own, so that no thread keeps a
  // whole line's worth.
  constexpr int64_t kKeptVotes = 16384;
  thread_local PixelVote kept;
  PixelVote own;
  PixelVote& votes = int64_t{box_w} * box_h <= kKeptVotes ? kept : own;
  if (box_w <= 0 || box_h <= 0 ||
      !ComputeVotes(box_x, box_y, box_w, box_h, grad_width, grad_mag_array, grad_angle_array,
                    num_angle_bins, &votes)) {
    AccumulateCheckingEachPixel(box_x, box_y, box_w, box_h, grad_width, grad_mag_array,
                                grad_angle_array, num_cells_x, num_cells_y, num_angle_bins, hog);
    return;
  }
  // The cells as in the checked path; each bin receives its votes in the same
  // order, so the sums are the same floats. A weight of 1 leaves a vote as it
  // is, so only the cell's first row and column are multiplied.
  const float cell_w = static_cast<float>(box_w) / num_cells_x;
  const float cell_h = static_cast<float>(box_h) / num_cells_y;
  const float x_end = static_cast<float>(box_x + box_w);
  const float y_end = static_cast<float>(box_y + box_h);
  const int last_bin = num_angle_bins - 1;
  for (int ic = 0; ic < num_cells_y; ++ic) {
    const CellSpan rows = SpanOfCell(ic, cell_h, box_y, y_end);
    const int r0 = rows.first, r1 = rows.last;
    const float first_row = rows.first_part, last_row = rows.last_part;
    for (int jc = 0; jc < num_cells_x; ++jc) {
      const CellSpan cols = SpanOfCell(jc, cell_w, box_x, x_end);
      const int c0 = cols.first, c1 = cols.last;
      const float first_col = cols.first_part, last_col = cols.last_part;
      float* cell = hog->data() + (static_cast<size_t>(ic) * num_cells_x + jc) * num_angle_bins;
      for (int r = r0; r <= r1; ++r) {
        // Pixel column c of the image is entry c - box_x of the row.
        const size_t row = static_cast<size_t>(r - box_y) * box_w;
        const int32_t* low = votes.low.data() + row;
        const float* to_low = votes.to_low.data() + row;
        const float* to_high = votes.to_high.data() + row;
        if (r == r0) {
          for (int c = c0; c <= c1; ++c) {
            float overlap = 1.0f;
            if (c == c0) overlap *= first_col;
            if (c == c1) overlap *= last_col;
            overlap *= first_row;
            if (r == r1) overlap *= last_row;
            CHECK_LE(overlap, 1.0);
            const int b = low[c - box_x];
            cell[b] += to_low[c - box_x] * overlap;
            cell[b == last_bin ? 0 : b + 1] += to_high[c - box_x] * overlap;
          }
          continue;
        }
        if (c0 > c1) continue;
        float overlap = first_col;
        if (c0 == c1) overlap *= last_col;
        if (r == r1) overlap *= last_row;
        CHECK_LE(overlap, 1.0);
        const int b = low[c0 - box_x];
        cell[b] += to_low[c0 - box_x] * overlap;
        cell[b == last_bin ? 0 : b + 1] += to_high[c0 - box_x] * overlap;
        for (int c = c0 + 1; c <= c1; ++c) {
          const int bin = low[c - box_x];
          cell[bin] += to_low[c - box_x];
          cell[bin == last_bin ? 0 : bin + 1] += to_high[c - box_x];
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
