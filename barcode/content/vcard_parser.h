// Contact information from a vCard text.
#ifndef BARCODE_CONTENT_VCARD_PARSER_H_
#define BARCODE_CONTENT_VCARD_PARSER_H_

#include "barcode/barcode_result.h"

namespace barcode {

// Claims `rawValue` of `result` when it begins with "BEGIN:VCARD" (case
// sensitive). Fills `contactInfo` from the FN, N, TEL, EMAIL, ADR, ORG, TITLE
// and URL lines (a formatted name is built from the N parts when FN is
// missing), sets `valueFormat` 1 and `displayValue` to the formatted name and
// returns true. Otherwise returns false and changes nothing.
bool ParseVCard(BarcodeResult* result);

}  // namespace barcode

#endif  // BARCODE_CONTENT_VCARD_PARSER_H_
