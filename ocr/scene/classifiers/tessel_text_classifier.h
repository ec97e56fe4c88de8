// The text classifier over a small fixed-input network of the inference
// library (TesselClassifierClient): every crop is scaled to the network's
// input height and cut into windows of its input width; the network scores
// every window and a crop's window scores fold into the crop's score.
#ifndef OCR_SCENE_CLASSIFIERS_TESSEL_TEXT_CLASSIFIER_H_
#define OCR_SCENE_CLASSIFIERS_TESSEL_TEXT_CLASSIFIER_H_

#include <memory>
#include <vector>

#include "ocr/scene/classifiers/tessel_classifier_client.h"
#include "ocr/scene/classifiers/text_classifier.h"
#include "ocr/scene/internal/leptonica_util.h"

namespace ocr {
namespace scene {

class TesselTextClassifier : public CropArrayTextClassifier<TesselTextClassifierSettings> {
 public:
  explicit TesselTextClassifier(const TextClassifierSettings& envelope);
  ~TesselTextClassifier() override;

  int window_stride() const { return window_stride_; }
  const SpecializedNetParams& specialized_params() const { return nnp_; }

  // The left edges of the windows of a crop at least `window_width` wide:
  // every `stride` pixels, the last one flush with the right edge.
  static std::vector<int> WindowOffsets(int crop_width, int window_width, int stride);
  // The windows of one crop (turned upright first when vertical), each
  // image_width x image_height, appended to `windows`. False when scaling
  // fails.
  bool CutWindows(const Pix* crop, Pixa* windows) const;
  bool ProcessPixa(const Pixa* crops, bool per_class,
                   std::vector<std::vector<float>>* outputs) const override;
  // Every crop's first and middle windows first; the crops where neither
  // reaches `floor` are then read whole.
  bool DetectionsReach(const Pix* pix, const std::vector<const DetectionBox*>& detections,
                       float floor, std::vector<bool>* reached) override;
  // The crops of the detections in order; false when one fails.
  bool PrepareDetectionPixa(const Pix* pix, const std::vector<const DetectionBox*>& detections,
                            Pixa* crops) const override;

 private:
  // A window: image_width columns from column x of sources[source], its top
  // image_height rows.
  struct WindowRef {
    int source = 0;
    int x = 0;
  };
  // The windows of one crop as CutWindows makes them, appended to `windows`
  // over images appended to `sources`: the upright crop itself when it is
  // at least a window wide and high (no window cut out), else one scaled
  // image per window. False when turning or scaling fails.
  bool PlanWindows(const Pix* crop, std::vector<PixPtr>* sources,
                   std::vector<WindowRef>* windows) const;
  // PlanWindows over every crop; crop i's windows are
  // [first_window[i], first_window[i + 1]).
  bool PlanCropWindows(const Pixa* crops, std::vector<PixPtr>* sources,
                       std::vector<WindowRef>* windows, std::vector<int>* first_window) const;
  // Detection `detection` cut from the 8-bit `page`: scaled to a window's
  // height already (*scaled), or at its own size (*cut), to be scaled by
  // ScaleCut. False when it cannot be cut.
  bool CutDetection(const Pix* page, const DetectionBox& detection, PixPtr* cut,
                    PixPtr* scaled) const;
  // `cut` scaled to a window's height as every crop is; false on failure.
  bool ScaleCut(const Pix* cut, PixPtr* scaled) const;
  // The first and middle of a crop's windows (the first alone if it has
  // one) appended to `batch`, their images to `sources`: scaled column by
  // column from `cut` where the scaling allows, else read from the crop
  // scaled whole, which is then kept in `scaled`. False when scaling fails.
  bool PlanFirstWindows(const Pix* cut, PixPtr* scaled, std::vector<PixPtr>* sources,
                        std::vector<WindowRef>* batch) const;
  // `windows` as the network's input.
  void FillWindows(const std::vector<PixPtr>& sources, const std::vector<WindowRef>& windows,
                   norvane::tessel::GenericTensor* input) const;
  // The network's scores of the `count` windows of `input` (taken over),
  // `classes` to a window; false, logged as a failure over `crops` crops,
  // when the run fails or scores another shape.
  bool RunWindows(norvane::tessel::GenericTensor* input, size_t count, size_t classes, int crops,
                  std::vector<std::vector<float>>* dense) const;

  std::unique_ptr<TesselClassifierClient> client_;
  int window_stride_ = 0;
  SpecializedNetParams nnp_;
};

}  // namespace scene
}  // namespace ocr

#endif  // OCR_SCENE_CLASSIFIERS_TESSEL_TEXT_CLASSIFIER_H_
