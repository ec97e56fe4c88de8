/*
 * Helpers for creating, listing and reading files and directories, and for replacing text. The
 * free functions keep no state between calls. DirectoryIterator holds one open directory stream:
 * it must be opened successfully before NextSubdirectory is called, and can be closed or opened
 * again at any time.
 */
#include "base/file_util.h"

#include <errno.h>
#include <fcntl.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

#include "base/logging.h"

// Creates the parents first: "a/b/c" recurses through "a/b" and "a" to ".", where it ends, and the
// directories are made on the way back.
bool RecursivelyCreateDir(const std::string& path) {
  if (path.empty() || path == ".") return true;
  const size_t slash = path.rfind('/');
  std::string parent;
  if (slash == std::string::npos) {
    parent = ".";
  } else {
    parent = path.substr(0, slash);  // Empty for "/name": the root exists.
  }
  if (!RecursivelyCreateDir(parent)) return false;
  if (mkdir(path.c_str(), 0777) == 0) return true;
  if (errno != EEXIST) return false;
  // Something is there already ("a/b/" also lands here, its parent "a/b" having
  // just been made): success only when it is a directory, not a file.
  struct stat status;
  // stat follows symbolic links, so a link to a directory counts as success.
  return stat(path.c_str(), &status) == 0 && S_ISDIR(status.st_mode);
}

// The names come in the order of the directory stream and include "." and "..". A directory that
// cannot be opened gives an empty list, with nothing logged.
std::vector<std::string> ListDirectory(const std::string& path) {
  std::vector<std::string> names;
  DIR* dir = opendir(path.c_str());
  if (dir == nullptr) return names;
  // readdir on a stream that only this thread uses is safe; readdir_r is
  // deprecated by glibc. It answers null both at the end and on an error; only
  // errno tells them apart, so a failed read is not taken for a short listing.
  for (;;) {
    errno = 0;
    const struct dirent* entry = readdir(dir);
    if (entry == nullptr) {
      if (errno != 0) {
        LOG(ERROR) << "Error reading directory " << path << ": "
                   << base_logging::StrError(errno);
      }
      break;
    }
    names.push_back(entry->d_name);
  }
  closedir(dir);
  return names;
}

// On failure `bytes` is empty. The size is checked on the open descriptor and before memory is
// reserved, so the limit applies to the very file that is read.
bool ReadRegularFile(const std::string& path, size_t max_bytes, std::string* bytes) {
  bytes->clear();
  const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  struct stat st;
  bool ok = fstat(fd, &st) == 0 && S_ISREG(st.st_mode) &&
            static_cast<uint64_t>(st.st_size) <= max_bytes;
  if (ok) {
    bytes->resize(static_cast<size_t>(st.st_size));
    size_t got = 0;
    // A read may return less than asked for, so it is repeated. If the file shrank meanwhile, the
    // shorter content still counts as success.
    while (got < bytes->size()) {
      const ssize_t n = read(fd, &(*bytes)[got], bytes->size() - got);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) ok = false;
      if (n <= 0) break;
      got += static_cast<size_t>(n);
    }
    bytes->resize(ok ? got : 0);
  }
  close(fd);
  return ok;
}

std::string StringReplaceAll(const std::string& text, const std::string& pattern,
                             const std::string& replacement) {
  // An empty pattern would match without advancing, and the loop would not end.
  if (pattern.empty()) return text;
  std::string result;
  size_t position = 0;
  while (true) {
    const size_t found = text.find(pattern, position);
    if (found == std::string::npos) {
      result.append(text, position, std::string::npos);
      return result;
    }
    result.append(text, position, found - position);
    result += replacement;
    // Continues behind the match in the original text, so replacements are not searched again:
    // replacing "aa" by "b" in "aaa" gives "ba".
    position = found + pattern.size();
  }
}

bool DirectoryIterator::Open(const std::string& path, uint32_t options) {
  return OpenImpl(path, options, true);
}

bool DirectoryIterator::OpenSilently(const std::string& path, uint32_t options) {
  return OpenImpl(path, options, false);
}

bool DirectoryIterator::OpenImpl(const std::string& path, uint32_t options, bool log_errors) {
  // Releases an earlier stream, so one iterator can serve several directories in turn.
  Close();
  dir_ = opendir(path.c_str());
  if (dir_ == nullptr) {
    // Saved at once, because logging may change errno.
    error_ = errno;
    if (log_errors) {
      LOG(ERROR) << "Error opening directory '" << path << "': " << base_logging::StrError(error_);
    }
    return false;
  }
  error_ = 0;
  options_ = options;
  return true;
}

// Null means either the end or a failed read; error_ is 0 in the first case. The entry belongs to
// the stream and may be overwritten by the next call.
const struct dirent* DirectoryIterator::NextSubdirectory() {
  CHECK(dir_ != nullptr);
  while (true) {
    errno = 0;
    error_ = 0;
    const struct dirent* entry = readdir(dir_);
    if (entry == nullptr) {
      if (errno == 0) return nullptr;
      error_ = errno;
      LOG(ERROR) << "Error reading directory: " << base_logging::StrError(error_);
      return nullptr;
    }
    // Symbolic links have a type of their own, so links to directories are passed over.
    if (entry->d_type != DT_DIR) continue;
    if ((options_ & kDirectories) == 0) continue;
    if ((options_ & kSkipDots) != 0 &&
        (strcmp(entry->d_name, ".") == 0 || strcmp(entry->d_name, "..") == 0)) {
      continue;
    }
    return entry;
  }
}

// Clearing the pointer makes a second call harmless; error_ is kept.
void DirectoryIterator::Close() {
  if (dir_ != nullptr) {
    closedir(dir_);
    dir_ = nullptr;
  }
}
