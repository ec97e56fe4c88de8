#include "formats/image_io/file_io.h"

#include <sys/stat.h>

#include <cstdio>
#include <limits>

#include "formats/image_io/message_log.h"

namespace pixform {
namespace image_io {

std::shared_ptr<DataSegment> ReadWholeFile(const std::string& path, bool report) {
  auto fail = [&]() -> std::shared_ptr<DataSegment> {
    if (report) MessageLog::Get().Add(kStdLibError, path);
    return nullptr;
  };
  struct stat st;
  if (stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return fail();
  const uint64_t size = static_cast<uint64_t>(st.st_size);
  // A 32-bit process cannot hold a file larger than its address space.
  if (size > std::numeric_limits<size_t>::max() / 2) return fail();
  FILE* file = std::fopen(path.c_str(), "rb");
  if (file == nullptr) return fail();
  uint8_t* buffer = new uint8_t[size > 0 ? size : 1];
  auto segment = DataSegment::Create(ByteRange(0, size), buffer, 0);
  size_t got = size > 0 ? std::fread(buffer, 1, static_cast<size_t>(size), file) : 0;
  // A file that grew or shrank since stat() is not read as a whole.
  bool ok = got == size && std::fgetc(file) == EOF && !std::ferror(file);
  std::fclose(file);
  if (!ok) return fail();
  return segment;
}

}  // namespace image_io
}  // namespace pixform
