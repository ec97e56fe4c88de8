// Pose (of the Device, a Camera or a Plane) and the Device's EarthPose.
#ifndef FORMATS_DEPTH_PHOTO_POSE_H_
#define FORMATS_DEPTH_PHOTO_POSE_H_

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "formats/depth_photo/element.h"

namespace pixform {
namespace depth_photo {

class Pose : public Element {
 public:
  // Null (with an error) when both lists are empty. A position of three or
  // more values is kept whole; the first four orientation values are
  // normalised; a negative timestamp becomes -1.
  static std::unique_ptr<Pose> Create(const std::vector<float>& position,
                                      const std::vector<float>& orientation,
                                      int64_t timestamp = -1);
  // The `parent_prefix`:Pose node under `parent`, or null.
  static std::unique_ptr<Pose> Parse(const xml::Deserializer& parent,
                                     const std::string& parent_prefix);
  void GetNamespaces(NamespaceUriMap* ns_name_href_map) override;
  bool Serialize(xml::Serializer* serializer) const override;

  bool HasPosition() const { return position_.size() == 3; }
  bool HasOrientation() const { return orientation_.size() == 4; }
  const std::vector<float>& GetPosition() const { return position_; }
  const std::vector<float>& GetOrientation() const { return orientation_; }
  int64_t GetTimestamp() const { return timestamp_; }

 private:
  Pose() = default;
  std::vector<float> position_;
  std::vector<float> orientation_;
  int64_t timestamp_ = -1;
};

class EarthPose : public Element {
 public:
  // The Device:EarthPose node under the device deserializer, or null.
  static std::unique_ptr<EarthPose> Parse(const xml::Deserializer& parent);
  void GetNamespaces(NamespaceUriMap* ns_name_href_map) override;
  bool Serialize(xml::Serializer* serializer) const override;

  bool HasPosition() const { return position_.size() == 3; }
  bool HasOrientation() const { return orientation_.size() == 4; }
  const std::vector<double>& GetPosition() const { return position_; }
  const std::vector<float>& GetOrientation() const { return orientation_; }
  int64_t GetTimestamp() const { return timestamp_; }

 private:
  EarthPose() = default;
  std::vector<double> position_;
  std::vector<float> orientation_;
  int64_t timestamp_ = -1;
};

}  // namespace depth_photo
}  // namespace pixform

#endif  // FORMATS_DEPTH_PHOTO_POSE_H_
