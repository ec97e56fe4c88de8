/*
 * Builds, reads and writes the XML elements for an application's info, a camera, a list of cameras
 * and a container of items. Create checks its arguments, Parse fills an object from a
 * deserializer, and both return null when something required is missing. GetNamespaces and
 * Serialize then walk the finished object, parents calling their children. Parents own their
 * children through unique_ptr, and the getters lend raw pointers. Data embedded along the way does
 * not stay in its element but is appended to an ItemList, the type that Container::Create takes
 * over.
 */
#include "formats/depth_photo/camera.h"

#include "base/logging.h"

namespace pixform {
namespace depth_photo {

// Non-empty data becomes a text/plain item in items under item_uri, and the AppInfo keeps the URI
// alone. A URI without data is stored too but adds no item. The item is appended after the last
// check that can fail, so a refused call leaves items as it was.
std::unique_ptr<AppInfo> AppInfo::Create(const std::string& application, const std::string& version,
                                         const std::string& data, const std::string& item_uri,
                                         ItemList* items) {
  if (application.empty()) {
    LOG(ERROR) << "No application name given";
    return nullptr;
  }
  if (version.empty() && items == nullptr && item_uri.empty()) {
    LOG(ERROR) << "One of version or item_uri must be present, but neither was "
               << "found, or items is null while version is empty";
    return nullptr;
  }
  if (!item_uri.empty() && items == nullptr) {
    LOG(ERROR) << "Item URI given, but no place to store the generated item element; "
                  "returning null";
    return nullptr;
  }
  // Data needs a URI and, by the check above, a URI needs a list; so items cannot be null where
  // the item is appended below.
  if (!data.empty() && item_uri.empty()) {
    LOG(ERROR) << "Data provided, but no item URI given";
    return nullptr;
  }
  if (!data.empty()) {
    // The item's length has 32 bits: without this check 4294967296 bytes would be cast to a length
    // of 0.
    if (data.size() > UINT32_MAX) {
      LOG(ERROR) << "Data too large for an item: " << data.size();
      return nullptr;
    }
    ItemParams params;
    params.mime = "text/plain";
    params.length = static_cast<uint32_t>(data.size());
    params.data_uri = item_uri;
    params.payload = data;
    std::unique_ptr<Item> item = Item::Create(params);
    if (item == nullptr) return nullptr;
    items->push_back(std::move(item));
  }
  std::unique_ptr<AppInfo> info(new AppInfo());
  info->application_ = application;
  info->version_ = version;
  info->item_uri_ = item_uri;
  return info;
}

// Application is required, and either Version or ItemURI must be there as well. The URI is taken
// as text; the item it names is not looked up.
std::unique_ptr<AppInfo> AppInfo::Parse(const xml::Deserializer& parent,
                                        const std::string& parent_name) {
  std::unique_ptr<xml::Deserializer> d =
      parent.CreateChildDeserializer(parent_name, ElementNames::AppInfo());
  if (d == nullptr) return nullptr;
  const char* p = ElementNames::AppInfo();
  std::unique_ptr<AppInfo> info(new AppInfo());
  if (!d->ReadString(p, "Application", &info->application_)) return nullptr;
  bool has_version = d->ReadString(p, "Version", &info->version_);
  // Both reads come before the test. Joined by || in one condition, the URI would go unread
  // whenever a version is present.
  bool has_uri = d->ReadString(p, "ItemURI", &info->item_uri_);
  if (!has_version && !has_uri) return nullptr;
  return info;
}

void AppInfo::GetNamespaces(NamespaceUriMap* map) {
  if (NullNamespaceMap(map)) return;
  AddNamespace(ElementNames::AppInfo(), map);
}

bool AppInfo::Serialize(xml::Serializer* s) const {
  if (NullSerializer(s)) return false;
  const char* p = ElementNames::AppInfo();
  if (!s->WriteString(p, "Application", application_)) return false;
  // Empty fields are left out, so Parse finds them absent instead of present and empty.
  if (!version_.empty()) s->WriteString(p, "Version", version_);
  if (!item_uri_.empty()) s->WriteString(p, "ItemURI", item_uri_);
  return true;
}

// The image is the one required child; the others may be null. Takes params over, so they are
// destroyed on refusal.
std::unique_ptr<Camera> Camera::Create(std::unique_ptr<CameraParams> params) {
  if (params == nullptr || params->image == nullptr) {
    LOG(ERROR) << "Camera must have an image eleemnt";
    return nullptr;
  }
  return std::unique_ptr<Camera>(new Camera(std::move(params)));
}

// Accepts null params as defaults and supplies a primary JPEG image when none is set. If the
// caller brought an image, it is kept and items is not used.
std::unique_ptr<Camera> Camera::CreatePrimary(std::unique_ptr<CameraParams> params,
                                              ItemList* items) {
  if (params == nullptr) params.reset(new CameraParams());
  if (params->image == nullptr) {
    params->image = Image::CreatePrimary("image/jpeg", items);
    if (params->image == nullptr) return nullptr;
  }
  return std::unique_ptr<Camera>(new Camera(std::move(params)));
}

std::unique_ptr<Camera> Camera::Parse(const xml::Deserializer& list_element) {
  std::unique_ptr<xml::Deserializer> d = list_element.CreateChildDeserializer(
      ElementNames::ParentOf(ElementNames::Camera()), ElementNames::Camera());
  if (d == nullptr) return nullptr;
  std::unique_ptr<CameraParams> params(new CameraParams());
  std::string trait;
  // A missing or unknown trait leaves NONE and does not fail the parse.
  params->trait = NONE;
  if (d->ReadString(ElementNames::Camera(), "Trait", &trait)) {
    // Lowers ASCII letters by hand, independent of the locale, so "Logical", as Serialize writes
    // it, and "LOGICAL" both match.
    for (char& c : trait) {
      if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    if (trait == "logical") params->trait = LOGICAL;
    if (trait == "physical") params->trait = PHYSICAL;
  }
  params->image = Image::Parse(*d);
  if (params->image == nullptr) {
    LOG(ERROR) << "An image must be present in a Camera, but none was found";
    return nullptr;
  }
  // From here on null is accepted, and a child that is absent looks the same as one that cannot be
  // read: an AppInfo without an Application gives a camera without app info.
  params->light_estimate = LightEstimate::Parse(*d);
  params->pose = Pose::Parse(*d, ElementNames::Camera());
  params->imaging_model = ImagingModel::Parse(*d);
  params->vendor_info = VendorInfo::Parse(*d, ElementNames::Camera());
  params->app_info = AppInfo::Parse(*d, ElementNames::Camera());
  return Create(std::move(params));
}

void Camera::GetNamespaces(NamespaceUriMap* map) {
  if (NullNamespaceMap(map, "Namespace list is null")) return;
  AddNamespace(ElementNames::Camera(), map);
  // Borrowed pointers, null for the optional children this camera lacks.
  Element* children[] = {params_->image.get(),       params_->light_estimate.get(),
                         params_->pose.get(),        params_->imaging_model.get(),
                         params_->vendor_info.get(), params_->app_info.get()};
  for (Element* child : children) {
    if (child != nullptr) child->GetNamespaces(map);
  }
}

bool Camera::Serialize(xml::Serializer* s) const {
  if (NullSerializer(s)) return false;
  const char* p = ElementNames::Camera();
  // NONE is not written, which is what Parse takes a missing trait to mean.
  if (params_->trait != NONE) {
    s->WriteString(p, "Trait",
                   params_->trait == LOGICAL    ? "Logical"
                   : params_->trait == PHYSICAL ? "Physical"
                                                : "");
  }
  struct Child {
    const Element* element;
    const char* name;
  };
  // The order of this table is the order in which the children are written.
  const Child children[] = {{params_->image.get(), ElementNames::Image()},
                            {params_->light_estimate.get(), ElementNames::LightEstimate()},
                            {params_->pose.get(), ElementNames::Pose()},
                            {params_->vendor_info.get(), ElementNames::VendorInfo()},
                            {params_->app_info.get(), ElementNames::AppInfo()},
                            {params_->imaging_model.get(), ElementNames::ImagingModel()}};
  for (const Child& child : children) {
    if (child.element == nullptr) continue;
    std::unique_ptr<xml::Serializer> cs = s->CreateChildSerializer(p, child.name);
    // A child that fails costs a warning and the camera still succeeds, whereas one failing camera
    // makes Cameras::Serialize fail.
    if (!child.element->Serialize(cs.get())) {
      LOG(WARNING) << "Could not serialize " << child.name;
    }
  }
  return true;
}

// A single null refuses the whole list, unlike Container::Create, which drops nulls. The other
// methods rely on this and use the list's pointers unchecked.
std::unique_ptr<Cameras> Cameras::Create(std::vector<std::unique_ptr<Camera>> camera_list) {
  if (camera_list.empty()) {
    LOG(ERROR) << "Camera list is empty";
    return nullptr;
  }
  for (const auto& camera : camera_list) {
    if (camera == nullptr) {
      LOG(ERROR) << "Camera list cannot contain null elements";
      return nullptr;
    }
  }
  std::unique_ptr<Cameras> cameras(new Cameras());
  cameras->camera_list_ = std::move(camera_list);
  return cameras;
}

std::unique_ptr<Cameras> Cameras::Parse(const xml::Deserializer& device) {
  std::vector<std::unique_ptr<Camera>> list;
  for (int i = 0;; ++i) {
    std::unique_ptr<xml::Deserializer> element =
        device.CreateListElementDeserializer(ElementNames::Device(), "Cameras", i);
    // The list's length is not known beforehand; the first index without an element ends it.
    if (element == nullptr) break;
    std::unique_ptr<Camera> camera = Camera::Parse(*element);
    if (camera == nullptr) {
      LOG(ERROR) << "Unable to deserialize a camera";
      // One unreadable camera gives up the whole list, including those already parsed.
      return nullptr;
    }
    list.push_back(std::move(camera));
  }
  // Having no cameras is answered here quietly; Create would log it as an error.
  if (list.empty()) return nullptr;
  return Create(std::move(list));
}

void Cameras::GetNamespaces(NamespaceUriMap* map) {
  if (map == nullptr || camera_list_.empty()) {
    LOG(ERROR) << "Namespace list is null or camera list is empty";
    return;
  }
  for (const auto& camera : camera_list_) camera->GetNamespaces(map);
}

bool Cameras::Serialize(xml::Serializer* s) const {
  if (camera_list_.empty()) {
    LOG(ERROR) << "Camera list is empty";
    return false;
  }
  if (NullSerializer(s)) return false;
  // The cameras go into one sequence in list order. If a later one fails, the method returns false
  // with the earlier ones already handed to their serializers.
  std::unique_ptr<xml::Serializer> seq =
      s->CreateSequenceSerializer(ElementNames::Device(), "Cameras");
  if (seq == nullptr) return false;
  for (size_t i = 0; i < camera_list_.size(); ++i) {
    std::unique_ptr<xml::Serializer> item =
        seq->CreateListItemSerializer(ElementNames::Device(), ElementNames::Camera());
    if (item == nullptr) {
      LOG(ERROR) << "Could not create a list item serializer for Camera";
      return false;
    }
    if (!camera_list_[i]->Serialize(item.get())) {
      LOG(ERROR) << "Could not serialize camera " << i;
      return false;
    }
  }
  return true;
}

// The pointers stay owned by this object and are valid no longer than it is.
std::vector<const Camera*> Cameras::GetCameras() const {
  std::vector<const Camera*> out;
  for (const auto& camera : camera_list_) out.push_back(camera.get());
  return out;
}

// Takes the items over and keeps the non-null ones in order: {a, null, b} becomes {a, b}. A
// container thus holds at least one item and no nulls.
std::unique_ptr<Container> Container::Create(ItemList items) {
  if (items.empty()) {
    LOG(ERROR) << "Item list is empty";
    return nullptr;
  }
  std::unique_ptr<Container> container(new Container());
  for (auto& item : items) {
    if (item != nullptr) container->items_.push_back(std::move(item));
  }
  // A list of nothing but nulls passes the first check and is caught here.
  if (container->items_.empty()) {
    LOG(ERROR) << "No non-null elements in items";
    return nullptr;
  }
  return container;
}

// Reads by index until no element is left, as Cameras::Parse does. One unreadable item refuses the
// container, and having no items gives null without an error.
std::unique_ptr<Container> Container::Parse(const xml::Deserializer& device) {
  ItemList items;
  for (int i = 0;; ++i) {
    std::unique_ptr<xml::Deserializer> element =
        device.CreateListElementDeserializer(ElementNames::Device(), ElementNames::Container(), i);
    if (element == nullptr) break;
    std::unique_ptr<Item> item = Item::Parse(*element);
    if (item == nullptr) {
      LOG(ERROR) << "Unable to deserialize a item";
      return nullptr;
    }
    items.push_back(std::move(item));
  }
  if (items.empty()) return nullptr;
  return Create(std::move(items));
}

void Container::GetNamespaces(NamespaceUriMap* map) {
  if (map == nullptr || items_.empty()) {
    LOG(ERROR) << "Namespace list is null or item list is empty";
    return;
  }
  AddNamespace(ElementNames::Container(), map);
  // The first item is asked on behalf of them all, whereas Cameras asks every camera, whose
  // optional children can differ. The check above makes index 0 valid.
  items_[0]->GetNamespaces(map);
}

bool Container::Serialize(xml::Serializer* s) const {
  if (items_.empty()) {
    LOG(ERROR) << "Item list is empty";
    return false;
  }
  if (NullSerializer(s)) return false;
  // Goes one level deeper than Cameras::Serialize: first a Container child, then the Directory
  // sequence inside it that receives the items.
  std::unique_ptr<xml::Serializer> node =
      s->CreateChildSerializer(ElementNames::Device(), ElementNames::Container());
  if (node == nullptr) return false;
  std::unique_ptr<xml::Serializer> seq =
      node->CreateSequenceSerializer(ElementNames::Container(), "Directory");
  if (seq == nullptr) return false;
  for (size_t i = 0; i < items_.size(); ++i) {
    std::unique_ptr<xml::Serializer> item =
        seq->CreateListItemSerializer(ElementNames::Container(), ElementNames::Item());
    if (item == nullptr) {
      LOG(ERROR) << "Could not create a list item serializer for Item";
      return false;
    }
    // A failing item ends the method at once, so the items after it are not written.
    if (!items_[i]->Serialize(item.get())) {
      LOG(ERROR) << "Could not serialize item " << i;
      return false;
    }
  }
  return true;
}

// Lends the items in stored order; the container keeps ownership and must outlive the pointers.
std::vector<const Item*> Container::GetItems() const {
  std::vector<const Item*> out;
  for (const auto& item : items_) out.push_back(item.get());
  return out;
}

}  // namespace depth_photo
}  // namespace pixform
