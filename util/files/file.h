// Path joining and whole-file reads and writes.
#ifndef UTIL_FILES_FILE_H_
#define UTIL_FILES_FILE_H_

#include <stddef.h>

#include <string>

#include "absl/strings/string_view.h"
#include "util/status/status.h"

namespace file {

// Options of GetContents/SetContents.
struct Options {
  // GetContents: the most bytes a file may hold; a larger one is refused
  // (EFBIG). 0 means no limit beyond the file's own size.
  size_t max_size = 0;
};
inline Options Defaults() { return Options(); }

// second alone when first is empty; first + second when first ends in '/';
// else first + "/" + second.
std::string JoinPath(absl::string_view first, absl::string_view second);
// second unchanged when it begins with '/', else JoinPath(first, second).
std::string JoinPathRespectAbsolute(absl::string_view first, absl::string_view second);

// Replaces *output with the file's bytes (cleared on failure too). Only a
// regular file is read (a link is followed): a device, FIFO, socket or
// directory is refused with EINVAL without being read or waited on, so an
// endless or blocking source cannot grow the output or stall the caller.
// Errors carry the errno value in the POSIX space and name the path.
util::Status GetContents(const std::string& path, std::string* output, const Options& options);
// Creates or truncates the file and writes `contents`; ok only when the open,
// every write and the close succeeded.
util::Status SetContents(const std::string& path, absl::string_view contents,
                         const Options& options);

}  // namespace file

// The text after the last '/', or the whole path.
std::string Basename(absl::string_view path);

#endif  // UTIL_FILES_FILE_H_
