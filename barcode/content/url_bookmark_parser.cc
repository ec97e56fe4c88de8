/*
 * Claims URLs and bookmarks, mending common slips in the address on the way. ParseUrlBookmark
 * tries the explicit schemes, then market links, then a URL line followed by a bookmark line, and
 * last the text as a plain URL. RepairUrl supplies the display value in each form but market
 * links, and LooksLikeUrl tests the repaired text.
 */
#include "barcode/content/url_bookmark_parser.h"

#include <vector>

#include "barcode/field_list.h"
#include "barcode/text_util.h"

namespace barcode {

namespace {

std::string Lower(std::string text) {
  AsciiToLower(&text);
  return text;
}

}  // namespace

std::string RepairUrl(const std::string& text) {
  std::string url = text;
  StripTrailingLineBreak(&url);
  StripTrailingWhitespace(&url);
  // Each mend leaves a text that begins "http://", so only the doubled
  // prefix can match again, and that rule shortens the text: the loop ends.
  for (;;) {
    // Matching uses a lowercase copy, taken anew after each edit, while the edits go to url and so
    // keep its case.
    const std::string lower = Lower(url);
    if (StartsWith(lower, "http://http")) {
      url.erase(0, 7);
    } else if (StartsWith(lower, "http//")) {
      url.insert(4, ":");
    } else if (lower.size() > 6 && StartsWith(lower, "http:/") && lower[6] != '/') {
      // Adds the one missing slash. A bare "http:/" has no seventh byte to look at and stays as it
      // is.
      url.insert(6, "/");
    } else if (lower.size() >= 6 && StartsWith(lower, "http:") && lower[5] != '/') {
      url.insert(5, "//");
    } else {
      return url;
    }
  }
}

bool LooksLikeUrl(const std::string& text) {
  const std::string t = Lower(RepairUrl(text));
  // A trailing line break is already gone after the repair, so only a line feed inside the text
  // refuses it.
  if (t.find('\n') != std::string::npos) return false;
  return (t.size() > 7 && StartsWith(t, "http://")) ||
         (t.size() > 8 && StartsWith(t, "https://")) || (t.size() > 5 && StartsWith(t, "www."));
}

bool ParseMebkm(const std::string& text, BarcodeResult* result) {
  const std::string url = RepairUrl(GetFieldValue(text, "URL"));
  // Returns before anything is written, so the caller can go on to the next form with an untouched
  // result.
  if (url.empty()) return false;
  result->displayValue = url;
  result->valueFormat = kValueUrl;
  result->url.title = GetFieldValue(text, "TITLE");
  result->url.url = url;
  return true;
}

bool ParseUrlBookmark(BarcodeResult* result) {
  const std::string& raw = result->rawValue;
  std::string scheme, rest;
  SplitScheme(raw, &scheme, &rest);
  if (!scheme.empty() && !rest.empty()) {
    if (scheme == "URL" || scheme == "URI") {
      result->valueFormat = kValueUrl;
      result->displayValue = RepairUrl(rest);
      return true;
    }
    if (scheme == "MEBKM" && ParseMebkm(rest, result)) return true;
  }

  if (raw.size() > 8 && StartsWith(Lower(raw), "market://")) {
    result->valueFormat = kValueUrl;
    result->displayValue = raw;
    return true;
  }

  // A URL line followed by a MEBKM line that names it.
  const std::vector<std::string> lines = SplitString(ReplaceAll(raw, "\r", "", true), '\n');
  if (lines.size() >= 2 && LooksLikeUrl(lines[0])) {
    for (size_t i = 1; i < lines.size(); ++i) {
      std::string line_scheme, line_rest;
      SplitScheme(lines[i], &line_scheme, &line_rest);
      // ParseMebkm also writes a display value, which here has to stay the first line; the scratch
      // result takes it, and only title and url are copied over.
      BarcodeResult scratch;
      if (line_scheme != "MEBKM" || !ParseMebkm(line_rest, &scratch)) continue;
      result->valueFormat = kValueUrl;
      result->displayValue = RepairUrl(lines[0]);
      result->url.title = scratch.url.title;
      result->url.url = scratch.url.url;
      return true;
    }
  }

  if (!LooksLikeUrl(raw)) return false;
  result->valueFormat = kValueUrl;
  result->displayValue = RepairUrl(raw);
  return true;
}

}  // namespace barcode
