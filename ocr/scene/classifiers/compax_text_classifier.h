// The text classifier over a compiled sequence model (CompaxLstmClient):
// each crop's last output column gives its scores.
#ifndef OCR_SCENE_CLASSIFIERS_COMPAX_TEXT_CLASSIFIER_H_
#define OCR_SCENE_CLASSIFIERS_COMPAX_TEXT_CLASSIFIER_H_

#include <memory>
#include <vector>

#include "ocr/scene/classifiers/text_classifier.h"
#include "ocr/scene/segmentation/compax_lstm_client.h"

namespace ocr {
namespace scene {

class CompaxTextClassifier : public TensorTextClassifier {
 public:
  explicit CompaxTextClassifier(const TextClassifierSettings& envelope);
  ~CompaxTextClassifier() override;

  int GetNumThreads() const override;
  void SetNumThreads(int num_threads) override;
  bool RunModel(const Pixa* crops, bool last_column_only,
                std::vector<std::vector<std::vector<float>>>* outputs) const override;

 private:
  std::unique_ptr<CompaxLstmClient> client_;
};

}  // namespace scene
}  // namespace ocr

#endif  // OCR_SCENE_CLASSIFIERS_COMPAX_TEXT_CLASSIFIER_H_
