// The EXIF APP1 payload of a JPEG, made from the metadata record.
#ifndef IMAGE_IO_EXIF_ENCODE_H_
#define IMAGE_IO_EXIF_ENCODE_H_

#include <cstdint>
#include <string>

#include "base/commandlineflags.h"
#include "image_metadata/exif_metadata.h"

DECLARE_bool(strip_jpg_timestamps);
DECLARE_bool(strip_jpg_exif_makernote);

namespace tavik {

// Encodes the EXIF block ("Exif\0\0" and a little-endian TIFF structure) of a
// width x height image described by `metadata`. True when a block came out:
// *out is then new[]'ed (release with delete[]) and *out_size its length.
// Tags that cannot be written are left out after a libTavik line; nothing
// here aborts.
bool EncodeTavikExif(int32_t width, int32_t height, const ExifMetadata& metadata, uint8_t** out,
                     uint32_t* out_size);

// "n/d" with n = floor(d*v + 0.5) (0 when not finite).
std::string FormatRational(int64_t denominator, double value);
// Degrees, minutes and seconds of |v|: "deg/1,min/1,sec/d".
std::string FormatDegrees(int64_t denominator, double value);

}  // namespace tavik

#endif  // IMAGE_IO_EXIF_ENCODE_H_
