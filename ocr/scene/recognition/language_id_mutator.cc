/*
 * Labels recognised lines by passing the whole text of each to an identifier taken from a
 * registry. Run hands the candidates one by one to AssignLanguage, which writes the code to the
 * line and its words only once identification has succeeded.
 */
#include "ocr/scene/recognition/language_id_mutator.h"

#include <string>

#include "util/timer/cycle_timer.h"

namespace ocr {
namespace scene {

LanguageIdMutator::LanguageIdMutator(const MutatorSettings& settings) : Mutator(settings) {
  ScopedElapsedLogger elapsed("LanguageIdMutator", 0);
  langid_.reset(calyra_ocr::LangIdRegisterer::FindOrDie("MobileLangId").factory->Run());
}

LanguageIdMutator::~LanguageIdMutator() = default;

bool LanguageIdMutator::Run(Pix* /*image*/, Pix* /*binary_image*/,
                            const std::vector<int>* /*languages*/, int count,
                            LineCandidates* candidates) {
  bool labelled = false;
  // `count` may exceed the list, so both bounds apply; null entries are skipped.
  for (int i = 0; i < count && i < static_cast<int>(candidates->size()); ++i) {
    LineBox* line = (*candidates)[i].get();
    if (line != nullptr && AssignLanguage(line)) labelled = true;
  }
  return labelled;
}

bool LanguageIdMutator::AssignLanguage(LineBox* line) const {
  if (langid_ == nullptr) return false;
  const std::string& text = line->utf8_string();
  util::StatusOr<std::string> code =
      langid_->IdentifyLineLanguageWithVetch(text.data(), text.size());
  // ok() has to be tested first, since a failed result holds no code to compare.
  if (!code.ok() || code.value() == "und") return false;
  line->set_language(code.value());
  for (WordBox& word : *line->mutable_words()) word.set_language(code.value());
  return true;
}

}  // namespace scene
}  // namespace ocr
