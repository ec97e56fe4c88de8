/*
 * Tests the per-thread slot lookups, the signal decisions, the /proc reader, the memory-map dump
 * and the bounded buffer. Slot tests that start threads join them before judging the outcome, so
 * thread-exit destructors have finished by then. The signal tests change the library's global
 * settings and put the defaults back at the end, since other tests in the process read the same
 * variables. The memory-map test maps real files and gathers the dump through Collect.
 */
#include <fcntl.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <thread>
#include <vector>

#include "base/per_thread.h"
#include "base/thread_support_per_thread.h"
#include "base/thread_support_proc_files.h"
#include "base/thread_support_signals.h"
#include "gtest/gtest.h"
#include "util/testing/scratch_dir.h"

namespace base {
namespace {

// A plain int is enough: the test reads it after joining the thread whose exit increments it. Its
// address also serves as a recognizable non-null slot value.
int g_destroyed = 0;
void CountDestroy(void*) { ++g_destroyed; }

TEST(PerThreadLookupTest, ReadingFormCreatesNothing) {
  const int offset = PerThread::AllocateSlot(&CountDestroy);
  g_destroyed = 0;
  // A fresh thread is needed because the test's own thread may already have an array.
  std::thread([offset] {
    EXPECT_EQ(nullptr, PerThread::ReadSlot(offset));
    EXPECT_EQ(nullptr, pthread_getspecific(::PerThread::key()));  // still no array
    *PerThread::GetSlots(offset) = &g_destroyed;
    EXPECT_EQ(&g_destroyed, PerThread::ReadSlot(offset));
  }).join();
  EXPECT_EQ(1, g_destroyed);  // the slot's destructor ran at thread exit
}

TEST(PerThreadLookupTest, OffsetAddressesTheSlotOfItsIndex) {
  // Slots are handed out lowest first, so the next raw index tells this one's.
  const int offset = PerThread::AllocateSlot(nullptr);
  // If this slot is number 5, the next raw allocation returns 6 and index is 5. No other slot may
  // be allocated between the two calls.
  const int index = ::PerThread::AllocateSlot(nullptr) - 1;
  ASSERT_GT(index, 0);
  EXPECT_EQ(PerThread::GetSlots(offset), &::PerThread::Slots()[index]);
}

TEST(PerThreadLookupTest, ThreadsSeeTheirOwnSlots) {
  const int offset = PerThread::AllocateSlot(nullptr);
  std::vector<std::thread> threads;
  // Values start at 1 so that an empty slot's null cannot pass for a thread's own value.
  for (intptr_t i = 1; i <= 8; ++i) {
    threads.emplace_back([offset, i] {
      *PerThread::GetSlots(offset) = reinterpret_cast<void*>(i);
      for (int k = 0; k < 1000; ++k) {
        ASSERT_EQ(reinterpret_cast<void*>(i), PerThread::ReadSlot(offset));
      }
    });
  }
  for (auto& t : threads) t.join();
}

TEST(SignalClaimTest, Table) {
  const struct {
    bool claim_switch;
    const char* list;
    const char* module;
    int signal;
    bool allowed;
  } cases[] = {
      {false, "failure,profiling,rtselectserver,stackdump", "stackdump", 30, false},
      {false, "", "hup", 1, true},
      {false, "", "pipe", 13, true},
      {true, "failure,profiling,rtselectserver,stackdump", "stackdump", 30, true},
      {true, "stackdump,-stackdump", "stackdump", 30, false},
      {true, "30", "stackdump", 30, true},
      {true, "-30", "stackdump", 30, false},
      {true, "-pipe", "pipe", 13, false},
      {true, "failure", "stackdump", 30, false},
  };
  // The rows cover a later entry overriding an earlier one, matching by number as well as by name,
  // and a "-" entry denying a module that starts from yes.
  for (const auto& c : cases) {
    signal_settings::signal_claim_switch = c.claim_switch;
    signal_settings::claim_list = c.list;
    EXPECT_EQ(c.allowed, SignalClaimAllowed(c.module, c.signal)) << c.list << " " << c.module;
  }
  signal_settings::signal_claim_switch = false;
  signal_settings::claim_list = "failure,profiling,rtselectserver,stackdump";
  // With the switch off again the claim check already refuses, so the disposition of signal 30 is
  // not consulted.
  EXPECT_FALSE(ShouldInstallSignalHandler("stackdump", 30));
  EXPECT_FALSE(AlternateSignalStacksWanted());
}

TEST(AlternateStackTest, Decisions) {
  // Expects a program without x_cgo_init, whose presence would make the answer true for every
  // signal.
  EXPECT_FALSE(SignalNeedsAlternateStack(30));
  EXPECT_TRUE(SignalNeedsAlternateStack(11));
  signal_settings::on_stack_switch = false;
  EXPECT_FALSE(SignalNeedsAlternateStack(11));
  signal_settings::on_stack_switch = true;
  EXPECT_EQ(65536, AlternateSignalStackSize());
}

TEST(ProcFileTest, ReadsAtMostTheMaximum) {
  // Starts non-empty so that the failed open below shows that the old text is removed.
  std::string out = "old";
  EXPECT_EQ(-1, ReadProcFileToString("/proc/%d/no-such-file", 0, 1024, &out));
  EXPECT_EQ("", out);
  EXPECT_EQ(10, ReadProcFileToString("/proc/%d/maps", 0, 10, &out));
  EXPECT_EQ(10u, out.size());
  // The arguments in cmdline are separated by NUL bytes, so comparing the count with size() also
  // checks that the text is not cut at the first one.
  const int n = ReadProcFileToString("/proc/%d/cmdline", 0, 1 << 16, &out);
  EXPECT_GT(n, 0);
  EXPECT_EQ(static_cast<size_t>(n), out.size());
}

// Copies each line into the vector, because DumpMemoryMap reuses its line buffer.
void Collect(const char* line, void* data) {
  static_cast<std::vector<std::string>*>(data)->push_back(line);
}

TEST(MemoryMapTest, BuildDirectoryWrittenOnceAndReplaced) {
  const util::ScratchDir root("maps");
  ASSERT_FALSE(root.path().empty());
  // The name ends in "-opt" so that paths below it contain "-opt/", the marker DumpMemoryMap looks
  // for.
  const std::string dir = root.File("tree-opt");
  ASSERT_EQ(0, mkdir(dir.c_str(), 0700));
  ASSERT_EQ(0, mkdir((dir + "/lib").c_str(), 0700));
  std::vector<void*> maps;
  for (const char* name : {"/lib/one.so", "/lib/two.so"}) {
    const std::string path = dir + name;
    const int fd = open(path.c_str(), O_CREAT | O_RDWR, 0700);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(0, ftruncate(fd, 8192));
    // PROT_EXEC gets the mapping past the dump's filter. Offset 0 keeps the "(@...)" suffix off,
    // so the lines end right after the file name, as the searches below expect.
    void* p = mmap(nullptr, 8192, PROT_READ | PROT_EXEC, MAP_PRIVATE, fd, 0);
    // The mapping stays valid after its descriptor is closed.
    close(fd);
    if (p == MAP_FAILED) GTEST_SKIP() << "no executable mappings under /tmp";
    maps.push_back(p);
  }
  std::vector<std::string> lines;
  DumpMemoryMap(&Collect, &lines);
  ASSERT_FALSE(lines.empty());
  EXPECT_EQ("--- Memory map: ---\n", lines[0]);
  int build_lines = 0, one = -1, two = -1, build_at = -1;
  for (int i = 0; i < static_cast<int>(lines.size()); ++i) {
    if (lines[i] == "  build=" + dir + "\n") {
      ++build_lines;
      build_at = i;
    }
    if (lines[i].find(": $build/lib/one.so\n") != std::string::npos) one = i;
    if (lines[i].find(": $build/lib/two.so\n") != std::string::npos) two = i;
    EXPECT_EQ(std::string::npos, lines[i].find(dir + "/lib")) << lines[i];
  }
  // The line would be written again only if a mapping from another build directory came between
  // the two files.
  EXPECT_EQ(1, build_lines);
  ASSERT_GE(one, 0);
  ASSERT_GE(two, 0);
  EXPECT_LT(build_at, std::min(one, two));
  for (void* p : maps) munmap(p, 8192);
}

TEST(BoundedTextBufferTest, NeverOverflows) {
  char storage[8];
  BoundedTextBuffer buffer(storage, sizeof(storage));
  buffer.Appendf("%s", "abc");
  // Four bytes are left before the final NUL, so "1234" fits and "56" is dropped.
  buffer.Appendf("%d", 123456);
  EXPECT_STREQ("abc1234", buffer.text());
  // Only the NUL's byte is left, so Appendf returns at once and the length stays 7.
  buffer.Appendf("more");
  EXPECT_EQ(7u, buffer.length());
}

}  // namespace
}  // namespace base
