#include "formats/depth_photo/device.h"

#include <fstream>
#include <sstream>

#include "base/logging.h"
#include "formats/namespace_uris.h"
#include "formats/qcontainer/container_payload.h"
#include "formats/xmp/deserializer_impl.h"
#include "formats/xmp/xml_utils.h"
#include "formats/xmp/xmp_io.h"

namespace pixform {
namespace depth_photo {
namespace {

const xmlChar* X(const std::string& s) { return reinterpret_cast<const xmlChar*>(s.c_str()); }

bool IsImageMime(const std::string& mime) {
  std::string top = mime.substr(0, mime.find('/'));
  for (char& c : top) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return top == "image";
}

bool HasPayloads(const Device& device) {
  if (device.GetContainer() == nullptr) return false;
  for (const Item* item : device.GetContainer()->GetItems()) {
    if (item->GetLength() != 0 && !item->GetPayload().empty()) return true;
  }
  return false;
}

// Whether the JPEG section walk of the XMP writer reaches the image data:
// the start-of-image marker, then whole marker segments up to the start of
// a scan. Anything else (no JPEG at all, or one cut short or broken before
// its scan) would be written as markers and metadata without an image.
bool ReachesImageData(const std::string& jpeg) {
  const size_t size = jpeg.size();
  const auto at = [&jpeg](size_t i) { return static_cast<uint8_t>(jpeg[i]); };
  if (size < 2 || at(0) != 0xFF || at(1) != 0xD8) return false;
  size_t i = 2;
  while (i < size && at(i) == 0xFF) {
    while (i < size && at(i) == 0xFF) ++i;  // the marker's fill bytes
    if (i == size) return false;
    if (at(i) == 0xDA) return true;
    if (size - i < 3) return false;
    const size_t length = (static_cast<size_t>(at(i + 1)) << 8) | at(i + 2);
    if (length < 2 || size - (i + 3) < length - 2) return false;
    i += 3 + (length - 2);
  }
  return false;
}

}  // namespace

std::unique_ptr<Device> Device::Create(std::unique_ptr<DeviceParams> params) {
  if (params == nullptr || params->cameras == nullptr) {
    LOG(ERROR) << "At least one camera must be provided";
    return nullptr;
  }
  return std::unique_ptr<Device>(new Device(std::move(params)));
}

std::unique_ptr<Device> Device::ParseFromXmp(const xmp::XmpData& xmp) {
  if (xmp.extended() == nullptr) {
    LOG(ERROR) << "XMP extended section is null";
    return nullptr;
  }
  return ParseFromDocument(xmp.extended());
}

std::unique_ptr<Device> Device::ParseFromDocument(xmlDocPtr doc) {
  xmlNodePtr node = doc == nullptr ? nullptr : xml::FindFirstNode(doc, "", ElementNames::Device());
  if (node == nullptr) {
    LOG(ERROR) << "No device node found";
    return nullptr;
  }
  xml::DeserializerImpl d(node);
  std::unique_ptr<DeviceParams> params(new DeviceParams());
  params->cameras = Cameras::Parse(d);
  if (params->cameras == nullptr) {
    LOG(ERROR) << "No cameras found";
    return nullptr;
  }
  params->container = Container::Parse(d);
  params->planes = Planes::Parse(d);
  params->earth_pose = EarthPose::Parse(d);
  params->pose = Pose::Parse(d, ElementNames::Device());
  params->profiles = Profiles::Parse(d);
  params->vendor_info = VendorInfo::Parse(d, ElementNames::Device());
  params->app_info = AppInfo::Parse(d, ElementNames::Device());
  return Create(std::move(params));
}

void Device::GetNamespaces(NamespaceUriMap* map) const {
  if (NullNamespaceMap(map, "Namespace list is null")) return;
  AddNamespace("rdf", map);
  AddNamespace(ElementNames::Device(), map);
  Element* parts[] = {params_->earth_pose.get(),  params_->pose.get(),    params_->profiles.get(),
                      params_->planes.get(),      params_->cameras.get(), params_->container.get(),
                      params_->vendor_info.get(), params_->app_info.get()};
  for (Element* part : parts) {
    if (part != nullptr) part->GetNamespaces(map);
  }
}

bool Device::SerializeToXmp(xmp::XmpData* xmp) {
  if (xmp == nullptr || xmp->standard() == nullptr || xmp->extended() == nullptr) {
    LOG(ERROR) << "XmpData or its sections are null";
    return false;
  }
  return AppendToXmpDocument(xmp->extended());
}

bool Device::AppendToXmpDocument(xmlDocPtr doc) {
  xmlNodePtr description = doc == nullptr ? nullptr : xml::FindDescription(doc);
  if (description == nullptr) {
    LOG(ERROR) << "Extended section has no rdf:Description node";
    return false;
  }
  if (params_->cameras == nullptr) {
    LOG(ERROR) << "At least one camera must be present, stopping serialization";
    return false;
  }
  xmlNodePtr device_node = xmlNewNode(nullptr, X(ElementNames::Device()));
  xmlAddChild(description, device_node);

  // Fresh handles for this document, chained behind the Description's first
  // declaration: the document owns (and frees) them, so serialising into a
  // second document never shares or double-frees a handle.
  NamespaceUriMap uris;
  GetNamespaces(&uris);
  xml::NamespaceMap namespaces;
  xmlNsPtr last = description->nsDef;
  while (last != nullptr && last->next != nullptr) last = last->next;
  for (const auto& [prefix, uri] : uris) {
    xmlNsPtr ns = xmlNewNs(nullptr, X(uri), X(prefix));
    if (ns == nullptr) continue;
    if (last == nullptr) {
      description->nsDef = ns;
    } else {
      last->next = ns;
    }
    last = ns;
    namespaces[prefix] = ns;
  }

  xml::SerializerImpl serializer(namespaces, device_node);
  DeviceParams& p = *params_;
  if (p.container != nullptr && !p.container->Serialize(&serializer)) return false;
  auto child = [&](const Element* element, const char* name) {
    if (element == nullptr) return true;
    std::unique_ptr<xml::Serializer> s =
        serializer.CreateChildSerializer(ElementNames::Device(), name);
    return element->Serialize(s.get());
  };
  if (!child(p.earth_pose.get(), ElementNames::EarthPose())) return false;
  if (!child(p.pose.get(), ElementNames::Pose())) return false;
  if (p.profiles != nullptr && !p.profiles->Serialize(&serializer)) return false;
  if (p.planes != nullptr && !p.planes->Serialize(&serializer)) return false;
  if (!p.cameras->Serialize(&serializer)) return false;
  if (!child(p.vendor_info.get(), ElementNames::VendorInfo())) return false;
  if (!child(p.app_info.get(), ElementNames::AppInfo())) return false;
  return true;
}

bool WriteDeviceToFile(const std::string& path, const uint8_t* image, size_t image_length,
                       Device* device) {
  if (device == nullptr || image == nullptr || image_length == 0) {
    LOG(ERROR) << "No device or image to write";
    return false;
  }
  std::unique_ptr<xmp::XmpData> xmp = xmp::NewXmpData(true);
  // A file whose metadata could not be written is no AR photo: fail instead
  // of writing a plain JPEG and reporting success.
  if (!device->SerializeToXmp(xmp.get())) {
    LOG(ERROR) << "Could not serialize the device metadata";
    return false;
  }
  std::string jpeg(reinterpret_cast<const char*>(image), image_length);
  // Checked before the file is opened: a refused photo leaves whatever the
  // path held.
  if (!ReachesImageData(jpeg)) {
    LOG(ERROR) << "The primary image is not a JPEG with image data; nothing written";
    return false;
  }
  // The items are read back at offsets counted from the end of the first
  // image; whatever followed it in the caller's bytes would shift them.
  const uint64_t primary = qcontainer::PrimaryImageLength(jpeg);
  if (primary > 0) {
    jpeg.resize(primary);
  } else if (HasPayloads(*device)) {
    // Without a complete first image no reader could find where the
    // payloads start.
    LOG(ERROR) << "The primary image is not a complete JPEG; its items could not be found";
    return false;
  }
  std::istringstream input(jpeg);
  std::ofstream output(path, std::ios::binary | std::ios::trunc);
  if (!output.is_open()) {
    LOG(ERROR) << "Could not open " << path << " for writing";
    return false;
  }
  bool ok = xmp::WriteJpegWithXmp(path, xmp.get(), &input, &output);
  if (ok && device->GetContainer() != nullptr) {
    for (const Item* item : device->GetContainer()->GetItems()) {
      if (item->GetLength() == 0 || item->GetPayload().empty()) continue;
      output.write(item->GetPayload().data(), item->GetLength());
    }
  }
  // A full disk shows only here: a truncated photo must not count as written.
  if (!output.good()) {
    LOG(ERROR) << "Writing " << path << " failed";
    ok = false;
  }
  output.close();
  if (output.fail()) {
    LOG(ERROR) << "Closing " << path << " failed";
    ok = false;
  }
  return ok;
}

bool GetItemPayloadFromDevice(const std::string& path, const Device* device,
                              const std::string& data_uri, std::string* payload) {
  if (device == nullptr || device->GetContainer() == nullptr) {
    LOG(ERROR) << "No Container element to parse";
    return false;
  }
  return GetItemPayload(path, device->GetContainer(), data_uri, payload);
}

bool GetItemPayload(const std::string& path, const Container* container,
                    const std::string& data_uri, std::string* payload) {
  if (container == nullptr) {
    LOG(ERROR) << "Container cannot be null";
    return false;
  }
  static const char kZeroOffset[] =
      "Not using the primary image, or not image mime, or not the first item, but has file "
      "offset of 0";
  const std::vector<const Item*> items = container->GetItems();
  uint64_t offset = 0;
  for (size_t i = 0; i < items.size(); ++i) {
    const Item* item = items[i];
    if (item->GetDataUri() != data_uri) {
      offset += item->GetLength();
      continue;
    }
    if (item->GetLength() == 0) {
      if (i == 0 && IsImageMime(item->GetMime())) {
        LOG(INFO) << "Item references the primary image, Not populating data";
        return true;
      }
      if (offset == 0) LOG(ERROR) << kZeroOffset;
      return false;
    }
    return qcontainer::ReadPayloadAfterPrimaryImage(path, offset, item->GetLength(), payload);
  }
  if (offset == 0) LOG(ERROR) << kZeroOffset;
  return false;
}

}  // namespace depth_photo
}  // namespace pixform
