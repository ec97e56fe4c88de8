// URLs and bookmarks: "URL:"/"URI:" texts, MEBKM field lists, market links,
// a URL line followed by a MEBKM line, and plain web addresses.
#ifndef BARCODE_CONTENT_URL_BOOKMARK_PARSER_H_
#define BARCODE_CONTENT_URL_BOOKMARK_PARSER_H_

#include <string>

#include "barcode/barcode_result.h"

namespace barcode {

// Claims `rawValue` of `result` when it is one of the forms above. On
// success sets `valueFormat` 8 and `displayValue` (the repaired URL, or the
// market link as written); only the MEBKM forms fill the `url` record.
// Returns true; otherwise returns false and leaves `valueFormat` and
// `displayValue` unchanged.
bool ParseUrlBookmark(BarcodeResult* result);

// The MEBKM field list `text` (without its scheme): needs a non-empty URL
// field. On success sets `displayValue` and `url.url` to the repaired URL,
// `url.title` to the TITLE field and `valueFormat` 8; true. Otherwise false
// and `result` unchanged.
bool ParseMebkm(const std::string& text, BarcodeResult* result);

// `text` without a trailing line break and whitespace, with the usual
// mistypings of "http://" ("http//", "http:/", "http:", a doubled
// "http://http") mended. Letter case is kept.
std::string RepairUrl(const std::string& text);

// True when the repaired text, lower-cased, holds no line feed and is
// "http://", "https://" or "www." followed by at least one or two bytes
// (two after "www.").
bool LooksLikeUrl(const std::string& text);

}  // namespace barcode

#endif  // BARCODE_CONTENT_URL_BOOKMARK_PARSER_H_
