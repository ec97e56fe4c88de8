// The metadata record that the JPEG and PNG writers turn into EXIF, ICC and
// XMP, and the EXIF values derived from it.
#ifndef IMAGE_METADATA_EXIF_METADATA_H_
#define IMAGE_METADATA_EXIF_METADATA_H_

#include <cstdint>
#include <string>
#include <vector>

#include "image/tavik/t_image.h"
#include "image/tavik/yuv_views.h"

namespace tavik {

// The camera's fixed description. Defaults are the cleared state.
struct StaticMetadata {
  std::string make = "Invalid";
  std::string model = "Invalid";
  std::string device = "Invalid";
  std::string device_os_version = "Invalid";
  std::string software = "Tavik";
  int32_t sensor_id = 0;
  bool has_flash = false;
  int32_t iso_range[2] = {0, 0};  // lowest first
  float sensor_physical_width_mm = -1;
  float sensor_physical_height_mm = -1;
  std::vector<float> available_f_numbers;
  std::vector<float> available_focal_lengths_mm;
  int32_t raw_bits_per_pixel = -1;
  float frame_readout_time_ms = 33.33f;
};

// The capture settings of one frame.
struct FrameMetadata {
  float exposure_time_ms = 0;
  float analog_gain = 1;
  float digital_gain = 1;
  float post_digital_gain = 1;
  float focus_distance_diopters = 0;
  float focal_length_mm = 0;
  float f_number = 0;
  int32_t flash_mode = 0;  // 0 did not fire, 1 fired, 2 unknown
};

struct GpsInfo {
  double latitude = 0;
  double longitude = 0;
  double altitude = 0;  // metres
  double dop = 0;
  int64_t timestamp_s = -1;  // seconds since the epoch; negative: no fix
  std::string processing_method = "Unknown";
};

struct ExifMetadata {
  StaticMetadata static_metadata;
  FrameMetadata frame_metadata;
  GpsInfo gps;
  InterleavedWriteViewU8 rgb_thumbnail;  // RGB or grey; empty: none
  YuvWriteView yuv_thumbnail;            // preferred over rgb_thumbnail
  // The output's crop in normalised coordinates.
  float crop_x0 = 0, crop_x1 = 1, crop_y0 = 0, crop_y1 = 1;
  std::vector<uint8_t> makernote;  // payload before encoding
  std::string software_suffix;
  int32_t icc_profile = 0;         // 0 none, 1 sRGB, 2 Display P3
  int32_t white_balance_mode = 0;  // 0 auto, 1 manual, other: not stated
  int64_t capture_time_us = -1;    // negative: now
  float exposure_compensation_ev = 0;
  int32_t ui_flash_mode = 0;  // 0 frame's state, 1 forced on, 2 forced off, 3 unknown
  int32_t orientation = 0;    // 0-3
  std::string main_xmp;
  std::string extended_xmp;
  // Owned by the record for its producers; no encoder reads it.
  TImage<float> float_image;
};

// EXIF orientation of the record's orientation: 0 -> 6, 1 -> 3, 2 -> 8,
// 3 -> 1, other -> 0 (none).
int ExifOrientation(const ExifMetadata& metadata);

// ISO: the lowest sensor ISO (40 when below 1) times the analog gain and the
// larger digital gain, rounded; values outside 0-65535 become 65535 after a
// warning.
int ExifIso(const ExifMetadata& metadata);

// APEX shutter speed, -log2 of the exposure in seconds.
double ExifShutterSpeedValue(const ExifMetadata& metadata);

// The f-number in use: f_number when above 0, else the only available one;
// 0 when there is neither.
float ExifFNumber(const ExifMetadata& metadata);

// APEX aperture and brightness. Both need ExifFNumber() above 0 (a fatal check
// otherwise).
double ExifApertureValue(const ExifMetadata& metadata);
double ExifBrightnessValue(const ExifMetadata& metadata);

// EXIF Flash value; false (after a warning naming the reason) when the record
// does not say how the flash behaved.
bool ExifFlash(const ExifMetadata& metadata, int* flash);

}  // namespace tavik

#endif  // IMAGE_METADATA_EXIF_METADATA_H_
