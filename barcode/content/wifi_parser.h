// Wi-Fi network settings: the WIFI and WIRELESS field lists and the brace
// form {"ssid":..., "secret":..., "security":...}.
#ifndef BARCODE_CONTENT_WIFI_PARSER_H_
#define BARCODE_CONTENT_WIFI_PARSER_H_

#include <string>
#include <vector>

#include "barcode/barcode_result.h"

namespace barcode {

// Claims `rawValue` of `result` when it is one of the forms above with a
// non-empty network name. On success fills `wifi` (name, password and
// encryption type), sets `valueFormat` 9 and `displayValue` to the name
// followed by a space and the password when there is one, and returns true.
// Otherwise returns false and leaves `valueFormat` and `displayValue`
// unchanged.
bool ParseWifi(BarcodeResult* result);

// Pieces of `text` between `separator` bytes that lie outside double quotes
// (a quote toggles the quoted state and stays in its piece); empty pieces
// are dropped.
std::vector<std::string> SplitQuoted(const std::string& text, char separator);

// Removes one pair of enclosing double quotes from a text of two or more
// bytes that begins and ends with one.
void StripQuotes(std::string* text);

}  // namespace barcode

#endif  // BARCODE_CONTENT_WIFI_PARSER_H_
