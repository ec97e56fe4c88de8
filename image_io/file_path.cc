/*
 * Splits and joins paths by plain string search on '/' and '.'; the file system is not consulted.
 */
#include "image_io/file_path.h"

namespace file {

std::string Basename(const std::string& path) {
  const size_t slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

std::string Extension(const std::string& path) {
  const std::string base = Basename(path);
  const size_t dot = base.rfind('.');
  return dot == std::string::npos ? std::string() : base.substr(dot + 1);
}

std::string JoinPath(const std::string& directory, const std::string& name) {
  // Both empty checks come first because back() below is undefined on an empty directory.
  if (directory.empty()) return name;
  if (name.empty()) return directory;
  if (name[0] == '/') return name;
  if (directory.back() == '/') return directory + name;
  return directory + "/" + name;
}

}  // namespace file
