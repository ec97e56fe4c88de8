/*
 * Turns an FlqPhoto into a JPEG with a Device tree in its metadata and the notes and embedded
 * photo as payloads behind the image. WriteArPhotoToImage checks its arguments, builds the tree
 * from the leaves up and passes it to WriteDeviceToFile, the one step that receives the path. The
 * Create calls given the shared item list have to run in payload order. A result of 0 is success,
 * -2 means the photo has no image data, and -1 is any other failure.
 */
#include <cstdio>
#include <string>
#include <vector>

#include "base/logging.h"
#include "formats/depth_photo/device.h"
#include "formats/fieldcast/ar_photo.h"

namespace pixform {
namespace fieldcast {

using depth_photo::AppInfo;
using depth_photo::Camera;
using depth_photo::CameraParams;
using depth_photo::ItemList;

namespace {

std::string Bytes(const uint8_t* data, int32_t length) {
  // Tested before the cast, since a negative length would turn into a huge size_t.
  if (data == nullptr || length <= 0) return std::string();
  return std::string(reinterpret_cast<const char*>(data), static_cast<size_t>(length));
}

// Whether the text before the first zero byte (all the attribute keeps) is
// UTF-8 of characters XML can carry: no C0 control but tab, line feed and
// carriage return, no surrogate, no U+FFFE or U+FFFF, nothing past U+10FFFF.
bool IsXmlText(const std::string& text) {
  // c_str() ends in a zero byte, so the loop stops without a length and the look at following
  // bytes cannot pass the end.
  const auto* p = reinterpret_cast<const unsigned char*>(text.c_str());
  while (*p != 0) {
    const unsigned char b = *p;
    int extra;
    uint32_t c;
    if (b < 0x80) {
      if (b < 0x20 && b != '\t' && b != '\n' && b != '\r') return false;
      ++p;
      continue;
    } else if (b >= 0xC2 && b <= 0xDF) {
      // The low bits of the lead byte start the code point, and each following byte adds six. For
      // C3 A9, c is 3, then (3 << 6) | 0x29, which is 0xE9.
      extra = 1;
      c = b & 0x1F;
    } else if (b >= 0xE0 && b <= 0xEF) {
      extra = 2;
      c = b & 0x0F;
    } else if (b >= 0xF0 && b <= 0xF4) {
      extra = 3;
      c = b & 0x07;
    } else {
      // Reached by a continuation byte without a lead, by C0 and C1, which could only start
      // overlong forms, and by F5 and above, which lie past U+10FFFF.
      return false;
    }
    for (int i = 1; i <= extra; ++i) {
      if ((p[i] & 0xC0) != 0x80) return false;  // also stops at the zero byte
      c = (c << 6) | (p[i] & 0x3F);
    }
    // Indexed by extra: the smallest code point that needs that many following bytes, so E0 80 AF
    // (0x2F) is refused as overlong. ED A0 80 gives 0xD800, a surrogate, and F4 90 80 80 gives
    // 0x110000, past the limit.
    const uint32_t least[] = {0, 0x80, 0x800, 0x10000};
    if (c < least[extra] || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF) || c == 0xFFFE ||
        c == 0xFFFF) {
      return false;
    }
    p += extra + 1;
  }
  return true;
}

std::vector<float> Floats(const double* values, int n) {
  // Narrows each double to float, so poses keep only float precision in the file.
  return std::vector<float>(values, values + n);
}

std::unique_ptr<depth_photo::Planes> MakePlanes(const FlqPhoto& photo) {
  std::vector<std::unique_ptr<depth_photo::Plane>> list;
  if (photo.plane_count > 0 && photo.planes != nullptr) {
    for (int32_t i = 0; i < photo.plane_count; ++i) {
      const FlqPlane& plane = photo.planes[i];
      std::vector<float> boundary;
      // boundary_count is a number of floats, two per vertex. A null or empty boundary is passed
      // on as an empty vector.
      if (plane.boundary_count > 0 && plane.boundary != nullptr) {
        boundary.assign(plane.boundary.get(), plane.boundary.get() + plane.boundary_count);
      }
      // A plane's pose passes -1 where the camera's pose passes the photo's timestamp.
      std::unique_ptr<depth_photo::Pose> pose =
          depth_photo::Pose::Create(Floats(plane.position, 3), Floats(plane.orientation, 4), -1);
      list.push_back(depth_photo::Plane::Create(&pose, boundary, plane.extent_x, plane.extent_z));
    }
  }
  return depth_photo::Planes::Create(&list);
}

}  // namespace

int32_t WriteArPhotoToImage(int32_t embedded_length, const uint8_t* embedded, const FlqPhoto& photo,
                            const char* path) {
  if (photo.image_data == nullptr) {
    LOG(ERROR) << "AR photo's image data cannot be null";
    return -2;
  }
  if (path == nullptr) {
    LOG(ERROR) << "AR photo path cannot be null";
    return -1;
  }
  const std::string app_name = Bytes(photo.app_name.get(), photo.app_name_length);
  // The name is an XMP attribute: one that XML cannot carry was written, and
  // the photo's metadata then no longer parsed.
  if (!IsXmlText(app_name)) {
    LOG(ERROR) << "AR photo's application name is not UTF-8 text that XMP can hold; nothing "
                  "written";
    return -1;
  }
  // Both are needed; with just one of them the photo is written as the primary image.
  const bool embed = embedded_length > 0 && embedded != nullptr;
  // Collects payload items in the order in which the calls below add them: notes, then the primary
  // image, then the embedded photo. Reordering those calls would change the file layout.
  ItemList items;

  std::unique_ptr<depth_photo::Planes> planes = MakePlanes(photo);

  std::vector<std::unique_ptr<depth_photo::Profile>> profile_list;
  // The index refers to camera_list below: the AR camera is entry 1 behind the embedding image's
  // camera, or entry 0 when it is the only one.
  profile_list.push_back(depth_photo::Profile::Create("ARPhoto", {embed ? 1 : 0}));
  std::unique_ptr<depth_photo::Profiles> profiles = depth_photo::Profiles::Create(&profile_list);

  // With the name "app" the notes URI ends in "appinfo/app/metadata"; without a name it ends in
  // "appinfo/metadata", with no doubled slash.
  std::string name_part = app_name.empty() ? std::string() : app_name + "/";
  char version[64];
  snprintf(version, sizeof(version), "%f", static_cast<double>(kArPhotoFormatVersion));
  std::unique_ptr<AppInfo> app_info =
      AppInfo::Create(app_name, version, Bytes(photo.notes.get(), photo.notes_length),
                      "//depth_photo/arphoto/appinfo/" + name_part + "metadata", &items);

  std::unique_ptr<depth_photo::LightEstimate> light;
  if (photo.light_estimate != nullptr) {
    const FlqLightEstimate& l = *photo.light_estimate;
    light = depth_photo::LightEstimate::Create(
        l.pixel_intensity, {l.color_correction[0], l.color_correction[1], l.color_correction[2]});
  }
  std::unique_ptr<depth_photo::Pose> pose = depth_photo::Pose::Create(
      Floats(photo.position, 3), Floats(photo.orientation, 4), photo.timestamp);
  std::unique_ptr<depth_photo::ImagingModel> model;
  if (photo.camera_intrinsics != nullptr) {
    const FlqCameraIntrinsics& c = *photo.camera_intrinsics;
    depth_photo::ImagingModelParams params;
    params.focal_length[0] = c.focal_length[0];
    params.focal_length[1] = c.focal_length[1];
    params.image_size[0] = static_cast<uint32_t>(c.image_size[0]);
    params.image_size[1] = static_cast<uint32_t>(c.image_size[1]);
    params.principal_point[0] = c.principal_point[0];
    params.principal_point[1] = c.principal_point[1];
    model = depth_photo::ImagingModel::Create(params);
  }

  auto ar_params = std::make_unique<CameraParams>();
  ar_params->light_estimate = std::move(light);
  ar_params->pose = std::move(pose);
  ar_params->imaging_model = std::move(model);
  ar_params->app_info = std::move(app_info);
  ar_params->trait = depth_photo::PHYSICAL;

  std::vector<std::unique_ptr<Camera>> camera_list;
  if (!embed) {
    // The photo is the primary image, so its camera carries all the AR parameters and no separate
    // image item is made.
    camera_list.push_back(Camera::CreatePrimary(std::move(ar_params), &items));
  } else {
    // The outer image gets a camera without AR data, which keeps index 0 for the primary image.
    camera_list.push_back(Camera::CreatePrimary(std::make_unique<CameraParams>(), &items));
    ar_params->image = depth_photo::Image::Create(
        photo.image_data.get(),
        photo.image_data_length > 0 ? static_cast<size_t>(photo.image_data_length) : 0,
        "image/jpeg", "//depth_photo/arphoto/image/" + name_part + "image", &items);
    // Without its image the AR camera cannot exist; the photo it carries
    // would be lost, so the write fails rather than dropping it silently.
    std::unique_ptr<Camera> ar_camera = Camera::Create(std::move(ar_params));
    if (ar_camera == nullptr) return -1;
    camera_list.push_back(std::move(ar_camera));
  }
  if (camera_list[0] == nullptr) return -1;
  auto device_params = std::make_unique<depth_photo::DeviceParams>();
  device_params->cameras = depth_photo::Cameras::Create(std::move(camera_list));
  device_params->profiles = std::move(profiles);
  device_params->planes = std::move(planes);
  // Moves the list away, so each call that adds an item must come before this.
  if (!items.empty()) device_params->container = depth_photo::Container::Create(std::move(items));
  std::unique_ptr<depth_photo::Device> device =
      depth_photo::Device::Create(std::move(device_params));
  if (device == nullptr) return -1;

  const uint8_t* primary = embed ? embedded : photo.image_data.get();
  const int32_t primary_length = embed ? embedded_length : photo.image_data_length;
  // A length of zero or less becomes 0 here and is left for WriteDeviceToFile to refuse.
  const size_t length = primary_length > 0 ? static_cast<size_t>(primary_length) : 0;
  return depth_photo::WriteDeviceToFile(path, primary, length, device.get()) ? 0 : -1;
}

}  // namespace fieldcast
}  // namespace pixform
