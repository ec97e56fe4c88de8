// A fuzz input as a file that lives in memory only, for code that opens its
// input by path (the path is the descriptor's /proc entry).
#ifndef TESTS_FUZZ_MEMORY_FILE_H_
#define TESTS_FUZZ_MEMORY_FILE_H_

#include <sys/mman.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <string>

namespace fuzzing {

class MemoryFile {
 public:
  MemoryFile(const char* name, const uint8_t* data, size_t size)
      : fd_(memfd_create(name, MFD_CLOEXEC)) {
    if (fd_ >= 0 && write(fd_, data, size) == static_cast<ssize_t>(size)) {
      path_ = "/proc/self/fd/" + std::to_string(fd_);
    }
  }
  ~MemoryFile() {
    if (fd_ >= 0) close(fd_);
  }
  MemoryFile(const MemoryFile&) = delete;
  MemoryFile& operator=(const MemoryFile&) = delete;

  // Empty when the file could not be made.
  const std::string& path() const { return path_; }

 private:
  int fd_;
  std::string path_;
};

}  // namespace fuzzing

#endif  // TESTS_FUZZ_MEMORY_FILE_H_
