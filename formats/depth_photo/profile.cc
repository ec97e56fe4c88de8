/*
 * Handles the device's list of profiles, each a type name with camera indices, and the vendor
 * information record. Both ways of making a Profile go through CheckKnownType, which settles the
 * spelling of known types and requires a camera index for them. Profiles wraps the list and is
 * lenient where Planes is strict: Parse skips unreadable entries, and Serialize carries on after a
 * failure but still reports it. VendorInfo stands apart and needs only a manufacturer.
 */
#include "formats/depth_photo/profile.h"

#include "base/logging.h"

namespace pixform {
namespace depth_photo {

// Types it does not know are accepted with any number of indices and keep their spelling.
// "ARPHOTO" with one index gives "ARPhoto" and true; with none it gives false, though *canonical
// has been set by then.
bool Profile::CheckKnownType(const std::string& type, size_t index_count, std::string* canonical) {
  std::string lower = type;
  for (char& c : lower) {
    // Only ASCII letters are lowered, which keeps the comparison independent of the locale.
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  *canonical = type;
  const char* known = nullptr;
  if (lower == "depthphoto") known = "DepthPhoto";
  if (lower == "arphoto") known = "ARPhoto";
  if (known == nullptr) return true;
  *canonical = known;
  if (index_count >= 1) return true;
  LOG(WARNING) << "Size of camera indices for " << known << " must be at least " << 1;
  return false;
}

std::unique_ptr<Profile> Profile::Create(const std::string& type,
                                         const std::vector<int32_t>& camera_indices) {
  if (type.empty()) {
    LOG(ERROR) << "Profile must have a type";
    return nullptr;
  }
  std::unique_ptr<Profile> profile(new Profile());
  // Stores the canonical spelling in type_, so that later code can compare types exactly, as
  // ReadArPhotoFromImage does with "ARPhoto".
  if (!CheckKnownType(type, camera_indices.size(), &profile->type_)) return nullptr;
  profile->camera_indices_ = camera_indices;
  return profile;
}

std::unique_ptr<Profile> Profile::Parse(const xml::Deserializer& list_element) {
  std::unique_ptr<xml::Deserializer> d = list_element.CreateChildDeserializer(
      ElementNames::ParentOf(ElementNames::Profile()), ElementNames::Profile());
  if (d == nullptr) return nullptr;
  const char* p = ElementNames::Profile();
  std::string type;
  if (!d->ReadString(p, "Type", &type)) return nullptr;
  std::unique_ptr<Profile> profile(new Profile());
  // Missing indices are not an error by themselves. Clearing drops anything a failed read may have
  // left, so that the count passed to CheckKnownType is 0.
  if (!d->ReadIntSequence(p, "CameraIndices", &profile->camera_indices_)) {
    profile->camera_indices_.clear();
  }
  // Has to follow the index read, since the verdict for a known type depends on how many indices
  // were found.
  if (!CheckKnownType(type, profile->camera_indices_.size(), &profile->type_)) return nullptr;
  return profile;
}

void Profile::GetNamespaces(NamespaceUriMap* map) {
  if (NullNamespaceMap(map)) return;
  AddNamespace(ElementNames::Profile(), map);
}

bool Profile::Serialize(xml::Serializer* s) const {
  if (NullSerializer(s)) return false;
  const char* p = ElementNames::Profile();
  if (!s->WriteString(p, "Type", type_)) return false;
  // The indices are left out when there are none; Parse accepts that for types without a required
  // count.
  if (camera_indices_.empty()) return true;
  return s->WriteIntSequence(p, "CameraIndices", camera_indices_);
}

std::unique_ptr<Profiles> Profiles::Create(std::vector<std::unique_ptr<Profile>>* profile_list) {
  if (profile_list == nullptr || profile_list->empty()) {
    LOG(ERROR) << "Profile list is empty";
    return nullptr;
  }
  // Checked in full before the move, so a refused list stays with the caller. It also lets the
  // other methods use the entries without null tests.
  for (const auto& profile : *profile_list) {
    if (profile == nullptr) {
      LOG(ERROR) << "Profile list cannot contain null elements";
      return nullptr;
    }
  }
  std::unique_ptr<Profiles> profiles(new Profiles());
  profiles->profile_list_ = std::move(*profile_list);
  // Makes the caller's list empty for certain, which the move alone does not promise.
  profile_list->clear();
  return profiles;
}

std::unique_ptr<Profiles> Profiles::Parse(const xml::Deserializer& device) {
  std::unique_ptr<Profiles> profiles(new Profiles());
  for (int i = 0;; ++i) {
    std::unique_ptr<xml::Deserializer> element =
        device.CreateListElementDeserializer(ElementNames::Device(), ElementNames::Profiles(), i);
    if (element == nullptr) break;
    std::unique_ptr<Profile> profile = Profile::Parse(*element);
    // A profile that cannot be read is skipped, so positions here can differ from those in the
    // file: of three elements with a bad second one, the third ends up at index 1.
    if (profile != nullptr) profiles->profile_list_.push_back(std::move(profile));
  }
  // A list in which no entry was usable counts as no list at all.
  if (profiles->profile_list_.empty()) return nullptr;
  return profiles;
}

void Profiles::GetNamespaces(NamespaceUriMap* map) {
  if (map == nullptr || profile_list_.empty()) {
    LOG(ERROR) << "Namespace list is null or profile list is empty";
    return;
  }
  for (const auto& profile : profile_list_) profile->GetNamespaces(map);
}

bool Profiles::Serialize(xml::Serializer* s) const {
  if (profile_list_.empty()) {
    LOG(ERROR) << "Profile list is empty";
    return false;
  }
  if (NullSerializer(s)) return false;
  std::unique_ptr<xml::Serializer> seq =
      s->CreateSequenceSerializer(ElementNames::Device(), ElementNames::Profiles());
  if (seq == nullptr) return false;
  // Collects failures instead of returning at once, so one bad profile does not keep the later
  // ones from being written.
  bool ok = true;
  int i = 0;
  for (const auto& profile : profile_list_) {
    std::unique_ptr<xml::Serializer> item =
        seq->CreateListItemSerializer(ElementNames::Device(), ElementNames::Profile());
    // A profile that has no place in the document is not written: a failure.
    if (item == nullptr) {
      ok = false;
      continue;
    }
    if (!profile->Serialize(item.get())) {
      ok = false;
      LOG(ERROR) << "Could not serialize profile " << i;
    }
    ++i;
  }
  return ok;
}

std::unique_ptr<VendorInfo> VendorInfo::Parse(const xml::Deserializer& parent,
                                              const std::string& parent_prefix) {
  std::unique_ptr<xml::Deserializer> d =
      parent.CreateChildDeserializer(parent_prefix, ElementNames::VendorInfo());
  if (d == nullptr) return nullptr;
  const char* p = ElementNames::VendorInfo();
  std::unique_ptr<VendorInfo> info(new VendorInfo());
  // The only required field: without it the node is treated as absent, while Model and Notes below
  // may be missing.
  if (!d->ReadString(p, "Manufacturer", &info->manufacturer_)) return nullptr;
  d->ReadString(p, "Model", &info->model_);
  d->ReadString(p, "Notes", &info->notes_);
  return info;
}

void VendorInfo::GetNamespaces(NamespaceUriMap* map) {
  if (NullNamespaceMap(map)) return;
  AddNamespace(ElementNames::VendorInfo(), map);
}

bool VendorInfo::Serialize(xml::Serializer* s) const {
  if (NullSerializer(s)) return false;
  const char* p = ElementNames::VendorInfo();
  if (!s->WriteString(p, "Manufacturer", manufacturer_)) return false;
  // Optional fields are written only when they have text, and a failure to write them does not
  // affect the result.
  if (!model_.empty()) s->WriteString(p, "Model", model_);
  if (!notes_.empty()) s->WriteString(p, "Notes", notes_);
  return true;
}

}  // namespace depth_photo
}  // namespace pixform
