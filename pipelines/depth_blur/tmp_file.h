// The "TMP" debug image format of the depth-blur pipelines and driver.
#ifndef PIPELINES_DEPTH_BLUR_TMP_FILE_H_
#define PIPELINES_DEPTH_BLUR_TMP_FILE_H_

#include <string>

#include "HalideRuntime.h"

namespace depth_blur {

// Element code of a buffer type in the TMP header (0 float, 1 double, 2 uint8,
// 3 int8, 4 uint16, 5 int16, 6 uint32, 7 int32, 8 uint64, 9 int64), or -1 for
// a type the format cannot hold.
int TmpElementCode(halide_type_t type);

// Writes `buffer` (host memory, at most 4 dimensions) to `path`: five
// little-endian int32 values (extent of dimension 0, of dimension 1, of
// dimension 3, of dimension 2, each 1 when absent, then the element code), then
// the samples with dimension 0 innermost, then 1, then 3, dimension 2
// outermost. Returns false, after an ERROR log line, when the buffer cannot be
// written in this format or the file cannot be opened or fully written.
bool WriteTmpFile(const std::string& path, const halide_buffer_t& buffer);

}  // namespace depth_blur

#endif  // PIPELINES_DEPTH_BLUR_TMP_FILE_H_
