/*
 * ICU decodes the bytes into a temporary UTF-16 buffer, which is then re-encoded as UTF-8; input
 * already marked as UTF-8 bypasses ICU. Failures come back as the kUnknownEncoding text, so
 * callers get no separate status.
 */
#include "barcode/icu_string_factory.h"

#include <unicode/ucnv.h>

#include <limits>
#include <memory>
#include <vector>

#include "barcode/charset.h"

namespace barcode {

std::string IcuStringFactory::Convert(const std::string& bytes, int32_t charset) {
  if (charset == kCharsetUtf8) return SanitizeUtf8(bytes);
  const char* name = CharsetName(charset);
  if (name == nullptr) return kUnknownEncoding;
  if (bytes.empty()) return std::string();
  // ICU takes lengths as int32_t: at this limit of 1073741823 bytes, the buffer of two units a
  // byte plus one is exactly 2147483647.
  if (bytes.size() > static_cast<size_t>(std::numeric_limits<int32_t>::max() / 2)) {
    return kUnknownEncoding;
  }
  UErrorCode status = U_ZERO_ERROR;
  std::unique_ptr<UConverter, void (*)(UConverter*)> conv(ucnv_open(name, &status), ucnv_close);
  if (U_FAILURE(status)) return kUnknownEncoding;
  // Every byte becomes at most two UTF-16 units.
  std::vector<UChar> units(bytes.size() * 2 + 1);
  const int32_t n = ucnv_toUChars(conv.get(), units.data(), static_cast<int32_t>(units.size()),
                                  bytes.data(), static_cast<int32_t>(bytes.size()), &status);
  if (U_FAILURE(status)) return kUnknownEncoding;
  std::string out;
  AppendUtf16AsUtf8(reinterpret_cast<const uint16_t*>(units.data()), static_cast<size_t>(n), &out);
  return out;
}

}  // namespace barcode
