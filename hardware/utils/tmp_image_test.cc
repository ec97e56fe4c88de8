/*
 * Checks the image writer by comparing whole files with bytes built in the test. The main test
 * fills a buffer through the description's own writer, saves it, and compares the file with a
 * header from Header plus the literal data of the case. Further tests cover replaced files,
 * missing directories, bare file names and the fatal checks. The fixture provides a fresh
 * directory for each test.
 */
#include "hardware/utils/tmp_image.h"

#include <unistd.h>

#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "gtest/gtest.h"

namespace hardware {
namespace {

namespace fs = std::filesystem;

class TmpImageTest : public testing::Test {
 protected:
  void SetUp() override {
    // The process id and test name keep tests that run at the same time apart. The directory is
    // cleared first in case an earlier process with the same id left one behind.
    dir_ =
        fs::temp_directory_path() / ("tmp_image_test_" + std::to_string(getpid()) + "_" +
                                     testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(dir_);
    fs::create_directories(dir_);
  }
  void TearDown() override { fs::remove_all(dir_); }

  static std::vector<uint8_t> ReadFile(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    // The empty braces stand for the end-of-stream iterator. A missing file gives an empty vector.
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
  }

  // Fills a host buffer with `values`, component by component, row by row,
  // x innermost, through the description's own writer.
  static void Fill(const BufferDescription& d, const std::vector<int64_t>& values) {
    size_t i = 0;
    for (int64_t c = 0; c < d.planes_ * d.components_per_plane_; ++c) {
      for (int64_t y = 0; y < d.height_; ++y) {
        // at() throws if a case lists too few values for its dimensions, instead of reading past
        // the end.
        for (int64_t x = 0; x < d.width_; ++x) d.WriteComponent(x, y, c, values.at(i++));
      }
    }
  }

  // Builds the expected 20 bytes separately from the writer's own code; the third number is the
  // fixed frame count of 1.
  static std::vector<uint8_t> Header(int32_t w, int32_t h, int32_t channels, int32_t type) {
    std::vector<uint8_t> out;
    for (int32_t v : {w, h, 1, channels, type}) {
      for (int i = 0; i < 4; ++i)
        out.push_back(static_cast<uint8_t>(static_cast<uint32_t>(v) >> (8 * i)));
    }
    return out;
  }

  fs::path dir_;
};

TEST_F(TmpImageTest, FilesByteByByte) {
  struct Case {
    BufferDescription desc;
    std::vector<int64_t> values;
    std::vector<uint8_t> data;
    int32_t type;
  };
  BufferDescription two_planes = MakeBufferDescription(3, 2, 2, 8);
  BufferDescription sint16 = MakeBufferDescription(2, 1, 1, 16);
  sint16.numeric_type_ = BUFFER_NUMERIC_TYPE_SINT;
  // Twelve bits round up to two bytes, so 0xABC is stored as bc 0a and the type code is that of a
  // 16-bit unsigned value.
  BufferDescription unorm12 = MakeBufferDescription(2, 1, 1, 12);
  BufferDescription float32 = MakeBufferDescription(1, 1, 1, 32);
  float32.numeric_type_ = BUFFER_NUMERIC_TYPE_FLOAT;
  BufferDescription snorm8 = MakeBufferDescription(1, 1, 1, 8);
  snorm8.numeric_type_ = BUFFER_NUMERIC_TYPE_SNORM;
  BufferDescription uint32 = MakeBufferDescription(1, 1, 1, 32);
  uint32.numeric_type_ = BUFFER_NUMERIC_TYPE_UINT;
  BufferDescription tiled = MakeBufferDescription(BUFFER_LAYOUT_TILED, 5, 2, 1, 8, 1);
  // The stored 0x1234 reads back as 0x3412 with this swizzle and is written as 12 34; without it
  // the file would hold 34 12.
  BufferDescription swizzled = MakeBufferDescription(1, 1, 1, 16);
  swizzled.swizzle_ = 1;
  BufferDescription two_components = MakeBufferDescription(BUFFER_LAYOUT_LINEAR, 2, 1, 1, 8, 2);
  two_components.numeric_type_ = BUFFER_NUMERIC_TYPE_VOID;
  const Case cases[] = {
      // The first plane's six values before the second plane's.
      {two_planes,
       {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12},
       {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12},
       2},
      {sint16, {-1, 0x1234}, {0xFF, 0xFF, 0x34, 0x12}, 5},
      {unorm12, {0xABC, 1}, {0xBC, 0x0A, 0x01, 0x00}, 4},
      // 1.5f as stored bits, written unchanged.
      {float32, {0x3FC00000}, {0x00, 0x00, 0xC0, 0x3F}, 0},
      {snorm8, {-2}, {0xFE}, 3},
      {uint32, {0xDEADBEEF}, {0xEF, 0xBE, 0xAD, 0xDE}, 6},
      // Tiles are unpacked into plain row order.
      {tiled, {1, 2, 3, 4, 5, 6, 7, 8, 9, 10}, {1, 2, 3, 4, 5, 6, 7, 8, 9, 10}, 2},
      // Values are written as they read, swizzle applied.
      {swizzled, {0x1234}, {0x12, 0x34}, 4},
      // Components of one pixel go to separate channels.
      {two_components, {1, 2, 3, 4}, {1, 2, 3, 4}, 2},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "case " << n);
    // The table is const and allocation works on the description itself, so each case runs on a
    // copy.
    BufferDescription d = c.desc;
    d.AllocateHostMemory();
    Fill(d, c.values);
    const fs::path path = dir_ / ("image" + std::to_string(n++) + ".tmp");
    WriteTmpImage(path.string(), d);
    d.FreeHostMemory();
    // The channel count is planes times components, so two planes of one component and one plane
    // of two components both give 2.
    std::vector<uint8_t> want =
        Header(static_cast<int32_t>(d.width_), static_cast<int32_t>(d.height_),
               static_cast<int32_t>(d.planes_ * d.components_per_plane_), c.type);
    want.insert(want.end(), c.data.begin(), c.data.end());
    EXPECT_EQ(ReadFile(path), want);
  }
}

// The old file is longer than the image, so equality with a freshly created file shows that no old
// bytes remain. The target directory is two levels deep, and both levels are missing.
TEST_F(TmpImageTest, ReplacesFileAndCreatesDirectory) {
  BufferDescription d = MakeBufferDescription(1, 1, 1, 8);
  d.AllocateHostMemory();
  d.WriteComponent(0, 0, 0, 7);
  const fs::path path = dir_ / "missing" / "deeper" / "x.tmp";
  {
    std::ofstream old(dir_ / "old.tmp");
    old << "a much longer file than the image";
  }
  WriteTmpImage(path.string(), d);
  WriteTmpImage((dir_ / "old.tmp").string(), d);
  // 20 header bytes plus one 8-bit value.
  EXPECT_EQ(ReadFile(path).size(), 21u);
  EXPECT_EQ(ReadFile(dir_ / "old.tmp"), ReadFile(path));

  // A bare file name lands in the working directory.
  const fs::path cwd = fs::current_path();
  // The working directory belongs to the whole process, so it is put back right after the call.
  fs::current_path(dir_);
  WriteTmpImage("bare.tmp", d);
  fs::current_path(cwd);
  EXPECT_EQ(ReadFile(dir_ / "bare.tmp"), ReadFile(path));
  d.FreeHostMemory();
}

// Each EXPECT_DEATH runs its statement in a child process, so the fatal check ends the child and
// the test goes on. The patterns are regular expressions, hence the escaped parentheses.
TEST_F(TmpImageTest, Failures) {
  BufferDescription ipu = MakeBufferDescription(2, 2, 1, 8);
  ipu.memory_space_ = BUFFER_MEMORY_SPACE_IPU;
  const std::string path = (dir_ / "x.tmp").string();
  EXPECT_DEATH(WriteTmpImage(path, ipu),
               "Check failed: desc.memory_space_ == BUFFER_MEMORY_SPACE_HOST \\(1 vs. 2\\)");
  // The memory space is checked before the file is opened, so the failed call leaves nothing
  // behind. The buffer needs no allocation for the same reason.
  EXPECT_FALSE(fs::exists(path));

  BufferDescription half = MakeBufferDescription(1, 1, 1, 16);
  half.numeric_type_ = BUFFER_NUMERIC_TYPE_FLOAT;
  half.AllocateHostMemory();
  EXPECT_DEATH(WriteTmpImage(path, half),
               "Check failed: bytes_per_component == 4 \\(2 vs. 4\\) Tmp doesn't support fp16 when "
               "saving .*x.tmp");
  half.FreeHostMemory();

  BufferDescription three = MakeBufferDescription(1, 1, 1, 24);
  three.AllocateHostMemory();
  EXPECT_DEATH(WriteTmpImage(path, three), "Check failed: false Unsupport bytes per component 3");
  // The parent of this path is a regular file, so creating the directory fails silently and the
  // open that follows reports the error.
  const std::string blocked = (dir_ / "file" / "x.tmp").string();
  { std::ofstream(dir_ / "file") << "not a directory"; }
  three.FreeHostMemory();
  BufferDescription plain = MakeBufferDescription(1, 1, 1, 8);
  plain.AllocateHostMemory();
  EXPECT_DEATH(WriteTmpImage(blocked, plain),
               "Check failed: f Failed to open .*file/x.tmp for writing");
  plain.FreeHostMemory();
}

}  // namespace
}  // namespace hardware
