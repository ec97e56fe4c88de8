/*
 * Tests the leak checker with made-up measuring functions, and the file parsers with small files
 * written to a temporary directory. The fixture creates that directory and clears the log for each
 * test, then removes the directory afterwards. Results are checked both as returned numbers and as
 * log lines, because several rules show only in what is logged.
 */
#include "system/utils/memory_checker.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "platform/android/log.h"
#include "system/comm/comm_test_util.h"

namespace mosaro {
namespace {

using quarn_test::Logged;

constexpr int kWarning = 5, kError = 6;

class MemoryCheckerTest : public ::testing::Test {
 protected:
  MemoryCheckerTest() {
    android_log::Clear();
    // mkdtemp replaces the X characters in place, so this has to be a writable array and not a
    // pointer to a literal.
    char dir[] = "/tmp/memory_checkerXXXXXX";
    dir_ = mkdtemp(dir);
  }
  ~MemoryCheckerTest() override { std::filesystem::remove_all(dir_); }
  std::string Write(const std::string& name, const std::string& text) {
    const std::string path = dir_ + "/" + name;
    std::ofstream(path) << text;
    return path;
  }
  std::string dir_;
};

TEST_F(MemoryCheckerTest, GrowthBeyondTheToleranceIsReported) {
  // The first two rows sit on either side of the 4096-byte tolerance for system memory; the third
  // shows that ION memory has none, as one byte is enough.
  struct Case {
    uint64_t sys_growth, ion_growth;
    bool sys_warned, ion_warned;
  } cases[] = {
      {4096, 0, false, false}, {4097, 0, true, false}, {0, 1, false, true}, {0, 0, false, false}};
  for (const Case& t : cases) {
    SCOPED_TRACE(std::to_string(t.sys_growth) + " / " + std::to_string(t.ion_growth));
    // Declared before the checker because its destructor calls the lambdas, which refer to these
    // variables; they must be destroyed after it.
    uint64_t sys = 100000, ion = 5000;
    ScopedMemoryLeakChecker checker(
        "stage", [&] { return sys; }, [&] { return ion; });
    sys += t.sys_growth;
    ion += t.ion_growth;
    // The previous round's checker also logged from its destructor. Clearing here leaves only the
    // lines of the Check below.
    android_log::Clear();
    MemoryReport report;
    checker.Check(&report);
    EXPECT_EQ(report.sys_memory_bytes_at_start, 100000u);
    EXPECT_EQ(report.ion_memory_bytes_at_start, 5000u);
    EXPECT_EQ(report.sys_memory_bytes_now, 100000 + t.sys_growth);
    EXPECT_EQ(report.ion_memory_bytes_now, 5000 + t.ion_growth);
    EXPECT_EQ(Logged(kWarning, "ScopedMemoryLeakChecker: stage " + std::to_string(t.sys_growth) +
                                   " bytes sys memory potentially leaked, currently using " +
                                   std::to_string(100000 + t.sys_growth) + " bytes"),
              t.sys_warned);
    EXPECT_EQ(Logged(kWarning, "ScopedMemoryLeakChecker: stage " + std::to_string(t.ion_growth) +
                                   " bytes ion memory potentially leaked, currently using " +
                                   std::to_string(5000 + t.ion_growth) + " bytes"),
              t.ion_warned);
  }
  // The destructor checks once more.
  uint64_t ion = 0;
  {
    ScopedMemoryLeakChecker checker(
        "scope", [] { return uint64_t{0}; }, [&] { return ion; });
    // Grown after the start figure was taken as 0, and cleared of older lines next, so the warning
    // expected below can come only from the destructor at the end of the block.
    ion = 10;
    android_log::Clear();
  }
  EXPECT_TRUE(Logged(kWarning, "ScopedMemoryLeakChecker: scope 10 bytes ion memory"));
}

TEST_F(MemoryCheckerTest, SysMemoryIsTheResidentSetInPages) {
  // 300 is the second field; the 1000 before it is the program size and must not be used.
  EXPECT_EQ(SysMemoryBytesFrom(Write("statm", "1000 300 20 1 0 50 0\n")), 300u * 4096);
  EXPECT_EQ(SysMemoryBytesFrom(dir_ + "/missing"), 0u);
  EXPECT_TRUE(Logged(kError, "Could not get sys memory usage"));
  EXPECT_GT(SysMemoryBytes(), 0u);  // this process's own
}

TEST_F(MemoryCheckerTest, CarveoutTotal) {
  // Two total lines show that the first one wins: 1048576 and not 7.
  EXPECT_EQ(IonCarveoutBytes(Write("carveout",
                                   "          client   pid   size\n"
                                   "          total      1048576\n"
                                   "          total      7\n")),
            1048576u);
  EXPECT_FALSE(Logged(kError, "Could not get ion memory usage"));
  // "total" with fewer leading blanks is no total line.
  EXPECT_EQ(IonCarveoutBytes(Write("other", "  total 5\n")), 0u);
  EXPECT_TRUE(Logged(kError, "Could not get ion memory usage"));
}

TEST_F(MemoryCheckerTest, ClientFilesOfTheCallingThread) {
  const std::string header =
      "       heap_name:    size_in_bytes :  handle refcount :       buffer\n";
  // Both files belong to thread 1234, and their sizes are hexadecimal: 4096 + 16 from this one and
  // 1 from the next, 4113 in all. The next file's line also shows that two fields are enough.
  Write("1234-7", header + "carveout 1000 1 1\nsystem 10 2 1\n");
  Write("1234-12", header + "carveout 1\n");
  // In turn: no digits after the dash, another thread's id, no dash, and nothing after the dash.
  // Counting any of them would add 0xffff to the sum.
  for (const char* ignored : {"1234-x", "12345-7", "1234", "1234-"})
    Write(ignored, header + "carveout ffff\n");
  EXPECT_EQ(IonClientBytes(dir_, 1234), 0x1000u + 0x10 + 0x1);
  // The newline is cut off because getline drops it before the line is logged.
  EXPECT_TRUE(Logged(kWarning, "ION memory usage: '" + header.substr(0, header.size() - 1)));
  EXPECT_TRUE(Logged(kWarning, "ION memory usage: 'carveout 1000 1 1'"));
  EXPECT_EQ(IonClientBytes(dir_, 99), 0u);  // no file of that thread

  // An unknown first line voids the whole measurement, reported once.
  Write("1234-8", "heap size\ncarveout 1000\n");
  android_log::Clear();
  // The directory order is not fixed, so the two good files may be summed before the bad one is
  // met; the result is 0 either way.
  EXPECT_EQ(IonClientBytes(dir_, 1234), 0u);
  // The report is made once per process, so this holds only if no earlier test in the same process
  // has met an unknown header.
  EXPECT_TRUE(Logged(kError, "ION memory client format unknown: 'heap size'"));
  android_log::Clear();
  EXPECT_EQ(IonClientBytes(dir_, 1234), 0u);
  EXPECT_FALSE(Logged(kError, "ION memory client format unknown"));
}

}  // namespace
}  // namespace mosaro
