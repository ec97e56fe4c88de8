/*
 * Shrinks a symbol's box to where its gradients are strong, then computes the features of several
 * member extractors on that tighter box. Row and column sums of gradient magnitude give the
 * profiles that FindProfileExtent trims. The gradients sit in a cache that PreprocessFeatures
 * fills for an image, that alignment, the statistics and the HOG member share, and that
 * ClearPreprocessedFeatures must empty before the image is freed. Without preprocessing the
 * results still come, but each call computes the gradients anew.
 */
#include "ocr/scene/features/aligned_features.h"

#include <algorithm>
#include <cmath>
#include <string>

#include "allheaders.h"
#include "base/logging.h"
#include "ocr/scene/features/ocr_shapes_hog_features.h"
#include "ocr/scene/internal/image_util_common.h"
#include "ocr/scene/internal/leptonica_util.h"
#include "ocr/scene/public/box_util.h"

namespace ocr {
namespace scene {

// Finds the stretch of lines that holds the main mass of a non-negative profile. The profile is
// clipped, scaled to mean 1 and smoothed; low valleys on either side of the half-mass point then
// cut off neighbours, and the ends move inward past lines at or below `threshold`. If no line
// exceeds it, the result is empty: *first is n and *last is n - 1.
void FindProfileExtent(std::vector<float> values, bool widest, float window, float threshold,
                       float valley, float clip, int* first, int* last) {
  const int num_lines = static_cast<int>(values.size());
  CHECK_GT(num_lines, 0);
  const int n = num_lines;
  float sum = 0.0f;
  for (float v : values) sum += v;
  // Caps a line at `clip` times the mean, so one strong stroke cannot dominate. With clip 2, {0,
  // 2, 8, 2} has limit 6 and becomes {0, 2, 6, 2}; scaling by 4 / 10 gives {0, 0.8, 2.4, 0.8}. The
  // thresholds are thus relative to the mean line.
  const float limit = sum * clip / n;
  float clipped_sum = 0.0f;
  for (float& v : values) {
    v = std::min(v, limit);
    clipped_sum += v;
  }
  // The floor avoids dividing by zero on a flat image area, whose profile stays all zero.
  const float norm = n / std::max(clipped_sum, 1e-8f);
  for (float& v : values) v *= norm;
  std::vector<float> s = values;
  // Half the smoothing window in lines: window 0.25 and n = 20 give 2, a mean over five lines. At
  // the ends the window shrinks, and the sum is divided by the lines really in it.
  const int g = static_cast<int>(window * 0.5f * n);
  if (g > 0) {
    for (int k = 0; k < n; ++k) {
      const int lo = std::max(0, k - g);
      const int hi = std::min(n, k + g + 1);
      float acc = 0.0f;
      for (int i = lo; i < hi; ++i) acc += values[i];
      s[k] = acc / (hi - lo);
    }
  }
  std::vector<float> cumulative(n);
  float running = 0.0f;
  for (int k = 0; k < n; ++k) cumulative[k] = running += s[k];
  const float half = 0.5f * cumulative[n - 1];
  // Reads both neighbours, so m must lie in 1..n-2; a flat low stretch counts as a valley too.
  auto is_valley = [&](int m) { return s[m - 1] >= s[m] && s[m] <= s[m + 1] && s[m] <= valley; };
  int f = 0;
  int l = n - 1;
  // With valleys at 3 and 6 before the half-mass point and 12 and 15 after it, `widest` keeps 3 to
  // 15 and the other mode 6 to 12. Without a valley on a side, that end stays at the edge.
  if (widest) {
    for (int m = 1; m <= n - 2; ++m) {
      if (!is_valley(m)) continue;
      if (cumulative[m] < half) {
        if (f == 0) f = m;
      } else {
        l = m;
      }
    }
  } else {
    for (int m = 1; m <= n - 2; ++m) {
      if (is_valley(m) && cumulative[m] < half) f = m;
    }
    for (int m = n - 2; m >= 1; --m) {
      if (is_valley(m) && cumulative[m] > half) l = m;
    }
  }
  while (f < n && s[f] <= threshold) ++f;
  while (l >= f && s[l] <= threshold) --l;
  *first = f;
  *last = l;
}

// Builds the members in the order of their names. CalculateAlignedFeatures relies on members_[i]
// matching features_names(i). Member settings are given for all names or for none; settings that
// break this or do not parse abort.
AlignedFeatures::AlignedFeatures(const OcrFeaturesSettings& settings)
    : OcrFeatures(settings), aligned_settings_(new AlignedFeaturesSettings) {
  CHECK(settings.has_features_settings());
  CHECK(aligned_settings_->ParseFromString(settings.features_settings()));
  CHECK_GT(aligned_settings_->features_names_size(), 0);
  CHECK(aligned_settings_->features_settings_size() == 0 ||
        aligned_settings_->features_settings_size() == aligned_settings_->features_names_size());
  for (int i = 0; i < aligned_settings_->features_names_size(); ++i) {
    OcrFeaturesSettings member;
    member.set_features_name(aligned_settings_->features_names(i));
    if (aligned_settings_->features_settings_size() > 0) {
      member.set_features_settings(aligned_settings_->features_settings(i));
    }
    OcrFeatures* feature = GetOcrFeaturesFromSettings(member);
    CHECK(feature != nullptr);
    members_.emplace_back(feature);
  }
}

AlignedFeatures::~AlignedFeatures() = default;

// Stores the image's address, size and data pointer for the check in Gradients, without taking
// ownership. `preprocessed` is left to the callers.
void AlignedFeatures::FillCache(Pix* pix, GradientCache* cache) {
  ComputeGradients(pix, &cache->magnitudes, &cache->angles);
  cache->pix = pix;
  cache->width = pixGetWidth(pix);
  cache->height = pixGetHeight(pix);
  cache->data = pixGetData(pix);
}

bool AlignedFeatures::PreprocessFeatures(Pix* pix, Pix* binary_pix, Box* line_box) {
  bool ok = true;
  // The call stands before `&& ok` so that every member is preprocessed even after one has failed.
  for (auto& member : members_) ok = member->PreprocessFeatures(pix, binary_pix, line_box) && ok;
  GradientCache* gradient_cache = gradient_cache_.pointer();
  CHECK(gradient_cache != nullptr);
  FillCache(pix, gradient_cache);
  gradient_cache->preprocessed = true;
  return ok;
}

// Call this before the image is freed: a new image at the same address and of the same size could
// otherwise pass for the cached one.
void AlignedFeatures::ClearPreprocessedFeatures() {
  GradientCache* cache = gradient_cache_.pointer();
  cache->pix = nullptr;
  cache->data = nullptr;
  cache->width = cache->height = 0;
  cache->preprocessed = false;
  cache->magnitudes.clear();
  cache->angles.clear();
  for (auto& member : members_) member->ClearPreprocessedFeatures();
}

bool AlignedFeatures::UsesLineContext(const SymbolBox& symbol) const {
  for (const auto& member : members_) {
    if (member->UsesLineContext(symbol)) return true;
  }
  return false;
}

// Reuses the cache only if it was filled by PreprocessFeatures for this same image. Pixels edited
// in place go unnoticed.
AlignedFeatures::GradientCache* AlignedFeatures::Gradients(Pix* pix) {
  GradientCache* gradient_cache = gradient_cache_.pointer();
  CHECK(gradient_cache != nullptr);
  if (!gradient_cache->preprocessed || gradient_cache->pix != pix ||
      gradient_cache->width != pixGetWidth(pix) || gradient_cache->height != pixGetHeight(pix) ||
      gradient_cache->data != pixGetData(pix)) {
    VLOG(1) << "No valid preprocessed gradients: Use "
            << "PreprocessPixForCalcFeatures to cache gradient computation";
    FillCache(pix, gradient_cache);
    // Leaves the entry unfit for reuse, because nobody has promised to clear it before the image
    // goes away.
    gradient_cache->preprocessed = false;
  }
  return gradient_cache;
}

// The box must already lie inside the image, since the magnitudes are read without bounds checks.
// Both profiles cover the whole box, so trimming the rows does not change the column profile. The
// caller owns the returned box.
Box* AlignedFeatures::AlignBoxWithGradients(const Box* box, int image_width,
                                            const std::vector<float>& mags) const {
  const AlignedFeaturesSettings& s = *aligned_settings_;
  const int box_x = box->x, box_y = box->y, box_w = box->w, box_h = box->h;
  std::vector<float> rows(box_h, 0.0f), columns(box_w, 0.0f);
  for (int i = 0; i < box_h; ++i) {
    const float* row = &mags[static_cast<size_t>(box_y + i) * image_width + box_x];
    for (int j = 0; j < box_w; ++j) {
      rows[i] += row[j];
      columns[j] += row[j];
    }
  }
  int first_row, last_row, first_column, last_column;
  FindProfileExtent(rows, s.valley_mode(), s.smoothing_fraction(), s.row_trim_threshold(),
                    s.row_valley_threshold(), s.row_clip_factor(), &first_row, &last_row);
  // Too small an extent is distrusted and the full height kept: with fraction 0.5 and 20 rows, an
  // extent of 8 is below 10. This also catches an empty extent when the fraction is positive.
  // Columns are treated the same way on their own.
  if (s.min_height_fraction() * box_h > last_row - first_row + 1) {
    first_row = 0;
    last_row = box_h - 1;
  }
  CHECK_GE(first_row, 0);
  CHECK_LT(last_row, box_h);
  FindProfileExtent(columns, s.valley_mode(), s.smoothing_fraction(), s.column_trim_threshold(),
                    s.column_valley_threshold(), s.column_clip_factor(), &first_column,
                    &last_column);
  if (s.min_width_fraction() * box_w > last_column - first_column + 1) {
    first_column = 0;
    last_column = box_w - 1;
  }
  CHECK_GE(first_column, 0);
  CHECK_LT(last_column, box_w);
  const int aw = last_column - first_column + 1;
  const int ah = last_row - first_row + 1;
  // The aligned box lies inside the box, so their intersection is itself.
  const float kept = static_cast<float>(aw) * ah / (static_cast<float>(box_w) * box_h);
  // A 15 x 10 result in a 30 x 20 box keeps 0.25 of the area; with a minimum overlap of 0.3 the
  // box comes back unaligned.
  if (kept < s.min_overlap()) return boxCreate(box_x, box_y, box_w, box_h);
  return boxCreate(box_x + first_column, box_y + first_row, aw, ah);
}

// Returns null when the box lies wholly outside the image; otherwise the caller owns the result.
Box* AlignedFeatures::AlignBox(Pix* pix, Box* box) {
  CHECK(pix != nullptr);
  CHECK(box != nullptr);
  BoxPtr clipped(boxClipToRectangle(box, pixGetWidth(pix), pixGetHeight(pix)));
  if (clipped == nullptr) return nullptr;
  GradientCache* cache = Gradients(pix);
  return AlignBoxWithGradients(clipped.get(), cache->width, cache->magnitudes);
}

bool AlignedFeatures::CalculateFeatures(Pix* pix, Pix* binary_pix, Box* box,
                                        std::vector<float>* features) {
  return CalculateAlignedFeatures(pix, binary_pix, box, nullptr, features, nullptr);
}

// Appends, in this order: position and aspect ratio, gradient mean and deviation, each member's
// features, zero padding. A box wholly outside the image returns false with nothing appended and
// `used_box` untouched. A given aligned box replaces the profile search; it is clipped to the
// image only, must overlap it, and must lie vertically within the box when positions are added.
bool AlignedFeatures::CalculateAlignedFeatures(Pix* pix, Pix* binary_pix, Box* box,
                                               const Box* given_aligned_box,
                                               std::vector<float>* features_vec, Box** used_box) {
  CHECK(features_vec != nullptr);
  CHECK(pix != nullptr);
  CHECK(binary_pix != nullptr);
  CHECK(box != nullptr);
  const AlignedFeaturesSettings& s = *aligned_settings_;
  // Profiles read only inside the image: a box partly outside is clipped.
  BoxPtr clipped(boxClipToRectangle(box, pixGetWidth(pix), pixGetHeight(pix)));
  if (clipped == nullptr) return false;
  GradientCache* cache = Gradients(pix);
  const std::vector<float>& gradient_magnitudes = cache->magnitudes;
  CHECK_EQ(gradient_magnitudes.size(), static_cast<size_t>(pixGetWidth(pix)) * pixGetHeight(pix));
  BoxPtr aligned_box(given_aligned_box != nullptr
                         ? boxClipToRectangle(const_cast<Box*>(given_aligned_box), pixGetWidth(pix),
                                              pixGetHeight(pix))
                         : AlignBoxWithGradients(clipped.get(), cache->width, gradient_magnitudes));
  CHECK(aligned_box != nullptr);
  VLOG(2) << "box: (y,x):" << clipped->y << "," << clipped->x << " (h*w):" << clipped->h << "*"
          << clipped->w << " ";
  VLOG(2) << "aligned_box: (y,x):" << aligned_box->y << "," << aligned_box->x
          << " (h*w):" << aligned_box->h << "*" << aligned_box->w << " ";
  if (s.add_vertical_position()) {
    // Relative to the clipped box: with y = 10 and h = 40, an aligned box at y = 18 of height 20
    // gives 0.2 and 0.7.
    const float normalized_top = static_cast<float>(aligned_box->y - clipped->y) / clipped->h;
    const float normalized_bottom =
        static_cast<float>(aligned_box->y + aligned_box->h - clipped->y) / clipped->h;
    CHECK_GE(normalized_top, 0);
    CHECK_GT(normalized_bottom, normalized_top);
    CHECK_LE(normalized_bottom, 1);
    features_vec->push_back(normalized_top);
    features_vec->push_back(normalized_bottom);
    features_vec->push_back(static_cast<float>(aligned_box->w) / aligned_box->h);
  }
  if (s.add_gradient_stats()) {
    const int width = cache->width;
    double sum = 0.0, sum_sq = 0.0;
    for (int r = aligned_box->y; r < aligned_box->y + aligned_box->h; ++r) {
      for (int c = aligned_box->x; c < aligned_box->x + aligned_box->w; ++c) {
        const double m = gradient_magnitudes[static_cast<size_t>(r) * width + c];
        sum += m;
        sum_sq += m * m;
      }
    }
    const double count = static_cast<double>(aligned_box->w) * aligned_box->h;
    const double mean = sum / count;
    // Rounding may leave a tiny negative variance; its root would be NaN.
    const double variance = std::max(0.0, sum_sq / count - mean * mean);
    features_vec->push_back(static_cast<float>(mean));
    features_vec->push_back(static_cast<float>(std::sqrt(variance)));
  }
  bool ok = true;
  for (size_t i = 0; i < members_.size(); ++i) {
    // The HOG member takes the cached gradients instead of its own path. The cast rests on the
    // name alone, so that name must create an OcrShapesHogFeatures.
    if (s.features_names(i) == "OcrShapesHogFeatures") {
      ok = static_cast<OcrShapesHogFeatures*>(members_[i].get())
               ->CalculateFeaturesFromGradients(pix, aligned_box.get(), cache->magnitudes,
                                                cache->angles, features_vec) &&
           ok;
    } else {
      ok = members_[i]->CalculateFeatures(pix, binary_pix, aligned_box.get(), features_vec) && ok;
    }
  }
  const int p = s.feature_size_multiple();
  // Rounds the whole vector up, including values there on entry: with p = 8, 13 becomes 16 and 16
  // stays 16. An empty vector is skipped, as size - 1 would wrap around.
  if (!features_vec->empty() && p > 0) {
    const size_t size = features_vec->size();
    features_vec->resize(static_cast<size_t>(p) * ((size - 1) / p + 1), 0.0f);
  }
  // Ownership passes to the caller here; without `used_box` the box is freed on return.
  if (used_box != nullptr) *used_box = aligned_box.release();
  return ok;
}

bool AlignedFeatures::ExtractFeatures(const SymbolBox& symbol, std::vector<float>* features) {
  PixPtr pix(GetPatchPix(symbol.image_patch()));
  PixPtr binary_pix(GetPatchAuxPix(symbol.image_patch()));
  BoxPtr preprocess_box(GetPreprocessBox(symbol));
  BoxPtr box(BoundingBoxToBox(symbol.box()));
  BoxPtr given(symbol.has_aligned_box() ? BoundingBoxToBox(symbol.aligned_box()) : nullptr);
  bool ok = false;
  // Without a decodable image there is nothing to compute from.
  if ((pix != nullptr || binary_pix != nullptr) &&
      PreprocessFeatures(pix.get(), binary_pix.get(), preprocess_box.get())) {
    Pix* out_pix = nullptr;
    Pix* out_binary_pix = nullptr;
    Box* out_box = nullptr;
    // If this yields an image other than `pix`, Gradients finds no match and computes that image's
    // gradients. The outputs are released only after the calculation has read them.
    PrepareLinePixes(pix.get(), binary_pix.get(), box.get(), &out_pix, &out_binary_pix, &out_box);
    ok = CalculateAlignedFeatures(out_pix, out_binary_pix, out_box, given.get(), features, nullptr);
    ReleaseScratchImages(pix.get(), binary_pix.get(), box.get(), &out_pix, &out_binary_pix,
                         &out_box);
    // The patch images die here; their gradients must not outlive them.
    ClearPreprocessedFeatures();
  }
  return ok;
}

REGISTER_OCR_FEATURES(AlignedFeatures, "./ocr/scene/features/aligned_features");

}  // namespace scene
}  // namespace ocr
