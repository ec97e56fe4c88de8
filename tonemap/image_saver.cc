/*
 * Builds file paths from a directory, prefix, suffix and running number and writes images under
 * them: Save asks NumberedPath for a path, which takes a number and leaves the joining to
 * FullPath.
 */
#include "tonemap/image_saver.h"

#include <cstdio>
#include <utility>

#include "image_io/file_path.h"
#include "image_io/image_helper.h"
#include "image_metadata/exif_metadata.h"

namespace tavik {

ImageSaver::ImageSaver(std::string directory, std::string prefix, std::string suffix,
                       std::string software, int32_t counter)
    : directory_(std::move(directory)),
      prefix_(std::move(prefix)),
      suffix_(std::move(suffix)),
      software_(std::move(software)),
      counter_(counter) {}

std::string ImageSaver::FullPath(const std::string& name) const {
  const size_t dot = name.rfind('.');
  const std::string stem = dot == std::string::npos ? name : name.substr(0, dot);
  const std::string extension = dot == std::string::npos ? std::string() : name.substr(dot);
  return file::JoinPath(directory_, prefix_ + stem + suffix_ + extension);
}

std::string ImageSaver::NumberedPath(const std::string& name) {
  const int32_t number = counter_.fetch_add(1);
  // An int32_t prints as at most 11 characters with its sign, so 16 bytes hold it with the '_' and
  // the ending null.
  char text[16];
  snprintf(text, sizeof(text), "%03d_", number);
  return FullPath(text + name);
}

std::string ImageSaver::Save(const InterleavedReadViewU8& image, const std::string& name) {
  // The number is used up before the write, whatever its outcome.
  const std::string path = NumberedPath(name);
  ExifMetadata metadata;
  metadata.static_metadata.software = software_;
  WriteImage(path, image, &metadata);
  return path;
}

}  // namespace tavik
