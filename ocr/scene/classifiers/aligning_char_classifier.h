// The feature-based middle layer of the character classifiers: a box becomes
// a feature vector through a chain of extractors, and the subclass scores
// that vector. Reads the classifier's ".info" file (class labels, score
// normaliser) and post-processes scores (normalise, clamp negatives, apply
// the softmax temperature).
#ifndef OCR_SCENE_CLASSIFIERS_ALIGNING_CHAR_CLASSIFIER_H_
#define OCR_SCENE_CLASSIFIERS_ALIGNING_CHAR_CLASSIFIER_H_

#include <memory>
#include <string>
#include <vector>

#include "ocr/scene/classifiers/char_classifier.h"
#include "ocr/scene/features/ocr_features.h"
#include "ocr/scene/proto/classifier_portable.pb.h"

namespace ocr {
namespace scene {

class AligningCharClassifier : public CharClassifier {
 public:
  // Fatal on any setup error: missing or unparsable settings, an unreadable
  // or unparsable ".info" file, an extractor that cannot be made, a
  // temperature that is not positive.
  explicit AligningCharClassifier(const CharClassifierSettings& settings);
  ~AligningCharClassifier() override;

  bool Classify(Pix* pix, Pix* binary_pix, Box* box,
                std::vector<float>* classification_vec) override;
  Box* ClassifyAndAlignPix(Pix* pix, Pix* binary_pix, Box* box,
                           std::vector<float>* classification_vec) override {
    return AlignPixAndClassify(pix, binary_pix, box, classification_vec);
  }
  bool PreprocessFeatures(Pix* pix, Pix* binary_pix, Box* line_box) override;
  void ClearPreprocessedFeatures() override;
  // Exactly one extractor, named "AlignedFeatures".
  bool CanAlignPix() const override;
  bool ClassifySymbolImage(const SymbolBox& symbol,
                           std::vector<float>* classification_vec) override;
  // Scores the box's features; returns a new reference to the box, or null
  // when scoring failed.
  virtual Box* AlignPixAndClassify(Pix* pix, Pix* binary_pix, Box* box,
                                   std::vector<float>* classification_vec);
  // NumOfClasses() scores of one feature vector.
  virtual bool ClassifyFeatures(const std::vector<float>& features,
                                std::vector<float>* classification_vec) = 0;

  // The ".info" path of a model path: "DATADIR" (its first occurrence) is the
  // data directory.
  static std::string InfoFilePath(const std::string& model_file, const std::string& data_dir);

  const ClassifierInfo& classifier_info() const { return classifier_info_; }
  const AbeCharClassifierSettings& classifier_settings() const { return classifier_settings_; }

  // Normalises, clamps negative (and NaN) scores to 0 with an ERROR line each
  // and, with a temperature other than 1, raises to it and renormalises (all
  // zeros stay zeros, with an ERROR line).
  void PostprocessScores(const std::vector<float>& scores, std::vector<float>* result) const;

 protected:
  // The features of `box` into `features` (replaced), and a new reference to
  // the box. Features that cannot be computed become NumFeatureInputs()
  // zeros, with an ERROR line.
  Box* AlignBox(Pix* pix, Pix* binary_pix, Box* box, std::vector<float>* features);
  // The chain's features of one box; false, with an ERROR line naming the
  // extractor, when one fails.
  bool ComputeFeatures(Pix* pix, Pix* binary_pix, Box* box, std::vector<float>* features);
  // The length of the scoring network's feature input; 0 when it reads images.
  virtual int NumFeatureInputs() const { return 0; }

  const std::vector<std::shared_ptr<OcrFeatures>>& feature_extractors() const {
    return feature_extractors_;
  }

 private:
  ClassifierInfo classifier_info_;
  std::vector<std::shared_ptr<OcrFeatures>> feature_extractors_;
  AbeCharClassifierSettings classifier_settings_;
};

}  // namespace scene
}  // namespace ocr

#endif  // OCR_SCENE_CLASSIFIERS_ALIGNING_CHAR_CLASSIFIER_H_
