/*
 * Loads an AR photo file into an FlqPhoto record. The file's XMP metadata is parsed into a Device,
 * whose ARPhoto profile names the camera that supplies light, pose, intrinsics and image; planes
 * come from the device itself. Failures up to the version check return -2 before the record is
 * touched. After that, optional parts that are missing are passed over and the function returns 0.
 * SetBytes and SetText make the copies that the record owns.
 */
#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <string>

#include "base/file_util.h"
#include "base/logging.h"
#include "formats/depth_photo/device.h"
#include "formats/fieldcast/ar_photo.h"
#include "formats/xmp/xmp_io.h"

namespace pixform {
namespace fieldcast {
namespace {

// Bytes handed to Java are sized by 32-bit counts.
constexpr size_t kMaxBytes = 0x7fffffff;

void SetBytes(const std::string& bytes, std::unique_ptr<uint8_t[]>* out, int32_t* length) {
  // Capping at the largest int32_t keeps the cast to the 32-bit length from overflowing.
  const size_t n = std::min(bytes.size(), kMaxBytes);
  // Empty input still gets one byte, so the pointer is non-null while the length is 0.
  out->reset(new uint8_t[n == 0 ? 1 : n]);
  memcpy(out->get(), bytes.data(), n);
  *length = static_cast<int32_t>(n);
}

// A copy that stops at the first zero byte; the rest of the length is zeros.
void SetText(const std::string& text, std::unique_ptr<uint8_t[]>* out, int32_t* length) {
  // The length stays that of the full text: the five bytes "ab", zero, "cd" become "ab" and three
  // zeros, with length 5.
  SetBytes(text, out, length);
  const size_t n = static_cast<size_t>(*length);
  const void* zero = memchr(out->get(), 0, n);
  if (zero != nullptr) {
    const size_t at = static_cast<const uint8_t*>(zero) - out->get();
    memset(out->get() + at, 0, n - at);
  }
}

}  // namespace

int32_t ReadArPhotoFromImage(const char* path, FlqPhoto* photo) {
  CHECK(photo != nullptr);
  std::string file;
  // The null test comes first so that ReadRegularFile is not called without a path; an empty file
  // is treated like an unreadable one.
  if (path == nullptr || !ReadRegularFile(path, kMaxBytes, &file) || file.empty()) {
    LOG(ERROR) << "No data found in image " << (path == nullptr ? "(null)" : path);
    return -2;
  }
  xmp::XmpData xmp_data;
  xmp::ReadXmpFromJpegString(file, false, &xmp_data);
  std::unique_ptr<depth_photo::Device> device = depth_photo::Device::ParseFromXmp(xmp_data);
  if (device == nullptr) return -2;
  const depth_photo::Profiles* profiles = device->GetProfiles();
  if (profiles == nullptr) {
    LOG(ERROR) << "No Profile found in the XDM metadata";
    return -2;
  }
  const depth_photo::Profile* profile = nullptr;
  // The first ARPhoto profile wins. An exact comparison is enough because Profile::Parse has
  // already replaced other capitalisations with this spelling.
  for (size_t i = 0; i < profiles->GetProfileCount(); ++i) {
    if (profiles->GetProfileAt(i)->GetType() == "ARPhoto") {
      profile = profiles->GetProfileAt(i);
      break;
    }
  }
  // Only the first index is used. Negative values are refused before the cast to size_t, which
  // would turn -1 into a huge number.
  if (profile == nullptr || profile->GetCameraIndices().empty() ||
      profile->GetCameraIndices()[0] < 0) {
    LOG(ERROR) << "No ARPhoto profile found";
    return -2;
  }
  const size_t index = static_cast<size_t>(profile->GetCameraIndices()[0]);
  const std::vector<const depth_photo::Camera*> cameras = device->GetCameras()->GetCameras();
  if (index >= cameras.size() || cameras[index] == nullptr) {
    LOG(ERROR) << "No camera or AR photo data found";
    return -2;
  }
  const depth_photo::Camera& camera = *cameras[index];

  const depth_photo::AppInfo* app_info = camera.GetAppInfo();
  // Without application info there is no version to check and the photo is accepted.
  if (app_info != nullptr) {
    const std::string& version = app_info->GetVersion();
    char* end = nullptr;
    // strtod reads the leading number only, so "1.0beta" counts as 1.0 and passes, "0.9" is too
    // low, and "beta" leaves end at the start of the string.
    const double revision = strtod(version.c_str(), &end);
    // A Version that is not a number names no revision we can support.
    if (end == version.c_str() || revision < 1.0) {
      LOG(ERROR) << "Image ARPhoto revision " << version
                 << " incompatible with lowest supported Parallo SDK revision " << 1;
      return -2;
    }
  }

  CHECK(photo->light_estimate != nullptr);
  // Neutral values go in first, so a record that is used again does not keep the light of an
  // earlier photo when this camera has no estimate.
  photo->light_estimate->pixel_intensity = 1.0f;
  std::fill(photo->light_estimate->color_correction, photo->light_estimate->color_correction + 3,
            1.0f);
  if (const depth_photo::LightEstimate* light = camera.GetLightEstimate()) {
    photo->light_estimate->pixel_intensity = light->GetPixelIntensity();
    for (int i = 0; i < 3; ++i) {
      // Indexing is within bounds because a LightEstimate holds three factors however it was made.
      photo->light_estimate->color_correction[i] = light->GetColorCorrection()[i];
    }
  }

  if (const depth_photo::Pose* pose = camera.GetPose()) {
    // HasPosition means exactly three values and HasOrientation exactly four, which is what keeps
    // these copies inside the fixed arrays. A missing group leaves the record's own value in
    // place.
    if (pose->HasPosition()) {
      std::copy(pose->GetPosition().begin(), pose->GetPosition().end(), photo->position);
    }
    if (pose->HasOrientation()) {
      std::copy(pose->GetOrientation().begin(), pose->GetOrientation().end(), photo->orientation);
    }
    // Copied even when the pose has no timestamp, in which case the record receives -1.
    photo->timestamp = pose->GetTimestamp();
  }

  if (const depth_photo::ImagingModel* model = camera.GetImagingModel()) {
    // The caller may have released the intrinsics; they are allocated again here, unlike
    // light_estimate, which has to be present.
    if (photo->camera_intrinsics == nullptr)
      photo->camera_intrinsics.reset(new FlqCameraIntrinsics());
    FlqCameraIntrinsics& c = *photo->camera_intrinsics;
    for (int i = 0; i < 2; ++i) {
      c.focal_length[i] = model->GetFocalLength()[i];
      c.image_size[i] = static_cast<int32_t>(model->GetImageSize()[i]);
      c.principal_point[i] = model->GetPrincipalPoint()[i];
    }
  }

  // The default image is the complete container file, metadata included. Camera 0 uses it as it
  // is; another camera replaces it only when its own item yields a non-empty payload.
  std::string image = file;
  if (index != 0) {
    const depth_photo::Image* ar_image = camera.GetImage();
    if (ar_image == nullptr) {
      LOG(ERROR) << "A non-zero camera was specified, but contains invalid "
                 << "image data";
    } else {
      if (ar_image->GetItemUri().empty()) {
        LOG(ERROR) << "No embedded AR image found, falling back to the container image";
      }
      std::string payload;
      const bool found = depth_photo::GetItemPayloadFromDevice(path, device.get(),
                                                               ar_image->GetItemUri(), &payload);
      if (!ar_image->GetItemUri().empty()) {
        if (found && !payload.empty()) {
          image = payload;
        } else {
          LOG(ERROR) << "Depth photo image was not null, but contains no image "
                     << "data. Falling back to the container image.";
        }
      }
    }
  }
  SetBytes(image, &photo->image_data, &photo->image_data_length);

  if (app_info != nullptr && !app_info->GetItemUri().empty()) {
    std::string notes;
    // Notes and application name are filled together, and only if the item named by the
    // application info can be fetched; otherwise both keep what the record held.
    if (depth_photo::GetItemPayloadFromDevice(path, device.get(), app_info->GetItemUri(), &notes)) {
      SetText(notes, &photo->notes, &photo->notes_length);
      SetText(app_info->GetApplication(), &photo->app_name, &photo->app_name_length);
    }
  }

  // Count and array are reset together, so a file without planes cannot leave the planes of an
  // earlier read behind.
  photo->plane_count = 0;
  photo->planes.reset();
  if (const depth_photo::Planes* planes = device->GetPlanes()) {
    photo->plane_count = planes->GetPlaneCount();
    photo->planes.reset(new FlqPlane[photo->plane_count]);
    for (int i = 0; i < photo->plane_count; ++i) {
      const depth_photo::Plane* plane = planes->GetPlaneAt(i);
      FlqPlane& out = photo->planes[i];
      const depth_photo::Pose* pose = plane->GetPose();
      // Plane::Create and Plane::Parse both insist on a pose, so this is a precaution; an entry
      // skipped here would keep the FlqPlane defaults.
      if (pose == nullptr) continue;
      if (pose->HasPosition()) {
        std::copy(pose->GetPosition().begin(), pose->GetPosition().end(), out.position);
      }
      if (pose->HasOrientation()) {
        std::copy(pose->GetOrientation().begin(), pose->GetOrientation().end(), out.orientation);
      }
      out.extent_x = static_cast<float>(plane->GetExtentX());
      out.extent_z = static_cast<float>(plane->GetExtentZ());
      // The count comes from the file: never allocate more floats than the
      // boundary actually holds, nor a negative number of them.
      const int64_t wanted = 2 * static_cast<int64_t>(plane->GetBoundaryVertexCount());
      const int64_t have = static_cast<int64_t>(plane->GetBoundary().size());
      // A stated count of 4 vertices asks for 8 floats, but if 6 are held, 6 are copied; a count
      // of -1 asks for -2 and gives 0. Doubling in 64 bits matters because 2 * 1073741824 does not
      // fit in an int32_t.
      const int32_t count = static_cast<int32_t>(std::max<int64_t>(0, std::min(wanted, have)));
      out.boundary_count = count;
      // With nothing to copy, boundary stays null and boundary_count is 0.
      if (count > 0) {
        out.boundary.reset(new float[count]);
        std::copy(plane->GetBoundary().begin(), plane->GetBoundary().begin() + count,
                  out.boundary.get());
      }
    }
  }
  return 0;
}

}  // namespace fieldcast
}  // namespace pixform
