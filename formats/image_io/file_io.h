// Whole-file input for the image_io layer.
#ifndef FORMATS_IMAGE_IO_FILE_IO_H_
#define FORMATS_IMAGE_IO_FILE_IO_H_

#include <memory>
#include <string>

#include "formats/image_io/data_segment.h"

namespace pixform {
namespace image_io {

// Reads the file at `path` into one segment over [0, file size) that owns its
// bytes. Returns null when the size, the open or the read fails; then, with
// `report`, adds one kStdLibError entry whose text is the path to the
// MessageLog.
std::shared_ptr<DataSegment> ReadWholeFile(const std::string& path, bool report);

}  // namespace image_io
}  // namespace pixform

#endif  // FORMATS_IMAGE_IO_FILE_IO_H_
