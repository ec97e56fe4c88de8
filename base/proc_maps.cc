/*
 * Builds paths under /proc and walks a process's maps file line by line. The iterator reads
 * through one fixed buffer: Next cuts a line out of it in place, parses it and returns pointers
 * into the iterator's own storage. When no complete line is left, the remainder moves to the front
 * and the space behind it is refilled. The path prefix is a global that is read when an iterator
 * is constructed.
 */
#include "base/proc_maps.h"

#include <errno.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>

#include "base/logging.h"

namespace base {

namespace proc_settings {
std::string procfs_prefix;
}  // namespace proc_settings

void FormatProcPath(const char* format, int pid, char* buf, size_t buf_size) {
  if (pid == 0) pid = getpid();
  const std::string& prefix = proc_settings::procfs_prefix;
  const int n = std::snprintf(buf, buf_size, format, pid, pid);
  // snprintf returns the length without the terminator, so it must be strictly less than the size.
  CHECK_LT(n, static_cast<int>(buf_size));
  if (prefix.empty() || std::strncmp(format, "/proc", 5) != 0) return;
  // The prefix is a setting: copy it as text so that a '%' in it stays a '%'.
  const std::string path = prefix + buf;
  CHECK_LT(path.size(), buf_size);
  std::memcpy(buf, path.c_str(), path.size() + 1);
}

ProcMapsIterator::ProcMapsIterator(int pid, char* buffer)
    : pid_(pid),
      buffer_(buffer != nullptr ? buffer : new char[kBufferSize]),
      owns_buffer_(buffer == nullptr) {
  // The buffer holds the path until the file is open; after that it is reused for the file's text.
  FormatProcPath("/proc/%d/task/%d/maps", pid_, buffer_, kBufferSize);
  do {
    fd_ = open(buffer_, O_RDONLY);
  } while (fd_ < 0 && errno == EINTR);
  // One byte stays free behind the text for the line-end sentinel.
  buffer_last_ = buffer_ + kBufferSize - 1;
  // An empty text makes the first Next find no line end and so read from the file.
  line_start_ = next_line_ = text_end_ = buffer_;
}

ProcMapsIterator::~ProcMapsIterator() {
  if (fd_ >= 0) {
    int rc;
    do {
      rc = close(fd_);
    } while (rc < 0 && errno == EINTR);
  }
  if (owns_buffer_) delete[] buffer_;
}

bool ProcMapsIterator::Next(uint64_t* start, uint64_t* end, char** flags, uint64_t* offset,
                            int64_t* inode, char** filename, uint64_t* dev) {
  if (fd_ < 0) return false;
  do {
    line_start_ = next_line_;
    char* line_end = static_cast<char*>(std::memchr(line_start_, '\n', text_end_ - line_start_));
    if (line_end == nullptr) {
      // The rest is an incomplete line: move it to the front and read more.
      const size_t rest = text_end_ - line_start_;
      std::memmove(buffer_, line_start_, rest);
      line_start_ = buffer_;
      text_end_ = buffer_ + rest;
      ssize_t got = 0;
      // One read may return only part of what fits, so reading goes on until the buffer is full or
      // the file ends.
      while (text_end_ < buffer_last_) {
        do {
          got = read(fd_, text_end_, buffer_last_ - text_end_);
        } while (got < 0 && errno == EINTR);
        if (got <= 0) break;
        text_end_ += got;
      }
      if (text_end_ != buffer_last_ && got <= 0) {
        std::memset(text_end_, 0, buffer_last_ - text_end_);
      }
      *text_end_ = '\n';
      // The search includes the sentinel, so it finds a line end even for a last line without a
      // newline or one that fills the buffer.
      line_end = static_cast<char*>(std::memchr(line_start_, '\n', text_end_ + 1 - line_start_));
    }
    *line_end = '\0';
    // When the line ended at the sentinel there is no text behind it, so the next call starts at
    // text_end_ and refills.
    next_line_ = line_end < text_end_ ? line_end + 1 : line_end;

    unsigned long long s = 0, e = 0, off = 0;
    long long ino = 0;
    unsigned int major = 0, minor = 0;
    int name_pos = 0;
    char fl[5] = {0};
    // %n is not counted in the 7 conversions. The space before it skips the padding, so name_pos
    // is where the name starts, or the line's end when there is none.
    if (std::sscanf(line_start_, "%llx-%llx %4s %llx %x:%x %lld %n", &s, &e, fl, &off, &major,
                    &minor, &ino, &name_pos) == 7) {
      std::memcpy(flags_, fl, sizeof(flags_));
      const size_t line_length = line_end - line_start_;
      if (start != nullptr) *start = s;
      if (end != nullptr) *end = e;
      if (flags != nullptr) *flags = flags_;
      if (offset != nullptr) *offset = off;
      if (inode != nullptr) *inode = ino;
      if (filename != nullptr) {
        *filename = (name_pos == 0 || static_cast<size_t>(name_pos) > line_length)
                        ? line_end
                        : line_start_ + name_pos;
      }
      if (dev != nullptr) {
        // Packs the numbers in the layout of glibc's makedev: 08:02 gives 0x802, and 1234:567
        // gives 0x67 | 0x23400 | 0x500000 | 0x100000000000 = 0x100000523467.
        const uint64_t ma = major, mi = minor;
        *dev =
            (mi & 0xff) | ((ma & 0xfff) << 8) | ((mi & ~0xffull) << 12) | ((ma & ~0xfffull) << 32);
      }
      return true;
    }
  } while (text_end_ > buffer_);
  return false;
}

}  // namespace base
