/*
 * Reads and writes two kinds of pose, each a position, an orientation quaternion or both, with an
 * optional timestamp. Pose and EarthPose share the file-local helpers: ReadGroup loads a set of
 * named numbers as a unit, and SerializePose writes whichever groups are present through
 * WriteGroup. They differ in element name, position names and position precision. A pose with
 * neither group is refused by both Parse methods and by SerializePose.
 */
#include "formats/depth_photo/pose.h"

#include <cmath>
#include <type_traits>

#include "base/logging.h"

namespace pixform {
namespace depth_photo {
namespace {

// The order in these tables is the order of the values in the vectors, and the first name of each
// decides whether its group counts as present.
const char* const kPosition[] = {"PositionX", "PositionY", "PositionZ"};
const char* const kLatLngAlt[] = {"Latitude", "Longitude", "Altitude"};
const char* const kRotation[] = {"RotationX", "RotationY", "RotationZ", "RotationW"};

// Reads a group led by names[0]: absent leader leaves *out empty and
// succeeds; a missing later member fails.
template <typename T>
bool ReadGroup(const xml::Deserializer& d, const char* prefix, const char* const* names, int n,
               std::vector<T>* out) {
  out->clear();
  // Values collect in a local vector, so a group that breaks off halfway leaves *out empty instead
  // of partly filled.
  std::vector<T> values(n);
  for (int i = 0; i < n; ++i) {
    bool ok;
    // The choice must be made at compile time: for either T, the branch not taken would pass a
    // pointer of the wrong type and fail to compile.
    if constexpr (std::is_same<T, float>::value) {
      ok = d.ReadFloat(prefix, names[i], &values[i]);
    } else {
      ok = d.ReadDouble(prefix, names[i], &values[i]);
    }
    // With PositionX missing, i is 0 and the group counts as absent, which is a success; with
    // PositionX present and PositionY missing, i is 1 and the read fails.
    if (!ok) return i == 0;
  }
  *out = values;
  return true;
}

bool WriteGroup(xml::Serializer* s, const char* prefix, const char* const* names,
                const std::vector<double>& values) {
  // There is no bound on names here: callers must pass at least as many names as values.
  // SerializePose ensures it by testing HasPosition (3) and HasOrientation (4) first.
  for (size_t i = 0; i < values.size(); ++i) {
    if (!s->WriteString(prefix, names[i], DoubleText(values[i]))) return false;
  }
  return true;
}

// A template because the two pose classes share these getters only by name, and their positions
// hold float in one and double in the other; both are widened to double for writing.
template <typename P>
bool SerializePose(const P& pose, xml::Serializer* s, const char* prefix,
                   const char* const* position_names, const char* neither) {
  if (NullSerializer(s)) return false;
  bool ok = true;
  if (pose.HasPosition()) {
    const auto& p = pose.GetPosition();
    ok = WriteGroup(s, prefix, position_names, std::vector<double>(p.begin(), p.end()));
  } else if (!pose.HasOrientation()) {
    LOG(ERROR) << neither;
    return false;
  }
  if (pose.HasOrientation()) {
    const auto& q = pose.GetOrientation();
    // The call stands before "&& ok" so that the orientation is still written when the position
    // failed; swapping the operands would skip it.
    ok = WriteGroup(s, prefix, kRotation, std::vector<double>(q.begin(), q.end())) && ok;
  }
  // A negative timestamp means none. A failure to write it does not change the result.
  if (pose.GetTimestamp() >= 0) s->WriteString(prefix, "Timestamp", IntText(pose.GetTimestamp()));
  return ok;
}

}  // namespace

std::unique_ptr<Pose> Pose::Create(const std::vector<float>& position,
                                   const std::vector<float>& orientation, int64_t timestamp) {
  if (position.empty() && orientation.empty()) {
    LOG(ERROR) << "Either position or orientation must be provided";
    return nullptr;
  }
  std::unique_ptr<Pose> pose(new Pose());
  // A shorter position is dropped without a message, and HasPosition then stays false.
  if (position.size() >= 3) pose->position_ = position;
  if (orientation.size() >= 4) {
    float x = orientation[0], y = orientation[1], z = orientation[2], w = orientation[3];
    // Dividing by the length gives a unit quaternion: (1, 1, 1, 1) has length 2 and becomes (0.5,
    // 0.5, 0.5, 0.5). A NaN input or a sum that overflows to infinity takes the identity branch as
    // well.
    float n = std::sqrt(x * x + y * y + z * z + w * w);
    // A zero quaternion has no direction: store the identity rotation
    // rather than four NaNs.
    if (n == 0.0f || !std::isfinite(n)) {
      pose->orientation_ = {0.0f, 0.0f, 0.0f, 1.0f};
    } else {
      pose->orientation_ = {x / n, y / n, z / n, w / n};
    }
  }
  pose->timestamp_ = timestamp >= 0 ? timestamp : -1;
  return pose;
}

std::unique_ptr<Pose> Pose::Parse(const xml::Deserializer& parent,
                                  const std::string& parent_prefix) {
  std::unique_ptr<xml::Deserializer> d =
      parent.CreateChildDeserializer(parent_prefix, ElementNames::Pose());
  if (d == nullptr) return nullptr;
  std::unique_ptr<Pose> pose(new Pose());
  // An absent group passes here, a broken one rejects the pose; the test after both reads then
  // catches the case where neither exists.
  if (!ReadGroup(*d, ElementNames::Pose(), kPosition, 3, &pose->position_)) return nullptr;
  if (!ReadGroup(*d, ElementNames::Pose(), kRotation, 4, &pose->orientation_)) return nullptr;
  if (!pose->HasPosition() && !pose->HasOrientation()) return nullptr;
  int64_t timestamp;
  // Read through a local so that the field keeps -1 when the file has no timestamp.
  if (d->ReadInt64(ElementNames::Pose(), "Timestamp", &timestamp)) pose->timestamp_ = timestamp;
  return pose;
}

void Pose::GetNamespaces(NamespaceUriMap* map) {
  if (NullNamespaceMap(map)) return;
  AddNamespace(ElementNames::Pose(), map);
}

bool Pose::Serialize(xml::Serializer* serializer) const {
  return SerializePose(*this, serializer, ElementNames::Pose(), kPosition,
                       "Camera pose has neither position nor orientation");
}

std::unique_ptr<EarthPose> EarthPose::Parse(const xml::Deserializer& parent) {
  std::unique_ptr<xml::Deserializer> d = parent.CreateChildDeserializer(
      ElementNames::ParentOf(ElementNames::EarthPose()), ElementNames::EarthPose());
  if (d == nullptr) return nullptr;
  std::unique_ptr<EarthPose> pose(new EarthPose());
  // Follows the same steps as Pose::Parse, but the position is read as doubles: a float near 122
  // degrees moves in steps of about 0.0000076 degrees, close to a metre of latitude.
  if (!ReadGroup(*d, ElementNames::EarthPose(), kLatLngAlt, 3, &pose->position_)) return nullptr;
  if (!ReadGroup(*d, ElementNames::EarthPose(), kRotation, 4, &pose->orientation_)) {
    return nullptr;
  }
  if (!pose->HasPosition() && !pose->HasOrientation()) return nullptr;
  int64_t timestamp;
  if (d->ReadInt64(ElementNames::EarthPose(), "Timestamp", &timestamp)) {
    pose->timestamp_ = timestamp;
  }
  return pose;
}

void EarthPose::GetNamespaces(NamespaceUriMap* map) {
  if (NullNamespaceMap(map)) return;
  AddNamespace(ElementNames::EarthPose(), map);
}

bool EarthPose::Serialize(xml::Serializer* serializer) const {
  return SerializePose(*this, serializer, ElementNames::EarthPose(), kLatLngAlt,
                       "Device pose has neither position nor orientation");
}

}  // namespace depth_photo
}  // namespace pixform
