// The pair of XMP documents of a JPEG: the standard one and the extended one.
#ifndef FORMATS_XMP_XMP_DATA_H_
#define FORMATS_XMP_XMP_DATA_H_

#include <libxml/tree.h>

#include <memory>

namespace pixform {
namespace xmp {

class XmpData {
 public:
  XmpData() = default;
  ~XmpData() { Clear(); }
  XmpData(const XmpData&) = delete;
  XmpData& operator=(const XmpData&) = delete;

  // Frees both documents.
  void Clear();

  // The documents stay owned by this object; null when absent.
  xmlDocPtr standard() const { return standard_; }
  xmlDocPtr extended() const { return extended_; }
  // Take ownership of `doc`, freeing the one held before.
  void set_standard(xmlDocPtr doc);
  void set_extended(xmlDocPtr doc);

 private:
  xmlDocPtr standard_ = nullptr;
  xmlDocPtr extended_ = nullptr;
};

// A document of version "1.0": x:xmpmeta (x:xmptk="Adobe XMP") holding
// rdf:RDF holding one empty rdf:Description with rdf:about="". The caller
// frees it with xmlFreeDoc.
xmlDocPtr NewXmpDocument();

// A new pair whose standard document is NewXmpDocument() and, with
// `with_extended`, whose extended document is another one.
std::unique_ptr<XmpData> NewXmpData(bool with_extended);

}  // namespace xmp
}  // namespace pixform

#endif  // FORMATS_XMP_XMP_DATA_H_
