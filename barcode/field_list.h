// Helpers of the content parsers for texts made of "KEY:value" pieces
// separated by ";" (MECARD, Wi-Fi, ...), where a backslash escapes a byte.
#ifndef BARCODE_FIELD_LIST_H_
#define BARCODE_FIELD_LIST_H_

#include <string>
#include <vector>

namespace barcode {

// When `text` is at least 5 bytes long and has a colon that is neither its
// first nor its last byte: `scheme` = the bytes before the first colon,
// upper-cased, and `rest` = the bytes after it; true. Otherwise false and
// both outputs untouched.
bool SplitScheme(const std::string& text, std::string* scheme, std::string* rest);

// Pieces between unescaped `separator` bytes; a backslash and the byte after
// it stay in the piece; empty pieces are dropped.
std::vector<std::string> SplitUnescaped(const std::string& text, char separator);

// Removes each backslash and keeps the byte after it.
std::string Unescape(const std::string& text);

// Values (unescaped) of every ";"-separated piece whose key before the first
// colon equals `key` byte for byte; pieces without a colon are skipped.
std::vector<std::string> GetFieldValues(const std::string& text, const std::string& key);

// The first of GetFieldValues, or empty.
std::string GetFieldValue(const std::string& text, const std::string& key);

}  // namespace barcode

#endif  // BARCODE_FIELD_LIST_H_
