/*
 * Tests the maps reader and the memory locking built on it. Most tests write a maps file of their
 * own under a temporary root and point the global procfs_prefix at it, so that the iterator and
 * LockMappings see chosen mappings. A recording wrapper stands in for mlock there, while the style
 * test does real locking through RunInChild. The prefix and the excluded ranges are process-wide,
 * so the tests that change them also clear them.
 */
#include "base/proc_maps.h"

#include <errno.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "base/init.h"
#include "base/mlock.h"
#include "base/testing/child_process.h"

namespace base {
namespace {

using base_testing::RunInChild;

TEST(FormatProcPath, PrefixIsTextNotAFormat) {
  const struct {
    const char* prefix;
    const char* format;
    int pid;
    std::string expected;
  } kCases[] = {
      {"", "/proc/%d/task/%d/maps", 12, "/proc/12/task/12/maps"},
      {"/root", "/proc/%d/task/%d/maps", 12, "/root/proc/12/task/12/maps"},
      // A '%' in the setting stays a '%' (read as a format it would consume arguments).
      {"/t%s%n", "/proc/%d/task/%d/maps", 7, "/t%s%n/proc/7/task/7/maps"},
      {"/root", "/sys/%d/%d", 3, "/sys/3/3"},  // only /proc paths get the prefix
      {"", "/proc/%d/x", 0, "/proc/" + std::to_string(getpid()) + "/x"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.prefix);
    proc_settings::procfs_prefix = c.prefix;
    char buf[128];
    FormatProcPath(c.format, c.pid, buf, sizeof(buf));
    EXPECT_EQ(std::string(buf), c.expected);
  }
  // "/proc/1/maps" alone fits into 64 bytes, so the first length check passes; with the prefix it
  // is 212 characters, and the second check is the one that must be fatal.
  proc_settings::procfs_prefix = std::string(200, 'p');
  char small[64];
  EXPECT_DEATH(FormatProcPath("/proc/%d/maps", 1, small, sizeof(small)), "Check failed");
  // The death test ran in a child process, so the long prefix is still set here and would spoil
  // later tests.
  proc_settings::procfs_prefix.clear();
}

// Writes a maps file for this process under a temporary root and points
// procfs_prefix at it.
class FakeMapsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp replaces the X's in place, so this has to be a writable array.
    char dir[] = "/tmp/procmapsXXXXXX";
    ASSERT_NE(mkdtemp(dir), nullptr);
    root_ = dir;
    // The tests open iterators with pid 0, which means this process, so the fake path must carry
    // its real id.
    const std::string pid = std::to_string(getpid());
    const std::string task = root_ + "/proc/" + pid + "/task/" + pid;
    ASSERT_EQ(std::system(("mkdir -p " + task).c_str()), 0);
    maps_path_ = task + "/maps";
    proc_settings::procfs_prefix = root_;
  }
  void TearDown() override {
    proc_settings::procfs_prefix.clear();
    std::system(("rm -rf " + root_).c_str());
  }
  // The temporary stream is closed at the end of the statement, so the text is on file before a
  // test opens it.
  void WriteMaps(const std::string& text) { std::ofstream(maps_path_) << text; }

  std::string root_;
  std::string maps_path_;
};

// Holds strings rather than pointers, because the iterator overwrites its flags and name on later
// calls. ReadAll fills it by position, so the order of the members matters.
struct Mapping {
  uint64_t start, end, offset, dev;
  int64_t inode;
  std::string flags, name;
};

std::vector<Mapping> ReadAll() {
  std::vector<Mapping> out;
  ProcMapsIterator it(0);
  EXPECT_TRUE(it.Valid());
  uint64_t start, end, offset, dev;
  int64_t inode;
  char* flags;
  char* name;
  while (it.Next(&start, &end, &flags, &offset, &inode, &name, &dev)) {
    out.push_back({start, end, offset, dev, inode, flags, name});
  }
  return out;
}

TEST_F(FakeMapsTest, ParsesFieldsSkipsBadLinesAndJoinsSplitReads) {
  std::string text =
      "00400000-00452000 r-xp 00000000 08:02 173521      /usr/bin/prog\n"
      "not a maps line\n"
      "7f0000000000-7f0000001000 rw-p 00000000 00:00 0\n"
      "00651000-00652000 ---p 00051000 1234:567 173521 /usr/bin/prog\n";
  // Pad with well-formed lines until the next line straddles the first read.
  std::string filler_name(60, 'f');
  int fillers = 0;
  // The four lines above take 190 bytes and each filler 102, so 48 fillers bring the text to 5086.
  // The first fill takes 5119 bytes, which leaves only 33 bytes of the long line in the buffer,
  // and the rest must be joined on after the move to the front.
  while (text.size() < ProcMapsIterator::kBufferSize - 40) {
    text += "10000000-10001000 r--p 00000000 00:00 1 /" + filler_name + "\n";
    ++fillers;
  }
  const std::string long_name = "/lib/" + std::string(200, 'x') + ".so";
  text += "20000000-20002000 r-xp 00001000 08:01 99 " + long_name + "\n";
  WriteMaps(text);

  const std::vector<Mapping> maps = ReadAll();
  // Three of the first four lines parse; the bad one must vanish without ending the iteration.
  ASSERT_EQ(maps.size(), 3u + fillers + 1);
  EXPECT_EQ(maps[0].start, 0x400000u);
  EXPECT_EQ(maps[0].end, 0x452000u);
  EXPECT_EQ(maps[0].flags, "r-xp");
  EXPECT_EQ(maps[0].inode, 173521);
  // The run of spaces before the name is not part of it.
  EXPECT_EQ(maps[0].name, "/usr/bin/prog");
  EXPECT_EQ(maps[0].dev, makedev(8, 2));
  EXPECT_EQ(maps[1].name, "");  // anonymous
  EXPECT_EQ(maps[2].flags, "---p");
  EXPECT_EQ(maps[2].offset, 0x51000u);
  // Both numbers are too large for the low fields (12 bits for the major, 8 for the minor), so
  // this covers the high parts of the packing as well.
  EXPECT_EQ(maps[2].dev, makedev(0x1234, 0x567));
  EXPECT_EQ(maps.back().name, long_name);
  EXPECT_EQ(maps.back().offset, 0x1000u);
}

TEST_F(FakeMapsTest, MissingFileIsInvalid) {
  // No such directory exists under the root, so opening the maps file fails. TearDown resets the
  // prefix.
  proc_settings::procfs_prefix = root_ + "/nowhere";
  ProcMapsIterator it(0);
  EXPECT_FALSE(it.Valid());
  EXPECT_FALSE(it.Next(nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr));
  std::string error;
  // Uses the real mlock wrapper, but returns before any lock because the iterator is invalid.
  EXPECT_FALSE(MLockWrapper::LockExecutableAll(&error));
  EXPECT_EQ(error, "Invalid ProcMapsIterator; can't mlock anything");
}

// Records each call as {address, length} instead of locking, and can fail on demand.
class RecordingLock : public MLockWrapper {
 public:
  int Lock(const void* address, size_t length) override {
    calls.emplace_back(reinterpret_cast<uintptr_t>(address), length);
    // The call is recorded before this test, so fail_at counts from 1, its default of 0 never
    // matches, and a failing call shows up in the list too.
    if (fail_at == static_cast<int>(calls.size())) {
      errno = ENOMEM;
      return -1;
    }
    return 0;
  }
  std::vector<std::pair<uint64_t, uint64_t>> calls;
  int fail_at = 0;
};

TEST_F(FakeMapsTest, LocksFileBackedAccessibleMappingsFromTheirFirstPage) {
  const uint64_t page = sysconf(_SC_PAGESIZE);
  char line[256];
  std::string text;
  std::snprintf(line, sizeof(line), "%llx-%llx r-xp 00000000 08:02 1 /bin/a\n",
                static_cast<unsigned long long>(page + 0x10),  // mid-page start
                static_cast<unsigned long long>(3 * page));
  text += line;
  text += "7f0000000000-7f0000001000 rw-p 00000000 00:00 0\n";
  text += "7f0000001000-7f0000002000 ---p 00000000 08:02 1 /bin/a\n";
  text += "7f0000002000-7f0000004000 rw-p 00000000 00:00 0 [heap]\n";
  text += "7f0000004000-7f0000008000 r--p 00000000 08:02 2 /lib/b.so\n";
  WriteMaps(text);

  RecordingLock all;
  std::string error;
  ASSERT_TRUE(MLockWrapper::LockMappings(false, &all, &error)) << error;
  // Pairs of start and length, not start and end. The first mapping begins at page + 0x10, so
  // rounding down gives `page` and a length of 2 * page. The anonymous, "---p" and "[heap]" lines
  // must leave no call.
  const std::vector<std::pair<uint64_t, uint64_t>> expected = {{page, 2 * page},
                                                               {0x7f0000004000ull, 0x4000}};
  EXPECT_EQ(all.calls, expected);

  // With nothing excluded both modes lock the same ranges; an excluded range
  // splits the mapping it covers.
  RecordingLock same;
  ASSERT_TRUE(MLockWrapper::LockMappings(true, &same, &error));
  EXPECT_EQ(same.calls, expected);
  // Cuts the middle out of [0x7f0000004000, 0x7f0000008000), leaving 0x1000 bytes before the hole
  // and 0x2000 after it.
  MLockExcludedRanges().insert({0x7f0000005000ull, 0x7f0000006000ull});
  RecordingLock split;
  ASSERT_TRUE(MLockWrapper::LockMappings(true, &split, &error));
  // The set is shared by the whole process, so it is emptied before anything else can use it.
  MLockExcludedRanges().clear();
  const std::vector<std::pair<uint64_t, uint64_t>> split_expected = {
      {page, 2 * page}, {0x7f0000004000ull, 0x1000}, {0x7f0000006000ull, 0x2000}};
  EXPECT_EQ(split.calls, split_expected);

  RecordingLock failing;
  failing.fail_at = 2;
  EXPECT_FALSE(MLockWrapper::LockMappings(false, &failing, &error));
  EXPECT_EQ(failing.calls.size(), 2u);  // stops at the first failure
  // The address is printed in decimal, as std::to_string does; 12 is ENOMEM on Linux, the value
  // the wrapper put into errno.
  EXPECT_EQ(error, "Could not lock page starting at " + std::to_string(0x7f0000004000ull) +
                       ": Cannot allocate memory [12]");
}

TEST(SubtractRanges, CutsEachRangeByTheExcludedOnes) {
  const struct {
    std::vector<AddressRange> ranges;
    std::set<AddressRange> excluded;
    std::vector<AddressRange> expected;
  } kCases[] = {
      {{{10, 20}}, {}, {{10, 20}}},
      {{{10, 20}}, {{12, 14}}, {{10, 12}, {14, 20}}},
      {{{10, 20}}, {{5, 12}, {18, 30}}, {{12, 18}}},
      {{{10, 20}}, {{0, 40}}, {}},
      {{{10, 20}, {30, 40}}, {{15, 35}}, {{10, 15}, {35, 40}}},
      {{{10, 20}}, {{20, 30}, {0, 10}}, {{10, 20}}},  // touching is not overlapping
  };
  // In the last case the set sorts {0, 10} before {20, 30} whatever the order written above, which
  // the early exit in SubtractRanges depends on.
  for (const auto& c : kCases) EXPECT_EQ(SubtractRanges(c.ranges, c.excluded), c.expected);
}

// Reads the amount of locked memory the kernel reports for this process, in kB, or -1 if the line
// is not there. atoi skips the blanks after the colon and stops at the unit.
int VmLckKb() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind("VmLck:", 0) == 0) return std::atoi(line.c_str() + 6);
  }
  return -1;
}

TEST(MLockStyle, StylesLockOrLogAsDocumented) {
  const auto all = RunInChild([] {
    // Taken before the style is applied, so the two numbers show what this call alone locked.
    const int before = VmLckKb();
    ApplyMLockStyle("executable-all");
    std::printf("%d %d\n", before, VmLckKb());
  });
  int before = -1, after = -1;
  ASSERT_EQ(std::sscanf(all.out.c_str(), "%d %d", &before, &after), 2);
  // This is the message LockMappings gives when mlock fails, for example at the process's memory
  // lock limit. The skip returns from the test, so the styles below are not checked then either.
  if (all.err.find("Could not lock page") != std::string::npos) {
    GTEST_SKIP() << "memory locking not permitted here: " << all.err;
  }
  EXPECT_EQ(before, 0);
#if !defined(__SANITIZE_ADDRESS__)
  // AddressSanitizer turns mlock into a no-op (it would pin the shadow).
  EXPECT_GT(after, 0);
#endif
  EXPECT_NE(all.err.find("mlock()-ed "), std::string::npos) << all.err;
  EXPECT_NE(all.err.find(" syscalls."), std::string::npos);

  // Applying these styles must lock nothing and print nothing to the error stream.
  for (const char* style : {"", "none", "startup", "all"}) {
    SCOPED_TRACE(style);
    const std::string s = style;
    const auto none = RunInChild([s] {
      ApplyMLockStyle(s);
      std::printf("%d\n", VmLckKb());
    });
    EXPECT_EQ(none.out, "0\n");
    EXPECT_EQ(none.err, "");
  }

  const auto invalid = RunInChild([] {
    // An unknown style must be reported without ending the process: the printf after it still has
    // to deliver its 0.
    ApplyMLockStyle("everything");
    std::printf("%d\n", VmLckKb());
  });
  EXPECT_EQ(invalid.out, "0\n");
  EXPECT_NE(invalid.err.find("invalid mlock_style value: must be '', 'none', 'startup', 'all', "
                             "'executable', 'executable-all', or 'executable-hot',  not: "
                             "'everything'\n"),
            std::string::npos)
      << invalid.err;
}

}  // namespace
}  // namespace base
