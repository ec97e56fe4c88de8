/*
 * Tests opening and searching LevelDB table files, with plain and hashed keys, against files from
 * the real TableBuilder and files assembled byte by byte. The fixture keeps a temporary directory
 * and a map of expected entries, which the tests write out, open and compare with the lookups.
 * Damaged tables come from editing a good file or from hand-made blocks and footers, so that a
 * single size or offset can lie. Open descriptors are counted after setup and again at teardown,
 * so a test must drop its table handles before it ends.
 */
#include "jni/border_table/level_db_table.h"

#include <dirent.h>
#include <stdlib.h>
#include <unistd.h>

#include <fstream>
#include <iterator>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "gtest/gtest.h"
#include "jni/border_table/murmur_hash.h"
#include "leveldb/env.h"
#include "leveldb/options.h"
#include "leveldb/table_builder.h"

namespace border_table {
namespace {

// The count includes "." and ".." and the descriptor opendir itself holds, so only a comparison
// between two calls means anything.
int OpenDescriptors() {
  int n = 0;
  DIR* dir = opendir("/proc/self/fd");
  while (readdir(dir) != nullptr) ++n;
  closedir(dir);
  return n;
}

std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// Rewrites an existing file in place, so a descriptor already open on it sees the new bytes. The
// temporary stream is closed when the statement ends, before a caller reopens the path.
void WriteFile(const std::string& path, const std::string& bytes) {
  std::ofstream(path, std::ios::binary) << bytes;
}

// Seven bits a byte, lowest first, with the top bit set on all but the last: 300 becomes 0xac
// 0x02.
void PutVarint64(std::string* out, uint64_t v) {
  while (v >= 0x80) {
    out->push_back(static_cast<char>(v | 0x80));
    v >>= 7;
  }
  out->push_back(static_cast<char>(v));
}

// Leaves *pos after the bytes read, so successive calls walk through a footer. False means the
// input ended inside a number, or ten bytes all had the continuation bit.
bool GetVarint64(const std::string& in, size_t* pos, uint64_t* v) {
  *v = 0;
  for (int shift = 0; shift < 64 && *pos < in.size(); shift += 7) {
    uint8_t b = static_cast<uint8_t>(in[(*pos)++]);
    *v |= static_cast<uint64_t>(b & 0x7f) << shift;
    if ((b & 0x80) == 0) return true;
  }
  return false;
}

// The table file with the index block's size in the footer replaced.
std::string WithIndexSize(const std::string& table, uint64_t index_size,
                          int64_t index_offset_override = -1) {
  constexpr size_t kFooter = 48;
  std::string footer = table.substr(table.size() - kFooter);
  size_t pos = 0;
  uint64_t meta_offset = 0, meta_size = 0, index_offset = 0, old_size = 0;
  EXPECT_TRUE(GetVarint64(footer, &pos, &meta_offset) && GetVarint64(footer, &pos, &meta_size) &&
              GetVarint64(footer, &pos, &index_offset) && GetVarint64(footer, &pos, &old_size));
  std::string handles;
  PutVarint64(&handles, meta_offset);
  PutVarint64(&handles, meta_size);
  PutVarint64(&handles, index_offset_override >= 0 ? index_offset_override : index_offset);
  PutVarint64(&handles, index_size);
  // Varints change length with their value, so the handles are padded back to 40 bytes, which four
  // of at most ten bytes cannot exceed. The footer keeps its 48 bytes.
  handles.resize(kFooter - 8, '\0');
  return table.substr(0, table.size() - kFooter) + handles + footer.substr(kFooter - 8);
}

class BorderTableTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/border_table_test.XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    dir_ = tmpl;
    for (int i = 0; i < 300; ++i) {
      char key[16];
      snprintf(key, sizeof key, "country%03d", i);
      // Lengths run from 0 to 39, so empty values are covered too: country040 maps to "",
      // country027 to 27 times 'b'.
      entries_[key] = std::string(i % 40, static_cast<char>('a' + i % 26));
    }
    entries_["DE"] = "Germany";
    entries_["DEU"] = "Deutschland";
    entries_[std::string("\0\x01", 2)] = std::string("bin\0ary", 7);
    fds_before_ = OpenDescriptors();
  }
  void TearDown() override {
    EXPECT_EQ(OpenDescriptors(), fds_before_) << "descriptor leaked";
    std::string cmd = "rm -rf '" + dir_ + "'";
    ASSERT_EQ(system(cmd.c_str()), 0);
  }

  // Writes entries_ (keys hashed when asked) with the real TableBuilder.
  std::string Build(const std::string& name, leveldb::CompressionType compression, bool hashed) {
    std::map<std::string, std::string> sorted;
    // Hashing changes the order, so the keys are sorted again under their stored form:
    // TableBuilder requires ascending keys.
    for (const auto& [k, v] : entries_) sorted[hashed ? HashedKey(k.data(), k.size()) : k] = v;
    leveldb::Options options;
    options.compression = compression;
    options.block_size = 256;  // many data blocks, so lookups cross block boundaries
    std::string path = dir_ + "/" + name;
    leveldb::WritableFile* file = nullptr;
    EXPECT_TRUE(leveldb::Env::Default()->NewWritableFile(path, &file).ok());
    {
      leveldb::TableBuilder builder(options, file);
      for (const auto& [k, v] : sorted) builder.Add(k, v);
      EXPECT_TRUE(builder.Finish().ok());
    }
    EXPECT_TRUE(file->Close().ok());
    delete file;
    return path;
  }

  std::string dir_;
  std::map<std::string, std::string> entries_;
  int fds_before_ = 0;
};

TEST_F(BorderTableTest, LooksUpExactKeysOnly) {
  struct Mode {
    leveldb::CompressionType compression;
    bool hashed;
  } modes[] = {{leveldb::kNoCompression, false},
               {leveldb::kSnappyCompression, false},
               {leveldb::kSnappyCompression, true}};
  // These probe the gaps: "" sorts before all stored keys, "country0000" falls between country000
  // and country001, and the lone NUL is a prefix of the binary key. A search that took the nearest
  // entry without comparing whole keys would find something here.
  const std::string absent[] = {"",     "D",  "country",           "country1", "country0000",
                                "DEUX", "ZZ", std::string("\0", 1)};
  for (const Mode& m : modes) {
    auto handle = OpenLevelDbTable(Build("t.ldb", m.compression, m.hashed), m.hashed);
    ASSERT_NE(handle, nullptr);
    std::string value;
    for (const auto& [k, v] : entries_) {
      ASSERT_TRUE(LookUp(*handle, k.data(), k.size(), &value)) << k;
      EXPECT_EQ(value, v) << k;
    }
    // Prefixes of stored keys and keys between them are misses.
    for (const std::string& k : absent) {
      EXPECT_FALSE(LookUp(*handle, k.data(), k.size(), &value)) << "'" << k << "'" << m.hashed;
    }
  }
}

TEST_F(BorderTableTest, HashedModeLooksUpTheBigEndianDigest) {
  // The digest of the empty key with seed 0 is 0: eight zero bytes.
  entries_.clear();
  std::string path = dir_ + "/digests.ldb";
  {
    leveldb::WritableFile* file = nullptr;
    ASSERT_TRUE(leveldb::Env::Default()->NewWritableFile(path, &file).ok());
    leveldb::TableBuilder builder(leveldb::Options(), file);
    // The digests are spelled out instead of taken from HashedKey, so a wrong byte order there
    // cannot cancel itself out. They are added in ascending order, as the builder needs.
    builder.Add(std::string(8, '\0'), "empty");
    builder.Add(std::string("\x07\x17\x17\xd2\xd3\x6b\x6b\x11", 8), "a");
    ASSERT_TRUE(builder.Finish().ok());
    ASSERT_TRUE(file->Close().ok());
    delete file;
  }
  auto hashed = OpenLevelDbTable(path, true);
  ASSERT_NE(hashed, nullptr);
  std::string value;
  ASSERT_TRUE(LookUp(*hashed, "", 0, &value));
  EXPECT_EQ(value, "empty");
  ASSERT_TRUE(LookUp(*hashed, "a", 1, &value));
  EXPECT_EQ(value, "a");
  // Without hashing, the empty key is searched as it stands, and this file holds only eight-byte
  // keys.
  auto plain = OpenLevelDbTable(path, false);
  EXPECT_FALSE(LookUp(*plain, "", 0, &value));
}

TEST(MurmurHash64A, PublishedAlgorithm) {
  struct Case {
    std::string key;
    uint64_t hash;
  } cases[] = {
      {"", 0},  // seed 0 and no input leave nothing to mix
      {"a", 0x071717d2d36b6b11ull},
      {"abcdefg", 0x241aa52b0a62005dull},    // tail only
      {"abcdefgh", 0xafdb0257ff41aa98ull},   // one word
      {"abcdefghi", 0xc9b9d84356146ac2ull},  // a word and a tail
      {"DE", 0x5d0574895a34bd23ull},
      {"Z\xc3\xbcrich", 0xa15444f8f1f617f2ull},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(MurmurHash64A(c.key.data(), c.key.size(), 0), c.hash) << c.key;
    std::string key = HashedKey(c.key.data(), c.key.size());
    ASSERT_EQ(key.size(), 8u);
    EXPECT_EQ(static_cast<uint8_t>(key[0]), c.hash >> 56) << "most significant byte first";
    EXPECT_EQ(static_cast<uint8_t>(key[7]), c.hash & 0xff);
  }
  EXPECT_NE(MurmurHash64A("a", 1, 1), MurmurHash64A("a", 1, 0));
}

TEST_F(BorderTableTest, BadFilesFailToOpenAndReleaseTheFile) {
  std::string good = ReadFile(Build("good.ldb", leveldb::kSnappyCompression, false));
  std::string wrong_magic = good;
  // One flipped bit in the last byte of the magic number; the handles stay valid, so only the
  // magic can cause the refusal.
  wrong_magic.back() ^= 0x01;
  // The 47-byte tail is one byte short of a footer yet ends in the right magic number. In the
  // wrapping cases 2^64 - 2 plus the five-byte block trailer comes to 3, so a bounds check on the
  // plain sum would accept them.
  struct Case {
    const char* what;
    std::string bytes;
  } cases[] = {
      {"empty", ""},
      {"shorter than a footer", good.substr(good.size() - 47)},
      {"truncated by one byte", good.substr(0, good.size() - 1)},
      {"cut in half", good.substr(0, good.size() / 2)},
      {"wrong magic number", wrong_magic},
      {"index block past the end", WithIndexSize(good, good.size())},
      {"absurd index block size", WithIndexSize(good, uint64_t{1} << 62)},
      {"index size that wraps with its trailer", WithIndexSize(good, ~uint64_t{0} - 1)},
      {"wrapping index size at the file's start", WithIndexSize(good, ~uint64_t{0} - 1, 0)},
      {"not a table at all", std::string(4096, 'x')},
  };
  for (const Case& c : cases) {
    std::string path = dir_ + "/bad.ldb";
    WriteFile(path, c.bytes);
    EXPECT_EQ(OpenLevelDbTable(path, false), nullptr) << c.what;
    EXPECT_EQ(OpenDescriptors(), fds_before_) << c.what << ": file leaked";
  }
  EXPECT_EQ(OpenLevelDbTable(dir_ + "/missing.ldb", false), nullptr);
  EXPECT_EQ(OpenLevelDbTable(dir_, false), nullptr);  // a directory
}

std::string Handle(uint64_t offset, uint64_t size) {
  std::string out;
  PutVarint64(&out, offset);
  PutVarint64(&out, size);
  return out;
}

// A block in leveldb's format, every entry a restart point.
std::string BlockOf(const std::vector<std::pair<std::string, std::string>>& entries) {
  std::string block;
  std::vector<uint32_t> restarts;
  for (const auto& [key, value] : entries) {
    restarts.push_back(static_cast<uint32_t>(block.size()));
    // Zero bytes shared with the previous key, so each key is stored whole. {"DE", "Germany"}
    // takes 3 + 2 + 7 = 12 bytes, and 20 with one restart and the count.
    PutVarint64(&block, 0);
    PutVarint64(&block, key.size());
    PutVarint64(&block, value.size());
    block += key + value;
  }
  // A block without entries still carries one restart, which makes it 8 bytes: offset 0, then
  // count 1.
  if (restarts.empty()) restarts.push_back(0);
  restarts.push_back(static_cast<uint32_t>(restarts.size()));
  for (uint32_t r : restarts) {
    for (int i = 0; i < 4; ++i) block.push_back(static_cast<char>(r >> (8 * i)));
  }
  return block;
}

// A table of one data block (of the given type byte) whose index entry
// claims the handle (claimed_offset, claimed_size). Checksums are zero:
// leveldb checks them only when asked.
std::string CraftedTable(const std::string& data, char type, uint64_t claimed_offset,
                         uint64_t claimed_size) {
  const std::string trailer(4, '\0');
  // With the 20-byte "DE" block and its true handle, the meta block starts at 25, the index at 38
  // and the footer at 60, in a file of 108 bytes.
  std::string file = data + type + trailer;
  const uint64_t meta_offset = file.size();
  const std::string meta = BlockOf({});
  file += meta + '\0' + trailer;
  const uint64_t index_offset = file.size();
  // "zzzz" sorts after the key looked up, so the search in the index lands on this entry and has
  // to deal with the claimed handle.
  const std::string index = BlockOf({{"zzzz", Handle(claimed_offset, claimed_size)}});
  file += index + '\0' + trailer;
  std::string footer = Handle(meta_offset, meta.size()) + Handle(index_offset, index.size());
  footer.resize(40, '\0');
  for (uint64_t magic = 0xdb4775248b80fb57ull, i = 0; i < 8; ++i, magic >>= 8) {
    footer.push_back(static_cast<char>(magic & 0xff));
  }
  return file + footer;
}

TEST_F(BorderTableTest, CraftedBlockHandlesAreRefusedBeforeLeveldbAllocates) {
  const std::string data = BlockOf({{"DE", "Germany"}});
  // A snappy block whose header claims 1 GiB, followed by junk.
  const std::string huge_snappy = std::string("\x80\x80\x80\x80\x04", 5) + "junk";
  // The wrapping handle adds up to 1 + (2^64 - 1) = 0. The block over the index claims 60 bytes,
  // which end inside the 108-byte file but beyond the index at 38, so comparing with the file size
  // alone would pass it. The snappy case has a true handle: the table opens and the lookup must
  // refuse.
  struct Case {
    const char* what;
    std::string bytes;
    bool opens;
    bool finds;
  } cases[] = {
      {"well-formed", CraftedTable(data, 0, 0, data.size()), true, true},
      {"data block of 2^40 bytes", CraftedTable(data, 0, 0, uint64_t{1} << 40), false, false},
      {"data block that wraps", CraftedTable(data, 0, 1, ~uint64_t{0}), false, false},
      {"data block over the index", CraftedTable(data, 0, 0, data.size() + 40), false, false},
      {"snappy block claiming 1 GiB", CraftedTable(huge_snappy, 1, 0, huge_snappy.size()), true,
       false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string path = dir_ + "/crafted.ldb";
    WriteFile(path, c.bytes);
    auto handle = OpenLevelDbTable(path, false);
    ASSERT_EQ(handle != nullptr, c.opens);
    if (handle == nullptr) continue;
    std::string value;
    EXPECT_EQ(LookUp(*handle, "DE", 2, &value), c.finds);
    if (c.finds) {
      EXPECT_EQ(value, "Germany");
    }
  }
}

// The table is read through pread: a file cut short or rewritten under an
// open handle gives misses (or the old answers), never a signal.
TEST_F(BorderTableTest, FileChangedUnderAnOpenTable) {
  for (leveldb::CompressionType compression : {leveldb::kNoCompression, leveldb::kSnappyCompression}) {
    const std::string path = Build("changing.ldb", compression, false);
    const std::string good = ReadFile(path);
    auto handle = OpenLevelDbTable(path, false);
    ASSERT_NE(handle, nullptr);
    std::string value;
    for (const std::string& bytes : {good.substr(0, good.size() / 3), std::string(),
                                     std::string(good.size(), '\xff')}) {
      // Truncating and rewriting keep the same inode, so the open handle meets every change. A
      // file renamed into place would leave it reading the old one.
      ASSERT_EQ(truncate(path.c_str(), 0), 0);
      WriteFile(path, bytes);
      for (const auto& [k, v] : entries_) {
        if (LookUp(*handle, k.data(), k.size(), &value)) {
          EXPECT_EQ(value, v) << k;
        }
      }
    }
    // The same handle must answer again once the bytes are back, so failed reads may not leave a
    // lasting miss behind.
    WriteFile(path, good);
    ASSERT_TRUE(LookUp(*handle, "DE", 2, &value));
    EXPECT_EQ(value, "Germany");
  }
}

}  // namespace
}  // namespace border_table
