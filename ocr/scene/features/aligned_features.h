// The composite extractor: tightens a candidate's box to where the ink is
// (the aligned box, from gradient-magnitude profiles), writes position and
// gradient statistics of that box, then appends the vectors of its member
// extractors computed on the aligned box. Gradients of the current line are
// computed once per line and kept in a per-thread cache.
#ifndef OCR_SCENE_FEATURES_ALIGNED_FEATURES_H_
#define OCR_SCENE_FEATURES_ALIGNED_FEATURES_H_

#include <stdint.h>

#include <memory>
#include <vector>

#include "ocr/scene/features/ocr_features.h"
#include "ocr/scene/proto/feature_portable.pb.h"
#include "thread/thread_local.h"

namespace ocr {
namespace scene {

// The extent [first, last] of a profile: clipped at clip x its mean,
// normalised to mean 1, box-smoothed over a window of `window` x its length,
// split at valleys no higher than `valley` (the outermost ones when
// `widest`, else the innermost) and trimmed of ends no higher than
// `threshold`. last < first when nothing is left.
void FindProfileExtent(std::vector<float> values, bool widest, float window, float threshold,
                       float valley, float clip, int* first, int* last);

class AlignedFeatures : public OcrFeatures {
 public:
  explicit AlignedFeatures(const OcrFeaturesSettings& settings);
  ~AlignedFeatures() override;

  // Fatal without images or box; false when the box misses the image or a
  // member fails.
  bool CalculateFeatures(Pix* pix, Pix* binary_pix, Box* box,
                         std::vector<float>* features) override;
  bool ExtractFeatures(const SymbolBox& symbol, std::vector<float>* features) override;
  // The members' preprocessing, then this thread's gradients of `pix`.
  bool PreprocessFeatures(Pix* pix, Pix* binary_pix, Box* line_box) override;
  void ClearPreprocessedFeatures() override;
  bool UsesLineContext(const SymbolBox& symbol) const override;

  // The features with `aligned_box` in place of the computed one when given;
  // the aligned box used goes to *used_box (caller owns) when asked for.
  bool CalculateAlignedFeatures(Pix* pix, Pix* binary_pix, Box* box, const Box* aligned_box,
                                std::vector<float>* features, Box** used_box);
  // The aligned box of `box` (clipped to the image) in `pix`, or null when the
  // box misses the image. The caller owns it.
  Box* AlignBox(Pix* pix, Box* box);

  // The aligned box of a box inside an image `image_width` wide whose
  // gradient magnitudes are `mags` (row-major). The caller owns it.
  Box* AlignBoxWithGradients(const Box* box, int image_width, const std::vector<float>& mags) const;

  const AlignedFeaturesSettings& aligned_settings() const { return *aligned_settings_; }
  int num_members() const { return static_cast<int>(members_.size()); }

 private:
  struct GradientCache {
    std::vector<float> magnitudes;
    std::vector<float> angles;
    // The image the gradients belong to. An image freed and another made at
    // the same address must not match, so its size and pixels count too.
    const Pix* pix = nullptr;
    int width = 0;
    int height = 0;
    const void* data = nullptr;
    // Filled by PreprocessFeatures. Gradients computed for a single call are
    // not reused: a freed image's successor may get the same Pix and pixel
    // addresses and size, and nothing else tells them apart.
    bool preprocessed = false;
  };

  GradientCache* Gradients(Pix* pix);
  static void FillCache(Pix* pix, GradientCache* cache);

  std::unique_ptr<AlignedFeaturesSettings> aligned_settings_;
  std::vector<std::unique_ptr<OcrFeatures>> members_;
  ThreadLocal<GradientCache> gradient_cache_;
};

}  // namespace scene
}  // namespace ocr

#endif  // OCR_SCENE_FEATURES_ALIGNED_FEATURES_H_
