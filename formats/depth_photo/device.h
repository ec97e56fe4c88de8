// The top-level holder of a photo's metadata, writing the photo file and
// finding an item's payload in it.
#ifndef FORMATS_DEPTH_PHOTO_DEVICE_H_
#define FORMATS_DEPTH_PHOTO_DEVICE_H_

#include <libxml/tree.h>

#include <memory>
#include <string>

#include "formats/depth_photo/camera.h"
#include "formats/depth_photo/element.h"
#include "formats/xmp/serializer_impl.h"
#include "formats/xmp/xmp_data.h"

namespace pixform {
namespace depth_photo {

struct DeviceParams {
  std::unique_ptr<Cameras> cameras;  // required
  std::unique_ptr<Container> container;
  std::unique_ptr<Profiles> profiles;
  std::unique_ptr<Planes> planes;
  std::unique_ptr<EarthPose> earth_pose;
  std::unique_ptr<Pose> pose;
  std::unique_ptr<VendorInfo> vendor_info;
  std::unique_ptr<AppInfo> app_info;
};

class Device {
 public:
  // Null (with an error) without cameras.
  static std::unique_ptr<Device> Create(std::unique_ptr<DeviceParams> params);
  // From the extended document of `xmp`; null with a log line.
  static std::unique_ptr<Device> ParseFromXmp(const xmp::XmpData& xmp);
  static std::unique_ptr<Device> ParseFromDocument(xmlDocPtr doc);

  // Appends the Device node to the extended document's Description.
  bool SerializeToXmp(xmp::XmpData* xmp);
  // Declares the namespaces on the document's first Description and writes
  // the tree under it. The namespace handles made here belong to `doc`.
  bool AppendToXmpDocument(xmlDocPtr doc);

  void GetNamespaces(NamespaceUriMap* ns_name_href_map) const;

  const Cameras* GetCameras() const { return params_->cameras.get(); }
  const Container* GetContainer() const { return params_->container.get(); }
  const Planes* GetPlanes() const { return params_->planes.get(); }
  const Profiles* GetProfiles() const { return params_->profiles.get(); }
  const Pose* GetPose() const { return params_->pose.get(); }
  const EarthPose* GetEarthPose() const { return params_->earth_pose.get(); }
  const VendorInfo* GetVendorInfo() const { return params_->vendor_info.get(); }
  const AppInfo* GetAppInfo() const { return params_->app_info.get(); }

 private:
  explicit Device(std::unique_ptr<DeviceParams> params) : params_(std::move(params)) {}
  std::unique_ptr<DeviceParams> params_;
};

// Writes `image` (cut after its first image) with the Device's XMP, then the
// payload of every container item with a non-zero length, in order. False
// when the metadata cannot be serialised or the file cannot be written
// completely, and, before the file is opened, when `image` is not a JPEG
// whose segments lead to its image data.
bool WriteDeviceToFile(const std::string& path, const uint8_t* image, size_t image_length,
                       Device* device);

// Finds the item whose data URI is `data_uri` and reads its payload from the
// file at `path` into *payload. The primary-image item (first, image mime,
// length 0) gives true with *payload untouched.
bool GetItemPayloadFromDevice(const std::string& path, const Device* device,
                              const std::string& data_uri, std::string* payload);
bool GetItemPayload(const std::string& path, const Container* container,
                    const std::string& data_uri, std::string* payload);

}  // namespace depth_photo
}  // namespace pixform

#endif  // FORMATS_DEPTH_PHOTO_DEVICE_H_
