// Node search and RDF list access over libxml2 trees. Nothing here takes
// ownership of a node or document.
#ifndef FORMATS_XMP_XML_UTILS_H_
#define FORMATS_XMP_XML_UTILS_H_

#include <libxml/tree.h>

#include <string>
#include <vector>

namespace pixform {
namespace xml {

// The first node, depth-first in document order starting with `node`
// itself, whose local name is `name` and, when `prefix` is not empty, whose
// namespace prefix is `prefix`. Every node type takes part (text nodes are
// named "text"). Null when none matches; a null `node` logs an error.
xmlNodePtr FindFirstNode(xmlNodePtr node, const std::string& prefix, const std::string& name);
xmlNodePtr FindFirstNode(xmlNodePtr node, const std::string& name);

// The same search over each top-level node of `doc` in turn. A null or empty
// document logs an error, no match a warning.
xmlNodePtr FindFirstNode(xmlDocPtr doc, const std::string& prefix, const std::string& name);
xmlNodePtr FindFirstNode(xmlDocPtr doc, const std::string& name);

// The first "Description" node of the document (any prefix).
xmlNodePtr FindDescription(xmlDocPtr doc);
// The first "Seq" node at or below `node` (any prefix).
xmlNodePtr FindSequence(xmlNodePtr node);

// The index-th (from 0) child element named "li" of an "Seq" node; null
// (with an error for a null node, a negative index or a node that is not a
// Seq) when there is none.
xmlNodePtr ListItemAt(xmlNodePtr sequence, int index);

// The child elements named "li" of `sequence`, in order (none for null).
std::vector<xmlNodePtr> ListItems(xmlNodePtr sequence);

// All descendant text of an "li" node; empty (with an error) for a null node
// or another name.
std::string ListItemText(xmlNodePtr node);

// The text content of any node (empty for null).
std::string NodeText(xmlNodePtr node);

}  // namespace xml
}  // namespace pixform

#endif  // FORMATS_XMP_XML_UTILS_H_
