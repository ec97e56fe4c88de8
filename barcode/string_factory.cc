/*
 * Settles the charset, guessing it when unknown, then hands the bytes to the caller's factory or
 * to a temporary base one.
 */
#include "barcode/string_factory.h"

#include "barcode/charset.h"

namespace barcode {

// The header's extern declaration gives this const array external linkage.
const char kUnknownEncoding[] = "Unknown encoding";

std::string StringFactory::Convert(const std::string& bytes, int32_t /*charset*/) {
  if (IsValidUtf8(bytes)) return bytes;
  return kUnknownEncoding;
}

std::string DecodeText(const std::string& bytes, int32_t charset, StringFactory* factory) {
  if (charset == kCharsetUnknown) charset = GuessCharset(bytes);
  if (factory != nullptr) return factory->Convert(bytes, charset);
  StringFactory base;
  return base.Convert(bytes, charset);
}

std::string DecodeText(const std::string& bytes, StringFactory* factory) {
  return DecodeText(bytes, kCharsetUnknown, factory);
}

}  // namespace barcode
