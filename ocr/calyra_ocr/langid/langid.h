// The line language identifier of the recognisers: given the text of one
// recognised line, the language code the results carry ("und" when unknown).
// Implementations register by name in LangIdRegisterer.
#ifndef OCR_CALYRA_OCR_LANGID_LANGID_H_
#define OCR_CALYRA_OCR_LANGID_LANGID_H_

#include <stddef.h>

#include <string>

#include "util/registration/registerer.h"
#include "util/status/statusor.h"

namespace calyra_ocr {

class LangId {
 public:
  LangId() = default;
  virtual ~LangId() = default;
  LangId(const LangId&) = delete;
  LangId& operator=(const LangId&) = delete;

  // The language code of the `length` bytes of UTF-8 at `text`, or an error
  // status when no identification could run. Callable from several threads
  // at once.
  virtual util::StatusOr<std::string> IdentifyLineLanguageWithVetch(const char* text,
                                                                    size_t length) = 0;
};

// Factories take no arguments and return a new identifier owned by the caller.
using LangIdRegisterer = registration::Registerer<LangId>;

}  // namespace calyra_ocr

#endif  // OCR_CALYRA_OCR_LANGID_LANGID_H_
