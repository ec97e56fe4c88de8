/*
 * Builds, parses and writes directory items, the images that refer to them and the camera
 * intrinsics. Creating an image makes two linked objects: an item appended to the caller's list,
 * which holds the mime type and any bytes, and an Image that keeps only the item's URI. Parsing
 * starts from the parent's deserializer, steps into the child node and gives null if a required
 * property is missing. Writing goes to the node the serializer already stands on, so the caller
 * has to open it first.
 */
#include "formats/depth_photo/item.h"

#include "base/logging.h"
#include "formats/xmp/base64.h"

namespace pixform {
namespace depth_photo {

// Create and Parse share these checks. Parse turns the payload check off because a parsed node
// states a length while its payload stays empty, so the comparison would refuse an ordinary
// non-empty item.
std::unique_ptr<Item> Item::FromParams(const ItemParams& params, bool check_payload) {
  if (check_payload && params.length != params.payload.size()) {
    LOG(ERROR) << "Length does not match payload's size";
    return nullptr;
  }
  if (params.mime.empty()) {
    LOG(ERROR) << "Mime is empty";
    return nullptr;
  }
  // The difference is unsigned and is read as signed to see which side is larger: length 4 with
  // padding 4 gives 0, and length 4 with padding 5 gives -1, so both are refused. Padding 0 skips
  // the test, which lets an item of length 0 through.
  if (params.padding != 0 && static_cast<int32_t>(params.length - params.padding) <= 0) {
    LOG(ERROR) << "Item length must be larger than padding; found padding=" << params.padding
               << ", length=" << params.length;
    return nullptr;
  }
  // The constructor is private, so std::make_unique could not call it.
  return std::unique_ptr<Item>(new Item(params));
}

std::unique_ptr<Item> Item::Create(const ItemParams& params) { return FromParams(params, true); }

std::unique_ptr<Item> Item::Parse(const xml::Deserializer& list_element) {
  std::unique_ptr<xml::Deserializer> d = list_element.CreateChildDeserializer(
      ElementNames::ParentOf(ElementNames::Item()), ElementNames::Item());
  if (d == nullptr) {
    LOG(ERROR) << "Deserializer must not be null";
    return nullptr;
  }
  const char* p = ElementNames::Item();
  ItemParams params;
  int32_t length = 0;
  if (!d->ReadString(p, "Mime", &params.mime) || !d->ReadInt(p, "Length", &length)) {
    return nullptr;
  }
  params.length = static_cast<uint32_t>(length);
  int32_t padding = 0;
  // Padding is optional; when it is missing, zero or negative, the default of 0 stays.
  if (d->ReadInt(p, "Padding", &padding) && padding > 0) {
    params.padding = static_cast<uint32_t>(padding);
  }
  // The result is ignored on purpose of the format: an item without a DataURI is valid and keeps
  // an empty one.
  d->ReadString(p, "DataURI", &params.data_uri);
  return FromParams(params, false);
}

void Item::GetNamespaces(NamespaceUriMap* map) {
  if (NullNamespaceMap(map)) return;
  AddNamespace(ElementNames::Item(), map);
}

bool Item::Serialize(xml::Serializer* s) const {
  if (NullSerializer(s)) return false;
  const char* p = ElementNames::Item();
  // Mime and Length are required, so a failed Mime skips Length. The optional writes below put the
  // call before "&& ok", so they are still tried after a failure, and the failure is still
  // returned.
  bool ok = s->WriteString(p, "Mime", params_.mime) &&
            s->WriteString(p, "Length", std::to_string(params_.length));
  if (!params_.data_uri.empty()) ok = s->WriteString(p, "DataURI", params_.data_uri) && ok;
  if (params_.padding != 0)
    ok = s->WriteString(p, "Padding", std::to_string(params_.padding)) && ok;
  return ok;
}

std::unique_ptr<Image> Image::CreatePrimary(const std::string& mime, ItemList* items) {
  if (mime.empty()) {
    LOG(ERROR) << "No mimetype given";
    return nullptr;
  }
  if (items == nullptr) {
    LOG(ERROR) << "List of items is null";
    return nullptr;
  }
  // Length stays 0 and the payload empty, so the two agree and the item passes the payload check.
  ItemParams params;
  params.mime = mime;
  params.data_uri = "primary_image";
  std::unique_ptr<Item> item = Item::Create(params);
  if (item == nullptr) return nullptr;
  items->push_back(std::move(item));
  return std::unique_ptr<Image>(new Image("primary_image"));
}

std::unique_ptr<Image> Image::Create(const uint8_t* data, size_t size, const std::string& mime,
                                     const std::string& item_uri, ItemList* items) {
  if (data == nullptr || size == 0 || mime.empty()) {
    LOG(ERROR) << "No image data or mimetype given";
    return nullptr;
  }
  if (item_uri.empty()) {
    LOG(ERROR) << "Item URI must be provided";
    return nullptr;
  }
  if (items == nullptr) {
    LOG(ERROR) << "List of items is null";
    return nullptr;
  }
  // Item lengths are 32-bit in the file.
  if (size > UINT32_MAX) {
    LOG(ERROR) << "Image data too large for an item: " << size;
    return nullptr;
  }
  // Length and payload both come from `size`, so they match, and the caller's buffer is no longer
  // needed once the bytes are copied.
  ItemParams params;
  params.mime = mime;
  params.length = static_cast<uint32_t>(size);
  params.data_uri = item_uri;
  params.payload.assign(reinterpret_cast<const char*>(data), size);
  std::unique_ptr<Item> item = Item::Create(params);
  if (item == nullptr) return nullptr;
  // The append comes after the last check that can return null, so a refused call leaves the list
  // as it was.
  items->push_back(std::move(item));
  return std::unique_ptr<Image>(new Image(item_uri));
}

std::unique_ptr<Image> Image::Parse(const xml::Deserializer& camera) {
  std::unique_ptr<xml::Deserializer> d = camera.CreateChildDeserializer(
      ElementNames::ParentOf(ElementNames::Image()), ElementNames::Image());
  // A camera without this node gives null with no log message here, unlike Item and ImagingModel,
  // which log an error.
  if (d == nullptr) return nullptr;
  std::string uri;
  if (!d->ReadString(ElementNames::Image(), "ItemURI", &uri)) return nullptr;
  return std::unique_ptr<Image>(new Image(uri));
}

void Image::GetNamespaces(NamespaceUriMap* map) {
  if (NullNamespaceMap(map)) return;
  AddNamespace(ElementNames::Image(), map);
}

bool Image::Serialize(xml::Serializer* s) const {
  if (NullSerializer(s)) return false;
  // Create refuses an empty URI but Parse does not test for one, so the check is repeated before
  // writing.
  if (item_uri_.empty()) {
    LOG(ERROR) << "Item URI is empty";
    return false;
  }
  return s->WriteString(ElementNames::Image(), "ItemURI", item_uri_);
}

std::unique_ptr<ImagingModel> ImagingModel::Create(const ImagingModelParams& params) {
  if (params.distortion.size() % 2 != 0) {
    LOG(ERROR) << "Distortion must be empty or contain pairs of values, but an "
               << " odd number (size=" << params.distortion.size() << ") was found";
    return nullptr;
  }
  return std::unique_ptr<ImagingModel>(new ImagingModel(params));
}

std::unique_ptr<ImagingModel> ImagingModel::Parse(const xml::Deserializer& camera) {
  std::unique_ptr<xml::Deserializer> d = camera.CreateChildDeserializer(
      ElementNames::ParentOf(ElementNames::ImagingModel()), ElementNames::ImagingModel());
  if (d == nullptr) {
    LOG(ERROR) << "Deserializer must not be null";
    return nullptr;
  }
  const char* p = ElementNames::ImagingModel();
  ImagingModelParams params;
  int32_t width = 0, height = 0;
  // These four properties are required, and the first that cannot be read ends the parse; the ones
  // further down fall back to defaults.
  if (!d->ReadDouble(p, "FocalLengthX", &params.focal_length[0]) ||
      !d->ReadDouble(p, "FocalLengthY", &params.focal_length[1]) ||
      !d->ReadInt(p, "ImageWidth", &width) || !d->ReadInt(p, "ImageHeight", &height)) {
    return nullptr;
  }
  params.image_size[0] = static_cast<uint32_t>(width);
  params.image_size[1] = static_cast<uint32_t>(height);
  double px = 0, py = 0;
  // The point is replaced only when both coordinates are read. With X alone, both stay at 0.5, so
  // a file value is never mixed with a default.
  if (d->ReadDouble(p, "PrincipalPointX", &px) && d->ReadDouble(p, "PrincipalPointY", &py)) {
    params.principal_point[0] = px;
    params.principal_point[1] = py;
  }
  if (!d->ReadDouble(p, "Skew", &params.skew)) params.skew = 0;
  if (!d->ReadDouble(p, "PixelAspectRatio", &params.pixel_aspect_ratio)) {
    params.pixel_aspect_ratio = 1.0;
  }
  int32_t count = 0;
  // Without a count, Distortion is not read at all and the model has none.
  if (d->ReadInt(p, "DistortionCount", &count)) {
    if (count % 2 != 0) {
      LOG(ERROR) << "Parsed DistortionCount = " << count << " was expected to be even";
      return nullptr;
    }
    // The count is in pairs, so a count of 2 needs 4 floats. A failed read is treated as no
    // values, which then passes only for a count of 0.
    if (!d->ReadBase64FloatArray(p, "Distortion", &params.distortion)) params.distortion.clear();
    // 64-bit product: a huge count from a file must not wrap.
    if (static_cast<int64_t>(params.distortion.size()) != 2 * static_cast<int64_t>(count)) {
      LOG(ERROR) << "Parsed DistortionCount of " << count << " but should be "
                 << params.distortion.size() << " when multiplied by 2";
      return nullptr;
    }
  }
  // Going through Create applies the same pair rule to parsed models as to built ones.
  return Create(params);
}

void ImagingModel::GetNamespaces(NamespaceUriMap* map) {
  if (NullNamespaceMap(map)) return;
  AddNamespace(ElementNames::ImagingModel(), map);
}

bool ImagingModel::Serialize(xml::Serializer* s) const {
  if (NullSerializer(s)) return false;
  const char* p = ElementNames::ImagingModel();
  if (!s->WriteString(p, "FocalLengthX", DoubleText(params_.focal_length[0])) ||
      !s->WriteString(p, "FocalLengthY", DoubleText(params_.focal_length[1])) ||
      !s->WriteString(p, "ImageWidth", IntText(static_cast<int32_t>(params_.image_size[0]))) ||
      !s->WriteString(p, "ImageHeight", IntText(static_cast<int32_t>(params_.image_size[1]))) ||
      !s->WriteString(p, "PrincipalPointX", DoubleText(params_.principal_point[0])) ||
      !s->WriteString(p, "PrincipalPointY", DoubleText(params_.principal_point[1])) ||
      !s->WriteString(p, "Skew", DoubleText(params_.skew)) ||
      !s->WriteString(p, "PixelAspectRatio", DoubleText(params_.pixel_aspect_ratio))) {
    return false;
  }
  if (params_.distortion.empty()) return true;
  std::string text;
  // Encoding comes before either distortion property is written, so a failure here leaves no count
  // without its data. The properties above have been written by then.
  if (!xml::Base64FromFloats(params_.distortion, &text)) {
    LOG(ERROR) << "Distortion encoding failed";
    return false;
  }
  // Stores the number of pairs, not of floats: 8 values give a count of 4.
  if (!s->WriteString(p, "DistortionCount",
                      IntText(static_cast<int32_t>(params_.distortion.size() / 2)))) {
    return false;
  }
  return s->WriteString(p, "Distortion", text);
}

}  // namespace depth_photo
}  // namespace pixform
