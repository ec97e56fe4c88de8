// AppInfo, Camera, the Device's Cameras and the payload Container.
#ifndef FORMATS_DEPTH_PHOTO_CAMERA_H_
#define FORMATS_DEPTH_PHOTO_CAMERA_H_

#include <memory>
#include <string>
#include <vector>

#include "formats/depth_photo/element.h"
#include "formats/depth_photo/item.h"
#include "formats/depth_photo/plane.h"
#include "formats/depth_photo/pose.h"
#include "formats/depth_photo/profile.h"

namespace pixform {
namespace depth_photo {

class AppInfo : public Element {
 public:
  // With data and an item URI, appends a "text/plain" item carrying the data
  // to *items. Null (with an error) for an empty application, neither
  // version nor item URI (nor items), an item URI without items, or data
  // without an item URI.
  static std::unique_ptr<AppInfo> Create(const std::string& application, const std::string& version,
                                         const std::string& data, const std::string& item_uri,
                                         ItemList* items);
  static std::unique_ptr<AppInfo> Parse(const xml::Deserializer& parent,
                                        const std::string& parent_name);
  void GetNamespaces(NamespaceUriMap* ns_name_href_map) override;
  bool Serialize(xml::Serializer* serializer) const override;
  const std::string& GetApplication() const { return application_; }
  const std::string& GetVersion() const { return version_; }
  const std::string& GetItemUri() const { return item_uri_; }

 private:
  AppInfo() = default;
  std::string application_;
  std::string version_;
  std::string item_uri_;
};

enum CameraTrait : int32_t { NONE = 0, PHYSICAL = 1, LOGICAL = 2 };

struct CameraParams {
  std::unique_ptr<Image> image;
  std::unique_ptr<LightEstimate> light_estimate;
  std::unique_ptr<Pose> pose;
  std::unique_ptr<ImagingModel> imaging_model;
  std::unique_ptr<VendorInfo> vendor_info;
  std::unique_ptr<AppInfo> app_info;
  CameraTrait trait = PHYSICAL;
};

class Camera : public Element {
 public:
  // Null (with an error) when the params hold no image.
  static std::unique_ptr<Camera> Create(std::unique_ptr<CameraParams> params);
  // Camera 0 of a photo whose image is the primary image: without an image
  // in the params, makes the primary Image ("image/jpeg"), appending its item.
  static std::unique_ptr<Camera> CreatePrimary(std::unique_ptr<CameraParams> params,
                                               ItemList* items);
  static std::unique_ptr<Camera> Parse(const xml::Deserializer& list_element);
  void GetNamespaces(NamespaceUriMap* ns_name_href_map) override;
  bool Serialize(xml::Serializer* serializer) const override;
  const Image* GetImage() const { return params_->image.get(); }
  const LightEstimate* GetLightEstimate() const { return params_->light_estimate.get(); }
  const Pose* GetPose() const { return params_->pose.get(); }
  const ImagingModel* GetImagingModel() const { return params_->imaging_model.get(); }
  const VendorInfo* GetVendorInfo() const { return params_->vendor_info.get(); }
  const AppInfo* GetAppInfo() const { return params_->app_info.get(); }
  CameraTrait GetTrait() const { return params_->trait; }

 private:
  explicit Camera(std::unique_ptr<CameraParams> params) : params_(std::move(params)) {}
  std::unique_ptr<CameraParams> params_;
};

class Cameras : public Element {
 public:
  // Null (with an error) for an empty list or a null entry.
  static std::unique_ptr<Cameras> Create(std::vector<std::unique_ptr<Camera>> camera_list);
  static std::unique_ptr<Cameras> Parse(const xml::Deserializer& device);
  void GetNamespaces(NamespaceUriMap* ns_name_href_map) override;
  bool Serialize(xml::Serializer* serializer) const override;
  std::vector<const Camera*> GetCameras() const;

 private:
  Cameras() = default;
  std::vector<std::unique_ptr<Camera>> camera_list_;
};

class Container : public Element {
 public:
  // Drops null entries; null (with an error) when none is left.
  static std::unique_ptr<Container> Create(ItemList items);
  static std::unique_ptr<Container> Parse(const xml::Deserializer& device);
  void GetNamespaces(NamespaceUriMap* ns_name_href_map) override;
  bool Serialize(xml::Serializer* serializer) const override;
  std::vector<const Item*> GetItems() const;

 private:
  Container() = default;
  ItemList items_;
};

}  // namespace depth_photo
}  // namespace pixform

#endif  // FORMATS_DEPTH_PHOTO_CAMERA_H_
