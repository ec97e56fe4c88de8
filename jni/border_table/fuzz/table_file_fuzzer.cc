// libFuzzer entry point: one input is a table file as libfrontier opens it
// from the phone's storage, looked up with plain and hashed keys.
#include <cstddef>
#include <cstdint>
#include <string>

#include "jni/border_table/level_db_table.h"
#include "tests/fuzz/memory_file.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzzing::MemoryFile file("table_file_fuzzer", data, size);
  if (file.path().empty()) return 0;
  for (bool hashed : {false, true}) {
    auto table = border_table::OpenLevelDbTable(file.path(), hashed);
    if (table == nullptr) continue;
    std::string value;
    for (const char* key : {"", "alpha", "beta", "m", "zeta", "\xff\xff"}) {
      border_table::LookUp(*table, key, std::char_traits<char>::length(key), &value);
    }
  }
  return 0;
}
