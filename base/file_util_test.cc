/*
 * Checks the path and directory helpers against a real tree under /tmp. The fixture gives each of
 * its tests a fresh root with one empty regular file and an emptied log, so that tests can assert
 * exact listings and exact log records. Tables of cases hold each input next to its expected
 * result, and a few tables depend on their order because their cases share the tree. The iterator
 * is driven through its options, failed opens, reopening and the fatal check for reading without
 * an open directory.
 */
#include "base/file_util.h"

#include <errno.h>
#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <string>
#include <vector>

#include "gmock/gmock.h"
#include "gtest/gtest.h"
#include "platform/android/log.h"

namespace {

using ::testing::MatchesRegex;
using ::testing::UnorderedElementsAre;

// stat follows symbolic links, so a link to a directory counts as one. A path that does not exist
// gives false.
bool IsDirectory(const std::string& path) {
  struct stat status;
  return stat(path.c_str(), &status) == 0 && S_ISDIR(status.st_mode);
}

// A fresh directory per test holding a regular file "f"; removed afterwards.
class FileUtilTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp overwrites the six X's in place, so the pattern must be a writable array and root_
    // is taken from it only after the call.
    char pattern[] = "/tmp/file_util_test_XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    root_ = pattern;
    int fd = open((root_ + "/f").c_str(), O_CREAT | O_WRONLY, 0600);
    ASSERT_GE(fd, 0);
    close(fd);
    // Tests assert exact record counts, which need a log emptied of whatever ran before.
    android_log::Clear();
  }
  void TearDown() override { ASSERT_EQ(system(("rm -rf '" + root_ + "'").c_str()), 0); }

  std::string root_;
};

TEST_F(FileUtilTest, RecursivelyCreateDir) {
  ASSERT_EQ(mkdir((root_ + "/a").c_str(), 0700), 0);
  struct Case {
    std::string path;
    bool result;
    bool is_directory;
  } cases[] = {
      {root_ + "/a/b/c", true, true},  // Missing b and c are made under a.
      {root_ + "/a/b/c", true, true},  // Already there.
      {root_ + "/d/", true, true},     // Trailing slash.
      {root_ + "/e//g", true, true},   // Doubled slash.
      {root_ + "/f/x", false, false},  // Under a regular file.
      {root_ + "/f", false, false},    // The file itself is no directory.
      {"", true, false},
      {".", true, true},
      {"/", true, true},
  };
  // The cases run in order on one tree: the second finds the a/b/c that the first one made.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    EXPECT_EQ(RecursivelyCreateDir(c.path), c.result);
    // The empty path counts as existing for the helper but names nothing stat could find, so only
    // its return value is checked.
    if (!c.path.empty()) {
      EXPECT_EQ(IsDirectory(c.path), c.is_directory);
    }
  }
}

TEST_F(FileUtilTest, RecursivelyCreateDirRelativePath) {
  char saved[4096];
  ASSERT_NE(getcwd(saved, sizeof(saved)), nullptr);
  // The working directory belongs to the whole process, so it is restored before the results are
  // checked, through absolute paths.
  ASSERT_EQ(chdir(root_.c_str()), 0);
  EXPECT_TRUE(RecursivelyCreateDir("r/s"));
  EXPECT_TRUE(RecursivelyCreateDir("t"));
  ASSERT_EQ(chdir(saved), 0);
  EXPECT_TRUE(IsDirectory(root_ + "/r/s"));
  EXPECT_TRUE(IsDirectory(root_ + "/t"));
}

TEST_F(FileUtilTest, ListDirectory) {
  ASSERT_TRUE(RecursivelyCreateDir(root_ + "/sub"));
  // The system returns entries in no fixed order, so the comparison ignores it.
  EXPECT_THAT(ListDirectory(root_), UnorderedElementsAre(".", "..", "f", "sub"));
  EXPECT_TRUE(ListDirectory(root_ + "/missing").empty());
  EXPECT_TRUE(ListDirectory(root_ + "/f").empty());
}

TEST(StringReplaceAllTest, Cases) {
  struct Case {
    const char* text;
    const char* pattern;
    const char* replacement;
    const char* expected;
  } cases[] = {
      {"aaa", "aa", "b", "ba"}, {"aaaa", "aa", "b", "bb"},  {"a.b.c", ".", "::", "a::b::c"},
      {"abc", "", "x", "abc"},  {"abc", "d", "x", "abc"},   {"abc", "abc", "", ""},
      {"", "a", "b", ""},       {"xax", "a", "aa", "xaax"},  // The replacement is not scanned
                                                             // again.
      {"ab", "abc", "x", "ab"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(StringReplaceAll(c.text, c.pattern, c.replacement), c.expected)
        << c.text << " / " << c.pattern << " / " << c.replacement;
  }
}

// Copies each name at once, since an entry is valid only until the next call. Null ends the loop
// both at the end and on a read error, so callers tell the two apart with HasError.
std::vector<std::string> Walk(DirectoryIterator* it) {
  std::vector<std::string> names;
  while (const struct dirent* entry = it->NextSubdirectory()) names.push_back(entry->d_name);
  return names;
}

TEST_F(FileUtilTest, IteratorOptions) {
  ASSERT_TRUE(RecursivelyCreateDir(root_ + "/x"));
  ASSERT_TRUE(RecursivelyCreateDir(root_ + "/y"));
  // The link leads to a directory, but its own entry type is link, so no case expects it.
  ASSERT_EQ(symlink((root_ + "/x").c_str(), (root_ + "/link").c_str()), 0);
  struct Case {
    uint32_t options;
    std::vector<std::string> expected;
  } cases[] = {
      {DirectoryIterator::kDirectories | DirectoryIterator::kSkipDots, {"x", "y"}},
      {DirectoryIterator::kDirectories, {".", "..", "x", "y"}},
      {DirectoryIterator::kSkipDots, {}},
      {0, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.options);
    DirectoryIterator it;
    ASSERT_TRUE(it.Open(root_, c.options));
    std::vector<std::string> names = Walk(&it);
    // The expected lists are in byte order, where "." comes before ".." and both come before
    // letters.
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, c.expected);
    EXPECT_FALSE(it.HasError());
    // Reading past the end is no error either.
    EXPECT_EQ(it.NextSubdirectory(), nullptr);
    EXPECT_FALSE(it.HasError());
  }
  EXPECT_TRUE(android_log::Records().empty());
}

TEST_F(FileUtilTest, OpenFailureIsRecordedAndLogged) {
  const std::string missing = root_ + "/missing";
  DirectoryIterator it;
  EXPECT_FALSE(it.Open(missing, DirectoryIterator::kDirectories));
  EXPECT_TRUE(it.HasError());
  EXPECT_EQ(it.error(), ENOENT);
  auto records = android_log::Records();
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0].priority, ANDROID_LOG_ERROR);
  // The source line number may change, hence the pattern. The path has only letters, digits,
  // underscores and slashes, so it can stand in the expression unescaped.
  EXPECT_THAT(records[0].text, MatchesRegex("file_util\\.cc:[0-9]+ Error opening directory '" +
                                            missing + "': No such file or directory\n"));

  android_log::Clear();
  // The silent variant still records errno: on the same iterator ENOENT gives way to ENOTDIR,
  // while the log stays empty.
  EXPECT_FALSE(it.OpenSilently(root_ + "/f", DirectoryIterator::kDirectories));
  EXPECT_EQ(it.error(), ENOTDIR);
  EXPECT_TRUE(android_log::Records().empty());

  // A later successful open clears the error and reads the new directory.
  EXPECT_TRUE(it.OpenSilently(root_, DirectoryIterator::kDirectories));
  EXPECT_FALSE(it.HasError());
  EXPECT_NE(it.NextSubdirectory(), nullptr);
}

TEST_F(FileUtilTest, ReopenClosesThePreviousDirectory) {
  ASSERT_TRUE(RecursivelyCreateDir(root_ + "/only"));
  DirectoryIterator it;
  // 3 is kDirectories | kSkipDots. The root contains "only", which itself has no subdirectories,
  // so an empty walk shows that reading moved to the second directory.
  ASSERT_TRUE(it.Open(root_, 3));
  ASSERT_TRUE(it.Open(root_ + "/only", 3));
  EXPECT_TRUE(Walk(&it).empty());
  it.Close();
  // Closing a closed iterator must do nothing; the destructor closes once more after this.
  it.Close();
}

TEST(DirectoryIteratorDeathTest, NextWithoutOpenDirectory) {
  DirectoryIterator it;
  // EXPECT_DEATH runs the call in a child process, so the iterator lives on here for the failed
  // open, which must leave it without a directory too.
  EXPECT_DEATH(it.NextSubdirectory(), "Check failed: dir_ != nullptr ");
  EXPECT_FALSE(it.OpenSilently("/nonexistent-directory-for-test", 3));
  EXPECT_DEATH(it.NextSubdirectory(), "Check failed: dir_ != nullptr ");
}

// Only regular files are read, and never more than the caller allows: a
// directory or an endless device gives false at once.
TEST_F(FileUtilTest, ReadRegularFile) {
  const std::string data = root_ + "/data";
  int fd = open(data.c_str(), O_CREAT | O_WRONLY, 0600);
  ASSERT_GE(fd, 0);
  // The zero byte in the middle would cut the data short if it were handled as a C string. With
  // seven bytes, a limit of 7 accepts the file and 6 refuses it whole.
  ASSERT_EQ(write(fd, "abc\0def", 7), 7);
  close(fd);
  struct Case {
    std::string path;
    size_t max_bytes;
    bool ok;
    std::string want;
  };
  const Case cases[] = {
      {data, 7, true, std::string("abc\0def", 7)},
      {data, 6, false, ""},
      {root_ + "/f", 0, true, ""},
      {root_, 1 << 20, false, ""},
      {"/dev/zero", 1 << 20, false, ""},
      {root_ + "/missing", 1 << 20, false, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    // Old content must be gone after success and failure alike.
    std::string bytes = "old";
    EXPECT_EQ(ReadRegularFile(c.path, c.max_bytes, &bytes), c.ok);
    EXPECT_EQ(bytes, c.want);
  }
}

}  // namespace
