// The language mutator: labels each candidate reading of a line, and each of
// its words, with the language the line identifier finds for the line text.
// Registered as "LanguageIdMutator".
#ifndef OCR_SCENE_RECOGNITION_LANGUAGE_ID_MUTATOR_H_
#define OCR_SCENE_RECOGNITION_LANGUAGE_ID_MUTATOR_H_

#include <memory>
#include <vector>

#include "ocr/calyra_ocr/langid/langid.h"
#include "ocr/scene/proto/image_portable.pb.h"
#include "ocr/scene/proto/recognizer_settings.pb.h"
#include "ocr/scene/recognition/mutator.h"

namespace ocr {
namespace scene {

class LanguageIdMutator : public Mutator {
 public:
  // Creates the identifier registered as "MobileLangId" (fatal when none is
  // linked in); the time taken is logged at INFO.
  explicit LanguageIdMutator(const MutatorSettings& settings);
  ~LanguageIdMutator() override;

  // AssignLanguage on each of the first `count` candidates; true when at
  // least one was labelled.
  bool Run(Pix* image, Pix* binary_image, const std::vector<int>* languages, int count,
           LineCandidates* candidates) override;

  // Sets the language of `line` and of each of its words to the code found
  // for the line text. False, leaving the line as it was, without an
  // identifier, when the identification fails or when the code is "und".
  bool AssignLanguage(LineBox* line) const;

 private:
  std::unique_ptr<calyra_ocr::LangId> langid_;
};

REGISTER_OCR_MUTATOR(LanguageIdMutator, "./ocr/scene/recognition/language_id_mutator.h");

}  // namespace scene
}  // namespace ocr

#endif  // OCR_SCENE_RECOGNITION_LANGUAGE_ID_MUTATOR_H_
