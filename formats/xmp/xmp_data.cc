#include "formats/xmp/xmp_data.h"

#include "formats/xmp/xml_constants.h"
#include "formats/xmp/xmp_constants.h"

namespace pixform {
namespace xmp {
namespace {

const xmlChar* X(const char* s) { return reinterpret_cast<const xmlChar*>(s); }

}  // namespace

void XmpData::Clear() {
  set_standard(nullptr);
  set_extended(nullptr);
}

void XmpData::set_standard(xmlDocPtr doc) {
  if (standard_ != nullptr && standard_ != doc) xmlFreeDoc(standard_);
  standard_ = doc;
}

void XmpData::set_extended(xmlDocPtr doc) {
  if (extended_ != nullptr && extended_ != doc) xmlFreeDoc(extended_);
  extended_ = doc;
}

xmlDocPtr NewXmpDocument() {
  using xml::XmlConstants;
  xmlDocPtr doc = xmlNewDoc(X(XmlConstants::kVersion));
  xmlNodePtr root = xmlNewNode(nullptr, X(XmpConstants::kMetaElement));
  xmlNsPtr meta = xmlNewNs(root, X(XmpConstants::kMetaNamespace), X(XmpConstants::kMetaPrefix));
  xmlSetNs(root, meta);
  xmlSetNsProp(root, meta, X(XmpConstants::kToolkitAttribute), X(XmpConstants::kToolkitName));
  xmlDocSetRootElement(doc, root);

  xmlNodePtr rdf_node = xmlNewChild(root, nullptr, X(XmlConstants::kRdfElement), nullptr);
  xmlNsPtr rdf = xmlNewNs(rdf_node, X(XmlConstants::kRdfNamespace), X(XmlConstants::kRdfPrefix));
  xmlSetNs(rdf_node, rdf);

  // The Description's own "rdf" declaration has no URI, so libxml2 writes
  // the element as rdf:Description without repeating the declaration; when
  // the text is read back the prefix resolves to the RDF element's one.
  xmlNodePtr description = xmlNewChild(rdf_node, nullptr, X(XmlConstants::kDescription), nullptr);
  xmlNsPtr bare = xmlNewNs(description, nullptr, X(XmlConstants::kRdfPrefix));
  xmlSetNs(description, bare);
  xmlSetNsProp(description, rdf, X(XmlConstants::kAbout), X(""));
  return doc;
}

std::unique_ptr<XmpData> NewXmpData(bool with_extended) {
  auto data = std::make_unique<XmpData>();
  data->set_standard(NewXmpDocument());
  if (with_extended) data->set_extended(NewXmpDocument());
  return data;
}

}  // namespace xmp
}  // namespace pixform
