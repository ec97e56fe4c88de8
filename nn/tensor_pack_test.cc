#include "nn/tensor_pack.h"

#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <algorithm>
#include <string>
#include <vector>

#include "gtest/gtest.h"
#include "nn/toolkit/tensor_pack_writer.h"
#include "util/files/file.h"
#include "util/testing/scratch_dir.h"

namespace norvane {
namespace tessel {
namespace {

// `name` in the program's own directory, which goes at exit.
std::string TempPath(const std::string& name) {
  static const util::ScratchDir dir("nn_pack_");
  return dir.File(name);
}

std::string WriteBytes(const std::string& name, const std::string& bytes) {
  const std::string path = TempPath(name);
  EXPECT_TRUE(file::SetContents(path, bytes, file::Defaults()).ok());
  return path;
}

PackTensor Make(const std::string& name, std::vector<float> values) {
  PackTensor t;
  t.name = name;
  t.batch = 1;
  t.height = 1;
  t.width = 1;
  t.depth = static_cast<int32_t>(values.size());
  t.values = std::move(values);
  return t;
}

std::string Encode(const std::vector<PackTensor>& tensors) {
  std::string bytes;
  EXPECT_TRUE(EncodeTensorPack(tensors, &bytes).ok());
  return bytes;
}

void PutU32At(std::string* bytes, size_t at, uint32_t v) {
  for (int i = 0; i < 4; ++i) (*bytes)[at + i] = static_cast<char>((v >> (8 * i)) & 0xff);
}

float FloatAt(const std::string& bytes, size_t at) {
  float f;
  memcpy(&f, bytes.data() + at, sizeof(f));
  return f;
}

TEST(TensorPackTest, EmptyPackHasNoNames) {
  const std::string bytes = Encode({});
  ASSERT_EQ(bytes.size(), 12u);
  const std::string path = WriteBytes("empty", bytes);
  TensorPack pack(path);
  EXPECT_TRUE(pack.Names().empty());
  unlink(path.c_str());
}

// Where the data block of a record lands: at the first multiple of 16 after
// the name; records themselves are packed back to back.
TEST(TensorPackTest, DataBlocksStartOnSixteenByteFileOffsets) {
  struct Case {
    std::string first_name;  // a record before the one looked at
    size_t first_values;
    std::string name;
    size_t expected_data_offset;
  };
  const Case cases[] = {
      // A 1-byte name at offset 12: header ends at 40, name at 41, data at 48.
      {"", 0, "a", 48},
      // First record: 12 + 28 + 4 = 44 -> data 48, 4 floats to 64, so the
      // second record starts on a multiple of 16: data at 64 + 32.
      {"wxyz", 4, "abcd", 64 + 32},
      // Name of 20 bytes at a record start of 64: data at 64 + 48.
      {"wxyz", 4, "abcdefghijklmnopqrst", 64 + 48},
      // A record that starts unaligned (at 48 + 4 = 52).
      {"wxyz", 1, "ab", 96},
  };
  for (const Case& c : cases) {
    std::vector<PackTensor> tensors;
    if (!c.first_name.empty()) {
      tensors.push_back(Make(c.first_name, std::vector<float>(c.first_values, -1.0f)));
    }
    tensors.push_back(Make(c.name, {1.5f, 2.5f}));
    const std::string bytes = Encode(tensors);
    EXPECT_EQ(bytes.size(), c.expected_data_offset + 8) << c.name;
    EXPECT_EQ(FloatAt(bytes, c.expected_data_offset), 1.5f) << c.name;
    EXPECT_EQ(FloatAt(bytes, c.expected_data_offset + 4), 2.5f) << c.name;

    const std::string path = WriteBytes("layout", bytes);
    TensorPack pack(path);
    const Tensor<float>* t = pack.Get(c.name);
    ASSERT_NE(t, nullptr) << c.name;
    EXPECT_FALSE(t->owns_data());
    EXPECT_EQ(reinterpret_cast<uintptr_t>(t->data()) % 16, 0u);
    EXPECT_EQ(t->depth(), 2);
    EXPECT_EQ(t->data()[0], 1.5f);
    EXPECT_EQ(t->data()[1], 2.5f);
    unlink(path.c_str());
  }
}

TEST(TensorPackTest, ReadsShapesKeepsTheFirstOfANameAndSurvivesRelease) {
  PackTensor w;
  w.name = "w";
  w.batch = 2;
  w.height = 1;
  w.width = 3;
  w.depth = 1;
  w.values = {1, 2, 3, 4, 5, 6};
  const std::string path =
      WriteBytes("dup", Encode({w, Make("b", {7}), Make("w", {9, 9, 9, 9, 9, 9})}));
  TensorPack pack(path);
  std::vector<std::string> names = pack.Names();
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"b", "w"}));
  const Tensor<float>* t = pack.Get("w");
  EXPECT_EQ(t->batch(), 2);
  EXPECT_EQ(t->width(), 3);
  EXPECT_EQ(t->scale(), 1.0f);
  EXPECT_EQ(t->data()[5], 6.0f);
  EXPECT_EQ(pack.Get("missing"), nullptr);
  pack.Release();
  EXPECT_EQ(t->data()[5], 6.0f);  // the pages come back from the file
  unlink(path.c_str());
}

// An empty tensor whose zero comes after a dimension larger than its (empty)
// data is as sound as any other.
TEST(TensorPackTest, ZeroDimensionAnywhereMakesAnEmptyTensor) {
  PackTensor empty;
  empty.name = "empty";
  empty.batch = 65;
  empty.height = 0;
  empty.width = 3;
  empty.depth = 1;
  const std::string path = WriteBytes("empty", Encode({empty, Make("b", {7})}));
  TensorPack pack(path);
  ASSERT_NE(pack.Get("empty"), nullptr);
  EXPECT_EQ(pack.Get("empty")->count(), 0);
  EXPECT_EQ(pack.Get("empty")->batch(), 65);
  EXPECT_EQ(pack.Get("b")->data()[0], 7.0f);
  unlink(path.c_str());
}

// Broken packs are refused with a fatal check and never read past the file.
TEST(TensorPackDeathTest, BrokenPacksAreRefused) {
  const std::string good = Encode({Make("ab", {1, 2}), Make("cd", {3})});
  const size_t second = 48 + 8;  // the second record starts right after the first's data
  struct Case {
    const char* what;
    std::string bytes;
    const char* message;
  };
  std::vector<Case> cases;
  {
    std::string b = good;
    std::reverse(b.begin(), b.begin() + 8);
    cases.push_back({"reversed magic", b,
                     "Magic number incorrect. Are you reading & writing between "
                     "architectures with different endianness\\?"});
  }
  {
    std::string b = good;
    b[second] ^= 1;
    cases.push_back({"record magic", b, "magic_number == kTensorHeaderMagic"});
  }
  cases.push_back({"trailing byte", good + '\0', "p == mmapped_array_ \\+ length_"});
  cases.push_back(
      {"cut in the data", good.substr(0, good.size() - 1), "p == mmapped_array_ \\+ length_"});
  cases.push_back(
      {"cut in a header", good.substr(0, second + 10), "p == mmapped_array_ \\+ length_"});
  cases.push_back(
      {"shorter than the header", good.substr(0, 5), "p == mmapped_array_ \\+ length_"});
  {
    std::string b = good;
    PutU32At(&b, 8, 3);  // one record more than present
    cases.push_back({"count too large", b, "p == mmapped_array_ \\+ length_"});
    PutU32At(&b, 8, 0xffffffffu);
    cases.push_back({"count overflowing", b, "p == mmapped_array_ \\+ length_"});
  }
  {
    std::string b = good;
    PutU32At(&b, 12 + 4, 0xffffffffu);  // name length
    cases.push_back({"name past the end", b, "p == mmapped_array_ \\+ length_"});
    b = good;
    PutU32At(&b, 12 + 4, 0xfffffff0u);  // name end wraps a 32-bit offset
    cases.push_back({"name length wrapping", b, "p == mmapped_array_ \\+ length_"});
    b = good;
    PutU32At(&b, 12 + 8, 0xfffffffcu);  // data length
    cases.push_back({"data past the end", b, "p == mmapped_array_ \\+ length_"});
  }
  {
    std::string b = good;
    PutU32At(&b, 12 + 24, 3);  // depth 3 but 8 data bytes
    cases.push_back({"shape larger than data", b, "does not match its 8 data bytes"});
    b = good;
    PutU32At(&b, 12 + 12, 0x10000);  // batch 65536 x depth 2
    PutU32At(&b, 12 + 16, 0x10000);  // x height 65536: would overflow 32-bit counts
    cases.push_back({"shape overflowing", b, "does not match"});
    b = good;
    PutU32At(&b, 12 + 12, 0xffffffffu);
    cases.push_back({"negative dimension", b, "negative dimension"});
  }
  {
    // A file that ends exactly on a page boundary with records still owed:
    // reading on would fault instead of failing the check.
    std::string b = Encode({Make("x", std::vector<float>((4096 - 48) / 4, 0.5f))});
    ASSERT_EQ(b.size(), 4096u);
    PutU32At(&b, 8, 2);
    cases.push_back({"owed record at a page end", b, "p == mmapped_array_ \\+ length_"});
  }
  cases.push_back({"empty file", "", "mmapped_array_ != \\(reinterpret_cast<void\\*>\\(-1\\)\\)"});
  for (const Case& c : cases) {
    const std::string path = WriteBytes("broken", c.bytes);
    EXPECT_DEATH({ TensorPack pack(path); }, c.message) << c.what;
    unlink(path.c_str());
  }
  // Named here: a directory first made in the dying child would stay behind.
  const std::string missing = TempPath("does_not_exist");
  EXPECT_DEATH({ TensorPack pack(missing); }, "fd_ != -1");
}

TEST(TensorPackWriterTest, RefusesTensorsThatDoNotMatchTheirShape) {
  PackTensor t = Make("t", {1, 2, 3});
  t.depth = 4;
  std::string bytes;
  EXPECT_FALSE(EncodeTensorPack({t}, &bytes).ok());
  t.depth = -3;
  EXPECT_FALSE(EncodeTensorPack({t}, &bytes).ok());
  EXPECT_FALSE(WriteTensorPack("/nonexistent-dir/x.pack", {Make("t", {1})}).ok());
}

}  // namespace
}  // namespace tessel
}  // namespace norvane
