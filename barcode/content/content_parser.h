// Decides what the text of a recognised barcode is and fills the matching
// part of its result.
#ifndef BARCODE_CONTENT_CONTENT_PARSER_H_
#define BARCODE_CONTENT_CONTENT_PARSER_H_

#include "barcode/barcode_result.h"

namespace barcode {

// Needs `format` and `rawValue` of `result` set (the rest as a fresh result
// has it). Tries, in order, a driver licence, a vCard, a vCalendar, an
// e-mail, a URL or bookmark, a Wi-Fi network, then the schemes GEO, TEL,
// SMSTO/MMSTO, MECARD and BIZCARD; a text nothing claims falls back by
// symbology (ISBN or product code for EAN/UPC, plain text otherwise, with
// the Codabar start/stop characters and the Code 128 "]C1" prefix and GS
// bytes left out of `displayValue`). Always sets `valueFormat` and
// `displayValue`, and the sub-record `valueFormat` names. Never fails.
void ParseBarcodeContent(BarcodeResult* result);

}  // namespace barcode

#endif  // BARCODE_CONTENT_CONTENT_PARSER_H_
