/*
 * Answers the fixed questions about the metadata tree: which node an element lives under and which
 * URI belongs to its prefix. Elements run the null checks first, then merge their prefixes into
 * one shared map or turn numbers into text for the serializer. Both lookups are case-sensitive and
 * give an empty string for a name they do not know.
 */
#include <cstdio>
#include <set>

#include "base/logging.h"
#include "formats/depth_photo/element.h"
#include "formats/namespace_uris.h"

namespace pixform {
namespace depth_photo {

std::string ElementNames::ParentOf(const std::string& element_name) {
  // The sets are built on first use and never deleted, so a lookup made while the process exits
  // still finds them.
  static const std::set<std::string>* const kUnderCamera =
      new std::set<std::string>{"Image", "ImagingModel", "LightEstimate", "PointCloud", "DepthMap"};
  static const std::set<std::string>* const kUnderDevice = new std::set<std::string>{
      "Camera", "Cameras", "Container", "EarthPose", "Plane", "Planes", "Profile", "Profiles"};
  if (element_name == "Item") return "Container";
  if (kUnderCamera->count(element_name)) return "Camera";
  if (kUnderDevice->count(element_name)) return "Device";
  if (element_name == "Pose") {
    LOG(WARNING) << "Pose maps to Device, Camera, and Plane; should be manually chosen. "
                    "Returning empty";
  }
  return "";
}

std::string NamespaceUriOf(const std::string& prefix) {
  static const std::set<std::string>* const kOwn = new std::set<std::string>{
      "AppInfo", "Camera",        "Container", "Device", "EarthPose", "Image",     "ImagingModel",
      "Item",    "LightEstimate", "Plane",     "Pose",   "Profile",   "VendorInfo"};
  if (prefix == "rdf") return kRdfNamespace;
  if (!kOwn->count(prefix)) return "";
  std::string path;
  for (char c : prefix) path += static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
  return std::string(kNamespaceAuthority) + "/photos/dd/1.0/" + path + "/";
}

void AddNamespace(const std::string& prefix, NamespaceUriMap* map) {
  // Testing first keeps a URI the caller put in the map. A prefix without a URI is stored with an
  // empty one.
  if (map->count(prefix) == 0) (*map)[prefix] = NamespaceUriOf(prefix);
}

bool NullNamespaceMap(const NamespaceUriMap* map, const char* message) {
  if (map != nullptr) return false;
  LOG(ERROR) << message;
  return true;
}

bool NullSerializer(const xml::Serializer* serializer) {
  if (serializer != nullptr) return false;
  LOG(ERROR) << "Serializer is null";
  return true;
}

std::string DoubleText(double value) {
  // The widest "%f" text of a double has a sign, 309 digits, a point and 6 decimals, 317
  // characters, so it fits.
  char text[512];
  snprintf(text, sizeof(text), "%f", value);
  return text;
}

std::string IntText(long long value) { return std::to_string(value); }

}  // namespace depth_photo
}  // namespace pixform
