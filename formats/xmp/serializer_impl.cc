/*
 * Builds an XMP tree directly in a libxml2 document: elements are appended under node_, and single
 * values become attributes of it. Methods check names and prefixes before they touch the tree, so
 * a refused call adds nothing. The create methods return a serializer on an element just added,
 * given the same namespace map, and nesting is built by calling on from there. Number lists become
 * texts first and share WriteSequence.
 */
#include "formats/xmp/serializer_impl.h"

#include <cfloat>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "base/logging.h"
#include "formats/xmp/xml_constants.h"

namespace pixform {
namespace xml {
namespace {

// The result points into s and is valid only while s lives; the libxml2 calls below copy the names
// and values they get.
const xmlChar* X(const std::string& s) { return reinterpret_cast<const xmlChar*>(s.c_str()); }
const xmlChar* X(const char* s) { return reinterpret_cast<const xmlChar*>(s); }

}  // namespace

// Tries more and more significant digits until strtof gives back the same float, then picks plain
// or exponent form. 1234.5 needs five digits, "1.2345e+03", so decimals is 5 - 1 - 3 = 1 and the
// result "1234.5"; 0.00001 lies below the plain range and stays "1e-05".
std::string FloatText(float value) {
  if (std::isnan(value)) return "nan";
  if (std::isinf(value)) return value < 0 ? "-inf" : "inf";
  // Zero would fall below the plain range and come out as "0e+00". signbit is needed because -0
  // compares equal to 0.
  if (value == 0) return std::signbit(value) ? "-0" : "0";
  char buf[64];
  int digits = 1;
  // Nine significant digits identify any float, so that count needs no trial. The precision is
  // digits - 1 because %e prints one digit before the point.
  for (; digits < 9; ++digits) {
    std::snprintf(buf, sizeof(buf), "%.*e", digits - 1, static_cast<double>(value));
    if (std::strtof(buf, nullptr) == value) break;
  }
  // Needed when the loop ran out, since buf then holds the eight-digit attempt.
  std::snprintf(buf, sizeof(buf), "%.*e", digits - 1, static_cast<double>(value));
  const char* e = std::strchr(buf, 'e');
  const int exponent = std::atoi(e + 1);
  const float magnitude = std::fabs(value);
  if (magnitude >= 0.0001f && magnitude < 1e8f) {
    // Negative for round large values: 50000000 needs one digit, which gives 1 - 1 - 7 = -7,
    // clamped to no decimals.
    int decimals = digits - 1 - exponent;
    std::snprintf(buf, sizeof(buf), "%.*f", decimals > 0 ? decimals : 0,
                  static_cast<double>(value));
  }
  return buf;
}

SerializerImpl::SerializerImpl(const NamespaceMap& namespaces, xmlNodePtr node)
    : namespaces_(namespaces), node_(node) {
  CHECK(node_ != nullptr) << "Node cannot be null";
  CHECK(node_->name != nullptr) << "Name in the XML node cannot be null";
}

// Compares the local name only, whatever the element's namespace.
bool SerializerImpl::IsSequence() const {
  return std::string(reinterpret_cast<const char*>(node_->name)) == XmlConstants::kSequence;
}

xmlNsPtr SerializerImpl::NamespaceOf(const std::string& prefix) const {
  auto it = namespaces_.find(prefix);
  return it == namespaces_.end() ? nullptr : it->second;
}

// An empty prefix succeeds with *ns null, whereas an unknown one fails; the RDF namespace is
// required in both cases.
bool SerializerImpl::ListNamespaces(const std::string& prefix, xmlNsPtr* rdf, xmlNsPtr* ns) const {
  *rdf = NamespaceOf(XmlConstants::kRdfPrefix);
  if (*rdf == nullptr) {
    LOG(ERROR) << "No RDF prefix namespace found";
    return false;
  }
  *ns = nullptr;
  if (!prefix.empty() && (*ns = NamespaceOf(prefix)) == nullptr) {
    LOG(ERROR) << "No namespace found for " << prefix;
    return false;
  }
  return true;
}

std::unique_ptr<Serializer> SerializerImpl::CreateChildSerializer(const std::string& prefix,
                                                                  const std::string& name) {
  if (name.empty()) {
    LOG(ERROR) << "Node name is empty";
    return nullptr;
  }
  xmlNsPtr ns = nullptr;
  if (!prefix.empty() && (ns = NamespaceOf(prefix)) == nullptr) {
    LOG(ERROR) << "Prefix " << prefix << " not found in prefix list";
    return nullptr;
  }
  // With a null ns the element gets no namespace. Once added it belongs to the tree, and the
  // serializer only points at it.
  xmlNodePtr child = xmlNewNode(ns, X(name));
  xmlAddChild(node_, child);
  return std::make_unique<SerializerImpl>(namespaces_, child);
}

std::unique_ptr<Serializer> SerializerImpl::CreateSequenceSerializer(const std::string& prefix,
                                                                     const std::string& list_name) {
  xmlNsPtr rdf = nullptr, ns = nullptr;
  if (!ListNamespaces(prefix, &rdf, &ns)) return nullptr;
  if (list_name.empty()) {
    // libxml2 would make a nameless element, which no serializer accepts.
    LOG(ERROR) << "Node name is empty";
    return nullptr;
  }
  // The list is built detached and linked in last, so it enters the document with its rdf:Seq
  // already inside.
  xmlNodePtr list = xmlNewNode(ns, X(list_name));
  xmlNodePtr seq = xmlNewChild(list, rdf, X(XmlConstants::kSequence), nullptr);
  xmlAddChild(node_, list);
  return std::make_unique<SerializerImpl>(namespaces_, seq);
}

std::unique_ptr<Serializer> SerializerImpl::CreateListItemSerializer(const std::string& prefix,
                                                                     const std::string& item_name) {
  xmlNsPtr rdf = nullptr, ns = nullptr;
  if (!ListNamespaces(prefix, &rdf, &ns)) return nullptr;
  if (!IsSequence()) {
    LOG(ERROR) << "No rdf:Seq node for serializing this item";
    return nullptr;
  }
  if (item_name.empty()) {
    LOG(ERROR) << "Node name is empty";
    return nullptr;
  }
  // The rdf:li is only a wrapper: properties written through the returned serializer become
  // attributes of the inner element.
  xmlNodePtr li = xmlNewChild(node_, rdf, X(XmlConstants::kListItem), nullptr);
  xmlNodePtr item = xmlNewChild(li, ns, X(item_name), nullptr);
  return std::make_unique<SerializerImpl>(namespaces_, item);
}

bool SerializerImpl::WriteString(const std::string& prefix, const std::string& name,
                                 const std::string& value) {
  if (IsSequence()) {
    LOG(ERROR) << "Cannot write a property on an rdf:Seq node";
    return false;
  }
  if (name.empty()) {
    LOG(ERROR) << "Property name is empty";
    return false;
  }
  // Stays null for an empty prefix, which makes an attribute without a namespace.
  xmlNsPtr ns = nullptr;
  if (!prefix.empty() && (ns = NamespaceOf(prefix)) == nullptr) {
    LOG(ERROR) << "No namespace found for prefix " << prefix;
    return false;
  }
  // The value is escaped when the document is written out.
  xmlSetNsProp(node_, ns, X(name), X(value));
  return true;
}

bool SerializerImpl::WriteBool(const std::string& prefix, const std::string& name, bool value) {
  return WriteString(prefix, name, value ? "true" : "false");
}

bool SerializerImpl::WriteSequence(const std::string& prefix, const std::string& name,
                                   const std::vector<std::string>& texts) {
  if (IsSequence()) {
    LOG(ERROR) << "Cannot write a property on an rdf:Seq node";
    return false;
  }
  // Checked before anything is added, so an empty list leaves no empty rdf:Seq behind.
  if (texts.empty()) {
    LOG(WARNING) << "No values to write";
    return false;
  }
  xmlNsPtr rdf = NamespaceOf(XmlConstants::kRdfPrefix);
  if (rdf == nullptr) {
    LOG(ERROR) << "No RDF prefix found";
    return false;
  }
  xmlNsPtr ns = nullptr;
  if (!prefix.empty() && (ns = NamespaceOf(prefix)) == nullptr) {
    LOG(ERROR) << "No namespace found for " << prefix;
    return false;
  }
  if (name.empty()) {
    LOG(ERROR) << "Parent name cannot be empty";
    return false;
  }
  // Unlike xmlNewNode, xmlNewChild gives an element with a null ns the namespace of its parent.
  xmlNodePtr list = xmlNewChild(node_, ns, X(name), nullptr);
  xmlNodePtr seq = xmlNewChild(list, rdf, X(XmlConstants::kSequence), nullptr);
  for (const std::string& text : texts) {
    // xmlNewTextChild takes the text literally, while xmlNewChild would look for entity references
    // in it.
    xmlNewTextChild(seq, rdf, X(XmlConstants::kListItem), X(text));
  }
  return true;
}

bool SerializerImpl::WriteIntSequence(const std::string& prefix, const std::string& name,
                                      const std::vector<int32_t>& values) {
  std::vector<std::string> texts;
  texts.reserve(values.size());
  for (int32_t v : values) texts.push_back(std::to_string(v));
  return WriteSequence(prefix, name, texts);
}

bool SerializerImpl::WriteDoubleSequence(const std::string& prefix, const std::string& name,
                                         const std::vector<double>& values) {
  std::vector<std::string> texts;
  texts.reserve(values.size());
  for (double v : values) {
    // Narrowing a finite double beyond the float range is undefined; it is
    // an infinity in float.
    float f = std::fabs(v) > FLT_MAX && std::isfinite(v)
                  ? std::copysign(INFINITY, static_cast<float>(v > 0 ? 1 : -1))
                  : static_cast<float>(v);
    // 1e300 ends up as "inf" and a NaN as "nan", both of which ParseWholeDouble can read back.
    texts.push_back(FloatText(f));
  }
  return WriteSequence(prefix, name, texts);
}

}  // namespace xml
}  // namespace pixform
