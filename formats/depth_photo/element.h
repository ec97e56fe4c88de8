// The base of every AR photo metadata element, the element names and the
// namespace URIs of their prefixes.
#ifndef FORMATS_DEPTH_PHOTO_ELEMENT_H_
#define FORMATS_DEPTH_PHOTO_ELEMENT_H_

#include <string>
#include <unordered_map>

#include "formats/xmp/deserializer.h"
#include "formats/xmp/serializer.h"

namespace pixform {
namespace depth_photo {

// Prefix to namespace URI.
using NamespaceUriMap = std::unordered_map<std::string, std::string>;

// An element of the metadata tree. Elements are made only by the static
// factories of each class, are immutable afterwards and own their children.
class Element {
 public:
  virtual ~Element() = default;
  // Adds the element's own prefix and URI (a prefix already present keeps
  // its URI), then its children's. A null map logs an error, adds nothing.
  virtual void GetNamespaces(NamespaceUriMap* ns_name_href_map) = 0;
  // Writes the properties and children at the serializer's node; true on
  // success. The serializer is not owned.
  virtual bool Serialize(xml::Serializer* serializer) const = 0;
};

// Each literal is at once the XMP prefix of an element's properties and the
// name of its node.
struct ElementNames {
  static const char* AppInfo() { return "AppInfo"; }
  static const char* Camera() { return "Camera"; }
  static const char* Device() { return "Device"; }
  static const char* EarthPose() { return "EarthPose"; }
  static const char* ImagingModel() { return "ImagingModel"; }
  static const char* Image() { return "Image"; }
  static const char* Item() { return "Item"; }
  static const char* LightEstimate() { return "LightEstimate"; }
  static const char* Plane() { return "Plane"; }
  static const char* Pose() { return "Pose"; }
  static const char* Profile() { return "Profile"; }
  static const char* VendorInfo() { return "VendorInfo"; }
  static const char* Container() { return "Container"; }
  static const char* Planes() { return "Planes"; }
  static const char* Profiles() { return "Profiles"; }
  // The name of the node under which `element_name`'s node lives (exact
  // match), or "" when the table does not decide it ("Pose" warns).
  static std::string ParentOf(const std::string& element_name);
};

// The namespace URI of `prefix` (our authority followed by the prefix's
// path; the RDF namespace for "rdf"), or "" for a prefix without one.
std::string NamespaceUriOf(const std::string& prefix);

// Inserts (prefix, its URI) unless the prefix is already a key.
void AddNamespace(const std::string& prefix, NamespaceUriMap* map);

// True (after the error "Namespace list or own namespace is null", or
// `message`) when `map` is null.
bool NullNamespaceMap(const NamespaceUriMap* map,
                      const char* message = "Namespace list or own namespace is null");
// True (after the error "Serializer is null") when `serializer` is null.
bool NullSerializer(const xml::Serializer* serializer);

// Text forms of values: "%f" for floating point, decimal for integers.
std::string DoubleText(double value);
std::string IntText(long long value);

}  // namespace depth_photo
}  // namespace pixform

#endif  // FORMATS_DEPTH_PHOTO_ELEMENT_H_
