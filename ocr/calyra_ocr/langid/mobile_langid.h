// The line language identifier over the compiled-in language-identification
// model: a pool of four identifiers bounds the identifications that run at
// once, and the model's best answer becomes the code of the OCR results
// (unknown for short or unsure text and for Latin-script variants, Russian in
// the old orthography marked "ru-PETR1708"). Registered as "MobileLangId".
#ifndef OCR_CALYRA_OCR_LANGID_MOBILE_LANGID_H_
#define OCR_CALYRA_OCR_LANGID_MOBILE_LANGID_H_

#include <stddef.h>

#include <memory>
#include <string>

#include "absl/strings/string_view.h"
#include "nlp/vetch/components/lang_id/mobile/lang-id.h"
#include "ocr/calyra_ocr/langid/langid.h"
#include "util/freelist/fixed_size_object_pool.h"

namespace calyra_ocr {

class MobileLangId : public LangId {
 public:
  using Identifier = nlp_vetch::mobile::lang_id::LangId;
  using Pool = FixedSizeObjectPool<Identifier>;

  // Four identifiers over the compiled-in model, made now.
  MobileLangId();
  // The same pool over identifiers made by `factory` (owned; a permanent
  // callback that may return null).
  explicit MobileLangId(Pool::Factory* factory);
  ~MobileLangId() override;

  // Lower-cases the text (ill-formed bytes become blanks after an ERROR
  // line), identifies it on a pooled identifier (waiting while four run) and
  // returns NormalizeLanguageCode of the best answer; "und" when the model
  // answers nothing. Code 13 "Failed to get mobile vetch langid from pool."
  // when the pool has no identifier to give.
  util::StatusOr<std::string> IdentifyLineLanguageWithVetch(const char* text,
                                                            size_t length) override;

 private:
  std::unique_ptr<Pool> pool_;
};

// The code reported for `text` whose best language is `code` with
// `probability`: "und" below probability 0.2, for fewer than 5 characters and
// for a "-Latn" code; for "ru", "ru-PETR1708" when the letters of the old
// orthography (I, i, yat, fita, izhitsa, a hard sign ending a word) number
// more than 0.5 % of the characters; any other code unchanged.
std::string NormalizeLanguageCode(absl::string_view text, const std::string& code,
                                  float probability);

}  // namespace calyra_ocr

#endif  // OCR_CALYRA_OCR_LANGID_MOBILE_LANGID_H_
