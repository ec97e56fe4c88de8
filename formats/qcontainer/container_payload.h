// The binary items appended behind the primary image of an AR photo file.
// Item offsets count from the end of the primary image (just past its first
// end-of-image marker).
#ifndef FORMATS_QCONTAINER_CONTAINER_PAYLOAD_H_
#define FORMATS_QCONTAINER_CONTAINER_PAYLOAD_H_

#include <cstdint>
#include <memory>
#include <string>

#include "formats/image_io/byte_range.h"
#include "formats/image_io/data_segment.h"

namespace pixform {
namespace qcontainer {

// Reads the file at `path` and finds its primary image: *range becomes the
// offset of its FF D8 to just past its first FF D9, and *segment (may be
// null) the whole file. Clears the image_io MessageLog first; a file that
// cannot be read, a scan error, or no complete image ("No Images Found")
// leaves entries there and fails. A null `range` fails at once.
bool FindPrimaryImageRange(const std::string& path, std::shared_ptr<image_io::DataSegment>* segment,
                           image_io::ByteRange* range);

// Reads `length` bytes starting `offset` bytes after the end of the primary
// image of the file at `path` into *out. Fails, leaving *out unchanged, for
// a zero length, a null `out`, no primary image, or a range that does not
// lie wholly inside the file (error "Image filesize is ...").
bool ReadPayloadAfterPrimaryImage(const std::string& path, uint64_t offset, uint64_t length,
                                  std::string* out);

// The length of the primary image at the start of `jpeg` (just past its
// first end-of-image marker), or 0 when it has none. A writer that appends
// items cuts the JPEG there first, so that whatever followed the first image
// cannot shift the items away from the offsets they are read back at.
uint64_t PrimaryImageLength(const std::string& jpeg);

}  // namespace qcontainer
}  // namespace pixform

#endif  // FORMATS_QCONTAINER_CONTAINER_PAYLOAD_H_
