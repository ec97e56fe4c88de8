// JPEG encoding of RGB/grey and YUV 4:2:0 images, with EXIF, ICC and XMP
// application markers from the metadata record.
#ifndef IMAGE_IO_JPG_HELPER_ENCODE_H_
#define IMAGE_IO_JPG_HELPER_ENCODE_H_

#include <cstdint>
#include <string>

#include "image/tavik/t_image.h"
#include "image/tavik/yuv_views.h"

namespace tavik {

struct ExifMetadata;

enum JpgPixelFormat : int32_t {
  kJpgPixelFormatUnspecified = 0,  // 1 channel grey, 3 channels RGB
  kJpgPixelFormatNv12 = 1,
  kJpgPixelFormatNv21 = 2,
  kJpgPixelFormatRgb = 3,
  kJpgPixelFormatBgr = 4,
  kJpgPixelFormatRgbx = 5,
  kJpgPixelFormatBgrx = 6,
  kJpgPixelFormatXrgb = 7,
  kJpgPixelFormatXbgr = 8,
};

struct JpgEncodeOptions {
  int32_t quality = 95;
  // Source of EXIF, ICC and XMP markers; null writes only JFIF. Not owned.
  const ExifMetadata* exif_metadata = nullptr;
  int32_t pixel_format = kJpgPixelFormatUnspecified;
};

// The GUID that a main XMP packet must name in xmpNote:HasExtendedXMP for
// `extended_xmp` to be embedded: its MD5 as 32 upper-case hexadecimal digits.
std::string ExtendedXmpGuid(const std::string& extended_xmp);

// Encodes `image` (compact pixel stride, channels matching the pixel format)
// to `path`, or, with an empty path, to a malloc'ed buffer at *out (size in
// *out_size) that the caller frees, also after a failure. False after a
// libTavik line; input checks fail before any output is opened.
bool WriteJpgRgbCommon(const InterleavedReadViewU8& image, const JpgEncodeOptions& options,
                       const std::string& path, uint8_t** out, uint32_t* out_size);
bool WriteJpgRgb(const std::string& path, const InterleavedReadViewU8& image,
                 const JpgEncodeOptions& options);
bool EncodeJpgRgb(uint8_t** out, uint32_t* out_size, const InterleavedReadViewU8& image,
                  const JpgEncodeOptions& options);

// The same for a YUV 4:2:0 image of at least 2x2 pixels; rows and columns
// past the image edge repeat the last ones.
bool WriteJpgYuvCommon(const YuvReadView& image, const JpgEncodeOptions& options,
                       const std::string& path, uint8_t** out, uint32_t* out_size);
bool EncodeJpgYuv(uint8_t** out, uint32_t* out_size, const YuvReadView& image,
                  const JpgEncodeOptions& options);

}  // namespace tavik

#endif  // IMAGE_IO_JPG_HELPER_ENCODE_H_
