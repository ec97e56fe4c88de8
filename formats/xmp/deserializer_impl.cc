/*
 * Turns the text of one libxml2 element into typed values, and finds the child elements and
 * rdf:Seq items on which further readers are built. Scalar and Base64 reads start in ReadText,
 * which tries attributes before the subtree, and pass the string to a converter where one is
 * needed. Sequence reads go through FindSequenceOf and convert item by item. After construction
 * only the list cache behind CreateListElementDeserializer changes, under a mutex. Nodes belong to
 * their document; readers hold plain pointers into it.
 */
#include "formats/xmp/deserializer_impl.h"

#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <limits>

#include "absl/strings/ascii.h"
#include "absl/strings/numbers.h"
#include "base/logging.h"
#include "formats/xmp/base64.h"
#include "formats/xmp/xml_utils.h"

namespace pixform {
namespace xml {
namespace {

// libxml2 keeps the prefix apart from node->name, so this is the bare local name; a null node
// gives "".
std::string LocalName(xmlNodePtr node) {
  return node && node->name ? reinterpret_cast<const char*>(node->name) : "";
}

}  // namespace

// Clamps after each digit, so a long run of digits cannot overflow the 64-bit accumulator: the
// largest step is 2147483648 * 10 + 9. "12x" writes 12 and fails at the x, "-" writes 0 and fails
// for want of a digit, and "99999999999" writes 2147483647 and fails.
bool ParseInt32(const std::string& text, int32_t* value) {
  absl::string_view s = absl::StripAsciiWhitespace(text);
  size_t i = 0;
  bool negative = false;
  if (i < s.size() && (s[i] == '+' || s[i] == '-')) negative = s[i++] == '-';
  // The negative side reaches one further, so "-2147483648" is not taken for an overflow. The
  // minimum is widened before it is negated because the result does not fit in 32 bits.
  const int64_t limit = negative ? -static_cast<int64_t>(std::numeric_limits<int32_t>::min())
                                 : std::numeric_limits<int32_t>::max();
  int64_t magnitude = 0;
  bool overflow = false;
  size_t digits = 0;
  for (; i < s.size() && absl::ascii_isdigit(static_cast<unsigned char>(s[i])); ++i, ++digits) {
    magnitude = magnitude * 10 + (s[i] - '0');
    if (magnitude > limit) {
      magnitude = limit;
      // A clamped magnitude looks like a legal limit, so the overflow has to be remembered
      // separately.
      overflow = true;
    }
  }
  *value = static_cast<int32_t>(negative ? -magnitude : magnitude);
  return digits > 0 && i == s.size() && !overflow;
}

// The whole text must be a number: "1.5x" fails here, while ReadDouble takes 1.5 from it.
bool ParseWholeDouble(const std::string& text, double* value) {
  absl::string_view s = absl::StripAsciiWhitespace(text);
  if (s.empty()) return false;
  // The plus sign is removed by hand and a second sign refused, so "+5" reads as 5 but "+-5" does
  // not pass as -5.
  if (s[0] == '+') {
    s.remove_prefix(1);
    if (s.empty() || s[0] == '-' || s[0] == '+') return false;
  }
  // absl reads an out-of-range magnitude as an infinity, as the list form
  // wants; the C conversion would report an error instead.
  return absl::SimpleAtod(s, value);
}

// Shared body of ReadFloat, ReadDouble and ReadInt64, which pass in their strto* function. "12abc"
// yields 12; "abc" fails because end stays at the start. *value is written only after both checks
// pass.
template <typename T, typename Convert>
bool DeserializerImpl::ReadNumber(const std::string& prefix, const std::string& name, T* value,
                                  Convert convert) const {
  std::string text;
  if (!ReadText(prefix, name, &text)) return false;
  // The C conversion: leading blanks skipped, the longest numeric prefix
  // taken; no prefix or a value out of range fails.
  char* end = nullptr;
  // The strto* functions do not clear errno on success, so an ERANGE left by earlier code would
  // otherwise fail a good number.
  errno = 0;
  auto v = convert(text.c_str(), &end);
  if (end == text.c_str() || errno == ERANGE) return false;
  *value = static_cast<T>(v);
  return true;
}

// An attribute hides an element of the same name, even when the attribute is empty.
bool DeserializerImpl::ReadText(const std::string& prefix, const std::string& name,
                                std::string* text) const {
  if (node_ == nullptr) return false;
  if (name.empty()) {
    LOG(ERROR) << "Property not given";
    return false;
  }
  for (xmlAttrPtr attr = node_->properties; attr != nullptr; attr = attr->next) {
    if (attr->name == nullptr || name != reinterpret_cast<const char*>(attr->name)) continue;
    // A non-empty prefix is compared with the prefix as spelled in the document, not with a
    // namespace URI.
    if (!prefix.empty() && (attr->ns == nullptr || attr->ns->prefix == nullptr ||
                            prefix != reinterpret_cast<const char*>(attr->ns->prefix))) {
      continue;
    }
    // The returned string is a fresh allocation to be released with xmlFree, or null for an
    // attribute without content, which becomes an empty text.
    xmlChar* value = xmlNodeListGetString(node_->doc, attr->children, 1);
    *text = value ? reinterpret_cast<const char*>(value) : "";
    xmlFree(value);
    return true;
  }
  // Logged before the element search, so it also appears for properties that are then read from an
  // element.
  LOG(WARNING) << "Could not find string attribute: " << name;
  xmlNodePtr element = FindFirstNode(node_, prefix, name);
  if (element == nullptr) return false;
  *text = NodeText(element);
  return true;
}

std::unique_ptr<Deserializer> DeserializerImpl::CreateChildDeserializer(
    const std::string& prefix, const std::string& name) const {
  if (name.empty()) {
    LOG(ERROR) << "Child name is empty";
    return nullptr;
  }
  if (node_ == nullptr) return nullptr;
  xmlNodePtr child = FindFirstNode(node_, prefix, name);
  if (child == nullptr) return nullptr;
  return std::make_unique<DeserializerImpl>(child);
}

// Finds the list, its rdf:Seq and its items once, then picks by index. With three items, indexes 0
// to 2 give readers and 3 gives null, so a caller can count up until null. The cache is not
// refreshed while the same name is asked for, so items added to the document meanwhile go unseen.
std::unique_ptr<Deserializer> DeserializerImpl::CreateListElementDeserializer(
    const std::string& prefix, const std::string& list_name, int index) const {
  if (index < 0) {
    LOG(ERROR) << "Index must be greater than or equal to zero";
    return nullptr;
  }
  if (list_name.empty()) {
    LOG(ERROR) << "Parent name cannot be empty";
    return nullptr;
  }
  if (node_ == nullptr) return nullptr;
  xmlNodePtr list = nullptr;
  xmlNodePtr seq = nullptr;
  xmlNodePtr item = nullptr;
  {
    // Only the cache is locked; its results are copied to locals, so logging and allocation below
    // run without the mutex.
    std::lock_guard<std::mutex> lock(list_mutex_);
    // Keyed by the local name only: the elements ask for their lists one
    // item at a time, and the search is the costly part.
    if (list_node_ == nullptr || LocalName(list_node_) != list_name) {
      // A failed search leaves list_node_ null, so the next call searches again. Clearing the
      // items keeps none of the previous list when the new one has no rdf:Seq.
      list_node_ = FindFirstNode(node_, prefix, list_name);
      list_items_.clear();
      list_seq_ = list_node_ ? FindSequence(list_node_) : nullptr;
      if (list_seq_) list_items_ = ListItems(list_seq_);
    }
    list = list_node_;
    seq = list_seq_;
    // Items are collected once per list, so that reading a list item by item
    // stays linear in its length.
    if (seq != nullptr && index < static_cast<int64_t>(list_items_.size()))
      item = list_items_[index];
  }
  if (list == nullptr) return nullptr;
  if (seq == nullptr) {
    LOG(ERROR) << "No rdf:Seq node found on " << list_name;
    return nullptr;
  }
  if (item == nullptr) return nullptr;
  return std::make_unique<DeserializerImpl>(item);
}

bool DeserializerImpl::ReadBase64String(const std::string& prefix, const std::string& name,
                                        std::string* value) const {
  std::string text;
  return ReadText(prefix, name, &text) && BytesFromBase64(text, value);
}

bool DeserializerImpl::ReadBase64IntArray(const std::string& prefix, const std::string& name,
                                          std::vector<int32_t>* values) const {
  std::string text;
  return ReadText(prefix, name, &text) && Int32sFromBase64(text, values);
}

bool DeserializerImpl::ReadBase64FloatArray(const std::string& prefix, const std::string& name,
                                            std::vector<float>* values) const {
  std::string text;
  return ReadText(prefix, name, &text) && FloatsFromBase64(text, values);
}

bool DeserializerImpl::ReadBase64DoubleArray(const std::string& prefix, const std::string& name,
                                             std::vector<double>* values) const {
  std::string text;
  return ReadText(prefix, name, &text) && DoublesFromBase64(text, values);
}

// "TRUE" is accepted; "1", "yes" or a text with blanks around the word is not.
bool DeserializerImpl::ReadBool(const std::string& prefix, const std::string& name,
                                bool* value) const {
  std::string text;
  if (!ReadText(prefix, name, &text)) return false;
  absl::AsciiStrToLower(&text);
  if (text == "false") {
    *value = false;
    return true;
  }
  if (text == "true") {
    *value = true;
    return true;
  }
  return false;
}

// When the property is missing, ParseInt32 is not reached and *value keeps its old content.
bool DeserializerImpl::ReadInt(const std::string& prefix, const std::string& name,
                               int32_t* value) const {
  std::string text;
  return ReadText(prefix, name, &text) && ParseInt32(text, value);
}

bool DeserializerImpl::ReadFloat(const std::string& prefix, const std::string& name,
                                 float* value) const {
  return ReadNumber(prefix, name, value,
                    [](const char* s, char** end) { return std::strtof(s, end); });
}

bool DeserializerImpl::ReadDouble(const std::string& prefix, const std::string& name,
                                  double* value) const {
  return ReadNumber(prefix, name, value,
                    [](const char* s, char** end) { return std::strtod(s, end); });
}

// Base 10 is fixed, so "0x10" reads as 0, the x ending the number.
bool DeserializerImpl::ReadInt64(const std::string& prefix, const std::string& name,
                                 int64_t* value) const {
  return ReadNumber(prefix, name, value,
                    [](const char* s, char** end) { return std::strtoll(s, end, 10); });
}

bool DeserializerImpl::ReadString(const std::string& prefix, const std::string& name,
                                  std::string* value) const {
  return ReadText(prefix, name, value);
}

// Searches afresh on each call and leaves the list cache alone.
xmlNodePtr DeserializerImpl::FindSequenceOf(const std::string& prefix,
                                            const std::string& name) const {
  if (node_ == nullptr) return nullptr;
  xmlNodePtr element = FindFirstNode(node_, prefix, name);
  if (element == nullptr) {
    LOG(WARNING) << "Node " << name << " not found";
    return nullptr;
  }
  return FindSequence(element);
}

// The output is cleared only once the rdf:Seq is found, so a missing list leaves the caller's old
// values. Items "1", "x", "3" leave {1} and return false.
bool DeserializerImpl::ReadIntSequence(const std::string& prefix, const std::string& name,
                                       std::vector<int32_t>* values) const {
  xmlNodePtr seq = FindSequenceOf(prefix, name);
  if (seq == nullptr) return false;
  values->clear();
  for (xmlNodePtr item : ListItems(seq)) {
    int32_t v;
    if (!ParseInt32(ListItemText(item), &v)) {
      LOG(ERROR) << "Could not parse rdf:li node value to an integer";
      return false;
    }
    values->push_back(v);
  }
  return true;
}

// Works as ReadIntSequence does, but through ParseWholeDouble, so an item "1e999" is stored as an
// infinity and does not fail the read.
bool DeserializerImpl::ReadDoubleSequence(const std::string& prefix, const std::string& name,
                                          std::vector<double>* values) const {
  xmlNodePtr seq = FindSequenceOf(prefix, name);
  if (seq == nullptr) return false;
  values->clear();
  for (xmlNodePtr item : ListItems(seq)) {
    double v;
    if (!ParseWholeDouble(ListItemText(item), &v)) {
      LOG(ERROR) << "Could not parse rdf:li node value to a double";
      return false;
    }
    values->push_back(v);
  }
  return true;
}

}  // namespace xml
}  // namespace pixform
