// The AR photo record: a JPEG taken while AR tracking ran and what the
// tracking knew then. Filled from Java or from a file; owns all it points to.
#ifndef FORMATS_FIELDCAST_AR_PHOTO_H_
#define FORMATS_FIELDCAST_AR_PHOTO_H_

#include <cstdint>
#include <memory>

namespace pixform {
namespace fieldcast {

struct FlqPlane {
  double position[3] = {0, 0, 0};
  double orientation[4] = {0, 0, 0, 1};
  float extent_x = 0;
  float extent_z = 0;
  int32_t boundary_count = 0;         // floats in boundary, two per vertex
  std::unique_ptr<float[]> boundary;  // x, z pairs; may be null
};

struct FlqLightEstimate {
  float pixel_intensity = 1.0f;
  float color_correction[3] = {1.0f, 1.0f, 1.0f};
};

struct FlqCameraIntrinsics {
  double focal_length[2] = {0, 0};
  double principal_point[2] = {0, 0};
  int32_t image_size[2] = {0, 0};  // width, height
};

struct FlqPhoto {
  int64_t timestamp = 0;
  double position[3] = {0, 0, 0};
  double orientation[4] = {0, 0, 0, 1};
  std::unique_ptr<FlqCameraIntrinsics> camera_intrinsics{new FlqCameraIntrinsics()};
  std::unique_ptr<FlqLightEstimate> light_estimate{new FlqLightEstimate()};
  int32_t plane_count = 0;
  int32_t app_name_length = 0;
  int32_t notes_length = 0;
  int32_t image_data_length = 0;
  std::unique_ptr<FlqPlane[]> planes;     // plane_count entries; may be null
  std::unique_ptr<uint8_t[]> app_name;    // not terminated; may be null
  std::unique_ptr<uint8_t[]> notes;       // not terminated; may be null
  std::unique_ptr<uint8_t[]> image_data;  // a complete JPEG; may be null
};

// The format version written into the application info.
inline constexpr float kArPhotoFormatVersion = 1.0f;

// Writes the photo file at `path`. With embedded_length > 0 and a non-null
// `embedded`, those bytes are the primary JPEG and the photo's image is
// appended for camera 1; otherwise the photo's image is the primary JPEG.
// Returns 0 when written, -1 when writing failed (a primary image that is not
// a JPEG leading to its image data included; nothing is written then), -2
// without image data.
int32_t WriteArPhotoToImage(int32_t embedded_length, const uint8_t* embedded, const FlqPhoto& photo,
                            const char* path);

// Reads the AR photo file at `path` into *photo (constructed by the caller).
// Returns 0, or -2 on any failure (the record may then be partly filled).
int32_t ReadArPhotoFromImage(const char* path, FlqPhoto* photo);

}  // namespace fieldcast
}  // namespace pixform

#endif  // FORMATS_FIELDCAST_AR_PHOTO_H_
