// Item: one entry of the container directory. Image: a camera's pointer to
// the item holding its image. ImagingModel: a camera's intrinsics.
#ifndef FORMATS_DEPTH_PHOTO_ITEM_H_
#define FORMATS_DEPTH_PHOTO_ITEM_H_

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "formats/depth_photo/element.h"

namespace pixform {
namespace depth_photo {

struct ItemParams {
  std::string mime;
  uint32_t length = 0;
  uint32_t padding = 0;
  std::string data_uri;
  // Bytes stored behind the primary image; empty for an item that only
  // describes data.
  std::string payload;
};

class Item : public Element {
 public:
  // Null (with an error) when the length is not the payload's size, the mime
  // is empty, or a non-zero padding is not smaller than the length.
  static std::unique_ptr<Item> Create(const ItemParams& params);
  // The Container:Item node of a directory list element, or null.
  static std::unique_ptr<Item> Parse(const xml::Deserializer& list_element);
  void GetNamespaces(NamespaceUriMap* ns_name_href_map) override;
  bool Serialize(xml::Serializer* serializer) const override;

  const std::string& GetMime() const { return params_.mime; }
  uint32_t GetLength() const { return params_.length; }
  uint32_t GetPadding() const { return params_.padding; }
  const std::string& GetDataUri() const { return params_.data_uri; }
  const std::string& GetPayload() const { return params_.payload; }

 private:
  explicit Item(const ItemParams& params) : params_(params) {}
  static std::unique_ptr<Item> FromParams(const ItemParams& params, bool check_payload);
  ItemParams params_;
};

using ItemList = std::vector<std::unique_ptr<Item>>;

class Image : public Element {
 public:
  // Appends the primary-image item (length 0, data URI "primary_image") to
  // *items and returns an Image naming it; null leaves *items unchanged.
  static std::unique_ptr<Image> CreatePrimary(const std::string& mime, ItemList* items);
  // Appends an item carrying a copy of `size` bytes at `data`.
  static std::unique_ptr<Image> Create(const uint8_t* data, size_t size, const std::string& mime,
                                       const std::string& item_uri, ItemList* items);
  static std::unique_ptr<Image> Parse(const xml::Deserializer& camera);
  void GetNamespaces(NamespaceUriMap* ns_name_href_map) override;
  bool Serialize(xml::Serializer* serializer) const override;
  const std::string& GetItemUri() const { return item_uri_; }

 private:
  explicit Image(const std::string& uri) : item_uri_(uri) {}
  std::string item_uri_;
};

struct ImagingModelParams {
  double focal_length[2] = {0, 0};
  uint32_t image_size[2] = {0, 0};  // width, height
  double principal_point[2] = {0.5, 0.5};
  std::vector<float> distortion;  // pairs
  double skew = 0;
  double pixel_aspect_ratio = 1.0;
};

class ImagingModel : public Element {
 public:
  // Null (with an error) for an odd number of distortion values.
  static std::unique_ptr<ImagingModel> Create(const ImagingModelParams& params);
  static std::unique_ptr<ImagingModel> Parse(const xml::Deserializer& camera);
  void GetNamespaces(NamespaceUriMap* ns_name_href_map) override;
  bool Serialize(xml::Serializer* serializer) const override;

  const double* GetFocalLength() const { return params_.focal_length; }
  const uint32_t* GetImageSize() const { return params_.image_size; }
  const double* GetPrincipalPoint() const { return params_.principal_point; }
  const std::vector<float>& GetDistortion() const { return params_.distortion; }
  double GetSkew() const { return params_.skew; }
  double GetPixelAspectRatio() const { return params_.pixel_aspect_ratio; }

 private:
  explicit ImagingModel(const ImagingModelParams& params) : params_(params) {}
  ImagingModelParams params_;
};

}  // namespace depth_photo
}  // namespace pixform

#endif  // FORMATS_DEPTH_PHOTO_ITEM_H_
