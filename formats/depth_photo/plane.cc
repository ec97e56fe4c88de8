/*
 * Converts a camera's light estimate and the device's detected planes between memory and XML
 * metadata. Objects come from Create, which checks the caller's values, or from Parse, which reads
 * them through a Deserializer; both return null when a required part is absent. Planes holds the
 * list and hands each element to Plane, which in turn hands its pose to Pose. Serialize follows
 * the same path downwards and reports failure through its bool result.
 */
#include "formats/depth_photo/plane.h"

#include "base/logging.h"
#include "formats/xmp/base64.h"

namespace pixform {
namespace depth_photo {

std::unique_ptr<LightEstimate> LightEstimate::Create(float pixel_intensity,
                                                     const std::vector<float>& color_correction) {
  // The constructor is private, so std::make_unique cannot reach it and new is used here.
  std::unique_ptr<LightEstimate> e(new LightEstimate());
  e->pixel_intensity_ = pixel_intensity;
  if (color_correction.size() < 3) {
    LOG(WARNING) << "Color correction had fewer than three values, "
                 << "reverting to default of 1.0 for all RGB values";
  } else {
    // Values past the third are dropped: {0.9, 1.0, 1.1, 5.0} is stored as {0.9, 1.0, 1.1}. The
    // vector therefore keeps exactly three entries, which Serialize and ReadArPhotoFromImage index
    // without a size test of their own.
    e->color_correction_.assign(color_correction.begin(), color_correction.begin() + 3);
  }
  return e;
}

std::unique_ptr<LightEstimate> LightEstimate::Parse(const xml::Deserializer& camera) {
  std::unique_ptr<xml::Deserializer> d = camera.CreateChildDeserializer(
      ElementNames::ParentOf(ElementNames::LightEstimate()), ElementNames::LightEstimate());
  if (d == nullptr) return nullptr;
  const char* p = ElementNames::LightEstimate();
  std::unique_ptr<LightEstimate> e(new LightEstimate());
  // The intensity is required: without it the whole estimate is rejected, whereas the colour
  // factors below are optional.
  if (!d->ReadFloat(p, "PixelIntensity", &e->pixel_intensity_)) return nullptr;
  float r, g, b;
  // The three factors are taken together or not at all. If only R and G can be read, the stored
  // correction stays 1.0, 1.0, 1.0 instead of mixing file values with defaults.
  if (d->ReadFloat(p, "ColorCorrectionR", &r) && d->ReadFloat(p, "ColorCorrectionG", &g) &&
      d->ReadFloat(p, "ColorCorrectionB", &b)) {
    e->color_correction_ = {r, g, b};
  }
  return e;
}

void LightEstimate::GetNamespaces(NamespaceUriMap* map) {
  if (NullNamespaceMap(map)) return;
  AddNamespace(ElementNames::LightEstimate(), map);
}

bool LightEstimate::Serialize(xml::Serializer* s) const {
  if (NullSerializer(s)) return false;
  const char* p = ElementNames::LightEstimate();
  if (!s->WriteString(p, "PixelIntensity", DoubleText(pixel_intensity_))) return false;
  // Guards the indexing below. The default, Create and Parse all leave three values, so this stops
  // the process only if a later change breaks that rule.
  CHECK(color_correction_.size() >= 3) << "Color correction not initialized to a size-3 vector";
  return s->WriteString(p, "ColorCorrectionR", DoubleText(color_correction_[0])) &&
         s->WriteString(p, "ColorCorrectionG", DoubleText(color_correction_[1])) &&
         s->WriteString(p, "ColorCorrectionB", DoubleText(color_correction_[2]));
}

std::unique_ptr<Plane> Plane::Create(std::unique_ptr<Pose>* pose,
                                     const std::vector<float>& boundary, double extent_x,
                                     double extent_z) {
  if (pose == nullptr || *pose == nullptr) {
    LOG(ERROR) << "The Plane's pose must be provided";
    return nullptr;
  }
  // The boundary is a flat list of coordinate pairs, so 8 floats make 4 vertices and 7 floats are
  // refused.
  if (boundary.size() % 2 != 0) {
    LOG(ERROR) << "Number of vertices in the boundary polygon must be 2-tuples";
    return nullptr;
  }
  std::unique_ptr<Plane> plane(new Plane());
  // Ownership moves only after both checks have passed; moving earlier would cost the caller its
  // pose on a failed call.
  plane->pose_ = std::move(*pose);
  plane->boundary_ = boundary;
  plane->boundary_vertex_count_ = static_cast<int>(boundary.size() / 2);
  plane->extent_x_ = extent_x;
  plane->extent_z_ = extent_z;
  return plane;
}

std::unique_ptr<Plane> Plane::Parse(const xml::Deserializer& list_element) {
  std::unique_ptr<xml::Deserializer> d = list_element.CreateChildDeserializer(
      ElementNames::ParentOf(ElementNames::Plane()), ElementNames::Plane());
  if (d == nullptr) {
    LOG(ERROR) << "Deserializer must not be null";
    return nullptr;
  }
  const char* p = ElementNames::Plane();
  std::unique_ptr<Plane> plane(new Plane());
  // The pose is the one mandatory child. GetNamespaces relies on this and dereferences pose_
  // without a test.
  plane->pose_ = Pose::Parse(*d, p);
  if (plane->pose_ == nullptr) {
    LOG(ERROR) << "Plane's pose could not be parsed, stopping deserialization";
    return nullptr;
  }
  // A plane may lack a boundary, but once one is present its vertex count must be readable too.
  // The count is stored as read and is not compared with the number of decoded floats, so code
  // that sizes a buffer from it has to bound it, as ReadArPhotoFromImage does.
  if (d->ReadBase64FloatArray(p, "Boundary", &plane->boundary_)) {
    int32_t count = 0;
    if (!d->ReadInt(p, "BoundaryVertexCount", &count)) return nullptr;
    plane->boundary_vertex_count_ = count;
  } else {
    plane->boundary_.clear();
  }
  // The extents are optional: the results are ignored, so a missing one does not fail the parse.
  d->ReadDouble(p, "ExtentX", &plane->extent_x_);
  d->ReadDouble(p, "ExtentZ", &plane->extent_z_);
  return plane;
}

void Plane::GetNamespaces(NamespaceUriMap* map) {
  if (NullNamespaceMap(map, "Namespace list is null")) return;
  AddNamespace(ElementNames::Plane(), map);
  pose_->GetNamespaces(map);
}

bool Plane::Serialize(xml::Serializer* s) const {
  if (NullSerializer(s)) return false;
  if (pose_ == nullptr) {
    LOG(ERROR) << "Plane's pose must be present, not serializing";
    return false;
  }
  const char* p = ElementNames::Plane();
  // Written even when it is 0 and no Boundary follows; Parse looks at the count only after it has
  // found a Boundary.
  if (!s->WriteString(p, "BoundaryVertexCount", IntText(boundary_vertex_count_))) return false;
  if (!boundary_.empty()) {
    std::string text;
    if (!xml::Base64FromFloats(boundary_, &text)) {
      LOG(ERROR) << "Boundary polygon encoding failed.";
      return false;
    }
    if (!s->WriteString(p, "Boundary", text)) return false;
  }
  if (!s->WriteString(p, "ExtentX", DoubleText(extent_x_)) ||
      !s->WriteString(p, "ExtentZ", DoubleText(extent_z_))) {
    return false;
  }
  std::unique_ptr<xml::Serializer> child = s->CreateChildSerializer(p, ElementNames::Pose());
  // The child needs no null test here, because SerializePose checks its serializer before using
  // it.
  return pose_->Serialize(child.get());
}

std::unique_ptr<Planes> Planes::Create(std::vector<std::unique_ptr<Plane>>* plane_list) {
  if (plane_list == nullptr || plane_list->empty()) {
    LOG(ERROR) << "Plane list is empty";
    return nullptr;
  }
  // The whole list is checked before anything is moved, so a null in the last position still
  // leaves the caller's list intact.
  for (const auto& plane : *plane_list) {
    if (plane == nullptr) {
      LOG(ERROR) << "plane_list cannot contain null elements";
      return nullptr;
    }
  }
  std::unique_ptr<Planes> planes(new Planes());
  planes->plane_list_ = std::move(*plane_list);
  // A moved-from vector is only guaranteed to be valid, not empty; clearing it makes the emptied
  // list certain.
  plane_list->clear();
  return planes;
}

std::unique_ptr<Planes> Planes::Parse(const xml::Deserializer& device) {
  std::unique_ptr<Planes> planes(new Planes());
  for (int i = 0;; ++i) {
    std::unique_ptr<xml::Deserializer> element = device.CreateListElementDeserializer(
        ElementNames::ParentOf(ElementNames::Planes()), ElementNames::Planes(), i);
    // The list has no stored length: indices are tried from 0 upwards and the first one without an
    // element ends it.
    if (element == nullptr) break;
    std::unique_ptr<Plane> plane = Plane::Parse(*element);
    // One unreadable plane discards the entire list, unlike Profiles::Parse, which skips bad
    // entries.
    if (plane == nullptr) {
      LOG(ERROR) << "Unable to deserialize a plane";
      return nullptr;
    }
    planes->plane_list_.push_back(std::move(plane));
  }
  // No elements gives null rather than an empty object, so a Planes obtained from Create or Parse
  // holds at least one plane when it is handed out.
  if (planes->plane_list_.empty()) return nullptr;
  return planes;
}

void Planes::GetNamespaces(NamespaceUriMap* map) {
  if (map == nullptr || plane_list_.empty()) {
    LOG(ERROR) << "Namespace list is null or plane list is empty";
    return;
  }
  for (const auto& plane : plane_list_) plane->GetNamespaces(map);
}

bool Planes::Serialize(xml::Serializer* s) const {
  if (plane_list_.empty()) {
    LOG(ERROR) << "Plane list is empty";
    return false;
  }
  if (NullSerializer(s)) return false;
  std::unique_ptr<xml::Serializer> seq =
      s->CreateSequenceSerializer(ElementNames::Device(), ElementNames::Planes());
  if (seq == nullptr) return false;
  // Stops at the first failure. Planes before that one have already gone to the sequence
  // serializer, so a false result can leave partial output behind.
  for (size_t i = 0; i < plane_list_.size(); ++i) {
    std::unique_ptr<xml::Serializer> item =
        seq->CreateListItemSerializer(ElementNames::Device(), ElementNames::Plane());
    if (item == nullptr) {
      LOG(ERROR) << "Could not create a list item serializer for Plane";
      return false;
    }
    if (plane_list_[i] == nullptr) {
      LOG(ERROR) << "Plane " << i << " is null, could not serialize";
      return false;
    }
    if (!plane_list_[i]->Serialize(item.get())) {
      LOG(ERROR) << "Could not serialize plane " << i;
      return false;
    }
  }
  return true;
}

}  // namespace depth_photo
}  // namespace pixform
