/*
 * Tests the path helpers on small tables of strings and the file functions on real files in a
 * scratch directory. Output strings start as "stale", so a call that left old content behind would
 * be caught, on success and on failure alike.
 */
#include "util/files/file.h"

#include <errno.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include "gtest/gtest.h"
#include "util/testing/scratch_dir.h"

namespace {

// In the last row the two functions differ: plain joining keeps both slashes, a//b, while the
// absolute second part replaces the first.
TEST(FileTest, Paths) {
  struct Case {
    const char *a, *b, *join, *respect;
  } cases[] = {
      {"a", "b", "a/b", "a/b"}, {"a/", "b", "a/b", "a/b"}, {"", "b", "b", "b"},
      {"a", "", "a/", "a/"},    {"a", "/b", "a//b", "/b"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(file::JoinPath(c.a, c.b), c.join);
    EXPECT_EQ(file::JoinPathRespectAbsolute(c.a, c.b), c.respect);
  }
  EXPECT_EQ(Basename("dir/file.cfg"), "file.cfg");
  EXPECT_EQ(Basename("file.cfg"), "file.cfg");
  EXPECT_EQ(Basename("dir/"), "");
}

TEST(FileTest, ReadWrite) {
  const util::ScratchDir scratch("file_test_");
  const std::string dir = scratch.path();
  std::string path = file::JoinPath(dir, "file_test_contents");
  // Read in chunks of 65536, 200000 bytes make three full ones and a rest of 3392; the zero byte
  // falls in the third.
  std::string big(200000, 'x');
  big[150000] = '\0';  // Binary-safe and longer than one read chunk.
  ASSERT_TRUE(file::SetContents(path, big, file::Defaults()).ok());
  std::string out = "stale";
  ASSERT_TRUE(file::GetContents(path, &out, file::Defaults()).ok());
  EXPECT_EQ(out, big);
  // Writing nothing still truncates: the 200000 bytes must be gone afterwards.
  ASSERT_TRUE(file::SetContents(path, "", file::Defaults()).ok());
  out = "stale";
  EXPECT_TRUE(file::GetContents(path, &out, file::Defaults()).ok());
  EXPECT_EQ(out, "");
  out = "stale";
  EXPECT_FALSE(file::GetContents(path + ".missing", &out, file::Defaults()).ok());
  EXPECT_EQ(out, "");
  EXPECT_FALSE(file::SetContents(dir + "/no/such/dir/f", "x", file::Defaults()).ok());
}

// Only regular files are read: an endless device or a FIFO without a writer
// is refused at once, also behind a link; a size limit refuses larger files.
TEST(FileTest, RefusesWhatIsNotARegularFileOrTooLarge) {
  const util::ScratchDir scratch("file_test_");
  // The paths below are built from this one, so an empty path would put them in the root
  // directory.
  ASSERT_FALSE(scratch.path().empty());
  const std::string dir = scratch.path();
  const std::string fifo = dir + "/fifo", zero_link = dir + "/zero", regular = dir + "/regular",
                    regular_link = dir + "/regular_link";
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  ASSERT_EQ(symlink("/dev/zero", zero_link.c_str()), 0);
  ASSERT_TRUE(file::SetContents(regular, "12345", file::Defaults()).ok());
  ASSERT_EQ(symlink(regular.c_str(), regular_link.c_str()), 0);
  file::Options four;
  // The file holds 5 bytes, so limits of 4 and 5 test both sides of the bound: a file exactly at
  // the limit is read.
  four.max_size = 4;
  file::Options five;
  five.max_size = 5;
  const struct {
    std::string path;
    file::Options options;
    int error;  // 0: read
    std::string message;
  } cases[] = {
      {"/dev/zero", file::Defaults(), EINVAL, "not a regular file: /dev/zero"},
      {zero_link, file::Defaults(), EINVAL, "not a regular file: " + zero_link},
      {fifo, file::Defaults(), EINVAL, "not a regular file: " + fifo},
      {dir, file::Defaults(), EINVAL, "not a regular file: " + dir},
      {regular, four, EFBIG, "larger than 4 bytes: " + regular},
      {regular, five, 0, ""},
      {regular_link, file::Defaults(), 0, ""},
  };
  for (const auto& c : cases) {
    std::string out = "stale";
    // A call that opened the FIFO in blocking mode would hang here, since nothing writes to it.
    util::Status status = file::GetContents(c.path, &out, c.options);
    EXPECT_EQ(status.ok(), c.error == 0) << c.path;
    if (c.error == 0) {
      EXPECT_EQ(out, "12345");
      continue;
    }
    EXPECT_EQ(status.error_code(), c.error) << c.path;
    EXPECT_EQ(status.message(), c.message);
    EXPECT_EQ(out, "");
  }
}

}  // namespace
