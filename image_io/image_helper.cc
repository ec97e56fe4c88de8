/*
 * Picks the image writer from the lower-cased extension of the path and passes the view on; an
 * unknown extension is logged and nothing is written.
 */
#include "image_io/image_helper.h"

#include "absl/strings/ascii.h"
#include "image/tavik/tavik_log.h"
#include "image_io/file_path.h"
#include "image_io/jpg_helper_encode.h"

namespace tavik {

bool WriteImage(const std::string& path, const InterleavedReadViewU8& image,
                const ExifMetadata* metadata) {
  const std::string extension = absl::AsciiStrToLower(file::Extension(path));
  if (extension == "jpeg" || extension == "jpg") {
    JpgEncodeOptions options;
    options.quality = 95;
    options.exif_metadata = metadata;
    // With no pixel format named, the JPEG writer refuses a 4-channel view.
    options.pixel_format = kJpgPixelFormatUnspecified;
    return WriteJpgRgb(path, image, options);
  }
  if (extension == "png") return WritePng(path, image, metadata);
  if (extension == "ppm" || extension == "pgm") return WritePpm(path, image);
  TAVIK_LOG_ERROR("Filename extension for '%s' not supported.", path.c_str());
  return false;
}

}  // namespace tavik
