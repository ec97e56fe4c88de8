/*
 * Checks the type codes, the exact bytes of a small written file and the refusals. The file tests
 * write to a path made by mkstemp, read it back whole where the contents matter, and unlink it
 * themselves.
 */
#include "pipelines/depth_blur/tmp_file.h"

#include <unistd.h>

#include <cstdio>
#include <string>
#include <vector>

#include "HalideBuffer.h"
#include "gtest/gtest.h"

namespace depth_blur {
namespace {

// A file that cannot be opened reads as empty, which then fails the comparison of bytes.
std::vector<uint8_t> ReadAll(const std::string& path) {
  std::vector<uint8_t> bytes;
  FILE* f = fopen(path.c_str(), "rb");
  if (f == nullptr) return bytes;
  // An int, so that a 0xFF byte stays distinct from EOF.
  int c;
  while ((c = fgetc(f)) != EOF) bytes.push_back(static_cast<uint8_t>(c));
  fclose(f);
  return bytes;
}

// mkstemp replaces the X's in place and creates the file, so the name is already taken when the
// writer opens it.
std::string TempPath() {
  char name[] = "/tmp/tmp_file_test_XXXXXX";
  const int fd = mkstemp(name);
  close(fd);
  return name;
}

TEST(TmpFile, ElementCodes) {
  EXPECT_EQ(TmpElementCode(halide_type_of<float>()), 0);
  EXPECT_EQ(TmpElementCode(halide_type_of<double>()), 1);
  EXPECT_EQ(TmpElementCode(halide_type_of<uint8_t>()), 2);
  EXPECT_EQ(TmpElementCode(halide_type_of<int8_t>()), 3);
  EXPECT_EQ(TmpElementCode(halide_type_of<uint16_t>()), 4);
  EXPECT_EQ(TmpElementCode(halide_type_of<int16_t>()), 5);
  EXPECT_EQ(TmpElementCode(halide_type_of<uint32_t>()), 6);
  EXPECT_EQ(TmpElementCode(halide_type_of<int32_t>()), 7);
  EXPECT_EQ(TmpElementCode(halide_type_of<uint64_t>()), 8);
  EXPECT_EQ(TmpElementCode(halide_type_of<int64_t>()), 9);
  EXPECT_EQ(TmpElementCode(halide_type_t(halide_type_float, 16)), -1);
}

// Dimension 2 is the outermost loop and dimension 3 comes before it in the
// header, whatever the strides in memory.
TEST(TmpFile, LayoutOfHeaderAndSamples) {
  // Interleaved memory holds channels innermost (0, 100, 1, 101, ...), so a plain copy of memory
  // would not pass.
  Halide::Runtime::Buffer<uint16_t> b =
      Halide::Runtime::Buffer<uint16_t>::make_interleaved(2, 2, 2);
  b.for_each_element(
      [&](int x, int y, int c) { b(x, y, c) = static_cast<uint16_t>(x + 10 * y + 100 * c); });
  const std::string path = TempPath();
  ASSERT_TRUE(WriteTmpFile(path, *b.raw_buffer()));
  const std::vector<uint8_t> bytes = ReadAll(path);
  unlink(path.c_str());
  // Twenty header bytes for 2, 2, 1, 2 and code 4, then eight two-byte samples.
  const std::vector<uint8_t> want = {2,  0, 0,  0, 2,   0, 0,   0, 1,   0, 0,   0,
                                     2,  0, 0,  0, 4,   0, 0,   0, 0,   0, 1,   0,
                                     10, 0, 11, 0, 100, 0, 101, 0, 110, 0, 111, 0};
  EXPECT_EQ(bytes, want);
}

TEST(TmpFile, RefusesWhatItCannotWrite) {
  Halide::Runtime::Buffer<uint8_t> b(2, 2);
  // This buffer is writable in the format, so the refusal comes from opening the path.
  EXPECT_FALSE(WriteTmpFile("/nonexistent-dir/x.tmp", *b.raw_buffer()));
  Halide::Runtime::Buffer<uint8_t> five(1, 1, 1, 1, 1);
  const std::string path = TempPath();
  EXPECT_FALSE(WriteTmpFile(path, *five.raw_buffer()));
  unlink(path.c_str());
}

}  // namespace
}  // namespace depth_blur
