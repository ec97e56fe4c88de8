// Text utilities of the recognisers: an ASCII approximation of Latin text and
// the normalisation used to compare recognised words.
#ifndef VISION_COMMON_UTIL_STRING_UTIL_H_
#define VISION_COMMON_UTIL_STRING_UTIL_H_

#include <stdint.h>

#include <map>
#include <string>

#include "absl/strings/string_view.h"

// Rewrites UTF-8 text to ASCII through a fixed table of replacements (Latin
// letters with diacritics, ligatures, a few symbols). Fill once with Init();
// afterwards read-only and safe to share between threads.
class AsciiRewriter {
 public:
  AsciiRewriter() = default;
  AsciiRewriter(const AsciiRewriter&) = delete;
  AsciiRewriter& operator=(const AsciiRewriter&) = delete;

  // Fills the table (371 entries).
  void Init();

  // Replaces *s_out with the rewrite of `s_in` (invalid bytes decode to
  // U+FFFD). A code point without an entry stays as it is, or becomes "?"
  // when it is not ASCII and `replace_unknown` is set. `first_char_only`
  // keeps one character of each replacement, so that the output has one
  // byte per code point. `normalize` lower-cases the output (with
  // `replace_unknown`) or runs NormalizeUtf8 over it (without). Fatal before
  // Init() or with a null `s_out`.
  void RewriteToAscii(const std::string& s_in, bool replace_unknown, bool normalize,
                      bool first_char_only, std::string* s_out) const;

 private:
  std::map<int32_t, std::string> table_;
  bool initialized_ = false;
};

// The ICU package name under which NormalizeUtf8 registers the library's own
// normalisation data (one item, "n4m").
extern const char kNormalizationDataPackage[];

// `text` in compatibility composition with case folding, by the "n4m" item
// of the embedded package (its mappings are those of ICU's nfkc_cf, written
// at build time). Loaded once, on the first call; when the item cannot be
// loaded (another package holds the name), one ERROR line is logged and the
// built-in nfkc_cf serves instead. Never fails; ill-formed bytes pass
// through unchanged. Safe on any thread.
std::string NormalizeUtf8(absl::string_view text);

#endif  // VISION_COMMON_UTIL_STRING_UTIL_H_
