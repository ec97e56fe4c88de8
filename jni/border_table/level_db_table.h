// One read-only sorted-table file in the leveldb table format, opened and
// read by leveldb itself (with snappy for compressed blocks).
//
// Malformed files never read outside the file, abort or make leveldb
// allocate more than the file holds: the file is read through pread (no
// mapping, so a file changed under an open table gives misses, not a
// signal), every block handle is checked against the file at open, and a
// compressed block that claims an absurd size is refused before leveldb
// allocates for it.
#ifndef JNI_BORDER_TABLE_LEVEL_DB_TABLE_H_
#define JNI_BORDER_TABLE_LEVEL_DB_TABLE_H_

#include <stddef.h>

#include <memory>
#include <string>

#include "leveldb/env.h"
#include "leveldb/table.h"

namespace border_table {

// An open table. Owns the file and the table; the table reads through the
// file, so it is declared last and destroyed first.
struct LevelDbTableHandle {
  std::unique_ptr<leveldb::RandomAccessFile> file;
  std::unique_ptr<leveldb::Table> table;
  bool hashed_keys = false;
};

// Opens the table at `path` (bytes of the file name). With `hashed_keys`,
// later lookups use the key's 8-byte digest (see murmur_hash.h). Returns null,
// having released everything it opened, when the file cannot be sized or
// opened or is not a valid table.
std::unique_ptr<LevelDbTableHandle> OpenLevelDbTable(const std::string& path, bool hashed_keys);

// Looks up the `size` bytes at `key`. Returns true and sets *value to the
// value stored under exactly that key; false when there is none, or when
// leveldb cannot read the block that would hold it.
bool LookUp(const LevelDbTableHandle& handle, const char* key, size_t size, std::string* value);

}  // namespace border_table

#endif  // JNI_BORDER_TABLE_LEVEL_DB_TABLE_H_
