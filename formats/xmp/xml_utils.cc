/*
 * Finds nodes in libxml2 trees by name and reads the items of RDF lists. The name searches all end
 * in one depth-first walk: the document versions run it on each top-level node, and the versions
 * without a prefix pass an empty one, which matches any. The list functions look only at direct
 * children, whereas text is collected from all descendants. Returned nodes still belong to the
 * tree and are valid only while it lives.
 */
#include "formats/xmp/xml_utils.h"

#include <vector>

#include "base/logging.h"
#include "formats/xmp/xml_constants.h"

namespace pixform {
namespace xml {
namespace {

const char* Name(const xmlNode* node) {
  return node->name ? reinterpret_cast<const char*>(node->name) : "";
}

// A node without a prefix, even one in a default namespace, matches only when the wanted prefix is
// empty.
bool Matches(const xmlNode* node, const std::string& prefix, const std::string& name) {
  if (node->name == nullptr || name != Name(node)) return false;
  if (prefix.empty()) return true;
  return node->ns != nullptr && node->ns->prefix != nullptr &&
         prefix == reinterpret_cast<const char*>(node->ns->prefix);
}

}  // namespace

xmlNodePtr FindFirstNode(xmlNodePtr node, const std::string& prefix, const std::string& name) {
  if (node == nullptr) {
    LOG(ERROR) << "XML node was null";
    return nullptr;
  }
  // An explicit stack: hostile documents may nest deeper than the C stack.
  std::vector<xmlNodePtr> stack{node};
  // Kept outside the loop so that its storage is reused from node to node.
  std::vector<xmlNodePtr> children;
  while (!stack.empty()) {
    xmlNodePtr n = stack.back();
    stack.pop_back();
    if (Matches(n, prefix, name)) return n;
    // Attributes and namespace declarations are not part of the node tree.
    if (n->type == XML_NAMESPACE_DECL || n->type == XML_ATTRIBUTE_NODE) continue;
    children.clear();
    for (xmlNodePtr c = n->children; c != nullptr; c = c->next) children.push_back(c);
    // Pushed in reverse so that the first child is popped first: for a node with children b and c,
    // b and everything below it are visited before c.
    stack.insert(stack.end(), children.rbegin(), children.rend());
  }
  return nullptr;
}

xmlNodePtr FindFirstNode(xmlNodePtr node, const std::string& name) {
  return FindFirstNode(node, std::string(), name);
}

xmlNodePtr FindFirstNode(xmlDocPtr doc, const std::string& prefix, const std::string& name) {
  if (doc == nullptr || doc->children == nullptr) {
    LOG(ERROR) << "XML doc was null or has no XML nodes";
    return nullptr;
  }
  for (xmlNodePtr top = doc->children; top != nullptr; top = top->next) {
    // A miss here is normal, for instance on a comment before the root, so the warning waits until
    // every top-level node has been tried.
    if (xmlNodePtr found = FindFirstNode(top, prefix, name)) return found;
  }
  LOG(WARNING) << "No node matching " << prefix << ":" << name << " was found";
  return nullptr;
}

xmlNodePtr FindFirstNode(xmlDocPtr doc, const std::string& name) {
  return FindFirstNode(doc, std::string(), name);
}

xmlNodePtr FindDescription(xmlDocPtr doc) { return FindFirstNode(doc, XmlConstants::kDescription); }

xmlNodePtr FindSequence(xmlNodePtr node) { return FindFirstNode(node, XmlConstants::kSequence); }

xmlNodePtr ListItemAt(xmlNodePtr sequence, int index) {
  if (sequence == nullptr || index < 0) {
    LOG(ERROR) << "Node was null or index was negative";
    return nullptr;
  }
  if (std::string(Name(sequence)) != XmlConstants::kSequence) {
    LOG(ERROR) << "Node is not an rdf:Seq node, was " << Name(sequence);
    return nullptr;
  }
  int seen = 0;
  for (xmlNodePtr c = sequence->children; c != nullptr; c = c->next) {
    if (c->type != XML_ELEMENT_NODE || std::string(Name(c)) != XmlConstants::kListItem) continue;
    // Only li elements advance the count, so the whitespace text between items does not shift the
    // index.
    if (seen++ == index) return c;
  }
  return nullptr;
}

std::vector<xmlNodePtr> ListItems(xmlNodePtr sequence) {
  std::vector<xmlNodePtr> items;
  if (sequence == nullptr) return items;
  for (xmlNodePtr c = sequence->children; c != nullptr; c = c->next) {
    if (c->type == XML_ELEMENT_NODE && std::string(Name(c)) == XmlConstants::kListItem) {
      items.push_back(c);
    }
  }
  return items;
}

std::string NodeText(xmlNodePtr node) {
  if (node == nullptr) return std::string();
  // libxml2 returns an allocated copy that the caller must release, so it is copied into the
  // string before it is freed.
  xmlChar* content = xmlNodeGetContent(node);
  std::string text = content ? reinterpret_cast<const char*>(content) : "";
  xmlFree(content);
  return text;
}

std::string ListItemText(xmlNodePtr node) {
  if (node == nullptr || std::string(Name(node)) != XmlConstants::kListItem) {
    LOG(ERROR) << "Node is null or is not an rdf:li node";
    return std::string();
  }
  return NodeText(node);
}

}  // namespace xml
}  // namespace pixform
