#include "util/files/file.h"

#include <stdlib.h>

#include "gtest/gtest.h"

namespace {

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
  std::string dir = testing::TempDir();
  std::string path = file::JoinPath(dir, "file_test_contents");
  std::string big(200000, 'x');
  big[150000] = '\0';  // Binary-safe and longer than one read chunk.
  ASSERT_TRUE(file::SetContents(path, big, file::Defaults()).ok());
  std::string out = "stale";
  ASSERT_TRUE(file::GetContents(path, &out, file::Defaults()).ok());
  EXPECT_EQ(out, big);
  ASSERT_TRUE(file::SetContents(path, "", file::Defaults()).ok());
  out = "stale";
  EXPECT_TRUE(file::GetContents(path, &out, file::Defaults()).ok());
  EXPECT_EQ(out, "");
  out = "stale";
  EXPECT_FALSE(file::GetContents(path + ".missing", &out, file::Defaults()).ok());
  EXPECT_EQ(out, "");
  EXPECT_FALSE(file::SetContents(dir + "/no/such/dir/f", "x", file::Defaults()).ok());
}

}  // namespace
