// Text classifiers score image regions: given the page and a list of
// detected regions (or plain boxes), one score per region, or one score
// vector per region over a fixed set of classes. Classes register by name
// (REGISTER_TEXT_CLASSIFIER) and are made by GetTextClassifierFromSettings.
//
// TensorTextClassifier is the shared implementation over sequence models:
// every crop is scaled to a fixed height (vertical text optionally turned
// upright), the crops are split over worker threads by their aspect ratio,
// each crop runs through the model once and its per-column scores fold into
// one result. The helpers below it are shared with the Tessel classifier.
#ifndef OCR_SCENE_CLASSIFIERS_TEXT_CLASSIFIER_H_
#define OCR_SCENE_CLASSIFIERS_TEXT_CLASSIFIER_H_

#include <stdint.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "ocr/scene/proto/classifier_portable.pb.h"
#include "ocr/scene/proto/image_portable.pb.h"
#include "util/registration/registerer.h"

struct Pix;
struct Pixa;
struct Boxa;

namespace ocr {
namespace scene {

// Stands for a missing score.
constexpr float kNoScore = -1.0f;

class TextClassifier {
 public:
  virtual ~TextClassifier() = default;

  // One score per box (boxes in image coordinates). False for a box outside
  // the image or a failed model run.
  virtual bool ClassifyBoxes(const Pix* pix, const Boxa* boxes, std::vector<float>* scores) = 0;
  // Writes each detection's score into its confidence; on failure the
  // detections stay unchanged. An empty list is true.
  virtual bool ScoreDetections(const Pix* pix, std::vector<DetectionBox*>* detections);
  virtual bool ClassifyDetections(const Pix* pix,
                                  const std::vector<const DetectionBox*>& detections,
                                  std::vector<float>* scores) = 0;
  virtual bool ClassifyDetectionsPerClass(const Pix* pix,
                                          const std::vector<const DetectionBox*>& detections,
                                          std::vector<std::vector<float>>* scores) = 0;
  // Per detection, whether its ClassifyDetections score reaches `floor`
  // (is not below it). The same answers, sooner where a classifier scores a
  // region by its best part: it may stop at the first part that reaches
  // the floor. False as ClassifyDetections is.
  virtual bool DetectionsReach(const Pix* pix, const std::vector<const DetectionBox*>& detections,
                               float floor, std::vector<bool>* reached);
  bool IsInitialized() const { return initialized_; }
  // Whether the classifier takes detections of any script; every classifier
  // here does.
  virtual bool AcceptsAllScripts() const { return true; }
  virtual int GetNumThreads() const { return 0; }
  virtual void SetNumThreads(int num_threads) {}

 protected:
  bool initialized_ = false;
};

// The registry of classifier classes; factories take the envelope and
// return a new classifier that the caller owns.
using TextClassifierRegisterer =
    registration::Registerer<TextClassifier, const TextClassifierSettings&>;

// A new classifier of class `name` from its serialised settings, or null for
// an unknown name ("Invalid name: ") or a classifier that failed to set up.
TextClassifier* GetTextClassifierFromSettings(const std::string& name, const std::string& settings);

// ---- Shared steps of the classifiers ----

// Per crop: (worker, position in that worker's crops). Each crop goes to the
// worker with the smallest load so far (the first among equals), whose load
// then grows by the crop's aspect ratio (width / height).
struct WorkerSlot {
  int worker = 0;
  int position = 0;
};
std::vector<WorkerSlot> AssignCropsToWorkers(const std::vector<float>& aspect_ratios,
                                             int num_workers);

// Scores a crop array: in single-score mode `outputs` becomes one list of
// one score per crop, in per-class mode one vector per crop. False when the
// model run failed.
using ProcessCropsFn = std::function<bool(const Pixa* crops, bool per_class,
                                          std::vector<std::vector<float>>* outputs)>;
// Runs `process` on all crops at once (num_threads <= 1) or once per part
// of the crops split over num_threads workers by AssignCropsToWorkers (the
// calling thread and kept helper threads, see RunFallibleOnHelpers), and
// gathers the results in input order. False when a part's `process` failed.
bool RunInParallel(const Pixa* crops, bool per_class, int num_threads,
                   const ProcessCropsFn& process, std::vector<std::vector<float>>* outputs);

// Per score, whether it is not below `floor`.
std::vector<bool> ScoresReach(const std::vector<float>& scores, float floor);

// Single-score mode: the largest class-1 entry of the columns (each of
// exactly two entries), -1 when there are none.
float CombineSingleScore(const std::vector<std::vector<float>>& columns);
// Per-class mode into `target` (num_classes entries): AVERAGE or MAX over
// the columns, each of num_classes entries.
void CombinePerClassScores(const std::vector<std::vector<float>>& columns,
                           ScoreCombination combination, int num_classes,
                           std::vector<float>* target);

// `pix` as 8-bit grey: a copy of an 8-bit image, else converted.
Pix* ConvertTo8Bit(const Pix* pix);
// Whether a crop counts as vertical text: higher than 1.2 x its width.
bool IsVertical(const Pix* crop);
// The same for a crop of that size.
bool IsVerticalSize(int width, int height);
// Scaled keeping the aspect ratio to height `height`, or to width `height`
// for vertical crops when `rotate_vertical`. Null on failure.
Pix* ScaleCropToHeight(const Pix* crop, int height, bool rotate_vertical);
// The clips of `boxes` scaled as above, appended to `crops`. False, with an
// ERROR line, for a box outside the image or a failed scale.
bool CropBoxes(const Pix* pix8, const Boxa* boxes, int height, bool rotate_vertical, Pixa* crops);

// The classification calls of the classifiers that score crop arrays: the
// boxes of `pix` cut and scaled to `height` (single-score mode), or the
// crops `prepare` cuts for the detections (single-score or per-class mode),
// scored by `process` on `num_workers` workers. False when cutting or
// scoring fails.
bool ClassifyBoxCrops(const Pix* pix, const Boxa* boxes, int height, bool rotate_vertical,
                      int num_workers, const ProcessCropsFn& process, std::vector<float>* scores);
using PrepareDetectionCropsFn = std::function<bool(
    const Pix* pix, const std::vector<const DetectionBox*>& detections, Pixa* crops)>;
bool ClassifyDetectionCrops(const Pix* pix, const std::vector<const DetectionBox*>& detections,
                            int num_workers, const PrepareDetectionCropsFn& prepare,
                            const ProcessCropsFn& process, std::vector<float>* scores);
bool ClassifyDetectionCropsPerClass(const Pix* pix,
                                    const std::vector<const DetectionBox*>& detections,
                                    int num_workers, const PrepareDetectionCropsFn& prepare,
                                    const ProcessCropsFn& process,
                                    std::vector<std::vector<float>>* scores);

// A classifier that scores crop arrays: the classification calls over its
// ProcessPixa and PrepareDetectionPixa, reading image_height,
// handle_vertical_lines and num_workers of its settings.
template <typename Settings>
class CropArrayTextClassifier : public TextClassifier {
 public:
  bool ClassifyBoxes(const Pix* pix, const Boxa* boxes, std::vector<float>* scores) override {
    return ClassifyBoxCrops(pix, boxes, settings_.image_height(), settings_.handle_vertical_lines(),
                            settings_.num_workers(), CropScorer(), scores);
  }
  bool ClassifyDetections(const Pix* pix, const std::vector<const DetectionBox*>& detections,
                          std::vector<float>* scores) override {
    return ClassifyDetectionCrops(pix, detections, settings_.num_workers(), DetectionCropper(),
                                  CropScorer(), scores);
  }
  bool ClassifyDetectionsPerClass(const Pix* pix,
                                  const std::vector<const DetectionBox*>& detections,
                                  std::vector<std::vector<float>>* scores) override {
    return ClassifyDetectionCropsPerClass(pix, detections, settings_.num_workers(),
                                          DetectionCropper(), CropScorer(), scores);
  }

  const Settings& settings() const { return settings_; }
  // Scores a crop array as RunInParallel's `process`.
  virtual bool ProcessPixa(const Pixa* crops, bool per_class,
                           std::vector<std::vector<float>>* outputs) const = 0;

 protected:
  // The scaled crops of the detections in order; false when one fails.
  virtual bool PrepareDetectionPixa(const Pix* pix,
                                    const std::vector<const DetectionBox*>& detections,
                                    Pixa* crops) const = 0;

  // ProcessPixa as RunInParallel's `process`.
  ProcessCropsFn CropScorer() const {
    return [this](const Pixa* c, bool per_class, std::vector<std::vector<float>>* out) {
      return ProcessPixa(c, per_class, out);
    };
  }
  PrepareDetectionCropsFn DetectionCropper() const {
    return [this](const Pix* p, const std::vector<const DetectionBox*>& d, Pixa* crops) {
      return PrepareDetectionPixa(p, d, crops);
    };
  }

  Settings settings_;
};

// The TensorTextClassifier over a sequence model.
class TensorTextClassifier : public CropArrayTextClassifier<TensorTextClassifierSettings> {
 public:
  explicit TensorTextClassifier(const TextClassifierSettings& envelope);

  // Runs the model on the crops; with `last_column_only` each crop's scores
  // are its last output column. May run on several threads at once.
  virtual bool RunModel(const Pixa* crops, bool last_column_only,
                        std::vector<std::vector<std::vector<float>>>* outputs) const = 0;

  bool ProcessPixa(const Pixa* crops, bool per_class,
                   std::vector<std::vector<float>>* outputs) const override;

 private:
  bool PrepareDetectionPixa(const Pix* pix, const std::vector<const DetectionBox*>& detections,
                            Pixa* crops) const override;
};

}  // namespace scene
}  // namespace ocr

#define CALYRA_TEXT_CLASSIFIER_NAME_JOIN(prefix, line) prefix##_##line
#define CALYRA_TEXT_CLASSIFIER_NAME(prefix, line) CALYRA_TEXT_CLASSIFIER_NAME_JOIN(prefix, line)

// Registers `classname` under its own name from the header `header` (a
// literal path) for as long as the library is loaded.
#define REGISTER_TEXT_CLASSIFIER(classname, header)                                         \
  static ::registration::Registrant<::ocr::scene::TextClassifier,                           \
                                    const ::ocr::scene::TextClassifierSettings&>            \
  CALYRA_TEXT_CLASSIFIER_NAME(text_classifier_registrant_##classname, __LINE__)(            \
      #classname, header,                                                                   \
      +[](const ::ocr::scene::TextClassifierSettings& s) -> ::ocr::scene::TextClassifier* { \
        return new classname(s);                                                            \
      })

#endif  // OCR_SCENE_CLASSIFIERS_TEXT_CLASSIFIER_H_
