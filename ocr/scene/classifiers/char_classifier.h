// The character classifier: scores one or more character boxes of a line
// image, one score per class. The base owns the class vocabulary (class id
// <-> label <-> the characters a class stands for) and the generic
// top-candidate operations; classes register by name
// (REGISTER_CHAR_CLASSIFIER) and are made by GetCharClassifierFromSettings.
#ifndef OCR_SCENE_CLASSIFIERS_CHAR_CLASSIFIER_H_
#define OCR_SCENE_CLASSIFIERS_CHAR_CLASSIFIER_H_

#include <stdint.h>

#include <map>
#include <string>
#include <utility>
#include <vector>

#include "ocr/scene/proto/classifier_portable.pb.h"
#include "ocr/scene/proto/image_portable.pb.h"
#include "util/registration/registerer.h"

struct Pix;
struct Box;
struct Boxa;

namespace ocr {
namespace scene {

class BeamSearchContext;

class CharClassifier {
 public:
  CharClassifier() = default;
  CharClassifier(const CharClassifier&) = delete;
  CharClassifier& operator=(const CharClassifier&) = delete;
  virtual ~CharClassifier() = default;

  // NumOfClasses() scores of one box; false when its features cannot be
  // computed.
  virtual bool Classify(Pix* pix, Pix* binary_pix, Box* box,
                        std::vector<float>* classification_vec) = 0;
  // The classes scoring at least min_score, best first, at most
  // max_candidates of them when 0 < max_candidates. Returns Classify's result.
  virtual bool GetTopCandidates(Pix* pix, Pix* binary_pix, Box* box, int max_candidates,
                                std::vector<std::pair<int32_t, float>>* candidates,
                                float min_score);
  // The same per box through ClassifyBatch; `candidates` holds one vector per
  // box.
  virtual bool GetTopCandidatesBatch(
      Pix* pix, Pix* binary_pix, Boxa* boxes, int max_candidates,
      std::vector<std::vector<std::pair<int32_t, float>>*>* candidates, float min_score);
  // Classifies one box and returns the box the character was aligned to (the
  // caller owns it), or null on failure. Only when CanAlignPix().
  virtual Box* ClassifyAndAlignPix(Pix* pix, Pix* binary_pix, Box* box,
                                   std::vector<float>* classification_vec);
  // Appends one score vector per box to all_scores and, when given, one
  // aligned box per box to aligned_boxes; classifier_features may be null.
  virtual void ClassifyBatch(Pix* pix, Pix* binary_pix, Boxa* boxes,
                             std::vector<std::vector<float>>* all_scores, Boxa* aligned_boxes,
                             std::vector<std::vector<float>>* classifier_features);
  // Fills the per-box sparse candidate lists of each context.
  virtual void ClassifyBatchWithContext(const std::vector<BeamSearchContext*>& contexts);
  // Called once per line image before its boxes are classified.
  virtual bool PreprocessFeatures(Pix* pix, Pix* binary_pix, Box* line_box) { return true; }
  // Whether PreprocessFeatures reads its binary image: a caller that needs
  // the image for nothing else need not make it.
  virtual bool PreprocessReadsBinary() const { return true; }
  virtual void ClearPreprocessedFeatures() {}
  virtual bool CanAlignPix() const { return false; }
  virtual bool CanClassifyBatch() const { return false; }
  // False when the classifier's model did not load: such a classifier
  // stops the process at its first read. Asked by the model checks before a
  // recognizer takes a model into use.
  virtual bool Loaded() const { return true; }
  // Classifies a symbol from its own image patch (the symbol's box in it).
  virtual bool ClassifySymbolImage(const SymbolBox& symbol,
                                   std::vector<float>* classification_vec);

  void GetClassLabel(int index, std::string* class_label) const;
  void GetClassChars(int index, std::vector<std::string>* class_chars) const;
  int NumOfClasses() const { return num_classes_; }
  int NumNoiseClasses() const { return num_noise_classes_; }
  bool IsMultiCodepointClass(int class_id) const {
    return class_id >= 0 && class_id < static_cast<int>(multi_codepoint_classes_.size()) &&
           multi_codepoint_classes_[class_id];
  }
  // The class id of a label or of one of a class's characters; -1 when none.
  int ClassIdOf(const std::string& label_or_char) const;

  // The characters a class label stands for: '_'-separated pieces for a
  // label starting with '_' (the whole label when only underscores), else
  // its UTF-8 characters.
  static void SplitClassLabel(const std::string& class_label, std::vector<std::string>* utf8_chars);

 protected:
  // Once, from the derived constructor: the labels by class id.
  void SetClassLabels(const std::vector<std::string>& class_labels);

 private:
  std::map<std::string, int32_t> label2classid_map_;
  std::map<int32_t, std::string> classid2label_map_;
  std::map<int32_t, std::vector<std::string>> classid2chars_map_;
  std::vector<bool> multi_codepoint_classes_;
  int32_t num_classes_ = 0;
  int32_t num_noise_classes_ = 0;
};

// Fills `candidates` from one box's scores: every class at or above
// min_score (never NaN), the best K first with K = max_candidates when
// 0 < max_candidates < kept, and the list cut to K.
void SelectTopCandidates(const std::vector<float>& scores, int max_candidates, float min_score,
                         std::vector<std::pair<int32_t, float>>* candidates);

using CharClassifierRegisterer =
    registration::Registerer<CharClassifier, const CharClassifierSettings&>;

// A new classifier (caller owns) of the envelope's class; null with an ERROR
// line when the envelope names none, fatal for an unknown name.
CharClassifier* GetCharClassifierFromSettings(const CharClassifierSettings& settings);

}  // namespace scene
}  // namespace ocr

#define CALYRA_CHAR_CLASSIFIER_NAME_JOIN(prefix, line) prefix##_##line
#define CALYRA_CHAR_CLASSIFIER_NAME(prefix, line) CALYRA_CHAR_CLASSIFIER_NAME_JOIN(prefix, line)

// Registers `classname` under its own name from the file `header` for as
// long as the library is loaded.
#define REGISTER_CHAR_CLASSIFIER(classname, header)                                         \
  static ::registration::Registrant<::ocr::scene::CharClassifier,                           \
                                    const ::ocr::scene::CharClassifierSettings&>            \
  CALYRA_CHAR_CLASSIFIER_NAME(char_classifier_registrant_##classname, __LINE__)(            \
      #classname, header,                                                                   \
      +[](const ::ocr::scene::CharClassifierSettings& s) -> ::ocr::scene::CharClassifier* { \
        return new classname(s);                                                            \
      })

#endif  // OCR_SCENE_CLASSIFIERS_CHAR_CLASSIFIER_H_
