// The character classifier "TesselLstmCharClassifier": the line is scaled
// so that the boxes' common height is the network's input height, the
// leading LSTM operators run over one crop per distinct left box edge, and
// each box is scored by the remaining operators (the head) from the LSTM
// output at the column of its right edge.
#ifndef OCR_SCENE_CLASSIFIERS_TESSEL_LSTM_CHAR_CLASSIFIER_H_
#define OCR_SCENE_CLASSIFIERS_TESSEL_LSTM_CHAR_CLASSIFIER_H_

#include <memory>
#include <vector>

#include "ocr/scene/classifiers/aligning_char_classifier.h"
#include "ocr/scene/recognition/beam_search_context.h"
#include "ocr/scene/segmentation/tessel_lstm_client.h"

struct Pixa;

namespace ocr {
namespace scene {

// Scales the line so that the boxes' common height (all boxes share the
// first box's top and height; fatal otherwise) becomes `target_height`, and
// appends one crop per distinct left edge, reaching to the group's furthest
// right edge. crop_of_box gets each box's crop index (continuing from the
// crops already in `crops`); columns gets the LSTM output column each box
// reads (its scaled width - 1).
void NormalizeBoxHeights(Pix* pix, Boxa* boxes, int target_height, Pixa* crops,
                         std::vector<int>* crop_of_box, std::vector<int>* columns);

// The sparse list of one box's scores: every class at or above `threshold`;
// with keep_top, the best non-noise class when none is listed; best first
// (ties: higher class first), at most 16.
void SelectSparseScores(const std::vector<float>& scores, float threshold, bool keep_top,
                        int num_noise_classes, BeamSearchContext::SparseScoreList* out);

class TesselLstmCharClassifier : public AligningCharClassifier {
 public:
  explicit TesselLstmCharClassifier(const CharClassifierSettings& settings);
  ~TesselLstmCharClassifier() override;

  bool Classify(Pix* pix, Pix* binary_pix, Box* box,
                std::vector<float>* classification_vec) override;
  // aligned_boxes may be null.
  void ClassifyBatch(Pix* pix, Pix* binary_pix, Boxa* boxes,
                     std::vector<std::vector<float>>* all_scores, Boxa* aligned_boxes,
                     std::vector<std::vector<float>>* classifier_features) override;
  void ClassifyBatchWithContext(const std::vector<BeamSearchContext*>& contexts) override;
  bool CanClassifyBatch() const override { return true; }
  // Whether both clients started: each folds and pairs the parameters of its
  // part of the graph as it starts, and refuses a part it cannot run.
  bool Loaded() const override {
    return lstm_client_->initialized() && softmax_client_->initialized();
  }
  bool ClassifyFeatures(const std::vector<float>& features,
                        std::vector<float>* classification_vec) override;

  int input_height() const { return lstm_client_->lstm_input_height(); }

 private:
  // The LSTM output vector of each box, from the crops' column scores.
  static void CollectColumns(const std::vector<ColumnScores>& lstm_out,
                             const std::vector<int>& crop_of_box, const std::vector<int>& columns,
                             std::vector<std::vector<float>>* features);

  std::unique_ptr<TesselLstmClient> lstm_client_;
  std::unique_ptr<TesselLstmClient> softmax_client_;
};

}  // namespace scene
}  // namespace ocr

#endif  // OCR_SCENE_CLASSIFIERS_TESSEL_LSTM_CHAR_CLASSIFIER_H_
