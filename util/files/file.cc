/*
 * Joins path strings and moves whole files between disk and memory, reporting failures as a Status
 * built by PosixError. GetContents opens first and then examines the descriptor, so its checks
 * apply to the very file it goes on to read in chunks. Each exit after a successful open closes
 * the file.
 */
#include "util/files/file.h"

#include <errno.h>
#include <fcntl.h>
#include <stdint.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <memory>
#include <string>

namespace file {
namespace {
util::Status PosixError(int err, absl::string_view what) {
  // An errno of 0 becomes EIO, so a failure never carries code 0.
  return util::Status(util::PosixErrorSpace::Get(), err == 0 ? EIO : err, what);
}
}  // namespace

std::string JoinPath(absl::string_view first, absl::string_view second) {
  // back() needs a non-empty string, and an empty first must not turn b into /b.
  if (first.empty()) return std::string(second);
  std::string out(first);
  if (out.back() != '/') out += '/';
  out.append(second.data(), second.size());
  return out;
}

std::string JoinPathRespectAbsolute(absl::string_view first, absl::string_view second) {
  if (!second.empty() && second[0] == '/') return std::string(second);
  return JoinPath(first, second);
}

util::Status GetContents(const std::string& path, std::string* output, const Options& options) {
  output->clear();
  // O_NONBLOCK: opening a FIFO must not wait for a writer. It has no effect
  // on the regular files that are read.
  int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return PosixError(errno, "open " + path);
  struct stat st;
  if (fstat(fd, &st) != 0) {
    // close may change errno, so the value is saved before it.
    const int err = errno;
    close(fd);
    return PosixError(err, "stat " + path);
  }
  if (!S_ISREG(st.st_mode)) {
    close(fd);
    return PosixError(EINVAL, "not a regular file: " + path);
  }
  const size_t limit = options.max_size;
  if (limit != 0 && static_cast<uint64_t>(st.st_size) > limit) {
    close(fd);
    return PosixError(EFBIG, "larger than " + std::to_string(limit) + " bytes: " + path);
  }
  constexpr size_t kChunk = 65536;
  std::unique_ptr<char[]> buf(new char[kChunk]);
  ssize_t n;
  int err = 0;
  while (true) {
    n = read(fd, buf.get(), kChunk);
    // A signal interrupted the read before any data arrived; the loop tries again.
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    // A file that grows while it is read is still held to the limit.
    if (limit != 0 && output->size() + static_cast<size_t>(n) > limit) {
      close(fd);
      output->clear();
      return PosixError(EFBIG, "larger than " + std::to_string(limit) + " bytes: " + path);
    }
    output->append(buf.get(), static_cast<size_t>(n));
  }
  if (n < 0) err = errno;
  close(fd);
  if (n < 0) {
    output->clear();
    return PosixError(err, "read " + path);
  }
  return util::Status();
}

util::Status SetContents(const std::string& path, absl::string_view contents, const Options&) {
  FILE* f = fopen(path.c_str(), "wbe");
  if (f == nullptr) return PosixError(errno, "open " + path);
  bool ok = fwrite(contents.data(), 1, contents.size(), f) == contents.size();
  int err = ok ? 0 : errno;
  // fclose writes out what stdio still buffers, so it can fail after a complete fwrite. The ok
  // test keeps an earlier error from being overwritten.
  if (fclose(f) != 0 && ok) {
    ok = false;
    err = errno;
  }
  if (!ok) return PosixError(err, "write " + path);
  return util::Status();
}

}  // namespace file

std::string Basename(absl::string_view path) {
  size_t slash = path.rfind('/');
  // A path ending in '/' gives an empty name.
  return std::string(slash == absl::string_view::npos ? path : path.substr(slash + 1));
}
