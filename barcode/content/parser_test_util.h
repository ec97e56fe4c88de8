// What the parser tests start from.
#ifndef BARCODE_CONTENT_PARSER_TEST_UTIL_H_
#define BARCODE_CONTENT_PARSER_TEST_UTIL_H_

#include <string>

#include "barcode/barcode_result.h"

namespace barcode {

// A fresh result with `raw` as a QR Code's text, as the driver hands it over.
inline BarcodeResult QrText(const std::string& raw) {
  BarcodeResult r;
  r.format = kFormatQrCode;
  r.rawValue = raw;
  return r;
}

}  // namespace barcode

#endif  // BARCODE_CONTENT_PARSER_TEST_UTIL_H_
