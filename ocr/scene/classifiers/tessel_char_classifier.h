// The character classifier "TesselCharClassifier": scores come from a
// network of the inference library, fed either a fixed-size grey crop of
// each box (image input; 24 x 24 with the specialised front layer) or the
// aligning layer's feature vector (when the network starts with a dense
// layer). Classifies single boxes, batches of one line's boxes, and all
// active boxes of many lines at once into sparse candidate lists.
#ifndef OCR_SCENE_CLASSIFIERS_TESSEL_CHAR_CLASSIFIER_H_
#define OCR_SCENE_CLASSIFIERS_TESSEL_CHAR_CLASSIFIER_H_

#include <atomic>
#include <memory>
#include <mutex>
#include <vector>

#include "ocr/scene/classifiers/aligning_char_classifier.h"
#include "ocr/scene/classifiers/tessel_classifier_client.h"

namespace ocr {
namespace scene {

// The part of `pix` inside `box`, clipped to the image: what
// pixClipRectangle(pix, box, nullptr) gives, copied byte by byte for an
// 8-bit image without a colormap (other images go to leptonica). Null when
// no pixel of the box is inside the image. The caller owns the result.
Pix* ClipGlyphCrop(Pix* pix, const Box* box);

// What CopyPixToTensor(ScalePixToSize(ClipGlyphCrop(pix, box), width,
// height, false)) writes, into `out` (width x height floats), read straight
// from the 8-bit `pix` without those two images: for the glyphs that the
// linear scaler brings to that size, which are most of a line's. False
// otherwise, with nothing written.
bool GlyphSampleAsFloats(const Pix* pix, const Box* box, int width, int height, float* out);

class TesselCharClassifier : public AligningCharClassifier {
 public:
  explicit TesselCharClassifier(const CharClassifierSettings& settings);
  ~TesselCharClassifier() override;

  void ClassifyBatch(Pix* pix, Pix* binary_pix, Boxa* boxes,
                     std::vector<std::vector<float>>* all_scores, Boxa* aligned_boxes,
                     std::vector<std::vector<float>>* classifier_features) override;
  void ClassifyBatchWithContext(const std::vector<BeamSearchContext*>& contexts) override;
  bool PreprocessFeatures(Pix* pix, Pix* binary_pix, Box* line_box) override;
  bool PreprocessReadsBinary() const override { return !client_->image_input(); }
  bool CanClassifyBatch() const override { return true; }
  bool ClassifyFeatures(const std::vector<float>& features,
                        std::vector<float>* classification_vec) override;

  const TesselClassifierClient& client() const { return *client_; }
  const SpecializedNetParams& nnp() const { return nnp_; }
  // Sample counts of the network runs of the last batch call, and whether
  // each run reused the previous run's tensor. Copies: several threads may
  // classify with one classifier.
  std::vector<int> last_run_sizes() const;
  std::vector<bool> last_run_reused() const;

 protected:
  int NumFeatureInputs() const override { return num_feature_inputs_.load(); }

 private:
  // The box's crop scaled to the network's input size into sample `row`;
  // zeros, with an ERROR line, when the box misses the image.
  void FillImageSample(Pix* pix, Box* box, int row, norvane::tessel::Tensor<float>* tensor) const;
  void RecordRuns(std::vector<int> sizes, std::vector<bool> reused);
  bool RunClient(const norvane::tessel::GenericTensor& input, bool shared, bool keep_top,
                 int first_class, std::vector<std::vector<float>>* dense,
                 std::vector<SparseScores>* sparse, float threshold);

  std::unique_ptr<TesselClassifierClient> client_;
  SpecializedNetParams nnp_;
  std::unique_ptr<std::vector<float>> int8_input_scales_;
  std::unique_ptr<std::vector<float>> int8_weight_scales_;
  // Set by the first box that has features; read by every later call.
  std::atomic<int> num_feature_inputs_{0};
  mutable std::mutex last_run_mutex_;
  std::vector<int> last_run_sizes_;
  std::vector<bool> last_run_reused_;
};

}  // namespace scene
}  // namespace ocr

#endif  // OCR_SCENE_CLASSIFIERS_TESSEL_CHAR_CLASSIFIER_H_
