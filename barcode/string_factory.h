// How the decoders turn bytes in some charset into UTF-8 text.
#ifndef BARCODE_STRING_FACTORY_H_
#define BARCODE_STRING_FACTORY_H_

#include <cstdint>
#include <string>

namespace barcode {

// The text of a conversion that could not be done.
extern const char kUnknownEncoding[];  // "Unknown encoding"

// Converts decoded bytes to UTF-8. The base form converts nothing: it
// returns bytes that are valid UTF-8 unchanged and "Unknown encoding" for
// anything else, whatever the charset id. Subclasses convert for real; every
// implementation returns valid UTF-8 only.
class StringFactory {
 public:
  StringFactory() = default;
  StringFactory(const StringFactory&) = delete;
  StringFactory& operator=(const StringFactory&) = delete;
  virtual ~StringFactory() = default;

  // `charset` is one of the ids of charset.h (never 0 when called through
  // DecodeText).
  virtual std::string Convert(const std::string& bytes, int32_t charset);
};

// UTF-8 text of `bytes` in `charset` (0 = guess with GuessCharset), through
// `factory` when given (not owned), else through the base conversion.
std::string DecodeText(const std::string& bytes, int32_t charset, StringFactory* factory);
// The same with the charset always guessed.
std::string DecodeText(const std::string& bytes, StringFactory* factory);

}  // namespace barcode

#endif  // BARCODE_STRING_FACTORY_H_
