// LightEstimate of a camera; Plane and the Device's list of Planes.
#ifndef FORMATS_DEPTH_PHOTO_PLANE_H_
#define FORMATS_DEPTH_PHOTO_PLANE_H_

#include <memory>
#include <vector>

#include "formats/depth_photo/element.h"
#include "formats/depth_photo/pose.h"

namespace pixform {
namespace depth_photo {

class LightEstimate : public Element {
 public:
  // Never null; fewer than three factors keep 1.0, 1.0, 1.0 (warning).
  static std::unique_ptr<LightEstimate> Create(float pixel_intensity,
                                               const std::vector<float>& color_correction);
  static std::unique_ptr<LightEstimate> Parse(const xml::Deserializer& camera);
  void GetNamespaces(NamespaceUriMap* ns_name_href_map) override;
  bool Serialize(xml::Serializer* serializer) const override;
  float GetPixelIntensity() const { return pixel_intensity_; }
  const std::vector<float>& GetColorCorrection() const { return color_correction_; }

 private:
  LightEstimate() = default;
  float pixel_intensity_ = 1.0f;
  std::vector<float> color_correction_{1.0f, 1.0f, 1.0f};
};

class Plane : public Element {
 public:
  // Null (with an error) without a pose or with an odd number of boundary
  // values; on success the Plane owns the pose, else it stays with the caller.
  static std::unique_ptr<Plane> Create(std::unique_ptr<Pose>* pose,
                                       const std::vector<float>& boundary, double extent_x,
                                       double extent_z);
  // The Device:Plane node of a Planes list element, or null.
  static std::unique_ptr<Plane> Parse(const xml::Deserializer& list_element);
  void GetNamespaces(NamespaceUriMap* ns_name_href_map) override;
  bool Serialize(xml::Serializer* serializer) const override;
  const Pose* GetPose() const { return pose_.get(); }
  const std::vector<float>& GetBoundary() const { return boundary_; }
  int GetBoundaryVertexCount() const { return boundary_vertex_count_; }
  double GetExtentX() const { return extent_x_; }
  double GetExtentZ() const { return extent_z_; }

 private:
  Plane() = default;
  std::unique_ptr<Pose> pose_;
  std::vector<float> boundary_;
  int boundary_vertex_count_ = 0;
  double extent_x_ = -1.0;
  double extent_z_ = -1.0;
};

class Planes : public Element {
 public:
  // Null (with an error) for an empty list or a null entry; on success the
  // list is taken (emptied), else it stays with the caller.
  static std::unique_ptr<Planes> Create(std::vector<std::unique_ptr<Plane>>* plane_list);
  static std::unique_ptr<Planes> Parse(const xml::Deserializer& device);
  void GetNamespaces(NamespaceUriMap* ns_name_href_map) override;
  bool Serialize(xml::Serializer* serializer) const override;
  int GetPlaneCount() const { return static_cast<int>(plane_list_.size()); }
  // 0 <= index < GetPlaneCount().
  const Plane* GetPlaneAt(int index) const { return plane_list_[index].get(); }

 private:
  Planes() = default;
  std::vector<std::unique_ptr<Plane>> plane_list_;
};

}  // namespace depth_photo
}  // namespace pixform

#endif  // FORMATS_DEPTH_PHOTO_PLANE_H_
