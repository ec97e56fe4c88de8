// The one way the AR photo library turns outside text into an XML document.
#ifndef FORMATS_XMP_XML_PARSE_H_
#define FORMATS_XMP_XML_PARSE_H_

#include <libxml/tree.h>

#include <string_view>

namespace pixform {
namespace xml {

// Parses `text` into a new document that the caller frees with xmlFreeDoc,
// or returns null. Documents with a document type declaration are refused
// (XMP never has one, and its entities are how a small packet expands into
// gigabytes); the network and external entities are never loaded. `huge`
// lifts libxml2's size limits, which the extended XMP needs for its large
// Base64 values; the text itself is already bounded by the file that held it.
xmlDocPtr ParseXmlDocument(std::string_view text, bool huge);

}  // namespace xml
}  // namespace pixform

#endif  // FORMATS_XMP_XML_PARSE_H_
