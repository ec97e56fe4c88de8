// Literals of the XML/RDF layer.
#ifndef FORMATS_XMP_XML_CONSTANTS_H_
#define FORMATS_XMP_XML_CONSTANTS_H_

#include "formats/namespace_uris.h"

namespace pixform {
namespace xml {

// Names shared by the code that builds XMP trees and the code that searches them. Element names
// are stored without a prefix because the searches compare them with libxml2's local node names,
// which have none either.
struct XmlConstants {
  static constexpr const char* kEncoding = "UTF-8";
  static constexpr const char* kAbout = "about";
  static constexpr const char* kDescription = "Description";
  static constexpr const char* kRdfElement = "RDF";
  static constexpr const char* kRdfNamespace = pixform::kRdfNamespace;
  static constexpr const char* kRdfPrefix = "rdf";
  static constexpr const char* kSequence = "Seq";
  static constexpr const char* kListItem = "li";
  static constexpr const char* kVersion = "1.0";
};

}  // namespace xml
}  // namespace pixform

#endif  // FORMATS_XMP_XML_CONSTANTS_H_
