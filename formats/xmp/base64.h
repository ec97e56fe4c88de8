// Base64 forms of the byte and number lists stored in XMP properties.
#ifndef FORMATS_XMP_BASE64_H_
#define FORMATS_XMP_BASE64_H_

#include <cstdint>
#include <string>
#include <vector>

namespace pixform {
namespace xml {

// Decodes `text` with the standard alphabet, or, when that fails, with the
// web-safe alphabet (padding optional). Returns false when neither decodes.
bool BytesFromBase64(const std::string& text, std::string* bytes);

// On a successful decode, replaces *values with the decoded bytes taken as
// native-order 4-byte (resp. 8-byte) values, dropping a trailing partial
// value. True only when the list is then not empty.
bool Int32sFromBase64(const std::string& text, std::vector<int32_t>* values);
bool FloatsFromBase64(const std::string& text, std::vector<float>* values);
bool DoublesFromBase64(const std::string& text, std::vector<double>* values);

// The unpadded standard Base64 of the raw bytes of `values` (native order).
// True when the text is not empty.
bool Base64FromFloats(const std::vector<float>& values, std::string* text);

}  // namespace xml
}  // namespace pixform

#endif  // FORMATS_XMP_BASE64_H_
