// E-mail addresses and messages: "mailto:" URIs, MATMSG and SMTP field
// lists, and plain addresses.
#ifndef BARCODE_CONTENT_EMAIL_PARSER_H_
#define BARCODE_CONTENT_EMAIL_PARSER_H_

#include "barcode/barcode_result.h"

namespace barcode {

// Claims `rawValue` of `result` when it is a MAILTO, MATMSG or SMTP text
// with an address, or a plain address (local part of letters, digits and
// "%+-._", "@", a domain of letters, digits, "-" and "." whose last label has
// 2 to 4 bytes). On success fills `email` (subject and body only when
// given; a mailto query is URL-decoded, its address is not), sets
// `valueFormat` 2 and `displayValue` to the address and returns true.
// Otherwise returns false and changes nothing.
bool ParseEmail(BarcodeResult* result);

}  // namespace barcode

#endif  // BARCODE_CONTENT_EMAIL_PARSER_H_
