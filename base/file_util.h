// Helpers for paths and directories: creating a directory with its missing
// parents, listing a directory, iterating over subdirectories, reading a file
// whole, and replacing every occurrence of a pattern in a text.
#ifndef BASE_FILE_UTIL_H_
#define BASE_FILE_UTIL_H_

#include <dirent.h>
#include <stdint.h>

#include <string>
#include <vector>

// Creates `path` and every missing parent with mode 0777 (less the umask).
// Returns true when the directory exists afterwards (the empty path and "."
// count as existing), false when a component cannot be created (for example
// because a parent is a regular file).
bool RecursivelyCreateDir(const std::string& path);

// The names of the entries of the directory `path`, "." and ".." included, in
// the order the system returns them; empty when it cannot be opened. A read
// that fails part-way logs an ERROR naming the path.
std::vector<std::string> ListDirectory(const std::string& path);

// Replaces *bytes with the contents of the regular file `path` and returns
// true. Returns false (with *bytes empty) when the path cannot be opened, is
// not a regular file (a directory, a device such as /dev/zero, a pipe), or
// holds more than `max_bytes`, so that what is read is bounded by the file's
// size. A file that shrinks while it is read is returned as far as it goes.
bool ReadRegularFile(const std::string& path, size_t max_bytes, std::string* bytes);

// `text` with every occurrence of `pattern` replaced by `replacement`, scanning
// from the start without overlaps ("aaa", "aa", "b" gives "ba"). An empty
// pattern gives `text` unchanged.
std::string StringReplaceAll(const std::string& text, const std::string& pattern,
                             const std::string& replacement);

// Walks the subdirectories of one directory.
//
//   DirectoryIterator it;
//   if (it.Open(path, DirectoryIterator::kDirectories | DirectoryIterator::kSkipDots)) {
//     while (const struct dirent* entry = it.NextSubdirectory()) { ... }
//     if (it.HasError()) { ... }
//   }
class DirectoryIterator {
 public:
  // Options of Open.
  static constexpr uint32_t kDirectories = 1;  // Return directories.
  static constexpr uint32_t kSkipDots = 2;     // Skip "." and "..".

  DirectoryIterator() = default;
  DirectoryIterator(const DirectoryIterator&) = delete;
  DirectoryIterator& operator=(const DirectoryIterator&) = delete;
  ~DirectoryIterator() { Close(); }

  // Closes any directory opened before, then opens `path`. On success stores
  // `options` and returns true. On failure records errno, logs at ERROR
  // "Error opening directory '<path>': <error text>" and returns false.
  bool Open(const std::string& path, uint32_t options);
  // Open without the log line.
  bool OpenSilently(const std::string& path, uint32_t options);

  // The next directory entry that qualifies: with kDirectories set, each entry
  // whose type is directory (unknown types count as non-directories), "." and
  // ".." skipped with kSkipDots; without kDirectories nothing qualifies. Null at
  // the end, or on a read error, which is then recorded and logged at ERROR
  // "Error reading directory: <error text>". The entry stays valid until the
  // next call or Close. Calling without an open directory is a fatal check.
  const struct dirent* NextSubdirectory();

  // Whether the last operation recorded an error.
  bool HasError() const { return error_ != 0; }
  // The recorded errno value, 0 for none.
  int32_t error() const { return error_; }

  // Closes the directory when one is open.
  void Close();

 private:
  bool OpenImpl(const std::string& path, uint32_t options, bool log_errors);

  DIR* dir_ = nullptr;
  int32_t error_ = 0;
  uint32_t options_ = 0;
};

#endif  // BASE_FILE_UTIL_H_
