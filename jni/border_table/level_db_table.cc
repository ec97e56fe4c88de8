#include "jni/border_table/level_db_table.h"

#include <new>
#include <utility>

#include "jni/border_table/murmur_hash.h"
#include "leveldb/iterator.h"
#include "leveldb/options.h"

namespace border_table {
namespace {

// Every read leveldb makes of a table is the footer or a block with its
// 5-byte trailer; a shorter read means a block size from the file that
// wrapped around when leveldb added the trailer.
constexpr size_t kBlockTrailerSize = 5;

// Passes reads through to the real file when they lie inside it. leveldb
// trusts the block sizes stored in the file; this keeps a corrupt one from
// sending it past the data it read.
class BoundedFile : public leveldb::RandomAccessFile {
 public:
  BoundedFile(std::unique_ptr<leveldb::RandomAccessFile> file, uint64_t size)
      : file_(std::move(file)), size_(size) {}

  leveldb::Status Read(uint64_t offset, size_t n, leveldb::Slice* result,
                       char* scratch) const override {
    if (n < kBlockTrailerSize || offset > size_ || n > size_ - offset) {
      *result = leveldb::Slice();
      return leveldb::Status::Corruption("block outside the table file");
    }
    return file_->Read(offset, n, result, scratch);
  }

 private:
  std::unique_ptr<leveldb::RandomAccessFile> file_;
  uint64_t size_;
};

}  // namespace

std::unique_ptr<LevelDbTableHandle> OpenLevelDbTable(const std::string& path, bool hashed_keys) {
  leveldb::Env* env = leveldb::Env::Default();
  uint64_t size = 0;
  if (!env->GetFileSize(path, &size).ok()) return nullptr;
  leveldb::RandomAccessFile* raw = nullptr;
  if (!env->NewRandomAccessFile(path, &raw).ok()) return nullptr;
  auto handle = std::make_unique<LevelDbTableHandle>();
  handle->file =
      std::make_unique<BoundedFile>(std::unique_ptr<leveldb::RandomAccessFile>(raw), size);
  leveldb::Table* table = nullptr;
  leveldb::Status status;
  try {
    status = leveldb::Table::Open(leveldb::Options(), handle->file.get(), size, &table);
  } catch (const std::bad_alloc&) {
    // An absurd index block size in the footer.
    return nullptr;
  }
  if (!status.ok()) return nullptr;  // the handle takes the file with it
  handle->table.reset(table);
  handle->hashed_keys = hashed_keys;
  return handle;
}

bool LookUp(const LevelDbTableHandle& handle, const char* key, size_t size, std::string* value) {
  std::string hashed;
  leveldb::Slice lookup(key, size);
  if (handle.hashed_keys) {
    hashed = HashedKey(key, size);
    lookup = hashed;
  }
  try {
    std::unique_ptr<leveldb::Iterator> it(handle.table->NewIterator(leveldb::ReadOptions()));
    it->Seek(lookup);
    // Seek lands on the first key at or after the lookup key: only an exact
    // match is an answer (a stored key that merely starts with it is not).
    if (!it->Valid() || it->key() != lookup) return false;
    value->assign(it->value().data(), it->value().size());
    return true;
  } catch (const std::bad_alloc&) {
    // An absurd data block size in the index.
    return false;
  }
}

}  // namespace border_table
