// Reads the AAMVA data layout of North American driver licences and identity
// cards (the text of their PDF417 symbol).
#ifndef BARCODE_CONTENT_DRIVER_LICENSE_PARSER_H_
#define BARCODE_CONTENT_DRIVER_LICENSE_PARSER_H_

#include "barcode/barcode_result.h"

namespace barcode {

// Claims `rawValue` of `result` when it has the AAMVA header ("@", line
// feed, record separator, carriage return, "ANSI " or "AAMVA") and a "DL" or
// "ID" subfile that the designators locate inside the text. On success fills
// `driverLicense` from the first such subfile (values as written, dates not
// reformatted), sets `valueFormat` 12 and `displayValue` (type, last name,
// first name) and returns true. On false `valueFormat` and `displayValue` are
// unchanged, though `driverLicense.documentType` may already be set.
bool ParseDriverLicense(BarcodeResult* result);

}  // namespace barcode

#endif  // BARCODE_CONTENT_DRIVER_LICENSE_PARSER_H_
