/*
 * Converts between Base64 text and bytes or numbers, with the three number decoders sharing one
 * template on top of BytesFromBase64.
 */
#include "formats/xmp/base64.h"

#include <cstring>

#include "absl/strings/escaping.h"

namespace pixform {
namespace xml {
namespace {

template <typename T>
bool ValuesFromBase64(const std::string& text, std::vector<T>* values) {
  std::string bytes;
  if (!BytesFromBase64(text, &bytes)) return false;
  // The division drops a partial value: 10 bytes give two 4-byte values and lose 2 bytes.
  values->assign(bytes.size() / sizeof(T), T());
  // memcpy works whatever the alignment of the decoded bytes.
  if (!values->empty()) std::memcpy(values->data(), bytes.data(), values->size() * sizeof(T));
  return !values->empty();
}

}  // namespace

bool BytesFromBase64(const std::string& text, std::string* bytes) {
  if (absl::Base64Unescape(text, bytes)) return true;
  return absl::WebSafeBase64Unescape(text, bytes);
}

bool Int32sFromBase64(const std::string& text, std::vector<int32_t>* values) {
  return ValuesFromBase64(text, values);
}

bool FloatsFromBase64(const std::string& text, std::vector<float>* values) {
  return ValuesFromBase64(text, values);
}

bool DoublesFromBase64(const std::string& text, std::vector<double>* values) {
  return ValuesFromBase64(text, values);
}

bool Base64FromFloats(const std::vector<float>& values, std::string* text) {
  std::string raw(reinterpret_cast<const char*>(values.data()), values.size() * sizeof(float));
  absl::Base64Escape(raw, text);
  while (!text->empty() && text->back() == '=') text->pop_back();
  // One float is 4 bytes, encoded as 8 characters with two padding signs, so 6 remain. An empty
  // list gives empty text and false.
  return !text->empty();
}

}  // namespace xml
}  // namespace pixform
