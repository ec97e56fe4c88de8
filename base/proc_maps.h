// Reading the kernel's memory map of a process (/proc/<pid>/task/<pid>/maps).
#ifndef BASE_PROC_MAPS_H_
#define BASE_PROC_MAPS_H_

#include <cstddef>
#include <cstdint>
#include <string>

namespace base {

// Put in front of every path that starts with "/proc" when not empty (a
// library variable, not a registered flag).
namespace proc_settings {
extern std::string procfs_prefix;
}  // namespace proc_settings

// Formats `format` (a printf format taking the process id twice, e.g.
// "/proc/%d/task/%d/maps") for `pid` (0: the calling process) into `buf`,
// with procfs_prefix in front when `format` starts with "/proc". The prefix is
// copied as text, never read as a format. A result that does not fit is fatal.
void FormatProcPath(const char* format, int pid, char* buf, size_t buf_size);

class ProcMapsIterator {
 public:
  static constexpr size_t kBufferSize = 5120;

  // Opens the maps file of `pid` (0: the calling process). `buffer`, when
  // given, must hold kBufferSize bytes and outlive the iterator.
  explicit ProcMapsIterator(int pid, char* buffer = nullptr);
  ~ProcMapsIterator();
  ProcMapsIterator(const ProcMapsIterator&) = delete;
  ProcMapsIterator& operator=(const ProcMapsIterator&) = delete;

  // True when the maps file is open.
  bool Valid() const { return fd_ >= 0; }

  // The next well-formed mapping; false at the end. Every output may be
  // null. `filename` points into the iterator's buffer (valid until the next
  // call) and is empty for anonymous mappings. Lines that do not parse are skipped.
  bool Next(uint64_t* start, uint64_t* end, char** flags, uint64_t* offset, int64_t* inode,
            char** filename, uint64_t* dev);

 private:
  int pid_;
  char* buffer_;
  bool owns_buffer_;
  char* line_start_;
  char* next_line_;
  char* text_end_;
  char* buffer_last_;
  int fd_ = -1;
  char flags_[5] = {0};
};

}  // namespace base

#endif  // BASE_PROC_MAPS_H_
