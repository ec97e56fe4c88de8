// A string factory that converts natively with ICU, for native callers that
// have no Java runtime (development tools, tests).
#ifndef BARCODE_ICU_STRING_FACTORY_H_
#define BARCODE_ICU_STRING_FACTORY_H_

#include <string>

#include "barcode/string_factory.h"

namespace barcode {

class IcuStringFactory : public StringFactory {
 public:
  // Id 14: the bytes with invalid sequences replaced by U+FFFD. Ids 1..13,
  // 15, 16: the ICU conversion (bytes that have no character in the charset
  // become U+FFFD). Any other id, or a charset ICU lacks: "Unknown encoding".
  std::string Convert(const std::string& bytes, int32_t charset) override;
};

}  // namespace barcode

#endif  // BARCODE_ICU_STRING_FACTORY_H_
