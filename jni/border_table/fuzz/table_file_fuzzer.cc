// libFuzzer entry point: one input is a table file as libfrontier opens it
// from the phone's storage, looked up with plain and hashed keys.
#include <sys/mman.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <string>

#include "jni/border_table/level_db_table.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // The file lives in memory only; the table opens it by its /proc path.
  int fd = memfd_create("table_file_fuzzer", MFD_CLOEXEC);
  if (fd < 0) return 0;
  if (write(fd, data, size) != static_cast<ssize_t>(size)) {
    close(fd);
    return 0;
  }
  const std::string path = "/proc/self/fd/" + std::to_string(fd);
  for (bool hashed : {false, true}) {
    auto table = border_table::OpenLevelDbTable(path, hashed);
    if (table == nullptr) continue;
    std::string value;
    for (const char* key : {"", "alpha", "beta", "m", "zeta", "\xff\xff"}) {
      border_table::LookUp(*table, key, std::char_traits<char>::length(key), &value);
    }
  }
  close(fd);
  return 0;
}
