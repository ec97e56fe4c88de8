// Numbered debug images: each saved file gets the next number of the saver.
#ifndef TONEMAP_IMAGE_SAVER_H_
#define TONEMAP_IMAGE_SAVER_H_

#include <atomic>
#include <cstdint>
#include <string>

#include "image/tavik/t_image.h"

namespace tavik {

class ImageSaver {
 public:
  // Files go under `directory` (empty: the current directory) as
  // prefix + stem + suffix + extension; `software` is written into their
  // metadata; `counter` is the number of the first file.
  ImageSaver(std::string directory, std::string prefix, std::string suffix, std::string software,
             int32_t counter = 0);
  ImageSaver(const ImageSaver&) = delete;
  ImageSaver& operator=(const ImageSaver&) = delete;

  // prefix + stem + suffix + extension joined to the directory, where the
  // extension is the name's text from its last '.' on (none: the whole name
  // is the stem).
  std::string FullPath(const std::string& name) const;

  // FullPath of "%03d_" of the next number followed by `name`; takes the
  // number and advances the counter in one atomic step, so threads may share
  // a saver.
  std::string NumberedPath(const std::string& name);

  // Writes `image` under NumberedPath(name), in the format of the name's
  // extension, with default metadata naming the saver's software. Returns the
  // path; a failed write is reported by the writer and still returns it.
  std::string Save(const InterleavedReadViewU8& image, const std::string& name);

  int32_t counter() const { return counter_.load(); }

 private:
  const std::string directory_;
  const std::string prefix_;
  const std::string suffix_;
  const std::string software_;
  std::atomic<int32_t> counter_;
};

}  // namespace tavik

#endif  // TONEMAP_IMAGE_SAVER_H_
