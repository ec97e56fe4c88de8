#include "jni/border_table/level_db_table.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <new>
#include <utility>

#include "snappy.h"

#include "jni/border_table/murmur_hash.h"
#include "leveldb/iterator.h"
#include "leveldb/options.h"

namespace border_table {
namespace {

// Every read leveldb makes of a table is the footer or a block with its
// 5-byte trailer (a type byte and a checksum).
constexpr size_t kBlockTrailerSize = 5;
constexpr size_t kFooterSize = 48;
constexpr uint64_t kTableMagicNumber = 0xdb4775248b80fb57ull;
constexpr char kSnappyBlock = 1;
// leveldb allocates a block's decompressed size, as its header states, before
// it decompresses; no block of a border table comes near this.
constexpr size_t kMaxBlockBytes = size_t{64} << 20;

struct BlockHandle {
  uint64_t offset = 0;
  uint64_t size = 0;
};

bool GetVarint64(const char** p, const char* limit, uint64_t* v) {
  *v = 0;
  for (int shift = 0; shift < 64 && *p < limit; shift += 7) {
    const uint8_t b = static_cast<uint8_t>(*(*p)++);
    *v |= static_cast<uint64_t>(b & 0x7f) << shift;
    if ((b & 0x80) == 0) return true;
  }
  return false;
}

bool GetHandle(const char** p, const char* limit, BlockHandle* h) {
  return GetVarint64(p, limit, &h->offset) && GetVarint64(p, limit, &h->size);
}

// Whether the block and its trailer end at or before `limit`.
bool EndsBy(const BlockHandle& h, uint64_t limit) {
  return h.offset <= limit && h.size <= limit - h.offset &&
         kBlockTrailerSize <= limit - h.offset - h.size;
}

uint32_t DecodeFixed32(const char* p) {
  const auto* b = reinterpret_cast<const uint8_t*>(p);
  return b[0] | (b[1] << 8) | (b[2] << 16) | (static_cast<uint32_t>(b[3]) << 24);
}

// A table file read through pread, never through a memory mapping: a file
// truncated or rewritten while it is open gives failed reads, not a signal.
// Reads outside the size seen at open are refused, and so is a compressed
// block that claims more than kMaxBlockBytes, before leveldb allocates for it.
// The footer and the index block, checked at open, are served from memory, so
// a rewritten file cannot hand leveldb other block handles.
class TableFile : public leveldb::RandomAccessFile {
 public:
  static std::unique_ptr<TableFile> Open(const std::string& path) {
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return nullptr;
    struct stat st;
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
      close(fd);
      return nullptr;
    }
    return std::unique_ptr<TableFile>(new TableFile(fd, static_cast<uint64_t>(st.st_size)));
  }
  ~TableFile() override { close(fd_); }

  uint64_t size() const { return size_; }

  // Reads, checks and pins the footer and the index block. False when the
  // file is not a table whose every block lies inside it.
  bool CheckBlockHandles() {
    if (size_ < kFooterSize) return false;
    std::string footer(kFooterSize, '\0');
    if (!ReadAll(size_ - kFooterSize, &footer)) return false;
    const char* magic = footer.data() + kFooterSize - 8;
    if ((static_cast<uint64_t>(DecodeFixed32(magic + 4)) << 32 | DecodeFixed32(magic)) !=
        kTableMagicNumber) {
      return false;
    }
    const char* p = footer.data();
    const char* limit = footer.data() + kFooterSize - 8;
    BlockHandle meta, index;
    const uint64_t blocks_end = size_ - kFooterSize;
    if (!GetHandle(&p, limit, &meta) || !GetHandle(&p, limit, &index) ||
        !EndsBy(meta, blocks_end) || !EndsBy(index, blocks_end)) {
      return false;
    }
    std::string raw(index.size + kBlockTrailerSize, '\0');
    if (!ReadAll(index.offset, &raw) || !BlockSizeAllowed(raw.data(), raw.size())) return false;
    std::string contents = raw.substr(0, index.size);
    if (raw[index.size] == kSnappyBlock &&
        !snappy::Uncompress(raw.data(), index.size, &contents)) {
      return false;
    }
    if (!DataHandlesEndBy(contents, index.offset)) return false;
    pinned_[0] = {size_ - kFooterSize, std::move(footer)};
    pinned_[1] = {index.offset, std::move(raw)};
    return true;
  }

  leveldb::Status Read(uint64_t offset, size_t n, leveldb::Slice* result,
                       char* scratch) const override {
    *result = leveldb::Slice();
    if (n < kBlockTrailerSize || offset > size_ || n > size_ - offset) {
      return leveldb::Status::Corruption("block outside the table file");
    }
    for (const Pinned& pin : pinned_) {
      if (pin.offset == offset && pin.bytes.size() == n) {
        *result = leveldb::Slice(pin.bytes);
        return leveldb::Status::OK();
      }
    }
    size_t got = 0;
    while (got < n) {
      const ssize_t r = pread(fd_, scratch + got, n - got, static_cast<off_t>(offset + got));
      if (r < 0 && errno == EINTR) continue;
      if (r <= 0) return leveldb::Status::Corruption("table file changed while open");
      got += static_cast<size_t>(r);
    }
    if (!BlockSizeAllowed(scratch, n)) {
      return leveldb::Status::Corruption("compressed block too large");
    }
    *result = leveldb::Slice(scratch, n);
    return leveldb::Status::OK();
  }

 private:
  struct Pinned {
    uint64_t offset = 0;
    std::string bytes;
  };

  TableFile(int fd, uint64_t size) : fd_(fd), size_(size) {}

  bool ReadAll(uint64_t offset, std::string* bytes) const {
    leveldb::Slice got;
    return Read(offset, bytes->size(), &got, &(*bytes)[0]).ok() && got.size() == bytes->size();
  }

  // For a block read with its trailer: a compressed block's stated size must
  // be within kMaxBlockBytes. Other reads (the footer) end in no type byte
  // that matters: leveldb never decompresses them.
  static bool BlockSizeAllowed(const char* block, size_t n) {
    if (block[n - kBlockTrailerSize] != kSnappyBlock) return true;
    size_t length = 0;
    return !snappy::GetUncompressedLength(block, n - kBlockTrailerSize, &length) ||
           length <= kMaxBlockBytes;
  }

  // Walks the index block's entries (each a key delta and a block handle) and
  // checks that every data block ends before the index block starts, where
  // leveldb's writer puts them.
  static bool DataHandlesEndBy(const std::string& block, uint64_t limit) {
    if (block.size() < 4) return false;
    const uint64_t restarts = DecodeFixed32(block.data() + block.size() - 4);
    if (restarts > (block.size() - 4) / 4) return false;
    const char* p = block.data();
    const char* end = block.data() + block.size() - 4 - 4 * restarts;
    while (p < end) {
      uint64_t shared, non_shared, value_length;
      if (!GetVarint64(&p, end, &shared) || !GetVarint64(&p, end, &non_shared) ||
          !GetVarint64(&p, end, &value_length) ||
          non_shared > static_cast<uint64_t>(end - p) ||
          value_length > static_cast<uint64_t>(end - p) - non_shared) {
        return false;
      }
      p += non_shared;
      const char* value = p;
      p += value_length;
      BlockHandle h;
      if (!GetHandle(&value, p, &h) || !EndsBy(h, limit)) return false;
    }
    return true;
  }

  const int fd_;
  const uint64_t size_;
  Pinned pinned_[2];
};

}  // namespace

std::unique_ptr<LevelDbTableHandle> OpenLevelDbTable(const std::string& path, bool hashed_keys) {
  std::unique_ptr<TableFile> file = TableFile::Open(path);
  if (file == nullptr || !file->CheckBlockHandles()) return nullptr;
  const uint64_t size = file->size();
  auto handle = std::make_unique<LevelDbTableHandle>();
  handle->file = std::move(file);
  leveldb::Table* table = nullptr;
  leveldb::Status status;
  try {
    status = leveldb::Table::Open(leveldb::Options(), handle->file.get(), size, &table);
  } catch (const std::bad_alloc&) {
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
    return false;
  }
}

}  // namespace border_table
