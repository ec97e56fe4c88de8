/*
 * Tests device buffers through their public calls: which memory a request ends up in, locking and
 * mapping, sharing, deletion at once or behind a device's queue, and the fatal checks on misuse.
 * The fixture installs a recording ION fake before each test, so a test can inject a failure and
 * then read back which heaps and flags were requested. IonHeapTest reruns that setup with the
 * modern ION interface in place of the legacy one. Flags, the session's allocator and the live
 * counts are shared by the whole process, so tests compare counts with a value taken beforehand.
 */
#include "host_sw/api/device_buffer.h"

#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <functional>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "base/commandlineflags.h"
#include "gtest/gtest.h"
#include "hardware/lib/ion/ion.h"
#include "host_sw/api/device.h"
#include "host_sw/api/device_buffer_ion.h"
#include "host_sw/api/memory_allocator.h"
#include "host_sw/api/session.h"
#include "host_sw/api/testing/log_records.h"
#include "host_sw/api/testing/recording_ion.h"
#include "platform/android/log.h"

DECLARE_bool(ion_device_buffer_hack);
DECLARE_bool(osk_force_malloc);

namespace {

using osk_testing::CountLogged;
using osk_testing::InstallRecordingIon;
using osk_testing::RecordingIon;

// Counts the entries of /proc/self/fd, where each open descriptor is listed by number. With 0, 1
// and 2 open, opendir adds one more, the loop counts 4 and the result is 3. Names starting with a
// dot are the directory's own entries and are skipped.
int OpenDescriptorCount() {
  int n = 0;
  DIR* dir = opendir("/proc/self/fd");
  while (dirent* entry = readdir(dir)) {
    if (entry->d_name[0] != '.') ++n;
  }
  closedir(dir);
  return n - 1;  // the directory's own descriptor
}

class DeviceBufferTest : public ::testing::Test {
 protected:
  // The fake's default: the legacy ION interface.
  void SetUp() override {
    ion_internal::ResetInterfaceGeneration();
    // modern() is virtual and SetUp runs on the finished object, so a derived fixture chooses the
    // interface by overriding it.
    ion_ = &InstallRecordingIon(modern());
    ion_->ResetFailures();
    android_log::Clear();
  }
  virtual bool modern() const { return false; }

  // Returns null when creation fails, since EXPECT_EQ records the failure without stopping. The
  // caller has to delete the buffer.
  OskDeviceBufferHandle Create(uint64_t size, int32_t flags = 0) {
    OskDeviceBufferHandle handle = nullptr;
    EXPECT_EQ(OskQuarnCreateDeviceBufferSimple(size, flags, &handle), OSK_SUCCESS);
    return handle;
  }

  RecordingIon* ion_ = nullptr;
};

// One request and its expected outcome; `type` is null where creation is refused and there is no
// buffer to ask.
struct CreationCase {
  uint64_t size;
  int32_t flags;
  bool ion_hack;
  OskError error;
  const char* type;
};

TEST_F(DeviceBufferTest, CreationTable) {
  // The first two rows sit on either side of the size limit: with the ION flag on, 1024 bytes
  // still come from the heap and 1025 from ION. The third row shows that the flag, not the size
  // alone, sends a buffer to ION. The last row leaves the flag on for the tests that follow.
  const CreationCase cases[] = {
      {1024, 0, true, OSK_SUCCESS, "malloc"},
      {1025, 0, true, OSK_SUCCESS, "ion"},
      {1025, 0, false, OSK_SUCCESS, "malloc"},
      // The malloc path refuses flags; the ION path does not look at them.
      {16, 1, true, OSK_INVALID_ARGUMENT, nullptr},
      {4096, 1, true, OSK_SUCCESS, "ion"},
  };
  for (const CreationCase& c : cases) {
    FLAGS_ion_device_buffer_hack = c.ion_hack;
    const size_t live = osk_internal::LiveDeviceBufferCount();
    OskDeviceBufferHandle handle = nullptr;
    ASSERT_EQ(OskQuarnCreateDeviceBufferSimple(c.size, c.flags, &handle), c.error) << c.size;
    if (c.error != OSK_SUCCESS) {
      // A refused request must leave neither a handle nor a registered buffer behind.
      EXPECT_EQ(handle, nullptr);
      EXPECT_EQ(osk_internal::LiveDeviceBufferCount(), live);
      continue;
    }
    EXPECT_EQ(handle->TypeName(), c.type) << c.size;
    EXPECT_EQ(handle->GetSizeBytes(), c.size);
    EXPECT_EQ(osk_internal::LiveDeviceBufferCount(), live + 1);
    EXPECT_EQ(OskQuarnDeleteDeviceBuffer(handle), OSK_SUCCESS);
    EXPECT_EQ(osk_internal::LiveDeviceBufferCount(), live);
  }
}

TEST_F(DeviceBufferTest, IonHackFlagIsSetFromTheCommandLine) {
  const char* args[] = {"test", "--ion_device_buffer_hack=false"};
  int argc = 2;
  char** argv = const_cast<char**>(args);
  base::ParseCommandLineFlags(&argc, &argv, false);
  // 1025 bytes would go to ION with the flag on, so a malloc buffer proves that the parsed value
  // took effect.
  OskDeviceBufferHandle handle = Create(1025);
  EXPECT_EQ(handle->TypeName(), "malloc");
  OskQuarnDeleteDeviceBuffer(handle);
  // The flag belongs to the process and not to the fixture, so it is put back by hand.
  FLAGS_ion_device_buffer_hack = true;
}

TEST_F(DeviceBufferTest, ForceMallocIgnoresAllocatorAlignmentAndHeap) {
  FLAGS_osk_force_malloc = true;
  // A working allocator is at hand, so a malloc buffer below is due to the flag and not to the
  // lack of ION.
  OskMemoryAllocator* allocator = GetSessionMemoryAllocator();
  ASSERT_NE(allocator, nullptr);
  for (OskMemoryAllocator* a : {allocator, static_cast<OskMemoryAllocator*>(nullptr)}) {
    // 3 is not a power of two and an aligned allocation would refuse it; success shows that the
    // alignment is not used on this path.
    for (uint32_t alignment : {64u, 3u}) {
      OskDeviceBufferHandle handle = nullptr;
      ASSERT_EQ(OskQuarnCreateDeviceBufferManaged(a, 4096, alignment, 2, 2, &handle), OSK_SUCCESS);
      EXPECT_EQ(handle->TypeName(), "malloc");
      OskQuarnDeleteDeviceBuffer(handle);
    }
  }
  EXPECT_TRUE(ion_->allocations().empty());
}

TEST_F(DeviceBufferTest, FailedIonAllocationLeavesTheHandleAndCountsAlone) {
  ion_->SetFailure(fake_ion::kIocAllocLegacy, ENOMEM);
  const size_t live = osk_internal::LiveDeviceBufferCount();
  const uint64_t ion_bytes = osk_internal::DeviceBufferIon::current_allocation_bytes();
  // A made-up non-null value that is never dereferenced. If the failing call wrote anything to the
  // handle, even null, the comparison below would notice.
  OskDeviceBufferHandle handle = reinterpret_cast<OskDeviceBufferHandle>(0x1234);
  EXPECT_EQ(OskQuarnCreateDeviceBufferSimple(4096, 0, &handle), OSK_OUT_OF_MEMORY);
  EXPECT_EQ(handle, reinterpret_cast<OskDeviceBufferHandle>(0x1234));
  EXPECT_EQ(osk_internal::LiveDeviceBufferCount(), live);
  EXPECT_EQ(osk_internal::DeviceBufferIon::current_allocation_bytes(), ion_bytes);
  EXPECT_EQ(CountLogged("allocate DeviceBufferManaged failed; size: 4096 (Note: In async mode, "
                        "retry allocation may succeed!)"),
            1);
}

TEST_F(DeviceBufferTest, HostAddressAppearsWithTheFirstLockAndStays) {
  // 64 bytes take the heap path and 8192 the ION path, so both kinds of memory are held to the
  // same rules.
  for (uint64_t size : {64u, 8192u}) {
    OskDeviceBufferHandle handle = Create(size);
    // Starts as non-null, so the null expected below must have been written by the call.
    void* address = reinterpret_cast<void*>(1);
    EXPECT_EQ(OskQuarnGetDeviceBufferHostAddress(handle, &address), OSK_SUCCESS);
    // Even heap memory, which exists since creation, is not shown before the first lock.
    EXPECT_EQ(address, nullptr);
    void* locked = nullptr;
    ASSERT_EQ(OskQuarnLockDeviceBuffer(handle, &locked), OSK_SUCCESS);
    ASSERT_NE(locked, nullptr);
    EXPECT_TRUE(handle->IsLocked());
    void* again = nullptr;
    // Locks do not nest: the second returns the same address, and the single unlock below is
    // enough to leave the buffer unlocked.
    ASSERT_EQ(OskQuarnLockDeviceBuffer(handle, &again), OSK_SUCCESS);
    EXPECT_EQ(again, locked);
    // The mapping is real memory of the buffer's whole size.
    memset(locked, 0x5a, size);
    // Asked while still locked; the address must be the one that the lock gave out.
    EXPECT_EQ(OskQuarnGetDeviceBufferHostAddress(handle, &address), OSK_SUCCESS);
    EXPECT_EQ(address, locked);
    EXPECT_EQ(OskQuarnUnlockDeviceBuffer(handle), OSK_SUCCESS);
    EXPECT_FALSE(handle->IsLocked());
    EXPECT_EQ(OskQuarnDeleteDeviceBuffer(handle), OSK_SUCCESS);
  }
}

TEST_F(DeviceBufferTest, ShareDescriptors) {
  OskDeviceBufferHandle heap = Create(64);
  int fd = 99;
  // The result is inverted: true means that no descriptor could be had, false that `fd` was filled
  // in.
  EXPECT_TRUE(OskDeviceBuffer::TryGetShareFd(heap, &fd));
  EXPECT_EQ(heap->share_fd_for_testing(), -1);
  OskQuarnDeleteDeviceBuffer(heap);

  OskDeviceBufferHandle ion = Create(4096);
  // Dropping the records of the allocation lets the empty list below prove that sharing sent no
  // ION request.
  ion_->ClearRecords();
  int first = -1;
  int second = -1;
  EXPECT_FALSE(OskDeviceBuffer::TryGetShareFd(ion, &first));
  EXPECT_GE(first, 0);
  EXPECT_FALSE(ion->TryGetShareFd(&second));
  // Both calls hand out one and the same descriptor, not a duplicate for each caller.
  EXPECT_EQ(second, first);
  EXPECT_TRUE(ion_->requests().empty());
  OskQuarnDeleteDeviceBuffer(ion);
}

TEST_F(DeviceBufferTest, DeletingAnIonBufferClosesItsDescriptorOnce) {
  ASSERT_NE(GetSessionMemoryAllocator(), nullptr);  // its ION descriptor stays open
  // Taken after the session's allocator exists, so that a descriptor opened for it cannot upset
  // the sum at the end.
  const int before = OpenDescriptorCount();
  OskDeviceBufferHandle ion = Create(4096);
  void* address = nullptr;
  ASSERT_EQ(OskQuarnLockDeviceBuffer(ion, &address), OSK_SUCCESS);
  int shared = -1;
  ASSERT_FALSE(ion->TryGetShareFd(&shared));
  // Opened between sharing and deleting, as a link payload would be.
  const int other = open("/dev/null", O_RDONLY | O_CLOEXEC);
  ASSERT_GE(other, 0);
  EXPECT_EQ(OskQuarnDeleteDeviceBuffer(ion), OSK_SUCCESS);
  EXPECT_NE(fcntl(other, F_GETFD), -1) << "a descriptor of someone else was closed";
  // F_GETFD fails on a number that is not open, so -1 shows that deleting the buffer closed the
  // shared descriptor.
  EXPECT_EQ(fcntl(shared, F_GETFD), -1);
  EXPECT_EQ(OpenDescriptorCount(), before + 1);  // the buffer's gone, `other` came
  close(other);
}

// 25 bytes is one more than a full line, so the dump has to break once and put a single byte on
// its second line.
TEST_F(DeviceBufferTest, DebugStringDumpsTwentyFourBytesALine) {
  OskDeviceBufferHandle handle = Create(25);
  void* address = nullptr;
  ASSERT_EQ(OskQuarnLockDeviceBuffer(handle, &address), OSK_SUCCESS);
  uint8_t* bytes = static_cast<uint8_t*>(address);
  // The values cover one and two hex digits and wrap at 256: index 1 gives 11 (b), index 23 gives
  // 253 (fd) and index 24 gives 264 - 256 = 8.
  for (int i = 0; i < 25; ++i) bytes[i] = static_cast<uint8_t>(i * 11);
  std::ostringstream expected;
  expected << "Buffer Handle=" << static_cast<const void*>(handle)
           << " size_bytes=25 host_vaddress=" << address << " locked=1 on_device=0 on_host=1 hash="
           << std::hash<std::string_view>{}(std::string_view(static_cast<char*>(address), 25))
           << " Hex contents:\n  ";
  for (int i = 0; i < 25; ++i) {
    // The header already ends in a line break with its indent, so a break is added only before
    // byte 24.
    if (i == 24) expected << "\n  ";
    char text[8];
    // Each byte takes three characters, padded on the left: 0 becomes " 0 " and 22 becomes "16 ".
    snprintf(text, sizeof(text), "%2x ", bytes[i]);
    expected << text;
  }
  EXPECT_EQ(handle->DebugString(true), expected.str());
  // " 0 " and "b0 ": one-digit bytes are right-aligned.
  EXPECT_NE(handle->DebugString(true).find("\n   0  b 16 "), std::string::npos);
  OskQuarnDeleteDeviceBuffer(handle);

  // Never locked, so it has no host address to read from, and the dump must say so instead of
  // touching memory.
  OskDeviceBufferHandle unmapped = Create(25);
  EXPECT_NE(
      unmapped->DebugString(true).find(" Cannot dump contents of unallocated/un-mapped buffer"),
      std::string::npos);
  OskQuarnDeleteDeviceBuffer(unmapped);
}

TEST_F(DeviceBufferTest, AsyncDeletionFreesOnTheDevicesQueue) {
  OskDevice device;
  // Counted before the buffer is created, so an equal count after the async deletion means that it
  // has left the session.
  const size_t live = osk_internal::LiveDeviceBufferCount();
  OskDeviceBufferHandle handle = Create(4096);
  void* address = nullptr;
  ASSERT_EQ(OskQuarnLockDeviceBuffer(handle, &address), OSK_SUCCESS);
  EXPECT_EQ(OskQuarnDeleteDeviceBufferAsync(handle, &device), OSK_SUCCESS);
  // Out of the session at once, freed behind the queue.
  EXPECT_EQ(osk_internal::LiveDeviceBufferCount(), live);
  // Draining the queue makes sure that the deletion has run before the next buffer is created.
  EXPECT_EQ(OskQuarnWaitForJobQueueEmpty(&device), OSK_SUCCESS);
  // The worker keeps its inherited policy where the process may not raise it.
  if (geteuid() != 0) {
    EXPECT_EQ(CountLogged("Failed to set Thread scheduling : "), 1);
  }
  // The address is free for the next buffer.
  OskDeviceBufferHandle next = Create(4096);
  void* next_address = nullptr;
  EXPECT_EQ(OskQuarnLockDeviceBuffer(next, &next_address), OSK_SUCCESS);
  OskQuarnDeleteDeviceBuffer(next);
}

using DeviceBufferDeathTest = DeviceBufferTest;

TEST_F(DeviceBufferDeathTest, MisuseIsFatal) {
  // The sleeping item occupies the queue, so the async deletion behind it is still waiting when
  // the second deletion looks at the buffer. Were the buffer already freed, the check would be
  // reading released memory. All of this happens in the child process of the death test.
  EXPECT_DEATH(
      {
        OskDevice device;
        OskDeviceBufferHandle handle = Create(64);
        // Keep the item from running before the second deletion.
        device.job_queue()->set_timeout(absl::Seconds(10));
        device.job_queue()->Enqueue(JobQueueItem([](JobQueueItem*) {
          sleep(5);
          return OSK_SUCCESS;
        }));
        OskQuarnDeleteDeviceBufferAsync(handle, &device);
        OskQuarnDeleteDeviceBuffer(handle);
      },
      "Check failed: !buffer_handle->async_deleted_ Double deletion \\(after an earlier async "
      "delete\\); buffer: ");
  // The same arrangement with two async deletions, which are caught with a message of their own.
  EXPECT_DEATH(
      {
        OskDevice device;
        OskDeviceBufferHandle handle = Create(64);
        device.job_queue()->Enqueue(JobQueueItem([](JobQueueItem*) {
          sleep(5);
          return OSK_SUCCESS;
        }));
        OskQuarnDeleteDeviceBufferAsync(handle, &device);
        OskQuarnDeleteDeviceBufferAsync(handle, &device);
      },
      "Double Async deletion; buffer: ");
  // The buffer was created but never locked, so there is no mapping whose contents could be
  // hashed.
  EXPECT_DEATH(Create(64)->ContentHash(),
               "was not mmap'd;  cannot create a hash value of its contents");
  EXPECT_DEATH(OskQuarnDeleteDeviceBuffer(nullptr), "Check failed: buffer_handle != nullptr ");
  // A valid handle is passed so that the check on the output pointer is the one that fires.
  EXPECT_DEATH(OskQuarnGetDeviceBufferHostAddress(Create(64), nullptr),
               "Check failed: vaddr != nullptr ");
  EXPECT_DEATH(OskQuarnDefaultCopyDeviceBufferInfo(nullptr), "Check failed: copy_info != nullptr ");
}

TEST(MemoryAllocatorDeathTest, RemoteAllocatorNeedsACommandIssuer) {
  OskMemoryAllocator* allocator = nullptr;
  EXPECT_DEATH(OskQuarnGetMemoryAllocator(OSK_MEMORY_ALLOCATOR_REMOTE, &allocator),
               "Check failed: issuer_ ");
}

// No ION device: the session has no allocator, tries again on each call, and
// a buffer for the ION path stops the process.
TEST(SessionTest, WithoutIonThereIsNoAllocator) {
  // Registering null at the ION path leaves no fake there. A machine with a real device at that
  // path would still provide an allocator, hence the skip.
  platform::RegisterFakeDevice(fake_ion::kPath, nullptr);
  if (access(fake_ion::kPath, F_OK) == 0) GTEST_SKIP() << "this machine has an ION device";
  android_log::Clear();
  EXPECT_EQ(GetSessionMemoryAllocator(), nullptr);
  EXPECT_EQ(GetSessionMemoryAllocator(), nullptr);
  // Two calls, two lines: the failure is not remembered, and each call tries to create the
  // allocator anew.
  EXPECT_EQ(CountLogged("OskQuarnGetMemoryAllocator failed to create memory allocator"), 2);
  OskDeviceBufferHandle handle = nullptr;
  // 4096 bytes take the ION path, which cannot go on without an allocator. The handle stays null
  // here because the call runs in a child process.
  EXPECT_DEATH(OskQuarnCreateDeviceBufferSimple(4096, 0, &handle),
               "Check failed: memory_allocator != nullptr ");
  // Small buffers need no allocator.
  ASSERT_EQ(OskQuarnCreateDeviceBufferSimple(1024, 0, &handle), OSK_SUCCESS);
  OskQuarnDeleteDeviceBuffer(handle);
}

TEST_F(DeviceBufferTest, SessionKeepsOneAllocator) {
  OskMemoryAllocator* first = GetSessionMemoryAllocator();
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(GetSessionMemoryAllocator(), first);
}

// ION heaps and flags as the buffers ask for them.
class IonHeapTest : public DeviceBufferTest {
 protected:
  bool modern() const override { return true; }
};

// A heap request and what the fake should receive. In `heap_type` bit n stands for heap type n,
// while in `id_mask` bit n stands for the heap id n.
struct HeapCase {
  int32_t heap_type;
  int32_t flags;
  uint32_t id_mask;
  uint32_t final_flags;
};

// On the modern interface, types have to be translated into the ids that the heaps report. Type
// mask 4 has bit 2 set, type 2 is the carveout heap with id 8, so the request carries 1 << 8,
// which is 256. A type without a reported heap adds no bit.
TEST_F(IonHeapTest, ModernHeapsAreFoundByTheirReportedIds) {
  // The fake reports "system" (type 0, id 25) and "carveout" (type 2, id 8).
  const HeapCase cases[] = {
      {0, 0, 1u << 8, 1},                 // heap type 0 means mask 4: type 2
      {4, 2, 1u << 8, 1},                 // no user-space cache management here
      {5, 0, (1u << 25) | (1u << 8), 1},  // types 0 and 2
      {16, 0, 0, 0},                      // mask 16 gets no cached bit
      {1 << 3, 3, 0, 1},                  // no heap of type 3
  };
  OskMemoryAllocator* allocator = GetSessionMemoryAllocator();
  ASSERT_NE(allocator, nullptr);
  for (const HeapCase& c : cases) {
    android_log::Clear();
    // The fake keeps its records across the rows, so each row checks that exactly one was added
    // and then looks at the last.
    const size_t before = ion_->allocations().size();
    OskDeviceBufferHandle handle = nullptr;
    ASSERT_EQ(OskQuarnCreateDeviceBufferManaged(allocator, 4096, 64, c.heap_type, c.flags, &handle),
              OSK_SUCCESS);
    ASSERT_EQ(ion_->allocations().size(), before + 1);
    EXPECT_EQ(ion_->allocations().back().heap_id_mask, c.id_mask) << c.heap_type;
    EXPECT_EQ(ion_->allocations().back().flags, c.final_flags) << c.heap_type;
    EXPECT_EQ(CountLogged("Userspace cache management is not supported with this ION version, "
                          "defaulting to ION cache"),
              1);
    // The modern interface has no handles and no cache command.
    EXPECT_EQ(OskQuarnUnlockDeviceBuffer(handle), OSK_SUCCESS);
    OskQuarnDeleteDeviceBuffer(handle);
  }
  EXPECT_TRUE(ion_->custom_words().empty());
}

// The id mask has 32 bits, so id 40 has no place in it. The request names types 0 and 2 (mask 5);
// the system heap with id 40 is left out with a log line, and only the carveout heap's bit 8
// remains.
TEST_F(IonHeapTest, HeapIdsBeyondTheMaskAreSkipped) {
  ion_->SetFirstHeapId(40);
  OskDeviceBufferHandle handle = nullptr;
  ASSERT_EQ(OskQuarnCreateDeviceBufferManaged(GetSessionMemoryAllocator(), 4096, 64, 5, 0, &handle),
            OSK_SUCCESS);
  EXPECT_EQ(ion_->allocations().back().heap_id_mask, 1u << 8);
  EXPECT_EQ(CountLogged("Skipping ION heap system with heap id 40"), 1);
  OskQuarnDeleteDeviceBuffer(handle);
}

using IonHeapDeathTest = IonHeapTest;

TEST_F(IonHeapDeathTest, AFailingHeapQueryIsFatal) {
  // EIO is 5 on Linux and comes back negated, which is the -5 in the expected text.
  ion_->SetFailure(fake_ion::kIocHeapQuery, EIO);
  OskDeviceBufferHandle handle = nullptr;
  EXPECT_DEATH(OskQuarnCreateDeviceBufferSimple(4096, 0, &handle),
               "Check failed: 0 == ion_query_heap_cnt\\(this->ion_fd_, &ion_heap_count\\) "
               "\\(0 vs. -5\\) heap query for count failed, fd ");
}

TEST_F(DeviceBufferTest, MallocBytesAreCountedExactly) {
  // With the flag off, even 5000 bytes come from the heap and so enter the malloc count.
  FLAGS_ion_device_buffer_hack = false;
  const uint64_t before = osk_internal::DeviceBufferMalloc::current_allocation_bytes();
  OskDeviceBufferHandle handle = Create(5000);
  // The count grows by the requested 5000, without any rounding by the heap.
  EXPECT_EQ(osk_internal::DeviceBufferMalloc::current_allocation_bytes(), before + 5000);
  OskQuarnDeleteDeviceBuffer(handle);
  EXPECT_EQ(osk_internal::DeviceBufferMalloc::current_allocation_bytes(), before);
  // A size the heap cannot give fails cleanly and counts nothing.
  OskDeviceBufferHandle huge = nullptr;
  // 2 to the power of 62 bytes is more than any address space can give, so the heap refuses at
  // once and no memory is used up.
  EXPECT_EQ(OskQuarnCreateDeviceBufferSimple(uint64_t{1} << 62, 0, &huge), OSK_OUT_OF_MEMORY);
  EXPECT_EQ(huge, nullptr);
  EXPECT_EQ(osk_internal::DeviceBufferMalloc::current_allocation_bytes(), before);
  FLAGS_ion_device_buffer_hack = true;
}

// The legacy interface takes the type mask as it is, except that 0 is replaced by 4. The cached
// bit 1 is added to the caller's flags, so 2 becomes 3, where the modern interface sends just 1.
// Mask 16 gets no cached bit in either.
TEST_F(DeviceBufferTest, LegacyHeapMasksPassThroughAndCacheFlagsStay) {
  const HeapCase cases[] = {
      {0, 0, 4, 1},
      {2, 2, 2, 3},
      {16, 0, 16, 0},
  };
  OskMemoryAllocator* allocator = GetSessionMemoryAllocator();
  for (const HeapCase& c : cases) {
    OskDeviceBufferHandle handle = nullptr;
    ASSERT_EQ(OskQuarnCreateDeviceBufferManaged(allocator, 4096, 64, c.heap_type, c.flags, &handle),
              OSK_SUCCESS);
    EXPECT_EQ(ion_->allocations().back().heap_id_mask, c.id_mask) << c.heap_type;
    EXPECT_EQ(ion_->allocations().back().flags, c.final_flags) << c.heap_type;
    OskQuarnDeleteDeviceBuffer(handle);
  }
  EXPECT_EQ(CountLogged("Userspace cache management is not supported"), 0);
  // The legacy interface has handles, and deleting the buffers must have given back each one.
  EXPECT_EQ(ion_->live_handles(), 0);
}

}  // namespace
