/*
 * Field values are extracted in two stages: pieces are cut at unescaped separators with their
 * backslashes kept, and each value is unescaped only after its key has been cut off. Unescaping
 * first would turn an escaped separator into one that splits.
 */
#include "barcode/field_list.h"

#include "barcode/text_util.h"

namespace barcode {

bool SplitScheme(const std::string& text, std::string* scheme, std::string* rest) {
  if (text.size() < 5) return false;
  const size_t colon = text.find(':');
  if (colon == std::string::npos || colon == 0 || colon == text.size() - 1) return false;
  *scheme = text.substr(0, colon);
  AsciiToUpper(scheme);
  *rest = text.substr(colon + 1);
  return true;
}

std::vector<std::string> SplitUnescaped(const std::string& text, char separator) {
  std::vector<std::string> pieces;
  std::string piece;
  for (size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    // Copying both bytes and stepping past the second keeps an escaped separator from splitting:
    // a\;b;c gives a\;b and c. A backslash that ends the text is kept as an ordinary byte.
    if (c == '\\' && i + 1 < text.size()) {
      piece.push_back(c);
      piece.push_back(text[++i]);
    } else if (c == separator) {
      if (!piece.empty()) pieces.push_back(piece);
      piece.clear();
    } else {
      piece.push_back(c);
    }
  }
  if (!piece.empty()) pieces.push_back(piece);
  return pieces;
}

std::string Unescape(const std::string& text) {
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\\') {
      if (i + 1 < text.size()) out.push_back(text[++i]);
    } else {
      out.push_back(text[i]);
    }
  }
  return out;
}

std::vector<std::string> GetFieldValues(const std::string& text, const std::string& key) {
  std::vector<std::string> values;
  for (const std::string& piece : SplitUnescaped(text, ';')) {
    const size_t colon = piece.find(':');
    if (colon == std::string::npos) continue;
    // The key is compared still escaped. Only the first colon divides, so S:a:b yields a:b for key
    // S.
    if (piece.compare(0, colon, key) == 0 && colon == key.size()) {
      values.push_back(Unescape(piece.substr(colon + 1)));
    }
  }
  return values;
}

std::string GetFieldValue(const std::string& text, const std::string& key) {
  std::vector<std::string> values = GetFieldValues(text, key);
  return values.empty() ? std::string() : values.front();
}

}  // namespace barcode
