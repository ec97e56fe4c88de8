/*
 * Runs the ION wrappers against a fake device registered under /dev/ion, once for each interface
 * generation, and checks results, the exact ioctl sequence and the error log. The detected
 * generation outlives a test, so tests reset it before opening the device. Separate tests inject
 * legacy failures and cover a missing node.
 */
#include "hardware/lib/ion/ion.h"

#include <errno.h>
#include <sys/mman.h>
#include <unistd.h>

#include <string>

#include "gtest/gtest.h"
#include "platform/android/log.h"
#include "platform/fake_ion/fake_ion.h"

namespace {

using fake_ion::FakeIon;

bool Logged(const std::string& text) {
  for (const auto& r : android_log::Records()) {
    if (r.text.find(text) != std::string::npos && r.priority == ANDROID_LOG_ERROR) return true;
  }
  return false;
}

class IonTest : public ::testing::TestWithParam<bool> {
 protected:
  // ion_open needs the fake registered first, and the reset discards the generation cached by an
  // earlier test. Records are cleared last, so the first request a test sees is the probe.
  void SetUp() override {
    ion_.SetModern(GetParam());
    platform::RegisterFakeDevice("/dev/ion", &ion_);
    ion_internal::ResetInterfaceGeneration();
    fd_ = ion_open();
    ASSERT_GE(fd_, 0);
    ion_.ClearRecords();
    android_log::Clear();
  }
  void TearDown() override {
    ion_close(fd_);
    // The registration refers to ion_, so it is withdrawn before the fixture is destroyed.
    platform::RegisterFakeDevice("/dev/ion", nullptr);
  }
  bool modern() const { return GetParam(); }

  FakeIon ion_;
  int fd_ = -1;
};

// The free request is the probe; a second entry in the list would mean the answer was not kept.
TEST_P(IonTest, ProbeRunsOnceAndPicksTheGeneration) {
  EXPECT_EQ(ion_is_legacy(fd_), !modern());
  EXPECT_EQ(ion_is_legacy(fd_), !modern());
  EXPECT_EQ(ion_.requests(), std::vector<unsigned long>{fake_ion::kIocFree});
}

TEST_P(IonTest, AllocFdGivesAMappableBuffer) {
  int buffer = -1;
  ASSERT_EQ(ion_alloc_fd(fd_, 8192, 4096, 1u << 25, 1, &buffer), 0);
  ASSERT_GE(buffer, 0);
  void* p = mmap(nullptr, 8192, PROT_READ | PROT_WRITE, MAP_SHARED, buffer, 0);
  ASSERT_NE(p, MAP_FAILED);
  // Writing the last byte shows that the mapping covers the whole 8192 bytes.
  static_cast<char*>(p)[8191] = 7;
  munmap(p, 8192);
  close(buffer);
  if (modern()) {
    EXPECT_EQ(ion_.requests(),
              (std::vector<unsigned long>{fake_ion::kIocFree, fake_ion::kIocAllocModern}));
  } else {
    // Allocate, share, free: the descriptor keeps the buffer, not the handle.
    EXPECT_EQ(ion_.requests(),
              (std::vector<unsigned long>{fake_ion::kIocFree, fake_ion::kIocAllocLegacy,
                                          fake_ion::kIocShare, fake_ion::kIocFree}));
    EXPECT_EQ(ion_.live_handles(), 0);
  }
}

// On the modern interface each call is refused before its own ioctl and without logging, so the
// probe is the only request. The ion_alloc call with a null out pointer must fail on either
// generation.
TEST_P(IonTest, LegacyOnlyCallsRefuseTheModernInterface) {
  ion_user_handle_t handle = 0;
  int share = -1;
  const int expected_alloc = modern() ? -EINVAL : 0;
  EXPECT_EQ(ion_alloc(fd_, 4096, 0, 1, 0, &handle), expected_alloc);
  EXPECT_EQ(ion_share(fd_, handle, &share), modern() ? -EINVAL : 0);
  EXPECT_EQ(ion_custom_fd_command(fd_, handle), modern() ? -EINVAL : 0);
  int imported = 0;
  EXPECT_EQ(ion_import(fd_, share, &imported), modern() ? -EINVAL : 0);
  EXPECT_EQ(ion_alloc(fd_, 4096, 0, 1, 0, nullptr), -EINVAL);
  if (modern()) {
    EXPECT_EQ(ion_.requests(), std::vector<unsigned long>{fake_ion::kIocFree});
    EXPECT_TRUE(android_log::Records().empty());
  } else {
    // The custom command points at a word holding the handle in its low half.
    EXPECT_EQ(ion_.custom_words(), std::vector<uint64_t>{static_cast<uint32_t>(handle)});
    // The import yields a handle that needs its own free, apart from the one for the allocation.
    EXPECT_EQ(ion_free(fd_, handle), 0);
    EXPECT_EQ(ion_free(fd_, imported), 0);
    close(share);
  }
}

TEST_P(IonTest, HeapQueries) {
  int count = -1;
  const int ret = ion_query_heap_cnt(fd_, &count);
  if (!modern()) {
    EXPECT_EQ(ret, -ENOTTY);
    return;
  }
  ASSERT_EQ(ret, 0);
  ASSERT_EQ(count, FakeIon::kNumHeaps);
  // Zeroed entries make an overrun visible: asking for one heap must leave the second entry's
  // heap_id at 0.
  ion_heap_data heaps[3] = {};
  ASSERT_EQ(ion_query_get_heaps(fd_, 1, heaps), 0);
  EXPECT_STREQ(heaps[0].name, "system");
  EXPECT_EQ(heaps[0].heap_id, 25u);
  EXPECT_EQ(heaps[1].heap_id, 0u);  // Only as many as asked for.
}

INSTANTIATE_TEST_SUITE_P(Generations, IonTest, ::testing::Bool(),
                         [](const ::testing::TestParamInfo<bool>& i) {
                           return i.param ? "Modern" : "Legacy";
                         });

TEST(IonLegacy, FailuresLogAndSharingFailureStillFreesTheHandle) {
  FakeIon ion;
  platform::RegisterFakeDevice("/dev/ion", &ion);
  ion_internal::ResetInterfaceGeneration();
  const int fd = ion_open();
  ASSERT_GE(fd, 0);
  android_log::Clear();
  // Only the share step fails, after a handle exists. ion_share and ion_alloc_fd each log it, with
  // -12 for ENOMEM, and the count of live handles must return to 0.
  ion.SetFailure(fake_ion::kIocShare, ENOMEM);
  int buffer = -1;
  EXPECT_EQ(ion_alloc_fd(fd, 4096, 0, 1, 0, &buffer), -ENOMEM);
  EXPECT_TRUE(Logged("ion share ioctl failed; ret: -12"));
  EXPECT_TRUE(Logged("ion share(fd) ioctl failed; ret: -12"));
  EXPECT_EQ(ion.live_handles(), 0);
  ion.ResetFailures();

  ion.SetMapReturnsInvalidFd(true);  // Also answers share with descriptor -1.
  EXPECT_EQ(ion_alloc_fd(fd, 4096, 0, 1, 0, &buffer), -EINVAL);
  EXPECT_TRUE(Logged("share ioctl returned negative fd"));
  ion.ResetFailures();

  // A failed allocation returns before the share step, so there is no handle to free.
  ion.SetFailure(fake_ion::kIocAllocLegacy, ENODEV);
  EXPECT_EQ(ion_alloc_fd(fd, 4096, 0, 1, 0, &buffer), -ENODEV);
  EXPECT_TRUE(Logged("ion alloc ioctl failed; ret: -19"));
  EXPECT_TRUE(Logged("ion alloc(fd) ioctl failed; ret: -19"));
  EXPECT_EQ(ion_free(fd, 12345), -EINVAL);
  EXPECT_TRUE(Logged("ion free ioctl failed; ret: -22"));
  EXPECT_EQ(ion_custom(fd, 0x1234, 0), -EINVAL);
  EXPECT_TRUE(Logged("ion custom ioctl failed; ret: -22"));
  ion_close(fd);
  platform::RegisterFakeDevice("/dev/ion", nullptr);
}

TEST(IonOpen, MissingNodeIsLogged) {
  ion_internal::ResetInterfaceGeneration();
  // Without a fake the open goes to the real path, so the test is skipped on a machine that has
  // the node; otherwise ENOENT gives the -2 in the log.
  platform::RegisterFakeDevice("/dev/ion", nullptr);
  if (access("/dev/ion", F_OK) == 0) GTEST_SKIP() << "this machine has an ION node";
  android_log::Clear();
  EXPECT_LT(ion_open(), 0);
  EXPECT_TRUE(Logged("open /dev/ion failed; error = -2"));
}

}  // namespace
