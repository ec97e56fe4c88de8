// Path pieces used to pick an image writer and to name dump files.
#ifndef IMAGE_IO_FILE_PATH_H_
#define IMAGE_IO_FILE_PATH_H_

#include <string>

namespace file {

// The part after the last '/', or the whole path when it has none.
std::string Basename(const std::string& path);

// The text after the last '.' of the base name; empty when the base name has
// no '.' ("a.b/c" has none, ".png" has "png").
std::string Extension(const std::string& path);

// `name` under `directory`: an empty side yields the other, an absolute name
// stands alone, and exactly one '/' separates the two.
std::string JoinPath(const std::string& directory, const std::string& name);

}  // namespace file

#endif  // IMAGE_IO_FILE_PATH_H_
