// Saves a host-memory buffer to a TMP raw image file, for debugging dumps.
//
// File layout, all integers little-endian int32: width, height, 1 (frames),
// channels (planes x components per plane), type code; then every component
// value channel by channel, row by row, x innermost, each as its low
// ceil(bits / 8) bytes, little-endian. Type codes: 0 32-bit float; 2, 4, 6
// unsigned 1, 2, 4 bytes; 3, 5, 7 signed 1, 2, 4 bytes.
#ifndef HARDWARE_UTILS_TMP_IMAGE_H_
#define HARDWARE_UTILS_TMP_IMAGE_H_

#include <string>

#include "hardware/interfaces/buffer_description.h"

namespace hardware {

// Writes `desc`'s buffer to `path`, replacing an existing file and creating
// the path's directory first. The values are the components' raw bits as read
// (swizzle applied), unconverted. Fatal checks: the buffer not in host memory,
// a float component that is not 4 bytes, an integer component that is not 1,
// 2 or 4 bytes, a file that cannot be opened, a short write. A file that was
// opened stays behind, possibly incomplete, when a write fails.
void WriteTmpImage(const std::string& path, const BufferDescription& desc);

}  // namespace hardware

#endif  // HARDWARE_UTILS_TMP_IMAGE_H_
