/*
 * Identifies the language of a text line with a pooled model identifier and turns the best answer
 * into the code reported with the OCR results. The model sees a lower-cased copy, while the
 * thresholds and the old-orthography count use the text as given. A namespace-scope registrant
 * makes the class available by name.
 */
#include "./ocr/calyra_ocr/langid/mobile_langid.h"

#include <utility>
#include <vector>

#include "absl/strings/match.h"
#include "base/logging.h"
#include "i18n/utf8/strutil.h"
#include "nlp/vetch/components/lang_id/mobile/compiled-model.h"
#include "re2/re2.h"
#include "util/status/status.h"

namespace calyra_ocr {
namespace {

constexpr int kPoolSize = 4;

// release() gives up the smart pointer's ownership, since the pool's factory returns a plain
// pointer.
MobileLangId::Identifier* NewCompiledModelIdentifier() {
  return nlp_vetch::mobile::lang_id::GetLangIdFromCompiledModel().release();
}

LangId* NewMobileLangId() { return new MobileLangId; }

registration::Registrant<LangId> mobile_langid_registrant("MobileLangId",
                                                          "./ocr/calyra_ocr/langid/mobile_langid.h",
                                                          &NewMobileLangId);

// Counts the bytes that are not UTF-8 continuation bytes (10xxxxxx), so the eight bytes of "абвг"
// give 4.
size_t Utf8CharCount(absl::string_view text) {
  size_t n = 0;
  for (char c : text) {
    if ((static_cast<unsigned char>(c) & 0xC0) != 0x80) ++n;
  }
  return n;
}

// Counts matches that do not overlap. `re` must consume at least one character per match, because
// an empty match would not advance `input` and the loop would not end.
int CountMatches(const RE2& re, absl::string_view text) {
  re2::StringPiece input(text.data(), text.size());
  int n = 0;
  while (RE2::FindAndConsume(&input, re)) ++n;
  return n;
}

}  // namespace

MobileLangId::MobileLangId() : MobileLangId(NewPermanentCallback(&NewCompiledModelIdentifier)) {}

MobileLangId::MobileLangId(Pool::Factory* factory)
    : pool_(new Pool(kPoolSize, kPoolSize, factory)) {}

MobileLangId::~MobileLangId() = default;

util::StatusOr<std::string> MobileLangId::IdentifyLineLanguageWithVetch(const char* text,
                                                                        size_t length) {
  absl::string_view original(text, length);
  std::string lower = i18n::utf8::ToLowerUnvoiced(original);
  VLOG(2) << "IdentifyLineLanguageWithVetch: " << '"' << lower << '"';
  Identifier* identifier = pool_->Get();
  if (identifier == nullptr) {
    return util::Status(util::error::INTERNAL, "Failed to get mobile vetch langid from pool.");
  }
  std::vector<std::pair<std::string, float>> languages;
  identifier->FindLanguages(lower.data(), lower.size(), &languages);
  // Given back before the answer is examined, so that the early return below cannot keep a place
  // of the pool.
  pool_->Release(identifier);
  if (languages.empty()) return std::string(nlp_vetch::mobile::lang_id::kUnknownLanguageCode);
  const auto& best = languages.front();
  VLOG(1) << "Detected language: " << best.first << " confidence: " << best.second
          << " text: " << original;
  return NormalizeLanguageCode(original, best.first, best.second);
}

std::string NormalizeLanguageCode(absl::string_view text, const std::string& code,
                                  float probability) {
  const size_t num_chars = Utf8CharCount(text);
  // Compared as double: 0.2f widens to slightly more than 0.2 and therefore passes.
  if (static_cast<double>(probability) < 0.2 || num_chars < 5) return "und";
  if (absl::EndsWith(code, "-Latn")) return "und";
  if (code != "ru") return code;
  // Compiled once, on first use; function-local statics are thread-safe.
  static const RE2* const old_letters = new RE2("[IiѢѣѲѳѴѵ]");
  static const RE2* const final_hard_sign = new RE2("\\pL[ъЪ]\\PL");
  int count = CountMatches(*old_letters, text) + CountMatches(*final_hard_sign, text);
  // At 200 characters the limit is 1.0, so one match leaves "ru" and two mark the old orthography;
  // in a shorter text a single match is enough.
  if (static_cast<double>(count) > 0.005 * static_cast<double>(num_chars)) return "ru-PETR1708";
  return "ru";
}

}  // namespace calyra_ocr
