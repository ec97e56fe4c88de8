// Profile (one use of the photo and the cameras it needs), the Device's list
// of Profiles, and VendorInfo of the Device or a camera.
#ifndef FORMATS_DEPTH_PHOTO_PROFILE_H_
#define FORMATS_DEPTH_PHOTO_PROFILE_H_

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "formats/depth_photo/element.h"

namespace pixform {
namespace depth_photo {

class Profile : public Element {
 public:
  // Null for an empty type (error) or a known type without camera indices.
  static std::unique_ptr<Profile> Create(const std::string& type,
                                         const std::vector<int32_t>& camera_indices);
  static std::unique_ptr<Profile> Parse(const xml::Deserializer& list_element);
  void GetNamespaces(NamespaceUriMap* ns_name_href_map) override;
  bool Serialize(xml::Serializer* serializer) const override;
  const std::string& GetType() const { return type_; }
  const std::vector<int32_t>& GetCameraIndices() const { return camera_indices_; }
  // Whether (type, number of indices) is acceptable; a known type (compared
  // lower-cased) puts its canonical form in *canonical, else *canonical = type.
  static bool CheckKnownType(const std::string& type, size_t index_count, std::string* canonical);

 private:
  Profile() = default;
  std::string type_;
  std::vector<int32_t> camera_indices_;
};

class Profiles : public Element {
 public:
  // Null (with an error) for an empty list; on success the list is taken.
  static std::unique_ptr<Profiles> Create(std::vector<std::unique_ptr<Profile>>* profile_list);
  static std::unique_ptr<Profiles> Parse(const xml::Deserializer& device);
  void GetNamespaces(NamespaceUriMap* ns_name_href_map) override;
  bool Serialize(xml::Serializer* serializer) const override;
  size_t GetProfileCount() const { return profile_list_.size(); }
  const Profile* GetProfileAt(size_t index) const { return profile_list_[index].get(); }

 private:
  Profiles() = default;
  std::vector<std::unique_ptr<Profile>> profile_list_;
};

class VendorInfo : public Element {
 public:
  // The `parent_prefix`:VendorInfo node, or null; Manufacturer is required.
  static std::unique_ptr<VendorInfo> Parse(const xml::Deserializer& parent,
                                           const std::string& parent_prefix);
  void GetNamespaces(NamespaceUriMap* ns_name_href_map) override;
  bool Serialize(xml::Serializer* serializer) const override;
  const std::string& GetManufacturer() const { return manufacturer_; }
  const std::string& GetModel() const { return model_; }
  const std::string& GetNotes() const { return notes_; }

 private:
  VendorInfo() = default;
  std::string manufacturer_;
  std::string model_;
  std::string notes_;
};

}  // namespace depth_photo
}  // namespace pixform

#endif  // FORMATS_DEPTH_PHOTO_PROFILE_H_
